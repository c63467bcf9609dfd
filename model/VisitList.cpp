#include "model/VisitList.h"

#include "data/CipherDb.h"

VisitList::VisitList(const QString &visitsPath, QObject *parent) : QObject(parent), journal_(visitsPath) {}

std::vector<QStringList> VisitList::texts() const
{
    std::vector<QStringList> out;
    out.reserve(entries_.size());
    for (const VisitEntry &e : entries_)
        out.push_back(e.texts());
    return out;
}

void VisitList::record()
{
    const auto write = [this] { journal_.write(entries_); };
    if (runner_)
        runner_(write);
    else
        write();
}

void VisitList::add(const VisitEntry &entry)
{
    entries_.push_back(entry);
    emit changed(Change::Added, size() - 1);
    record();
}

void VisitList::markGone(int index, const QString &time) { amend(index, visitfields::Leaving, time); }

void VisitList::amend(int index, visitfields::Field field, const QString &value)
{
    entries_.at(std::size_t(index)).set(field, value);
    emit changed(Change::Amended, index);
    record();
}

void VisitList::remove(int index)
{
    entries_.erase(entries_.begin() + qsizetype(index));
    emit changed(Change::Removed, index);
    record();
}

void VisitList::removeStored(int index, const std::function<void(const std::function<void(Transaction &)> &)> &store)
{
    std::vector<VisitEntry> remaining = entries_;
    remaining.erase(remaining.begin() + qsizetype(index));
    store([&remaining](Transaction &t) { VisitJournal::writeWithin(t, remaining); });
    entries_ = std::move(remaining);
    emit changed(Change::Removed, index);
}

void VisitList::restore()
{
    for (VisitEntry &e : journal_.readEntries()) {
        entries_.push_back(std::move(e));
        emit changed(Change::Added, size() - 1);
    }
}
