/*
 * Keeps visitor invitations and their gate check-ins in the SQL store, for both SQLite and
 * PostgreSQL. Each write first checks the typed invitation with storable, then stamps the row with
 * a number from the 'invitations' counter in site_meta inside the same transaction. Gates can
 * therefore page through changesSince by version and never miss a change. Views work out each
 * invitation's state from its row, its check-ins and the gate_visits table. applyCheckIn turns a
 * gate's check-in event into an arrival row and bumps the invitation's version, so the other desks
 * see the arrival on their next fetch.
 */
#include "server/store/Invitations.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>

namespace server {

// Gives each state's display text; a value outside the five cases gets an empty string.
QString stateText(InvitationState state)
{
    switch (state) {
    case InvitationState::Booked:
        return QStringLiteral("已预约");
    case InvitationState::Arrived:
        return QStringLiteral("已到达");
    case InvitationState::Left:
        return QStringLiteral("已离开");
    case InvitationState::Cancelled:
        return QStringLiteral("已取消");
    case InvitationState::NoShow:
        return QStringLiteral("未到");
    }
    return {};
}

QString newInvitationCode()
{
    // Uniform over the 9 * 10^15 codes: draws above the last whole multiple of the range are drawn again.
    constexpr quint64 kLowest = 1'000'000'000'000'000ULL, kRange = 9 * kLowest;
    // kLimit is the largest multiple of kRange that fits in 64 bits. Any draw at or above it would
    // make the low residues more likely, so the loop draws again. Codes run from 10^15 to 10^16−1,
    // which is always 16 digits with no leading zero, the shape applyCheckIn's pattern accepts.
    constexpr quint64 kLimit = (~quint64(0) / kRange) * kRange;
    quint64 x = 0;
    do
        x = QRandomGenerator::system()->generate64();
    while (x >= kLimit);
    return QString::number(kLowest + x % kRange);
}

namespace {

constexpr int kMaxText = 100;  // one field of an invitation, in characters
constexpr int kMaxParty = 99;
constexpr int kIdsAtOnce = 400; // ids bound in one IN (…): SQLite of SQLCipher 3 takes 999 values

const QString kColumns = QStringLiteral("id, Code, Name, DocKind, DocNumber, Unit, Phone, Plate, Party, Members, Host, Department, Purpose, "
                                        "ValidFrom, ValidTo, Gates, CreatedBy, Created, Cancelled, Version");
const QString kArrivalColumns = QStringLiteral("Invitation, ArrivalDay, Gate, At, Serials, Conflict");

QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }
QString dayText(const QDate &d) { return d.toString(Qt::ISODate); }

// Lists are stored as compact JSON arrays, for example ["A","B"]; listOf reads them back.
QString listText(const QStringList &list) { return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact)); }

// Text that is not a JSON array yields an empty list, and non-string elements become empty
// strings.
QStringList listOf(const QString &text)
{
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out << v.toString();
    return out;
}

// Strings pass through as they are. Numbers are written with up to 17 significant digits. Anything
// else, including a missing key, gives a null text, which the later pattern checks reject.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return QString();
}

// Column positions follow kColumns exactly. Reordering that list without changing these indexes
// would put values in the wrong fields, including value(19), which changesSince reads as the
// version.
Invitation invitationOf(const sql::Row &r)
{
    Invitation i;
    i.id = r.value(0).toLongLong();
    i.code = r.value(1);
    i.name = r.value(2);
    i.docKind = r.value(3);
    i.docNumber = r.value(4);
    i.unit = r.value(5);
    i.phone = r.value(6);
    i.plate = r.value(7);
    i.party = r.value(8).toInt();
    i.members = listOf(r.value(9));
    i.host = r.value(10);
    i.department = r.value(11);
    i.purpose = r.value(12);
    i.from = QDate::fromString(r.value(13), Qt::ISODate);
    i.to = QDate::fromString(r.value(14), Qt::ISODate);
    i.gates = listOf(r.value(15));
    i.createdBy = r.value(16);
    i.created = r.value(17);
    i.cancelled = r.value(18).toInt() != 0;
    i.version = r.value(19).toLongLong();
    return i;
}

