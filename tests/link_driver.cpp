// The desk's link alone in a process of its own, for test_gate_link to kill with SIGKILL while it
// sends: runs a GateLink on the outbox of the installation in the current directory until killed.
//
//   link_driver SERVER TOKEN INTERVAL
#include "data/Layouts.h"
#include "data/Table.h"
#include "sync/GateLink.h"

#include <QCoreApplication>

extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    Table::AddPassword(kTablePassword);
    gatelink::Settings settings;
    settings.server = QString::fromUtf8(argv[1]);
    settings.token = QString::fromUtf8(argv[2]);
    settings.intervalSeconds = QByteArray(argv[3]).toInt();
    GateLink link(settings);
    link.start();
    return app.exec();
}
