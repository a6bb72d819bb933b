/*
 * Turns the zone and calibration sections of a settings document into checked polygons and a
 * length scale, answers geometry questions on them, and writes them back as text. Reading goes
 * section by section: text is parsed into points and numbers, then put through the same problem
 * checks that callers can run on values of their own, and what fails is kept as a reason beside
 * the usable zones. The point test and the row mask share one pair of edge helpers, so they give
 * the same answer for a pixel. The geometry checks build on each other and have to run in their
 * present order.
 */
#include "zones/zones.h"

#include "settings/inifile.h"
#include "settings/settingsmodel.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <variant>

namespace {

// More corners than a hand or the editor makes; the check of the sides' crossings grows with their
// square.
constexpr size_t kMaxPoints = 1000;

// Where the side from a to b crosses row y, for a side that crosses it: the one spelling of it, so that
// a zone's mask and its point test agree to the last bit.
double crossingX(const ZonePoint& a, const ZonePoint& b, double y)
{
    // Divides by the height of the side, which is not zero once crossesRow has said yes. From
    // (10,0) to (20,10), row 5 is crossed at 10 + 5 * 10 / 10 = 15.
    return a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
}

// A corner exactly on the row counts with those above it, so a side from y 2 to y 5 crosses rows
// 2, 3 and 4 but not 5. Two sides meeting at a corner are thus not both counted when the outline
// merely passes through it, and a level side crosses no row.
bool crossesRow(const ZonePoint& a, const ZonePoint& b, double y)
{
    return (a.y > y) != (b.y > y);
}

// The whole trimmed text has to be one plain decimal number: "12px", "1e3" and "+5" give none.
// from_chars ignores the locale, so the decimal mark is a point and the comma stays free to part x
// from y.
std::optional<double> parseNumber(QStringView text)
{
    const std::string bytes = text.trimmed().toString().toStdString();
    if (bytes.empty())
        return std::nullopt;
    double value = 0;
    const char* end = bytes.data() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.data(), end, value, std::chars_format::fixed);
    // from_chars also accepts the words "inf" and "nan", which would upset the comparisons of the
    // later checks, hence the test for a finite value.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString numberText(double value)
{
    // Ten significant digits, with a point as decimal mark in each locale; digits past the tenth
    // are rounded away when a value is written.
    return QString::number(value, 'g', 10);
}

QString pointText(const ZonePoint& point)
{
    return numberText(point.x) + ',' + numberText(point.y);
}

// Twice the signed area of the triangle o, a, b: its sign tells on which side of the line oa the
// point b lies, and 0 means on the line. For (0,0), (4,0), (0,3) it is 4 * 3 - 0 * 0 = 12.
double cross(const ZonePoint& o, const ZonePoint& a, const ZonePoint& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Compares only with the box around a and b, so it answers rightly just for a p already known to
// be on their line, that is after cross gave 0.
bool onSegment(const ZonePoint& a, const ZonePoint& b, const ZonePoint& p)
{
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y
        && p.y <= std::max(a.y, b.y);
}

// Whether the sides ab and cd meet, touching included.
bool segmentsMeet(const ZonePoint& a, const ZonePoint& b, const ZonePoint& c, const ZonePoint& d)
{
    // d1 and d2 place a and b against the line cd, d3 and d4 place c and d against the line ab.
    // Opposite signs in both pairs mean a true crossing; a 0 is an end on the other line, which
    // still has to fall within that side.
    const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) || (d3 == 0 && onSegment(a, b, c))
        || (d4 == 0 && onSegment(a, b, d));
}

// Compares each side with the later ones that are not its neighbours; for a square that leaves the
// pairs 0 with 2 and 1 with 3. Expects at least 3 corners and no corner repeated in a row, which
// zoneProblem checks first.
bool crossesItself(const std::vector<ZonePoint>& points)
{
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        const ZonePoint& a = points[i];
        const ZonePoint& b = points[(i + 1) % n];
        const ZonePoint& c = points[(i + 2) % n];
        // A side that turns straight back runs along the one before it.
        if (cross(a, b, c) == 0 && (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) < 0)
            return true;
        // Sides that share no corner must not meet at all.
        for (size_t j = i + 2; j < n; ++j) {
            // The first and last sides share corner 0 although their indices are far apart;
            // without this skip each polygon would count as crossing itself.
            if (i == 0 && j == n - 1)
                continue;
            if (segmentsMeet(a, b, points[j], points[(j + 1) % n]))
                return true;
        }
    }
    return false;
}

