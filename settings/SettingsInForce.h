#pragma once
// The desk's copy of sysst.ini: the values in force until the registration window is shown again.
// A default-made copy holds the keys' defaults from the settings table.
#include "settings/SettingsTable.h"

#include <QString>
#include <QStringList>

class IniFile;

// Where and how a visit is uploaded.
struct UploadSettings {
    using Key = settingstable::Key;
    int UploadProtocol = settingstable::defaultInteger(Key::UploadProtocol); // 1 TCP, 2 UDP, anything else sends nothing
    QString UploadServerIp = settingstable::defaultText(Key::UploadServerIp); // at most 19 characters
    int UploadServerPort = settingstable::defaultInteger(Key::UploadServerPort);
    int UploadLocalPort = settingstable::defaultInteger(Key::UploadLocalPort);
    int UploadTimeOut = settingstable::defaultInteger(Key::UploadTimeOut); // seconds; 0 or less waits the default
};

// [SYNC]: the visit server the desk tells of every change. No server: the desk keeps to itself.
struct SyncSettings {
    using Key = settingstable::Key;
    QString Server = settingstable::defaultText(Key::SyncServer); // "http://host:port" or "https://…"
    QString Token = settingstable::defaultText(Key::SyncToken);
    int Interval = settingstable::defaultInteger(Key::SyncInterval); // seconds: fetching, and the longest back-off
    QString CaFile = settingstable::defaultText(Key::SyncCaFile);
    QString Fingerprint = settingstable::defaultText(Key::SyncFingerprint); // SHA-256 of the server certificate
    bool enabled() const { return !Server.isEmpty(); }
};

SyncSettings loadSyncSettings(const IniFile &file);

struct SettingsInForce : UploadSettings {
    int LineSpc = settingstable::defaultInteger(Key::LineSpc);
    int LineFirst = settingstable::defaultInteger(Key::LineFirst);
    int FontSz = settingstable::defaultInteger(Key::FontSz);
    QString Unit = settingstable::defaultText(Key::Unit);
    // [PRIVACY] document numbers masked on screens and paper; visits and duty-log entries, and
    // pictures, kept so many days (0: for good, pictures with their visits); refused sign-ins in a
    // row before the window locks (0 never) and for how long.
    bool MaskCertCode = settingstable::defaultInteger(Key::MaskCertCode) == 1;
    int KeepVisitDays = settingstable::defaultInteger(Key::KeepVisitDays);
    int KeepPictureDays = settingstable::defaultInteger(Key::KeepPictureDays);
    int SignInAttempts = settingstable::defaultInteger(Key::SignInAttempts);
    int SignInLockSeconds = settingstable::defaultInteger(Key::SignInLockSeconds);
    // [CHECK]: identity-card numbers on the entry form. 0 off (stored as typed), 1 a marker beside
    // the number and the number stored in its normal form, 2 also a question on registering.
    int CertCode = settingstable::defaultInteger(Key::CertCode);
    // [ONSITE]: a visitor inside longer than this many hours is drawn in red; 0 never.
    int OverdueHours = settingstable::defaultInteger(Key::OverdueHours);
    // [PASS]: 1, the printed pass carries its code as a QR code (when the installation has a key).
    bool QrCode = settingstable::defaultInteger(Key::PassQrCode) == 1;
    // [OCR]: 1, an ID card is read as soon as its picture is scanned or chosen; 0 only on "识别".
    bool OcrAuto = settingstable::defaultInteger(Key::OcrAuto) == 1;
    SyncSettings Sync;
};

SettingsInForce loadSettings(const IniFile &file);
// Dp0..Dp19 in order, ending at the first missing or empty one.
QStringList readDepartments(const IniFile &file);
