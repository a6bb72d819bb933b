#pragma once
// The progress of an analysis on standard error: on a terminal one bar a recording being analysed
// (percent, frames a second, time left), redrawn in place under the lines already told; elsewhere (a
// log file, a batch job's output) a plain line a recording now and then. Lines can be told from any
// thread; they never tear a bar.

#include "analyse/inputanalysis.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

class AnalysisProgress {
public:
    // Plain lines come this often for each recording being analysed.
    static constexpr int64_t kPlainIntervalMs = 5000;

    AnalysisProgress(std::FILE* out, bool terminal);

    // A recording to follow; progress lives as long as this object.
    void add(const QString& label, const InputProgress* progress);
    // A line that stays, above the bars.
    void tell(const QString& line);
    // Redraws the bars, or writes the plain lines that are due; nowMs on the steady clock.
    void update(int64_t nowMs);
    // The bars go, for the last words.
    void clear();

    // "45 %  812 frames/s  0:12 left" and the like, for one recording at nowMs.
    static QString statusText(const InputProgress& progress, int64_t nowMs, bool bar, int barWidth);

private:
    struct Entry {
        QString label;
        const InputProgress* progress = nullptr;
        int64_t lastPlainMs = 0;
    };
    void eraseBars();
    void drawBars(int64_t nowMs);
    void write(const QByteArray& bytes);

    std::FILE* m_out;
    bool m_terminal;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    int m_drawn = 0;  // bar lines on the terminal now
    int64_t m_lastDrawMs = 0;
};

// Whether standard error goes to a terminal that takes cursor movements.
bool stderrIsTerminal();
