// Scanning through real SANE with its test backend, configured through SANE_CONFIG_DIR (the
// system's own scanner configuration is never read). libsane remembers its configuration
// directory for the life of the process, so all tests share one and rewrite its files.
#include "platform/Picture.h"
#include "platform/SaneScanner.h"

#include "FileModes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

} // namespace
