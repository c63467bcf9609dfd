#pragma once
// Visitor passes at the registration window: printed from the entry form at "登记", printed again
// for an entry of the visit list, and previewed on screen. The layout is the settings in force;
// with [PASS] QrCode=1 and the installation's key, each carries its code (model/PassCode.h).
#include "desk/Pass.h"

#include <functional>

class DeskSession;
class Platform;
class QWidget;
class VisitEntry;

class VisitorPasses {
public:
    VisitorPasses(Platform &platform, DeskSession &session, QWidget &owner) : platform_(platform), session_(session), owner_(owner) {}

    // This desk's number at the visit server, 0 while it has none; 0 when never set.
    void setGateNumber(std::function<int()> gateNumber) { gateNumber_ = std::move(gateNumber); }

    PassLayout layout() const;
    // The code a pass of this serial carries now: empty with [PASS] QrCode=0, without a key, or
    // for a serial that names no moment.
    QString codeOf(const QString &serial) const;
    void print(const PassValues &values) const;
    // An entry's pass: the guard signed in now, and the entry's own date.
    PassValues valuesOf(const VisitEntry &entry) const;
    void reprint(const VisitEntry &entry) const { print(valuesOf(entry)); }
    // "打印预览": the pass on screen, modally.
    void preview(const PassValues &values);

private:
    Platform &platform_;
    DeskSession &session_;
    QWidget &owner_;
    std::function<int()> gateNumber_;
};
