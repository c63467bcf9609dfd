// The printer layer: text drawn at device dots lands where it should on one page, read back
// from real PDF output; no printer is a clear error; and one pass goes through a real queue.
#include "PdfText.h"
#include "ScriptedPlatform.h"
#include "desktop/Printer.h"
#include "desk/Pass.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// This program talks only to a print server of its own, never to one of the machine: the tests
// below must see "no printer" unless they start one. Set before anything asks the print system.
const QString kCupsDir = QStringLiteral("/tmp/gate-cups-%1").arg(::getpid());
const bool kPrivateCupsServer = qputenv("CUPS_SERVER", (kCupsDir + QStringLiteral("/cups.sock")).toLocal8Bit());

struct Line {
    int x, y;
    QString text;
};

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kPrivateCupsServer);
        ASSERT_TRUE(dir_.isValid());
        Printer::current().reset();
    }
    void TearDown() override { Printer::current().reset(); }

    QString pdf(const QString &name = QStringLiteral("out.pdf")) const { return dir_.filePath(name); }

    // Directs the current printer into a PDF at the given resolution.
    static void toPdf(const QString &path, int dpi)
    {
        Printer &p = Printer::current();
        p.setOutputFileName(path);
        p.device().setResolution(dpi);
    }

    // Where a device dot lands on the paper, in points.
    static QPointF paperPoints(int x, int y)
    {
        Printer &p = Printer::current();
        const QPointF origin = p.device().pageLayout().paintRectPoints().topLeft();
        const double scale = 72.0 / p.resolution();
        return origin + QPointF(x * scale, y * scale);
    }

    static void print(int pointSize, const std::vector<Line> &lines)
    {
        Printer &p = Printer::current();
        p.beginDocument();
        p.setFont(QStringLiteral("宋体"), Printer::kGb2312Charset, pointSize);
        for (const Line &l : lines)
            p.drawText(l.x, l.y, l.text);
        p.endDocument();
    }

    QTemporaryDir dir_;
};

// The texts of a pass-like ticket: Chinese, digits and punctuation, one word each.
std::vector<Line> ticket(int first, int spacing)
{
    const QStringList texts{QStringLiteral("流水号:2026-12-12-09-30-05"), QStringLiteral("值班员:张三"),
                            QStringLiteral("==============="), QStringLiteral("日期:2026-12-12"),
                            QStringLiteral("访客姓名:李四"), QStringLiteral("被访部门:保卫处0123456789")};
    std::vector<Line> lines;
    for (int n = 0; n < texts.size(); ++n)
        lines.push_back({first, first + n * spacing, texts[n]});
    return lines;
}

