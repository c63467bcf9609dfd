#pragma once
// The shape of a visit entry in the visit list: a top-level node "访客姓名:" + name with fifteen
// lines, each a fixed label followed by its value. The lines are the only record of an entry;
// a value is read back by removing the label's length in GBK bytes.
#include <QString>
#include <QStringList>
#include <array>

namespace entry {

inline constexpr int kLines = 15;
enum Line {
    Serial = 0, Date, Sex, Organisation, DocKind, DocNumber, Plate, Companions, VisitedPerson,
    Department, Reason, Remark, Arrival, Leaving, Picture
};

inline const QString kNameLabel = QStringLiteral("访客姓名:");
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
