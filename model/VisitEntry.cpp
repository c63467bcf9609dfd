#include "model/VisitEntry.h"

#include "platform/Gbk.h"

namespace entry {

const std::array<QString, kLines> &labels()
{
    static const std::array<QString, kLines> l{
        QStringLiteral("流水号:"),   QStringLiteral("日期:"),     QStringLiteral("访客性别:"), QStringLiteral("访客单位:"),
        QStringLiteral("证件类型:"), QStringLiteral("证件号码:"), QStringLiteral("车牌号:"),   QStringLiteral("随访人员:"),
        QStringLiteral("被访人姓名:"), QStringLiteral("被访单位:"), QStringLiteral("访问事由:"), QStringLiteral("备注:"),
        QStringLiteral("来访时间:"), QStringLiteral("离开时间:"), QStringLiteral("证件图片:")};
    return l;
}

QString amendPrompt(int line)
{
    static const char16_t *const prompts[] = {u"访客性别    ", u"访客单位    ", u"证件类型    ", u"证件号码    ", u"车牌号  ",
                                              u"随访人员    ", u"被访人姓名    ", u"被访单位    ", u"访问事由    ", u"备注  "};
    return line >= Sex && line <= Remark ? QString::fromUtf16(prompts[line - Sex]) : QString();
}

QString value(const QString &text, const QString &label)
{
    // The label is always whole at the front; cutting it as text keeps characters that have no
    // GBK form intact. The byte rule is the fallback for text that lost its label.
    if (text.startsWith(label))
        return text.mid(label.size());
    return gbk::dropLeadingBytes(text, gbk::byteLength(label));
}

} // namespace entry
