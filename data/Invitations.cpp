/*
 * Keeps the desk's local copy of invitations fetched from the server and checks visitors in
 * against it. apply() first validates a whole reply page, then writes it in transactions of at
 * most a thousand rows. It upserts or deletes invitations, records arrivals seen at other gates,
 * prunes old rows and finally stores the reply's version. lookUp(), expected() and waiting() join
 * invitations with the day's arrivals and this desk's check-ins; checkIn() adds the check-in row
 * those later see. applyReports() queues pass reports by id until reportApplied() marks each one.
 */
#include "data/Invitations.h"

#include "data/Connection.h"
#include "data/Normalise.h"
#include "data/OwnTables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kBadReply = QStringLiteral("预约数据的应答有误：");
const QString kBadReports = QStringLiteral("他门离开记录的应答有误：");
const QString kDay = QStringLiteral("yyyy-MM-dd");
const QString kStamp = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
// Check-ins and arrivals are kept this long after their day: the once-a-day rule needs today's only.
constexpr int kKeepDays = 7;

[[noreturn]] void bad(const QString &what, const QString &why) { throw std::runtime_error((what + why).toStdString()); }

// Anything that is not a JSON number gives -1, and so does a non-integral one, since toInteger
// falls back to its default. Callers take a negative or zero result as missing.
qint64 whole(const QJsonValue &v) { return v.isDouble() ? v.toInteger(-1) : -1; }

bool isCode(const QString &code)
{
    // Exactly 16 digits with no leading zero: 1000000000000000 passes, 0123456789012345 fails.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{15}$"));
    return digits.match(code).hasMatch();
}

// A non-array gives an empty list; non-string and blank entries are skipped.
QStringList textsOf(const QJsonValue &v)
{
    QStringList texts;
    for (const QJsonValue &t : v.toArray())
        if (const QString s = t.toString().trimmed(); !s.isEmpty())
            texts << s;
    return texts;
}

QString jsonList(const QStringList &texts) { return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact)); }

// Reads the JSON arrays jsonList writes to the Members and Gates columns; text that is not a JSON
// array gives an empty list.
QStringList listOf(const QString &json) { return textsOf(QJsonDocument::fromJson(json.toUtf8()).array()); }

struct Row {
    Invitation invitation;
    bool cancelled = false;
};

// Throws at the first bad field, so one bad invitation rejects the whole page before anything is
// written.
Row rowOf(const QJsonValue &value)
{
    if (!value.isObject())
        bad(kBadReply, QStringLiteral("预约不是对象"));
    const QJsonObject o = value.toObject();
    const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString().trimmed(); };
    Row r;
    Invitation &i = r.invitation;
    i.id = whole(o.value(QLatin1String("id")));
    if (i.id <= 0)
        bad(kBadReply, QStringLiteral("预约没有编号"));
    i.code = text("code");
    if (!isCode(i.code))
        bad(kBadReply, QStringLiteral("预约码不是 16 位数字"));
    i.name = text("name");
    i.docKind = text("docKind");
    i.docNumber = text("docNumber");
    i.unit = text("unit");
    i.phone = text("phone");
    i.plate = plates::normalise(text("plate"));
    // A missing party (-1) is clamped to 1. Members are cut to party - 1 because the named visitor
    // is the first of the party; party 3 keeps at most two member names.
    i.party = int(std::clamp<qint64>(whole(o.value(QLatin1String("party"))), 1, 999));
    i.members = textsOf(o.value(QLatin1String("members"))).mid(0, i.party - 1);
    i.host = text("host");
    i.department = text("department");
    i.purpose = text("purpose");
    i.from = QDate::fromString(text("from"), kDay);
    i.to = QDate::fromString(text("to"), kDay);
    r.cancelled = o.value(QLatin1String("cancelled")).toBool();
    // A cancelled invitation may lack dates, since it is only deleted by id.
    if (!r.cancelled && (!i.from.isValid() || !i.to.isValid()))
        bad(kBadReply, QStringLiteral("预约的日期有误"));
    i.gates = textsOf(o.value(QLatin1String("gates")));
    // The version is not checked; a missing one is stored as -1.
    i.version = whole(o.value(QLatin1String("version")));
    return r;
}

