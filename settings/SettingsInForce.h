#pragma once
// The registration window's copy of sysst.ini: the values in force until it is shown again.
#include <QString>
#include <QStringList>

class IniFile;

struct SettingsInForce {
    int UploadProtocol = 1;
    QString UploadServerIp = QStringLiteral("0.0.0.0"); // at most 19 characters
    int UploadServerPort = 0;
    int UploadLocalPort = 0;
    int UploadTimeOut = 2;
    int LineSpc = 60;
    int LineFirst = 10;
    int FontSz = 10;
    QString Unit;
    bool MaskCertCode = false; // [PRIVACY]: document numbers masked on screens and paper
};

SettingsInForce loadSettings(const IniFile &file);
// Dp0..Dp19 in order, ending at the first missing or empty one.
QStringList readDepartments(const IniFile &file);
