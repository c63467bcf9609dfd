/*
 * Keeps blocklist entries in one table file through a connection that db() opens on first use,
 * folding older numbers into normal form and preparing the gate lookup once per connection. Every
 * write passes through storable, which normalises, validates and rewrites the last day as
 * yyyy-MM-dd; rows also carry NumberKey and NameKey, derived at write time, which the lookups
 * compare with keys made the same way from the visitor's text. A failed check closes the
 * connection so the next call reopens the file.
 */
#include "data/Blocklist.h"

#include "data/CertCode.h"
#include "data/Connection.h"
#include "data/Normalise.h"
#include "data/OwnTables.h"

#include <QRegularExpression>

namespace {

// The order entryAt reads the columns in.
const QString kColumns = QStringLiteral("id, Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil");
// This form sorts as text in date order, which the ValidUntil comparisons rely on.
const QString kDay = QStringLiteral("yyyy-MM-dd");

// The gate's three lookups in the order they win, in one statement and so one read of the file:
// a key left empty skips its seek, and the first row found ends the search. ?1 number key,
// ?2 plate, ?3 name key, ?4 today; an entry holds while its last day is not before today.
const QString kGateLookup = QStringLiteral(
    "SELECT 0, %1 FROM black WHERE ?1 <> '' AND NumberKey = ?1 AND %2"
    " UNION ALL SELECT 1, %1 FROM black WHERE ?2 <> '' AND Plate = ?2 AND %2"
    " UNION ALL SELECT 2, %1 FROM black WHERE ?3 <> '' AND NameKey = ?3 AND (NumberKey = '' OR ?1 = '') AND %2"
    " LIMIT 1").arg(kColumns, QStringLiteral("(ValidUntil = '' OR ValidUntil >= ?4)"));

// The entry whose columns start at `first`.
BlockEntry entryAt(const Statement &q, int first = 0)
{
    // The gate lookup passes first = 1 because its column 0 is the number of the branch that
    // matched.
    return {q.int64(first),         q.text(first + 1), q.text(first + 2), q.text(first + 3),
            q.text(first + 4),      q.text(first + 5), q.text(first + 6), q.text(first + 7)};
}

// Binds the stored columns 1..7 (without id) and the two keys 8..9; a statement may use any of them.
void bindEntry(Statement &q, const BlockEntry &e)
{
    q.bind(1, e.Number).bind(2, e.Name).bind(3, e.Plate).bind(4, e.Reason).bind(5, e.AddedBy).bind(6, e.AddedOn).bind(7, e.ValidUntil);
    // The keys come from the entry's own number and name; statements that do not name ?5 or ?6
    // simply leave those values unused.
    q.bind(8, blocklist::numberKey(e.Number)).bind(9, names::key(e.Name));
}

// Numbers kept their inner blanks before blanks were folded away wherever they are: such an entry
// is brought to the normal form once, so that the number typed either way meets it.
void foldOlderNumbers(const Connection &c)
{
    // Rows are read in full and the select released before any row is rewritten.
    std::vector<std::pair<qint64, QString>> older;
    {
        // Matches numbers holding a space, tab, ideographic space (12288) or no-break space, and
        // keys still holding a plain space.
        Statement q = c.prepare(QStringLiteral("SELECT id, Number FROM black WHERE instr(Number, ' ') OR instr(Number, char(9))"
                                       " OR instr(Number, char(12288)) OR instr(Number, char(160)) OR instr(NumberKey, ' ')"));
        while (q.step())
            older.emplace_back(q.int64(0), q.text(1));
    }
    // A file with nothing to fold is opened without starting a transaction or writing.
    if (older.empty())
        return;
    Transaction transaction = c.transaction();
    Statement update = c.prepare(QStringLiteral("UPDATE black SET Number = ?1, NumberKey = ?2 WHERE id = ?3"));
    for (const auto &[id, number] : older) {
        update.bind(1, certcode::normalise(number)).bind(2, blocklist::numberKey(number)).bind(3, id);
        update.step();
        // Reset lets the one prepared update serve each row in turn.
        update.reset();
    }
    transaction.commit();
}

const QString kInsert = QStringLiteral("INSERT INTO black (Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, NumberKey, NameKey)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");

} // namespace

