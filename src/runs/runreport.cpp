#include "runs/runreport.h"

#include "core/errortext.h"
#include "core/wholefile.h"
#include "core/filemode.h"
#include "image/baseimage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QRgb kBackground = 0xff181818;
constexpr QRgb kChartBackground = 0xff262626;
constexpr QRgb kAxis = 0xff808080;
constexpr QRgb kText = 0xffe8e8e8;
constexpr QRgb kCurve = 0xffb4d2ff;
constexpr QRgb kZoneOutline = 0xff40e0ff;
// See-through, so that the curve shows through an alarm's shading.
const QColor kShading(255, 32, 32, 70);
// A light compression (zlib's level 3 of 9): about twice as fast as the default for the report, whose
// large flat areas it packs about as well.
constexpr int kPngLevel = 3;
// The text's size, and the title's.
constexpr int kTextPixels = 13;
constexpr int kTitlePixels = 20;
// Positions beyond this far outside the picture are not the object's: they are left out of the path.
constexpr double kFarOutside = 640;

// "1:05.2" under an hour, "1:01:05.2" from there.
QString clockText(int64_t ms, bool tenths)
{
    ms = std::max<int64_t>(ms, 0);
    const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60;
    QString text = hours > 0 ? QString("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QChar('0')).arg(seconds, 2, 10, QChar('0'))
                             : QString("%1:%2").arg(minutes, 2, 10, QChar('0')).arg(seconds, 2, 10, QChar('0'));
    if (tenths)
        text += QString(".%1").arg(ms / 100 % 10);
    return text;
}

// Text needs the fonts of the graphical application; a program without one gets the picture alone.
bool canWriteText()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool usable(const std::optional<QPointF>& at)
{
    return at && std::isfinite(at->x()) && std::isfinite(at->y()) && at->x() > -kFarOutside && at->y() > -kFarOutside
        && at->x() < RunReportLayout::kPictureWidth + kFarOutside && at->y() < RunReportLayout::kPictureHeight + kFarOutside;
}

// The maze in the picture's own colours, top row first; null without pixels.
QImage mazePicture(const tbw32image& maze)
{
    if (!maze.TopRow || maze.Width <= 0 || maze.Height <= 0 || int64_t{maze.Width} * maze.Height > kMaxPicturePixels)
        return QImage();
    QImage picture(maze.Width, maze.Height, QImage::Format_BGR888);
    if (picture.isNull())
        return picture;
    for (int32_t y = 0; y < maze.Height; ++y)
        std::memcpy(picture.scanLine(y), pixellayout::rowAddress(maze, y), size_t(maze.Width) * pixellayout::kBytesPerPixel);
    return picture;
}

double fractionOf(int64_t ms, int64_t durationMs)
{
    return std::clamp(double(ms) / double(std::max<int64_t>(durationMs, 1)), 0.0, 1.0);
}

void drawMaze(QPainter& painter, const RunReportLayout& layout, const tbw32image& maze, bool text)
{
    painter.fillRect(layout.maze, Qt::black);
    const QImage picture = mazePicture(maze);
    if (!picture.isNull()) {
        // Dimmed, so that the path stands out on the walls too.
        painter.setOpacity(0.55);
        painter.drawImage(layout.maze, picture);
        painter.setOpacity(1);
    } else if (text) {
        painter.setPen(QColor(kAxis));
        painter.drawText(layout.maze.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignTop, "no maze");
    }
}

void drawPath(QPainter& painter, const RunReportLayout& layout, const std::vector<RunFrame>& frames)
{
    painter.save();
    painter.setClipRect(layout.maze);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // Consecutive segments of one shade go as one polyline, so a long run draws quickly.
    constexpr int kShades = 256;
    QPolygonF line;
    int lineShade = -1;
    auto finish = [&] {
        if (line.size() >= 2) {
            painter.setPen(QPen(runPathColour(double(lineShade) / (kShades - 1)), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(line);
        }
        line.clear();
        lineShade = -1;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!usable(frames[i].at)) {
            finish();
            continue;
        }
        const QPointF here = layout.mazePoint(*frames[i].at);
        const bool joined = i > 0 && usable(frames[i - 1].at);
        const bool continues = i + 1 < frames.size() && usable(frames[i + 1].at);
        const int shade = int(std::lround(fractionOf(frames[i].timeMs, layout.durationMs) * (kShades - 1)));
        if (!joined && !continues) {
            // Seen in one frame only: a dot, since a line needs two.
            finish();
            painter.setPen(Qt::NoPen);
            painter.setBrush(runPathColour(double(shade) / (kShades - 1)));
            painter.drawEllipse(here, 2.5, 2.5);
            painter.setBrush(Qt::NoBrush);
            continue;
        }
        if (shade != lineShade && !line.isEmpty()) {
            // The next shade's line begins where this one ends, so the path has no gap.
            const QPointF last = line.last();
            line << here;
            finish();
            line << last;
        }
        line << here;
        lineShade = shade;
    }
    finish();
    painter.restore();
}

// The circle where each alarm event began: at the object's place in the event's first frame that has one.
void drawAlarmMarks(QPainter& painter, const RunReportLayout& layout, const std::vector<RunFrame>& frames,
    const std::vector<RunAlarm>& alarms)
{
    painter.save();
    painter.setClipRect(layout.maze);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(kRunAlarmColour), 3));
    painter.setBrush(Qt::NoBrush);
    for (const RunAlarm& alarm : alarms) {
        const int64_t endMs = alarm.endMs.value_or(layout.durationMs);
        auto i = std::lower_bound(frames.begin(), frames.end(), alarm.startMs,
            [](const RunFrame& frame, int64_t ms) { return frame.timeMs < ms; });
        for (; i != frames.end() && i->timeMs <= std::max(endMs, alarm.startMs); ++i) {
            if (usable(i->at)) {
                painter.drawEllipse(layout.mazePoint(*i->at), 12, 12);
                break;
            }
        }
    }
    painter.restore();
}