TEST_F(PrinterTest, TextLandsWithItsTopLeftAtTheGivenDotsOnOnePage)
{
    struct Case {
        int dpi, first, spacing, pointSize;
    };
    // Dots are the printer's own: the same layout is smaller on paper at a finer resolution.
    const Case cases[] = {{72, 10, 60, 10}, {300, 10, 60, 10}, {600, 40, 150, 12}, {203, 25, 90, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi");
        const QString out = pdf(QStringLiteral("ticket-%1.pdf").arg(c.dpi));
        toPdf(out, c.dpi);
        ASSERT_EQ(Printer::current().resolution(), c.dpi);
        const auto lines = ticket(c.first, c.spacing);
        print(c.pointSize, lines);

        const PdfText read = readPdfText(out);
        EXPECT_EQ(read.pages, 1);
        QStringList expected;
        for (const Line &l : lines)
            expected << l.text;
        EXPECT_EQ(read.texts(), expected);
        for (std::size_t i = 0; i < read.words.size() && i < lines.size(); ++i) {
            const PdfWord &w = read.words[i];
            const QPointF at = paperPoints(lines[i].x, lines[i].y);
            EXPECT_NEAR(w.xMin, at.x(), 0.5) << w.text.toStdString();
            // The top of the line box: the face's ascent above the baseline.
            EXPECT_NEAR(w.yMin, at.y(), 0.1 * c.pointSize) << w.text.toStdString();
        }
    }
}

TEST_F(PrinterTest, FontSizeIsInPointsWhateverTheResolution)
{
    for (const int dpi : {72, 600}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi");
        const QString out = pdf(QStringLiteral("sizes-%1.pdf").arg(dpi));
        toPdf(out, dpi);
        Printer &p = Printer::current();
        p.beginDocument();
        p.setFont(QStringLiteral("宋体"), Printer::kGb2312Charset, 10);
        p.drawText(10, 10, QStringLiteral("小字12"));
        p.setFont(QStringLiteral("宋体"), Printer::kGb2312Charset, 20);
        p.drawText(10, dpi * 2, QStringLiteral("大字34"));
        p.endDocument();

        const PdfText read = readPdfText(out);
        ASSERT_EQ(read.texts(), (QStringList{QStringLiteral("小字12"), QStringLiteral("大字34")}));
        const double small = read.words[0].yMax - read.words[0].yMin;
        const double large = read.words[1].yMax - read.words[1].yMin;
        EXPECT_NEAR(small, 10.0, 2.0);
        EXPECT_NEAR(large / small, 2.0, 0.1);
        // Two-character words: twice the size is twice as wide.
        EXPECT_NEAR((read.words[1].xMax - read.words[1].xMin) / (read.words[0].xMax - read.words[0].xMin), 2.0, 0.1);
    }
}

TEST_F(PrinterTest, EachDocumentIsItsOwnOnePageJob)
{
    toPdf(pdf(QStringLiteral("first.pdf")), 300);
    print(10, {{10, 10, QStringLiteral("第一张")}});
    // Text drawn off the page is neither wrapped nor moved to a second page.
    toPdf(pdf(QStringLiteral("second.pdf")), 300);
    print(10, {{10, 10, QStringLiteral("第二张")}, {10, 300 * 20, QStringLiteral("纸外")}});

    const PdfText first = readPdfText(pdf(QStringLiteral("first.pdf")));
    const PdfText second = readPdfText(pdf(QStringLiteral("second.pdf")));
    EXPECT_EQ(first.pages, 1);
    EXPECT_EQ(first.texts(), QStringList{QStringLiteral("第一张")});
    EXPECT_EQ(second.pages, 1);
    EXPECT_EQ(second.texts(), QStringList{QStringLiteral("第二张")});
    EXPECT_FALSE(Printer::current().printing());
}

TEST_F(PrinterTest, NoInstalledPrinterIsAClearErrorAndLeavesNoJobOpen)
{
    ASSERT_TRUE(QPrinterInfo::availablePrinterNames().isEmpty());
    Printer &p = Printer::current();
    try {
        p.beginDocument();
        FAIL() << "a document began without a printer";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("没有可用的打印机: 系统中没有安装默认打印机"));
    }
    EXPECT_FALSE(p.printing());
    EXPECT_THROW(p.drawText(10, 10, QStringLiteral("x")), std::runtime_error);
    EXPECT_THROW(p.endDocument(), std::runtime_error);

    // The set-up dialog is not offered either; the caller tells the guard to install one.
    ScriptedPlatform platform;
    bool asked = false;
    platform.onPrinterSetup = [&](QPrinter &) { return asked = true; };
    EXPECT_EQ(printerSetupDialog(platform, nullptr), PrinterSetupResult::NoPrinter);
    EXPECT_FALSE(asked);

    // Printing to a file still works without any printer.
    toPdf(pdf(), 300);
    print(10, {{10, 10, QStringLiteral("可以")}});
    EXPECT_EQ(readPdfText(pdf()).texts(), QStringList{QStringLiteral("可以")});
}

// ---- A real print queue: a private print server with a PDF queue as the default printer. ----

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toLocal8Bit()) >= 0;
}

