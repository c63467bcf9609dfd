// Faults of the disk and the files under a running desk: each gives the engine's error (or the
// settings file's) in the standard error box, the window carries on, the operation works once
// the fault is gone, and nothing stored before is lost.
#include "Desk.h"
#include "Mount.h"

#include "data/CipherDb.h"
#include "model/VisitEntry.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRadioButton>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

// Which operation a case retries, first with the fault in place and then without it.
enum class Action { RegisterAndSave, ShiftChange, Settings };

// inject runs after the baseline has been stored and remove runs before the retry; errorContains
// is matched against the last error box shown for the faulted attempt.
struct FaultCase {
    const char *name;
    Action action;
    bool gdataOnSmallDisk; // gdata moved onto a 1 MB file system of the test's own
    std::function<void(class FaultTest &)> inject;
    std::function<void(class FaultTest &)> remove;
    const char *errorContains; // in the error box
};

// Makes gtest print a case by its name rather than as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<FaultCase> {
public:
    Desk d;
    std::unique_ptr<Mount> disk;   // declared after the desk: taken down before it
    // Declared after disk, so the bind mount is taken down before the small file system beneath
    // it.
    std::unique_ptr<Mount> readOnly;
    sqlite3 *locker = nullptr;
    // Counts registrations so that names run 访客1, 访客2 and so on; the fourth registration in a test
    // is the 访客4 the cases look for.
    int visitors = 0;

    // The destructor body runs before any member is destroyed, so the locking connection is closed
    // while the desk and mounts still exist.
    ~FaultTest() override { cipher::close(locker); }

    QString path(const QString &relative) { return d.installation.file(relative); }

    // gdata is renamed away, an empty gdata takes its place, a 1 MB tmpfs is mounted on it and the
    // files are copied back onto it, so the desk's tables now live on a file system that can fill
    // up.
    void moveDataToSmallDisk()
    {
        QDir root(d.installation.path());
        ASSERT_TRUE(root.rename(QStringLiteral("gdata"), QStringLiteral("gdata.orig")));
        ASSERT_TRUE(root.mkdir(QStringLiteral("gdata")));
        disk = std::make_unique<Mount>(QStringLiteral("tmpfs"), path(QStringLiteral("gdata")), "tmpfs", 0UL,
                                       QStringLiteral("size=1m"));
        // GTEST_SKIP and a failing ASSERT only return from this helper, which is why the test
        // checks IsSkipped and HasFatalFailure afterwards.
        if (!disk->ok())
            GTEST_SKIP() << "cannot mount a small file system here: " << disk->why().toStdString();
        const QDir from(path(QStringLiteral("gdata.orig")));
        // Only regular files are copied; subfolders of gdata.orig are not.
        for (const QString &f : from.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(from.filePath(f), path(QStringLiteral("gdata/") + f)));
    }

    void registerVisitor()
    {
        const QString name = QStringLiteral("访客%1").arg(++visitors);
        // Moving the scripted clock on by five seconds before each registration gives successive
        // visitors different times.
        d.platform.clock = d.platform.clock.addSecs(5);
        d.registerVisitor({{"Edit2", name}, {"Edit3", QStringLiteral("公司")}});
    }
    // A linear search of the top-level items that compares the name parsed from column 0; it
    // returns -1 when no entry has that name.
    int indexOf(const QString &name)
    {
        for (int i = 0; i < d.tree()->topLevelItemCount(); ++i)
            if (entry::nameValue(d.entryAt(i)->text(0)) == name)
                return i;
        return -1;
    }
    void save(const QString &name)
    {
        const int i = indexOf(name);
        ASSERT_GE(i, 0) << name.toStdString();
        d.selectEntry(i);
        // Saving means selecting the entry and triggering the N3 action of the entry menu; the
        // ASSERT stops this helper early if the name is not on the list.
        d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    }
    void shiftChange()
    {
        click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    }
    void saveSettings(const QString &ip)
    {
        // While the settings window is modal, the hook types the address into form2's Edit1 and
        // presses its SpeedButton1. It captures ip by reference, which is only sound because the
        // hook is cleared before this function returns.
        d.platform.onModal = [&](QWidget *) {
            retype(child<QLineEdit>(d.form2.get(), "Edit1"), ip);
            click(child<QAbstractButton>(d.form2.get(), "SpeedButton1"));
        };
        click(child<QAbstractButton>(d.mainform.get(), "SpeedButton5"));
        // Cleared so that later modal windows are not typed into.
        d.platform.onModal = nullptr;
    }
    QString storedIp() { return d.session.settingsFile().readString(QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadServerIp"), {}); }
};

// Keeps only messages of the Error kind, in the order they were shown, so that back() is the most
// recent one.
QStringList errorsOf(const ScriptedPlatform &p)
{
    QStringList out;
    for (const ShownMessage &m : p.shown)
        if (m.kind == ShownMessage::Error)
            out << m.text;
    return out;
}

// Writes 4096-byte blocks until write returns 0 or -1, which leaves the file system full. On the 1
// MB tmpfs this is at most 256 blocks, so no loop counter is needed.
void fillDisk(FaultTest &t)
{
    const int fd = ::open(t.path(QStringLiteral("gdata/filler")).toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'x');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    ::close(fd);
}

// Overwrites 64 bytes at offset 1000 in every 4096-byte block except the first. For a 16384-byte
// file that hits the blocks at 4096, 8192 and 12288 and leaves the file's start intact.
void breakMiddleOf(const QString &file)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Needs at least three blocks so that there are middle blocks to damage.
    ASSERT_GE(f.size(), 3 * 4096) << "a table of several pages";
    for (qint64 page = 4096; page + 4096 <= f.size(); page += 4096) {
        f.seek(page + 1000);
        f.write(QByteArray(64, '\xA5'));
    }
}