// Every corner on the line through the first two, which differ.
bool onOneLine(const std::vector<ZonePoint>& points)
{
    // Starting at the third corner needs at least two in the list, and were the first two equal,
    // each cross would be 0 and any shape would pass for a line.
    return std::all_of(points.begin() + 2, points.end(),
        [&](const ZonePoint& point) { return cross(points[0], points[1], point) == 0; });
}

// Both edges are allowed: on a picture 640 wide x may be 640, one past the last column, so that a
// zone can cover the last column too.
std::optional<QString> pointOutside(const ZonePoint& point, int32_t width, int32_t height)
{
    if (point.x < 0 || point.y < 0 || point.x > width || point.y > height)
        return QString("the point %1 is outside the %2 x %3 picture").arg(pointText(point)).arg(width).arg(height);
    return std::nullopt;
}

// A missing key gives none, while a key without a value gives an empty text; the callers decide
// whether the two differ.
std::optional<QString> text(const IniDocument& document, const QByteArray& section, const char* key)
{
    const std::optional<QByteArray> value = document.value(section, key);
    return value ? std::optional(QString::fromUtf8(*value).trimmed()) : std::nullopt;
}

// Letters of any script pass, digits and signs do not: "cm" is a unit, "cm2" is not.
bool isUnitWord(const QString& unit)
{
    return !unit.isEmpty() && unit.size() <= 16 && std::all_of(unit.begin(), unit.end(), [](QChar c) { return c.isLetter(); });
}

// One [zone NAME] section as a zone, or why not.
std::variant<Zone, QString> readZone(const IniDocument& document, const QByteArray& section, const QString& name,
    int32_t width, int32_t height)
{
    if (!isZoneName(name))
        return QString("the name \"%1\" may hold only letters, digits, - and _").arg(name);
    Zone zone;
    zone.name = name;
    // A missing or empty kind leaves the zone as other; only a word that is not known refuses it.
    if (const std::optional<QString> kind = text(document, section, "kind"); kind && !kind->isEmpty()) {
        const std::optional<ZoneKind> known = zoneKindNamed(*kind);
        if (!known)
            return QString("the kind \"%1\" is not start, goal, arm or other").arg(*kind);
        zone.kind = *known;
    }
    const std::optional<QString> points = text(document, section, "points");
    if (!points || points->isEmpty())
        return QString("it has no points");
    const std::optional<std::vector<ZonePoint>> parsed = parsePoints(*points);
    if (!parsed)
        return QString("its points \"%1\" are not pairs of numbers x,y").arg(*points);
    zone.points = *parsed;
    // An empty limit means none, just like a missing one: writeZones clears a limit by writing it
    // empty.
    if (const std::optional<QString> limit = text(document, section, "limit"); limit && !limit->isEmpty()) {
        const std::optional<int32_t> number = ParseIniInteger(*limit);
        if (!number)
            return QString("its limit \"%1\" is not a whole number").arg(*limit);
        // A number out of range is pulled to the nearest bound instead of refusing the zone, so -5
        // becomes 0.
        zone.limit = std::clamp(*number, 0, SettingsModel::kLimitMaximum);
    }
    if (const std::optional<QString> problem = zoneProblem(zone, width, height))
        return *problem;
    return zone;
}

