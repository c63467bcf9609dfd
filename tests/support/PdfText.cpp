/*
 * Runs pdftotext with -bbox and parses its XML output with a stream reader into words, each tagged
 * with its page number and box. The result also offers simple lookups over those words.
 * readPdfText throws std::runtime_error when the tool fails or times out, or when its output is
 * unreadable.
 */
#include "PdfText.h"

#include <QProcess>
#include <QXmlStreamReader>
#include <stdexcept>

QStringList PdfText::texts() const
{
    QStringList out;
    for (const PdfWord &w : words)
        out << w.text;
    return out;
}

// The scan is linear, so with duplicates the earliest word wins. The pointer points into words and
// is invalidated if that vector reallocates.
const PdfWord *PdfText::find(const QString &text) const
{
    for (const PdfWord &w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

PdfText readPdfText(const QString &pdfPath)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdfPath,
                                             QStringLiteral("-")});
    // Waits at most 30 seconds. A timeout, a crash or a nonzero exit all throw, with the tool's
    // standard error in the message.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw std::runtime_error(("pdftotext failed on " + pdfPath + ": " + QString::fromLocal8Bit(tool.readAllStandardError()))
                                     .toStdString());

    PdfText result;
    QXmlStreamReader xml(tool.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attrs = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            // pages counts the page elements seen so far, so each word takes the number of the
            // page it sits in. Only the first page's size is kept.
            if (++result.pages == 1) {
                result.pageWidth = attrs.value(QLatin1String("width")).toDouble();
                result.pageHeight = attrs.value(QLatin1String("height")).toDouble();
            }
        } else if (xml.name() == QLatin1String("word")) {
            PdfWord w;
            w.page = result.pages;
            w.xMin = attrs.value(QLatin1String("xMin")).toDouble();
            w.yMin = attrs.value(QLatin1String("yMin")).toDouble();
            w.xMax = attrs.value(QLatin1String("xMax")).toDouble();
            w.yMax = attrs.value(QLatin1String("yMax")).toDouble();
            w.text = xml.readElementText();
            result.words.push_back(w);
        }
    }
    if (xml.hasError())
        throw std::runtime_error(("unreadable pdftotext output for " + pdfPath + ": " + xml.errorString()).toStdString());
    return result;
}
