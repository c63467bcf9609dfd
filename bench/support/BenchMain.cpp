// Benchmarks run with a QApplication on the offscreen platform, like the tests.
#include "Ratios.h"

#include "data/Layouts.h"
#include "data/Table.h"
#include "desktop/Fonts.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

benchmark::BenchmarkReporter *makeRatioReporter();

int main(int argc, char **argv)
{
    // Offscreen is only a default, since an existing QT_QPA_PLATFORM wins; it has to be set before
    // QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    fonts::installSongSubstitutes();
    Table::AddPassword(kTablePassword);
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<benchmark::BenchmarkReporter> reporter(makeRatioReporter());
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    benchmark::Shutdown();
    // The exit status is 1 when any ratio check registered with the reporter was missed.
    return ratios::allMet() ? 0 : 1;
}