std::variant<Calibration, QString> readCalibration(const IniDocument& document, int32_t width, int32_t height)
{
    Calibration calibration;
    const std::optional<QString> points = text(document, kCalibrationSection, "points");
    const std::optional<std::vector<ZonePoint>> parsed = points ? parsePoints(*points) : std::nullopt;
    // parsePoints accepts a list of any length, the empty one included, so the count is checked
    // here before the two are taken by index.
    if (!parsed || parsed->size() != 2)
        return QString("its points \"%1\" are not two pairs of numbers x,y").arg(points.value_or(QString()));
    calibration.from = (*parsed)[0];
    calibration.to = (*parsed)[1];
    // A missing distance becomes an empty text, which parseNumber refuses; a missing unit below is
    // likewise refused by calibrationProblem.
    const QString distance = text(document, kCalibrationSection, "distance").value_or(QString());
    const std::optional<double> number = parseNumber(distance);
    if (!number)
        return QString("its distance \"%1\" is not a number").arg(distance);
    calibration.distance = *number;
    calibration.unit = text(document, kCalibrationSection, "unit").value_or(QString());
    if (const std::optional<QString> problem = calibrationProblem(calibration, width, height))
        return *problem;
    return calibration;
}

}  // namespace

QString zoneKindName(ZoneKind kind)
{
    switch (kind) {
    case ZoneKind::start:
        return "start";
    case ZoneKind::goal:
        return "goal";
    case ZoneKind::arm:
        return "arm";
    case ZoneKind::other:
        break;
    }
    return "other";
}

// Goes through the words of zoneKindName, so both directions keep one spelling. A new kind has to
// be added to this list as well as to the switch there, or its word is not read back.
std::optional<ZoneKind> zoneKindNamed(QStringView word)
{
    for (const ZoneKind kind : {ZoneKind::start, ZoneKind::goal, ZoneKind::arm, ZoneKind::other}) {
        if (word.trimmed().compare(zoneKindName(kind), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return std::nullopt;
}

// Counts the sides crossed on the way right from the point; an odd count is inside. For a square
// from 10 to 20, x 10 has only the side at 20 to its right and is inside, while x 20 has none and
// is outside.
bool Zone::contains(double x, double y) const
{
    bool inside = false;
    const size_t n = points.size();
    // j trails i by one and starts at the last corner, which brings in the closing side. Without
    // points n - 1 wraps around, but the loop does not run and j is not used.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const ZonePoint& a = points[j];
        const ZonePoint& b = points[i];
        if (crossesRow(a, b, y) && crossingX(a, b, y) > x)
            inside = !inside;
    }
    return inside;
}

// Sweeps the rows the polygon reaches, collects where its sides cross each and turns pairs of
// crossings into runs clipped to the picture. Fewer than 3 corners give an empty mask.
ZoneMask ZoneMask::of(const Zone& zone, int32_t width, int32_t height)
{
    ZoneMask mask;
    if (zone.points.size() < 3)
        return mask;
    double top = zone.points[0].y, bottom = top;
    for (const ZonePoint& point : zone.points) {
        top = std::min(top, point.y);
        bottom = std::max(bottom, point.y);
    }
    const int32_t firstRow = std::max(0, int32_t(std::floor(top)));
    const int32_t lastRow = std::min(height - 1, int32_t(std::ceil(bottom)));
    std::vector<double> crossings;
    const size_t n = zone.points.size();
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        crossings.clear();
        // Sides are passed with their ends in the same order as in contains; swapped ends could
        // round differently and break the agreement of the two.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            if (crossesRow(zone.points[j], zone.points[i], y))
                crossings.push_back(crossingX(zone.points[j], zone.points[i], y));
        }
        std::sort(crossings.begin(), crossings.end());
        // A column lies inside while an odd number of crossings lie at or left of it, as contains
        // counts them from the right.
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Rounding both ends up gives the whole columns from the left crossing to just before
            // the right one: crossings at 2.3 and 5.7 give x0 3 and x1 6, so columns 3, 4 and 5.
            const int32_t x0 = std::max(0, int32_t(std::ceil(crossings[k])));
            const int32_t x1 = std::min(width, int32_t(std::ceil(crossings[k + 1])));
            // Happens when no whole column lies between the crossings, as with 2.3 and 2.8, or
            // when the pair is off the picture.
            if (x0 >= x1)
                continue;
            // Runs that touch on one row are joined, 3 to 6 and 6 to 9 becoming 3 to 9, so the
            // runs of a row stay apart and in order.
            if (!mask.runs.empty() && mask.runs.back().y == y && mask.runs.back().x1 >= x0)
                mask.runs.back().x1 = std::max(mask.runs.back().x1, x1);
            else
                mask.runs.push_back({y, x0, x1});
        }
    }
    return mask;
}

