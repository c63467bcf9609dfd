/*
 * Builds and reads back the texts a visit entry is written as. A field's text is its line's label
 * followed by its value, unless it was read without that label; then asRead_ keeps the read text,
 * so texts() gives back exactly what fromTexts() was handed. set() drops that kept text and widens
 * the entry to reach the field's line.
 */
#include "model/VisitEntry.h"

#include "platform/Gbk.h"

#include <algorithm>

namespace entry {

const std::array<QString, kLines> &labels()
{
    // Built on the first call from the field table; fields with no entry line (kNone) are skipped,
    // and a line no field names stays an empty label.
    static const std::array<QString, kLines> l = [] {
        std::array<QString, kLines> out;
        for (const auto &s : visitfields::kFields)
            if (s.entryLine != visitfields::kNone)
                out[std::size_t(s.entryLine)] = QString::fromUtf16(s.entryLabel);
        return out;
    }();
    return l;
}

QString amendPrompt(int line)
{
    // A line outside 0 to kLines - 1, such as -1, gives an empty prompt instead of indexing the
    // table.
    return line >= 0 && line < kLines ? visitfields::amendPrompt(visitfields::atEntryLine(line)) : QString();
}

QString value(const QString &text, const QString &label)
{
    // The label is always whole at the front; cutting it as text keeps characters that have no
    // GBK form intact. The byte rule is the fallback for text that lost its label.
    if (text.startsWith(label))
        return text.mid(label.size());
    // For a label of n GBK bytes, the text's first n bytes are dropped, and the rest is decoded;
    // characters with no GBK form become '?' on the way.
    return gbk::dropLeadingBytes(text, gbk::byteLength(label));
}

} // namespace entry

namespace {

// The label of the node or line a field is written on.
const QString &labelOf(visitfields::Field f)
{
    const int line = visitfields::kFields[std::size_t(f)].entryLine;
    // The name field has no line, so it takes the top-level node's label.
    return line == visitfields::kNone ? entry::kNameLabel : entry::labels()[std::size_t(line)];
}

visitfields::Field fieldOnLine(int line)
{
    static const std::array<visitfields::Field, entry::kLines> fields = [] {
        std::array<visitfields::Field, entry::kLines> out{};
        for (int n = 0; n < entry::kLines; ++n)
            out[std::size_t(n)] = visitfields::atEntryLine(n);
        return out;
    }();
    // No range check: `line` must lie in 0 to kLines - 1.
    return fields[std::size_t(line)];
}

} // namespace

void VisitEntry::set(Field f, const QString &value)
{
    const auto i = std::size_t(f);
    values_[i] = value;
    // Without this reset, text() would keep returning the old unlabelled text instead of label
    // plus the new value.
    asRead_[i].reset();
    // lines_ only grows: setting a later field on an entry read with fewer lines makes the lines
    // in between write as their bare labels.
    lines_ = std::max(lines_, visitfields::kFields[std::size_t(f)].entryLine + 1);
}

VisitEntry VisitEntry::fromTexts(const QStringList &texts)
{
    VisitEntry e;
    const auto take = [&e](Field f, const QString &text) {
        const QString &label = labelOf(f);
        const auto i = std::size_t(f);
        e.values_[i] = entry::value(text, label);
        // The unlabelled text is kept whole, so writing the entry back repeats it byte for byte.
        if (!text.startsWith(label))
            e.asRead_[i] = text;
    };
    // An empty list gives an empty node text, which lacks the label and is kept as read.
    take(visitfields::Name, texts.value(0));
    // The lines after the node, clamped to 0 to kLines: 10 texts give 9 lines, and a list longer
    // than kLines + 1 gives kLines.
    e.lines_ = int(std::min<qsizetype>(std::max<qsizetype>(texts.size() - 1, 0), entry::kLines));
    for (int line = 0; line < e.lines_; ++line)
        take(fieldOnLine(line), texts[line + 1]);
    // Empty unless the list runs past the last known line.
    e.beyond_ = texts.mid(1 + entry::kLines);
    return e;
}

QString VisitEntry::text(Field f) const
{
    const auto i = std::size_t(f);
    return asRead_[i] ? *asRead_[i] : labelOf(f) + values_[i];
}

QString VisitEntry::nodeText() const { return text(visitfields::Name); }

QString VisitEntry::lineText(int line) const { return text(fieldOnLine(line)); }

QStringList VisitEntry::texts() const
{
    QStringList out;
    out.reserve(1 + lines_ + beyond_.size());
    out << nodeText();
    for (int line = 0; line < lines_; ++line)
        out << lineText(line);
    out << beyond_;
    return out;
}