// Time marks at a round step, about ten over the run.
int64_t timeStep(int64_t durationMs)
{
    static constexpr int64_t steps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000,
        600000, 900000, 1800000, 3600000, 7200000, 18000000, 36000000, 86400000};
    for (const int64_t step : steps)
        if (durationMs / step <= 10)
            return step;
    return std::max<int64_t>(durationMs / 10, 1);
}

void drawChart(QPainter& painter, const RunReportLayout& layout, const std::vector<RunFrame>& frames,
    const std::vector<RunAlarm>& alarms, int limit, bool text)
{
    const QRect& chart = layout.chart;
    painter.fillRect(chart, QColor(kChartBackground));
    for (const RunAlarm& alarm : alarms) {
        const double from = layout.chartX(alarm.startMs);
        const double to = layout.chartX(alarm.endMs.value_or(layout.durationMs));
        // At least two pixels wide, so that an event of one frame still shows.
        painter.fillRect(QRectF(from, chart.top(), std::max(to - from, 2.0), chart.height()), kShading);
    }

    if (!frames.empty()) {
        QPolygonF curve;
        curve.reserve(qsizetype(frames.size()));
        for (const RunFrame& frame : frames)
            curve << QPointF(layout.chartX(frame.timeMs), layout.chartY(frame.count));
        painter.save();
        painter.setClipRect(chart);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(kCurve), 1.5));
        if (curve.size() == 1)
            curve << curve.first() + QPointF(1, 0);
        painter.drawPolyline(curve);
        painter.restore();
    }

    painter.setPen(QColor(kAxis));
    painter.drawLine(chart.bottomLeft(), chart.bottomRight());
    painter.drawLine(chart.topLeft(), chart.bottomLeft());
    // Over the curve and the axes and in whole pixels, so that the limit reads clearly wherever the
    // count crosses it.
    painter.fillRect(QRect(chart.left(), layout.limitRow(limit), chart.width(), 2), QColor(kRunLimitColour));
    painter.setPen(QColor(kAxis));
    const int64_t step = timeStep(layout.durationMs);
    for (int64_t ms = 0; ms <= layout.durationMs; ms += step) {
        const int x = int(std::lround(layout.chartX(ms)));
        painter.drawLine(x, chart.bottom(), x, chart.bottom() + 4);
        if (text)
            painter.drawText(QRect(x - 50, chart.bottom() + 6, 100, 18), Qt::AlignHCenter | Qt::AlignTop,
                clockText(ms, step < 1000));
    }
    if (text) {
        const int right = chart.left() - 6;
        auto label = [&](double value, const QString& words, const QColor& colour) {
            const int y = int(std::lround(layout.chartY(value)));
            painter.setPen(colour);
            painter.drawText(QRect(0, y - 9, right, 18), Qt::AlignRight | Qt::AlignVCenter, words);
        };
        label(0, "0", QColor(kAxis));
        label(layout.countScale, QString::number(int64_t(std::floor(layout.countScale))), QColor(kAxis));
        label(double(limit), QString::number(limit), QColor(kRunLimitColour));
        painter.setPen(QColor(kAxis));
        painter.drawText(QRect(chart.left() + 6, chart.top() + 2, 400, 18), Qt::AlignLeft | Qt::AlignTop,
            "collision count");
    }
}

}  // namespace

