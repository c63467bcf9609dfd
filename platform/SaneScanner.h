#pragma once
// The document scanner over SANE.
#include "platform/Platform.h"

class SaneScanner : public Scanner {
public:
    void ScanTo(int destination) override { destination_ = destination; }
    int StartScan(QWidget *parent) override;

private:
    int destination_ = 0;
};
