#pragma once
// The report picture of a run, "run-N.png", 1280 x 960: a title line (run, subject, date, duration,
// alarms), the maze scaled up with the object's path over it, coloured from blue at the start to red
// at the end with gaps where there was no object and a red circle where each alarm event began, and
// under it a chart of the collision count over the run's time, with the limit as a horizontal line and
// the alarm events shaded. Painted on a QImage, so it needs no window; text needs the program's
// graphical application and is left out without one.

#include "runs/runlog.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

class QFontMetrics;
#include <QPointF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class tbw32image;

// Where the report puts things, so that a reader of the picture can find them again.
struct RunReportLayout {
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 960;
    // The camera picture the centroids are measured in, and the maze's size.
    static constexpr int kPictureWidth = 640;
    static constexpr int kPictureHeight = 480;

    QRect title{0, 0, kWidth, 40};
    QRect maze{160, 40, 960, 720};  // the picture at 1.5 times its size
    QRect chart{64, 772, 1196, 160};  // the count's plot, without its labels
    int64_t durationMs = 1;
    double countScale = 1;  // the count at the chart's top

    // For a run of that duration whose count went up to highest, with that limit.
    static RunReportLayout forRun(int64_t durationMs, int highest, int limit);
    // The middle of picture pixel `picture` on the maze.
    QPointF mazePoint(QPointF picture) const;
    // The column of time ms since the run's start, and the row of a count, on the chart.
    double chartX(int64_t ms) const;
    double chartY(double count) const;
    // The first of the two rows the limit's line fills.
    int limitRow(int limit) const;
};

// The path's colour at fraction (0 at the start, 1 at the end) of the run: hue from blue to red.
QColor runPathColour(double fraction);
// The limit's line on the chart.
inline constexpr QRgb kRunLimitColour = 0xffffa000;
// The circle where an alarm event began.
inline constexpr QRgb kRunAlarmColour = 0xffff2020;

// The report of a run: frames and alarms in ms since the run's start (an alarm still going on lasts
// to the run's end), maze 640 x 480 or empty (the path is then drawn on black).
// The zones are outlined and named over the maze, and the title gives the path's length in the
// calibration's unit when the run was measured.
// The report's title line for a width in pixels: a subject too long gives way first, so that the
// date, the time and the figures stay whole.
QString runReportTitle(const RunSummary& summary, const QFontMetrics& metrics, int width);

QImage drawRunReport(const RunSummary& summary, const std::vector<RunFrame>& frames,
    const std::vector<RunAlarm>& alarms, const tbw32image& maze, int limit, const std::vector<RunZone>& zones = {});

// Loads the fonts the report's text is written in, on the calling thread (any, once the graphical
// application is made), so that the first report of a program that has just started waits for none:
// reading the system's font configuration takes longer than drawing the report. Nothing without the
// graphical application.
void prepareRunReportText();

// Writes picture as PNG into folder under name, complete or not at all: it is written beside its
// place under partName and renamed into it, and never replaces a file of that name. Returns why it
// could not.
std::optional<QString> savePictureNew(const QImage& picture, const QString& folder, const QString& name, const QString& partName);
// savePictureNew for bytes of any kind (none: they could not be made).
std::optional<QString> saveBytesNew(const QByteArray& bytes, const QString& folder, const QString& name, const QString& partName);
// savePictureNew as run-N.png, its part named by runReportPartName.
std::optional<QString> saveRunReport(const QImage& picture, const QString& folder, int number);

// ".run-3-PID.png.part": the name a report has while saveRunReport writes it.
QString runReportPartName(int number, int64_t pid);