QString runReportTitle(const RunSummary& summary, const QFontMetrics& metrics, int titleWidth)
{
    QStringList parts = {QString("Run %1").arg(summary.number)};
    const QString subject = summary.subject.simplified();
    if (!subject.isEmpty())
        parts << subject;
    const qsizetype subjectAt = subject.isEmpty() ? -1 : parts.size() - 1;
    if (summary.start.isValid())
        parts << summary.start.toString("yyyy-MM-dd HH:mm:ss");
    parts << clockText(summary.durationMs, true);
    parts << (summary.alarms == 1 ? QString("1 alarm") : QString("%1 alarms").arg(summary.alarms));
    // The smoothed path's length, in the calibration's unit.
    if (summary.measured)
        parts << QString("%1 %2").arg(summary.measured->distance, 0, 'f', 1).arg(summary.measured->unit);
    if (summary.recovered)
        parts << "recovered after a crash";
    const QString separator = QString::fromUtf8("  \u00b7  ");
    // A long subject gives way first, so that the date, the time and the figures stay whole.
    if (subjectAt >= 0) {
        QStringList rest = parts;
        rest.removeAt(subjectAt);
        const int room
            = titleWidth - metrics.horizontalAdvance(rest.join(separator)) - metrics.horizontalAdvance(separator);
        parts[subjectAt] = metrics.elidedText(subject, Qt::ElideRight, std::max(room, 0));
        if (parts[subjectAt].isEmpty())
            parts.removeAt(subjectAt);
    }
    return metrics.elidedText(parts.join(separator), Qt::ElideMiddle, titleWidth);
}

