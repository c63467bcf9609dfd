#include "platform/SaneScanner.h"

// Scanning is built with the ID-picture work; until then no scanner is reported.
int SaneScanner::StartScan(QWidget *) { return 0; }
