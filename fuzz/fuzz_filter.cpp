// The table filter parser over arbitrary text (the input read as UTF-8), against each of the three
// table layouts. Accepted expressions must come out as a WHERE of quoted known columns and bound
// placeholders only, which SQLite prepares with exactly one parameter per value; date values must be
// real dates in yyyy-mm-dd; writing the parsed terms back as an expression must parse to the same.
// Anything refused must be a FilterError, never another exception or a crash.
#include "Check.h"
#include "data/Filter.h"
#include "data/Layouts.h"

#include <QDate>
#include <QRegularExpression>
#include <sqlite3.h>

#include <cstdint>
#include <map>

namespace {

// One in-memory database holding an empty table per layout, for preparing the WHERE clauses.
sqlite3 *database()
{
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        FUZZ_CHECK(sqlite3_open(":memory:", &d) == SQLITE_OK);
        for (const TableLayout *t : layouts::all()) {
            QStringList cols;
            for (const QString &c : t->columns)
                cols << QStringLiteral("\"%1\" TEXT").arg(c);
            const QByteArray sql = QStringLiteral("CREATE TABLE \"%1\" (%2)").arg(t->sqlName(), cols.join(u',')).toUtf8();
            FUZZ_CHECK(sqlite3_exec(d, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK);
        }
        return d;
    }();
    return db;
}

void checkAccepted(const ParsedFilter &parsed, const TableLayout &layout)
{
    static const QRegularExpression term(QStringLiteral("^\"([A-Za-z]+)\" (=|!=|>=|<=|>|<) \\?$"));
    static const QRegularExpression isoDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    const QStringList terms = parsed.where.split(QStringLiteral(" AND "));
    FUZZ_CHECK(terms.size() == parsed.values.size());

    QString rebuilt;
    bool rebuildable = true;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const auto m = term.match(terms[i]);
        FUZZ_CHECK(m.hasMatch());
        const QString column = m.captured(1);
        FUZZ_CHECK(layout.columns.contains(column));
        const QString &value = parsed.values[i];
        if (layout.isDate(column)) {
            FUZZ_CHECK(isoDate.match(value).hasMatch());
            FUZZ_CHECK(QDate::fromString(value, QStringLiteral("yyyy-MM-dd")).isValid());
        }
        if (value.contains(u'\''))
            rebuildable = false;
        const QString op = m.captured(2) == QLatin1String("!=") ? QStringLiteral("<>") : m.captured(2);
        rebuilt += QStringLiteral("%1%2%3'%4'").arg(i ? QStringLiteral(" and ") : QString(), column, op, value);
    }

    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QStringLiteral("SELECT count(*) FROM \"%1\" WHERE %2").arg(layout.sqlName(), parsed.where).toUtf8();
    FUZZ_CHECK(sqlite3_prepare_v2(database(), sql.constData(), int(sql.size()), &stmt, nullptr) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_bind_parameter_count(stmt) == parsed.values.size());
    for (qsizetype i = 0; i < parsed.values.size(); ++i) {
        const QByteArray v = parsed.values[i].toUtf8();
        FUZZ_CHECK(sqlite3_bind_text(stmt, int(i + 1), v.constData(), int(v.size()), SQLITE_TRANSIENT) == SQLITE_OK);
    }
    FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_ROW);
    sqlite3_finalize(stmt);

    if (rebuildable) {
        const ParsedFilter again = parseFilter(rebuilt, layout);
        FUZZ_CHECK(again.where == parsed.where);
        FUZZ_CHECK(again.values == parsed.values);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString expression = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const TableLayout *layout : layouts::all()) {
        try {
            const ParsedFilter parsed = parseFilter(expression, *layout);
            checkAccepted(parsed, *layout);
        } catch (const FilterError &e) {
            FUZZ_CHECK(e.what()[0] != '\0');
        }
    }
    return 0;
}
