#include "desk/Pass.h"

#include "desktop/Printer.h"

QStringList passLines(const PassValues &v)
{
    const QString blanks(25, QLatin1Char(' ')); // room for the signature
    return {QStringLiteral("流水号:") + v.serial,
            QStringLiteral("值班员:") + v.user,
            QString(15, QLatin1Char('=')),
            QStringLiteral("日期:") + v.date,
            QStringLiteral("访客姓名:") + v.name,
            QStringLiteral("访客性别:") + v.sex,
            QStringLiteral("被访人姓名:") + v.visitedPerson,
            QStringLiteral("被访部门:") + v.department,
            QString(25, QLatin1Char('=')),
            QStringLiteral("被访人签名:"),
            blanks,
            blanks};
}

void printPass(const PassValues &values, const PassLayout &layout)
{
    Printer &printer = Printer::current();
    printer.beginDocument();
    printer.setFont(QStringLiteral("宋体"), Printer::kGb2312Charset, layout.fontSize);
    const QStringList lines = passLines(values);
    for (int n = 0; n < lines.size(); ++n)
        printer.drawText(layout.lineFirst, layout.lineFirst + n * layout.lineSpacing, lines[n]);
    printer.endDocument();
}
