/*
 * Stores what gate desks upload and serves what they fetch, each call on a connection leased from
 * the pool. store() reads a batch of events, sorts them by sequence, and in one transaction keeps
 * each new event in gate_events. It applies each new event's effect through a Batch (visit states,
 * saved visits, deletions, pass reports) and records the gate's contact and highest sequence. On
 * PostgreSQL the events go in one statement and state and save writes are gathered and flushed; on
 * SQLite each write happens at once and writeMutex_ serialises writers. Fetches page the blocklist
 * by version and pass reports by id, and a thread purges old rows daily.
 */
#include "server/store/GateStore.h"

#include "data/VisitFields.h"
#include "data/VisitRecord.h"
#include "server/store/Invitations.h"
#include "server/store/Schema.h"
#include "server/store/Store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>

namespace server::gate {

QString newToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills the 32 bytes as eight 32-bit words from the system generator and returns them as 64
    // hex characters.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()), reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

QString tokenHash(const QString &token)
{
    // Only this hash is stored and looked up; gateOf hashes a presented token the same way before
    // matching.
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray changesJson(const Changes &c)
{
    QJsonArray entries;
    for (const SiteEntry &e : c.entries)
        entries.append(QJsonObject{{"id", e.id},
                                   {"number", e.number},
                                   {"name", e.name},
                                   {"plate", e.plate},
                                   {"reason", e.reason},
                                   {"addedBy", e.addedBy},
                                   {"addedOn", e.addedOn},
                                   {"validUntil", e.validUntil},
                                   {"removed", e.removed}});
    // Compact JSON with version, more and the entries; the field names are the ones a fetching
    // desk reads.
    return QJsonDocument(QJsonObject{{"version", c.version}, {"more", c.more}, {"entries", entries}}).toJson(QJsonDocument::Compact);
}

namespace {

// ISO text in UTC with milliseconds, so stored times order correctly as strings, which the
// Received and Updated cutoffs in purge rely on.
QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// A time of day as the desk writes it; anything else (the list's "未离开", "") is none.
QString timeOf(const QString &t)
{
    // Needs exactly eight characters and a valid HH:mm:ss: "07:30:00" passes, "7:30:00" gives
    // none.
    return t.size() == 8 && QTime::fromString(t, QStringLiteral("HH:mm:ss")).isValid() ? t : QStringLiteral("");
}

QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return QString(); // absent, null or not a value
}

// "?,?,…" for n values.
QString marks(qsizetype n)
{
    QString out;
    for (qsizetype i = 0; i < n; ++i)
        out += i ? QStringLiteral(",?") : QStringLiteral("?");
    return out;
}

// An engine's way of adding a row unless its key is there.
QString insertOnce(bool postgres, const QString &into)
{
    // ON CONFLICT DO NOTHING with no target covers any unique key, like SQLite's INSERT OR IGNORE.
    // Callers check changes() to learn whether the row was added.
    return postgres ? QStringLiteral("INSERT INTO ") + into + QStringLiteral(" ON CONFLICT DO NOTHING") : QStringLiteral("INSERT OR IGNORE INTO ") + into;
}

// The fifteen values of an event's "visit" object, in the upload record's slot order.
visit::VisitRecord recordOf(const QJsonObject &v)
{
    visit::VisitRecord r;
    // A slot with no JSON key, or whose key is absent or is neither text nor a number, becomes an
    // empty string, never null.
    for (int slot = 0; slot < visit::SlotCount; ++slot) {
        const char *key = visitfields::infoOf(visitfields::atUploadSlot(slot)).jsonKey;
        r[slot] = key ? textOf(v.value(QLatin1String(key))) : QString();
        if (r[slot].isNull())
            r[slot] = QStringLiteral("");
    }
    return r;
}

} // namespace

// One batch on one connection inside its transaction.
struct GateStore::Batch {
    sql::Db &db;
    const QString &gate;
    QStringList gates; // the Gate values of this gate's stored visits: its name and its link's addresses
    // One receipt time for every row the batch writes, taken when the Batch is made.
    QString received = now();
    // Prepared once a batch, on first use.
    std::unique_ptr<sql::Statement> insertVisit = {}, updateWithHash = {}, updateValues = {};
    // On PostgreSQL the batch's state and saved-visit writes are gathered and written a few
    // statements at a time, each round trip to the server being the cost; a removal, deletion or
    // purge writes what was gathered first, so that the events still take effect in order.
    struct State {
        long long seq = 0;
        QString state, seqText, arrival, leaving, body;
    };
    using Key = std::pair<QString, QString>; // date, serial
    // Holds one state per visit, the one with the highest Seq, until flushStates. The keys are
    // unique, as a single ON CONFLICT DO UPDATE statement requires.
    std::map<Key, State> states = {};
    std::vector<visit::VisitRecord> saves = {};
    // The date and serial of the saves gathered so far, used to spot a second save of the same
    // visit.
    std::set<Key> saveKeys = {};

