#include "settings/IniFile.h"

#include "platform/Gbk.h"
#include "platform/PrivateFiles.h"

#include <QFile>
#include <QSaveFile>

#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// Longest text value handed back by a read, as the desk has always read it.
constexpr qsizetype kMaxValueChars = 2047;

// One physical line of the file: its bytes without the line end, and the line end itself,
// so that a rewrite gives back every untouched line exactly as it was.
struct Line {
    QByteArray text;
    QByteArray end;
};

std::vector<Line> splitLines(const QByteArray &bytes)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            lines.push_back({bytes.mid(start), {}});
            break;
        }
        qsizetype stop = nl;
        QByteArray end("\n");
        if (stop > start && bytes.at(stop - 1) == '\r') {
            --stop;
            end = "\r\n";
        }
        lines.push_back({bytes.mid(start, stop - start), end});
        start = nl + 1;
    }
    return lines;
}

bool sameName(const QByteArray &raw, const QString &name)
{
    return gbk::decode(raw.trimmed()).compare(name, Qt::CaseInsensitive) == 0;
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<QByteArray> sectionName(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return t.mid(1, close - 1);
}

bool isComment(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    return t.startsWith(';') || t.startsWith('#');
}

// Key part of a "key=value" line, or nothing for any other line.
std::optional<QByteArray> keyName(const QByteArray &line)
{
    if (isComment(line))
        return std::nullopt;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return line.left(eq);
}

struct Location {
    std::optional<std::size_t> section; // index of the section line
    std::optional<std::size_t> key;     // index of the key line
    std::size_t lastInSection = 0;      // last key line of the section, or the section line
};

// The first section of that name, and the first key of that name in it.
Location locate(const std::vector<Line> &lines, const QString &section, const QString &key)
{
    Location at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i].text)) {
            if (at.section)
                break; // the section has ended
            if (sameName(*name, section)) {
                at.section = i;
                at.lastInSection = i;
            }
            continue;
        }
        if (!at.section)
            continue;
        if (const auto k = keyName(lines[i].text)) {
            at.lastInSection = i;
            if (!at.key && sameName(*k, key))
                at.key = i;
        }
    }
    return at;
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QByteArray> rawValue(const QString &path, const QString &section, const QString &key)
{
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    const auto lines = splitLines(*bytes);
    const Location at = locate(lines, section, key);
    if (!at.key)
        return std::nullopt;
    const QByteArray &line = lines[*at.key].text;
    return line.mid(line.indexOf('=') + 1).trimmed();
}

} // namespace

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto raw = rawValue(path_, section, key);
    if (!raw)
        return defaultValue;
    return gbk::decode(*raw).left(kMaxValueChars);
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const auto raw = rawValue(path_, section, key);
    if (!raw)
        return defaultValue;
    bool ok = false;
    const int value = raw->toInt(&ok, 10);
    return ok ? value : defaultValue;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // A line break would split the value over lines that read back as something else.
    for (const QString &part : {section, key, value}) {
        if (part.contains(QLatin1Char('\n')) || part.contains(QLatin1Char('\r')))
            throw std::runtime_error(
                QStringLiteral("设置文件的名称或值不能含换行: %1").arg(part.left(40)).toStdString());
    }
    // Encoded before the file is touched: a value GBK cannot hold leaves the file as it was.
    const QByteArray sectionBytes = gbk::encode(section);
    const QByteArray keyBytes = gbk::encode(key);
    const QByteArray valueBytes = gbk::encode(value);

    const QByteArray old = readFile(path_).value_or(QByteArray());
    std::vector<Line> lines = splitLines(old);
    // New lines follow the file's own line ends; a new file gets the Windows ones.
    const QByteArray eol = (old.contains("\r\n") || !old.contains('\n')) ? QByteArray("\r\n") : QByteArray("\n");

    const Location at = locate(lines, section, key);
    if (at.key) {
        Line &line = lines[*at.key];
        line.text = line.text.left(line.text.indexOf('=') + 1) + valueBytes;
    } else {
        if (!lines.empty() && lines.back().end.isEmpty())
            lines.back().end = eol;
        Line entry{keyBytes + '=' + valueBytes, eol};
        if (at.section) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.lastInSection + 1), entry);
        } else {
            lines.push_back({'[' + sectionBytes + ']', eol});
            lines.push_back(entry);
        }
    }

    QByteArray out;
    out.reserve(old.size() + valueBytes.size() + 64);
    for (const Line &line : lines)
        out += line.text + line.end;

    // A new file is owner-only; the rewrite keeps the mode of the file it replaces.
    privatefiles::ensureFile(path_);
    QSaveFile file(path_);
    // Where no temporary file can be made beside it (a read-only directory), write in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Unable to write to %1").arg(path_).toStdString());
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}
