// Benchmarks run with a QApplication on the offscreen platform, like the tests.
#include "data/Layouts.h"
#include "data/Table.h"
#include "platform/Fonts.h"

#include <QApplication>
#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    fonts::installSongSubstitutes();
    Table::AddPassword(kTablePassword);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