    // Deferring follows the engine: PostgreSQL gathers writes, SQLite writes at once.
    bool deferred() const { return db.postgres(); }

    // Prepares on the first call and caches the statement in the given slot; later calls ignore
    // the SQL passed, so each slot must always be given the same text.
    sql::Statement &prepared(std::unique_ptr<sql::Statement> &st, const QString &sql)
    {
        if (!st)
            st = db.prepare(sql);
        return *st;
    }

    // Its placeholder count matches gates, whose values callers bind before their own.
    QString gateIn() const { return QStringLiteral("Gate IN (%1)").arg(marks(gates.size())); }

    void setState(const QString &date, const QString &serial, const QString &state, const QString &seq, const QJsonObject &visit)
    {
        const QString body = QString::fromUtf8(QJsonDocument(visit).toJson(QJsonDocument::Compact));
        const QString a = timeOf(textOf(visit.value(QLatin1String("arrival")))), l = timeOf(textOf(visit.value(QLatin1String("leaving"))));
        if (deferred()) {
            // Of several writes to one visit the one of the highest Seq stands, the first of equals.
            const long long n = seq.toLongLong();
            auto [it, added] = states.try_emplace(Key{date, serial});
            // A later entry with an equal Seq leaves the first in place, matching the strict Seq <
            // of the SQLite update.
            if (added || it->second.seq < n)
                it->second = State{n, state, seq, a, l, body};
            return;
        }
        // SQLite path: inserts the state if the visit has none. Otherwise the update below applies
        // only if the stored Seq is lower: a stored 7 with an incoming 5 changes nothing, an
        // incoming 9 replaces it.
        db.exec(insertOnce(db.postgres(), QStringLiteral("gate_visits (Gate, Vdate, Vid, State, Seq, Arrival, Leaving, Body, Updated) "
                                                         "VALUES (?,?,?,?,?,?,?,?,?)")),
                {gate, date, serial, state, seq, a, l, body, received});
        if (db.changes() > 0)
            return;
        // Only a later event changes a state: a late or repeated one never rolls it back.
        db.exec(QStringLiteral("UPDATE gate_visits SET State = ?, Seq = ?, Arrival = ?, Leaving = ?, Body = ?, Updated = ? "
                               "WHERE Gate = ? AND Vdate = ? AND Vid = ? AND Seq < ?"),
                {state, seq, a, l, body, received, gate, date, serial, seq});
    }

    void dropState(const QString &date, const QString &serial, const QString &seq)
    {
        // Deletes only a state older than the removing event; a state written by a higher Seq
        // survives.
        db.exec(QStringLiteral("DELETE FROM gate_visits WHERE Gate = ? AND Vdate = ? AND Vid = ? AND Seq < ?"), {gate, date, serial, seq});
    }

    // The saved visit in `visits`: the row of this gate, date and serial is brought up to date,
    // whether events or the link from one of the gate's addresses made it; otherwise one is added.
    void saveVisit(const visit::VisitRecord &r)
    {
        if (deferred()) {
            // A second save of one visit in a batch finds the row the first one made.
            if (saveKeys.count(Key{r.date, r.serial}))
                flushSaves();
            saveKeys.insert(Key{r.date, r.serial});
            saves.push_back(r);
            return;
        }
        // Date and serial are bound before the gate values, in the order the SQL names them.
        const QStringList params = QStringList{r.date, r.serial} + gates;
        // When several of this gate's Gate values hold the same date and serial, the oldest row by
        // id is the one updated.
        const QString id = db.scalar(QStringLiteral("SELECT id FROM visits WHERE Vdate = ? AND Vid = ? AND %1 ORDER BY id LIMIT 1").arg(gateIn()), params);
        if (!id.isNull()) {
            updateVisit(id, r);
            return;
        }
        const QByteArray hash = QCryptographicHash::hash(visit::encode(r), QCryptographicHash::Sha256);
        const schema::Keys keys = schema::keysOf(gate, r.docNumber, r.plate);
        QStringList cols = visitColumns();
        cols << QStringLiteral("Gate") << QStringLiteral("CertKey") << QStringLiteral("PlateKey");
        // The same record already stored (by the link from an address no one named) stays as it is.
        const QString into = QStringLiteral("visits (%1) VALUES (%2)").arg(cols.join(QLatin1Char(',')), marks(cols.size()));
        sql::Statement &insert = prepared(insertVisit,
                                          db.postgres() ? QStringLiteral("INSERT INTO ") + into
                                                  + QStringLiteral(" ON CONFLICT (RecordHash) DO NOTHING")
                                                        : QStringLiteral("INSERT OR IGNORE INTO ") + into);
        // Parameters are numbered from 1 and follow cols: the slot values, then received, the
        // "gate:" sender and the hash, then the three columns appended here.
        int k = 1;
        for (int i = 0; i < visit::SlotCount; ++i)
            insert.bind(k++, r[i]);
        insert.bind(k++, received);
        insert.bind(k++, QStringLiteral("gate:") + gate);
        insert.bindBlob(k++, hash);
        insert.bind(k++, gate);
        insert.bind(k++, keys.cert);
        insert.bind(k++, keys.plate);
        insert.run();
    }