// Columns 0 to 16 follow kColumns in order; changing one means changing the other.
Invitation invitationOf(const Statement &q)
{
    Invitation i;
    i.id = q.int64(0);
    i.code = q.text(1);
    i.name = q.text(2);
    i.docKind = q.text(3);
    i.docNumber = q.text(4);
    i.unit = q.text(5);
    i.phone = q.text(6);
    i.plate = q.text(7);
    i.party = int(q.int64(8));
    i.members = listOf(q.text(9));
    i.host = q.text(10);
    i.department = q.text(11);
    i.purpose = q.text(12);
    i.from = QDate::fromString(q.text(13), kDay);
    i.to = QDate::fromString(q.text(14), kDay);
    i.gates = listOf(q.text(15));
    i.version = q.int64(16);
    return i;
}

const QString kColumns = QStringLiteral("i.id, i.Code, i.Name, i.DocKind, i.DocNumber, i.Unit, i.Phone, i.Plate, i.Party, i.Members,"
                                        " i.Host, i.Department, i.Purpose, i.FromDay, i.ToDay, i.Gates, i.Version");
// Today's arrival of the invitation in columns 17..19: the feed's, else this desk's check-in.
const QString kArrival = QStringLiteral(
    ", coalesce(a.Gate, ''), coalesce(a.At, c.At, ''), c.Code IS NOT NULL FROM invitations i"
    " LEFT JOIN arrivals a ON a.Invitation = i.id AND a.Day = ?1 LEFT JOIN checkins c ON c.Code = i.Code AND c.Day = ?1");

// Reads columns 17 to 19 of kArrival. An empty At means that day has neither a feed arrival nor a
// local check-in. The third field is true only for this desk's own check-in with no gate from the
// feed.
std::optional<Arrival> arrivalOf(const Statement &q)
{
    const QString at = q.text(18);
    if (at.isEmpty())
        return std::nullopt;
    const bool here = q.int64(19) != 0;
    return Arrival{q.text(17), QDateTime::fromString(at, kStamp), here && q.text(17).isEmpty()};
}

} // namespace

InvitationStore::InvitationStore(const QString &directory) : path_(owntables::invitations().path(directory)) {}

