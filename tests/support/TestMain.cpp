// Every test program runs with a QApplication on the offscreen platform unless told otherwise.
#include "data/Layouts.h"
#include "data/Table.h"
#include "desktop/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <unistd.h>
#include <gtest/gtest.h>

// Libraries below us keep caches for the life of the process (fontconfig, SANE's test backend,
// which is unloaded by sane_exit so its buffers cannot even be attributed): the sanitizers look
// for memory errors and undefined behaviour, not for leaks.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray runtime = QDir::tempPath().toUtf8() + "/gatedesk-runtime-" + QByteArray::number(getuid());
        QDir().mkpath(QString::fromUtf8(runtime));
        QFile::setPermissions(QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    fonts::installSongSubstitutes();
    QApplication::setFont(fonts::song());
    Table::AddPassword(kTablePassword);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
