/*
 * Sizes the analysis: how many jobs run at once, how many threads each gets, and the memory they
 * are reckoned from. The sizing functions are plain arithmetic on their arguments; only
 * availableMemoryBytes asks the system. An unknown amount of memory travels as 0, and defaultJobs
 * then goes by the cores alone.
 */
#include "analyse/jobsizing.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <unistd.h>

namespace {

// A number read from the start of a file such as /sys/fs/cgroup/memory.max; nothing for "max" or an
// unreadable file.
int64_t numberIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const int64_t value = file.readLine(64).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

// MemAvailable of /proc/meminfo in bytes, 0 when it is not there.
int64_t memAvailable()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = file.readLine(256); !line.isEmpty(); line = file.readLine(256)) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        bool ok = false;
        // 13 is the length of "MemAvailable:"; the split leaves the unit behind the number out.
        const int64_t kilobytes = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok && kilobytes > 0 ? kilobytes * 1024 : 0;
    }
    return 0;
}

// The limit of this process's own control group (cgroup v2), 0 when it has none.
int64_t groupLimit()
{
    QFile file(QStringLiteral("/proc/self/cgroup"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The version 2 entry starts with "0::", so "0::/a/b" leads to /sys/fs/cgroup/a/b/memory.max.
    for (QByteArray line = file.readLine(4096); !line.isEmpty(); line = file.readLine(4096))
        if (line.startsWith("0::"))
            return numberIn(QStringLiteral("/sys/fs/cgroup%1/memory.max").arg(QString::fromUtf8(line.mid(3).trimmed())));
    return 0;
}

}  // namespace

int defaultJobs(int cores, int64_t memoryBytes)
{
    const int byCores = std::max(cores, 1);
    if (memoryBytes <= 0)
        return byCores;
    // With 12 cores, 16000000000 bytes give 8 jobs; 1000000000 divide to 0, which the clamp raises
    // to 1.
    return int(std::clamp<int64_t>(memoryBytes / kJobMemoryBytes, 1, byCores));
}

int threadsPerJob(int cores, int jobs)
{
    return std::max(cores / std::max(jobs, 1), 1);
}

int decoderThreads(int threads, int64_t pictureBytes)
{
    if (pictureBytes <= 0)
        return std::max(threads, 1);
    // An 8-bit 4:2:0 picture of 7680 x 4320 takes 49766400 bytes, six take 298598400, so at most 3
    // threads fit.
    const int64_t byMemory = kDecoderPictureBytes / (int64_t(kPicturesPerDecoderThread) * pictureBytes);
    return int(std::clamp<int64_t>(byMemory, 1, std::max(threads, 1)));
}

int64_t pictureBytes(int width, int height, int chromaPerFourPixels, int bitsPerSample)
{
    // Widened before multiplying, so large pictures don't overflow an int.
    const int64_t samples = int64_t(std::max(width, 0)) * std::max(height, 0) * (4 + std::max(chromaPerFourPixels, 0)) / 4;
    return samples * (bitsPerSample > 8 ? 2 : 1);
}

int64_t availableMemoryBytes()
{
    int64_t available = memAvailable();
    if (available <= 0) {
        // The fallback counts all physical memory, not just what is free.
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        available = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
    }
    const int64_t limit = groupLimit();
    return limit > 0 && (available <= 0 || limit < available) ? limit : available;
}
