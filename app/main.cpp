// gatedesk: the visitor registration desk. Works in its current directory; --help and --version only.
#include "setup/CommandLine.h"
#include "app/DeskWindows.h"
#include "data/Layouts.h"
#include "data/Connection.h"
#include "desktop/Fonts.h"
#include "platform/Handler.h"
#include "desktop/QtPlatform.h"
#include "session/DeskSession.h"

#include <QApplication>
#include <QTranslator>

namespace {

const cli::Program kProgram{"gatedesk", GATE_VERSION,
                            "usage: gatedesk [--help | --version]\n"
                            "\n"
                            "The gatehouse visitor desk (门卫来访登记). Run it in an installation made by\n"
                            "gatedesk-init: it reads and writes gdata/, pictmp/, syspic/ and sysst.ini in the\n"
                            "current directory. The desktop menu's entry keeps an installation in\n"
                            "$XDG_DATA_HOME/gatedesk (or $GATEDESK_HOME) and starts the desk there.\n"
                            "\n"
                            "  --help     show this text\n"
                            "  --version  show the version\n"};

} // namespace

int main(int argc, char **argv)
{
    // Answered before the toolkit starts, so they work without a display.
    if (const cli::Parsed parsed = cli::parse(kProgram, argc, argv, 0); parsed.exitStatus)
        return *parsed.exitStatus;

    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral(GATE_DESKTOP_ID));
    QApplication::setQuitOnLastWindowClosed(false); // the sign-in window's closing ends the run
    fonts::installSongSubstitutes();
    QApplication::setFont(fonts::song());
    const std::unique_ptr<QTranslator> qtTexts = installChineseQtTexts(); // Qt's own dialogs (the file choosers) in Chinese
    Connection::setTablePassword(kTablePassword);

    QtPlatform platform;
    DeskSession session{platform};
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
