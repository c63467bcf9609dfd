/*
 * Makes a fresh installation in a temporary directory with the installer's code and runs the test
 * inside it, restoring the old working directory on destruction.
 */
#include "Installation.h"

#include "setup/Installer.h"
#include "data/Layouts.h"
#include "data/Table.h"

#include <stdexcept>

// previous_ is read here, before any change of directory.
Installation::Installation() : previous_(QDir::currentPath())
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary directory");
    installer::install(dir_.path());
    Table::AddPassword(kTablePassword);
    QDir::setCurrent(dir_.path());
}

Installation::~Installation() { QDir::setCurrent(previous_); }

QString fixturePath(const QString &name) { return QStringLiteral(GATE_SOURCE_DIR "/tests/fixtures/") + name; }