// Indexes follow kArrivalColumns. The Party column is not read back.
Arrival arrivalOf(const sql::Row &r)
{
    return {r.value(0).toLongLong(), QDate::fromString(r.value(1), Qt::ISODate), r.value(2), r.value(3), listOf(r.value(4)), r.value(5).toInt() != 0};
}

// The texts as stored: trimmed, never null (the columns refuse NULL), checked by the console's rules.
Invitation storable(const Invitation &typed, const QStringList &knownGates)
{
    Invitation i = typed;
    struct Field {
        QString *text;
        const char *label;
    };
    const Field fields[] = {{&i.name, "姓名"},   {&i.docKind, "证件类型"},    {&i.docNumber, "证件号码"}, {&i.unit, "单位"},
                            {&i.phone, "电话"},  {&i.plate, "车牌号"},        {&i.host, "被访人"},        {&i.department, "被访部门"},
                            {&i.purpose, "事由"}};
    // simplified() trims the ends and collapses runs of inner whitespace to one space. The length
    // limit counts UTF-16 units after that step.
    for (const Field &f : fields) {
        *f.text = f.text->simplified();
        if (f.text->isNull())
            *f.text = QStringLiteral("");
        if (f.text->size() > kMaxText)
            throw BadInvitation(QStringLiteral("%1过长（最多%2个字）").arg(QString::fromUtf8(f.label)).arg(kMaxText).toStdString());
        // Rejects C0 control characters, DEL and the C1 range. The simplified() call has already
        // turned tabs and newlines into spaces.
        for (const QChar c : *f.text)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                throw BadInvitation(QStringLiteral("%1中有控制字符").arg(QString::fromUtf8(f.label)).toStdString());
    }
    // Plates are stored in upper case, so list() upper-cases the search text when it matches the
    // Plate column.
    i.plate = i.plate.toUpper();
    if (i.name.isEmpty())
        throw BadInvitation("请填写访客姓名");
    if (i.party < 1 || i.party > kMaxParty)
        throw BadInvitation(QStringLiteral("人数应为1到%1").arg(kMaxParty).toStdString());
    QStringList members;
    for (const QString &m : std::as_const(i.members)) {
        const QString name = m.simplified();
        if (name.isEmpty())
            continue;
        if (name.size() > kMaxText)
            throw BadInvitation(QStringLiteral("随行人员姓名过长（最多%1个字）").arg(kMaxText).toStdString());
        members << name;
    }
    // The party counts the visitor plus the companions. For example, a party of 3 leaves room for
    // at most 2 named companions.
    if (members.size() > i.party - 1)
        throw BadInvitation(QStringLiteral("随行人员有%1人，人数%2只容得下%3名随行人员").arg(members.size()).arg(i.party).arg(i.party - 1).toStdString());
    i.members = members;
    if (!i.from.isValid())
        throw BadInvitation("开始日期无效，请按 yyyy-mm-dd 填写");
    if (!i.to.isValid())
        throw BadInvitation("结束日期无效，请按 yyyy-mm-dd 填写");
    if (i.to < i.from)
        throw BadInvitation("结束日期早于开始日期");
    QStringList gates;
    // Gate names are trimmed, and blank or repeated names are dropped silently. Any remaining name
    // must be a row in gate_accounts.
    for (const QString &g : std::as_const(i.gates)) {
        const QString name = g.trimmed();
        if (name.isEmpty() || gates.contains(name))
            continue;
        if (!knownGates.contains(name))
            throw BadInvitation(QStringLiteral("没有名为“%1”的门岗").arg(name).toStdString());
        gates << name;
    }
    i.gates = gates;
    if (i.createdBy.isNull())
        i.createdBy = QStringLiteral("");
    return i;
}

QStringList knownGates(sql::Db &db)
{
    QStringList names;
    for (const auto &r : db.query(QStringLiteral("SELECT Name FROM gate_accounts")))
        names << r.value(0);
    return names;
}

