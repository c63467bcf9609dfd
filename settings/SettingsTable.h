#pragma once
// Every sysst.ini key the desk knows, once: its section, name, default, how a stored value is
// taken, and the comment the installer writes above its section. Reading, the settings dialog's
// writes and the installer's template all go through this table.
#include <QString>
#include <stdexcept>

class IniFile;

namespace settingstable {

enum class Key {
    UploadProtocol,
    UploadServerIp,
    UploadServerPort,
    UploadLocalPort,
    UploadTimeOut,
    LineSpc,
    LineFirst,
    FontSz,
    Unit,
    CertCode,
    OverdueHours,
    MaskCertCode,
    KeepVisitDays,
    KeepPictureDays,
    SignInAttempts,
    SignInLockSeconds,
    SyncServer,
    SyncToken,
    SyncInterval,
    SyncCaFile,
    SyncFingerprint,
    PassQrCode,
    OcrAuto,
};

// How a stored integer is taken; a value the rule refuses reads as the default.
enum class Rule { Any, NonNegative, ZeroToTwo, Seconds }; // Seconds: 1..3600

struct Setting {
    Key key;
    const char *section;
    const char *name;
    int integerDefault;
    const char *textDefault; // nullptr for an integer key
    Rule rule = Rule::Any;
    // What a new installation's sysst.ini says, where that differs from the default an older
    // installation without the key reads; nullptr: the default.
    const char *installed = nullptr;

    constexpr bool integer() const { return textDefault == nullptr; }
};

// Within a section, in the order the installer writes them.
inline constexpr Setting kSettings[] = {
    {Key::UploadProtocol, "UPLOADPRTLGROUP", "UploadProtocol", 1, nullptr}, // 1 TCP, 2 UDP, else nothing is sent
    {Key::UploadServerIp, "UPLOADPRTLGROUP", "UploadServerIp", 0, "0.0.0.0"},
    {Key::UploadServerPort, "UPLOADPRTLGROUP", "UploadServerPort", 0, nullptr},
    {Key::UploadLocalPort, "UPLOADPRTLGROUP", "UploadLocalPort", 0, nullptr},
    {Key::UploadTimeOut, "UPLOADPRTLGROUP", "UploadTimeOut", 2, nullptr}, // seconds; 0 or less waits the default
    {Key::LineSpc, "PRINTFONT", "LineSpc", 60, nullptr},
    {Key::LineFirst, "PRINTFONT", "LineFirst", 10, nullptr},
    {Key::FontSz, "PRINTFONT", "FontSz", 10, nullptr},
    {Key::Unit, "LOG", "Unit", 0, ""},
    {Key::CertCode, "CHECK", "CertCode", 1, nullptr, Rule::ZeroToTwo},
    {Key::OverdueHours, "ONSITE", "OverdueHours", 0, nullptr},
    {Key::MaskCertCode, "PRIVACY", "MaskCertCode", 0, nullptr},
    {Key::KeepVisitDays, "PRIVACY", "KeepVisitDays", 0, nullptr, Rule::NonNegative},
    {Key::KeepPictureDays, "PRIVACY", "KeepPictureDays", 0, nullptr, Rule::NonNegative},
    {Key::SignInAttempts, "PRIVACY", "SignInAttempts", 5, nullptr, Rule::NonNegative},
    {Key::SignInLockSeconds, "PRIVACY", "SignInLockSeconds", 30, nullptr, Rule::NonNegative},
    {Key::SyncServer, "SYNC", "Server", 0, ""},
    {Key::SyncToken, "SYNC", "Token", 0, ""},
    {Key::SyncInterval, "SYNC", "Interval", 10, nullptr, Rule::Seconds},
    {Key::SyncCaFile, "SYNC", "CaFile", 0, ""},
    {Key::SyncFingerprint, "SYNC", "Fingerprint", 0, ""},
    {Key::PassQrCode, "PASS", "QrCode", 0, nullptr, Rule::Any, "1"}, // 1: the pass carries its code as a QR code
    {Key::OcrAuto, "OCR", "Auto", 0, nullptr}, // 1: a card is read as soon as its picture is scanned or chosen
};

constexpr const Setting &setting(Key key)
{
    for (const Setting &s : kSettings)
        if (s.key == key)
            return s;
    throw std::logic_error("a settings key without its table entry");
}

constexpr int defaultInteger(Key key) { return setting(key).integerDefault; }
inline QString defaultText(Key key) { return QString::fromUtf8(setting(key).textDefault); }



int readInteger(const IniFile &file, Key key);
QString readString(const IniFile &file, Key key);
void write(IniFile &file, Key key, int value);
void write(IniFile &file, Key key, const QString &value);

// The commented sysst.ini a new installation starts with (line breaks as '\n').
QString iniTemplate();

// The department list: Dp0..Dp19 of this section.
inline constexpr const char *kDepartmentSection = "DEPARTMENT";
inline constexpr int kDepartments = 20;
inline QString departmentKey(int i) { return QStringLiteral("Dp%1").arg(i); }

} // namespace settingstable
