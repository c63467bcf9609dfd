// gatedesk-init [DIR]: makes a new installation in DIR or the current directory.
#include "setup/CommandLine.h"
#include "setup/Installer.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {

// Usage text and version that cli::parse uses to answer --help and --version.
const cli::Program kProgram{"gatedesk-init", GATE_VERSION,
                            "usage: gatedesk-init [DIR]\n"
                            "\n"
                            "Makes a new installation of the gatehouse visitor desk in DIR (default: the current\n"
                            "directory): gdata/ with the three encrypted tables and the first administrator,\n"
                            "pictmp/, syspic/ and a commented sysst.ini. Refuses to touch an existing installation.\n"
                            "\n"
                            "  --help     show this text\n"
                            "  --version  show the version\n"};

} // namespace

int main(int argc, char **argv)
{
    // At most one operand (DIR) is accepted; cli::parse handles the options and usage errors
    // itself.
    const cli::Parsed parsed = cli::parse(kProgram, argc, argv, 1);
    // A set status means parse has already answered or refused, so the process ends before any Qt
    // object exists.
    if (parsed.exitStatus)
        return *parsed.exitStatus;
    QCoreApplication app(argc, argv);
    // The operand is taken in the local 8-bit encoding, so a non-ASCII DIR keeps its name.
    const QString dir = parsed.operands.empty() ? QDir::currentPath() : QString::fromLocal8Bit(parsed.operands[0]);
    try {
        installer::install(dir); // makes DIR owner-only when it is not there yet
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gatedesk-init: %s\n", e.what());
        return 1;
    }
    // The absolute path shows where a relative or defaulted DIR actually landed.
    std::printf("gatedesk-init: installation made in %s (user %s, password %s)\n", qPrintable(QDir(dir).absolutePath()),
                qPrintable(installer::kFirstUser), qPrintable(installer::kFirstPassword));
    return 0;
}
