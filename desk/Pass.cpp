/*
 * Lays out and prints the visitor pass. passLines gives the twelve texts, qrDotsPerModule sizes
 * the code's modules for the printer's resolution, and printPass draws both in one job on the
 * current printer.
 */
#include "desk/Pass.h"

#include "desktop/Printer.h"
#include "platform/QrCode.h"

#include <algorithm>
#include <cmath>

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

int qrDotsPerModule(int modules, int dotsPerInch)
{
    const double wanted = kQrMinimumMillimetres / 25.4 * dotsPerInch;
    // At 203 dpi, 20 mm is 159.84 dots; over 25 modules that is 6.39, so each module takes 7 dots.
    // The small subtraction keeps an exact quotient, such as 254 dpi over 20 modules (10.0), from
    // rounding up to 11 on floating-point error.
    return std::max(1, int(std::ceil(wanted / modules - 1e-9)));
}

void printPass(const PassValues &values, const PassLayout &layout, const QString &code)
{
    // Encoded before the job starts: a code that cannot be made leaves no half-printed page.
    const QrModules modules = code.isEmpty() ? QrModules{} : qrEncode(code.toLatin1());
    Printer &printer = Printer::current();
    printer.beginDocument();
    printer.setFont(QStringLiteral("宋体"), Printer::kGb2312Charset, layout.fontSize);
    const QStringList lines = passLines(values);
    for (int n = 0; n < lines.size(); ++n)
        printer.drawText(layout.lineFirst, layout.lineFirst + n * layout.lineSpacing, lines[n]);
    if (modules.size > 0) {
        // Below the signature's room, its quiet zone inside the pass's margin.
        const int dots = qrDotsPerModule(modules.size, printer.resolution());
        const int quiet = kQrQuietZone * dots;
        // With the default layout the twelve lines step down from y 10 by 60, so the code's top
        // sits at 730 plus the quiet zone. It is indented from the text's left edge by the same
        // quiet zone.
        printer.drawQr(layout.lineFirst + quiet, layout.lineFirst + int(lines.size()) * layout.lineSpacing + quiet, modules, dots);
    }
    printer.endDocument();
}
