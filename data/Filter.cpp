/*
 * A Parser walks the expression once with a single position index. It reads a field, a comparison
 * and a quoted value, then either the end or "and". From these it builds a WHERE clause of quoted
 * column names with ? placeholders and collects the values in the same order. Fields must be
 * columns of the layout, and values of date fields are rewritten as yyyy-MM-dd. Every rejection
 * throws FilterError with the 1-based character position and the whole expression.
 */
#include "data/Filter.h"

#include <QDate>

namespace {

class Parser {
public:
    Parser(const QString &text, const TableLayout &layout) : text_(text), layout_(layout) {}

    ParsedFilter parse()
    {
        ParsedFilter out;
        skipBlanks();
        if (atEnd())
            fail(QStringLiteral("过滤表达式为空"));
        for (;;) {
            const QString field = identifier();
            if (!layout_.columns.contains(field))
                fail(QStringLiteral("字段 %1 不存在").arg(field));
            skipBlanks();
            const QString op = comparison();
            skipBlanks();
            QString value = quoted();
            if (layout_.isDate(field))
                value = normalisedDate(value);
            if (!out.where.isEmpty())
                out.where += QStringLiteral(" AND ");
            out.where += QStringLiteral("\"%1\" %2 ?").arg(field, op);
            out.values << value;
            skipBlanks();
            if (atEnd())
                return out;
            // A missing word, such as a stray quote here, fails inside identifier(); any other
            // word fails here.
            if (identifier().compare(QLatin1String("and"), Qt::CaseInsensitive) != 0)
                fail(QStringLiteral("此处只能是 and"));
            skipBlanks();
        }
    }

private:
    [[noreturn]] void fail(const QString &why) const
    {
        throw FilterError(QStringLiteral("过滤表达式错误 (第%1个字符): %2\n%3").arg(pos_ + 1).arg(why, text_).toStdString());
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    void skipBlanks()
    {
        while (!atEnd() && text_.at(pos_).isSpace())
            ++pos_;
    }
    QString identifier()
    {
        const qsizetype start = pos_;
        while (!atEnd() && (text_.at(pos_).isLetterOrNumber() || text_.at(pos_) == QLatin1Char('_')))
            ++pos_;
        if (pos_ == start)
            fail(QStringLiteral("缺少字段名"));
        return text_.mid(start, pos_ - start);
    }
    QString comparison()
    {
        // Two-character operators are tried before their one-character prefixes, so ">=" is never
        // read as ">" followed by "=".
        static const char *const ops[] = {"<>", ">=", "<=", "=", ">", "<"};
        for (const char *op : ops) {
            const QLatin1String o(op);
            if (QStringView(text_).mid(pos_).startsWith(o)) {
                pos_ += o.size();
                return o == QLatin1String("<>") ? QStringLiteral("!=") : QString(o);
            }
        }
        // fail() never returns, so control cannot fall off the end.
        fail(QStringLiteral("缺少比较符"));
    }
    QString quoted()
    {
        if (atEnd() || text_.at(pos_) != QLatin1Char('\''))
            fail(QStringLiteral("缺少以单引号开始的值"));
        // A value ends at the next single quote; with no escape, a value cannot contain one.
        const qsizetype close = text_.indexOf(QLatin1Char('\''), pos_ + 1);
        if (close < 0)
            fail(QStringLiteral("值缺少结束的单引号"));
        const QString value = text_.mid(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        return value;
    }
    QString normalisedDate(const QString &value) const
    {
        const QStringList parts = value.split(QLatin1Char('-'));
        bool ok[3] = {false, false, false};
        const QDate d = parts.size() == 3 ? QDate(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]))
                                          : QDate();
        // Dates are stored as yyyy-mm-dd text and compared as text, so a year needs exactly four digits.
        if (!d.isValid() || !ok[0] || !ok[1] || !ok[2] || d.year() < 1 || d.year() > 9999)
            fail(QStringLiteral("'%1' 不是有效日期").arg(value));
        // Example: '2004-1-5' becomes '2004-01-05', so comparing text with stored dates orders
        // correctly.
        return d.toString(QStringLiteral("yyyy-MM-dd"));
    }

    // Held by reference: the Parser is a temporary inside parseFilter, so it never outlives the
    // expression or the layout.
    const QString &text_;
    const TableLayout &layout_;
    qsizetype pos_ = 0;
};

} // namespace

ParsedFilter parseFilter(const QString &expression, const TableLayout &layout)
{
    return Parser(expression, layout).parse();
}
