/*
 * Reads sysst.ini into a SettingsInForce through the settings table, so each key falls back to its
 * table default when it is missing, and each integer also falls back when its rule refuses it.
 */
#include "settings/SettingsInForce.h"

#include "settings/IniFile.h"
#include "settings/SettingsTable.h"

namespace {
constexpr int kServerIpChars = 19; // the address is held in 20 bytes with its terminating zero
} // namespace

SettingsInForce loadSettings(const IniFile &file)
{
    using settingstable::Key;
    // Integers go through settingstable::readInteger: a value its rule refuses, or text that is
    // not a number, gives the key's default.
    const auto integer = [&file](Key key) { return settingstable::readInteger(file, key); };
    SettingsInForce s;
    s.UploadProtocol = integer(Key::UploadProtocol);
    s.UploadServerIp = settingstable::readString(file, Key::UploadServerIp).left(kServerIpChars);
    s.UploadServerPort = integer(Key::UploadServerPort);
    s.UploadLocalPort = integer(Key::UploadLocalPort);
    s.UploadTimeOut = integer(Key::UploadTimeOut);
    s.LineSpc = integer(Key::LineSpc);
    s.LineFirst = integer(Key::LineFirst);
    s.FontSz = integer(Key::FontSz);
    s.Unit = settingstable::readString(file, Key::Unit);
    // Only exactly 1 switches a flag on: 2 or -1 read as off.
    s.MaskCertCode = integer(Key::MaskCertCode) == 1;
    s.KeepVisitDays = integer(Key::KeepVisitDays);
    s.KeepPictureDays = integer(Key::KeepPictureDays);
    s.SignInAttempts = integer(Key::SignInAttempts);
    s.SignInLockSeconds = integer(Key::SignInLockSeconds);
    s.CertCode = integer(Key::CertCode);
    s.OverdueHours = integer(Key::OverdueHours);
    s.QrCode = integer(Key::PassQrCode) == 1;
    s.OcrAuto = integer(Key::OcrAuto) == 1;
    s.Sync = loadSyncSettings(file);
    return s;
}

SyncSettings loadSyncSettings(const IniFile &file)
{
    using settingstable::Key;
    // Sync texts are trimmed once more; an empty Server leaves SyncSettings::enabled() false, so
    // the desk does not sync.
    const auto text = [&file](Key key) { return settingstable::readString(file, key).trimmed(); };
    SyncSettings s;
    s.Server = text(Key::SyncServer);
    s.Token = text(Key::SyncToken);
    s.Interval = settingstable::readInteger(file, Key::SyncInterval);
    s.CaFile = text(Key::SyncCaFile);
    s.Fingerprint = text(Key::SyncFingerprint);
    return s;
}

QStringList readDepartments(const IniFile &file)
{
    const QString section = QString::fromLatin1(settingstable::kDepartmentSection);
    QStringList out;
    // Read straight from the file with an empty default: with Dp0 and Dp1 set and Dp2 missing,
    // this gives two names, and Dp3 is never read.
    for (int i = 0; i < settingstable::kDepartments; ++i) {
        const QString name = file.readString(section, settingstable::departmentKey(i), QString());
        if (name.isEmpty())
            break;
        out << name;
    }
    return out;
}
