#include "data/Blocklist.h"

#include "data/CertCode.h"
#include "data/CipherDb.h"
#include "data/Normalise.h"
#include "data/OwnTables.h"

#include <QRegularExpression>
#include <sqlite3.h>

namespace {

const QString kColumns = QStringLiteral("id, Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil");
// An entry holds while its last day is not before ?2.
const QString kHolding = QStringLiteral("(ValidUntil = '' OR ValidUntil >= ?2)");
const QString kDay = QStringLiteral("yyyy-MM-dd");

BlockEntry entryAt(const Statement &q)
{
    return {q.int64(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5), q.text(6), q.text(7)};
}

// Binds the stored columns 1..7 (without id) and the two keys 8..9; a statement may use any of them.
void bindEntry(Statement &q, const BlockEntry &e)
{
    q.bind(1, e.Number).bind(2, e.Name).bind(3, e.Plate).bind(4, e.Reason).bind(5, e.AddedBy).bind(6, e.AddedOn).bind(7, e.ValidUntil);
    q.bind(8, blocklist::numberKey(e.Number)).bind(9, names::key(e.Name));
}

const QString kInsert = QStringLiteral("INSERT INTO black (Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, NumberKey, NameKey)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");

} // namespace

namespace blocklist {

QString numberKey(const QString &number)
{
    const QString n = certcode::normalise(number);
    return certcode::toEighteen(n).value_or(n).toUpper();
}

BlockEntry normalised(BlockEntry e)
{
    e.Number = certcode::normalise(e.Number);
    e.Name = e.Name.trimmed();
    e.Plate = plates::normalise(e.Plate);
    e.Reason = e.Reason.trimmed();
    e.ValidUntil = e.ValidUntil.trimmed();
    return e;
}

std::optional<QString> parseValidUntil(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QString();
    static const QRegularExpression separated(QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    QRegularExpressionMatch m = separated.match(t);
    if (!m.hasMatch())
        m = compact.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    return day.toString(kDay);
}

std::optional<QString> problem(const BlockEntry &e)
{
    if (certcode::normalise(e.Number).isEmpty() && e.Name.trimmed().isEmpty() && plates::normalise(e.Plate).isEmpty())
        return QStringLiteral("证件号码、姓名、车牌号至少填写一项");
    if (!parseValidUntil(e.ValidUntil))
        return QStringLiteral("有效期“%1”不是日期").arg(e.ValidUntil.trimmed());
    return std::nullopt;
}

bool holdsOn(const BlockEntry &e, const QDate &day) { return e.ValidUntil.isEmpty() || e.ValidUntil >= day.toString(kDay); }

} // namespace blocklist

BlocklistStore::BlocklistStore(const QString &directory) : path_(owntables::blocklist().path(directory)) {}

BlocklistStore::~BlocklistStore() { close(); }

sqlite3 *BlocklistStore::db()
{
    if (!db_) {
        db_ = cipher::openExisting(path_, kTablePassword);
        try {
            const auto lookup = [this](const QString &where) {
                return std::make_unique<Statement>(
                    db_, QStringLiteral("SELECT %1 FROM black WHERE %2 AND %3 ORDER BY id LIMIT 1").arg(kColumns, where, kHolding), path_);
            };
            byNumber_ = lookup(QStringLiteral("NumberKey = ?1"));
            byPlate_ = lookup(QStringLiteral("Plate = ?1"));
            byName_ = lookup(QStringLiteral("NameKey = ?1 AND (NumberKey = '' OR ?3 = '')"));
        } catch (...) {
            close();
            throw;
        }
    }
    return db_;
}

void BlocklistStore::close() noexcept
{
    byNumber_.reset();
    byPlate_.reset();
    byName_.reset();
    cipher::close(db_);
    db_ = nullptr;
}

std::optional<BlockEntry> BlocklistStore::first(Statement &query)
{
    std::optional<BlockEntry> found;
    if (query.step())
        found = entryAt(query);
    query.reset(); // no read lock is kept between checks
    return found;
}

std::optional<BlockMatch> BlocklistStore::check(const GateVisitor &visitor, const QDate &today)
{
    const QString day = today.toString(kDay);
    const QString number = blocklist::numberKey(visitor.number);
    const QString plate = plates::normalise(visitor.plate);
    const QString name = names::key(visitor.name);
    try {
        db();
        if (!number.isEmpty())
            if (auto e = first(byNumber_->bind(1, number).bind(2, day)))
                return BlockMatch{BlockMatch::By::Number, *e};
        if (!plate.isEmpty())
            if (auto e = first(byPlate_->bind(1, plate).bind(2, day)))
                return BlockMatch{BlockMatch::By::Plate, *e};
        if (!name.isEmpty())
            if (auto e = first(byName_->bind(1, name).bind(2, day).bind(3, number)))
                return BlockMatch{BlockMatch::By::Name, *e};
    } catch (...) {
        close(); // the next check opens the file afresh
        throw;
    }
    return std::nullopt;
}

std::vector<BlockEntry> BlocklistStore::list(const QString &filter)
{
    const QString f = filter.trimmed();
    Statement q(db(),
                QStringLiteral("SELECT %1 FROM black WHERE ?1 = '' OR instr(Number, ?1) OR instr(NumberKey, ?2) OR instr(Name, ?1)"
                               " OR instr(NameKey, ?3) OR instr(Plate, ?3) OR instr(Reason, ?1) ORDER BY id")
                    .arg(kColumns),
                path_);
    q.bind(1, f).bind(2, blocklist::numberKey(f)).bind(3, plates::normalise(f));
    std::vector<BlockEntry> out;
    while (q.step())
        out.push_back(entryAt(q));
    return out;
}

std::optional<BlockEntry> BlocklistStore::find(qint64 id)
{
    Statement q(db(), QStringLiteral("SELECT %1 FROM black WHERE id = ?1").arg(kColumns), path_);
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
    e.ValidUntil = *blocklist::parseValidUntil(e.ValidUntil);
    return e;
}

qint64 BlocklistStore::add(const BlockEntry &entry)
{
    Statement q(db(), kInsert, path_);
    bindEntry(q, storable(entry));
    q.step();
    return sqlite3_last_insert_rowid(db_);
}

bool BlocklistStore::change(const BlockEntry &entry)
{
    const BlockEntry e = storable(entry);
    Statement q(db(),
                QStringLiteral("UPDATE black SET Number = ?1, Name = ?2, Plate = ?3, Reason = ?4, ValidUntil = ?7, NumberKey = ?8,"
                               " NameKey = ?9 WHERE id = ?10"),
                path_);
    bindEntry(q, e);
    q.bind(10, e.id);
    q.step();
    return sqlite3_changes(db_) > 0;
}

bool BlocklistStore::remove(qint64 id)
{
    Statement q(db(), QStringLiteral("DELETE FROM black WHERE id = ?1"), path_);
    q.bind(1, id);
    q.step();
    return sqlite3_changes(db_) > 0;
}

int BlocklistStore::addAll(const std::vector<BlockEntry> &entries)
{
    std::vector<BlockEntry> rows;
    rows.reserve(entries.size());
    for (const BlockEntry &e : entries)
        rows.push_back(storable(e)); // a bad row stops the import before anything is written
    Transaction transaction(db(), path_);
    Statement same(db_,
                   QStringLiteral("SELECT 1 FROM black WHERE NumberKey = ?8 AND NameKey = ?9 AND Plate = ?3 AND Reason = ?4"
                                  " AND ValidUntil = ?7 LIMIT 1"),
                   path_);
    Statement insert(db_, kInsert, path_);
    int added = 0;
    for (const BlockEntry &e : rows) {
        bindEntry(same, e);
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