bool ZoneMask::holds(int32_t x, int32_t y) const
{
    // The binary search relies on the runs being sorted by row; it finds the first run of row y,
    // and the loop then tries just that row's runs.
    auto run = std::lower_bound(
        runs.begin(), runs.end(), y, [](const Run& r, int32_t row) { return r.y < row; });
    for (; run != runs.end() && run->y == y; ++run) {
        if (run->x0 <= x && x < run->x1)
            return true;
    }
    return false;
}

// Adding up the widths counts each pixel once because the runs made by of do not overlap.
int64_t ZoneMask::pixels() const
{
    int64_t sum = 0;
    for (const Run& run : runs)
        sum += run.x1 - run.x0;
    return sum;
}

// Points (0,0) and (300,400) are 500 pixels apart; with a distance of 50 that is 0.1 units a
// pixel. The two points have to differ, which calibrationProblem checks.
double Calibration::unitsPerPixel() const
{
    return distance / std::hypot(to.x - from.x, to.y - from.y);
}

std::optional<size_t> ZoneSettings::zoneAt(double x, double y) const
{
    for (size_t i = 0; i < zones.size(); ++i) {
        if (zones[i].contains(x, y))
            return i;
    }
    return std::nullopt;
}

// A limit of 0 counts too: what matters is that one is set, not its value.
bool ZoneSettings::anyLimit() const
{
    return std::any_of(zones.begin(), zones.end(), [](const Zone& zone) { return zone.limit.has_value(); });
}

QString ZoneSettings::unit() const
{
    return calibration ? calibration->unit : QString(kPixelUnit);
}

// Depends on the calibration just as unit does, so a length multiplied by this belongs with that
// unit's text.
double ZoneSettings::unitsPerPixel() const
{
    return calibration ? calibration->unitsPerPixel() : 1.0;
}

