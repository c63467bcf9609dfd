#pragma once
// Visitor passes at the registration window: printed from the entry form at "登记", printed again
// for an entry of the visit list, and previewed on screen. The layout is the settings in force.
#include "desk/Pass.h"

class DeskSession;
class Platform;
class QWidget;
class VisitEntry;

class VisitorPasses {
public:
    VisitorPasses(Platform &platform, DeskSession &session, QWidget &owner) : platform_(platform), session_(session), owner_(owner) {}

    PassLayout layout() const;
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
};
