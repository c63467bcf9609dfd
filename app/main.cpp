// gatedesk: the visitor registration desk. No options; works in its current directory.
#include "app/DeskWindows.h"
#include "data/Layouts.h"
#include "data/Table.h"
#include "platform/Fonts.h"
#include "platform/Handler.h"
#include "platform/QtPlatform.h"
#include "settings/DeskSession.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // the sign-in window's closing ends the run
    fonts::installSongSubstitutes();
    QApplication::setFont(fonts::song());
    Table::AddPassword(kTablePassword);

    QtPlatform platform;
    DeskSession session;
    int result = 1;
    runGuarded(platform, nullptr, [&] {
        // Created hidden; the sign-in window is the main window.
        DeskWindows windows(platform, session);
        // After a crash or power cut the visitors still on the premises come back first.
        runGuarded(platform, nullptr, [&] { windows.mainform->RestoreVisitList(); });
        windows.form4->show();
        result = app.exec();
    });
    return result;
}