InvitationPage InvitationStore::apply(const QJsonObject &reply, const QDate &today)
{
    InvitationPage page;
    // The version and the invitations list are checked before the file is opened, so a reply
    // without them writes nothing.
    page.version = whole(reply.value(QLatin1String("version")));
    if (page.version < 0)
        bad(kBadReply, QStringLiteral("没有版本号"));
    if (!reply.value(QLatin1String("invitations")).isArray())
        bad(kBadReply, QStringLiteral("没有预约列表"));
    page.more = reply.value(QLatin1String("more")).toBool();
    const QString gate = reply.value(QLatin1String("gate")).toString().trimmed();
    const qint64 number = whole(reply.value(QLatin1String("number")));
    std::vector<Row> rows;
    for (const QJsonValue &v : reply.value(QLatin1String("invitations")).toArray())
        rows.push_back(rowOf(v)); // a bad row stops the page before anything is written
    struct Arrived {
        qint64 invitation;
        QString day, gate, at;
    };
    std::vector<Arrived> arrivals;
    for (const QJsonValue &v : reply.value(QLatin1String("arrivals")).toArray()) {
        const QJsonObject o = v.toObject();
        Arrived a{whole(o.value(QLatin1String("invitation"))), o.value(QLatin1String("day")).toString(),
                  o.value(QLatin1String("gate")).toString(), o.value(QLatin1String("at")).toString()};
        // One arrival the desk cannot read must not hold up the feed for every other invitation.
        if (a.invitation <= 0 || !QDate::fromString(a.day, kDay).isValid() || !QDateTime::fromString(a.at, kStamp).isValid())
            continue;
        arrivals.push_back(a);
    }

    const Connection c(path_);
    // A thousand rows to a transaction, the version with the last: the first fetch's long pages never
    // hold the file from a check-in for long, and a page cut short is applied again whole (by id).
    constexpr std::size_t kRowsPerTransaction = 1000;
    // Held in an optional so that next() can commit and start a fresh transaction in place; a
    // Transaction can be neither copied nor assigned.
    std::optional<Transaction> transaction;
    transaction.emplace(c.handle(), c.path());
    // A reply without them leaves what an earlier one told.
    Statement meta = c.prepare(QStringLiteral("UPDATE meta SET Gate = ?1, Number = CASE WHEN ?2 > 0 THEN ?2 ELSE Number END WHERE ?1 <> ''"));
    // A number outside 1..9999 is bound as 0, which the CASE turns into the stored Number; an
    // empty gate makes the WHERE skip the update entirely.
    meta.bind(1, gate).bind(2, number > 0 && number <= 9999 ? number : qint64(0));
    meta.step();
    Statement upsert = c.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO invitations (id, Code, Name, DocKind, DocNumber, Unit, Phone, Plate, Party, Members, Host,"
        " Department, Purpose, FromDay, ToDay, Gates, Version, NameKey) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
        " ?12, ?13, ?14, ?15, ?16, ?17, ?18)"));
    Statement remove = c.prepare(QStringLiteral("DELETE FROM invitations WHERE id = ?1"));
    std::size_t inTransaction = 0;
    // Counts every written row, invitations and arrivals alike. The 1001st commits the rows before
    // it and opens a new transaction, counting the current row as 1. The meta update and the
    // prunes ride in the last transaction.
    const auto next = [&] {
        if (++inTransaction > kRowsPerTransaction) {
            transaction->commit();
            transaction.emplace(c.handle(), c.path());
            inTransaction = 1;
        }
    };
    for (const Row &row : rows) {
        next();
        const Invitation &i = row.invitation;
        // Kept from the day it is fetched to its last day: one made ahead is not sent again.
        const bool here = i.gates.isEmpty() || i.gates.contains(gate);
        // Dropped rows are deleted by id even if they were never stored, so a cancellation, a gate
        // change or an expiry removes any earlier copy. An invitation whose first day is after its
        // last is dropped too.
        if (row.cancelled || i.to < today || i.from > i.to || !here) {
            remove.bind(1, i.id);
            remove.step();
            remove.reset();
            ++page.dropped;
            continue;
        }
        upsert.bind(1, i.id).bind(2, i.code).bind(3, i.name).bind(4, i.docKind).bind(5, i.docNumber).bind(6, i.unit).bind(7, i.phone);
        upsert.bind(8, i.plate).bind(9, qint64(i.party)).bind(10, jsonList(i.members)).bind(11, i.host).bind(12, i.department);
        upsert.bind(13, i.purpose).bind(14, i.from.toString(kDay)).bind(15, i.to.toString(kDay)).bind(16, jsonList(i.gates));
        // NameKey is stored alongside the name so that expected() can match a filter against it.
        upsert.bind(17, i.version).bind(18, names::key(i.name));
        // A failing step throws; the transaction still open then rolls back, and earlier batches
        // stay committed.
        upsert.step();
        upsert.reset();
        ++page.stored;
    }
    Statement arrived = c.prepare(QStringLiteral("INSERT OR REPLACE INTO arrivals (Invitation, Day, Gate, At) VALUES (?1, ?2, ?3, ?4)"));
    for (const Arrived &a : arrivals) {
        next();
        arrived.bind(1, a.invitation).bind(2, a.day).bind(3, a.gate).bind(4, a.at);
        arrived.step();
        arrived.reset();
        ++page.arrivals;
    }
    // Example: today 2004-06-08 keeps arrivals and check-ins from 2004-06-01 on.
    const QString oldest = today.addDays(-kKeepDays).toString(kDay);
    // Invitations go as soon as their last day is past, while arrivals and check-ins are kept for
    // a week.
    Statement prune = c.prepare(QStringLiteral("DELETE FROM invitations WHERE ToDay < ?1"));
    prune.bind(1, today.toString(kDay));
    prune.step();
    for (const char *sql : {"DELETE FROM arrivals WHERE Day < ?1", "DELETE FROM checkins WHERE Day < ?1"}) {
        Statement old = c.prepare(QLatin1String(sql));
        old.bind(1, oldest);
        old.step();
    }
    // Written last, in the final transaction: a page cut short keeps the old version and is
    // fetched again, and the rows already committed are replaced by id.
    Statement version = c.prepare(QStringLiteral("UPDATE meta SET Version = ?1"));
    version.bind(1, page.version);
    version.step();
    transaction->commit();
    return page;
}

qint64 InvitationStore::version()
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT Version FROM meta"));
    // With no meta row, the version is 0.
    return q.step() ? q.int64(0) : 0;
}