namespace blocklist {

QString numberKey(const QString &number)
{
    QString n = certcode::normalise(number);
    // A 15-character number that toEighteen cannot convert keeps its 15-character form.
    if (n.size() == 15)
        n = certcode::toEighteen(n).value_or(n);
    // Upper case makes a letter typed either way give the same key.
    return std::move(n).toUpper();
}

BlockEntry normalised(BlockEntry e)
{
    e.Number = certcode::normalise(e.Number);
    // Names are only trimmed here; matching uses names::key, computed when the row is bound.
    e.Name = e.Name.trimmed();
    e.Plate = plates::normalise(e.Plate);
    e.Reason = e.Reason.trimmed();
    e.ValidUntil = e.ValidUntil.trimmed();
    return e;
}

std::optional<QString> parseValidUntil(const QString &text)
{
    const QString t = text.trimmed();
    // An empty text is a valid answer, meaning no last day, and differs from nothing, which means
    // not a date.
    if (t.isEmpty())
        return QString();
    static const QRegularExpression separated(QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    QRegularExpressionMatch m = separated.match(t);
    if (!m.hasMatch())
        m = compact.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    // The patterns accept any digits, so e.g. 2027-13-01 matches the first pattern and is turned
    // away only here; 2027.1.5 passes and becomes 2027-01-05.
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    return day.toString(kDay);
}

std::optional<QString> problem(const BlockEntry &e)
{
    // Tested on normalised forms, so an entry made only of blanks counts as empty.
    if (certcode::normalise(e.Number).isEmpty() && e.Name.trimmed().isEmpty() && plates::normalise(e.Plate).isEmpty())
        return QStringLiteral("证件号码、姓名、车牌号至少填写一项");
    if (!parseValidUntil(e.ValidUntil))
        return QStringLiteral("有效期“%1”不是日期").arg(e.ValidUntil.trimmed());
    return std::nullopt;
}

// Text comparison of yyyy-MM-dd forms, so an entry whose last day is `day` still holds.
bool holdsOn(const BlockEntry &e, const QDate &day) { return e.ValidUntil.isEmpty() || e.ValidUntil >= day.toString(kDay); }

} // namespace blocklist

BlocklistStore::BlocklistStore(const QString &directory) : BlocklistStore(owntables::blocklist(), directory) {}

BlocklistStore::BlocklistStore(const OwnTable &table, const QString &directory) : path_(table.path(directory)) {}

BlocklistStore::~BlocklistStore() { close(); }

Connection &BlocklistStore::db()
{
    if (!connection_) {
        connection_ = std::make_unique<Connection>(path_);
        try {
            try {
                // Only a TableError is passed over; any other failure reaches the outer handler.
                foldOlderNumbers(*connection_);
            } catch (const TableError &) {
                // Held by another program: the next opening tries again; the list stays readable.
            }
            lookup_ = std::make_unique<Statement>(connection_->handle(), kGateLookup, path_);
        } catch (...) {
            // Leaves neither a connection without its lookup nor a lookup without its connection,
            // so the next call starts from nothing.
            close();
            throw;
        }
    }
    return *connection_;
}

void BlocklistStore::close() noexcept
{
    // The statement is dropped before the connection whose handle it was prepared on.
    lookup_.reset();
    connection_.reset();
}

std::optional<BlockMatch> BlocklistStore::check(const GateVisitor &visitor, const QDate &today)
{
    try {
        // Called for its effect: after it lookup_ is prepared.
        db();
        Statement &q = *lookup_;
        q.bind(1, blocklist::numberKey(visitor.number)).bind(2, plates::normalise(visitor.plate)).bind(3, names::key(visitor.name));
        // The day's text is made only when the day changes; Qt::ISODate gives the same yyyy-MM-dd
        // form as kDay.
        if (today != day_) {
            day_ = today;
            dayText_ = today.toString(Qt::ISODate);
        }
        q.bind(4, dayText_);
        std::optional<BlockMatch> found;
        if (q.step())
            found = BlockMatch{BlockMatch::By(q.int64(0)), entryAt(q, 1), false};
        q.reset(); // no read lock is kept between checks
        return found;
    } catch (...) {
        close(); // the next check opens the file afresh
        throw;
    }
}

std::vector<BlockEntry> BlocklistStore::list(const QString &filter)
{
    const QString f = filter.trimmed();
    Statement q = db().prepare(
        QStringLiteral("SELECT %1 FROM black WHERE ?1 = '' OR instr(Number, ?1) OR instr(NumberKey, ?2) OR instr(Name, ?1)"
                       " OR instr(NameKey, ?3) OR instr(Plate, ?3) OR instr(Reason, ?1) ORDER BY id")
            .arg(kColumns));
    // ?1 is the trimmed filter, ?2 its number key, ?3 its plate-normalised form, which the
    // statement compares with both NameKey and Plate; instr is true for any position above zero.
    q.bind(1, f).bind(2, blocklist::numberKey(f)).bind(3, plates::normalise(f));
    std::vector<BlockEntry> out;
    while (q.step())
        out.push_back(entryAt(q));
    return out;
}

std::optional<BlockEntry> BlocklistStore::find(qint64 id)
{
    Statement q = db().prepare(QStringLiteral("SELECT %1 FROM black WHERE id = ?1").arg(kColumns));
    q.bind(1, id);
    if (!q.step())
        return std::nullopt;
    return entryAt(q);
}

BlockEntry BlocklistStore::storable(const BlockEntry &entry)
{
    BlockEntry e = blocklist::normalised(entry);
    if (const auto why = blocklist::problem(e))
        throw TableError(why->toStdString());
    // problem has already accepted the last day, so the parsed value is present.
    e.ValidUntil = *blocklist::parseValidUntil(e.ValidUntil);
    return e;
}

qint64 BlocklistStore::add(const BlockEntry &entry)
{
    // The entry's id is not bound; AddedBy and AddedOn are stored as given.
    Statement q = db().prepare(kInsert);
    bindEntry(q, storable(entry));
    q.step();
    return connection_->lastInsertId();
}

bool BlocklistStore::change(const BlockEntry &entry)
{
    const BlockEntry e = storable(entry);
    // ?5 and ?6 are not named, so the adder and date stay as they were.
    Statement q = db().prepare(
        QStringLiteral("UPDATE black SET Number = ?1, Name = ?2, Plate = ?3, Reason = ?4, ValidUntil = ?7, NumberKey = ?8,"
                       " NameKey = ?9 WHERE id = ?10"));
    bindEntry(q, e);
    q.bind(10, e.id);
    q.step();
    // changes() reports the rows the update touched, so an id with no row gives false.
    return connection_->changes() > 0;
}

bool BlocklistStore::remove(qint64 id)
{
    Statement q = db().prepare(QStringLiteral("DELETE FROM black WHERE id = ?1"));
    q.bind(1, id);
    q.step();
    return connection_->changes() > 0;
}

int BlocklistStore::addAll(const std::vector<BlockEntry> &entries)
{
    std::vector<BlockEntry> rows;
    rows.reserve(entries.size());
    for (const BlockEntry &e : entries)
        rows.push_back(storable(e)); // a bad row stops the import before anything is written
    const Connection &c = db();
    Transaction transaction = c.transaction();
    // Equality uses the keys, so numbers differing only in blanks or letter case count as the
    // same; adder and date are not compared.
    Statement same = c.prepare(QStringLiteral("SELECT 1 FROM black WHERE NumberKey = ?8 AND NameKey = ?9 AND Plate = ?3 AND Reason = ?4"
                                              " AND ValidUntil = ?7 LIMIT 1"));
    Statement insert = c.prepare(kInsert);
    int added = 0;
    for (const BlockEntry &e : rows) {
        bindEntry(same, e);
        // Inside the one transaction, a row inserted earlier in this import is found too, so
        // repeats within the file are added once.
        const bool listed = same.step();
        same.reset();
        if (listed)
            continue;
        bindEntry(insert, e);
        insert.step();
        insert.reset();
        ++added;
    }
    transaction.commit();
    return added;
}