    void updateVisit(const QString &id, const visit::VisitRecord &r)
    {
        const QByteArray hash = QCryptographicHash::hash(visit::encode(r), QCryptographicHash::Sha256);
        const schema::Keys keys = schema::keysOf(gate, r.docNumber, r.plate);
        {
            QString set;
            for (const auto &s : visit::slotTable())
                set += QLatin1String(s.column) + QStringLiteral(" = ?, ");
            set += QStringLiteral("CertKey = ?, PlateKey = ?");
            auto bindValues = [&](sql::Statement &st) {
                int k = 1;
                for (int i = 0; i < visit::SlotCount; ++i)
                    st.bind(k++, r[i]);
                st.bind(k++, keys.cert);
                st.bind(k++, keys.plate);
                return k;
            };
            // The row takes the new record's hash, unless another row already holds it.
            sql::Statement &withHash = prepared(updateWithHash, QStringLiteral("UPDATE visits SET %1, RecordHash = ? WHERE id = ? "
                                                                              "AND NOT EXISTS (SELECT 1 FROM visits WHERE RecordHash = ?)")
                                                                   .arg(set));
            // The hash is bound twice: once as the new value, once for the NOT EXISTS check.
            int k = bindValues(withHash);
            withHash.bindBlob(k++, hash);
            withHash.bind(k++, id);
            withHash.bindBlob(k++, hash);
            // No row changed means another row already holds this hash. The values and keys are
            // then written without touching the row's own hash.
            if (withHash.run() > 0)
                return;
            sql::Statement &values = prepared(updateValues, QStringLiteral("UPDATE visits SET %1 WHERE id = ?").arg(set));
            k = bindValues(values);
            values.bind(k, id);
            values.run();
        }
    }

    // PostgreSQL: the gathered saves' rows found in one query, the new ones added in one statement.
    void flushSaves()
    {
        // Finds the existing rows for every gathered key in one query. The order by id makes
        // try_emplace keep the oldest row per key, as the SQLite path does. Found rows are updated
        // one by one; the rest go into one multi-row insert.
        if (saves.empty())
            return;
        QString which;
        QStringList params = gates;
        for (const Key &k : saveKeys) {
            which += which.isEmpty() ? QStringLiteral("(Vdate = ? AND Vid = ?)") : QStringLiteral(" OR (Vdate = ? AND Vid = ?)");
            params << k.first << k.second;
        }
        std::map<Key, QString> ids;
        for (const auto &row :
             db.query(QStringLiteral("SELECT Vdate, Vid, id FROM visits WHERE %1 AND (%2) ORDER BY id").arg(gateIn(), which), params))
            ids.try_emplace(Key{row.value(0), row.value(1)}, row.value(2));
        QStringList cols = visitColumns();
        cols << QStringLiteral("Gate") << QStringLiteral("CertKey") << QStringLiteral("PlateKey");
        QString tuple;
        for (const QString &c : cols)
            tuple += (tuple.isEmpty() ? QStringLiteral("(") : QStringLiteral(","))
                + (c == QLatin1String("RecordHash") ? QStringLiteral("decode(?, 'hex')") : QStringLiteral("?"));
        tuple += QLatin1Char(')');
        QString rows;
        QStringList values;
        for (const visit::VisitRecord &r : saves) {
            if (const auto it = ids.find(Key{r.date, r.serial}); it != ids.end()) {
                updateVisit(it->second, r);
                continue;
            }
            const schema::Keys keys = schema::keysOf(gate, r.docNumber, r.plate);
            for (int i = 0; i < visit::SlotCount; ++i)
                values << r[i];
            values << received << QStringLiteral("gate:") + gate
                   << QString::fromLatin1(QCryptographicHash::hash(visit::encode(r), QCryptographicHash::Sha256).toHex()) << gate
                   << keys.cert << keys.plate;
            rows += (rows.isEmpty() ? QString() : QStringLiteral(",")) + tuple;
        }
        // New rows whose hash is already stored are skipped by the conflict clause, so that record
        // stays as it is.
        if (!rows.isEmpty())
            db.exec(QStringLiteral("INSERT INTO visits (%1) VALUES %2 ON CONFLICT (RecordHash) DO NOTHING")
                        .arg(cols.join(QLatin1Char(',')), rows),
                    values);
        // Cleared so that later saves in the batch start a fresh gathering.
        saves.clear();
        saveKeys.clear();
    }