// A read-only view of a file or directory mounted over it. Running as root, permissions would
// not stop a write; a read-only mount does. Files the desk holds open already (the journal)
// stay writable through the mount they were opened on.
void bindReadOnly(FaultTest &t, const QString &relative)
{
    const QString target = t.path(relative);
    // The path is bind-mounted onto itself first; the read-only flag only takes effect through a
    // second remount, since Linux ignores MS_RDONLY on the first bind.
    t.readOnly = std::make_unique<Mount>(target, target, nullptr, MS_BIND, QString());
    if (!t.readOnly->ok())
        GTEST_SKIP() << "cannot bind-mount here: " << t.readOnly->why().toStdString();
    ASSERT_TRUE(t.readOnly->remount(MS_BIND | MS_RDONLY)) << std::strerror(errno);
}

const FaultCase kCases[] = {
    {"ReadOnlyData", Action::RegisterAndSave, false, [](FaultTest &t) { bindReadOnly(t, QStringLiteral("gdata")); },
     [](FaultTest &t) { t.readOnly.reset(); }, "readonly"},
    {"ReadOnlyDataAtShiftChange", Action::ShiftChange, false, [](FaultTest &t) { bindReadOnly(t, QStringLiteral("gdata")); },
     [](FaultTest &t) { t.readOnly.reset(); }, "logs.db"},
    {"FullDisk", Action::RegisterAndSave, true, fillDisk,
     [](FaultTest &t) { ASSERT_TRUE(QFile::remove(t.path(QStringLiteral("gdata/filler")))); }, "gdata/"},
    {"FullDiskAtShiftChange", Action::ShiftChange, true, fillDisk,
     [](FaultTest &t) { ASSERT_TRUE(QFile::remove(t.path(QStringLiteral("gdata/filler")))); }, "logs.db"},
    {"MissingVisitsTable", Action::RegisterAndSave, false,
     [](FaultTest &t) { ASSERT_TRUE(QFile::rename(t.path(QStringLiteral("gdata/guestmg.db")), t.path(QStringLiteral("guestmg.away")))); },
     [](FaultTest &t) { ASSERT_TRUE(QFile::rename(t.path(QStringLiteral("guestmg.away")), t.path(QStringLiteral("gdata/guestmg.db")))); },
     "gdata/guestmg.db"},
    {"MissingDutyLog", Action::ShiftChange, false,
     [](FaultTest &t) { ASSERT_TRUE(QFile::rename(t.path(QStringLiteral("gdata/logs.db")), t.path(QStringLiteral("logs.away")))); },
     [](FaultTest &t) { ASSERT_TRUE(QFile::rename(t.path(QStringLiteral("logs.away")), t.path(QStringLiteral("gdata/logs.db")))); },
     "gdata/logs.db"},
    {"LockedVisitsTable", Action::RegisterAndSave, false,
     [](FaultTest &t) {
         // A second connection holding an exclusive transaction keeps the desk from writing into
         // guestmg.db until remove rolls it back.
         t.locker = cipher::openExisting(t.path(QStringLiteral("gdata/guestmg.db")), kTablePassword);
         cipher::exec(t.locker, QStringLiteral("BEGIN EXCLUSIVE"), QStringLiteral("locker"));
     },
     [](FaultTest &t) {
         cipher::exec(t.locker, QStringLiteral("ROLLBACK"), QStringLiteral("locker"));
         cipher::close(t.locker);
         // Set to null so the destructor does not close this handle a second time.
         t.locker = nullptr;
     },
     "locked"},
    {"UnwritableSettingsFile", Action::Settings, false,
     [](FaultTest &t) { bindReadOnly(t, QStringLiteral("sysst.ini")); }, [](FaultTest &t) { t.readOnly.reset(); },
     "Unable to write to sysst.ini"},
};