// A print server of this test's own, in kCupsDir, stopped and removed when the test ends.
class PrivateCups {
public:
    ~PrivateCups()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(10000)) {
                server_.kill();
                server_.waitForFinished(5000);
            }
        }
        QDir(kCupsDir).removeRecursively();
    }

    // Empty when started; otherwise why the server could not run here.
    QString start()
    {
        if (::geteuid() != 0)
            return QStringLiteral("the PDF print backend runs only for a print server started as root");
        const QString cupsd = QStringLiteral("/usr/sbin/cupsd");
        if (!QFileInfo(cupsd).isExecutable() || !QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf"))
            || !QFileInfo::exists(kPpd))
            return QStringLiteral("cupsd or the cups-pdf printer driver is not installed");
        const group *lp = ::getgrnam("lp");
        if (!lp)
            return QStringLiteral("there is no lp group for the print filters");

        QDir(kCupsDir).removeRecursively();
        QDir root;
        for (const char *sub : {"etc/ppd", "spool/tmp", "cache", "state", "log"})
            if (!root.mkpath(kCupsDir + QLatin1Char('/') + QLatin1String(sub)))
                return QStringLiteral("cannot make %1").arg(kCupsDir);
        // The filters run as lp and read the spool.
        for (const char *sub : {"spool", "spool/tmp", "cache"})
            if (::chown(QString(kCupsDir + QLatin1Char('/') + QLatin1String(sub)).toLocal8Bit().constData(), 0, lp->gr_gid) != 0)
                return QStringLiteral("cannot hand the spool to lp");
        QFile::setPermissions(kCupsDir + QStringLiteral("/spool"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                       | QFileDevice::ExeOwner | QFileDevice::ExeGroup);
        ::chmod(QString(kCupsDir + QStringLiteral("/spool/tmp")).toLocal8Bit().constData(), 01770);

        const QString conf = kCupsDir + QStringLiteral("/etc/cupsd.conf");
        const QString files = kCupsDir + QStringLiteral("/etc/cups-files.conf");
        if (!writeFile(conf, QStringLiteral("Listen %1/cups.sock\nLogLevel info\nWebInterface No\nBrowsing No\n"
                                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                                 .arg(kCupsDir))
            || !writeFile(files, QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/spool/tmp\n"
                                                "CacheDir %1/cache\nStateDir %1/state\nErrorLog %1/log/error_log\n"
                                                "AccessLog %1/log/access_log\nPageLog %1/log/page_log\n")
                                     .arg(kCupsDir)))
            return QStringLiteral("cannot write the print server's configuration");

        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), conf, QStringLiteral("-s"), files});
        if (!server_.waitForStarted(10000))
            return QStringLiteral("cupsd did not start: %1").arg(server_.errorString());
        QElapsedTimer clock;
        clock.start();
        while (!run(QStringLiteral("lpstat"), {QStringLiteral("-r")}).contains(QStringLiteral("is running"))) {
            if (server_.state() == QProcess::NotRunning || clock.elapsed() > 15000)
                return QStringLiteral("cupsd could not run here: %1").arg(QString::fromLocal8Bit(server_.readAll()).trimmed());
            QThread::msleep(100);
        }
        return {};
    }

    QString log(const char *name) const
    {
        QFile f(kCupsDir + QStringLiteral("/log/") + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    static inline const QString kPpd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");

private:
    QProcess server_;
};

// Where the PDF queue files its output for this user.
QString cupsPdfOutputDir()
{
    QString out = QStringLiteral("${HOME}/PDF");
    QFile conf(QStringLiteral("/etc/cups/cups-pdf.conf"));
    if (conf.open(QIODevice::ReadOnly)) {
        for (const QString &line : QString::fromLocal8Bit(conf.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Out ")))
                out = line.mid(4).trimmed();
        }
    }
    const passwd *me = ::getpwuid(::geteuid());
    return out.replace(QStringLiteral("${HOME}"), me ? QString::fromLocal8Bit(me->pw_dir) : QDir::homePath());
}

TEST_F(PrinterTest, APassThroughTheDefaultQueueIsOneJobOfOnePage)
{
    PrivateCups cups;
    if (const QString why = cups.start(); !why.isEmpty())
        GTEST_SKIP() << "no print server for this test: " << why.toStdString();

    const QString queue = QStringLiteral("gatepass");
    int rc = 0;
    const QString added = run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                                                          QStringLiteral("cups-pdf:/"), QStringLiteral("-P"), PrivateCups::kPpd},
                              &rc);
    ASSERT_EQ(rc, 0) << added.toStdString();
    run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(QPrinterInfo::defaultPrinterName(), queue);

    // Choosing the queue in the set-up dialog makes it the current printer.
    ScriptedPlatform platform;
    platform.onPrinterSetup = [&](QPrinter &device) {
        EXPECT_EQ(device.printerName(), queue);
        return true;
    };
    EXPECT_EQ(printerSetupDialog(platform, nullptr), PrinterSetupResult::Confirmed);

    // The pass through the desk's own printing routine: LineFirst 10, LineSpc 60, 10 points.
    Printer &p = Printer::current();
    EXPECT_EQ(p.device().printerName(), queue);
    EXPECT_TRUE(p.device().outputFileName().isEmpty());
    printPass({QStringLiteral("2026-12-12-09-30-05"), QStringLiteral("张三"), QStringLiteral("2026-12-12"), QStringLiteral("李四"),
               QStringLiteral("男"), QStringLiteral("王五"), QStringLiteral("保卫处")},
              PassLayout{});
    const int resolution = p.resolution();
    RecordProperty("queue_dpi", resolution);

    // Wait for the queue to finish the job.
    QString done;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        done = run(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), queue});
        if (!done.trimmed().isEmpty() && cups.log("page_log").contains(queue))
            break;
        QThread::msleep(200);
    }
    const QStringList jobs = done.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(jobs.size(), 1) << done.toStdString() << cups.log("error_log").toStdString();
    EXPECT_TRUE(run(QStringLiteral("lpstat"), {QStringLiteral("-o"), queue}).trimmed().isEmpty()) << "jobs left waiting";
    // The page log has one line per job: "<queue> <user> <job> [<time>] total <pages> ...".
    const QStringList pageLog = cups.log("page_log").trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(pageLog.size(), 1) << cups.log("page_log").toStdString();
    EXPECT_TRUE(pageLog[0].contains(QStringLiteral(" total 1 "))) << pageLog[0].toStdString();

    // The queue's own output file: one page holding the pass. It is ours to remove.
    const QString jobId = jobs[0].section(QLatin1Char(' '), 0, 0).section(QLatin1Char('-'), -1);
    const QDir outDir(cupsPdfOutputDir());
    const QStringList outputs = outDir.entryList({QStringLiteral("*job_%1.pdf").arg(jobId)}, QDir::Files);
    ASSERT_EQ(outputs.size(), 1) << "no output for job " << jobId.toStdString() << " in " << outDir.path().toStdString();
    const QString output = outDir.filePath(outputs[0]);
    const PdfText read = readPdfText(output);
    QFile::remove(output);
    EXPECT_EQ(read.pages, 1);
    // The queue re-renders the page and its text loses its character codes, but the ten lines
    // that are not blank are still there, one line spacing apart.
    ASSERT_EQ(read.words.size(), 10u);
    for (std::size_t i = 1; i < read.words.size(); ++i)
        EXPECT_NEAR(read.words[i].yMin - read.words[i - 1].yMin, 60 * 72.0 / resolution, 0.5) << "line " << i;
}

} // namespace