    // PostgreSQL: the gathered states in one upsert, still only where the Seq is greater.
    void flushStates()
    {
        // One row per visit, since states holds only the highest Seq per key. The update's WHERE
        // keeps a stored state whose Seq is equal or higher.
        if (states.empty())
            return;
        QString rows;
        QStringList values;
        for (const auto &[k, st] : states) {
            rows += rows.isEmpty() ? QStringLiteral("(?,?,?,?,?,?,?,?,?)") : QStringLiteral(",(?,?,?,?,?,?,?,?,?)");
            values << gate << k.first << k.second << st.state << st.seqText << st.arrival << st.leaving << st.body << received;
        }
        db.exec(QStringLiteral("INSERT INTO gate_visits (Gate, Vdate, Vid, State, Seq, Arrival, Leaving, Body, Updated) VALUES %1 "
                               "ON CONFLICT (Gate, Vdate, Vid) DO UPDATE SET State = EXCLUDED.State, Seq = EXCLUDED.Seq, "
                               "Arrival = EXCLUDED.Arrival, Leaving = EXCLUDED.Leaving, Body = EXCLUDED.Body, Updated = EXCLUDED.Updated "
                               "WHERE gate_visits.Seq < EXCLUDED.Seq")
                    .arg(rows),
                values);
        states.clear();
    }

    void flush()
    {
        // Saves before states, the same order apply writes them in for one event.
        flushSaves();
        flushStates();
    }

    void deleteVisits(const QString &where, const QStringList &params)
    {
        // Limited to this gate's Gate values; the placeholders in `where` come after the gates'.
        db.exec(QStringLiteral("DELETE FROM visits WHERE %1 AND %2").arg(gateIn(), where), gates + params);
    }

    // What an event does beyond being kept; an event it cannot apply does nothing.
    void apply(const QString &kind, const QString &seq, const QJsonObject &e)
    {
        const QJsonObject visit = e.value(QLatin1String("visit")).toObject();
        // Date and serial come from the visit object when it has any fields, otherwise from the
        // event itself.
        const QString date = textOf(visit.isEmpty() ? e.value(QLatin1String("date")) : visit.value(QLatin1String("date")));
        const QString serial = textOf(visit.isEmpty() ? e.value(QLatin1String("serial")) : visit.value(QLatin1String("serial")));
        const bool names = !date.isEmpty() && !serial.isEmpty();
        // Gathered writes from earlier events must land before a removal. Otherwise the removal
        // would run first and the later flush would put the removed rows back.
        if (kind == QLatin1String("removed") || kind == QLatin1String("deleted") || kind == QLatin1String("cleared")
            || kind == QLatin1String("purged"))
            flush();
        if (kind == QLatin1String("registered") || kind == QLatin1String("amended")) {
            // A registered or amended visit is "inside" until its leaving field holds a valid
            // time.
            if (names)
                setState(date, serial, timeOf(textOf(visit.value(QLatin1String("leaving")))).isEmpty() ? QStringLiteral("inside") : QStringLiteral("gone"),
                         seq, visit);
        } else if (kind == QLatin1String("gone")) {
            if (names)
                setState(date, serial, QStringLiteral("gone"), seq, visit);
        } else if (kind == QLatin1String("saved") || kind == QLatin1String("submitted")) {
            if (names) {
                // The saved record and the "saved" state are written together, both keyed by the
                // visit's date and serial.
                saveVisit(recordOf(visit));
                setState(date, serial, QStringLiteral("saved"), seq, visit);
            }
        } else if (kind == QLatin1String("removed")) {
            if (names)
                dropState(date, serial, seq);
        } else if (kind == QLatin1String("deleted")) {
            if (names) {
                deleteVisits(QStringLiteral("Vdate = ? AND Vid = ?"), {date, serial});
                dropState(date, serial, seq);
            }
        } else if (kind == QLatin1String("cleared")) {
            // The stored visits go; those still on the desk's list (inside or gone) stay on 在场.
            deleteVisits(QStringLiteral("1 = 1"), {});
            db.exec(QStringLiteral("DELETE FROM gate_visits WHERE Gate = ? AND Seq < ? AND State = 'saved'"), {gate, seq});
        } else if (kind == QLatin1String("purged")) {
            const QString before = textOf(e.value(QLatin1String("before")));
            // Needs a YYYY-MM-DD text of exactly ten characters. Any other "before" deletes
            // nothing, though the event is still kept.
            if (QDate::fromString(before, Qt::ISODate).isValid() && before.size() == 10) {
                deleteVisits(QStringLiteral("Vdate < ?"), {before});
                db.exec(QStringLiteral("DELETE FROM gate_visits WHERE Gate = ? AND Vdate < ? AND State = 'saved'"), {gate, before});
            }
        } else if (kind == QLatin1String("checkin")) {
            // Runs on the batch's connection, inside the transaction store() opened.
            applyCheckIn(db, gate, e);
        } else if (kind == QLatin1String("passout")) {
            reportPass(e);
        }
        // "blocklist" and kinds this server does not know are kept in gate_events only.
    }