// Plain ASCII only, unlike the unit's letters: "arm-1" passes, a name with a space, an accent or a
// bracket does not, nor does an empty one.
bool isZoneName(QStringView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Returns the first problem found, and the order matters: the count comes before corners are taken
// by index and before the quadratic crossing check, and repeated corners are ruled out before the
// checks that need distinct ones.
std::optional<QString> zoneProblem(const Zone& zone, int32_t width, int32_t height)
{
    if (!isZoneName(zone.name))
        return QString("the name \"%1\" may hold only letters, digits, - and _").arg(zone.name);
    const size_t n = zone.points.size();
    if (n < 3)
        return QString("it has %1 point%2; a zone needs at least 3").arg(n).arg(n == 1 ? "" : "s");
    if (n > kMaxPoints)
        return QString("it has %1 points; a zone may have at most %2").arg(n).arg(kMaxPoints);
    for (const ZonePoint& point : zone.points) {
        if (std::optional<QString> outside = pointOutside(point, width, height))
            return outside;
    }
    // Wraps from the last corner to the first, so a list that repeats its first corner to close
    // the shape is refused.
    for (size_t i = 0; i < n; ++i) {
        if (zone.points[i] == zone.points[(i + 1) % n])
            return QString("the point %1 comes twice in a row").arg(pointText(zone.points[i]));
    }
    if (onOneLine(zone.points))
        return QString("its points lie on one line");
    if (crossesItself(zone.points))
        return QString("its sides cross");
    return std::nullopt;
}

std::optional<QString> calibrationProblem(const Calibration& calibration, int32_t width, int32_t height)
{
    for (const ZonePoint& point : {calibration.from, calibration.to}) {
        if (std::optional<QString> outside = pointOutside(point, width, height))
            return outside;
    }
    if (calibration.from == calibration.to)
        return QString("its two points are the same");
    // Written as a negation so that a NaN, for which each comparison is false, is refused as well.
    if (!(calibration.distance > 0) || !std::isfinite(calibration.distance))
        return QString("its distance %1 is not more than 0").arg(numberText(calibration.distance));
    if (!isUnitWord(calibration.unit))
        return QString("its unit \"%1\" is not a word of letters").arg(calibration.unit);
    return std::nullopt;
}

// One section that fails does not stop the others: its reason is recorded and the loop goes on.
ZoneSettings readZoneSettings(const IniDocument& document, int32_t width, int32_t height)
{
    ZoneSettings settings;
    const QByteArray prefix(kZoneSectionPrefix);
    for (const QByteArray& section : document.sections()) {
        if (section.compare(kCalibrationSection, Qt::CaseInsensitive) == 0) {
            auto read = readCalibration(document, width, height);
            if (Calibration* calibration = std::get_if<Calibration>(&read))
                settings.calibration = std::move(*calibration);
            else
                settings.calibrationRefused = std::get<QString>(read);
            continue;
        }
        // The prefix ends in a space, so "[zones]" is no zone; a heading with nothing after the
        // prefix is passed over without a refusal.
        if (section.size() <= prefix.size() || section.left(prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0)
            continue;
        const QString name = QString::fromUtf8(section.mid(prefix.size())).trimmed();
        auto read = readZone(document, section, name, width, height);
        if (Zone* zone = std::get_if<Zone>(&read))
            settings.zones.push_back(std::move(*zone));
        else
            settings.refused.push_back({name, std::get<QString>(read)});
    }
    return settings;
}

// Works in two passes, first removing the sections of zones that are gone, then writing those
// given. It checks no zone itself, so callers should pass ones that zoneProblem accepts.
void writeZones(TIniFile& file, const std::vector<Zone>& zones)
{
    const QByteArray prefix(kZoneSectionPrefix);
    // Sections of zones no longer there go; one whose name no zone can have was never written here and
    // stays as the user wrote it.
    for (const QByteArray& section : file.Document().sections()) {
        if (section.size() <= prefix.size() || section.left(prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0)
            continue;
        const QString name = QString::fromUtf8(section.mid(prefix.size())).trimmed();
        // Letter case is ignored, so a section "Zone ARM1" is kept for a zone named "arm1".
        const bool kept = std::any_of(zones.begin(), zones.end(),
            [&](const Zone& zone) { return zone.name.compare(name, Qt::CaseInsensitive) == 0; });
        if (!kept && isZoneName(name))
            file.RemoveSection(QString::fromUtf8(section));
    }
    for (const Zone& zone : zones) {
        const QString section = kZoneSectionPrefix + zone.name;
        file.WriteString(section, "kind", zoneKindName(zone.kind));
        file.WriteString(section, "points", pointsText(zone.points));
        // A zone without a limit has to blank an old one in the file, or the old number would
        // return at the next reading; where the key is absent nothing is added.
        if (zone.limit)
            file.WriteInteger(section, "limit", *zone.limit);
        else if (file.Document().value(section.toUtf8(), "limit"))
            file.WriteString(section, "limit", QString());
    }
}

// None removes the whole section, so that the next reading falls back to pixels.
void writeCalibration(TIniFile& file, const std::optional<Calibration>& calibration)
{
    if (!calibration) {
        file.RemoveSection(kCalibrationSection);
        return;
    }
    file.WriteString(kCalibrationSection, "points", pointsText({calibration->from, calibration->to}));
    file.WriteString(kCalibrationSection, "distance", numberText(calibration->distance));
    file.WriteString(kCalibrationSection, "unit", calibration->unit);
}

QString pointsText(const std::vector<ZonePoint>& points)
{
    QStringList words;
    for (const ZonePoint& point : points)
        words.append(pointText(point));
    return words.join(' ');
}

// One bad pair refuses the whole list. Blanks part the pairs, so "1, 2" fails: its first word "1,"
// has no y. An empty text gives an empty list, not none, and the callers check the count.
std::optional<std::vector<ZonePoint>> parsePoints(const QString& text)
{
    std::vector<ZonePoint> points;
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        const qsizetype comma = word.indexOf(',');
        // Exactly one comma a word: "5" and "1,2,3" are both refused.
        if (comma < 0 || word.indexOf(',', comma + 1) >= 0)
            return std::nullopt;
        const std::optional<double> x = parseNumber(QStringView(word).left(comma));
        const std::optional<double> y = parseNumber(QStringView(word).mid(comma + 1));
        if (!x || !y)
            return std::nullopt;
        points.push_back({*x, *y});
    }
    return points;
}
