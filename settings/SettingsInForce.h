#pragma once
// The desk's copy of sysst.ini: the values in force until the registration window is shown again.
#include <QString>
#include <QStringList>

class IniFile;

// Where and how a visit is uploaded.
struct UploadSettings {
    int UploadProtocol = 1; // 1 TCP, 2 UDP, anything else sends nothing
    QString UploadServerIp = QStringLiteral("0.0.0.0"); // at most 19 characters
    int UploadServerPort = 0;
    int UploadLocalPort = 0;
    int UploadTimeOut = 2; // seconds; 0 or less waits the default
};

struct SettingsInForce : UploadSettings {
    int LineSpc = 60;
    int LineFirst = 10;
    int FontSz = 10;
    QString Unit;
    // [PRIVACY]
    bool MaskCertCode = false; // document numbers masked on screens and paper
    int KeepVisitDays = 0;     // visits and duty-log entries older than this are deleted; 0 keeps them
    int KeepPictureDays = 0;   // pictures older than this are deleted; 0: with their visits
    int SignInAttempts = 5;    // refused sign-ins in a row before the window locks; 0 never locks
    int SignInLockSeconds = 30;
    // [CHECK]: identity-card numbers on the entry form. 0 off (stored as typed), 1 a marker beside
    // the number and the number stored in its normal form, 2 also a question on registering.
    int CertCode = 1;
    int OverdueHours = 0;      // [ONSITE]: a visitor inside longer than this is drawn in red; 0 never
};

SettingsInForce loadSettings(const IniFile &file);
// Dp0..Dp19 in order, ending at the first missing or empty one.
QStringList readDepartments(const IniFile &file);
