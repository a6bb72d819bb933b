#pragma once
// A disk that is full: a small tmpfs mounted on a temporary folder (root only), filled to its last
// page once the files a test needs are on it, and unmounted when the fixture goes, also after a
// failure.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
public:
    // Mounts it; false with the reason when this machine or user cannot.
    bool mount(QString& why, const char* size = "256k")
    {
        if (!mountPoint_.isValid()) {
            why = "no temporary folder";
            return false;
        }
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(mountPoint_.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
            why = QString("a tmpfs cannot be mounted here (%1); the full-disk tests need root").arg(std::strerror(errno));
            return false;
        }
        mounted_ = true;
        return true;
    }

    // Takes every page still free; true when the disk then refused a byte.
    bool fill()
    {
        const QByteArray name = QFile::encodeName(QDir(mountPoint_.path()).filePath(".filler"));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    QString path() const { return mountPoint_.path(); }
    QString filePath(const QString& name) const { return QDir(mountPoint_.path()).filePath(name); }

    ~FullDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(mountPoint_.path()).constData(), MNT_DETACH);
    }

private:
    QTemporaryDir mountPoint_;
    bool mounted_ = false;
};
