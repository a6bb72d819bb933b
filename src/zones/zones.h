#pragma once
// The zones of the picture and its calibration, as the settings file holds them: a zone is a named
// polygon in picture pixels (x from the left, y from the top) of a kind, with a collision limit of its
// own or none; the calibration is two picture points and their real distance. Each is read from a
// section of its own ("[zone NAME]", "[calibration]"), checked, and refused with its reason when it
// cannot be used, while the others are. Plain values only: what reads the file hands them on.

#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class IniDocument;
class TIniFile;

enum class ZoneKind { start, goal, arm, other };
// The word the settings file and the files of a run spell a kind with, and back.
QString zoneKindName(ZoneKind kind);
std::optional<ZoneKind> zoneKindNamed(QStringView word);

// A point of the picture, in pixels: x from the left, y from the top.
struct ZonePoint {
    double x = 0;
    double y = 0;
    bool operator==(const ZonePoint&) const = default;
};

struct Zone {
    QString name;  // letters, digits, '-' and '_'
    ZoneKind kind = ZoneKind::other;
    std::vector<ZonePoint> points;  // the polygon's corners, in order; it closes by itself
    std::optional<int32_t> limit;   // the zone's own alarm limit; none: the zone raises no alarm

    // Whether the point lies in the polygon (even-odd rule). A point on the left or top edge lies in
    // it, one on the right or bottom edge does not, so zones that share an edge never both hold it.
    bool contains(double x, double y) const;
};

// The pixels of a zone: for each row it reaches, the runs of columns inside the polygon, by the same
// rule as Zone::contains on the pixel's column and row. Made once when the zones change, so that a
// frame's count inside the zone visits only its pixels.
struct ZoneMask {
    struct Run {
        int32_t y = 0;
        int32_t x0 = 0;  // first column inside
        int32_t x1 = 0;  // one past the last
    };
    std::vector<Run> runs;  // by row from the top, then by column

    static ZoneMask of(const Zone& zone, int32_t width, int32_t height);
    bool holds(int32_t x, int32_t y) const;
    int64_t pixels() const;
};

// Two picture points a known distance apart: lengths in the unit instead of pixels.
struct Calibration {
    ZonePoint from;
    ZonePoint to;
    double distance = 0;  // in unit, more than 0
    QString unit;         // a word of letters: "cm", "mm"
    double unitsPerPixel() const;
};

// Something of the settings that cannot be used: which zone (empty for the calibration) and why.
struct ZoneRefusal {
    QString zone;
    QString reason;
};

struct ZoneSettings {
    std::vector<Zone> zones;  // those that can be used, in the file's order
    std::vector<ZoneRefusal> refused;
    std::optional<Calibration> calibration;
    std::optional<QString> calibrationRefused;  // why a [calibration] section cannot be used

    // The zone holding the point: the first in the file when zones overlap; none.
    std::optional<size_t> zoneAt(double x, double y) const;
    bool anyLimit() const;
    // Lengths: the calibration's unit, or "px" with 1 unit a pixel without one.
    QString unit() const;
    double unitsPerPixel() const;
};

inline constexpr char kZoneSectionPrefix[] = "zone ";
inline constexpr char kCalibrationSection[] = "calibration";
inline constexpr char kPixelUnit[] = "px";

bool isZoneName(QStringView name);
// Why zone cannot be used on a picture of width x height pixels; none when it can. Points on the
// picture's edge (0 and width, 0 and height) are inside it.
std::optional<QString> zoneProblem(const Zone& zone, int32_t width, int32_t height);
std::optional<QString> calibrationProblem(const Calibration& calibration, int32_t width, int32_t height);

// Every [zone NAME] section and the [calibration] section of the document, for a picture of width x
// height pixels.
ZoneSettings readZoneSettings(const IniDocument& document, int32_t width, int32_t height);

// The sections as the settings file holds them: zones replaces every [zone NAME] section the file has
// (a zone no longer in zones loses its section, the others are written in place), and the
// calibration's section is written, or taken out for none. The rest of the file stays as it is.
void writeZones(TIniFile& file, const std::vector<Zone>& zones);
void writeCalibration(TIniFile& file, const std::optional<Calibration>& calibration);

// "x1,y1 x2,y2 ...": the points' text as the file holds it, and back; none for text that is not such
// a list of numbers.
QString pointsText(const std::vector<ZonePoint>& points);
std::optional<std::vector<ZonePoint>> parsePoints(const QString& text);