namespace {

void drawTitle(QPainter& painter, const RunReportLayout& layout, const RunSummary& summary)
{
    QFont font = painter.font();
    font.setPixelSize(kTitlePixels);
    painter.setFont(font);
    const QRect area = layout.title.adjusted(12, 0, -12, 0);

    // The colour key on the right: the path's ramp between "start" and "end".
    const QFontMetrics metrics(font);
    const int rampWidth = 120;
    const int endWidth = metrics.horizontalAdvance("end");
    const int keyWidth = metrics.horizontalAdvance("start") + rampWidth + endWidth + 16;
    const int keyLeft = area.right() - keyWidth;
    painter.setPen(QColor(kText));
    painter.drawText(QRect(keyLeft, area.top(), keyWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter, "start");
    const int rampLeft = keyLeft + metrics.horizontalAdvance("start") + 8;
    QLinearGradient ramp(rampLeft, 0, rampLeft + rampWidth, 0);
    for (int i = 0; i <= 8; ++i)
        ramp.setColorAt(i / 8.0, runPathColour(i / 8.0));
    painter.fillRect(QRect(rampLeft, area.center().y() - 3, rampWidth, 6), ramp);
    painter.drawText(QRect(rampLeft + rampWidth + 8, area.top(), endWidth + 4, area.height()),
        Qt::AlignLeft | Qt::AlignVCenter, "end");

    const int titleWidth = keyLeft - area.left() - 16;
    const QString title = runReportTitle(summary, metrics, titleWidth);
    painter.drawText(QRect(area.left(), area.top(), keyLeft - area.left() - 16, area.height()),
        Qt::AlignLeft | Qt::AlignVCenter, title);
}

uint32_t pngCrc(const char* data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ uint8_t(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void appendPngChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    char word[4];
    qToBigEndian<quint32>(quint32(data.size()), word);
    out.append(word, 4);
    const qsizetype typed = out.size();
    out.append(type, 4);
    out.append(data);
    qToBigEndian<quint32>(pngCrc(out.constData() + typed, size_t(out.size() - typed)), word);
    out.append(word, 4);
}

// An opaque picture as an 8-bit RGB PNG, its rows unfiltered: Qt's writer lets the PNG library try
// every filter on every row, which takes most of a report's time, and the report's flat areas pack
// best unfiltered anyway. Empty when it cannot be made.
QByteArray encodeOpaquePng(const QImage& picture)
{
    // The report's own format is taken apart row by row, without a converted copy of the whole.
    const bool direct = picture.format() == QImage::Format_RGB32;
    const QImage rgb = direct ? picture : picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return QByteArray();
    const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
    QByteArray rows;
    rows.resize((rowBytes + 1) * rgb.height());
    uint8_t* at = reinterpret_cast<uint8_t*>(rows.data());
    for (int y = 0; y < rgb.height(); ++y) {
        *at++ = 0;  // no filter
        if (direct) {
            const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x, at += 3) {
                at[0] = uint8_t(qRed(row[x]));
                at[1] = uint8_t(qGreen(row[x]));
                at[2] = uint8_t(qBlue(row[x]));
            }
        } else {
            std::memcpy(at, rgb.constScanLine(y), size_t(rowBytes));
            at += rowBytes;
        }
    }
    QByteArray packed = qCompress(rows, kPngLevel);
    if (packed.size() <= 4)
        return QByteArray();
    packed.remove(0, 4);  // qCompress's own length: the rest is the zlib stream a PNG holds

    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(rgb.width()), header.data());
    qToBigEndian<quint32>(quint32(rgb.height()), header.data() + 4);
    header[8] = 8;  // bits a channel
    header[9] = 2;  // RGB
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", packed);
    appendPngChunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace

RunReportLayout RunReportLayout::forRun(int64_t durationMs, int highest, int limit)
{
    RunReportLayout layout;
    layout.durationMs = std::max<int64_t>(durationMs, 1);
    // Room above the highest count and above the limit, so that neither runs along the top edge.
    layout.countScale = std::max({1.0, double(highest), double(limit)}) * 1.1;
    return layout;
}

QPointF RunReportLayout::mazePoint(QPointF picture) const
{
    return QPointF(maze.left() + (picture.x() + 0.5) * maze.width() / kPictureWidth,
        maze.top() + (picture.y() + 0.5) * maze.height() / kPictureHeight);
}

double RunReportLayout::chartX(int64_t ms) const
{
    return chart.left() + fractionOf(ms, durationMs) * chart.width();
}

double RunReportLayout::chartY(double count) const
{
    const double fraction = std::clamp(count / countScale, 0.0, 1.0);
    return chart.top() + chart.height() - fraction * chart.height();
}

int RunReportLayout::limitRow(int limit) const
{
    const int row = int(std::floor(chartY(limit))) - 1;
    return std::clamp(row, chart.top(), chart.top() + chart.height() - 2);
}

QColor runPathColour(double fraction)
{
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return QColor::fromHsvF(float((1.0 - f) * 240.0 / 360.0), 1.0f, 1.0f);
}

void drawZones(QPainter& painter, const RunReportLayout& layout, const std::vector<RunZone>& zones, bool text)
{
    painter.save();
    painter.setClipRect(layout.maze);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const RunZone& zone : zones) {
        QPolygonF outline;
        for (const QPointF& point : zone.outline)
            outline << layout.mazePoint(point - QPointF(0.5, 0.5));
        painter.setPen(QPen(QColor(kZoneOutline), 2, Qt::DashLine));
        painter.drawPolygon(outline);
        if (text && !outline.isEmpty())
            painter.drawText(outline.boundingRect().topLeft() + QPointF(5, 16), zone.name);
    }
    painter.restore();
}

QImage drawRunReport(const RunSummary& summary, const std::vector<RunFrame>& frames,
    const std::vector<RunAlarm>& alarms, const tbw32image& maze, int limit, const std::vector<RunZone>& zones)
{
    const RunReportLayout layout = RunReportLayout::forRun(summary.durationMs, summary.highest, limit);
    QImage picture(RunReportLayout::kWidth, RunReportLayout::kHeight, QImage::Format_RGB32);
    if (picture.isNull())
        return picture;
    picture.fill(QColor(kBackground));
    const bool text = canWriteText();
    QPainter painter(&picture);
    if (text) {
        QFont font = painter.font();
        font.setPixelSize(kTextPixels);
        painter.setFont(font);
    }
    drawMaze(painter, layout, maze, text);
    drawZones(painter, layout, zones, text);
    drawPath(painter, layout, frames);
    drawAlarmMarks(painter, layout, frames, alarms);
    drawChart(painter, layout, frames, alarms, limit, text);
    if (text)
        drawTitle(painter, layout, summary);
    painter.end();
    return picture;
}

void prepareRunReportText()
{
    if (!canWriteText())
        return;
    // The report's two sizes, and the characters it writes most.
    QImage scratch(64, 32, QImage::Format_RGB32);
    QPainter painter(&scratch);
    for (const int size : {kTextPixels, kTitlePixels}) {
        QFont font = painter.font();
        font.setPixelSize(size);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 64, 32), Qt::AlignLeft, QStringLiteral("Run 0123456789:. start end alarms count"));
    }
}

