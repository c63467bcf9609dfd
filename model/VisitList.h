#pragma once
// The visit list: the visitors registered at this desk and not yet saved or submitted. It is the
// record of who is on the list; the window's tree is drawn from it. Every change is written to
// the journal as it happens, so list and journal never disagree for longer than one change.
#include "model/GateEvents.h"
#include "model/VisitEntry.h"
#include "model/VisitJournal.h"

#include <QObject>
#include <functional>
#include <optional>
#include <vector>

class Transaction;

class VisitList : public QObject {
    Q_OBJECT
public:
    enum class Change { Added, Amended, Removed };
    // Runs a journal write; the window hands in one that reports a failure instead of throwing,
    // since a change of the list itself cannot fail.
    using JournalRunner = std::function<void(const std::function<void()> &write)>;

    explicit VisitList(const QString &visitsPath = QStringLiteral("gdata/guestmg.db"), QObject *parent = nullptr);

    void setJournalRunner(JournalRunner runner) { runner_ = std::move(runner); }
    // Where each change's event goes with its journal write while [SYNC] is set; none: no events.
    void setEvents(GateEvents *events) { events_ = events; }

    int size() const { return int(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    const VisitEntry &at(int index) const { return entries_.at(std::size_t(index)); }
    const std::vector<VisitEntry> &entries() const { return entries_; }
    // Every entry as written: the top-level text followed by its line texts.
    std::vector<QStringList> texts() const;

    void add(const VisitEntry &entry);
    // The visitor left at `time` ("HH:mm:ss").
    void markGone(int index, const QString &time);
    void amend(int index, visitfields::Field field, const QString &value);
    void remove(int index);
    // The entry reached the server by "提交(服务器)" and leaves the list.
    void removeSubmitted(int index);
    // Saving: `store` is handed the step that writes the journal without entry `index`, to run in
    // the transaction that stores the visit. The entry leaves the list only when `store` returns.
    void removeStored(int index, const std::function<void(const std::function<void(Transaction &)> &journalStep)> &store);

    // After an abnormal end: the entries the journal last held join the list (the journal is not
    // rewritten).
    void restore();
    // A deliberate end gives up the list's journal.
    void discardJournal() noexcept { journal_.discard(); }

signals:
    // After every change; `index` is the entry added, amended or removed.
    void changed(VisitList::Change change, int index);

private:
    using Kind = gateevents::Kind;
    // The events of a change, or nothing when the desk does not sync.
    bool syncing() const { return events_ && events_->enabled(); }
    void record(const std::optional<QJsonObject> &event = std::nullopt);
    void change(int index, visitfields::Field field, const QString &value, Kind kind);
    void take(int index, Kind kind);

    std::vector<VisitEntry> entries_;
    VisitJournal journal_;
    JournalRunner runner_;
    GateEvents *events_ = nullptr;
};
