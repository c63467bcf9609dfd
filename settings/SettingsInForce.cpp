#include "settings/SettingsInForce.h"

#include "settings/IniFile.h"

namespace {
const QString kUpload = QStringLiteral("UPLOADPRTLGROUP");
const QString kPrint = QStringLiteral("PRINTFONT");
const QString kPrivacy = QStringLiteral("PRIVACY");
constexpr int kServerIpChars = 19; // the address is held in 20 bytes with its terminating zero
constexpr int kDepartments = 20;
} // namespace

SettingsInForce loadSettings(const IniFile &file)
{
    SettingsInForce s;
    s.UploadProtocol = file.readInteger(kUpload, QStringLiteral("UploadProtocol"), 1);
    s.UploadServerIp = file.readString(kUpload, QStringLiteral("UploadServerIp"), QStringLiteral("0.0.0.0")).left(kServerIpChars);
    s.UploadServerPort = file.readInteger(kUpload, QStringLiteral("UploadServerPort"), 0);
    s.UploadLocalPort = file.readInteger(kUpload, QStringLiteral("UploadLocalPort"), 0);
    s.UploadTimeOut = file.readInteger(kUpload, QStringLiteral("UploadTimeOut"), 2);
    s.LineSpc = file.readInteger(kPrint, QStringLiteral("LineSpc"), 60);
    s.LineFirst = file.readInteger(kPrint, QStringLiteral("LineFirst"), 10);
    s.FontSz = file.readInteger(kPrint, QStringLiteral("FontSz"), 10);
    s.Unit = file.readString(QStringLiteral("LOG"), QStringLiteral("Unit"), QString());
    s.MaskCertCode = file.readInteger(kPrivacy, QStringLiteral("MaskCertCode"), 0) == 1;
    // A negative period or count is read as the default.
    const auto nonNegative = [&](const char *key, int fallback) {
        const int v = file.readInteger(kPrivacy, QString::fromLatin1(key), fallback);
        return v < 0 ? fallback : v;
    };
    s.KeepVisitDays = nonNegative("KeepVisitDays", 0);
    s.KeepPictureDays = nonNegative("KeepPictureDays", 0);
    s.SignInAttempts = nonNegative("SignInAttempts", 5);
    s.SignInLockSeconds = nonNegative("SignInLockSeconds", 30);
    const int certCode = file.readInteger(QStringLiteral("CHECK"), QStringLiteral("CertCode"), 1);
    s.CertCode = certCode == 0 || certCode == 2 ? certCode : 1; // an unknown value keeps the default
    s.OverdueHours = file.readInteger(QStringLiteral("ONSITE"), QStringLiteral("OverdueHours"), 0);
    return s;
}

QStringList readDepartments(const IniFile &file)
{
    QStringList out;
    for (int i = 0; i < kDepartments; ++i) {
        const QString name = file.readString(QStringLiteral("DEPARTMENT"), QStringLiteral("Dp%1").arg(i), QString());
        if (name.isEmpty())
            break;
        out << name;
    }
    return out;
}