QString InvitationStore::gateName()
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT Gate FROM meta"));
    return q.step() ? q.text(0) : QString();
}

int InvitationStore::gateNumber()
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT Number FROM meta"));
    return q.step() ? int(q.int64(0)) : 0;
}

std::optional<Invitation> InvitationStore::find(const QString &code)
{
    const Connection c(path_);
    // Ignores dates and arrivals; lookUp() adds those.
    Statement q = c.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM invitations i WHERE i.Code = ?1"));
    q.bind(1, code);
    if (!q.step())
        return std::nullopt;
    return invitationOf(q);
}

InvitationStore::LookUp InvitationStore::lookUp(const QString &code, const QDate &day)
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT ") + kColumns + kArrival + QStringLiteral(" WHERE i.Code = ?2"));
    // ?1 is the day used by kArrival's joins; ?2 is the code.
    q.bind(1, day.toString(kDay)).bind(2, code);
    if (!q.step())
        return {std::nullopt, CheckinRefusal{CheckinRefusal::Why::Unknown, QStringLiteral("未找到该预约码")}};
    LookUp found{invitationOf(q), std::nullopt};
    const Invitation &i = *found.invitation;
    // A code outside its date range is refused before any arrival is looked at.
    if (day < i.from || day > i.to) {
        found.refusal = CheckinRefusal{CheckinRefusal::Why::NotToday, QStringLiteral("该预约码今日不可用")};
    } else if (const std::optional<Arrival> a = arrivalOf(q)) {
        QString gate = a->gate;
        // An arrival with no gate is this desk's own check-in, so the stored gate name is shown,
        // or 本门 when none is known.
        if (gate.isEmpty()) {
            Statement g = c.prepare(QStringLiteral("SELECT Gate FROM meta"));
            gate = g.step() && !g.text(0).isEmpty() ? g.text(0) : QStringLiteral("本门");
        }
        found.refusal = CheckinRefusal{CheckinRefusal::Why::Arrived,
                                       QStringLiteral("该预约今日已于 %1 %2 登记").arg(gate, a->at.toString(QStringLiteral("HH:mm")))};
    }
    return found;
}

std::vector<ExpectedVisitor> InvitationStore::expected(const QDate &today, const QString &filter)
{
    const Connection c(path_);
    const QString wanted = filter.trimmed();
    QString sql = QStringLiteral("SELECT ") + kColumns + kArrival + QStringLiteral(" WHERE i.FromDay <= ?1 AND i.ToDay >= ?1");
    if (!wanted.isEmpty())
        sql += QStringLiteral(" AND ((?2 <> '' AND instr(i.NameKey, ?2)) OR (?3 <> '' AND instr(i.Plate, ?3)) OR instr(i.Unit, ?4) OR instr(i.Host, ?4) OR i.Code = ?4)");
    sql += QStringLiteral(" ORDER BY i.NameKey, i.id");
    Statement q = c.prepare(sql);
    q.bind(1, today.toString(kDay));
    if (!wanted.isEmpty())
        q.bind(2, names::key(wanted)).bind(3, plates::normalise(wanted)).bind(4, wanted);
    std::vector<ExpectedVisitor> list;
    while (q.step())
        list.push_back({invitationOf(q), arrivalOf(q)});
    return list;
}

int InvitationStore::waiting(const QDate &today)
{
    const Connection c(path_);
    // Counts today's invitations that have neither a feed arrival nor a local check-in, the same
    // two tests that make lookUp() refuse a code.
    Statement q = c.prepare(QStringLiteral("SELECT count(*) FROM invitations i WHERE i.FromDay <= ?1 AND i.ToDay >= ?1"
                                           " AND NOT EXISTS (SELECT 1 FROM arrivals a WHERE a.Invitation = i.id AND a.Day = ?1)"
                                           " AND NOT EXISTS (SELECT 1 FROM checkins c WHERE c.Code = i.Code AND c.Day = ?1)"));
    q.bind(1, today.toString(kDay));
    return q.step() ? int(q.int64(0)) : 0;
}

