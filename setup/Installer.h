#pragma once
// Makes a new installation: gdata/ with the three empty encrypted tables and their indexes
// (the users table holding the first administrator), the key of the passes' codes (gdata/passkey),
// pictmp/, syspic/ and a commented sysst.ini.
#include <QString>
#include <stdexcept>

struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace installer {
inline const QString kFirstUser = QStringLiteral("qocmswgp");
inline const QString kFirstPassword = QStringLiteral("9722");

// Throws InstallError, touching nothing, when any part of an installation is already in dir.
void install(const QString &dir);
} // namespace installer
