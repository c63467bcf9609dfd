#pragma once
// The document scanner over SANE: scans with the first device SANE finds and writes the scan as
// a new JPEG file into ./pictmp. The shown picture and the chosen picture file are left alone.
//
// SANE itself runs in a child process, the scanning program gatedesk-scan: drivers can hang (a
// reader thread that never ends) or crash, and that must cost one scan, not the desk. The desk
// waits for it without blocking its event loop, so the progress window keeps painting and its
// Cancel button works.
#include "platform/Platform.h"

#include <QString>
#include <chrono>
#include <memory>

class QProcess;

// The scanning program: gatedesk-scan beside the desk's executable in deskDir (a build tree), else
// where the package installs it, relative to deskDir and then absolute. Empty when there is none.
QString findScanProgram(const QString &deskDir);

class SaneScanner : public Scanner {
public:
    // noData: a scan that sends nothing for this long is given up (a slow flatbed keeps sending).
    explicit SaneScanner(std::chrono::milliseconds noData = std::chrono::seconds(20));
    ~SaneScanner() override;
    SaneScanner(const SaneScanner &) = delete;
    SaneScanner &operator=(const SaneScanner &) = delete;

    // 2 (the only destination the desk asks for): a new file in ./pictmp.
    void ScanTo(int destination) override { destination_ = destination; }
    // 0 when SANE finds no device; otherwise scans with the first one and returns 1 (also when
    // the guard cancels the scan). SANE failures throw std::runtime_error with SANE's status text;
    // a scanning program that is missing, stays silent for the no-data interval or dies throws
    // with a message saying so. A progress window is shown over parent; with no parent the scan
    // runs without one.
    int StartScan(QWidget *parent) override;

    // The file the last scan was written to; empty when nothing was written.
    QString lastFile() const { return lastFile_; }
    // The scanning program used; empty: findScanProgram() beside this program.
    void setProgram(const QString &program) { program_ = program; }

private:
    void endChild();

    int destination_ = 2;
    std::chrono::milliseconds noData_;
    QString program_;
    QString lastFile_;
    // The last scan's program: once it has sent its last record it may still be closing the
    // device; it is ended when it takes too long, at the next scan or with the scanner.
    std::unique_ptr<QProcess> child_;
};
