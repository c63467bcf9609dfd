// gatedesk: the visitor registration desk. No options; works in its current directory.
#include "app/Login.h"
#include "data/Layouts.h"
#include "data/Table.h"
#include "desk/Main.h"
#include "platform/Fonts.h"
#include "platform/Handler.h"
#include "platform/QtPlatform.h"
#include "query/Unit7.h"
#include "settings/Unit2.h"
#include "settings/Unit5.h"
#include "settings/Unit6.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("门卫来访登记"));
    QApplication::setQuitOnLastWindowClosed(false); // the sign-in window's closing ends the run
    fonts::installSongSubstitutes();
    QApplication::setFont(fonts::song());
    Table::AddPassword(kTablePassword);

    QtPlatform platform;
    int result = 1;
    runGuarded(platform, nullptr, [&] {
        // Created hidden, in this order; the sign-in window is the main window.
        TForm4 form4(platform);
        Tmainform mainform(platform);
        TForm6 form6(platform, mainform);
        TForm2 form2(platform, mainform, form6);
        TForm5 form5(platform, form2);
        form6.setSettingsWindow(&form2);
        form2.setAddUserWindow(&form5);
        mainform.setSettingsWindow(&form2);
        form4.setMainForm(&mainform);
        mainform.setSignInWindow(&form4);
        TForm7 form7(platform, mainform);
        mainform.setQueryWindow(&form7);
        // After a crash or power cut the visitors still on the premises come back first.
        runGuarded(platform, nullptr, [&] { mainform.RestoreVisitList(); });
        form4.show();
        result = app.exec();
    });
    return result;
}