TEST_P(FaultTest, TheDeskCarriesOnAndNothingStoredIsLost)
{
    const FaultCase &c = GetParam();
    // The data is moved onto the small disk before sign-in, so the desk opens its tables there
    // from the start.
    if (c.gdataOnSmallDisk) {
        moveDataToSmallDisk();
        if (IsSkipped() || HasFatalFailure())
            return;
    }
    d.signIn();
    // Stored before the fault: two visits, one duty-log row, the settings file.
    registerVisitor();
    registerVisitor();
    registerVisitor();
    save(QStringLiteral("访客1"));
    save(QStringLiteral("访客2"));
    shiftChange();
    // A successful shift change hides the main window, so the guard signs in again before the
    // settings are saved.
    d.signIn();
    saveSettings(QStringLiteral("10.0.0.1"));
    // Before the fault, not a single message of any kind may have been shown.
    ASSERT_TRUE(d.platform.texts().isEmpty()) << d.platform.texts().join(u'|').toStdString();
    // These snapshots are compared with the tables after the retry.
    const auto visitsBefore = Desk::rows(layouts::visits());
    const auto logsBefore = Desk::rows(layouts::dutyLog());
    const auto usersBefore = Desk::rows(layouts::users());
    ASSERT_EQ(visitsBefore.size(), 2u);
    ASSERT_EQ(logsBefore.size(), 1u);

    c.inject(*this);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Cleared so that only the faulted attempt's messages are examined.
    d.platform.clearShown();
    switch (c.action) {
    case Action::RegisterAndSave:
        // This registers 访客4, the fifth visitor counted being impossible here since visitors
        // reaches exactly 4.
        registerVisitor(); // its journal write may fail already
        save(QStringLiteral("访客4"));
        EXPECT_GE(indexOf(QStringLiteral("访客4")), 0) << "the entry stays in the list";
        break;
    case Action::ShiftChange:
        shiftChange();
        EXPECT_TRUE(d.mainform->isVisible()) << "the guard stays on duty";
        break;
    case Action::Settings:
        saveSettings(QStringLiteral("10.0.0.2"));
        break;
    }
    const QStringList errors = errorsOf(d.platform);
    ASSERT_FALSE(errors.isEmpty()) << "no error shown";
    // Only the latest error is matched, because an earlier one such as a failed journal write may
    // come first.
    EXPECT_TRUE(errors.back().contains(QLatin1String(c.errorContains))) << errors.join(u'|').toStdString();
    EXPECT_TRUE(d.mainform->isVisible());

    c.remove(*this);
    d.platform.clearShown();
    switch (c.action) {
    case Action::RegisterAndSave:
        save(QStringLiteral("访客4"));
        // Once the save succeeds, the entry leaves the list.
        EXPECT_EQ(indexOf(QStringLiteral("访客4")), -1);
        break;
    case Action::ShiftChange:
        shiftChange();
        // A shift change that succeeds closes the main window, and signing in again brings it back
        // for the checks that follow.
        EXPECT_FALSE(d.mainform->isVisible());
        d.signIn();
        break;
    case Action::Settings:
        saveSettings(QStringLiteral("10.0.0.3"));
        EXPECT_EQ(storedIp(), QStringLiteral("10.0.0.3"));
        break;
    }
    EXPECT_TRUE(d.platform.texts().isEmpty()) << d.platform.texts().join(u'|').toStdString();

    // Nothing stored before is lost; what the retry stored is there once.
    auto visits = Desk::rows(layouts::visits());
    auto logs = Desk::rows(layouts::dutyLog());
    EXPECT_EQ(Desk::rows(layouts::users()), usersBefore);
    // The retry adds exactly one row to the table its action writes. RegisterAndSave expects 2 + 1
    // visits and 1 log row, ShiftChange expects 2 visits and 1 + 1 log rows, and Settings expects
    // no new rows.
    const std::size_t newVisits = c.action == Action::RegisterAndSave ? 1 : 0;
    const std::size_t newLogs = c.action == Action::ShiftChange ? 1 : 0;
    ASSERT_EQ(visits.size(), visitsBefore.size() + newVisits);
    ASSERT_EQ(logs.size(), logsBefore.size() + newLogs);
    // Comparing the earlier rows as a prefix shows they are still first and unchanged.
    EXPECT_TRUE(std::equal(visitsBefore.begin(), visitsBefore.end(), visits.begin()));
    EXPECT_TRUE(std::equal(logsBefore.begin(), logsBefore.end(), logs.begin()));
    if (newVisits) {
        EXPECT_EQ(visits.back().at(QStringLiteral("Guestname")), QStringLiteral("访客4"));
    }
    if (c.action != Action::Settings) {
        // Cases other than Settings must leave the address stored at the baseline untouched.
        EXPECT_EQ(storedIp(), QStringLiteral("10.0.0.1"));
    }
    // A restart after the fault brings back the list as it now stands.
    Tmainform fresh(d.platform, d.session);
    // A second main window over the same platform and session rebuilds the list from storage, and
    // it must match the list the running window shows.
    fresh.RestoreVisitList();
    EXPECT_EQ(fresh.visitListTexts(), d.mainform->visitListTexts());
}

