#include "desktop/Printer.h"

#include "desktop/Fonts.h"
#include "platform/Platform.h"
#include "platform/QrCode.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QPrinterInfo>

#include <stdexcept>

namespace {

const QString kSong = QStringLiteral("宋体");

Printer *instance = nullptr;

[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

} // namespace

Printer &Printer::current()
{
    if (!instance) {
        instance = new Printer;
        // Released with the application, while the print support it uses is still there.
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                delete instance;
                instance = nullptr;
            });
    }
    return *instance;
}

// Device units are the printer's own dots, not a fixed high resolution.
Printer::Printer() : printer_(std::make_unique<QPrinter>(QPrinter::PrinterResolution)) {}

Printer::~Printer() = default;

void Printer::reset()
{
    painter_.reset();
    printer_ = std::make_unique<QPrinter>(QPrinter::PrinterResolution);
    chosen_ = false;
}

void Printer::setOutputFileName(const QString &path) { printer_->setOutputFileName(path); }

int Printer::resolution() const { return printer_->resolution(); }

void Printer::beginDocument()
{
    if (painter_)
        fail(QStringLiteral("上一份打印作业还没有结束"));
    if (printer_->outputFileName().isEmpty()) {
        // Without a printer Qt quietly turns the device into a PDF writer with no file; that is
        // no printer at all for the guard.
        if (!chosen_) {
            // The default printer is looked up at each job: it may be installed or changed
            // while the desk runs.
            const QString name = QPrinterInfo::defaultPrinterName();
            if (name.isEmpty())
                fail(QStringLiteral("没有可用的打印机: 系统中没有安装默认打印机"));
            if (printer_->printerName() != name)
                printer_->setPrinterName(name);
        } else if (!QPrinterInfo::availablePrinterNames().contains(printer_->printerName())) {
            fail(QStringLiteral("没有可用的打印机: 选定的打印机“%1”已不存在").arg(printer_->printerName()));
        }
        if (printer_->outputFormat() != QPrinter::NativeFormat || !printer_->isValid())
            fail(QStringLiteral("没有可用的打印机: 打印机“%1”无法使用").arg(printer_->printerName()));
    }
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(printer_.get())) {
        const QString where = printer_->outputFileName().isEmpty() ? printer_->printerName() : printer_->outputFileName();
        fail(QStringLiteral("打印作业无法开始: %1").arg(where));
    }
    painter->setFont(fonts::songPoints(10));
    painter_ = std::move(painter);
}

void Printer::setFont(const QString &face, int /*charset*/, int pointSize)
{
    // Qt draws Unicode text in any face, so the character set asks for nothing further.
    if (!painter_)
        fail(QStringLiteral("没有正在进行的打印作业"));
    QFont font = face == kSong ? fonts::songPoints(10) : QFont(face, 10);
    // A size of zero or less in sysst.ini leaves the face at its ordinary size rather than
    // failing the pass.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    painter_->setFont(font);
}

void Printer::drawText(int x, int y, const QString &text)
{
    if (!painter_)
        fail(QStringLiteral("没有正在进行的打印作业"));
    // QPainter places text by its baseline; the caller gives the top of the line.
    const QFontMetricsF metrics(painter_->font(), painter_->device());
    painter_->drawText(QPointF(x, y + metrics.ascent()), text);
}

void Printer::drawQr(int x, int y, const QrModules &modules, int dots)
{
    if (!painter_)
        fail(QStringLiteral("没有正在进行的打印作业"));
    // One outline round the dark modules: neighbouring ones join without seams, even where a
    // renderer smooths edges.
    QPainterPath dark;
    dark.setFillRule(Qt::WindingFill);
    for (int row = 0; row < modules.size; ++row)
        for (int col = 0; col < modules.size;) {
            if (!modules.at(col, row)) {
                ++col;
                continue;
            }
            const int start = col;
            while (col < modules.size && modules.at(col, row))
                ++col;
            dark.addRect(x + start * dots, y + row * dots, (col - start) * dots, dots);
        }
    painter_->save();
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->fillPath(dark.simplified(), Qt::black);
    painter_->restore();
}

void Printer::endDocument()
{
    if (!painter_)
        fail(QStringLiteral("没有正在进行的打印作业"));
    auto painter = std::move(painter_);
    const bool ended = painter->end();
    if (!ended || printer_->printerState() == QPrinter::Error)
        fail(QStringLiteral("打印失败: %1")
                 .arg(printer_->outputFileName().isEmpty() ? printer_->printerName() : printer_->outputFileName()));
}

PrinterSetupResult printerSetupDialog(Platform &platform, QWidget *parent)
{
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        return PrinterSetupResult::NoPrinter;
    Printer &printer = Printer::current();
    if (!printer.chosen() && printer.device().outputFileName().isEmpty()) {
        // The dialog opens on the printer passes would go to now.
        const QString name = QPrinterInfo::defaultPrinterName();
        if (!name.isEmpty() && printer.device().printerName() != name)
            printer.device().setPrinterName(name);
    }
    if (!platform.printerSetup(parent, printer.device()))
        return PrinterSetupResult::Cancelled;
    printer.markChosen();
    return PrinterSetupResult::Confirmed;
}
