#pragma once
// Words of a PDF file with their places, as `pdftotext -bbox` reads them: how tests check what
// was printed and where.
#include <QString>
#include <QStringList>
#include <vector>

struct PdfWord {
    int page = 0; // from 1
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0; // PDF points from the page's top-left corner
    QString text;
};

struct PdfText {
    int pages = 0;
    double pageWidth = 0, pageHeight = 0; // of the first page, in points
    std::vector<PdfWord> words;            // in reading order

    // The words' texts in order.
    QStringList texts() const;
    // The first word with exactly this text, or nullptr.
    const PdfWord *find(const QString &text) const;
};

// Runs pdftotext -bbox on the file; throws std::runtime_error when it cannot be read.
PdfText readPdfText(const QString &pdfPath);
