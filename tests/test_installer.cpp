// The installer: a new installation's tables are encrypted, hold the written layout and the
// first administrator with a hashed password; a second run refuses.
#include "setup/Installer.h"
#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/Passwords.h"
#include "data/Table.h"
#include "model/PassCode.h"
#include "platform/Gbk.h"
#include "settings/IniFile.h"
#include "settings/SettingsInForce.h"

#include "Installation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tuple>

namespace {

QString initProgram() { return QStringLiteral(GATE_BINARY_DIR "/app/gatedesk-init"); }

TEST(Installer, MakesEncryptedTablesDirectoriesAndSettings)
{
    QTemporaryDir tmp;
    QProcess init;
    init.start(initProgram(), {tmp.path()});
    ASSERT_TRUE(init.waitForFinished(60000));
    ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();

    QDir root(tmp.path());
    EXPECT_TRUE(root.exists(QStringLiteral("pictmp")));
    EXPECT_TRUE(root.exists(QStringLiteral("syspic")));
    for (const TableLayout *layout : layouts::all()) {
        QFile f(root.filePath(QStringLiteral("gdata/") + layout->fileName));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << layout->fileName.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.startsWith("SQLite format 3")) << "encrypted";
        EXPECT_FALSE(bytes.contains("qocmswgp"));

        // Opens with the passphrase and the page size; holds the written columns.
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(f.fileName().toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_exec(raw, "PRAGMA key='pine-elk'; PRAGMA cipher_page_size=4096;", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, QStringLiteral("PRAGMA table_info(%1)").arg(layout->sqlName()).toUtf8().constData(), -1, &st, nullptr),
                  SQLITE_OK);
        QStringList columns;
        while (sqlite3_step(st) == SQLITE_ROW)
            columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        sqlite3_close(raw);
        EXPECT_EQ(columns, layout->columns);
    }

    Table::AddPassword(kTablePassword);
    Table users(layouts::users(), root.filePath(QStringLiteral("gdata")));
    users.Open();
    EXPECT_EQ(users.RecordCount(), 1);
    EXPECT_EQ(users.FieldByName(QStringLiteral("Username")).AsString(), QStringLiteral("qocmswgp"));
    EXPECT_EQ(users.FieldByName(QStringLiteral("Userkind")).AsString(), QStringLiteral("系统管理员"));
    const QString stored = users.FieldByName(QStringLiteral("Usersn")).AsString();
    EXPECT_FALSE(stored.contains(QStringLiteral("9722")));
    EXPECT_TRUE(passwords::verify(QStringLiteral("9722"), stored));
    EXPECT_FALSE(passwords::verify(QStringLiteral("9723"), stored));

    QFile ini(root.filePath(QStringLiteral("sysst.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = gbk::decode(ini.readAll());
    for (const char *section : {"[UPLOADPRTLGROUP]", "[PRINTFONT]", "[DEPARTMENT]", "[LOG]", "[CHECK]\r\nCertCode=1\r\n"})
        EXPECT_TRUE(text.contains(QLatin1String(section))) << section;
}

// Each installation signs its passes with a key of its own; a second run leaves it as it was.
TEST(Installer, WritesAKeyOfItsOwnForThePassesCodes)
{
    QTemporaryDir first, second;
    for (const QTemporaryDir *dir : {&first, &second})
        installer::install(dir->path());
    const std::optional<QByteArray> a = passcode::readKey(first.filePath(passcode::kKeyFile));
    const std::optional<QByteArray> b = passcode::readKey(second.filePath(passcode::kKeyFile));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);

    EXPECT_THROW(installer::install(first.path()), InstallError);
    EXPECT_EQ(passcode::readKey(first.filePath(passcode::kKeyFile)), a);
    // An installation from before the key is not given one.
    QTemporaryDir older;
    installer::install(older.path());
    QFile::remove(older.filePath(passcode::kKeyFile));
    EXPECT_THROW(installer::install(older.path()), InstallError);
    EXPECT_FALSE(QFile::exists(older.filePath(passcode::kKeyFile)));
}

// The settings file a new installation starts with, byte for byte as sites have it: sites compare
// and merge theirs against it.
TEST(Installer, WritesTheKnownSettingsFileAndItsValuesAreTheDefaults)
{
    QTemporaryDir tmp;
    QProcess init;
    init.start(initProgram(), {tmp.path()});
    ASSERT_TRUE(init.waitForFinished(60000));
    ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
    QFile written(QDir(tmp.path()).filePath(QStringLiteral("sysst.ini")));
    QFile known(fixturePath(QStringLiteral("sysst.ini")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly) && known.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), known.readAll());

    // What the file says and what a missing key reads as are the same values.
    const auto values = [](const SettingsInForce &s) {
        return std::tuple(s.UploadProtocol, s.UploadServerIp, s.UploadServerPort, s.UploadLocalPort, s.UploadTimeOut, s.LineSpc,
                          s.LineFirst, s.FontSz, s.Unit, s.MaskCertCode, s.KeepVisitDays, s.KeepPictureDays, s.SignInAttempts,
                          s.SignInLockSeconds, s.CertCode, s.OverdueHours, s.OcrAuto);
    };
    const SettingsInForce fromFile = loadSettings(IniFile(written.fileName()));
    const SettingsInForce fromNothing = loadSettings(IniFile(QDir(tmp.path()).filePath(QStringLiteral("missing.ini"))));
    EXPECT_EQ(values(fromFile), values(fromNothing));
    EXPECT_EQ(values(fromFile), values(SettingsInForce{}));
    // Except the QR code on passes: new installations print it, older ones keep the written pass.
    EXPECT_TRUE(fromFile.QrCode);
    EXPECT_FALSE(fromNothing.QrCode);
}

TEST(Installer, RefusesAnExistingInstallationAndTouchesNothing)
{
    QTemporaryDir tmp;
    QProcess init;
    init.start(initProgram(), {tmp.path()});
    ASSERT_TRUE(init.waitForFinished(60000));
    ASSERT_EQ(init.exitCode(), 0);
    const QString ptm = tmp.filePath(QStringLiteral("gdata/ptm.db"));
    QFile f(ptm);
    f.open(QIODevice::ReadOnly);
    const QByteArray before = f.readAll();
    f.close();

    init.start(initProgram(), {tmp.path()});
    ASSERT_TRUE(init.waitForFinished(60000));
    EXPECT_EQ(init.exitCode(), 1);
    EXPECT_FALSE(init.readAllStandardError().isEmpty());
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), before);

    // Any single part of an installation is enough to refuse.
    QTemporaryDir partial;
    QDir(partial.path()).mkdir(QStringLiteral("syspic"));
    EXPECT_THROW(installer::install(partial.path()), InstallError);
    EXPECT_FALSE(QDir(partial.path()).exists(QStringLiteral("gdata")));
}

} // namespace
