#pragma once
// The desk's outbox: the events that tell the visit server of each change, kept in the visits file
// (gdata/guestmg.db, table "outbox") so that an event is written in the same transaction as the
// change it tells of, and survives until the server has accepted it. Seq orders the events; the
// sender reads them oldest first and removes them once a reply covers them. Every call opens its
// own connection and holds it only for the call, so a read never keeps the desk's writes waiting.
#include "data/Layouts.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <vector>

class Transaction;

class Outbox {
public:
    struct Pending {
        qint64 seq;
        QString eventId;
        QByteArray body; // the event's JSON without "seq"
    };

    explicit Outbox(const QString &directory = kDataDir);

    // Creates the table in the directory's visits file when missing; a missing file is left alone
    // (the written tables report it as they always have).
    static void ensureTable(const QString &directory);
    // Adds an event inside a transaction on the visits file; an event without an "id" is given one.
    static void add(Transaction &t, const QJsonObject &event);

    // At most `limit` events, oldest first; none when there is no outbox yet.
    std::vector<Pending> pending(int limit) const;
    // Drops every event up to and including `seq`, once the server has accepted them.
    void removeUpTo(qint64 seq) const;
    int count() const;

private:
    QString path_;
};