    // A pass of another gate scanned here, kept for that gate's next fetch. Only a well-formed
    // one of another gate's number (the one the pass itself names) is kept.
    void reportPass(const QJsonObject &e)
    {
        static const QRegularExpression kPass(QStringLiteral("^[0-9]{26}$"));
        const QString pass = textOf(e.value(QLatin1String("pass")));
        bool ok = false;
        const int to = textOf(e.value(QLatin1String("toGate"))).toInt(&ok);
        // Checks the pass's shape and the target's range, and that the four characters from index
        // 14 equal the target number: toGate 42 needs "0042" there.
        if (!kPass.match(pass).hasMatch() || !ok || to < 1 || to > 9999 || pass.mid(14, 4).toInt() != to)
            return;
        // A pass naming this gate's own number is dropped. A gate with no number yet gets a null
        // here, so its reports are kept.
        if (db.scalar(QStringLiteral("SELECT Number FROM gate_numbers WHERE Name = ?"), {gate}) == QString::number(to))
            return;
        // Ids taken in commit order, so that a gate reading on from the last id it applied skips none:
        // PostgreSQL takes a lock held to the commit; SQLite has one writer anyway.
        if (db.postgres())
            db.query(QStringLiteral("SELECT pg_advisory_xact_lock(7270924)"));
        QString at = textOf(e.value(QLatin1String("at")));
        // A missing "at" is stored as an empty string rather than NULL.
        if (at.isNull())
            at = QStringLiteral("");
        db.exec(QStringLiteral("INSERT INTO gate_reports (ToNumber, FromGate, Pass, At, Received) VALUES (?,?,?,?,?)"),
                {QString::number(to), gate, pass, at, received});
    }