// Takes `count` versions inside the caller's transaction and returns the last. The update comes
// first: its row lock orders two servers writing to one PostgreSQL database.
long long takeVersions(sql::Db &db, int count)
{
    // Example: with the counter at 10, count 3 raises it to 13 and returns 13, so the caller owns
    // versions 11 to 13. The insert runs only when the row does not exist yet.
    db.exec(QStringLiteral("UPDATE site_meta SET Value = Value + %1 WHERE Name = 'invitations'").arg(count));
    if (db.changes() == 0)
        db.exec(QStringLiteral("INSERT INTO site_meta (Name, Value) VALUES ('invitations', %1)").arg(count));
    return db.scalar(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'invitations'")).toLongLong();
}

QString insertOnce(bool postgres, const QString &into)
{
    // Both forms skip a row that breaks a unique constraint. The caller reads changes() == 0 as
    // "already there".
    return postgres ? QStringLiteral("INSERT INTO ") + into + QStringLiteral(" ON CONFLICT DO NOTHING") : QStringLiteral("INSERT OR IGNORE INTO ") + into;
}

std::optional<Invitation> read(sql::Db &db, long long id)
{
    const auto rows = db.query(QStringLiteral("SELECT %1 FROM invitations WHERE id = ?").arg(kColumns), {QString::number(id)});
    if (rows.empty())
        return std::nullopt;
    return invitationOf(rows.front());
}

// Adds the invitation under `version` with a fresh code; a code already given is drawn again.
Invitation insert(sql::Db &db, Invitation i, long long version, const std::function<QString()> &codes)
{
    i.version = version;
    i.cancelled = false;
    i.created = now();
    const QString sql = insertOnce(db.postgres(), QStringLiteral("invitations (Code, Name, DocKind, DocNumber, Unit, Phone, Plate, Party, "
                                                                 "Members, Host, Department, Purpose, ValidFrom, ValidTo, Gates, "
                                                                 "CreatedBy, Created, Cancelled, Version) "
                                                                 "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,?)"));
    // A clash on the unique code leaves changes() at 0, so a new code is drawn. The loop gives up
    // after 100 tries. A code source set through setCodeSource replaces the random generator.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100)
            throw StoreError("no free invitation code found");
        i.code = codes ? codes() : newInvitationCode();
        db.exec(sql, {i.code, i.name, i.docKind, i.docNumber, i.unit, i.phone, i.plate, QString::number(i.party), listText(i.members), i.host,
                      i.department, i.purpose, dayText(i.from), dayText(i.to), listText(i.gates), i.createdBy, i.created,
                      QString::number(version)});
        if (db.changes() > 0)
            break;
    }
    // This reads the id of the row just inserted on this connection.
    i.id = db.scalar(db.postgres() ? QStringLiteral("SELECT lastval()") : QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    return i;
}

// Builds the placeholder list for IN, for example n = 3 gives "?,?,?".
QString marks(qsizetype n)
{
    QString out;
    for (qsizetype i = 0; i < n; ++i)
        out += i ? QStringLiteral(",?") : QStringLiteral("?");
    return out;
}

// The check-ins of these invitations, by invitation, oldest first.
std::map<long long, std::vector<Arrival>> arrivalsOf(sql::Db &db, const std::vector<long long> &ids, bool firstOnly)
{
    std::map<long long, std::vector<Arrival>> out;
    // Ids are bound in chunks of kIdsAtOnce, so 1000 ids take three queries of 400, 400 and 200.
    // Each invitation falls in one chunk, so its arrivals stay in id order.
    for (std::size_t at = 0; at < ids.size(); at += kIdsAtOnce) {
        QStringList params;
        for (std::size_t k = at; k < ids.size() && k < at + kIdsAtOnce; ++k)
            params << QString::number(ids[k]);
        const auto rows = db.query(QStringLiteral("SELECT %1 FROM invitation_arrivals WHERE Invitation IN (%2)%3 ORDER BY id")
                                       .arg(kArrivalColumns, marks(params.size()), firstOnly ? QStringLiteral(" AND Conflict = 0") : QString()),
                                   params);
        for (const auto &r : rows) {
            Arrival a = arrivalOf(r);
            out[a.invitation].push_back(std::move(a));
        }
    }
    return out;
}

// Whether the visitor the arrival registered first has been let out at its gate.
bool leftAfter(sql::Db &db, const Arrival &a)
{
    // Only the first serial is looked up. The visit counts as left when it is gone, or saved with
    // a leaving time.
    if (a.serials.isEmpty())
        return false;
    // The visit's date is the day it was registered, which the serial (made when the form was
    // cleared) need not be.
    return !db.scalar(QStringLiteral("SELECT 1 FROM gate_visits WHERE Gate = ? AND Vdate = ? AND Vid = ? "
                                     "AND (State = 'gone' OR (State = 'saved' AND Leaving <> ''))"),
                      {a.gate, dayText(a.day), a.serials.front()})
                .isNull();
}

std::vector<InvitationView> viewsOf(sql::Db &db, std::vector<Invitation> list, const QDate &today)
{
    std::vector<long long> ids;
    for (const Invitation &i : list)
        ids.push_back(i.id);
    auto arrivals = arrivalsOf(db, ids, false);
    std::vector<InvitationView> out;
    out.reserve(list.size());
    for (Invitation &i : list) {
        InvitationView v;
        for (const Arrival &a : arrivals[i.id]) {
            if (a.conflict) {
                ++v.conflicts;
                continue;
            }
            // Today's arrival, or else the latest.
            if (!v.arrival || (v.arrival->day != today && (a.day == today || a.day > v.arrival->day)))
                v.arrival = a;
        }
        // Precedence is cancelled, then arrived or left, then no-show once the last valid day has
        // passed, otherwise booked.
        if (i.cancelled)
            v.state = InvitationState::Cancelled;
        else if (v.arrival)
            v.state = leftAfter(db, *v.arrival) ? InvitationState::Left : InvitationState::Arrived;
        else if (i.to < today)
            v.state = InvitationState::NoShow;
        else
            v.state = InvitationState::Booked;
        v.invitation = std::move(i);
        out.push_back(std::move(v));
    }
    return out;
}

// A text for LIKE with its wildcards taken literally ('!' escapes).
QString likeText(const QString &text)
{
    // For example, 50%_x becomes %50!%!_x%, which matches that text literally anywhere inside the
    // column.
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('!'))
            out += QLatin1Char('!');
        out += c;
    }
    return QLatin1Char('%') + out + QLatin1Char('%');
}

} // namespace

