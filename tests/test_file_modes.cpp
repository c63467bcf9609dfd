// Files holding personal data are owner-only whatever the umask: a new installation's tables,
// settings and picture folders, a picture filed into syspic and the settings written again.
#include "data/Layouts.h"
#include "data/PictureStore.h"
#include "settings/IniFile.h"

#include "FileModes.h"
#include "Installation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(FileModes, AnInstallationAndWhatTheDeskWritesIntoItAreOwnerOnlyUnderUmask000)
{
    const ScopedUmask everyoneMayRead(0);
    Installation installation;

    for (const char *folder : {"gdata", "pictmp", "syspic"})
        EXPECT_EQ(fileMode(QString::fromLatin1(folder)), 0700) << folder;
    const QStringList tables = QDir(QStringLiteral("gdata")).entryList({QStringLiteral("*.db")}, QDir::Files);
    EXPECT_GE(std::size_t(tables.size()), layouts::all().size()); // the written three and any of ours
    for (const QString &table : tables)
        EXPECT_EQ(fileMode(QStringLiteral("gdata/") + table), 0600) << table.toStdString();
    EXPECT_EQ(fileMode(QStringLiteral("sysst.ini")), 0600);
    EXPECT_EQ(fileMode(QStringLiteral("gdata/passkey")), 0600);

    // A picture put into pictmp by hand, readable by everyone, is filed owner-only.
    QFile card(QStringLiteral("pictmp/card.jpg"));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    card.write("\xFF\xD8 not really a picture");
    card.close();
    ASSERT_EQ(fileMode(card.fileName()), 0666);
    const pictures::FiledPicture filed = pictures::copyToStore(QStringLiteral("card.jpg"), 1700000000);
    ASSERT_FALSE(filed.copiedTo.isEmpty());
    EXPECT_EQ(fileMode(filed.copiedTo), 0600);

    // The settings written again stay owner-only; written where none were, they start so.
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
    EXPECT_EQ(fileMode(QStringLiteral("sysst.ini")), 0600);
    ASSERT_TRUE(QFile::remove(QStringLiteral("sysst.ini")));
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
    EXPECT_EQ(fileMode(QStringLiteral("sysst.ini")), 0600);
}

// The programs themselves, run under umask 000: what they create is owner-only, and a folder
// that was there already keeps its mode.
TEST(FileModes, ProgramsMakeOwnerOnlyFilesAndFoldersUnderUmask000)
{
    const ScopedUmask everyoneMayRead(0); // inherited by the programs started below
    QTemporaryDir dir;
    auto run = [](const QString &program, const QStringList &args, const QByteArray &input = {}) {
        QProcess p;
        p.start(program, args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString init = QStringLiteral(GATE_BINARY_DIR "/app/gatedesk-init");

    const QString fresh = dir.filePath(QStringLiteral("new/site"));
    ASSERT_EQ(run(init, {fresh}), 0);
    EXPECT_EQ(fileMode(fresh), 0700) << "the installation's own folder, made by gatedesk-init";
    EXPECT_EQ(fileMode(fresh + QStringLiteral("/gdata")), 0700);

    const QString existing = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(existing));
    ASSERT_TRUE(QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    ASSERT_EQ(run(init, {existing}), 0);
    EXPECT_EQ(fileMode(existing), 0750) << "a folder that was there keeps its mode";

    // --add-user on a store that does not exist yet makes it, owner-only; the server keeps it so.
    const QString store = dir.filePath(QStringLiteral("visits.db"));
    ASSERT_EQ(run(QStringLiteral(GATE_BINARY_DIR "/server/visit-server"), {QStringLiteral("--db"), store, QStringLiteral("--add-user"), QStringLiteral("zhang")},
                  "secret\n"),
              0);
    EXPECT_EQ(fileMode(store), 0600);
}