// Test names end with the case name, for example
// Faults/FaultTest.TheDeskCarriesOnAndNothingStoredIsLost/FullDisk.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// A table damaged in the middle: reading and saving give the engine's error, the desk carries
// on, the other tables are untouched, and with the file put back every stored row is there.
TEST(DamagedTable, ReadingAndSavingGiveTheEngineErrorAndTheDeskCarriesOn)
{
    Desk d;
    d.signIn();
    // Forty visits, each with a 200-character company, make the visits table large enough for
    // breakMiddleOf's three-block minimum. Each one is saved at once from index 0, so the list
    // ends up empty.
    for (int i = 1; i <= 40; ++i) {
        d.platform.clock = d.platform.clock.addSecs(3);
        d.registerVisitor({{"Edit2", QStringLiteral("访客%1").arg(i)}, {"Edit3", QString(200, QChar(u'甲'))}});
        d.selectEntry(0);
        d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    }
    ASSERT_TRUE(d.platform.texts().isEmpty());
    const auto visitsBefore = Desk::rows(layouts::visits());
    const auto logsBefore = Desk::rows(layouts::dutyLog());
    // An intact copy is kept so the table can be put back at the end.
    ASSERT_TRUE(QFile::copy(QStringLiteral("gdata/guestmg.db"), QStringLiteral("guestmg.good")));

    breakMiddleOf(QStringLiteral("gdata/guestmg.db"));
    // Reading the damaged table has to throw TableError; returning normally is recorded as a
    // failure.
    try {
        Desk::rows(layouts::visits());
        ADD_FAILURE() << "a damaged table was read without an error";
    } catch (const TableError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("数据表 gdata/guestmg.db 错误"))) << e.what();
    }
    d.registerVisitor({{"Edit2", QStringLiteral("访客X")}});
    d.selectEntry(0);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    ASSERT_FALSE(errorsOf(d.platform).isEmpty()) << "saving into a damaged table gave no error";
    EXPECT_TRUE(errorsOf(d.platform).back().startsWith(QStringLiteral("数据表 gdata/guestmg.db 错误"))) << errorsOf(d.platform).back().toStdString();
    // 访客X, whose save failed, is the one entry left.
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1) << "the entry stays in the list";
    EXPECT_TRUE(d.mainform->isVisible());
    EXPECT_EQ(Desk::rows(layouts::dutyLog()), logsBefore);

    // The shift change does not need the damaged table.
    d.platform.clearShown();
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    EXPECT_TRUE(d.platform.texts().isEmpty());
    d.signIn();

    // With the intact copy back in place, saving 访客X at index 0 must add exactly one row after the
    // forty stored earlier.
    ASSERT_TRUE(QFile::remove(QStringLiteral("gdata/guestmg.db")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("guestmg.good"), QStringLiteral("gdata/guestmg.db")));
    d.selectEntry(0);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    const auto visits = Desk::rows(layouts::visits());
    ASSERT_EQ(visits.size(), visitsBefore.size() + 1);
    EXPECT_TRUE(std::equal(visitsBefore.begin(), visitsBefore.end(), visits.begin()));
}