InvitationStore::InvitationStore(sql::Location where) : db_(std::move(where)) {}

InvitationStore::~InvitationStore() = default;

// Returns the gate account names, sorted, so callers can offer them as choices.
QStringList InvitationStore::gates()
{
    return db_.run([](sql::Db &db) {
        QStringList names = knownGates(db);
        names.sort();
        return names;
    });
}

void InvitationStore::setCodeSource(std::function<QString()> codes)
{
    // Read by the calls that make codes, on the connection's turn.
    db_.run([&](sql::Db &) { codes_ = std::move(codes); });
}

// Checking happens before the transaction opens, so bad input never takes a version.
Invitation InvitationStore::create(Invitation typed)
{
    return db_.run([&](sql::Db &db) {
        const Invitation i = storable(typed, knownGates(db));
        sql::Transaction t(db);
        Invitation stored = insert(db, i, takeVersions(db, 1), codes_);
        t.commit();
        return stored;
    });
}

// Only a row that is not cancelled can be edited. A missing or cancelled id gives nothing back.
std::optional<Invitation> InvitationStore::change(const Invitation &typed)
{
    return db_.run([&](sql::Db &db) -> std::optional<Invitation> {
        const Invitation i = storable(typed, knownGates(db));
        sql::Transaction t(db);
        const long long version = takeVersions(db, 1);
        db.exec(QStringLiteral("UPDATE invitations SET Name = ?, DocKind = ?, DocNumber = ?, Unit = ?, Phone = ?, Plate = ?, Party = ?, "
                               "Members = ?, Host = ?, Department = ?, Purpose = ?, ValidFrom = ?, ValidTo = ?, Gates = ?, Version = ? "
                               "WHERE id = ? AND Cancelled = 0"),
                {i.name, i.docKind, i.docNumber, i.unit, i.phone, i.plate, QString::number(i.party), listText(i.members), i.host, i.department,
                 i.purpose, dayText(i.from), dayText(i.to), listText(i.gates), QString::number(version), QString::number(i.id)});
        if (db.changes() == 0)
            return std::nullopt; // rolled back: the version is not spent
        auto stored = read(db, i.id);
        t.commit();
        return stored;
    });
}

// Cancelling an already cancelled or unknown id gives nothing back and uses no version.
std::optional<Invitation> InvitationStore::cancel(long long id)
{
    return db_.run([&](sql::Db &db) -> std::optional<Invitation> {
        sql::Transaction t(db);
        const long long version = takeVersions(db, 1);
        db.exec(QStringLiteral("UPDATE invitations SET Cancelled = 1, Version = ? WHERE id = ? AND Cancelled = 0"),
                {QString::number(version), QString::number(id)});
        if (db.changes() == 0)
            return std::nullopt;
        auto stored = read(db, id);
        t.commit();
        return stored;
    });
}

