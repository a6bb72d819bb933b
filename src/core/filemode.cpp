#include "core/filemode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read before main, while the process has one thread: the kernel's own line when there is one,
// which leaves the umask alone, and otherwise set and put back.
mode_t umaskAtStart()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask & 0777);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

const mode_t kUmaskAtStart = umaskAtStart();

}  // namespace

mode_t newFileMode()
{
    return 0666 & ~kUmaskAtStart;
}

int createNewFile(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 && ::fchmod(fd, newFileMode()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path);
        errno = error;
        return -1;
    }
    return fd;
}

int openOrCreateFile(const char* path, int flags)
{
    // Twice at most: a file that appears or goes between the two opens is opened the other way.
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(path, flags & ~(O_CREAT | O_EXCL));
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = createNewFile(path, flags);
        if (fd >= 0 || errno != EEXIST || attempt > 0)
            return fd;
    }
}
