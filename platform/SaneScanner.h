#pragma once
// The document scanner over SANE: scans with the first device SANE finds and writes the scan as
// a new JPEG file into ./pictmp. The shown picture and the chosen picture file are left alone.
#include "platform/Platform.h"

#include <QString>

class SaneScanner : public Scanner {
public:
    // 2 (the only destination the desk asks for): a new file in ./pictmp.
    void ScanTo(int destination) override { destination_ = destination; }
    // 0 when SANE finds no device; otherwise scans with the first one and returns 1 (also when
    // the guard cancels the scan). SANE failures throw std::runtime_error with SANE's status text.
    // A progress window is shown over parent; with no parent the scan runs without one.
    int StartScan(QWidget *parent) override;

    // The file the last scan was written to; empty when nothing was written.
    QString lastFile() const { return lastFile_; }

private:
    int destination_ = 2;
    QString lastFile_;
};
