/*
 * Turns the counters that the analysing jobs keep in atomics into text, written either as bars
 * redrawn in place or as occasional plain lines. One mutex guards the entries, the count of drawn
 * bars and the time of the last draw; eraseBars, drawBars and write take no lock themselves and
 * rely on tell, update or clear holding it. The drawn count ties the calls together: drawBars sets
 * it and eraseBars moves up by it, so bars must be erased before anything else is written.
 */
#include "analyse/analysisprogress.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// 3725000 ms gives "1:02:05" and 65000 ms gives "1:05"; negative times count as zero.
QString durationText(int64_t ms)
{
    const int64_t seconds = std::max<int64_t>(ms, 0) / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

int terminalWidth()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

// The label cut to width from the left, where a path's least telling part is.
QString fitted(const QString& label, int width)
{
    if (label.size() <= width)
        return label;
    // The ellipsis takes one column: at width 10, "recordings/a.avi" keeps its last 9 characters,
    // "…ngs/a.avi".
    return QString::fromUtf8("\u2026") + label.right(std::max(width - 1, 1));
}

}  // namespace

bool stderrIsTerminal()
{
    const QByteArray term = qgetenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != "dumb";
}

AnalysisProgress::AnalysisProgress(std::FILE* out, bool terminal) : m_out(out), m_terminal(terminal) { }

void AnalysisProgress::add(const QString& label, const InputProgress* progress)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{label, progress, 0});
}

void AnalysisProgress::write(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void AnalysisProgress::eraseBars()
{
    // Moves to the start of the first bar and clears from there down. Skipped at zero, because
    // terminals commonly read a count of 0 as 1 and a told line would go.
    if (m_drawn > 0)
        write(QByteArray("\x1b[") + QByteArray::number(m_drawn) + "F\x1b[J");
    m_drawn = 0;
}

void AnalysisProgress::tell(const QString& line)
{
    std::lock_guard lock(m_mutex);
    eraseBars();
    write(line.toUtf8() + '\n');
    // Zero means no bars are wanted, before the first update or after clear. Otherwise they return
    // at the last draw's time, so tell needs no clock.
    if (m_terminal && m_lastDrawMs != 0)
        drawBars(m_lastDrawMs);
}

void AnalysisProgress::clear()
{
    std::lock_guard lock(m_mutex);
    eraseBars();
    m_lastDrawMs = 0;
}

QString AnalysisProgress::statusText(const InputProgress& progress, int64_t nowMs, bool bar, int barWidth)
{
    const int64_t frames = progress.frames;
    const int64_t position = progress.positionMs;
    const int64_t duration = progress.durationMs;
    // At least 1, as elapsed is a divisor here and in the rate below.
    const int64_t elapsed = std::max<int64_t>(nowMs - progress.startedAtMs, 1);
    const double fps = double(frames) * 1000.0 / double(elapsed);
    QStringList parts;
    if (duration > 0) {
        // The clamp keeps both halves of the bar from getting a negative length when the position
        // passes the duration.
        const double fraction = std::clamp(double(position) / double(duration), 0.0, 1.0);
        if (bar) {
            const int filled = int(std::lround(fraction * barWidth));
            parts << "[" + QString(filled, '#') + QString(barWidth - filled, '-') + "]";
        }
        parts << QStringLiteral("%1 %").arg(int(fraction * 100));
    }
    parts << QStringLiteral("%1 frames").arg(frames);
    parts << QStringLiteral("%1 frames/s").arg(int(std::lround(fps)));
    if (duration > 0 && position > 0) {
        // The video's time analysed a second, so far.
        const double rate = double(position) / double(elapsed);
        // With 30000 of 90000 ms analysed in 10000 ms the rate is 3, so the remaining 60000 ms
        // show as "0:20 left".
        parts << durationText(int64_t(double(std::max<int64_t>(duration - position, 0)) / rate)) + " left";
    } else {
        parts << durationText(position) + " of video";
    }
    return parts.join(bar ? "  " : ", ");
}

void AnalysisProgress::drawBars(int64_t nowMs)
{
    const int width = terminalWidth();
    // One column for the names, so the bars stand one under the other.
    int labelWidth = 0;
    for (const Entry& entry : m_entries)
        if (entry.progress->started && !entry.progress->done)
            labelWidth = std::max(labelWidth, int(entry.label.size()));
    labelWidth = std::min(labelWidth, std::max(width / 3, 10));
    QByteArray bytes;
    int drawn = 0;
    for (const Entry& entry : m_entries) {
        if (!entry.progress->started || entry.progress->done)
            continue;
        const QString status = statusText(*entry.progress, nowMs, true, std::clamp(width - labelWidth - 50, 10, 40));
        QString line = fitted(entry.label, labelWidth).leftJustified(labelWidth) + "  " + status;
        // A line that wrapped would take two rows, and eraseBars would then move up too few.
        if (line.size() >= width)
            line.truncate(width - 1);
        bytes += line.toUtf8() + '\n';
        ++drawn;
    }
    write(bytes);
    m_drawn = drawn;
}

void AnalysisProgress::update(int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    if (m_terminal) {
        eraseBars();
        m_lastDrawMs = nowMs;
        drawBars(nowMs);
        return;
    }
    for (Entry& entry : m_entries) {
        if (!entry.progress->started || entry.progress->done)
            continue;
        // Counting from the job's start puts the first plain line a full interval after it.
        if (entry.lastPlainMs == 0)
            entry.lastPlainMs = entry.progress->startedAtMs;
        if (nowMs - entry.lastPlainMs < kPlainIntervalMs)
            continue;
        entry.lastPlainMs = nowMs;
        write((entry.label + ": " + statusText(*entry.progress, nowMs, false, 0)).toUtf8() + '\n');
    }
}