// Every row is checked before anything is written, so one bad entry rejects the whole import. The
// error names the entry's position, counting from 1.
std::vector<Invitation> InvitationStore::import(const std::vector<Invitation> &typed)
{
    return db_.run([&](sql::Db &db) {
        const QStringList gates = knownGates(db);
        std::vector<Invitation> rows;
        rows.reserve(typed.size());
        for (std::size_t n = 0; n < typed.size(); ++n) {
            try {
                rows.push_back(storable(typed[n], gates));
            } catch (const BadInvitation &e) {
                throw BadInvitation(QStringLiteral("第%1条：%2").arg(n + 1).arg(QString::fromUtf8(e.what())).toStdString());
            }
        }
        std::vector<Invitation> stored;
        if (rows.empty())
            return stored;
        sql::Transaction t(db);
        // A version for each, so that a gate fetching in pages never stops inside an import.
        long long version = takeVersions(db, int(rows.size())) - static_cast<long long>(rows.size());
        for (const Invitation &i : rows)
            stored.push_back(insert(db, i, ++version, codes_));
        t.commit();
        return stored;
    });
}

// Returns the invitation with its state and arrivals worked out for `today`.
std::optional<InvitationView> InvitationStore::find(long long id, const QDate &today)
{
    return db_.run([&](sql::Db &db) -> std::optional<InvitationView> {
        auto i = read(db, id);
        if (!i)
            return std::nullopt;
        return viewsOf(db, {*i}, today).front();
    });
}

