// The settings file reader over arbitrary file bytes (the input is written to a temporary file).
// Every section and key found in the bytes, and the ones the desk reads, are read as text and as
// integers: a missing key gives the default, an integer read agrees with the text read, no value is
// longer than the desk reads. Then one value is written and must read back as written, while every
// other value reads as before; a value that cannot be written leaves the file as it was.
#include "Check.h"
#include "platform/Gbk.h"
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<QString, QString>;

const QString &tempPath()
{
    static const QString path = [] {
        // tmpfs where there is one: every write of the settings file is synced to disk.
        const QDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
        const QString p = dir.filePath(QStringLiteral("fuzz-inifile-%1.ini").arg(QCoreApplication::applicationPid()));
        std::atexit([] { QFile::remove(tempPath()); });
        return p;
    }();
    return path;
}

void writeFile(const QByteArray &bytes)
{
    QFile f(tempPath());
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

QByteArray readFileBytes()
{
    QFile f(tempPath());
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Sections and keys as a plain reading of the bytes finds them; the reader decides what they hold.
std::vector<Pair> namesIn(const QByteArray &bytes)
{
    std::vector<Pair> out;
    QString section;
    bool inSection = false;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray t = raw.trimmed();
        if (t.startsWith('[') && t.contains(']')) {
            section = gbk::decode(t.mid(1, t.indexOf(']') - 1)).trimmed();
            inSection = true;
        } else if (inSection && t.contains('=') && !t.startsWith(';') && !t.startsWith('#')) {
            out.emplace_back(section, gbk::decode(raw.left(raw.indexOf('='))).trimmed());
        }
        if (out.size() >= 12)
            break;
    }
    return out;
}

bool same(const Pair &a, const Pair &b)
{
    return a.first.compare(b.first, Qt::CaseInsensitive) == 0 && a.second.compare(b.second, Qt::CaseInsensitive) == 0;
}

// Text read of one value; checks the read against the integer read and the defaults. A second
// default is tried only when the first came back, as every read parses the whole file.
QString readChecked(const IniFile &ini, const Pair &p)
{
    const QString d1 = QStringLiteral("\x01missing-1"), d2 = QStringLiteral("\x01missing-2");
    const QString s1 = ini.readString(p.first, p.second, d1);
    const bool missing = s1 == d1 && ini.readString(p.first, p.second, d2) == d2;
    if (!missing)
        FUZZ_CHECK(s1.size() <= 2047);
    const int i = ini.readInteger(p.first, p.second, -7);
    const bool defaulted = i == -7 && ini.readInteger(p.first, p.second, -8) == -8;
    if (missing) {
        FUZZ_CHECK(defaulted);
    } else if (s1.size() < 2047) {
        bool ascii = true;
        for (QChar c : s1)
            ascii = ascii && c.unicode() < 0x80;
        bool ok = false;
        const int v = s1.toInt(&ok, 10);
        if (ascii && ok)
            FUZZ_CHECK(i == v && !defaulted);
        if (defaulted && ascii) // the default came back: the text is no integer
            FUZZ_CHECK(!ok);
    }
    return missing ? QStringLiteral("\x01missing") : s1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    writeFile(bytes);
    IniFile ini(tempPath());

    std::vector<Pair> names{
        {QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadProtocol")},
        {QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadServerIp")},
        {QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadServerPort")},
        {QStringLiteral("PRINTFONT"), QStringLiteral("FontSz")},
        {QStringLiteral("DEPARTMENT"), QStringLiteral("Dp0")},
        {QStringLiteral("LOG"), QStringLiteral("Unit")},
    };
    const std::vector<Pair> found = namesIn(bytes);
    names.insert(names.end(), found.begin(), found.end());

    std::vector<QString> before;
    for (const Pair &p : names)
        before.push_back(readChecked(ini, p));

    // One write: into a known key, a new section, or the first section found in the bytes.
    std::vector<Pair> targets{
        {QStringLiteral("LOG"), QStringLiteral("Unit")},
        {QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadServerIp")},
        {QStringLiteral("FUZZNEW"), QStringLiteral("Key")},
    };
    if (!found.empty() && !found.front().first.contains(u'\r'))
        targets.emplace_back(found.front().first, QStringLiteral("FuzzKey"));
    const Pair target = targets[size % targets.size()];
    QString value;
    for (QChar c : gbk::decode(bytes.right(24)))
        if (c.isPrint() && c != QChar::ReplacementCharacter)
            value += c;
    value = QStringLiteral("值%1%2").arg(size).arg(value).trimmed();

    try {
        ini.writeString(target.first, target.second, value);
    } catch (const gbk::EncodeError &) {
        FUZZ_CHECK(readFileBytes() == bytes);
        return 0;
    }
    FUZZ_CHECK(ini.readString(target.first, target.second, QString()) == value);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!same(names[i], target))
            FUZZ_CHECK(readChecked(ini, names[i]) == before[i]);
    return 0;
}