QString runReportPartName(int number, int64_t pid)
{
    return QString(".run-%1-%2.png.part").arg(number).arg(pid);
}

std::optional<QString> savePictureNew(const QImage& picture, const QString& folder, const QString& name, const QString& partName)
{
    if (picture.isNull())
        return QString("%1 cannot be written in %2 (%3)")
            .arg(name, folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                        : QDir::toNativeSeparators(QDir(folder).absolutePath()),
                QStringLiteral("too little memory for the picture"));
    // Encoded first, so that what reaches the disk is written and checked in one place.
    if (!picture.hasAlphaChannel())
        return saveBytesNew(encodeOpaquePng(picture), folder, name, partName);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        encoded.clear();
    buffer.close();
    return saveBytesNew(encoded, folder, name, partName);
}

std::optional<QString> saveBytesNew(const QByteArray& encoded, const QString& folder, const QString& name, const QString& partName)
{
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder, which no longer exists")
                                           : QDir::toNativeSeparators(QDir(folder).absolutePath());
    auto failure = [&](const QString& why) { return QString("%1 cannot be written in %2 (%3)").arg(name, where, why); };
    if (folder.isEmpty())
        return failure(errorText(ENOENT));
    if (encoded.isEmpty())
        return failure(QStringLiteral("the picture could not be encoded"));

    const QByteArray part = QFile::encodeName(QDir(folder).filePath(partName));
    const QByteArray target = QFile::encodeName(QDir(folder).filePath(name));
    // A part file of ours from before (a name used twice in one process) is not ours to keep.
    ::unlink(part.constData());
    const int fd = createNewFile(part.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return failure(errorText(errno));
    QString why;
    if (const int error = writeSyncClose(fd, encoded.constData(), size_t(encoded.size())))
        why = errorText(error);
    if (why.isEmpty()) {
        int error = 0;
        if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
            error = errno;
            // A file system without that rename: a second name and the part dropped, which also never
            // replaces a file.
            if ((error == EINVAL || error == ENOSYS) && ::link(part.constData(), target.constData()) == 0)
                error = 0;
        }
        if (error == EEXIST)
            why = QStringLiteral("a file of that name is there already and is kept");
        else if (error != 0)
            why = errorText(error);
    }
    ::unlink(part.constData());  // gone after the rename; after a failure, no half picture stays
    if (!why.isEmpty())
        return failure(why);
    return std::nullopt;
}

std::optional<QString> saveRunReport(const QImage& picture, const QString& folder, int number)
{
    return savePictureNew(picture, folder, runReportName(number), runReportPartName(number, ::getpid()));
}
