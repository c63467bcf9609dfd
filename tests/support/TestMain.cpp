// Every test program runs with a QApplication on the offscreen platform unless told otherwise.
#include "data/Layouts.h"
#include "data/Table.h"
#include "platform/Fonts.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    fonts::installSongSubstitutes();
    QApplication::setFont(fonts::song());
    Table::AddPassword(kTablePassword);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
