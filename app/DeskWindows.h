#pragma once
// The desk's windows, made in start-up order and connected to each other: the one place that
// wires them, used by the program and by the tests alike.
#include "app/Login.h"
#include "desk/Main.h"
#include "query/Unit7.h"
#include "admin/BlocklistWindow.h"
#include "admin/Unit2.h"
#include "admin/Unit5.h"
#include "admin/Unit6.h"
#include "desk/CardRecognition.h"
#include "sync/GateLink.h"

#include <functional>
#include <memory>

class DeskSession;
class Platform;

struct DeskWindows {
    DeskWindows(Platform &platform, DeskSession &session);
    ~DeskWindows();

    // Declared in creation order, so they are destroyed in the reverse one.
    // Reading ID cards: its reader loads after the first sign-in; it outlives the windows, and
    // its destruction waits for the read in flight to give up.
    std::unique_ptr<CardRecognition> recognition;
    std::unique_ptr<TForm4> form4; // sign-in: the main window of the run
    std::unique_ptr<Tmainform> mainform;
    std::unique_ptr<TForm6> form6;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm5> form5;
    std::unique_ptr<TForm7> form7;
    std::unique_ptr<BlocklistWindow> blocklist; // 黑名单管理, opened from the settings dialog
    // The link to the visit server: made and started at the first sign-in when [SYNC] names a
    // server, and kept through shift changes until the desk closes.
    std::unique_ptr<GateLink> link;
    // Hands each waiting report of another gate to the registration window's pass scans and marks
    // it applied.
    void applyReports();

private:
    void startLink(Platform &platform, DeskSession &session);
};
