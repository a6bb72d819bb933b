#pragma once
// What an analysis leaves to be read at a glance: each recording's folder holds "summary.csv", the
// header and the recording's one line, and "input.txt", the recording's canonical path, and the output folder's "summary.csv" merges them all, one
// line per recording sorted by the recording's name as given. The columns are runs.csv's, then the
// recording, whether it was analysed to its end and the frames its decoder dropped, then the columns
// added later, in their order; the merge finds each column by its name, so that it reads summaries of
// every earlier layout and writes the current one. Nothing in a line depends on the process that
// wrote it, so an analysis split over many processes (each writing its recordings' folders) and merged
// afterwards gives the same file as one that ran them all.

#include "runs/runlog.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

inline constexpr char kAnalysisSummaryName[] = "summary.csv";
// In each recording's folder: the recording's canonical absolute path, so that the folder is known
// to be its own when it is analysed again.
inline constexpr char kAnalysisInputName[] = "input.txt";
// How an analysis that did not end with its recording ended, in the status column.
inline constexpr char kAnalysisUnfinished[] = "unfinished";  // it began and has not ended (or was killed)
inline constexpr char kAnalysisStopped[] = "stopped";        // a termination signal stopped it
inline constexpr char kAnalysisFailed[] = "failed";          // the recording cannot be read (to its end)

// What a recording's line tells beside its run: where its wall times come from ("recorded",
// "container", "file"; empty before the first frame) and the highest level at which blue and green
// were seen together (none before the first frame).
struct RecordingFacts {
    QString clock;
    std::optional<int> brightest;
};

// runs.csv's header, then ",input,finished,dropped", then ",clock,out,brightest".
QString analysisSummaryHeader();
// The summary's line with its newline: runsLine's fields, the recording as given (guarded as text), 1
// or 0, the dropped frames; then the clock, out (the recording's folder, relative to the output
// folder) and the brightest level.
QString analysisSummaryLine(const RunSummary& summary, const QString& input, bool finished, const QString& out = QString(),
    const RecordingFacts& facts = {});

// Writes header and lines to path, complete or not at all: beside it first, then renamed over it.
// Returns why it could not.
std::optional<QString> writeSummaryFile(const QString& path, const QStringList& lines);

struct MergeResult {
    int lines = 0;
    QStringList unfinished;  // the recordings whose line says they were not analysed to the end
    QStringList problems;    // summaries that were left out (not read, not a summary, a line too long), each why
};

// Merges every "summary.csv" of dir's folders into dir's own, complete or not at all, each line's
// out column the folder it was found in. It reads only
// regular files in folders of dir that are not links, none larger than 4 MiB nor with a line over
// 1 MiB, and replaces dir's own "summary.csv" itself (a link there included, never written through).
// Returns why the merged file could not be written (dir missing or not writable, a full disk); what
// was merged goes into result.
std::optional<QString> mergeSummaries(const QString& dir, MergeResult& result);

// The folder name a recording's results get: its file's whole name (a numbered picture pattern's
// too), without leading dots (hidden folders are not merged); "input" when nothing is left.
QString inputFolderName(const QString& input);
// The canonical absolute path of input: links and "." resolved; for a file that does not exist or a
// numbered picture pattern, its folder's canonical path and its name, else the path made absolute.
QString canonicalInputPath(const QString& input);
// The folder name for canonical when name is taken by another recording's folder: name, "-" and the
// first 8 hex digits of the SHA-256 of the path, the same in every process.
QString suffixedFolderName(const QString& name, const QString& canonical);

// Makes the recording's folder in dir, holding kAnalysisInputName with canonical and what prepare
// writes into it (given the folder being made and its final name; returns why it could not): named
// inputFolderName(input), or suffixedFolderName when that name belongs to another path. A folder that
// already belongs to canonical is replaced whole, at once, with all it held; a folder of another path
// (or of none) is never touched. Returns the folder, or nothing with the reason in problem.
std::optional<QString> createInputFolder(const QString& dir, const QString& input, const QString& canonical,
    const std::function<std::optional<QString>(const QString& folder, const QString& name)>& prepare, QString& problem);
