// gatedesk-init [DIR]: makes a new installation in DIR or the current directory.
#include "app/Installer.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() > 1 || (args.size() == 1 && args[0].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: gatedesk-init [DIR]\n");
        return 2;
    }
    const QString dir = args.isEmpty() ? QDir::currentPath() : args[0];
    try {
        QDir().mkpath(dir);
        installer::install(dir);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gatedesk-init: %s\n", e.what());
        return 1;
    }
    std::printf("gatedesk-init: installation made in %s (user qocmswgp, password 9722)\n", qPrintable(QDir(dir).absolutePath()));
    return 0;
}