void InvitationStore::checkIn(const QString &code, const QDateTime &at, const QStringList &serials)
{
    // The refusal is tested for the date of `at`, which is also the Day stored below.
    if (const std::optional<CheckinRefusal> refused = refusal(code, at.date()))
        throw std::runtime_error(refused->text.toStdString());
    const Connection c(path_);
    Transaction t = c.transaction();
    // The key holds the rule against a second desk window or a race with the check above.
    Statement insert = c.prepare(QStringLiteral("INSERT INTO checkins (Code, Day, At, Serials) VALUES (?1, ?2, ?3, ?4)"));
    // Serials are stored as a compact JSON array.
    insert.bind(1, code).bind(2, at.date().toString(kDay)).bind(3, at.toString(kStamp)).bind(4, jsonList(serials));
    insert.step();
    t.commit();
}

int InvitationStore::applyReports(const QJsonObject &reply)
{
    // A missing last number, a missing list or a report without a positive id throws before the
    // file is opened, so a bad reply writes nothing.
    const qint64 last = whole(reply.value(QLatin1String("last")));
    if (last < 0)
        bad(kBadReports, QStringLiteral("没有最后编号"));
    if (!reply.value(QLatin1String("reports")).isArray())
        bad(kBadReports, QStringLiteral("没有记录列表"));
    std::vector<PassReport> reports;
    for (const QJsonValue &v : reply.value(QLatin1String("reports")).toArray()) {
        const QJsonObject o = v.toObject();
        PassReport r{whole(o.value(QLatin1String("id"))), o.value(QLatin1String("pass")).toString(),
                     o.value(QLatin1String("fromGate")).toString(), QDateTime::fromString(o.value(QLatin1String("at")).toString(), kStamp)};
        if (r.id <= 0)
            bad(kBadReports, QStringLiteral("记录没有编号"));
        reports.push_back(r);
    }
    const Connection c(path_);
    Transaction t = c.transaction();
    // OR IGNORE makes an already stored report a no-op, so a reply seen twice does not reset
    // Applied; changes() is 0 for it, so `added` counts only new reports.
    Statement insert = c.prepare(QStringLiteral("INSERT OR IGNORE INTO reports (id, Pass, FromGate, At, Applied) VALUES (?1, ?2, ?3, ?4, 0)"));
    int added = 0;
    for (const PassReport &r : reports) {
        insert.bind(1, r.id).bind(2, r.pass).bind(3, r.fromGate).bind(4, r.at.toString(kStamp));
        insert.step();
        insert.reset();
        added += int(c.changes());
    }
    // max keeps LastReport from going backwards when an older reply is applied after a newer one.
    Statement keep = c.prepare(QStringLiteral("UPDATE meta SET LastReport = max(LastReport, ?1)"));
    keep.bind(1, last);
    keep.step();
    t.commit();
    return added;
}

qint64 InvitationStore::lastReport()
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT LastReport FROM meta"));
    return q.step() ? q.int64(0) : 0;
}

std::vector<PassReport> InvitationStore::waitingReports()
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT id, Pass, FromGate, At FROM reports WHERE Applied = 0 ORDER BY id"));
    std::vector<PassReport> list;
    while (q.step())
        list.push_back({q.int64(0), q.text(1), q.text(2), QDateTime::fromString(q.text(3), kStamp)});
    return list;
}

// Opens its own connection and marks one report; an unknown id changes nothing.
void InvitationStore::reportApplied(qint64 id)
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("UPDATE reports SET Applied = 1 WHERE id = ?1"));
    q.bind(1, id);
    q.step();
}

namespace invitations {

QString partyText(const Invitation &invitation)
{
    QString text = QStringLiteral("预约：%1人").arg(invitation.party);
    if (!invitation.phone.isEmpty())
        text += QStringLiteral(" 电话 ") + invitation.phone;
    return text;
}

QStringList memberNames(const Invitation &invitation, const QStringList &given)
{
    QStringList names;
    // Gives one name per companion, party - 1 in all. Each is the typed name, else the
    // invitation's member, else the visitor's name with 随行 and a number counted from 2. Example: a
    // party of 3 with nothing given or stored yields <name>随行2 and <name>随行3.
    for (int k = 0; k < invitation.party - 1; ++k) {
        QString name = k < given.size() ? given[k].trimmed() : QString();
        if (name.isEmpty() && k < invitation.members.size())
            name = invitation.members[k];
        if (name.isEmpty())
            name = QStringLiteral("%1随行%2").arg(invitation.name).arg(k + 2);
        names << name;
    }
    return names;
}

} // namespace invitations
