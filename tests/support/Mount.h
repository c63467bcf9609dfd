#pragma once
// Mounts a test makes for faults of the disk: a small file system, a read-only view.
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// A mount of the test's own, always taken down again.
class Mount {
public:
    Mount(const QString &source, const QString &target, const char *type, unsigned long flags, const QString &options)
        : target_(target)
    {
        ok_ = ::mount(source.toLocal8Bit().constData(), target.toLocal8Bit().constData(), type, flags,
                      options.isEmpty() ? nullptr : options.toLocal8Bit().constData()) == 0;
        why_ = ok_ ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }
    ~Mount()
    {
        // Detached lazily: the desk's journal may still hold a file open in it.
        if (ok_)
            ::umount2(target_.toLocal8Bit().constData(), MNT_DETACH);
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    bool ok() const { return ok_; }
    const QString &why() const { return why_; }
    bool remount(unsigned long flags)
    {
        return ::mount(nullptr, target_.toLocal8Bit().constData(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
    }

private:
    QString target_;
    bool ok_ = false;
    QString why_;
};
