/*
 * Sets up a fresh installation in a folder. It refuses if the data folder, either picture folder
 * or the settings file is already there, and makes the folders owner-only. It creates each table
 * layout as an encrypted file with its indexes, adds the desk's own tables and the first account,
 * then writes the default settings. A refused or failed folder or settings write throws
 * InstallError naming the path.
 */
#include "app/Installer.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/OwnTables.h"
#include "data/Table.h"
#include "data/Users.h"
#include "platform/Gbk.h"
#include "platform/PrivateFiles.h"
#include "settings/SignedInUser.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace installer {

namespace {

// The '\n' line ends become "\r\n" and the text is encoded in GBK when it is written.
const char *const kIniText = R"(; 门卫来访登记系统设置文件 (GBK 编码)
; 上传服务器设置: UploadProtocol 1=TCP 2=UDP
[UPLOADPRTLGROUP]
UploadProtocol=1
UploadServerIp=0.0.0.0
UploadServerPort=0
UploadLocalPort=0
UploadTimeOut=2

; 访客单打印格式, 单位为打印机点
[PRINTFONT]
LineSpc=60
LineFirst=10
FontSz=10

; 被访部门: Dp0 至 Dp19, 遇到第一个空项为止
[DEPARTMENT]
;Dp0=办公室
;Dp1=保卫处

; 单位名称
[LOG]
Unit=

; 证件号码校验(身份证、驾驶证): 0=不校验, 号码按输入原样保存
; 1=号码框旁提示错误原因, 号码去掉首尾空格、全角转半角后保存(默认)
; 2=同1, 登记时号码未通过校验须确认
[CHECK]
CertCode=1

; 在场人员: 访客进入超过 OverdueHours 小时仍未离开, 在访问列表中以红色显示; 0 不提示
[ONSITE]
OverdueHours=0

; 个人信息保护
; MaskCertCode: 1=证件号码在屏幕和打印件上部分隐藏 (登记表单和保存的记录保持完整)
; KeepVisitDays: 来访记录和值班日志保留天数, 0=永久保留
; KeepPictureDays: 证件图片保留天数, 0=与来访记录相同
; SignInAttempts: 连续登录失败几次后锁定登录窗口, 0=不锁定
; SignInLockSeconds: 锁定秒数
[PRIVACY]
MaskCertCode=0
KeepVisitDays=0
KeepPictureDays=0
SignInAttempts=5
SignInLockSeconds=30
)";

// Every column is TEXT NOT NULL DEFAULT ''. An index over columns A and B of table T is named
// "T_A_B" and created on ("A","B").
void createTable(const QString &dir, const TableLayout &layout)
{
    const QString path = QDir(dir).filePath(layout.fileName);
    sqlite3 *db = cipher::createNew(path, kTablePassword);
    try {
        QStringList cols;
        for (const QString &c : layout.columns)
            cols << QStringLiteral("\"%1\" TEXT NOT NULL DEFAULT ''").arg(c);
        // The page size is set before the transaction. The table and all its indexes are then
        // created between one BEGIN and COMMIT in a single exec.
        QString sql = QStringLiteral("PRAGMA cipher_page_size = %1; BEGIN; CREATE TABLE \"%2\" (%3);")
                          .arg(kCipherPageSize)
                          .arg(layout.sqlName(), cols.join(QStringLiteral(", ")));
        for (const QStringList &index : layout.indexes)
            sql += QStringLiteral("CREATE INDEX \"%1_%2\" ON \"%1\" (\"%3\");")
                       .arg(layout.sqlName(), index.join(QLatin1Char('_')), index.join(QStringLiteral("\",\"")));
        sql += QStringLiteral("COMMIT;");
        cipher::exec(db, sql, path);
    } catch (...) {
        cipher::close(db);
        throw;
    }
    cipher::close(db);
}

} // namespace

void install(const QString &dir)
{
    QDir root(dir);
    // All four names are checked before anything is made, so an existing installation is never
    // partly overwritten.
    const QStringList parts{kDataDir, QStringLiteral("pictmp"), QStringLiteral("syspic"), QStringLiteral("sysst.ini")};
    for (const QString &part : parts)
        if (QFileInfo::exists(root.filePath(part)))
            throw InstallError(QStringLiteral("%1 已存在, 不覆盖已有的安装").arg(root.filePath(part)).toStdString());

    // Everything below holds personal data: owner-only whatever the umask. The installation's
    // own folder too, when made here; one that exists keeps its mode.
    const QString absolute = QDir(dir).absolutePath();
    // Only a missing root is created: its parents through mkpath, and the root itself owner-only.
    if (!QFileInfo(absolute).isDir()
        && (!QDir().mkpath(QFileInfo(absolute).absolutePath()) || !privatefiles::makeFolder(absolute)))
        throw InstallError(QStringLiteral("无法创建目录 %1").arg(absolute).toStdString());
    for (const QString &d : {kDataDir, QStringLiteral("pictmp"), QStringLiteral("syspic")})
        if (!privatefiles::makeFolder(root.filePath(d)))
            throw InstallError(QStringLiteral("无法创建目录 %1").arg(root.filePath(d)).toStdString());

    const QString dataDir = root.filePath(kDataDir);
    for (const TableLayout *layout : layouts::all())
        createTable(dataDir, *layout);
    owntables::createMissing(dataDir);

    Table::AddPassword(kTablePassword);
    UserStore(dataDir).add(kFirstUser, kAdministratorKind, kFirstPassword); // the first account may manage users

    // QSaveFile replaces the file only on commit. ensureFile makes it owner-only first, and the
    // conditions stop at the first failure.
    QSaveFile ini(root.filePath(QStringLiteral("sysst.ini")));
    if (!privatefiles::ensureFile(ini.fileName()) || !ini.open(QIODevice::WriteOnly) || ini.write(gbk::encode(QString::fromUtf8(kIniText).replace(QLatin1Char('\n'), QStringLiteral("\r\n")))) < 0
        || !ini.commit())
        throw InstallError(QStringLiteral("无法写入 %1").arg(ini.fileName()).toStdString());
}

} // namespace installer