    // The gate's LastSeq after this call.
    long long contact(int interval, long long seq)
    {
        // Last contact and interval are overwritten, but LastSeq only rises: a stored 40 and an
        // incoming 35 leave 40.
        const QString at = now(), every = QString::number(interval), last = QString::number(seq);
        // PostgreSQL upserts and returns the value in one round trip; SQLite inserts or updates,
        // then reads the value back.
        if (db.postgres()) {
            return db
                .scalar(
                    QStringLiteral(
                        "INSERT INTO gate_contacts (Gate, LastContact, IntervalSeconds, LastSeq) VALUES (?,?,?,?) "
                        "ON CONFLICT (Gate) DO UPDATE SET LastContact = EXCLUDED.LastContact, IntervalSeconds = EXCLUDED.IntervalSeconds, "
                        "LastSeq = GREATEST(gate_contacts.LastSeq, EXCLUDED.LastSeq) RETURNING LastSeq"),
                    {gate, at, every, last})
                .toLongLong();
        }
        db.exec(insertOnce(db.postgres(), QStringLiteral("gate_contacts (Gate, LastContact, IntervalSeconds, LastSeq) VALUES (?,?,?,?)")),
                {gate, at, every, last});
        if (db.changes() == 0)
            db.exec(QStringLiteral("UPDATE gate_contacts SET LastContact = ?, IntervalSeconds = ?, "
                                   "LastSeq = CASE WHEN LastSeq < ? THEN ? ELSE LastSeq END WHERE Gate = ?"),
                    {at, every, last, last, gate});
        return db.scalar(QStringLiteral("SELECT LastSeq FROM gate_contacts WHERE Gate = ?"), {gate}).toLongLong();
    }
};

GateStore::GateStore(sql::Location where, std::map<QString, QString> gateNames, int keepDays)
    : pool_(std::move(where)), gateNames_(std::move(gateNames)), keepDays_(keepDays)
{
    // No purge thread when keepDays is zero or less, which is why the destructor checks joinable.
    if (keepDays_ > 0)
        purgeThread_ = std::thread([this] { purgeDaily(); });
}

GateStore::~GateStore()
{
    {
        std::lock_guard lock(purgeMutex_);
        stopping_ = true;
    }
    purgeWake_.notify_one();
    if (purgeThread_.joinable())
        purgeThread_.join();
}

std::optional<QString> GateStore::gateOf(const QString &token)
{
    // An empty token never reaches the query. Any other token is hashed and matched against the
    // stored hashes.
    if (token.isEmpty())
        return std::nullopt;
    Lease db(pool_);
    const QString name = db->scalar(QStringLiteral("SELECT Name FROM gate_accounts WHERE TokenHash = ?"), {tokenHash(token)});
    if (name.isNull())
        return std::nullopt;
    return name;
}

bool GateStore::saveAccount(const QString &name, const QString &hash)
{
    Lease db(pool_);
    sql::Transaction t(*db);
    db->exec(QStringLiteral("UPDATE gate_accounts SET TokenHash = ? WHERE Name = ?"), {hash, name});
    const bool existed = db->changes() > 0;
    if (!existed)
        db->exec(QStringLiteral("INSERT INTO gate_accounts (Name, TokenHash, Created) VALUES (?, ?, ?)"), {name, hash, now()});
    t.commit();
    return existed;
}

bool GateStore::removeAccount(const QString &name)
{
    Lease db(pool_);
    db->exec(QStringLiteral("DELETE FROM gate_accounts WHERE Name = ?"), {name});
    return db->changes() > 0;
}

BatchResult GateStore::store(const QString &gate, const QJsonArray &events, int intervalSeconds)
{
    struct Event {
        QJsonObject body;
        QString id, kind, at;
        long long seq = 0;
    };
    std::vector<Event> list;
    list.reserve(std::size_t(events.size()));
    long long highest = 0;
    for (const QJsonValue &v : events) {
        Event e;
        e.body = v.toObject();
        e.id = textOf(e.body.value(QLatin1String("id")));
        const QJsonValue seq = e.body.value(QLatin1String("seq"));
        // seq may arrive as a number or as numeric text; anything else reads as 0.
        e.seq = seq.isDouble() ? qint64(seq.toDouble()) : textOf(seq).toLongLong();
        e.kind = textOf(e.body.value(QLatin1String("kind")));
        e.at = textOf(e.body.value(QLatin1String("at")));
        // A non-object value is hashed as a one-element array, because a QJsonDocument holds only
        // an object or an array.
        const QByteArray text = v.isObject() ? QJsonDocument(e.body).toJson(QJsonDocument::Compact) : QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        // Kept once even without an id: one made of its text, the same each time it is sent.
        if (e.id.isEmpty())
            e.id = QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
        if (e.kind.isNull())
            e.kind = QStringLiteral("");
        if (e.at.isNull())
            e.at = QStringLiteral("");
        // A non-object is kept wrapped under "unreadable", so the raw value is still stored.
        if (!v.isObject())
            e.body = QJsonObject{{"unreadable", v}};
        // The batch's highest seq, duplicates included, later passed to contact.
        highest = std::max(highest, e.seq);
        list.push_back(std::move(e));
    }
    // In the desk's order; also the order in which two servers lock the same rows, so that two
    // copies of a batch wait for each other rather than deadlock.
    std::stable_sort(list.begin(), list.end(), [](const Event &a, const Event &b) { return a.seq < b.seq || (a.seq == b.seq && a.id < b.id); });

    // The gate's own name plus every address mapped to it in gateNames_: the Gate values its
    // stored visits can carry.
    QStringList gates{gate};
    for (const auto &[address, name] : gateNames_)
        if (name == gate)
            gates << address;

    BatchResult result;
    Lease db(pool_);
    // SQLite takes writeMutex_ for the whole transaction, as it has a single writer. PostgreSQL
    // batches run side by side and rely on row locks.
    std::unique_lock<std::mutex> serial(writeMutex_, std::defer_lock);
    if (!db->postgres())
        serial.lock();
    sql::Transaction t(*db);
    Batch batch{*db, gate, gates};
    if (db->postgres()) {
        // All the batch's events in one statement, which tells the ones it stored; of one id sent
        // twice in a batch the first is the one kept.
        QString rows;
        QStringList values;
        std::unordered_set<QString> sent, fresh;
        for (const Event &e : list) {
            // Each id is sent once, so RETURNING lists it at most once, and the first of equal ids
            // in sorted order is the one stored.
            if (!sent.insert(e.id).second)
                continue;
            rows += rows.isEmpty() ? QStringLiteral("(?,?,?,?,?,?,?)") : QStringLiteral(",(?,?,?,?,?,?,?)");
            values << gate << e.id << QString::number(e.seq) << e.kind << e.at << batch.received
                   << QString::fromUtf8(QJsonDocument(e.body).toJson(QJsonDocument::Compact));
        }
        if (!rows.isEmpty())
            for (const auto &row :
                 db->query(QStringLiteral("INSERT INTO gate_events (Gate, EventId, Seq, Kind, At, Received, Body) VALUES %1 "
                                          "ON CONFLICT DO NOTHING RETURNING EventId")
                               .arg(rows),
                           values))
                fresh.insert(row.value(0));
        for (const Event &e : list) {
            // erase removes the id from fresh, so a repeat of it later in the list counts as a
            // duplicate. An id already in gate_events was never returned and also counts as one.
            if (!fresh.erase(e.id)) {
                ++result.duplicates;
                continue;
            }
            ++result.stored;
            batch.apply(e.kind, QString::number(e.seq), e.body);
        }
        // Writes whatever the events left gathered, before contact and the commit.
        batch.flush();
    } else {
        const QString insert = insertOnce(
            false, QStringLiteral("gate_events (Gate, EventId, Seq, Kind, At, Received, Body) VALUES (?,?,?,?,?,?,?)"));
        for (const Event &e : list) {
            const QString seq = QString::number(e.seq);
            db->exec(
                insert,
                {gate, e.id, seq, e.kind, e.at, batch.received, QString::fromUtf8(QJsonDocument(e.body).toJson(QJsonDocument::Compact))});
            // No change means the event id is already stored for this gate, so it is counted and
            // its effect is not applied again.
            if (db->changes() == 0) {
                ++result.duplicates;
                continue;
            }
            ++result.stored;
            batch.apply(e.kind, seq, e.body);
        }
    }
    // Recorded even when every event was a duplicate. lastSeq is the stored maximum, which can be
    // above this batch's highest.
    result.lastSeq = batch.contact(intervalSeconds, highest);
    t.commit();
    return result;
}

void GateStore::touch(const QString &gate, int intervalSeconds)
{
    Lease db(pool_);
    std::unique_lock<std::mutex> serial(writeMutex_, std::defer_lock);
    if (!db->postgres())
        serial.lock();
    sql::Transaction t(*db);
    // Only the contact row changes. A seq of 0 never lowers LastSeq, and a new gate starts at 0.
    Batch{*db, gate, {gate}}.contact(intervalSeconds, 0);
    t.commit();
}

Changes GateStore::changesSince(long long since, int limit)
{
    // A limit below 1 is raised to 1. One row past the limit is read to learn whether more follow.
    limit = std::max(1, limit);
    Lease db(pool_);
    const QString columns = QStringLiteral("SELECT id, Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, Version, Removed FROM site_blocklist ");
    auto rows = db->query(columns + QStringLiteral("WHERE Version > ? ORDER BY Version, id LIMIT %1").arg(limit + 1), {QString::number(since)});
    Changes c;
    if (rows.size() > std::size_t(limit)) {
        c.more = true;
        // A page never ends inside one version: the next fetch starts after the version sent.
        const QString cut = rows[std::size_t(limit)].value(8);
        rows.pop_back();
        while (!rows.empty() && rows.back().value(8) == cut)
            rows.pop_back();
        // For example, four rows all of version 6 empty the page, which is then filled with every
        // row of version 6, however many there are.
        if (rows.empty()) // one version larger than a page: sent whole
            rows = db->query(columns + QStringLiteral("WHERE Version = ? ORDER BY id"), {cut});
    }
    for (const auto &r : rows)
        c.entries.push_back({r.value(0).toLongLong(), r.value(1), r.value(2), r.value(3), r.value(4), r.value(5), r.value(6), r.value(7),
                             r.value(8).toLongLong(), r.value(9).toInt() != 0});
    // A page with entries reports its last version; an empty one falls back to site_meta's
    // blocklist_version.
    if (!c.entries.empty())
        c.version = c.entries.back().version;
    else
        c.version = db->scalar(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'blocklist_version'")).toLongLong();
    return c;
}

QByteArray reportsJson(const Reports &r)
{
    QJsonArray reports;
    for (const Report &p : r.reports)
        reports.append(QJsonObject{{"id", p.id}, {"pass", p.pass}, {"fromGate", p.fromGate}, {"at", p.at}});
    return QJsonDocument(QJsonObject{{"last", r.last}, {"more", r.more}, {"reports", reports}}).toJson(QJsonDocument::Compact);
}

int GateStore::numberOf(const QString &gate)
{
    Lease db(pool_);
    // A gate's first call races no one but another server's first call for another gate: the
    // unique number makes the later of two the same number's loser, and it takes the next.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Inside the loop so that after a lost insert the reread finds either this gate's row or,
        // on the next pass, a new highest number.
        const QString have = db->scalar(QStringLiteral("SELECT Number FROM gate_numbers WHERE Name = ?"), {gate});
        if (!have.isNull())
            return have.toInt();
        // The next number is always one above the highest, so gaps below it are never filled and
        // the limit is reached at 9999.
        if (db->scalar(QStringLiteral("SELECT COALESCE(MAX(Number), 0) FROM gate_numbers")).toInt() >= 9999)
            throw StoreError("every gate number from 1 to 9999 is given");
        db->exec(insertOnce(db->postgres(), QStringLiteral("gate_numbers (Name, Number) SELECT CAST(? AS TEXT), COALESCE(MAX(Number), 0) + 1 "
                                                           "FROM gate_numbers")),
                 {gate});
    }
    throw StoreError("no gate number could be given to " + gate.toStdString());
}

Reports GateStore::reportsSince(int number, long long since, int limit)
{
    limit = std::max(1, limit);
    Lease db(pool_);
    // Reads limit+1 rows; reaching the extra row sets more without adding it.
    const auto rows = db->query(QStringLiteral("SELECT id, Pass, FromGate, At FROM gate_reports WHERE ToNumber = ? AND id > ? ORDER BY id LIMIT %1")
                                    .arg(limit + 1),
                                {QString::number(number), QString::number(since)});
    Reports r;
    // When nothing is new, last stays `since`, so the caller can fetch from the same point again.
    r.last = since;
    for (const auto &row : rows) {
        if (r.reports.size() == std::size_t(limit)) {
            r.more = true;
            break;
        }
        r.reports.push_back({row.value(0).toLongLong(), row.value(1), row.value(2), row.value(3)});
        r.last = r.reports.back().id;
    }
    return r;
}

long long GateStore::purge(int days)
{
    // One UTC cutoff in ISO text, compared as text with each table's own time column. The total
    // counts rows from all three tables.
    const QString before = QDateTime::currentDateTimeUtc().addDays(-days).toString(Qt::ISODateWithMs);
    Lease db(pool_);
    long long n = 0;
    db->exec(QStringLiteral("DELETE FROM gate_events WHERE Received < ?"), {before});
    n += db->changes();
    db->exec(QStringLiteral("DELETE FROM gate_visits WHERE Updated < ?"), {before});
    n += db->changes();
    db->exec(QStringLiteral("DELETE FROM gate_reports WHERE Received < ?"), {before});
    n += db->changes();
    return n;
}

void GateStore::purgeDaily()
{
    // Purges at once, then every 24 hours. The lock is released during each purge so the
    // destructor can set stopping_; wait_for returns true on stop, which ends the loop.
    std::unique_lock lock(purgeMutex_);
    do {
        lock.unlock();
        try {
            if (const long long n = purge(keepDays_); n > 0)
                std::fprintf(stderr, "visit-server: deleted %lld gate events and states older than %d days\n", n, keepDays_);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "visit-server: deleting old gate events failed: %s\n", e.what());
        }
        lock.lock();
    } while (!purgeWake_.wait_for(lock, std::chrono::hours(24), [this] { return stopping_; }));
}

} // namespace server::gate