// Another tool of the site reading the visits file while the guard works: the journal's write and
// the save wait for it instead of failing with "database is locked".
TEST(SharedTable, AReaderForAMomentDelaysTheDeskInsteadOfFailingIt)
{
    Desk d;
    d.signIn();
    // The main thread spins until the reader holds its read transaction, so that the desk's writes
    // fall inside the reader's 300 ms window.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
        cipher::exec(db, QStringLiteral("BEGIN; SELECT count(*) FROM guestmg;"), QStringLiteral("reader"));
        reading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cipher::exec(db, QStringLiteral("COMMIT"), QStringLiteral("reader"));
        cipher::close(db);
    });
    while (!reading)
        std::this_thread::yield();
    d.registerVisitor({{"Edit2", QStringLiteral("访客1")}});
    d.selectEntry(0);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    // Joined before any check, so the reader's transaction has ended by the time the tables are
    // read.
    reader.join();
    EXPECT_TRUE(d.platform.texts().isEmpty()) << d.platform.texts().join(u'|').toStdString();
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 1u);
    // An empty list shows that the save went through despite the wait.
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
}

// How many fault cases ran, for the test log.
class CaseCount : public ::testing::Environment {
public:
    void TearDown() override
    {
        // kCases has eight rows, so this prints 9 fault cases (8 table-driven, 1 damaged table).
        std::printf("[ faults   ] %zu fault cases (%zu table-driven, 1 damaged table)\n", std::size(kCases) + 1, std::size(kCases));
    }
};
// Registered during static initialisation; gtest takes ownership of the environment and calls
// TearDown after all tests have run.
const auto *const kCaseCount = ::testing::AddGlobalTestEnvironment(new CaseCount);

} // namespace
