// Crash safety with a real process: crash_driver runs the desk's operations and is killed with
// SIGKILL at many moments. Afterwards every table is sound, every acknowledged row is stored
// exactly once, every picture is in pictmp or syspic whole, and a restart brings back the visit
// list as it was acknowledged (or as the operation under way had just made it).
#include "setup/Installer.h"
#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "model/VisitEntry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sqlite3.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kKillPoints = 6; // every driver start costs seconds under the sanitizers
#else
constexpr int kKillPoints = 20;
#endif

using VisitList = std::vector<QStringList>;

struct Ack {
    QString line; // the whole line, to compare with the uninterrupted run
    QString op;
    QStringList detail;
    VisitList list;
};

struct Output {
    bool ready = false;
    bool done = false;
    std::vector<Ack> acks;
    std::optional<VisitList> restored;
};

VisitList parseList(const QString &json)
{
    VisitList out;
    for (const QJsonValue &e : QJsonDocument::fromJson(json.toUtf8()).array()) {
        QStringList texts;
        for (const QJsonValue &t : e.toArray())
            texts << t.toString();
        out.push_back(texts);
    }
    return out;
}

// Only whole lines count: a line without its newline was cut short by the kill.
Output parseOutput(const QByteArray &bytes)
{
    Output out;
    const qsizetype end = bytes.lastIndexOf('\n');
    const QList<QByteArray> lines = end < 0 ? QList<QByteArray>() : bytes.left(end).split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        if (line == QLatin1String("ready"))
            out.ready = true;
        else if (line == QLatin1String("done"))
            out.done = true;
        else if (line.startsWith(QLatin1String("restored\t")))
            out.restored = parseList(line.section(QLatin1Char('\t'), 1));
        else if (line.startsWith(QLatin1String("ack "))) {
            const QStringList head = line.section(QLatin1Char('\t'), 0, 0).split(QLatin1Char(' '));
            out.acks.push_back({line, head.value(2), head.mid(3), parseList(line.section(QLatin1Char('\t'), 1))});
        } else
            ADD_FAILURE() << "unexpected driver output: " << raw.toStdString();
    }
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray sha1(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex(); }

// One run of the driver with its stdout in a file, so that it never waits on a pipe the test
// is not reading. With a kill delay it is killed that long after it says "ready".
struct DriverRun {
    Output output;
    qint64 opsMs = 0; // from "ready" to the end
    bool killed = false;
    int exitCode = -1;
};

DriverRun runDriver(const QString &mode, const QString &dir, std::optional<qint64> killAfterUs = std::nullopt)
{
    const QString outFile = dir + QStringLiteral(".out");
    QFile::remove(outFile);
    QProcess p;
    p.setStandardOutputFile(outFile);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CRASH_DRIVER), {mode, dir});
    DriverRun run;
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << "crash_driver did not start";
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    while (!readAll(outFile).startsWith("ready\n") && p.state() == QProcess::Running && clock.elapsed() < 60000)
        QThread::usleep(200);
    QElapsedTimer ops;
    ops.start();
    if (killAfterUs) {
        while (ops.nsecsElapsed() / 1000 < *killAfterUs && p.state() == QProcess::Running)
            QThread::usleep(50);
        if (p.state() == QProcess::Running) {
            ::kill(pid_t(p.processId()), SIGKILL);
            run.killed = true;
        }
    }
    if (!p.waitForFinished(120000)) {
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        ADD_FAILURE() << "crash_driver did not finish";
    }
    run.opsMs = ops.elapsed();
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = parseOutput(readAll(outFile));
    return run;
}

// A visit row as the driver makes it unique: serial number and name.
using RowKey = std::pair<QString, QString>;

struct Stored {
    std::map<RowKey, int> visitCount;
    std::map<RowKey, QString> picfname;
    QStringList dutyNotes;
};

sqlite3 *openTable(const QString &dir, const QString &file)
{
    return cipher::openExisting(QDir(dir).filePath(QStringLiteral("gdata/") + file), kTablePassword);
}

