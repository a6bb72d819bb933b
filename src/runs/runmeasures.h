#pragma once
// The measures of a run from the object's track, kept as the frames come and without allocating on
// a frame's way (the zones' lists are reserved when the run begins):
// - distances and speeds from the centre smoothed by a centred moving average over `smoothing`
//   seconds, movements shorter than `minMove` pixels ignored as jitter, in the calibration's unit;
// - the zones from the raw centre, exact to the frame: entries, time in each, the first entry, the
//   distance travelled inside each, the order of the zones entered and the latency to the goal;
// - the time the object stayed still (speed below `stillSpeed` units a second for at least
//   `stillTime` seconds) and the share of the frames it was seen in.
// A frame is measured once its smoothing window is whole, that is once a frame later than half the
// window after it has come, or when the run ends: until then its speed is not known, and run-N.csv
// waits for it.

#include <QPolygonF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct RunFrame;

enum class RunZoneKind { Start, Goal, Arm, Other };

// "start", "goal", "arm", "other".
QString runZoneKindName(RunZoneKind kind);

struct RunZone {
    QString name;
    RunZoneKind kind = RunZoneKind::Other;
    QPolygonF outline;  // picture pixels, y from the top
};

// Where the run is measured: its zones (RunFrame::zone indexes them) and the calibration's length of
// a picture pixel.
struct RunLayout {
    std::vector<RunZone> zones;
    double unitsPerPixel = 1;
    QString unit = QStringLiteral("px");
};

struct RunMeasureRules {
    double smoothingS = 0.2;
    double minMovePx = 1;
    double stillSpeed = 2;  // units a second
    double stillTimeS = 0.5;
};

struct RunZoneTotals {
    QString name;
    RunZoneKind kind = RunZoneKind::Other;
    int entries = 0;
    int64_t timeMs = 0;
    std::optional<int64_t> firstEntryMs;
    double distance = 0;  // in the run's unit
    int alarms = 0;       // the zone's own alarm events
};

struct RunMeasured {
    QString unit;
    double distance = 0;
    double meanSpeed = 0;
    double maxSpeed = 0;
    std::optional<int64_t> goalLatencyMs;
    int64_t immobileMs = 0;
    double seen = 0;    // share of the run's frames with the object, 0..1
    QStringList zones;  // the zones entered, in order, repeats in a row as one
    std::vector<RunZoneTotals> zoneTotals;
};

class RunMeasures {
public:
    // A run begins: what was measured before is gone. Reserves the zones' lists.
    void begin(const RunMeasureRules& rules, const RunLayout& layout);
    // Measures the frames (times since the run's start) whose smoothing window is whole, setting
    // their speed; nothing is allocated unless the reserved order of zones is used up.
    void advance(std::vector<RunFrame>& frames);
    // The run ended at endMs: the remaining frames are measured with the windows they have.
    void finish(std::vector<RunFrame>& frames, int64_t endMs);
    // How many of the first frames are measured.
    size_t measured() const { return m_next; }
    // The zones' own alarm events of the run, by the zones' places.
    void setZoneAlarms(const std::vector<int>& alarms);
    // The run's measures once finished.
    RunMeasured result() const;
    const RunLayout& layout() const { return m_layout; }

private:
    void include(const RunFrame& frame, int sign);
    void measure(std::vector<RunFrame>& frames, int64_t nextMs);
    void endStill(int64_t atMs);

    RunMeasureRules m_rules;
    RunLayout m_layout;
    int64_t m_halfWindowMs = 100;
    size_t m_next = 0, m_low = 0, m_high = 0;
    double m_sumX = 0, m_sumY = 0;
    int m_inWindow = 0;

    struct Point {
        double x = 0, y = 0;
    };
    std::optional<Point> m_previous;  // the last measured frame's smoothed centre, when it had one
    int64_t m_previousMs = 0;
    std::optional<Point> m_anchor;  // where the last counted movement ended
    int m_zone = -1;
    std::optional<int64_t> m_stillSinceMs;

    double m_distance = 0, m_maxSpeed = 0;
    int64_t m_seenMs = 0, m_immobileMs = 0;
    size_t m_frames = 0, m_seenFrames = 0;
    std::optional<int64_t> m_goalMs;
    std::vector<RunZoneTotals> m_zones;
    std::vector<int> m_order;
};
