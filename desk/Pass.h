#pragma once
// The visitor pass: twelve lines the visited person signs.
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
// One job of one page on the current printer; throws when no printer is usable.
void printPass(const PassValues &values, const PassLayout &layout);