void expectIntact(const QString &dir)
{
    // The journal of the visit list lives in guestmg.db.
    for (const char *file : {"ptm.db", "guestmg.db", "logs.db"}) {
        const QString name = QLatin1String(file);
        SCOPED_TRACE(file);
        try {
            sqlite3 *db = openTable(dir, name);
            Statement check(db, QStringLiteral("PRAGMA integrity_check"), name);
            ASSERT_TRUE(check.step());
            EXPECT_EQ(check.text(0), QStringLiteral("ok"));
            cipher::close(db);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }
}

Stored readStored(const QString &dir)
{
    Stored s;
    sqlite3 *visits = openTable(dir, QStringLiteral("guestmg.db"));
    {
        Statement q(visits, QStringLiteral("SELECT Vid, Guestname, Picfname FROM guestmg"), QStringLiteral("guestmg"));
        while (q.step()) {
            const RowKey key{q.text(0), q.text(1)};
            ++s.visitCount[key];
            s.picfname[key] = q.text(2);
        }
    }
    cipher::close(visits);
    sqlite3 *logs = openTable(dir, QStringLiteral("logs.db"));
    {
        Statement q(logs, QStringLiteral("SELECT \"As\" FROM logs ORDER BY rowid"), QStringLiteral("logs"));
        while (q.step())
            s.dutyNotes << q.text(0);
    }
    cipher::close(logs);
    return s;
}

RowKey keyOf(const QStringList &detail) { return {detail.value(0), detail.value(1)}; }

RowKey keyOfEntry(const QStringList &texts)
{
    return {entry::lineValue(texts.value(1 + entry::Serial), entry::Serial), entry::nameValue(texts.value(0))};
}

// Every file of syspic that is not a temporary, by content.
std::map<QByteArray, QStringList> storedPictures(const QString &dir, int *partials)
{
    std::map<QByteArray, QStringList> out;
    const QDir syspic(QDir(dir).filePath(QStringLiteral("syspic")));
    for (const QString &name : syspic.entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(".part"))) {
            ++*partials;
            continue;
        }
        out[sha1(readAll(syspic.filePath(name)))] << name;
    }
    return out;
}

class CrashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The uninterrupted run: the acknowledgements every killed run must repeat, and the time
        // its operations take, over which the kill points are spread.
        reference_ = new DriverRun(runDriver(QStringLiteral("run"), freshInstallation(QStringLiteral("reference"))));
    }
    static void TearDownTestSuite()
    {
        delete reference_;
        reference_ = nullptr;
        delete root_;
        root_ = nullptr;
    }

    static QString freshInstallation(const QString &name)
    {
        if (!root_)
            root_ = new QTemporaryDir;
        // Copies of one installation: the same salts, so the checks derive each key only once.
        const QDir root(root_->path());
        const QString dir = root.filePath(name);
        if (!root.exists(QStringLiteral("template")))
            installer::install(root.filePath(QStringLiteral("template")));
        for (const QString &sub : {QStringLiteral(""), QStringLiteral("gdata"), QStringLiteral("pictmp"), QStringLiteral("syspic")}) {
            const QDir from(root.filePath(QStringLiteral("template/") + sub));
            root.mkpath(QDir(dir).filePath(sub));
            for (const QString &f : from.entryList(QDir::Files))
                QFile::copy(from.filePath(f), QDir(dir).filePath(sub + QLatin1Char('/') + f));
        }
        return dir;
    }

    static QTemporaryDir *root_;
    static DriverRun *reference_;
};

QTemporaryDir *CrashTest::root_ = nullptr;
DriverRun *CrashTest::reference_ = nullptr;

