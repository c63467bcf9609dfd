#include "server/store/Schema.h"

#include "data/CertCode.h"
#include "data/Normalise.h"
#include "server/store/Store.h"

#include <cstdio>

namespace server::schema {

QString gateOf(const QString &sender)
{
    const int colon = sender.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? sender : sender.left(colon);
}

Keys keysOf(const QString &sender, const QString &certCode, const QString &plate)
{
    return {gateOf(sender), certcode::normalise(certCode), plates::normalise(plate)};
}

namespace {

QStringList columnsOf(sql::Db &db, const QString &table)
{
    QStringList names;
    if (db.postgres()) {
        for (const auto &r : db.query(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                                                     "AND table_name = ?"),
                                      {table}))
            names << r.value(0).toLower();
    } else {
        for (const auto &r : db.query(QStringLiteral("PRAGMA table_info(%1)").arg(table))) // a name of ours, not typed by anyone
            names << r.value(1).toLower();
    }
    return names;
}

// What the gates send and read: their accounts, every event once, the state of each visit a
// gate has told of, when each gate was last heard from, and the site's blocklist with a version
// per change so that a gate fetches only what changed since its last fetch.
void createGateTables(sql::Db &db)
{
    const QString serial = db.postgres() ? QStringLiteral("BIGSERIAL") : QStringLiteral("INTEGER");
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS gate_accounts (Name TEXT PRIMARY KEY, TokenHash TEXT NOT NULL UNIQUE, Created TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS gate_events (Gate TEXT NOT NULL, EventId TEXT NOT NULL, Seq BIGINT NOT NULL, Kind TEXT NOT NULL, "
        "At TEXT NOT NULL, Received TEXT NOT NULL, Body TEXT NOT NULL, PRIMARY KEY (Gate, EventId));"
        "CREATE TABLE IF NOT EXISTS gate_visits (Gate TEXT NOT NULL, Vdate TEXT NOT NULL, Vid TEXT NOT NULL, State TEXT NOT NULL, "
        "Seq BIGINT NOT NULL, Arrival TEXT NOT NULL, Leaving TEXT NOT NULL, Body TEXT NOT NULL, Updated TEXT NOT NULL, "
        "PRIMARY KEY (Gate, Vdate, Vid));"
        "CREATE TABLE IF NOT EXISTS gate_contacts (Gate TEXT PRIMARY KEY, LastContact TEXT NOT NULL, IntervalSeconds INTEGER NOT NULL, "
        "LastSeq BIGINT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS site_blocklist (id %1 PRIMARY KEY, Number TEXT NOT NULL, Name TEXT NOT NULL, Plate TEXT NOT NULL, "
        "Reason TEXT NOT NULL, AddedBy TEXT NOT NULL, AddedOn TEXT NOT NULL, ValidUntil TEXT NOT NULL, Version BIGINT NOT NULL, "
        "Removed INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS site_meta (Name TEXT PRIMARY KEY, Value BIGINT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS gate_events_received ON gate_events (Received);"
        "CREATE INDEX IF NOT EXISTS gate_events_kind ON gate_events (Kind, Received);"
        "CREATE INDEX IF NOT EXISTS gate_visits_state ON gate_visits (State, Arrival);"
        "CREATE INDEX IF NOT EXISTS site_blocklist_version ON site_blocklist (Version);"
        "CREATE INDEX IF NOT EXISTS site_blocklist_number ON site_blocklist (Number)")
                .arg(serial));
    // Expected visitors: the invitations with a version per change as the blocklist has, each
    // check-in a gate reported (the first of a day is the arrival, any other a conflict, so the
    // partial index lets one arrival a day in), the gates' numbers (never reused: a printed pass
    // names its gate by it) and the passes one gate scanned for another to fetch.
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS invitations (id %1 PRIMARY KEY, Code TEXT NOT NULL, Name TEXT NOT NULL, DocKind TEXT NOT NULL, "
        "DocNumber TEXT NOT NULL, Unit TEXT NOT NULL, Phone TEXT NOT NULL, Plate TEXT NOT NULL, Party INTEGER NOT NULL, "
        "Members TEXT NOT NULL, Host TEXT NOT NULL, Department TEXT NOT NULL, Purpose TEXT NOT NULL, ValidFrom TEXT NOT NULL, "
        "ValidTo TEXT NOT NULL, Gates TEXT NOT NULL, CreatedBy TEXT NOT NULL, Created TEXT NOT NULL, Cancelled INTEGER NOT NULL, "
        "Version BIGINT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS invitation_arrivals (id %1 PRIMARY KEY, Invitation BIGINT NOT NULL, ArrivalDay TEXT NOT NULL, "
        "Gate TEXT NOT NULL, At TEXT NOT NULL, Party INTEGER NOT NULL, Serials TEXT NOT NULL, Conflict INTEGER NOT NULL, "
        "Received TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS gate_numbers (Name TEXT PRIMARY KEY, Number INTEGER NOT NULL UNIQUE);"
        "CREATE TABLE IF NOT EXISTS gate_reports (id %1 PRIMARY KEY, ToNumber INTEGER NOT NULL, FromGate TEXT NOT NULL, "
        "Pass TEXT NOT NULL, At TEXT NOT NULL, Received TEXT NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS invitations_code ON invitations (Code);"
        "CREATE INDEX IF NOT EXISTS invitations_version ON invitations (Version);"
        "CREATE INDEX IF NOT EXISTS invitations_days ON invitations (ValidFrom, ValidTo);"
        "CREATE INDEX IF NOT EXISTS invitations_creator ON invitations (CreatedBy);"
        "CREATE UNIQUE INDEX IF NOT EXISTS invitation_arrivals_first ON invitation_arrivals (Invitation, ArrivalDay) WHERE Conflict = 0;"
        "CREATE INDEX IF NOT EXISTS invitation_arrivals_of ON invitation_arrivals (Invitation);"
        "CREATE INDEX IF NOT EXISTS gate_reports_to ON gate_reports (ToNumber, id)")
                .arg(serial));
    // The SQLite under SQLCipher predates upserts: each engine's own way of keeping a row once.
    for (const char *counter : {"blocklist_version", "invitations"})
        db.exec(db.postgres() ? QStringLiteral("INSERT INTO site_meta (Name, Value) VALUES ('%1', 0) ON CONFLICT DO NOTHING").arg(QLatin1String(counter))
                              : QStringLiteral("INSERT OR IGNORE INTO site_meta (Name, Value) VALUES ('%1', 0)").arg(QLatin1String(counter)));
}

