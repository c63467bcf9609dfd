// Scanning through real SANE with its test backend, configured through SANE_CONFIG_DIR (the
// system's own scanner configuration is never read), in the real scanning program; and the desk's
// side against stand-ins for that program that hang, die or talk nonsense.
#include "platform/Picture.h"
#include "desktop/SaneScanner.h"

#include "FileModes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class ScannerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        config = new QTemporaryDir;
        // No trailing colon: SANE then reads this directory only, not /etc/sane.d (nor its dll.d).
        qputenv("SANE_CONFIG_DIR", config->path().toLocal8Bit());
    }
    static void TearDownTestSuite()
    {
        delete config;
        config = nullptr;
    }
    void SetUp() override
    {
        scanner.setProgram(GATE_SCAN_PROGRAM);
        ASSERT_TRUE(work.isValid() && config->isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir(work.path()).mkdir("pictmp"));
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        QDir(config->path()).removeRecursively();
        QDir().mkpath(config->path());
    }
    void TearDown() override { QDir::setCurrent(previousDir); }
    static void writeConfig(const QString &name, const QByteArray &text)
    {
        QFile f(QDir(config->path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // One test device scanning a 20 x 12 mm area at 50 dpi: about 39 x 24 pixels.
    static void configureTestBackend(const QByteArray &options)
    {
        writeConfig("dll.conf", "test\n");
        writeConfig("test.conf", "number_of_devices 1\nresolution 50\ntl_x 0\ntl_y 0\nbr_x 20\nbr_y 12\n" + options);
    }
    QStringList scans() const { return QDir("pictmp").entryList(QDir::Files, QDir::Name); }
    // A stand-in for the scanning program: a shell script that first notes its process id.
    QString standIn(const QString &name, const QByteArray &body) const
    {
        const QString path = QDir(work.path()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\necho $$ >'" + QFile::encodeName(path) + ".pid'\n" + body + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    static qint64 pidOf(const QString &standInPath)
    {
        QFile f(standInPath + ".pid");
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }
    // Gone, or a zombie nobody has collected yet: either way it runs no more.
    static bool ended(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 || text.mid(close + 2, 1) == "Z";
    }

    static QTemporaryDir *config;
    QTemporaryDir work;
    QString previousDir;
    SaneScanner scanner;
};
QTemporaryDir *ScannerTest::config = nullptr;

TEST_F(ScannerTest, ScanWritesANewJpegIntoPictmp)
{
    // Solid black and white pictures in each frame layout: a swapped line-art polarity, a lost
    // band or a misread 16-bit sample shows as the wrong shade.
    struct Case {
        const char *options;
        int shade;
    } cases[] = {
        {"mode Gray\ndepth 8\ntest-picture \"Solid black\"\n", 0},
        {"mode Gray\ndepth 8\ntest-picture \"Solid white\"\n", 255},
        {"mode Gray\ndepth 1\ntest-picture \"Solid black\"\n", 0},
        {"mode Gray\ndepth 1\ntest-picture \"Solid white\"\n", 255},
        {"mode Gray\ndepth 16\ntest-picture \"Solid white\"\n", 255},
        {"mode Color\ndepth 8\ntest-picture \"Solid white\"\n", 255},
        {"mode Color\ndepth 16\ntest-picture \"Solid white\"\n", 255},
        {"mode Color\ndepth 8\nthree-pass true\ntest-picture \"Solid white\"\n", 255},
    };
    const ScopedUmask everyoneMayRead(0); // a scan holds personal data: owner-only all the same
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        configureTestBackend(c.options);
        const QStringList before = scans();
        scanner.ScanTo(2);
        EXPECT_NE(scanner.StartScan(nullptr), 0);
        QStringList added = scans();
        for (const QString &name : before)
            added.removeAll(name);
        ASSERT_EQ(added.size(), 1);
        EXPECT_TRUE(added[0].endsWith(".jpg"));
        EXPECT_EQ(QFileInfo(scanner.lastFile()).fileName(), added[0]);
        EXPECT_EQ(fileMode(scanner.lastFile()), 0600);

        const QImage image = loadPicture(QDir("pictmp").filePath(added[0]));
        EXPECT_NEAR(image.width(), 39, 1);
        EXPECT_NEAR(image.height(), 24, 1);
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        EXPECT_NEAR(qRed(centre), c.shade, 8);
        EXPECT_NEAR(qGreen(centre), c.shade, 8);
        EXPECT_NEAR(qBlue(centre), c.shade, 8);
    }
    // Every scan got a file of its own, even within one second.
    EXPECT_EQ(scans().size(), qsizetype(std::size(cases)));
}

TEST_F(ScannerTest, ScanWithAProgressParentAndAHandScanner)
{
    // A hand scanner announces no line count; the progress window then cannot show a fraction.
    configureTestBackend("mode Gray\ndepth 8\nhand-scanner true\n");
    QWidget desk;
    desk.show();
    EXPECT_NE(scanner.StartScan(&desk), 0);
    ASSERT_EQ(scans().size(), 1);
    EXPECT_FALSE(loadPicture(QDir("pictmp").filePath(scans()[0])).isNull());
}

TEST_F(ScannerTest, NoScannerConfiguredReturnsZero)
{
    writeConfig("dll.conf", "");
    scanner.ScanTo(2);
    EXPECT_EQ(scanner.StartScan(nullptr), 0);
    EXPECT_TRUE(scans().isEmpty());
}

TEST_F(ScannerTest, FailuresThrowAndLeaveNoFile)
{
    configureTestBackend("mode Gray\ndepth 8\nenable-test-options true\nread-status-code \"SANE_STATUS_IO_ERROR\"\n");
    try {
        scanner.StartScan(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Error during device I/O");
    }
    EXPECT_TRUE(scans().isEmpty());

    // Without the picture directory the scan has nowhere to go.
    configureTestBackend("mode Gray\ndepth 8\n");
    ASSERT_TRUE(QDir().rmdir("pictmp"));
    EXPECT_THROW(scanner.StartScan(nullptr), std::runtime_error);
}

// Records as the scanning program writes them: a tag, a little-endian length, the payload.
QByteArray shellRecord(char tag, const QByteArray &payload)
{
    QByteArray bytes(1, tag);
    for (int i = 0; i < 4; ++i)
        bytes.append(char((payload.size() >> (8 * i)) & 0xff));
    bytes += payload;
    QByteArray escaped = "printf '";
    for (const char c : bytes)
        escaped += "\\" + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return escaped + "'";
}

QByteArray int32s(std::initializer_list<qint32> values)
{
    QByteArray bytes;
    for (const qint32 v : values)
        for (int i = 0; i < 4; ++i)
            bytes.append(char((quint32(v) >> (8 * i)) & 0xff));
    return bytes;
}

// A whole 2 x 2 grey scan, every record of it.
QByteArray wholeScan()
{
    return shellRecord('D', "test:0") + "\n" + shellRecord('P', int32s({0, 1, 2, 2, 2, 8})) + "\n" +
           shellRecord('B', QByteArray(4, '\x80')) + "\n" + shellRecord('E', {});
}

TEST_F(ScannerTest, ASilentScanningProgramIsEndedAfterTheNoDataInterval)
{
    // Silent from the start (a driver stuck while looking for devices), and silent after a
    // device and a frame began: the interval counts from the last data, and nothing is written.
    const QByteArray cases[] = {
        "exec sleep 600",
        shellRecord('D', "test:0") + "\n" + shellRecord('P', int32s({0, 1, 2, 2, 2, 8})) + "\nexec sleep 600",
    };
    int n = 0;
    for (const QByteArray &body : cases) {
        SCOPED_TRACE(body.constData());
        SaneScanner quick(std::chrono::seconds(1));
        const QString program = standIn(QStringLiteral("silent%1").arg(n++), body);
        quick.setProgram(program);
        try {
            quick.StartScan(nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "扫描仪 1 秒没有送来数据, 已停止扫描");
        }
        EXPECT_NE(pidOf(program), 0) << "the stand-in never ran";
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended(pidOf(program)); }, 20000));
        EXPECT_TRUE(scans().isEmpty());
    }
}

TEST_F(ScannerTest, AScanningProgramHangingAfterItsLastRecordCostsNothing)
{
    // Drivers hang closing the device after a scan: the picture is there, so the scan counts.
    SaneScanner quick(std::chrono::seconds(10));
    const QString program = standIn("closing", wholeScan() + "\nexec sleep 600");
    quick.setProgram(program);
    EXPECT_EQ(quick.StartScan(nullptr), 1);
    ASSERT_EQ(scans().size(), 1);
    EXPECT_EQ(loadPicture(quick.lastFile()).size(), QSize(2, 2));
    // The next scan ends it first: only one program holds the scanner.
    const QString next = standIn("next", shellRecord('N', {}));
    quick.setProgram(next);
    EXPECT_EQ(quick.StartScan(nullptr), 0);
    EXPECT_NE(pidOf(program), 0) << "the stand-in never ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended(pidOf(program)); }, 20000));
}

TEST_F(ScannerTest, CancelEndsTheScanningProgram)
{
    SaneScanner patient(std::chrono::seconds(600)); // only the guard ends this scan
    const QString program = standIn("hung", shellRecord('D', "test:0") + "\nexec sleep 600");
    patient.setProgram(program);
    QWidget desk;
    desk.show();
    // The progress window shows and paints while the program hangs; the guard presses 取消.
    QTimer guard;
    bool pressed = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        auto *progress = desk.findChild<QProgressDialog *>();
        if (pressed || !progress || !progress->isVisible() || !pidOf(program))
            return;
        auto *cancel = progress->findChild<QPushButton *>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "取消");
        pressed = true;
        cancel->click();
    });
    guard.start(20);
    EXPECT_EQ(patient.StartScan(&desk), 1);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(scans().isEmpty());
    EXPECT_NE(pidOf(program), 0) << "the stand-in never ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended(pidOf(program)); }, 20000));
}

