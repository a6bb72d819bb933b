#pragma once
// What the run log and the recovery share of a working folder: its runs files and run files, read
// line by line and safely, and the numbers text of the lines. Used on the writer's thread and at
// start, never on the frame's.

#include "runs/runlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace runfolder {

constexpr size_t kLongestRunLine = 1024;
// An events.csv line with a long detail still fits.
constexpr size_t kLongestEventLine = size_t(1) << 16;
// The lines of one write to run-N.csv.
constexpr size_t kChunkBytes = size_t(1) << 16;
// The write failed because the run file is no longer in the folder.
constexpr int kRemoved = -1;

QString whereText(const QString& folder);

QByteArray pathOf(const QString& folder, const QString& name);

QString timeText(const QDateTime& time);

// Text into a fixed buffer, numbers in the C locale whatever the user's is; what does not fit is cut.
struct TextWriter {
    char* out;
    char* const end;

    void put(char c)
    {
        if (out < end)
            *out++ = c;
    }
    template <typename T>
    void number(T value)
    {
        out = std::to_chars(out, end, value).ptr;
    }
    void twoDecimals(double value)
    {
        out = std::to_chars(out, end, value, std::chars_format::fixed, 2).ptr;
    }
    // Milliseconds as seconds with 3 decimals, exactly: "1.234", "-0.005".
    void seconds(int64_t ms)
    {
        const bool negative = ms < 0;
        // The magnitude as unsigned, so that the most negative value has one too.
        const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(ms) : uint64_t(ms);
        if (negative)
            put('-');
        number(magnitude / 1000);
        const unsigned rest = unsigned(magnitude % 1000);
        put('.');
        put(char('0' + rest / 100));
        put(char('0' + rest / 10 % 10));
        put(char('0' + rest % 10));
    }
};

QString secondsText(int64_t ms);

int64_t saturatingAdd(int64_t sum, int64_t more);

// The N of "run-N.csv" or "run-N.png" (extension with its dot).
std::optional<int> runNumberOf(std::string_view name, std::string_view extension);

// The lines of a file open as fd, read in blocks so a file of any size takes little memory.
class LineReader {
public:
    LineReader(int fd, size_t longest) : m_fd(fd), m_longest(longest), m_block(size_t(1) << 16) { }

    // The next line without its line break. complete: it had one (a last line cut off mid-way has
    // none); tooLong: it was longer than longest and is cut there. False at the end or on an error.
    bool next(std::string& line, bool& complete, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        complete = false;
        bool any = false;
        for (;;) {
            if (m_at == m_end) {
                if (m_done || m_error != 0)
                    return any;
                fill();
                continue;
            }
            any = true;
            const char* start = m_block.data() + m_at;
            const char* stop = static_cast<const char*>(std::memchr(start, '\n', m_end - m_at));
            const size_t length = stop ? size_t(stop - start) : m_end - m_at;
            const size_t room = m_longest - std::min(line.size(), m_longest);
            tooLong = tooLong || length > room;
            line.append(start, std::min(length, room));
            m_at += length;
            if (stop) {
                ++m_at;
                if (line.ends_with('\r'))
                    line.pop_back();
                complete = true;
                return true;
            }
        }
    }
    int error() const { return m_error; }

private:
    void fill()
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, m_block.data(), m_block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_error = errno;
            else if (n == 0)
                m_done = true;
            m_at = 0;
            m_end = n > 0 ? size_t(n) : 0;
            return;
        }
    }

    int m_fd;
    size_t m_longest;
    std::vector<char> m_block;
    size_t m_at = 0, m_end = 0;
    bool m_done = false;
    int m_error = 0;
};

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file of the folder to read: fd, or -1 with the reason (ENOENT when there is none).
// Not blocking, so that a pipe of that name cannot hold up the start.
int openToRead(const QByteArray& path, int& error);

// Adds to runs the numbers the runs file at path lists. A file of today's layout lists a run with each
// whole line; one of another layout (put aside, or waiting to be) by the number its line begins with.
void readListedRuns(const QByteArray& path, std::set<int>& runs);

// The runs that runs.csv and the runs files put aside list.
std::set<int> listedRuns(const QString& folder);

// The names in folder, or the reason it cannot be read.
int folderNames(const QString& folder, std::vector<std::string>& names);

// The file open as fd begins with header's line (a header its writer did not live to end included).
// Appends line to folder's runs.csv, as every program log is appended (see csvlog.h); 0 or why not.
int appendRunsLine(const QString& folder, const QString& line, RunLog::Clock clock, QString& asideName);

// What runs.csv's append means for the user: a file put aside, and a failure.
void tellRunsAppend(int error, const QString& folder, const QString& asideName, QStringList& notes, QStringList& failures);

struct Totals {
    int framesAbove = 0;
    int64_t timeAboveMs = 0;
    int highest = 0;
    double pathLength = 0;
};

// endMs: the run's end, until which its last frame counts.
Totals totalsOf(const std::vector<RunFrame>& frames, int64_t endMs);

void fillTotals(RunSummary& summary, const std::vector<RunFrame>& frames, int64_t endMs);

void addOnce(QStringList& names, const QString& name);

bool processRuns(pid_t pid);

}  // namespace runfolder