// The SQL and its parameters are built before db_.run, in the same order as their placeholders.
std::vector<InvitationView> InvitationStore::list(const InvitationFilter &filter, const QDate &today, int limit)
{
    QStringList where, params;
    if (const QString text = filter.text.trimmed(); !text.isEmpty()) {
        QStringList any;
        // Code joins the OR group only when the filter asks for code search.
        for (const char *column : {"Name", "Plate", "Unit", "Host", "Code"}) {
            if (!filter.byCode && column == std::string_view("Code"))
                continue;
            any << QStringLiteral("%1 LIKE ? ESCAPE '!'").arg(QLatin1String(column));
            params << likeText(column == std::string_view("Plate") ? text.toUpper() : text);
        }
        where << QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    if (!filter.createdBy.isEmpty()) {
        where << QStringLiteral("CreatedBy = ?");
        params << filter.createdBy;
    }
    // Picks invitations whose validity range includes that day.
    if (filter.on && filter.on->isValid()) {
        where << QStringLiteral("ValidFrom <= ? AND ValidTo >= ?");
        params << dayText(*filter.on) << dayText(*filter.on);
    }
    // Newest start date comes first, and limit is raised to at least 1.
    const QString sql = QStringLiteral("SELECT %1 FROM invitations%2 ORDER BY ValidFrom DESC, id DESC LIMIT %3")
                            .arg(kColumns, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")))
                            .arg(std::max(1, limit));
    return db_.run([&](sql::Db &db) {
        std::vector<Invitation> list;
        for (const auto &r : db.query(sql, params))
            list.push_back(invitationOf(r));
        return viewsOf(db, std::move(list), today);
    });
}

// Returns every check-in of the invitation, conflicts included, oldest first.
std::vector<Arrival> InvitationStore::arrivals(long long id)
{
    return db_.run([&](sql::Db &db) { return std::move(arrivalsOf(db, {id}, false)[id]); });
}

InvitationChanges InvitationStore::changesSince(long long since, const QDate &today, int limit)
{
    // One extra row is fetched beyond the limit, which shows whether more remain.
    limit = std::max(1, limit);
    return db_.run([&](sql::Db &db) {
        InvitationChanges c;
        // The version read first bounds the rows: one committed after it is left for the next fetch.
        const long long newest = db.scalar(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'invitations'")).toLongLong();
        // A gate ahead of the store (restored from a backup, or another server's) starts afresh.
        if (since > newest)
            since = 0;
        // A first fetch leaves out what is over; after it every change goes out, also one that
        // moved an invitation's last day into the past, so that no desk keeps the old days.
        QString query = QStringLiteral("SELECT %1 FROM invitations WHERE Version > ? AND Version <= ? ").arg(kColumns);
        QStringList params{QString::number(since), QString::number(newest)};
        if (since == 0) {
            query += QStringLiteral("AND ValidTo >= ? ");
            // Yesterday is kept in, so an invitation that ended yesterday still reaches a desk
            // fetching for the first time.
            params << dayText(today.addDays(-1));
        }
        auto rows = db.query(query + QStringLiteral("ORDER BY Version, id LIMIT %1").arg(limit + 1), params);
        if (rows.size() > std::size_t(limit)) {
            c.more = true;
            // A page never ends inside one version: the next fetch starts after the version sent.
            const QString cut = rows[std::size_t(limit)].value(19);
            rows.pop_back();
            while (!rows.empty() && rows.back().value(19) == cut)
                rows.pop_back();
            if (rows.empty())
                rows = db.query(query + QStringLiteral("AND Version = ? ORDER BY id"), params + QStringList{cut});
        }
        std::vector<long long> ids;
        for (const auto &r : rows) {
            c.invitations.push_back(invitationOf(r));
            ids.push_back(c.invitations.back().id);
        }
        // A full page moves the gate to the last version it sent. Otherwise the gate moves to the
        // counter value read at the start.
        c.version = c.more ? c.invitations.back().version : newest;
        // Desks get only the accepted arrivals of the invitations on this page, not the conflict
        // rows.
        for (auto &[id, list] : arrivalsOf(db, ids, true))
            for (Arrival &a : list)
                c.arrivals.push_back(std::move(a));
        return c;
    });
}

// Runs inside the caller's batch transaction. Events with a bad code or date, or an unknown code,
// are dropped here without error.
void applyCheckIn(sql::Db &db, const QString &gate, const QJsonObject &event)
{
    const QString code = textOf(event.value(QLatin1String("code")));
    const QString day = textOf(event.value(QLatin1String("date")));
    static const QRegularExpression kCode(QStringLiteral("^[1-9][0-9]{15}$"));
    // The date must be exactly yyyy-mm-dd in 10 characters and name a real day.
    if (!kCode.match(code).hasMatch() || day.size() != 10 || !QDate::fromString(day, Qt::ISODate).isValid())
        return;
    const QString id = db.scalar(QStringLiteral("SELECT id FROM invitations WHERE Code = ?"), {code});
    if (id.isNull())
        return; // an unknown code stays in gate_events only
    // Serial entries that are not strings are skipped.
    QStringList serials;
    for (const QJsonValue &v : event.value(QLatin1String("serials")).toArray())
        if (v.isString())
            serials << v.toString();
    const QJsonValue party = event.value(QLatin1String("party"));
    // The desks read an arrival's time back; one that is not a desk's time is the server's.
    QString at = textOf(event.value(QLatin1String("at")));
    // The server's fallback time is local time with no offset, in the same form as a desk's time.
    if (at.size() != 19 || !QDateTime::fromString(at, QStringLiteral("yyyy-MM-ddTHH:mm:ss")).isValid())
        at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A party that is not a JSON number is stored as 1. The same values are used for both inserts
    // below.
    const QStringList values{id, day, gate, at, QString::number(party.isDouble() ? party.toInt() : 1), listText(serials), now()};
    // The partial unique index lets one arrival a day in; whatever comes after it is a conflict.
    db.exec(insertOnce(db.postgres(), QStringLiteral("invitation_arrivals (Invitation, ArrivalDay, Gate, At, Party, Serials, Received, Conflict) "
                                                     "VALUES (?,?,?,?,?,?,?,0)")),
            values);
    if (db.changes() > 0) {
        // The other desks learn of the arrival through the invitation's next version.
        db.exec(QStringLiteral("UPDATE invitations SET Version = ? WHERE id = ?"), {QString::number(takeVersions(db, 1)), id});
        return;
    }
    // The conflict row goes in without a version bump, so it never changes what changesSince
    // sends.
    db.exec(QStringLiteral("INSERT INTO invitation_arrivals (Invitation, ArrivalDay, Gate, At, Party, Serials, Received, Conflict) "
                           "VALUES (?,?,?,?,?,?,?,1)"),
            values);
}

} // namespace server