TEST_F(ScannerTest, AScanningProgramThatDiesOrTalksNonsenseCostsOneScan)
{
    struct Case {
        QByteArray body;
        const char *message;
    } cases[] = {
        // killed (a crashing driver), before and in the middle of a picture
        {"kill -KILL $$", "扫描程序意外终止, 本次扫描没有完成"},
        {shellRecord('D', "test:0") + "\n" + shellRecord('P', int32s({0, 1, 2, 2, 2, 8})) + "\n" +
             shellRecord('B', "ab") + "\nkill -SEGV $$",
         "扫描程序意外终止, 本次扫描没有完成"},
        // a program that cannot work says why on standard error
        {"echo 'cannot open libsane' >&2; exit 127", "扫描程序意外退出 (退出码 127), 本次扫描没有完成: cannot open libsane"},
        // ended early without a word, or writing what is not ours
        {shellRecord('D', "test:0") + "\nexit 0", "扫描程序意外退出 (退出码 0), 本次扫描没有完成"},
        {"echo hello; exec sleep 600", "扫描程序送来的数据无法识别, 本次扫描没有完成"},
        {shellRecord('B', "ab") + "; exec sleep 600", "扫描程序送来的数据无法识别, 本次扫描没有完成"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.constData());
        const QString program = standIn(QStringLiteral("dies%1").arg(n++), c.body);
        scanner.setProgram(program);
        try {
            scanner.StartScan(nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_NE(pidOf(program), 0) << "the stand-in never ran";
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended(pidOf(program)); }, 20000));
        EXPECT_TRUE(scans().isEmpty());
    }

    scanner.setProgram(QDir(work.path()).filePath("missing"));
    try {
        scanner.StartScan(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("无法启动扫描程序 ")) << e.what();
    }
}

