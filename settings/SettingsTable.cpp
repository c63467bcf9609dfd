/*
 * Holds the layout of sysst.ini: the sections in installer order with their comments, and the
 * reads and writes of each Key. These find the key's section, name, default and rule through
 * setting(key). iniTemplate() builds the installer's file text from the same tables.
 */
#include "settings/SettingsTable.h"

#include "settings/IniFile.h"

#include <QStringList>

namespace settingstable {

namespace {

// One section of the installer's file; comment and examples may each hold several lines joined by
// newlines, and an empty string means none.
struct Section {
    const char *name;
    const char *comment;  // lines written above the section header
    const char *examples; // commented lines written after its keys
};

constexpr const char *kFileComment = "; 门卫来访登记系统设置文件 (GBK 编码)";

// In the order the installer writes them.
constexpr Section kSections[] = {
    {"UPLOADPRTLGROUP", "; 上传服务器设置: UploadProtocol 1=TCP 2=UDP", ""},
    {"PRINTFONT", "; 访客单打印格式, 单位为打印机点", ""},
    {kDepartmentSection, "; 被访部门: Dp0 至 Dp19, 遇到第一个空项为止", ";Dp0=办公室\n;Dp1=保卫处"},
    {"LOG", "; 单位名称", ""},
    {"CHECK",
     "; 证件号码校验(身份证、驾驶证): 0=不校验, 号码按输入原样保存\n"
     "; 1=号码框旁提示错误原因, 号码去掉空格、全角转半角后保存(默认)\n"
     "; 2=同1, 登记时号码未通过校验须确认",
     ""},
    {"ONSITE", "; 在场人员: 访客进入超过 OverdueHours 小时仍未离开, 在访问列表中以红色显示; 0 不提示", ""},
    {"PRIVACY",
     "; 个人信息保护\n"
     "; MaskCertCode: 1=证件号码在屏幕和打印件上部分隐藏 (登记表单和保存的记录保持完整)\n"
     "; KeepVisitDays: 来访记录和值班日志保留天数, 0=永久保留\n"
     "; KeepPictureDays: 证件图片保留天数, 0=与来访记录相同\n"
     "; SignInAttempts: 连续登录失败几次后锁定登录窗口, 0=不锁定\n"
     "; SignInLockSeconds: 锁定秒数",
     ""},
    {"SYNC",
     "; 与访客服务器同步登记 (Server 留空则不同步, 与未设置本节相同)\n"
     "; Server: 服务器地址, 如 http://127.0.0.1:8080 或 https://服务器:8080\n"
     "; Token: 本门岗的令牌, 由服务器上 visit-server --add-gate 门岗名 给出\n"
     "; Interval: 取全场黑名单的间隔及断线重试的最长间隔, 秒 (1 至 3600, 默认 10)\n"
     "; CaFile: 校验服务器证书用的 CA 证书文件 (留空用系统证书)\n"
     "; Fingerprint: 自签名服务器证书的 SHA-256 指纹 (十六进制, 可带冒号)",
     ""},
    {"PASS", "; 访客单: QrCode=1 在访客单下方打印二维码, 离开时扫描即登记离开; 0=不打印", ""},
    {"OCR", "; 证件识别 (本机识别, 不上传): Auto=1 扫描或选择证件图片后立即识别; 0=按\"识别\"按钮才识别", ""},
};

// The tables hold UTF-8 literals; IniFile encodes them to GBK when it writes.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// Seconds allows 1 to 3600, so 0 or 3601 is refused, and readInteger then returns the key's
// default.
bool allowed(Rule rule, int value)
{
    switch (rule) {
    case Rule::Any:
        return true;
    case Rule::NonNegative:
        return value >= 0;
    case Rule::ZeroToTwo:
        return value >= 0 && value <= 2;
    case Rule::Seconds:
        return value >= 1 && value <= 3600;
    }
    // A Rule value outside the cases above is allowed.
    return true;
}

} // namespace

int readInteger(const IniFile &file, Key key)
{
    const Setting &s = setting(key);
    const int value = file.readInteger(text(s.section), text(s.name), s.integerDefault);
    return allowed(s.rule, value) ? value : s.integerDefault;
}

QString readString(const IniFile &file, Key key)
{
    const Setting &s = setting(key);
    return file.readString(text(s.section), text(s.name), defaultText(key));
}

// Stores the value without checking its rule; a refused value reads back as the default.
void write(IniFile &file, Key key, int value)
{
    const Setting &s = setting(key);
    file.writeInteger(text(s.section), text(s.name), value);
}

void write(IniFile &file, Key key, const QString &value)
{
    const Setting &s = setting(key);
    file.writeString(text(s.section), text(s.name), value);
}

QString iniTemplate()
{
    QStringList blocks;
    for (const Section &section : kSections) {
        // Each block is the comment, the header, then every setting whose section name matches
        // byte for byte, in kSettings order, with its installed value, else its integer default,
        // else its text default.
        QStringList lines{text(section.comment), QStringLiteral("[%1]").arg(text(section.name))};
        for (const Setting &s : kSettings)
            if (qstrcmp(s.section, section.name) == 0)
                lines << QStringLiteral("%1=%2").arg(text(s.name), s.installed      ? text(s.installed)
                                                                    : s.integer() ? QString::number(s.integerDefault)
                                                                                  : text(s.textDefault));
        // An empty examples string adds no line.
        if (*section.examples)
            lines << text(section.examples);
        blocks << lines.join(QLatin1Char('\n'));
    }
    // The file comment comes first and blocks are parted by one blank line; for example, the
    // department section's last example line, a blank line, then the LOG comment.
    return text(kFileComment) + QLatin1Char('\n') + blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

} // namespace settingstable
