#pragma once
// The printer layer: one document of text lines drawn at printer device coordinates, on the
// process's current printer. The current printer is the system default printer until one is
// picked in the printer set-up dialog; the choice lasts for the run and is never stored.
#include <QString>

#include <memory>

class Platform;
struct QrModules;
class QPainter;
class QPrinter;
class QWidget;

class Printer {
public:
    // Character set number of GB2312 text, as printer fonts are asked for it.
    static constexpr int kGb2312Charset = 134;

    // The process's current printer.
    static Printer &current();

    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;
    ~Printer();

    // Starts a fresh one-page job on the current printer. Throws std::runtime_error with a
    // message for the guard when no printer is usable or the job cannot be started.
    void beginDocument();
    // Later text is drawn in this face and size (points). Only GB2312 is a known character set.
    void setFont(const QString &face, int charset, int pointSize);
    // One line of text with its top-left corner at (x, y) in device dots; neither wrapped nor cut.
    void drawText(int x, int y, const QString &text);
    // A QR code's modules with the top-left one at (x, y) in device dots, each `dots` dots square:
    // whole dots, so that its edges are as sharp as the printer makes them. The quiet zone is the
    // caller's room around it.
    void drawQr(int x, int y, const QrModules &modules, int dots);
    // Hands the page to the spooler (or the file). Throws std::runtime_error when that fails.
    void endDocument();
    bool printing() const { return painter_ != nullptr; }

    // Dots per inch of the current printer: what drawText's coordinates count.
    int resolution() const;
    // The underlying device, for the set-up dialog and for tests that look at page geometry.
    QPrinter &device() { return *printer_; }
    // Sends later documents into a PDF file instead of a print queue ("print to file").
    void setOutputFileName(const QString &path);
    // Back to the state at start-up: the system default printer, nothing chosen.
    void reset();
    // True once a printer was confirmed in the set-up dialog.
    bool chosen() const { return chosen_; }
    void markChosen() { chosen_ = true; }

private:
    Printer();

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    bool chosen_ = false;
};

enum class PrinterSetupResult {
    NoPrinter, // nothing installed: the dialog was not shown
    Confirmed, // the choice is now the current printer
    Cancelled, // the current printer is unchanged
};

// The platform's printer set-up dialog on the current printer.
PrinterSetupResult printerSetupDialog(Platform &platform, QWidget *parent);