TEST_F(CrashTest, TheUninterruptedRunCoversEveryOperation)
{
    const DriverRun &ref = *reference_;
    ASSERT_TRUE(ref.output.done);
    EXPECT_EQ(ref.exitCode, 0);
    std::map<QString, int> ops;
    for (const Ack &a : ref.output.acks)
        ++ops[a.op];
    for (const char *op : {"picture", "register", "gone", "amend", "save", "remove", "dutylog"})
        EXPECT_GE(ops[QLatin1String(op)], 1) << op;
    std::printf("[ crash    ] %zu operations in %lld ms\n", ref.output.acks.size(), static_cast<long long>(ref.opsMs));
}

TEST_F(CrashTest, KilledAtAnyMomentNothingAcknowledgedIsLostOrDoubled)
{
    const DriverRun &ref = *reference_;
    ASSERT_TRUE(ref.output.done);
    const std::vector<Ack> &all = ref.output.acks;

    // Pictures by file name, and which visitor carries which.
    std::map<QString, QByteArray> pictureSha;
    std::map<QString, QByteArray> visitorPicture; // visitor name -> sha
    QString lastPicture;
    for (const Ack &a : all) {
        if (a.op == QLatin1String("picture")) {
            pictureSha[a.detail.value(0)] = a.detail.value(1).toLatin1();
            lastPicture = a.detail.value(0);
        } else if (a.op == QLatin1String("register")) {
            if (!lastPicture.isEmpty())
                visitorPicture[a.detail.value(1)] = pictureSha[lastPicture];
            lastPicture.clear();
        }
    }

    std::mt19937 gen(7u);
    int killPoints = 0;
    int pendingSeen = 0;   // restarts that found the operation under way already done
    int unfiledLater = 0;  // pictures filed by a killed save whose row was never stored
    std::map<QString, int> killedDuring;
    for (int i = 0; i < kKillPoints; ++i) {
        // Stepped over the whole run, each at a random place within its step.
        const double step = double(ref.opsMs) * 1000.0 / kKillPoints;
        const auto delayUs = qint64(step * i + std::uniform_real_distribution<double>(0, step)(gen));
        const QString dir = freshInstallation(QStringLiteral("kill%1").arg(i));
        SCOPED_TRACE(QStringLiteral("kill point %1 at %2 us in %3").arg(i).arg(delayUs).arg(dir).toStdString());
        const DriverRun run = runDriver(QStringLiteral("run"), dir, delayUs);
        if (!run.killed)
            continue; // finished first: not a kill point
        ++killPoints;
        const std::vector<Ack> &acks = run.output.acks;
        ASSERT_LE(acks.size(), all.size());
        for (std::size_t k = 0; k < acks.size(); ++k)
            ASSERT_EQ(acks[k].line, all[k].line) << "the driver is deterministic; ack " << k;
        const std::size_t done = acks.size();
        const Ack *pending = done < all.size() ? &all[done] : nullptr;
        killedDuring[pending ? pending->op : QStringLiteral("end")]++;
        const VisitList before = done ? acks.back().list : VisitList{};
        const VisitList oneLater = pending ? pending->list : before;

        // Every table opens and is sound.
        expectIntact(dir);

        // Every acknowledged save is one row; nothing else is stored but the save under way.
        Stored stored = readStored(dir);
        std::set<RowKey> acked;
        QStringList ackedNotes;
        for (const Ack &a : acks) {
            if (a.op == QLatin1String("save"))
                acked.insert(keyOf(a.detail));
            if (a.op == QLatin1String("dutylog"))
                ackedNotes << a.detail.join(QLatin1Char(' '));
        }
        for (const auto &[key, n] : stored.visitCount) {
            EXPECT_EQ(n, 1) << "doubled row " << key.first.toStdString();
            const bool isPending = pending && pending->op == QLatin1String("save") && keyOf(pending->detail) == key;
            EXPECT_TRUE(acked.count(key) || isPending) << "row never saved: " << key.second.toStdString();
        }
        for (const RowKey &key : acked)
            EXPECT_EQ(stored.visitCount.count(key), 1u) << "acknowledged row lost: " << key.second.toStdString();
        QStringList withPending = ackedNotes;
        if (pending && pending->op == QLatin1String("dutylog"))
            withPending << pending->detail.join(QLatin1Char(' '));
        EXPECT_TRUE(stored.dutyNotes == ackedNotes || stored.dutyNotes == withPending) << stored.dutyNotes.join(u'|').toStdString();

        // Every acknowledged picture is whole in pictmp or syspic, and syspic holds nothing else.
        auto checkPictures = [&](const std::vector<Ack> &upTo) {
            int partials = 0;
            const auto filed = storedPictures(dir, &partials);
            QSet<QByteArray> known;
            for (const auto &[name, sha] : pictureSha)
                known.insert(sha);
            for (const auto &[sha, names] : filed)
                EXPECT_TRUE(known.contains(sha)) << "half-written or foreign picture in syspic: " << names.join(u' ').toStdString();
            for (const Ack &a : upTo) {
                if (a.op != QLatin1String("picture"))
                    continue;
                const QString name = a.detail.value(0);
                const QByteArray sha = pictureSha[name];
                const QString waiting = QDir(dir).filePath(QStringLiteral("pictmp/") + name);
                const bool inWaiting = QFile::exists(waiting) && sha1(readAll(waiting)) == sha;
                EXPECT_TRUE(inWaiting || filed.count(sha)) << "picture lost: " << name.toStdString();
            }
        };
        checkPictures(acks);

        // A restart restores the list as acknowledged, or as the operation under way left it.
        const DriverRun restart = runDriver(QStringLiteral("resume"), dir);
        ASSERT_TRUE(restart.output.done) << "the restart did not finish";
        ASSERT_TRUE(restart.output.restored.has_value());
        const VisitList &restored = *restart.output.restored;
        const bool asAcked = restored == before;
        const bool asPending = restored == oneLater;
        EXPECT_TRUE(asAcked || asPending) << "restored " << restored.size() << " entries, acknowledged " << before.size();
        if (asPending && !asAcked)
            ++pendingSeen;

        // Saving the restored entries stores each once: nothing lost, nothing doubled.
        expectIntact(dir);
        const Stored after = readStored(dir);
        std::map<RowKey, int> expected = stored.visitCount;
        for (const QStringList &e : restored) {
            EXPECT_EQ(expected.count(keyOfEntry(e)), 0u) << "restored an entry already stored: " << e.value(0).toStdString();
            expected[keyOfEntry(e)] = 1;
        }
        EXPECT_EQ(after.visitCount, expected);
        checkPictures(acks);
        for (const auto &[key, stem] : after.picfname) {
            const auto pic = visitorPicture.find(key.second);
            const QString storedAt = QDir(dir).filePath(QStringLiteral("syspic/") + stem);
            if (pic == visitorPicture.end()) {
                EXPECT_FALSE(QFile::exists(storedAt)) << key.second.toStdString() << " had no picture";
            } else if (QFile::exists(storedAt)) {
                EXPECT_EQ(sha1(readAll(storedAt)), pic->second) << "wrong picture for " << key.second.toStdString();
            } else {
                // A save killed after filing the picture but before storing its row: the picture
                // is in syspic, and the later save of the restored entry files none.
                ++unfiledLater;
                int partials = 0;
                EXPECT_TRUE(storedPictures(dir, &partials).count(pic->second)) << "picture of " << key.second.toStdString() << " lost";
            }
        }
    }
    QString where;
    for (const auto &[op, n] : killedDuring)
        where += QStringLiteral(" %1:%2").arg(op).arg(n);
    std::printf("[ crash    ] %d kill points (killed during%s); %d restarts found the operation under way done; "
                "%d pictures filed by a killed save\n",
                killPoints, qPrintable(where), pendingSeen, unfiledLater);
    RecordProperty("kill_points", killPoints);
    EXPECT_GE(killPoints, kKillPoints * 3 / 4) << "most kills must land before the run ends";
}

} // namespace
