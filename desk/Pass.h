#pragma once
// The visitor pass: twelve lines the visited person signs, and below them, where the desk makes
// codes, the pass's code as a QR code that the gate scans when the visitor leaves.
#include <QString>
#include <QStringList>

struct PassValues {
    QString serial, user, date, name, sex, visitedPerson, department;
};

struct PassLayout {
    int fontSize = 10;  // points
    int lineFirst = 10; // left margin and top of the first line, printer dots
    int lineSpacing = 60;
};

// The twelve texts of a pass, in print order.
QStringList passLines(const PassValues &values);
// Modules of a printed QR code are whole dots and the code (without its quiet zone) at least this wide.
inline constexpr double kQrMinimumMillimetres = 20.0;
// Dots a module takes at `dotsPerInch` for a code `modules` wide.
int qrDotsPerModule(int modules, int dotsPerInch);

// One job of one page on the current printer; throws when no printer is usable. `code`: the pass
// code (model/PassCode.h) printed as a QR code below the lines; empty, none.
void printPass(const PassValues &values, const PassLayout &layout, const QString &code = {});