void createTables(sql::Db &db)
{
    const bool pg = db.postgres();
    QString ddl = QStringLiteral("CREATE TABLE IF NOT EXISTS visits (id %1 PRIMARY KEY").arg(pg ? "BIGSERIAL" : "INTEGER");
    for (const QString &c : visitColumns())
        ddl += QLatin1Char(',') + c + (c == QLatin1String("RecordHash") ? QStringLiteral(" %1 NOT NULL UNIQUE").arg(pg ? "BYTEA" : "BLOB") : QStringLiteral(" TEXT"));
    db.exec(ddl + QLatin1Char(')'));
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS console_users (Name TEXT PRIMARY KEY, Hash TEXT NOT NULL, Role TEXT NOT NULL, Created TEXT NOT NULL)"));
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS console_audit (id %1 PRIMARY KEY, At TEXT NOT NULL, Name TEXT NOT NULL, Address TEXT NOT NULL, "
                           "Action TEXT NOT NULL, Detail TEXT NOT NULL)")
                .arg(pg ? "BIGSERIAL" : "INTEGER"));
    createGateTables(db);
}

// Fills the search columns of visits stored before they existed, a slice per transaction.
void fillKeys(sql::Db &db)
{
    const QString count = db.scalar(QStringLiteral("SELECT count(*) FROM visits WHERE Gate IS NULL"));
    if (count.toLongLong() == 0)
        return;
    std::fprintf(stderr, "visit-server: adding search keys to %s stored visits\n", count.toUtf8().constData());
    for (;;) {
        const auto rows = db.query(QStringLiteral("SELECT id, Sender, Guestcertcode, Guestcarn FROM visits WHERE Gate IS NULL LIMIT 5000"));
        if (rows.empty())
            return;
        sql::Transaction t(db);
        for (const auto &r : rows) {
            const Keys k = keysOf(r.value(1), r.value(2), r.value(3));
            db.exec(QStringLiteral("UPDATE visits SET Gate = ?, CertKey = ?, PlateKey = ? WHERE id = ?"), {k.gate, k.cert, k.plate, r.value(0)});
        }
        t.commit();
    }
}

// Number keys made before blanks inside a number were folded away still hold the blank, and no
// search (whose key has none) would find their visits: they are made again from the stored number.
void refoldCertKeys(sql::Db &db)
{
    const auto rows = db.query(QStringLiteral("SELECT id, Guestcertcode FROM visits WHERE CertKey LIKE '% %'"));
    if (rows.empty())
        return;
    std::fprintf(stderr, "visit-server: folding the blanks out of %zu stored number keys\n", rows.size());
    sql::Transaction t(db);
    for (const auto &r : rows)
        db.exec(QStringLiteral("UPDATE visits SET CertKey = ? WHERE id = ?"), {certcode::normalise(r.value(1)), r.value(0)});
    t.commit();
}

} // namespace

