// Personal data: secure deletion in every table file, the retention period, masked document
// numbers and the sign-in lock, on real table files with the scripted clock.
#include "Desk.h"
#include "Mount.h"

#include "data/AuditLog.h"
#include "data/CipherDb.h"
#include "data/Retention.h"
#include "data/Visits.h"
#include "model/UploadLink.h"
#include "session/Audit.h"
#include "platform/Gbk.h"
#include "settings/IniFile.h"
#include "settings/SettingsInForce.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeView>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Date format used for the visit Vdate column, the duty-log Ad column and the date part of each
// serial number. The snapshot and column comparisons below depend on every writer using it.
const QString kFormat = QStringLiteral("yyyy-MM-dd");
// An 18-character document number stored with every visit these tests add. The masking test
// compares both its whole form and its masked form.
const QString kCertCode = QStringLiteral("110105199003070021");

// ---- the settings ----

TEST(PrivacySettings, WrittenByTheInstallerAndReadWithDefaults)
{
    // The installation writes sysst.ini into the working directory. Its raw bytes are read so the
    // exact CRLF layout and the defaults of the PRIVACY section can be checked, not only the
    // parsed values.
    Installation installation;
    QFile file(QStringLiteral("sysst.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // The five keys must appear together, in this order, with CRLF line ends and these default
    // values.
    EXPECT_TRUE(bytes.contains("\r\n[PRIVACY]\r\nMaskCertCode=0\r\nKeepVisitDays=0\r\nKeepPictureDays=0\r\n"
                               "SignInAttempts=5\r\nSignInLockSeconds=30\r\n"));
    // The explanatory comment line is stored in GBK, so it is searched after gbk::decode rather
    // than as raw bytes.
    EXPECT_TRUE(gbk::decode(bytes).contains(QStringLiteral("; KeepVisitDays: 来访记录和值班日志保留天数, 0=永久保留")));

    // Each case pairs an ini body with the values loadSettings must produce. In the second case
    // SignInAttempts=0 is kept as 0. In the third case MaskCertCode=2 reads as false, negative
    // days as 0 and SignInAttempts=-1 as 5, so an out-of-range value falls back to its default.
    struct Case {
        const char *ini;
        bool mask;
        int keepVisits, keepPictures, attempts, seconds;
    } cases[] = {
        {"", false, 0, 0, 5, 30},                                  // an installation older than the keys
        {"[PRIVACY]\r\nMaskCertCode=1\r\nKeepVisitDays=180\r\nKeepPictureDays=30\r\nSignInAttempts=0\r\nSignInLockSeconds=60\r\n",
         true, 180, 30, 0, 60},
        {"[PRIVACY]\r\nMaskCertCode=2\r\nKeepVisitDays=-5\r\nSignInAttempts=-1\r\n", false, 0, 0, 5, 30}, // out of range
    };
    for (const Case &c : cases) {
        // Truncate drops the installer's content, so only the case's own keys exist. The empty
        // first case therefore behaves like a file without a PRIVACY section.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        file.close();
        const SettingsInForce s = loadSettings(IniFile(QStringLiteral("sysst.ini")));
        EXPECT_EQ(s.MaskCertCode, c.mask) << c.ini;
        EXPECT_EQ(s.KeepVisitDays, c.keepVisits) << c.ini;
        EXPECT_EQ(s.KeepPictureDays, c.keepPictures) << c.ini;
        EXPECT_EQ(s.SignInAttempts, c.attempts) << c.ini;
        EXPECT_EQ(s.SignInLockSeconds, c.seconds) << c.ini;
    }
}

// ---- secure deletion ----

qint64 secureDeleteSetting(sqlite3 *db)
{
    Statement q(db, QStringLiteral("PRAGMA secure_delete"), QStringLiteral("test"));
    return q.step() ? q.int64(0) : -1;
}

// Covers every .db file already under gdata plus one created here. Each goes through cipher's own
// open or create path with the table password, so each connection is set up the way the engine
// sets up its own.
TEST(SecureDelete, OnInEveryConnectionTheEngineOpens)
{
    Installation installation;
    QStringList files{QStringLiteral("new.db")};
    for (const QString &name : QDir(QStringLiteral("gdata")).entryList({QStringLiteral("*.db")}))
        files << name;
    // The lower bound keeps an empty or missing gdata directory from letting the loop below pass
    // without checking anything.
    ASSERT_GE(files.size(), 5) << "the three tables, the audit log and a new file";
    for (const QString &name : files) {
        const QString path = QDir(QStringLiteral("gdata")).filePath(name);
        // new.db does not exist yet, so it is the only name that takes the createNew path. Every
        // other name is opened as an existing file.
        sqlite3 *db = name == QStringLiteral("new.db") ? cipher::createNew(path, kTablePassword)
                                                       : cipher::openExisting(path, kTablePassword);
        EXPECT_EQ(secureDeleteSetting(db), 1) << name.toStdString();
        cipher::close(db);
    }
}

// An unkeyed file, so that the bytes on disk can be searched: a deleted name stays in a free
// page unless the connection was set up as the engine sets up its own.
TEST(SecureDelete, ADeletedNameLeavesNoBytes)
{
    const QString secret = QStringLiteral("欧阳秘密访客");
    // Both branches run in a fresh temporary directory. With the engine's set-up, the deleted name
    // must be absent from the file. Without it, the name must still be there, which shows that the
    // byte search can find it at all.
    for (const bool engineSetUp : {true, false}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scratch.db"));
        sqlite3 *db = nullptr;
        // Opened with plain sqlite3 rather than cipher::openExisting, so the file is unkeyed and
        // its bytes can be searched as text.
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        // The engine's library may delete securely by default: the other case turns it off.
        if (engineSetUp)
            cipher::setUpConnection(db, path);
        else
            cipher::exec(db, QStringLiteral("PRAGMA secure_delete = OFF;"), path);
        // The secret is put into the SQL text with arg. It contains no quote, so the statement
        // stays valid.
        cipher::exec(db, QStringLiteral("CREATE TABLE guestmg (Guestname TEXT); INSERT INTO guestmg VALUES ('甲'), ('%1'), ('乙');").arg(secret), path);
        cipher::exec(db, QStringLiteral("DELETE FROM guestmg WHERE Guestname = '%1';").arg(secret), path);
        // Closing before reading means the file is inspected in the state the connection left it
        // in.
        cipher::close(db);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The search uses the UTF-8 bytes because SQLite stores TEXT in UTF-8 in a newly created
        // database by default.
        EXPECT_EQ(file.readAll().contains(secret.toUtf8()), !engineSetUp) << "engine set-up: " << engineSetUp;
    }
}

// ---- the retention period ----

VisitRow visitOn(const QDate &day, const QString &picture)
{
    // Every row built here has the same arrival time, guest name, document number and guard. Only
    // the date and the picture name vary, so the retention tests can tell rows apart by Vdate and
    // pictures by name.
    VisitRow row;
    // The serial number is the formatted day followed by "-08-00-00", matching the fixed arrival
    // time.
    row.Vid = day.toString(kFormat) + QStringLiteral("-08-00-00");
    row.Vdate = day.toString(kFormat);
    row.Cometime = QStringLiteral("08:00:00");
    row.Leavetime = QStringLiteral("未离开");
    row.Guestname = QStringLiteral("访客");
    row.Guestcertcode = kCertCode;
    row.Picfname = picture;
    row.Guardname = QStringLiteral("qocmswgp");
    return row;
}

// A visit with its picture in syspic and a duty-log entry, `age` days before `today`.
void addDay(const QDate &today, int age)
{
    // The picture name carries the age, so for example P30.jpg belongs to the visit 30 days old.
    // That lets pictureNames() predict which files survive.
    const QDate day = today.addDays(-age);
    const QString picture = QStringLiteral("P%1.jpg").arg(age);
    VisitStore().append(visitOn(day, picture));
    // The directory is relative to the working directory that the installation set up. The file's
    // content is a placeholder.
    QFile f(QDir(pictures::kStoredDir).filePath(picture));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("jpeg");
    DutyLogStore().append(day, QStringLiteral("08:00:00"), QStringLiteral("qocmswgp"), QStringLiteral("交班"));
}

// Returns one field of every row of the layout's table, in table order.
QStringList column(const TableLayout &layout, const QString &field)
{
    QStringList out;
    for (const auto &row : Desk::rows(layout))
        out << row.at(field);
    return out;
}

// Sorted by name, so the result can be compared with pictureNames(), which sorts the same way.
QStringList storedPictures() { return QDir(pictures::kStoredDir).entryList(QDir::Files, QDir::Name); }

// A fixed day, so each age in days maps to one fixed date in every case.
const QDate kToday(2026, 12, 12);

// Groups the three things a purge may change. The defaulted == compares visits, log and pictures
// together, so one comparison shows that nothing at all moved.
struct Snapshot {
    QStringList visits, log, pictures;
    bool operator==(const Snapshot &) const = default;
};
Snapshot snapshot()
{
    return {column(layouts::visits(), QStringLiteral("Vdate")), column(layouts::dutyLog(), QStringLiteral("Ad")), storedPictures()};
}
// Turns ages into formatted dates in the order given. Rows are added oldest first, so a list in
// falling age order matches table order.
QStringList daysAgo(std::initializer_list<int> ages)
{
    QStringList out;
    for (int age : ages)
        out << kToday.addDays(-age).toString(kFormat);
    return out;
}
// For example, ages {30, 2} give "P2.jpg", "P30.jpg" after sorting, which matches the name order
// of storedPictures().
QStringList pictureNames(std::initializer_list<int> ages)
{
    QStringList out;
    for (int age : ages)
        out << QStringLiteral("P%1.jpg").arg(age);
    out.sort();
    return out;
}

// Rows and pictures are added at ages 100, 31, 30 and 2. A period of N days removes only what is
// strictly older than N, so with 30, ages 100 and 31 go and age 30 stays. A period of 0 keeps that
// kind forever. The first three count fields are visits, duty-log entries and pictures removed.
// The picture count is 2 whenever two pictures go, whether by their own period or with their
// visits.
TEST(Retention, DeletesWhatIsOlderThanThePeriods)
{
    struct Case {
        int keepVisits, keepPictures;
        std::initializer_list<int> visitsLeft, picturesLeft;
        retention::Purged counts;
        const char *why;
    } cases[] = {
        {30, 0, {30, 2}, {30, 2}, {2, 2, 2, 0}, "visits, entries and pictures older than 30 days; day 30 itself stays"},
        {0, 30, {100, 31, 30, 2}, {30, 2}, {0, 0, 2, 0}, "pictures only: every visit stays"},
        {60, 30, {31, 30, 2}, {30, 2}, {1, 1, 2, 0}, "a shorter picture period inside a visit period"},
        {30, 60, {30, 2}, {30, 2}, {2, 2, 2, 0}, "a longer picture period: pictures go with their visits"},
    };
    for (const Case &c : cases) {
        // A new installation for each case, so every case starts from empty tables and an empty
        // picture directory.
        Installation installation;
        for (int age : {100, 31, 30, 2})
            addDay(kToday, age);
        // The second argument gives the visit period first and the picture period second, as in
        // each Case.
        const retention::Purged purged = retention::purge(kToday, {c.keepVisits, c.keepPictures});
        EXPECT_EQ(column(layouts::visits(), QStringLiteral("Vdate")), daysAgo(c.visitsLeft)) << c.why;
        // The duty log is expected to follow the visit period, so it is checked against the same
        // ages as the visits.
        EXPECT_EQ(column(layouts::dutyLog(), QStringLiteral("Ad")), daysAgo(c.visitsLeft)) << c.why << ": the duty log as visits";
        EXPECT_EQ(storedPictures(), pictureNames(c.picturesLeft)) << c.why;
        EXPECT_EQ(purged.visits, c.counts.visits) << c.why;
        EXPECT_EQ(purged.dutyLogEntries, c.counts.dutyLogEntries) << c.why;
        EXPECT_EQ(purged.pictures, c.counts.pictures) << c.why;
        EXPECT_EQ(purged.picturesLeft, 0) << c.why;
        // A successful purge records the day it ran for. The failure test relies on this staying
        // unset.
        EXPECT_EQ(retention::lastPurgeDay(), kToday) << c.why;
        const QStringList kept = column(layouts::visits(), QStringLiteral("Picfname"));
        EXPECT_EQ(kept.size(), qsizetype(c.visitsLeft.size())) << c.why << ": a kept visit keeps its stored picture name";
    }
}

TEST(Retention, APictureNameFreedByAnEarlierPurgeIsNotRemovedAgainWithItsVisit)
{
    // The visit purge comes later, with the picture period still set or turned off by then.
    for (int keepPicturesLater : {30, 0}) {
        Installation installation;
        addDay(kToday, 100);
        // The first purge runs with visits kept forever and a 30-day picture period. It removes
        // only the 100-day-old picture and leaves its visit row, which still names P100.jpg.
        EXPECT_EQ(retention::purge(kToday, {0, 30}).pictures, 1);
        // The name is free again, and a newer visit's picture is given it.
        VisitStore().append(visitOn(kToday, QStringLiteral("P100.jpg")));
        QFile f(QDir(pictures::kStoredDir).filePath(QStringLiteral("P100.jpg")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // A day later the visit period removes the old row. Its picture name now belongs to
        // today's visit, whose file must survive under both picture settings.
        EXPECT_EQ(retention::purge(kToday.addDays(1), {30, keepPicturesLater}).visits, 1) << keepPicturesLater;
        EXPECT_EQ(storedPictures(), QStringList{QStringLiteral("P100.jpg")}) << keepPicturesLater << ": today's visit keeps its picture";
    }
}

TEST(Retention, AFailureLeavesRowsAndPicturesAsTheyWere)
{
    struct Case {
        const char *name;
        // Each case makes the purge fail in a different store. A null fault means the duty-log
        // table is held locked instead of the picture directory being made read-only.
        std::function<std::unique_ptr<Mount>()> fault; // nullptr: the duty log is locked instead
    } cases[] = {
        {"read-only syspic", [] {
             const QString dir = QDir::current().filePath(pictures::kStoredDir);
             // Bind-mounts the picture directory onto itself, then remounts it read-only. This
             // needs the rights to mount.
             auto m = std::make_unique<Mount>(dir, dir, nullptr, MS_BIND, QString());
             // If the bind worked but the read-only remount did not, the mount is dropped and null
             // is returned, which the loop reports as a failure rather than running a purge that
             // could not fail.
             if (m->ok() && !m->remount(MS_BIND | MS_RDONLY))
                 m.reset();
             return m;
         }},
        {"locked duty log", nullptr},
    };
    for (const Case &c : cases) {
        Installation installation;
        // Ages 100 and 31 fall outside the 30-day period used below, so a working purge would
        // remove exactly two visits. That is the count the final retry expects.
        for (int age : {100, 31, 2})
            addDay(kToday, age);
        const Snapshot before = snapshot();
        std::unique_ptr<Mount> mount;
        sqlite3 *locker = nullptr;
        if (c.fault) {
            mount = c.fault();
            if (!mount || !mount->ok()) {
                ADD_FAILURE() << "cannot make syspic read-only here";
                continue;
            }
        } else {
            locker = cipher::openExisting(QStringLiteral("gdata/logs.db"), kTablePassword);
            // BEGIN IMMEDIATE takes the write lock on logs.db and holds it until the locker is
            // closed, so the purge cannot write the duty log.
            cipher::exec(locker, QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("logs"));
        }
        EXPECT_ANY_THROW(retention::purge(kToday, {30, 0})) << c.name;
        // The fault is removed before the snapshot and the retry, so the final purge runs against
        // usable stores.
        mount.reset();
        cipher::close(locker);
        // After the throw, rows in both tables and every picture file must be exactly as they were
        // before the purge started.
        EXPECT_EQ(snapshot(), before) << c.name;
        EXPECT_FALSE(retention::lastPurgeDay().isValid()) << c.name << ": the day is not marked";
        // Once the fault is gone, the purge does its work.
        EXPECT_EQ(retention::purge(kToday, {30, 0}).visits, 2) << c.name;
    }
}

// Writes one integer key into the PRIVACY section of the installation's sysst.ini.
void setPrivacy(const QString &key, int value) { IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PRIVACY"), key, value); }

std::vector<AuditEntry> auditRows(const QString &action)
{
    std::vector<AuditEntry> out;
    // The date range is wide enough to take in every entry. Matching entries keep the order in
    // which between() returns them.
    for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
        if (e.Action == action)
            out.push_back(e);
    return out;
}

// With a 30-day visit period, the 100-day-old visit goes at the 07:00 sign-in. The 90-day-old
// visit added afterwards must survive the same day's shift change and sign-in. It goes only at the
// first shift change after midnight. Each of the two purges writes one audit entry, and none shows
// a box.
TEST(Retention, OnceADayAtTheFirstSignInOrAShiftChangeAfterMidnight)
{
    Desk d;
    setPrivacy(QStringLiteral("KeepVisitDays"), 30);
    d.platform.clock = QDateTime(kToday, QTime(7, 0));
    addDay(kToday, 100);
    d.signIn();
    EXPECT_TRUE(column(layouts::visits(), QStringLiteral("Vdate")).isEmpty()) << "the first sign-in of the day purges";

    addDay(kToday, 90);
    // SpeedButton3Click is the shift change. The sign-in after it shows that a second sign-in on
    // the same day does not purge.
    d.mainform->SpeedButton3Click(); // shift change, same day
    d.signIn();
    EXPECT_EQ(column(layouts::visits(), QStringLiteral("Vdate")), QStringList{kToday.addDays(-90).toString(kFormat)})
        << "neither a later shift change nor a later sign-in of the same day purges again";

    d.platform.clock = QDateTime(kToday.addDays(1), QTime(0, 5));
    d.mainform->SpeedButton3Click(); // the first shift change after midnight
    EXPECT_TRUE(column(layouts::visits(), QStringLiteral("Vdate")).isEmpty());

    const std::vector<AuditEntry> purges = auditRows(audit::kRetentionPurge);
    ASSERT_EQ(purges.size(), 2u);
    // The first purge removed one visit, its duty-log entry and its picture, although
    // KeepPictureDays is 0 here, so the picture went with its visit.
    EXPECT_EQ(purges[0].Detail, QStringLiteral("来访 1 条, 日志 1 条, 图片 1 张"));
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST(Retention, AFailingPurgeIsToldOnceAndTriedAgain)
{
    Desk d;
    setPrivacy(QStringLiteral("KeepVisitDays"), 30);
    // The visit is placed 100 days before whatever day the scripted clock shows, so it is outside
    // the 30-day period.
    addDay(d.platform.clock.date(), 100);
    // Holding a write lock on guestmg.db makes every purge attempt fail while the locker stays
    // open.
    sqlite3 *locker = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    cipher::exec(locker, QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("guestmg"));
    d.signIn();
    d.mainform->SpeedButton3Click();
    d.signIn();
    cipher::close(locker);
    ASSERT_EQ(d.platform.texts().size(), 1u) << "one box for two failed purges";
    EXPECT_TRUE(d.platform.texts()[0].startsWith(QStringLiteral("过期数据清理失败, 数据保持原样："))) << d.platform.texts()[0].toStdString();
    // Both failed attempts left the one visit in place.
    EXPECT_EQ(column(layouts::visits(), QStringLiteral("Vdate")).size(), 1);
    d.mainform->SpeedButton3Click(); // the lock is gone: the same day's next chance purges
    EXPECT_TRUE(column(layouts::visits(), QStringLiteral("Vdate")).isEmpty());
}

// ---- the query window after a picture-only purge, and masked numbers ----

class QueryPanel : public ::testing::Test {
protected:
    void showFirstVisit()
    {
        d.form7->show();
        child<QComboBox>(d.form7.get(), "Ekind")->setCurrentIndex(0);
        click(child<QRadioButton>(d.form7.get(), "RadioButton1"));
        child<QDateEdit>(d.form7.get(), "DateTimePicker1")->setDate(QDate(2000, 1, 1));
        child<QDateEdit>(d.form7.get(), "DateTimePicker2")->setDate(kToday);
        click(child<QAbstractButton>(d.form7.get(), "SpeedButton1"));
        auto *tree = child<QTreeView>(d.form7.get(), "TreeView1");
        ASSERT_GT(tree->model()->rowCount(), 0);
        tree->setCurrentIndex(tree->model()->index(0, 0));
    }
    // Edit6 is the box in the record panel that shows the document number.
    QString shownCertCode() { return child<QLineEdit>(d.form7.get(), "Edit6")->text(); }

    Desk d;
};

TEST_F(QueryPanel, AVisitWhosePictureWasPurgedShowsWithoutPictureOrBox)
{
    // Only the picture period is set, so the sign-in removes the 100-day-old picture file but
    // keeps the visit row that names it.
    setPrivacy(QStringLiteral("KeepPictureDays"), 30);
    d.platform.clock = QDateTime(kToday, QTime(7, 0));
    addDay(kToday, 100);
    d.signIn();
    ASSERT_TRUE(storedPictures().isEmpty());
    showFirstVisit();
    // Edit8 shows the serial number, in the form built by visitOn().
    EXPECT_EQ(child<QLineEdit>(d.form7.get(), "Edit8")->text(), kToday.addDays(-100).toString(kFormat) + QStringLiteral("-08-00-00"));
    EXPECT_TRUE(d.form7->shownPicture().isNull());
    EXPECT_TRUE(d.platform.shown.empty());
}

// Both passes run on the same desk. The visit is added only in the first pass, so the second pass
// shows the same stored row with masking on. Each pass ends by closing the window and changing
// shift, so the next pass signs in again.
TEST_F(QueryPanel, DocumentNumberMaskedOnlyWhereTheSettingSays)
{
    for (const int mask : {0, 1}) {
        setPrivacy(QStringLiteral("MaskCertCode"), mask);
        if (mask == 0)
            addDay(kToday, 3);
        d.signIn();
        showFirstVisit();
        // The masked form keeps the first six and the last four of the 18 characters and puts
        // eight asterisks between them.
        EXPECT_EQ(shownCertCode(), mask ? QStringLiteral("110105********0021") : kCertCode);
        if (mask) {
            // No run of 18 digits may remain anywhere in the shown text.
            EXPECT_FALSE(shownCertCode().contains(QRegularExpression(QStringLiteral("\\d{18}"))));
        }
        EXPECT_EQ(column(layouts::visits(), QStringLiteral("Guestcertcode")), QStringList{kCertCode}) << "the stored value stays whole";
        d.form7->close();
        d.mainform->SpeedButton3Click();
    }
}

// Masking is turned on, yet the whole number must reach both the upload record and the
// registration entry shown on the main window.
TEST(Masking, EntryFormAndUploadRecordKeepTheWholeNumber)
{
    Desk d;
    setPrivacy(QStringLiteral("MaskCertCode"), 1);
    d.signIn();
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit6", kCertCode}});
    d.selectEntry(0);
    d.mainform->BuildUploadRecord();
    // toLatin1 is enough because the number is made only of ASCII digits.
    EXPECT_TRUE(d.mainform->uploadRecord().contains(kCertCode.toLatin1()));
    EXPECT_TRUE(d.entryTexts(0).join(QLatin1Char('|')).contains(kCertCode));
}

// ---- the sign-in lock ----

class SignInLockTest : public ::testing::Test {
protected:
    QLabel *lockLabel() { return child<QLabel>(d.form4.get(), "LockLabel"); }
    // Each call is one refused sign-in with a wrong password under the same user name.
    void wrong(int times)
    {
        for (int i = 0; i < times; ++i)
            d.signIn(QStringLiteral("qocmswgp"), QStringLiteral("0000"));
    }
    // Moves the scripted clock, then runs the lock timer's handler once so the label and lock
    // state reflect the new time.
    void later(int seconds)
    {
        d.platform.clock = d.platform.clock.addSecs(seconds);
        d.form4->LockTimerTimer();
    }

    Desk d;
};

// The defaults are five attempts and 30 seconds. The fifth refusal locks. After 12 seconds the
// label shows 30 - 12 = 18 left. After another 18 the lock ends and the right password is
// accepted.
TEST_F(SignInLockTest, RefusesEverythingUntilTheCountdownEnds)
{
    wrong(4);
    EXPECT_FALSE(lockLabel()->isVisibleTo(d.form4.get())) << "four refusals do not lock";
    wrong(1);
    EXPECT_TRUE(lockLabel()->isVisibleTo(d.form4.get()));
    EXPECT_EQ(lockLabel()->text(), QStringLiteral("登录已锁定, 30 秒后可重试"));
    // The lock label must not cover the name and password boxes or either button.
    for (const char *written : {"Edit1", "Edit2", "SpeedButton1", "SpeedButton2"})
        EXPECT_FALSE(lockLabel()->geometry().intersects(child<QWidget>(d.form4.get(), written)->geometry())) << written;
    // GATE_BINARY_DIR is a build-time macro. The picture is saved, not compared.
    QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
    d.form4->grab().save(QStringLiteral(GATE_BINARY_DIR "/screenshots/signin_lock.png"));
    // Clears the boxes recorded so far, so the next check sees only what the locked attempt shows.
    d.platform.clearShown();

    d.signIn(); // the right password, while locked
    EXPECT_FALSE(d.mainform->isVisible());
    EXPECT_TRUE(d.platform.shown.empty()) << "a locked window answers on itself, not in a box";
    later(12);
    EXPECT_EQ(lockLabel()->text(), QStringLiteral("登录已锁定, 18 秒后可重试"));
    later(18);
    EXPECT_FALSE(lockLabel()->isVisibleTo(d.form4.get()));
    d.signIn();
    EXPECT_TRUE(d.mainform->isVisible());

    // Five refused entries: the attempt made during the lock is not recorded as a refusal.
    EXPECT_EQ(auditRows(audit::kSignInRefused).size(), 5u);
    const std::vector<AuditEntry> locks = auditRows(audit::kSignInLocked);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].User, QStringLiteral("qocmswgp"));
    EXPECT_EQ(auditRows(audit::kSignInAccepted).size(), 1u);
}

// Each case uses its own Desk and writes both lock keys before its refusals. 0 attempts never
// locks, even after 12 refusals. With 3 attempts the third refusal locks and two do not. The
// fixture's own desk is used only after the loop.
TEST_F(SignInLockTest, SettingsAndTheCountStartingAgain)
{
    struct Case {
        int attempts, seconds, refusals;
        bool locked;
        const char *why;
    } cases[] = {
        {0, 30, 12, false, "0 turns the lock off"},
        {3, 5, 3, true, "three attempts"},
        {3, 5, 2, false, "below the count"},
    };
    for (const Case &c : cases) {
        Desk desk;
        IniFile ini(QStringLiteral("sysst.ini"));
        ini.writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("SignInAttempts"), c.attempts);
        ini.writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("SignInLockSeconds"), c.seconds);
        for (int i = 0; i < c.refusals; ++i)
            desk.signIn(QStringLiteral("someone"), QStringLiteral("x"));
        EXPECT_EQ(child<QLabel>(desk.form4.get(), "LockLabel")->isVisibleTo(desk.form4.get()), c.locked) << c.why;
    }
    // An accepted sign-in starts the count again: 4 + 4 refusals around it do not lock.
    wrong(4);
    d.signIn();
    d.mainform->SpeedButton3Click();
    wrong(4);
    EXPECT_FALSE(lockLabel()->isVisibleTo(d.form4.get()));
}

// A new start of the desk: a session and windows of its own on the same installation.
struct Restarted {
    // The sign-in window is shown at once, so its lock label can be checked before any input.
    explicit Restarted(ScriptedPlatform &platform) : session(platform), windows(platform, session) { windows.form4->show(); }
    void signIn(const QString &password)
    {
        retype(child<QLineEdit>(windows.form4.get(), "Edit1"), QStringLiteral("qocmswgp"));
        retype(child<QLineEdit>(windows.form4.get(), "Edit2"), password);
        click(child<QAbstractButton>(windows.form4.get(), "SpeedButton1"));
    }
    QLabel *lockLabel() { return child<QLabel>(windows.form4.get(), "LockLabel"); }
    bool signedIn() { return windows.mainform->isVisible(); }
    DeskSession session;
    DeskWindows windows;
};

// Five refusals and 10 seconds later, a new start shows the remaining 20 seconds and refuses the
// accepted password. After the lock ends, three refusals in one start and two in the next reach
// five and lock again. That makes two lock entries in the audit log.
TEST_F(SignInLockTest, ANewStartOfTheDeskKeepsTheLockAndTheCount)
{
    wrong(5);
    later(10);
    {
        // The block ends this start, destroying its windows and session before the clock moves on.
        Restarted again(d.platform);
        EXPECT_TRUE(again.lockLabel()->isVisibleTo(again.windows.form4.get())) << "shown at once";
        EXPECT_EQ(again.lockLabel()->text(), QStringLiteral("登录已锁定, 20 秒后可重试"));
        again.signIn(QStringLiteral("9722"));
        EXPECT_FALSE(again.signedIn()) << "10 s into the lock";
    }
    later(20);
    {
        Restarted again(d.platform);
        EXPECT_FALSE(again.lockLabel()->isVisibleTo(again.windows.form4.get()));
        for (int i = 0; i < 3; ++i)
            again.signIn(QStringLiteral("0000"));
    }
    // Three refusals before the start and two after it make five.
    Restarted again(d.platform);
    again.signIn(QStringLiteral("0000"));
    EXPECT_FALSE(again.lockLabel()->isVisibleTo(again.windows.form4.get()));
    again.signIn(QStringLiteral("0000"));
    EXPECT_TRUE(again.lockLabel()->isVisibleTo(again.windows.form4.get()));
    EXPECT_EQ(auditRows(audit::kSignInLocked).size(), 2u);
}

// The lock begins, 5 seconds pass, then the clock goes back an hour. The new start counts the
// whole 30 seconds from the new time, not a remaining time based on the earlier clock. The sign-in
// is refused at 29 seconds and accepted at 30.
TEST_F(SignInLockTest, AClockSetBackDoesNotShortenTheLock)
{
    wrong(5);
    later(5);
    d.platform.clock = d.platform.clock.addSecs(-3600); // back an hour, then a new start
    Restarted again(d.platform);
    EXPECT_EQ(again.lockLabel()->text(), QStringLiteral("登录已锁定, 30 秒后可重试")) << "the whole time again from now";
    again.signIn(QStringLiteral("9722"));
    EXPECT_FALSE(again.signedIn());
    d.platform.clock = d.platform.clock.addSecs(29);
    again.signIn(QStringLiteral("9722"));
    EXPECT_FALSE(again.signedIn());
    d.platform.clock = d.platform.clock.addSecs(1);
    again.signIn(QStringLiteral("9722"));
    EXPECT_TRUE(again.signedIn());
    // Once over, a clock set back again does not lock anew.
    again.windows.mainform->SpeedButton3Click();
    d.platform.clock = d.platform.clock.addSecs(-3600);
    again.signIn(QStringLiteral("9722"));
    EXPECT_TRUE(again.signedIn());
}

TEST_F(SignInLockTest, AnUnusableLockTableIsToldOnceAndTheLockHoldsForTheRun)
{
    // With signin.db gone, the refusals below cannot be kept in it. The desk must tell this once,
    // name the file, and still lock and unlock within this run.
    ASSERT_TRUE(QFile::remove(QStringLiteral("gdata/signin.db")));
    d.platform.clearShown();
    wrong(5);
    const QStringList told = d.platform.texts().filter(QStringLiteral("登录锁定记录无法读写"));
    ASSERT_EQ(told.size(), 1) << d.platform.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("signin.db"))) << told[0].toStdString();
    EXPECT_TRUE(lockLabel()->isVisibleTo(d.form4.get()));
    d.signIn();
    EXPECT_FALSE(d.mainform->isVisible());
    later(30);
    d.signIn();
    EXPECT_TRUE(d.mainform->isVisible()) << "the guard still signs in";
}

} // namespace
