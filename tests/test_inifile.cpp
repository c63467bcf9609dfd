// The settings file: a GBK INI file read afresh on every read and changed in place on every
// write, and the settings in force read from it.
#include "platform/Gbk.h"
#include "settings/IniFile.h"
#include "settings/SettingsInForce.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs a test in an empty directory, where "sysst.ini" means the file the desk uses.
class IniTest : public ::testing::Test {
protected:
    // Each test switches the working directory into a fresh temporary directory, so the relative
    // name "sysst.ini" used by the helpers and by ini always lands there and never in the real
    // working directory.
    void SetUp() override
    {
        // If the temporary directory could not be made, the test stops here, before the working
        // directory is changed.
        ASSERT_TRUE(dir_.isValid());
        // Saved before the switch so that TearDown can return to it.
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    // TearDown runs before the fixture's members are destroyed, so the process leaves the
    // directory before dir_ deletes it.
    void TearDown() override { QDir::setCurrent(previous_); }

    // Opening WriteOnly truncates, so each call leaves exactly these bytes in the file. An ASSERT
    // inside this void helper returns only from put; the failure is still recorded against the
    // test.
    static void put(const QByteArray &bytes)
    {
        QFile f(QStringLiteral("sysst.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Text given in UTF-8 here, stored as GBK as the desk's file is.
    static void putText(const char *text) { put(gbk::encode(QString::fromUtf8(text))); }
    // A missing file and an unreadable one, such as a directory in its place, both come back as an
    // empty array.
    static QByteArray contents()
    {
        QFile f(QStringLiteral("sysst.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // It is built before SetUp changes directory. The tests expect its relative name to reach the
    // file in the temporary directory on each read and write.
    IniFile ini{QStringLiteral("sysst.ini")};

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Reads on a missing file must fall back to the given default and must leave no file behind.
TEST_F(IniTest, MissingFileGivesDefaultsAndReadingDoesNotCreateIt)
{
    EXPECT_EQ(ini.readString("UPLOADPRTLGROUP", "UploadServerIp", "0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(ini.readInteger("UPLOADPRTLGROUP", "UploadTimeOut", 2), 2);
    EXPECT_FALSE(QFileInfo::exists("sysst.ini"));

    // A present file without the section or the key gives the defaults as well.
    putText("[LOG]\r\nUnit=总部\r\n");
    EXPECT_EQ(ini.readString("DEPARTMENT", "Dp0", ""), "");
    EXPECT_EQ(ini.readString("LOG", "Other", "x"), "x");
    EXPECT_EQ(ini.readInteger("PRINTFONT", "FontSz", 10), 10);
}

// Only a whole decimal number that fits in an int is taken. It may carry a sign and surrounding
// spaces. Anything else gives the default: 2147483648 is one past the int maximum, and "0x10" is
// not decimal.
TEST_F(IniTest, IntegersThatAreNotWholeNumbersGiveTheDefault)
{
    struct Case {
        const char *stored;
        int expected;
    };
    const Case cases[] = {
        {"5", 5},        {" 7 ", 7},  {"-3", -3},  {"+4", 4},          {"2147483647", 2147483647},
        {"abc", 99},     {"", 99},    {"12abc", 99}, {"1.5", 99},     {"2147483648", 99},
        {"0x10", 99},    {"1 2", 99},
    };
    for (const Case &c : cases) {
        // put truncates the file, so each case replaces the previous one rather than adding a
        // second key.
        put(QByteArray("[UPLOADPRTLGROUP]\r\nUploadTimeOut=") + c.stored + "\r\n");
        EXPECT_EQ(ini.readInteger("UPLOADPRTLGROUP", "UploadTimeOut", 99), c.expected) << "stored: '" << c.stored << "'";
    }
}

// Section and key names compare without regard to case. A line starting with ';' is not a key. Dp1
// exists only under [Other], so the DEPARTMENT lookup misses it.
TEST_F(IniTest, NamesMatchWithoutRegardToCaseAndOnlyInsideTheirSection)
{
    putText("; Dp0=commented out\r\n"
            "[department]\r\n"
            "dP0=保卫处\r\n"
            "[Other]\r\n"
            "Dp1=elsewhere\r\n"
            "[uploadPRTLgroup]\r\n"
            "UPLOADTIMEOUT=9\r\n");
    EXPECT_EQ(ini.readString("DEPARTMENT", "Dp0", "-"), "保卫处");
    EXPECT_EQ(ini.readString("DEPARTMENT", "Dp1", "-"), "-");
    EXPECT_EQ(ini.readInteger("UPLOADPRTLGROUP", "UploadTimeOut", 2), 9);

    // A write under another spelling replaces the line rather than adding a second key.
    ini.writeInteger("UPLOADPRTLGROUP", "UploadTimeOut", 4);
    EXPECT_EQ(ini.readInteger("uploadprtlgroup", "uploadtimeout", 2), 4);
    // Exactly one "=4" and no "=9" show that the existing line, spelled differently, was replaced
    // in place.
    EXPECT_EQ(contents().count("=4"), 1);
    EXPECT_FALSE(contents().contains("=9"));
}

// Reading decodes GBK bytes and writing encodes to GBK. The UTF-8 form of the written text must
// never reach the file.
TEST_F(IniTest, ChineseValuesAreGbkInTheFileBothWays)
{
    // Bytes as a Windows editor saves them: 保卫处 and 办公室 in GBK.
    put("[DEPARTMENT]\r\nDp0=\xb1\xa3\xce\xc0\xb4\xa6\r\nDp1=\xb0\xec\xb9\xab\xca\xd2\r\n");
    EXPECT_EQ(ini.readString("DEPARTMENT", "Dp0", ""), QString::fromUtf8("保卫处"));
    EXPECT_EQ(ini.readString("DEPARTMENT", "Dp1", ""), QString::fromUtf8("办公室"));

    ini.writeString("LOG", "Unit", QString::fromUtf8("第一分厂"));
    EXPECT_TRUE(contents().contains("Unit=" + gbk::encode(QString::fromUtf8("第一分厂")) + "\r\n"));
    EXPECT_FALSE(contents().contains(QString::fromUtf8("第一分厂").toUtf8()));
    EXPECT_EQ(ini.readString("LOG", "Unit", ""), QString::fromUtf8("第一分厂"));
}

TEST_F(IniTest, WritesKeepEveryOtherLineByteForByte)
{
    struct Case {
        const char *name;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"replace in place, CRLF",
         "; desk settings\r\n[UPLOADPRTLGROUP]\r\nUploadProtocol=1\r\nUploadServerIp = 10.0.0.1\r\nExtra=keep me\r\n\r\n"
         "[LOG]\r\nUnit=x\r\n",
         "; desk settings\r\n[UPLOADPRTLGROUP]\r\nUploadProtocol=1\r\nUploadServerIp =192.168.1.20\r\nExtra=keep me\r\n\r\n"
         "[LOG]\r\nUnit=x\r\n"},
        {"new key goes after the section's last key, before the blank line and the next section",
         "[UPLOADPRTLGROUP]\r\nUploadProtocol=2\r\n; note\r\n\r\n[LOG]\r\nUnit=x\r\n",
         "[UPLOADPRTLGROUP]\r\nUploadProtocol=2\r\nUploadServerIp=192.168.1.20\r\n; note\r\n\r\n[LOG]\r\nUnit=x\r\n"},
        {"new section at the end, after a last line with no line end",
         "[LOG]\r\nUnit=x",
         "[LOG]\r\nUnit=x\r\n[UPLOADPRTLGROUP]\r\nUploadServerIp=192.168.1.20\r\n"},
        {"a file with Unix line ends keeps them",
         "# made on Linux\n[UPLOADPRTLGROUP]\nUploadPort=1\n",
         "# made on Linux\n[UPLOADPRTLGROUP]\nUploadPort=1\nUploadServerIp=192.168.1.20\n"},
        {"an empty file",
         "",
         "[UPLOADPRTLGROUP]\r\nUploadServerIp=192.168.1.20\r\n"},
    };
    // Every case starts from its own file and checks both the bytes and the read-back value.
    for (const Case &c : cases) {
        put(c.before);
        ini.writeString("UPLOADPRTLGROUP", "UploadServerIp", "192.168.1.20");
        EXPECT_EQ(contents(), c.after) << c.name;
        EXPECT_EQ(ini.readString("UPLOADPRTLGROUP", "UploadServerIp", ""), "192.168.1.20") << c.name;
    }
}

// Sections appear in the order of their first write, keys follow within their section, and a
// negative integer is written as "-12".
TEST_F(IniTest, FirstWriteCreatesTheFileAndLaterWritesBuildOnIt)
{
    ini.writeInteger("UPLOADPRTLGROUP", "UploadProtocol", 2);
    ini.writeString("UPLOADPRTLGROUP", "UploadServerIp", "10.1.1.1");
    ini.writeInteger("UPLOADPRTLGROUP", "UploadServerPort", 6001);
    ini.writeInteger("LOG", "Count", -12);
    EXPECT_EQ(contents(), QByteArray("[UPLOADPRTLGROUP]\r\nUploadProtocol=2\r\nUploadServerIp=10.1.1.1\r\n"
                                     "UploadServerPort=6001\r\n[LOG]\r\nCount=-12\r\n"));

    // No copy is kept: another object, and a change made behind this one's back, are seen at once.
    IniFile other(QStringLiteral("sysst.ini"));
    EXPECT_EQ(other.readInteger("UPLOADPRTLGROUP", "UploadServerPort", 0), 6001);
    // The file is changed without going through ini, and the next read through ini must already
    // see 7.
    put("[UPLOADPRTLGROUP]\r\nUploadServerPort=7\r\n");
    EXPECT_EQ(ini.readInteger("UPLOADPRTLGROUP", "UploadServerPort", 0), 7);
}

// Reads stop at 2047 characters, counted in characters rather than bytes. The 2100 Chinese
// characters, two GBK bytes each, also come back as 2047. A value of exactly 2047 reads back
// whole.
TEST_F(IniTest, TextValuesAreReadUpTo2047Characters)
{
    const QString ascii(3000, QLatin1Char('a'));
    const QString chinese = QString::fromUtf8("门").repeated(2100);
    ini.writeString("LOG", "Unit", ascii);
    EXPECT_EQ(ini.readString("LOG", "Unit", ""), ascii.left(2047));
    ini.writeString("LOG", "Unit", chinese);
    EXPECT_EQ(ini.readString("LOG", "Unit", ""), chinese.left(2047));
    ini.writeString("LOG", "Unit", ascii.left(2047));
    EXPECT_EQ(ini.readString("LOG", "Unit", ""), ascii.left(2047));
}

// The exception text names the path exactly as it was given, whether the write fails on a
// directory or on a missing parent directory.
TEST_F(IniTest, AFailedWriteNamesTheFile)
{
    // A directory in the file's place cannot be written, even by root.
    ASSERT_TRUE(QDir().mkdir("sysst.ini"));
    try {
        ini.writeString("UPLOADPRTLGROUP", "UploadServerIp", "1.2.3.4");
        FAIL() << "the write did not fail";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Unable to write to sysst.ini");
    }
    // After the failed write, reading with a directory in place of the file gives the default.
    EXPECT_EQ(ini.readString("UPLOADPRTLGROUP", "UploadServerIp", "0.0.0.0"), "0.0.0.0");

    IniFile nowhere(QStringLiteral("no-such-dir/sysst.ini"));
    try {
        nowhere.writeInteger("UPLOADPRTLGROUP", "UploadTimeOut", 3);
        FAIL() << "the write did not fail";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Unable to write to no-such-dir/sysst.ini");
    }
}

// A character outside GBK raises gbk::EncodeError. A value with a line break raises
// std::runtime_error. In both cases the file keeps its bytes.
TEST_F(IniTest, TextThatCannotBeStoredIsRefusedAndTheFileLeftAsItWas)
{
    const QByteArray before("[LOG]\r\nUnit=x\r\n");
    put(before);
    EXPECT_THROW(ini.writeString("LOG", "Unit", QString::fromUtf8("gate 😀")), gbk::EncodeError);
    EXPECT_THROW(ini.writeString("LOG", "Unit", "two\r\nlines"), std::runtime_error);
    EXPECT_EQ(contents(), before);
}

// The settings in force, read in one go when the registration window is shown.
TEST_F(IniTest, SettingsInForceDefaultsWithoutAFile)
{
    // The expected defaults when no file exists at all.
    const SettingsInForce s = loadSettings(ini);
    EXPECT_EQ(s.UploadProtocol, 1);
    EXPECT_EQ(s.UploadServerIp, "0.0.0.0");
    EXPECT_EQ(s.UploadServerPort, 0);
    EXPECT_EQ(s.UploadLocalPort, 0);
    EXPECT_EQ(s.UploadTimeOut, 2);
    EXPECT_EQ(s.FontSz, 10);
    EXPECT_EQ(s.LineFirst, 10);
    EXPECT_EQ(s.LineSpc, 60);
    EXPECT_EQ(s.Unit, "");
    EXPECT_EQ(s.CertCode, 1);
    EXPECT_TRUE(readDepartments(ini).isEmpty());
}

// This file holds a non-number timeout, an over-long address, a port above 65535, and a lower-case
// [check] section and key.
TEST_F(IniTest, SettingsInForceReadEveryKey)
{
    putText("[UPLOADPRTLGROUP]\r\nUploadProtocol=3\r\nUploadServerIp=192.168.100.200:12345678\r\n"
            "UploadServerPort=70000\r\nUploadLocalPort=5001\r\nUploadTimeOut=abc\r\n"
            "[PRINTFONT]\r\nLineSpc=45\r\nLineFirst=20\r\nFontSz=12\r\n[LOG]\r\nUnit=第一分厂\r\n[check]\r\ncertcode=2\r\n");
    const SettingsInForce s = loadSettings(ini);
    EXPECT_EQ(s.UploadProtocol, 3);
    EXPECT_EQ(s.UploadServerIp, "192.168.100.200:123"); // held in 19 characters
    EXPECT_EQ(s.UploadServerPort, 70000);                // the upload link takes the low 16 bits
    EXPECT_EQ(s.UploadLocalPort, 5001);
    // "abc" is not a whole number, so the timeout keeps its default of 2.
    EXPECT_EQ(s.UploadTimeOut, 2);
    EXPECT_EQ(s.LineSpc, 45);
    EXPECT_EQ(s.LineFirst, 20);
    EXPECT_EQ(s.FontSz, 12);
    EXPECT_EQ(s.Unit, QString::fromUtf8("第一分厂"));
    EXPECT_EQ(s.CertCode, 2);
    // Values the desk does not know keep the default.
    const std::pair<const char *, int> certCodes[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 1}, {"-1", 1}, {"abc", 1}};
    for (const auto &[value, expected] : certCodes) {
        // CertCode takes only 0, 1 or 2. Any other value, including a negative or a non-number,
        // reads as the default 1.
        ini.writeString(QStringLiteral("CHECK"), QStringLiteral("CertCode"), QString::fromLatin1(value));
        EXPECT_EQ(loadSettings(ini).CertCode, expected) << value;
    }
}

// Department names are read from Dp0 upward. The list stops at the first key that is missing or
// empty, and it holds at most twenty names.
TEST_F(IniTest, DepartmentsEndAtTheFirstMissingOrEmptyKey)
{
    QByteArray all21("[DEPARTMENT]\r\n");
    QStringList first20;
    // Builds 21 keys, Dp0 to Dp20, and expects only the first twenty values. "Dp01" is a different
    // key from "Dp1".
    for (int i = 0; i <= 20; ++i) {
        all21 += gbk::encode(QStringLiteral("Dp%1=部门%1\r\n").arg(i));
        if (i < 20)
            first20 << QStringLiteral("部门%1").arg(i);
    }
    struct Case {
        const char *name;
        QByteArray file;
        QStringList expected;
    };
    const Case cases[] = {
        {"Dp2 missing", gbk::encode(QString::fromUtf8("[DEPARTMENT]\r\nDp0=保卫处\r\nDp1=办公室\r\nDp3=后勤\r\n")),
         {QString::fromUtf8("保卫处"), QString::fromUtf8("办公室")}},
        {"Dp0 empty", "[DEPARTMENT]\r\nDp0=\r\nDp1=a\r\nDp2=b\r\n", {}},
        {"Dp0 missing", "[DEPARTMENT]\r\nDp1=a\r\n", {}},
        {"leading zeros are other keys", "[DEPARTMENT]\r\nDp0=a\r\nDp01=b\r\n", {"a"}},
        {"twenty-one keys", all21, first20},
    };
    for (const Case &c : cases) {
        put(c.file);
        EXPECT_EQ(readDepartments(ini), c.expected) << c.name;
    }
}

} // namespace
