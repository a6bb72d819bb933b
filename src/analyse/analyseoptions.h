#pragma once
// The command line of the analysis of recordings and of the merge of their summaries:
//   plindocam --analyse [FILE...] [--list LIST [--only N]] [--subject TEXT] [--settings INI]
//             [--maze PICTURE] [--out DIR] [--workdir DIR] [--jobs N] [--rate FPS] [--clips] [--snapshots]
//   plindocam --merge DIR
// Parsed apart from running it, so that every wrong line gets its one-line reason before anything
// is opened.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct AnalyseOptions {
    enum class Mode { Analyse, Merge };
    Mode mode = Mode::Analyse;
    QStringList inputs;     // as given: videos, or numbered pictures such as "image/%d.bmp"
    QString listPath;       // a list of recordings (see readRecordingList); empty: none
    int only = 0;           // from 1: only that recording of the list; 0: all of them
    QString subject;        // of every recording without one of its own in the list
    QString settingsPath;   // empty: "plindocam.ini" beside the executable
    QString mazePath;       // empty: "maze24.bmp" in workDir
    QString outDir = QStringLiteral("analysis");
    QString workDir;        // empty: the current folder
    int jobs = 0;           // 0: one a core, at most one an input
    double sequenceRate = 25;  // frames a second of a numbered picture sequence
    bool clips = false;
    bool snapshots = false;
    QString mergeDir;
};

// What the command line asks for: options to run, a text to print and leave with exit status 0
// (--help, --version), or why it is wrong.
struct ParsedCommand {
    std::optional<AnalyseOptions> options;
    QString text;
    QString error;
};

// The command line is the analysis's or the merge's rather than the window's.
bool isAnalyseCommand(const QStringList& arguments);

// arguments as the program got them, the program's name first.
ParsedCommand parseAnalyseCommand(const QStringList& arguments, const QString& version);

// The two forms, for the line after a wrong command line.
QString analyseUsage();

// A recording of a list, as a researcher's trial sheet names it.
struct ListedRecording {
    int line = 0;      // in the list, from 1 (the header's)
    QString file;      // relative paths made relative to the list's folder
    QString subject;
    QString settings;  // empty: the command line's
    QString maze;      // empty: the command line's
    QString problem;   // why the line cannot be analysed; empty when it can
};

// Reads a list of recordings: CSV whose header names the columns "file" and "subject", and may name
// "settings" and "maze" (any others are the user's own and left alone), one recording a line after
// it, empty lines skipped. A line that cannot be used has its problem; the list itself that cannot be
// read, or whose header lacks a column, gives nothing and the reason in error.
std::optional<std::vector<ListedRecording>> readRecordingList(const QString& path, QString& error);
