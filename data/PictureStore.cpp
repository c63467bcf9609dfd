/*
 * Files a waiting picture into syspic under a newly drawn name. drawStoredName draws names until
 * the taken-check rejects none. durableCopy writes the copy under a .part name, fsyncs it, renames
 * it into place and fsyncs the directory. copyToStore sets copiedTo only when the source existed
 * and all of that succeeded. The caller then calls removeWaiting once the visit is stored, or
 * undoCopy when it is not; both do nothing when no copy was made.
 */
#include "data/PictureStore.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace pictures {

namespace {

// The classic C library generator: 15-bit results, 0..32767.
class Generator {
public:
    explicit Generator(qint64 seed) : state_(quint32(seed)) {}
    int next()
    {
        state_ = state_ * 214013u + 2531011u;
        // Bits 16 to 30 of the state give the 0..32767 range.
        return int((state_ >> 16) & 0x7FFF);
    }

private:
    quint32 state_;
};

bool syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies through a temporary name and renames, so syspic never holds half a picture; the copy is
// owner-only whatever the mode of the picture it came from.
bool durableCopy(const QString &from, const QString &to)
{
    const QString partial = to + QStringLiteral(".part");
    // A .part file left by an earlier attempt is cleared before the new copy is made under that
    // name.
    QFile::remove(partial);
    if (!privatefiles::copyToNew(from, partial))
        return false;
    if (!syncPath(partial) || !QFile::rename(partial, to)) {
        QFile::remove(partial);
        return false;
    }
    // Syncing the directory makes the rename itself durable, not only the file's contents.
    return syncPath(QFileInfo(to).absolutePath());
}

} // namespace

QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot);
}

QString drawStoredName(qint64 seedSeconds, const QString &extension, const std::function<bool(const QString &)> &taken)
{
    Generator g(seedSeconds);
    // Each retry advances the same generator, so every pass draws a new pair rather than repeating
    // the first.
    for (;;) {
        const int r1 = g.next();
        const int r2 = g.next();
        // The two numbers are joined without a separator: 123 and 4567 with ".jpg" give
        // "P1234567.jpg".
        const QString name = QStringLiteral("P%1%2%3").arg(r1).arg(r2).arg(extension);
        if (!taken(name))
            return name;
    }
}

FiledPicture copyToStore(const QString &name, qint64 seedSeconds)
{
    const QDir stored(kStoredDir);
    FiledPicture filed;
    filed.storedName = drawStoredName(seedSeconds, extensionOf(name),
                                      [&](const QString &candidate) { return stored.exists(candidate); });
    const QString source = QDir(kWaitingDir).filePath(name);
    // The name is drawn even for an empty name or a missing source; copiedTo then stays empty.
    if (!name.isEmpty() && QFileInfo(source).isFile() && durableCopy(source, stored.filePath(filed.storedName)))
        filed.copiedTo = stored.filePath(filed.storedName);
    return filed;
}

void removeWaiting(const QString &name, const FiledPicture &filed)
{
    if (!filed.copiedTo.isEmpty())
        QFile::remove(QDir(kWaitingDir).filePath(name));
}

void undoCopy(const FiledPicture &filed)
{
    if (!filed.copiedTo.isEmpty())
        QFile::remove(filed.copiedTo);
}

} // namespace pictures
