#!/usr/bin/python3
"""A folder mirrored through FUSE whose writes stall on demand, as a network share's do.

    stallfs.py BACKING MOUNTPOINT FLAG

Mirrors the folder BACKING at MOUNTPOINT (which must exist and be empty) and runs in the foreground
until it is unmounted (fusermount3 -u MOUNTPOINT) or stopped by a signal. While the file FLAG exists
(a path outside the mount), every write and every fsync or fdatasync waits until FLAG is gone, and
only then goes through; each call held up is named on standard error ("held write /events.csv").
Everything else (lookups, opens, reads, renames, listings) answers at once, so a test sees the
files as they are while writes hang.

Locks (flock and POSIX locks) are left to the kernel: a filesystem that implements neither gets
local locking on its own inodes, which is what the processes of one machine need of each other.
Passing them on to the backing files would make this one process the owner of every lock, and two
programs on the mount could then both hold the same exclusive lock.

Needs python3-fusepy (the module fusepy, over libfuse2) and, to unmount, fusermount3 (fuse3). The
script is run by /usr/bin/python3, which is where Debian installs fusepy.
"""

import errno
import os
import sys
import time

import fusepy


class StallFs(fusepy.Operations):
    use_ns = True

    def __init__(self, backing, flag):
        self.backing = os.path.realpath(backing)
        self.flag = flag

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _wait_while_stalled(self, op, path):
        if not os.path.exists(self.flag):
            return
        # On standard error, so that a test can tell its stall held something up.
        sys.stderr.write("held %s %s\n" % (op, path))
        sys.stderr.flush()
        while os.path.exists(self.flag):
            time.sleep(0.01)

    # ---- names -------------------------------------------------------------------------------

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._path(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks", "st_blksize",
                "st_ino", "st_dev", "st_rdev")
        attrs = {key: getattr(st, key) for key in keys}
        attrs.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return attrs

    def access(self, path, amode):
        if not os.access(self._path(path), amode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._path(path), mode, dev)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), ns=times)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree",
                "f_favail", "f_flag", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    # ---- files -------------------------------------------------------------------------------

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        # The kernel has already refused a name that exists where O_EXCL was asked; the handle is
        # opened for reading too, since the caller's flags do not reach here.
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._wait_while_stalled("write", path)
        # A file opened for appending appends whatever the offset says, as it would on the share.
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        self._wait_while_stalled("fsync", path)
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: stallfs.py BACKING MOUNTPOINT FLAG\n")
        return 2
    backing, mountpoint, flag = sys.argv[1:]
    # big_writes: a snapshot goes down in pieces of 128 KiB, not of a page. Without a kernel cache of
    # attributes the sizes seen on the mount are the backing files' own at every look.
    fusepy.FUSE(StallFs(backing, flag), mountpoint, foreground=True, nothreads=False, big_writes=True,
                attr_timeout=0, entry_timeout=0, fsname="stallfs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
