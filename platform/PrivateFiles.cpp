#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>

namespace privatefiles {

// Each is created with no rights beyond the owner's and then set exactly, because the umask
// can take rights away (an owner without write) but must not decide what others get.

bool makeFolder(const QString &path)
{
    if (QDir().mkdir(path, kFolderMode))
        return QFile::setPermissions(path, kFolderMode);
    return QFileInfo(path).isDir();
}

bool openNew(QFile &file)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kFileMode))
        return false;
    if (file.setPermissions(kFileMode))
        return true;
    file.close();
    file.remove();
    return false;
}

bool ensureFile(const QString &path)
{
    QFile file(path);
    return openNew(file) || QFileInfo::exists(path);
}

bool copyToNew(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !openNew(out))
        return false;
    char buffer[64 * 1024];
    bool ok = true;
    for (qint64 n; ok && (n = in.read(buffer, sizeof buffer)) != 0;)
        ok = n > 0 && out.write(buffer, n) == n;
    if (ok && out.flush())
        return true;
    out.close();
    out.remove();
    return false;
}

} // namespace privatefiles
