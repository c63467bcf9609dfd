#pragma once
// A visit entry of the visit list: the visit's fields as values, and the texts the list writes for
// it: a top-level node "访客姓名:" + name with fifteen lines, each its field's label followed by
// the value. Labels and lines come from the one table of visit fields (data/VisitFields.h).
#include "data/VisitFields.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace entry {

namespace detail {
constexpr int lineCount()
{
    int n = 0;
    for (const auto &s : visitfields::kFields)
        n += s.entryLine != visitfields::kNone;
    return n;
}
constexpr int lineOf(visitfields::Field f) { return visitfields::kFields[std::size_t(f)].entryLine; }
} // namespace detail

inline constexpr int kLines = detail::lineCount();
// The lines by name, numbered as the field table places them.
enum Line {
    Serial = detail::lineOf(visitfields::Serial),
    Date = detail::lineOf(visitfields::Date),
    Sex = detail::lineOf(visitfields::Sex),
    Organisation = detail::lineOf(visitfields::Organisation),
    DocKind = detail::lineOf(visitfields::DocKind),
    DocNumber = detail::lineOf(visitfields::DocNumber),
    Plate = detail::lineOf(visitfields::Plate),
    Companions = detail::lineOf(visitfields::Companions),
    VisitedPerson = detail::lineOf(visitfields::VisitedPerson),
    Department = detail::lineOf(visitfields::Department),
    Reason = detail::lineOf(visitfields::Reason),
    Remark = detail::lineOf(visitfields::Remark),
    Arrival = detail::lineOf(visitfields::Arrival),
    Leaving = detail::lineOf(visitfields::Leaving),
    Picture = detail::lineOf(visitfields::Picture),
};

inline const QString kNameLabel = visitfields::entryLabel(visitfields::Name);
const std::array<QString, kLines> &labels();
inline const QString kNotLeft = QStringLiteral("未离开");

// The prompt of the "登记修改" dialog for lines 2 to 11; empty for lines that are not amended by text.
QString amendPrompt(int line);

// The value of a node's text: the text without its label's bytes.
QString value(const QString &text, const QString &label);
inline QString lineValue(const QString &text, int line) { return value(text, labels()[std::size_t(line)]); }
inline QString nameValue(const QString &text) { return value(text, kNameLabel); }
inline QString lineText(int line, const QString &value) { return labels()[std::size_t(line)] + value; }

} // namespace entry

// One entry of the visit list. Made from the entry form or read back from the written texts; the
// texts it writes are byte for byte the ones it was read from, even a text that lost its label or
// an entry with fewer lines, so that a list read back from the journal is written as it was.
class VisitEntry {
public:
    using Field = visitfields::Field;

    VisitEntry() = default;

    const QString &operator[](Field f) const { return values_[std::size_t(f)]; }
    const QString &value(Field f) const { return (*this)[f]; }
    // Sets a field; its text is then its label followed by the value.
    void set(Field f, const QString &value);

    // From the top-level text followed by the line texts.
    static VisitEntry fromTexts(const QStringList &texts);
    // The top-level text followed by the line texts.
    QStringList texts() const;
    QString nodeText() const;
    QString lineText(int line) const;
    // The text a field is written as, and whether that is its label followed by its value.
    QString text(Field f) const;
    bool labelled(Field f) const { return !asRead_[std::size_t(f)]; }
    int lineCount() const { return lines_; }

    bool operator==(const VisitEntry &) const = default;

private:

    std::array<QString, visitfields::FieldCount> values_{};
    // A text kept as it was read where it is not its label followed by its value.
    std::array<std::optional<QString>, visitfields::FieldCount> asRead_{};
    int lines_ = entry::kLines;
    QStringList beyond_; // texts after the last known line, kept as read
};
