/*
 * Repeats write from where the last one stopped until size bytes are out; a size of 0 succeeds
 * without a call.
 */
#include "core/writeall.h"

#include <cerrno>
#include <unistd.h>

bool writeAllBytes(int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}