void prepare(sql::Db &db)
{
    // Two servers starting together on one PostgreSQL database upgrade it one after the other.
    if (db.postgres())
        db.query(QStringLiteral("SELECT pg_advisory_lock(7270923)"));
    try {
        createTables(db);
        const QStringList have = columnsOf(db, QStringLiteral("visits"));
        for (const char *c : {"Gate", "CertKey", "PlateKey"})
            if (!have.contains(QString::fromLatin1(c).toLower()))
                db.exec(QStringLiteral("ALTER TABLE visits ADD COLUMN %1 TEXT").arg(QLatin1String(c)));
        fillKeys(db);
        refoldCertKeys(db);
        // Name searches compare bytes (exact or prefix ranges), so PostgreSQL's index uses the C collation.
        const QString bytewise = db.postgres() ? QStringLiteral(" COLLATE \"C\"") : QString();
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS visits_date ON visits (Vdate, Gate);"
                               "CREATE INDEX IF NOT EXISTS visits_cert ON visits (CertKey);"
                               // A gate's saved visit finds its row by serial (one gate saves thousands a day).
                               "CREATE INDEX IF NOT EXISTS visits_serial ON visits (Vid, Vdate, Gate);"
                               "CREATE INDEX IF NOT EXISTS visits_plate ON visits (PlateKey);"
                               "CREATE INDEX IF NOT EXISTS visits_name ON visits (Guestname%1);"
                               "CREATE INDEX IF NOT EXISTS console_audit_at ON console_audit (At)")
                    .arg(bytewise));
        // The office's figures keep each day read, and know a day changed from visits_changes: a
        // trigger counts every visit added, changed in place (a gate's later record of it) or
        // deleted there, by day and gate, whoever writes it. Rows are never removed, so each
        // count only grows and a period's sum of them changes with any change of its visits.
        db.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS visits_changes (Vdate TEXT NOT NULL, Gate TEXT NOT NULL, Seq %1 NOT NULL, PRIMARY KEY (Vdate, Gate))%2")
                    .arg(db.postgres() ? "BIGINT" : "INTEGER", db.postgres() ? "" : " WITHOUT ROWID"));
        if (db.postgres()) {
            // Row-level, so that two gates' uploads of the same day never wait on one counter.
            db.exec(QStringLiteral(
                "CREATE OR REPLACE FUNCTION visits_counted() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF TG_OP <> 'INSERT' THEN "
                "INSERT INTO visits_changes VALUES (COALESCE(OLD.Vdate, ''), COALESCE(OLD.Gate, ''), 1) "
                "ON CONFLICT (Vdate, Gate) DO UPDATE SET Seq = visits_changes.Seq + 1; END IF; "
                "IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND (NEW.Vdate IS DISTINCT FROM OLD.Vdate OR NEW.Gate IS DISTINCT FROM OLD.Gate)) THEN "
                "INSERT INTO visits_changes VALUES (COALESCE(NEW.Vdate, ''), COALESCE(NEW.Gate, ''), 1) "
                "ON CONFLICT (Vdate, Gate) DO UPDATE SET Seq = visits_changes.Seq + 1; END IF; "
                "RETURN NULL; END $$;"
                "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'visits_counted' AND tgrelid = 'visits'::regclass) THEN "
                "CREATE TRIGGER visits_counted AFTER INSERT OR UPDATE OR DELETE ON visits FOR EACH ROW EXECUTE FUNCTION visits_counted(); END IF; END $$"));
        } else {
            // This SQLite has no upsert: a row made if missing, then counted.
            auto count = [](const char *row) {
                return QStringLiteral("INSERT OR IGNORE INTO visits_changes VALUES (COALESCE(%1.Vdate, ''), COALESCE(%1.Gate, ''), 0); "
                                      "UPDATE visits_changes SET Seq = Seq + 1 WHERE Vdate = COALESCE(%1.Vdate, '') AND Gate = COALESCE(%1.Gate, '')")
                    .arg(QLatin1String(row));
            };
            db.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS visits_added AFTER INSERT ON visits BEGIN %1; END;"
                                   "CREATE TRIGGER IF NOT EXISTS visits_removed AFTER DELETE ON visits BEGIN %2; END;"
                                   "CREATE TRIGGER IF NOT EXISTS visits_changed AFTER UPDATE ON visits BEGIN %2; END;"
                                   "CREATE TRIGGER IF NOT EXISTS visits_moved AFTER UPDATE OF Vdate, Gate ON visits "
                                   "WHEN NEW.Vdate IS NOT OLD.Vdate OR NEW.Gate IS NOT OLD.Gate BEGIN %1; END")
                        .arg(count("NEW"), count("OLD")));
        }
    } catch (...) {
        if (db.postgres())
            db.query(QStringLiteral("SELECT pg_advisory_unlock(7270923)"));
        throw;
    }
    if (db.postgres())
        db.query(QStringLiteral("SELECT pg_advisory_unlock(7270923)"));
}

} // namespace server::schema
