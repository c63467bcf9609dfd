/*
 * Keeps the visit list in memory and mirrors each change into the journal. Each change updates
 * entries_ first, emits changed, then records it: a journal write, joined in one transaction by
 * the change's gate event while syncing, run through the runner when one is set. removeStored
 * differs: it hands the journal step to the caller's store and changes the list only once store
 * returns.
 */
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

void VisitList::record(const std::optional<QJsonObject> &event)
{
    const auto write = [this, &event] {
        if (!event) {
            journal_.write(entries_);
            return;
        }
        journal_.write(entries_, [&event](Transaction &t) { GateEvents::write(t, {*event}); });
        // Reached only when the write returns; a throwing write skips it.
        events_->committed();
    };
    // Without a runner, a failing journal write throws to the caller after the list has already
    // changed.
    if (runner_)
        runner_(write);
    else
        write();
}

void VisitList::add(const VisitEntry &entry)
{
    entries_.push_back(entry);
    emit changed(Change::Added, size() - 1);
    record(syncing() ? std::optional(gateevents::visit(Kind::Registered, entry, events_->stamp())) : std::nullopt);
}

void VisitList::markGone(int index, const QString &time) { change(index, visitfields::Leaving, time, Kind::Gone); }

void VisitList::amend(int index, visitfields::Field field, const QString &value) { change(index, field, value, Kind::Amended); }

void VisitList::change(int index, visitfields::Field field, const QString &value, Kind kind)
{
    VisitEntry &e = entries_.at(std::size_t(index));
    const QString before = e[field];
    e.set(field, value);
    emit changed(Change::Amended, index);
    // The server hears of what it holds: not of the picture's name, nor of a value left as it was.
    const bool told = syncing() && visitfields::infoOf(field).jsonKey && e[field] != before;
    record(told ? std::optional(gateevents::visit(kind, e, events_->stamp())) : std::nullopt);
}

void VisitList::remove(int index) { take(index, Kind::Removed); }

void VisitList::removeSubmitted(int index) { take(index, Kind::Submitted); }

void VisitList::take(int index, Kind kind)
{
    std::optional<QJsonObject> event;
    if (syncing()) {
        const VisitEntry &e = entries_.at(std::size_t(index));
        // A submitted entry is sent whole; a plain removal names only its date and serial.
        event = kind == Kind::Submitted ? gateevents::visit(kind, e, events_->stamp())
                                        : gateevents::removed(e[visitfields::Date], e[visitfields::Serial], events_->stamp());
    }
    // The event is built before the erase, since it needs the entry.
    entries_.erase(entries_.begin() + qsizetype(index));
    emit changed(Change::Removed, index);
    record(event);
}

void VisitList::removeStored(int index, const std::function<void(const std::function<void(Transaction &)> &)> &store)
{
    // The work is done on a copy, so if store throws, both the list and the journal keep the
    // entry.
    std::vector<VisitEntry> remaining = entries_;
    remaining.erase(remaining.begin() + qsizetype(index));
    if (!syncing()) {
        store([&remaining](Transaction &t) { VisitJournal::writeWithin(t, remaining); });
    } else {
        const QJsonObject saved = gateevents::visit(Kind::Saved, entries_.at(std::size_t(index)), events_->stamp());
        store([&remaining, &saved](Transaction &t) {
            VisitJournal::writeWithin(t, remaining);
            GateEvents::write(t, {saved});
        });
        events_->committed();
    }
    entries_ = std::move(remaining);
    emit changed(Change::Removed, index);
}

void VisitList::restore()
{
    // Each restored entry emits Added with its own index; nothing is written back to the journal.
    for (VisitEntry &e : journal_.readEntries()) {
        entries_.push_back(std::move(e));
        emit changed(Change::Added, size() - 1);
    }
}