TEST_F(ScannerTest, TheScanningProgramExitsWithSanesStatusText)
{
    // Run by hand it tells why it failed; the record for the desk comes first, before SANE
    // closes the device (which is where drivers hang, so the exit itself is not waited for long).
    configureTestBackend("mode Gray\ndepth 8\nenable-test-options true\nread-status-code \"SANE_STATUS_IO_ERROR\"\n");
    QProcess program;
    program.start(GATE_SCAN_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray err;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        err += program.readAllStandardError();
        return err.contains('\n') || program.state() == QProcess::NotRunning;
    }, 20000));
    err += program.readAllStandardError();
    EXPECT_EQ(err, "gatedesk-scan: Error during device I/O\n");
    if (program.waitForFinished(5000)) {
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
    } else {
        program.kill();
        program.waitForFinished();
    }

    QProcess surplus;
    surplus.start(GATE_SCAN_PROGRAM, {"--help"});
    ASSERT_TRUE(surplus.waitForFinished(20000));
    EXPECT_EQ(surplus.exitCode(), 2);
}

TEST(ScannerProgramLookup, BesideTheDeskFirstThenWhereThePackagePutsIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("usr/bin") && dir.mkpath("usr/libexec/gatedesk"));
    const QString bin = dir.filePath("usr/bin");
    const QString beside = dir.filePath("usr/bin/gatedesk-scan");
    const QString packaged = dir.filePath("usr/libexec/gatedesk/gatedesk-scan");
    const auto place = [](const QString &path, bool executable) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | (executable ? QFile::ExeOwner : QFile::Permissions()));
    };
    const QString system = QFileInfo("/usr/libexec/gatedesk/gatedesk-scan").isExecutable() ? "/usr/libexec/gatedesk/gatedesk-scan" : "";
    EXPECT_EQ(findScanProgram(bin), system);
    place(packaged, true);
    EXPECT_EQ(findScanProgram(bin), packaged);
    place(beside, false); // not a program: passed over
    EXPECT_EQ(findScanProgram(bin), packaged);
    place(beside, true);
    EXPECT_EQ(findScanProgram(bin), beside);
}

} // namespace
