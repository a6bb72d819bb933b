// Zones and the calibration as the user writes them in the settings file: the hostile ones refused
// with their reason while the others are used, the zone a point is in, the zone's pixels, and the
// sections written back.
#include "zones/zones.h"

#include "settings/inifile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/testfiles.h"

namespace {

// Corners may lie on the far edges, so 640 and 480 are accepted as coordinates. The cases outside
// the picture use values such as 641 and -1.
constexpr int32_t kWidth = 640, kHeight = 480;

// Reads from text in memory against the fixed picture size, so a test needs a file only when it
// writes back.
ZoneSettings read(const QByteArray& text)
{
    return readZoneSettings(IniDocument(text), kWidth, kHeight);
}

// Kind and limit both differ from what a zone gets without those keys (other, and no limit), so a
// match shows they were read from this section and not carried over from the refused one before
// it.
const QByteArray kGoodZone = "[zone good]\nkind=goal\npoints=500,180 620,180 620,300 500,300\nlimit=40\n";

// Only a part of the reason is compared, so its wording can change around that part.
struct HostileZone {
    const char* what;
    QByteArray section;
    QString zone;       // as refused
    QString reasonHas;  // a part of the reason
};

TEST(ZonesTest, HostileZonesAreRefusedWithTheirReasonAndTheOthersKept)
{
    // Some cases break more than one rule, and the expected reason then fixes which check speaks
    // first. The 1001 points are all 1,1, yet the count is reported and not the repeat. The bow
    // tie's diagonals meet at 55,55; the spike's second side runs from 100 back to 50 over the
    // first; in the touch case the corner 55,10 lies on the first side, which counts as crossing
    // although nothing passes through.
    const HostileZone cases[] = {
        {"two points", "[zone few]\npoints=10,10 20,20\n", "few", "at least 3"},
        {"no points", "[zone none]\nkind=arm\n", "none", "no points"},
        {"a bow tie", "[zone bow]\npoints=10,10 100,100 100,10 10,100\n", "bow", "cross"},
        {"a side back along the one before", "[zone spike]\npoints=10,10 100,10 50,10 50,60\n", "spike", "cross"},
        {"a corner on another side", "[zone touch]\npoints=10,10 100,10 100,100 55,10 10,100\n", "touch", "cross"},
        {"right of the picture", "[zone wide]\npoints=600,10 641,10 620,40\n", "wide", "outside"},
        {"above the picture", "[zone high]\npoints=10,-1 20,10 10,20\n", "high", "outside"},
        {"garbage numbers", "[zone junk]\npoints=10,10 20,x 30,30\n", "junk", "not pairs of numbers"},
        {"not a finite number", "[zone inf]\npoints=10,10 inf,20 30,30\n", "inf", "not pairs of numbers"},
        {"three numbers in a point", "[zone three]\npoints=10,10,5 20,20 30,10\n", "three", "not pairs"},
        {"a point twice in a row", "[zone twice]\npoints=10,10 10,10 20,20 30,10\n", "twice", "twice in a row"},
        {"on one line", "[zone flat]\npoints=10,10 20,20 30,30\n", "flat", "one line"},
        {"a bad name", "[zone a b]\npoints=10,10 20,20 30,10\n", "a b", "letters, digits"},
        {"a name of other letters", "[zone s\xC3\xBC\x64]\npoints=10,10 20,20 30,10\n", QString::fromUtf8("s\xC3\xBC\x64"),
            "letters, digits"},
        {"an unknown kind", "[zone odd]\nkind=exit\npoints=10,10 20,20 30,10\n", "odd", "kind"},
        {"a limit that is no number", "[zone lim]\npoints=10,10 20,20 30,10\nlimit=many\n", "lim", "limit"},
        {"too many points", "[zone many]\npoints=" + QByteArray("1,1 ").repeated(1001) + "\n", "many", "at most 1000"},
    };
    for (const HostileZone& hostile : cases) {
        SCOPED_TRACE(hostile.what);
        // The hostile zone comes first: reading goes on past it.
        const ZoneSettings settings = read(hostile.section + kGoodZone);
        // The size is asserted because the lines below index element 0, which would be undefined
        // on an empty list. A failed assert ends the whole test, leaving the later cases unrun.
        ASSERT_EQ(settings.refused.size(), 1u);
        EXPECT_EQ(settings.refused[0].zone, hostile.zone);
        EXPECT_TRUE(settings.refused[0].reason.contains(hostile.reasonHas)) << settings.refused[0].reason.toStdString();
        ASSERT_EQ(settings.zones.size(), 1u);
        EXPECT_EQ(settings.zones[0].name, "good");
        EXPECT_EQ(settings.zones[0].kind, ZoneKind::goal);
        EXPECT_EQ(settings.zones[0].limit, 40);
        // A file with no calibration section gives neither a calibration nor a refusal, so absence
        // is not reported as an error.
        EXPECT_FALSE(settings.calibration || settings.calibrationRefused);
    }
}

TEST(ZonesTest, ZonesAreReadInTheFileOrderWithTheirParts)
{
    // Section words and kinds are matched whatever their case, while the zone's name keeps its
    // own. Blanks around the points do no harm. A bare [zone] and [zonex] are not zones at all:
    // they are passed over without a refusal, even though the first has usable points.
    const ZoneSettings settings = read("[settings]\ndrempel=3\n[ZONE Start_1]\nkind=START\n"
                                       "points= 0,0  640,0 640,480 0,480 \n[zone arm-2]\npoints=1.5,2 30,2 10,40\n"
                                       "limit=5000\n[zone]\npoints=1,1 2,2 3,1\n[zonex]\n");
    EXPECT_TRUE(settings.refused.empty());
    ASSERT_EQ(settings.zones.size(), 2u);
    EXPECT_EQ(settings.zones[0].name, "Start_1");
    EXPECT_EQ(settings.zones[0].kind, ZoneKind::start);
    // A missing limit stays empty and does not become a number such as 0.
    EXPECT_FALSE(settings.zones[0].limit);
    EXPECT_EQ(settings.zones[1].name, "arm-2");
    EXPECT_EQ(settings.zones[1].kind, ZoneKind::other);
    EXPECT_EQ(settings.zones[1].points[0], (ZonePoint{1.5, 2}));
    EXPECT_EQ(settings.zones[1].limit, 900);  // held to the limit's range, as the main limit is
    // One zone with a limit is enough: here only the second has one.
    EXPECT_TRUE(settings.anyLimit());
    EXPECT_EQ(settings.unit(), "px");
    // Without a calibration the factor is 1, so a length in pixels can be multiplied by it
    // unchanged.
    EXPECT_EQ(settings.unitsPerPixel(), 1.0);
}

struct HostileCalibration {
    const char* what;
    QByteArray section;
    QString reasonHas;
};

TEST(ZonesTest, HostileCalibrationsAreRefusedAndLengthsStayInPixels)
{
    // Each section has one fault and is otherwise usable, so the reason can only come from that
    // fault. In the outside case 700 is past the width of 640.
    const HostileCalibration cases[] = {
        {"a zero distance", "points=100,240 500,240\ndistance=0\nunit=cm\n", "not more than 0"},
        {"a negative distance", "points=100,240 500,240\ndistance=-4\nunit=cm\n", "not more than 0"},
        {"a garbage distance", "points=100,240 500,240\ndistance=ten\nunit=cm\n", "not a number"},
        {"no distance", "points=100,240 500,240\nunit=cm\n", "not a number"},
        {"equal points", "points=100,240 100,240\ndistance=10\nunit=cm\n", "the same"},
        {"one point", "points=100,240\ndistance=10\nunit=cm\n", "two pairs"},
        {"garbage points", "points=100;240 500;240\ndistance=10\nunit=cm\n", "two pairs"},
        {"a point outside", "points=100,240 700,240\ndistance=10\nunit=cm\n", "outside"},
        {"no unit", "points=100,240 500,240\ndistance=10\n", "unit"},
        {"a unit with a comma", "points=100,240 500,240\ndistance=10\nunit=c,m\n", "unit"},
    };
    for (const HostileCalibration& hostile : cases) {
        SCOPED_TRACE(hostile.what);
        const ZoneSettings settings = read("[calibration]\n" + hostile.section + kGoodZone);
        EXPECT_FALSE(settings.calibration);
        // A refused calibration is told in a field of its own. The list of refused zones stays
        // empty, and the good zone after it is still read.
        ASSERT_TRUE(settings.calibrationRefused);
        EXPECT_TRUE(settings.calibrationRefused->contains(hostile.reasonHas)) << settings.calibrationRefused->toStdString();
        EXPECT_EQ(settings.unit(), "px");
        EXPECT_EQ(settings.zones.size(), 1u);
        EXPECT_TRUE(settings.refused.empty());
    }
}

TEST(ZonesTest, ACalibrationGivesUnitsAPixel)
{
    // The points are 400 pixels apart and stand for 100 cm, so a pixel is 100 / 400 = 0.25 cm.
    const ZoneSettings settings = read("[Calibration]\npoints=100,240 500,240\ndistance=100\nunit=cm\n");
    ASSERT_TRUE(settings.calibration);
    EXPECT_EQ(settings.unit(), "cm");
    EXPECT_DOUBLE_EQ(settings.unitsPerPixel(), 0.25);
    // Along a slant: 3-4-5.
    const ZoneSettings slant = read("[calibration]\npoints=0,0 30,40\ndistance=2.5\nunit=mm\n");
    // The distance is taken along the line: the root of 30² + 40² is 50 pixels, and 2.5 / 50 =
    // 0.05.
    ASSERT_TRUE(slant.calibration);
    EXPECT_DOUBLE_EQ(slant.unitsPerPixel(), 0.05);
}

TEST(ZonesTest, TheZoneOfAPointIsTheFirstThatHoldsIt)
{
    // The big zone covers the other two and comes last, so it answers only for points they leave
    // over. Placed first, it would take them all, since file order decides.
    const ZoneSettings settings = read("[zone start]\npoints=20,180 140,180 140,300 20,300\n"
                                       "[zone corridor]\npoints=140,180 460,180 460,300 140,300\n"
                                       "[zone big]\npoints=0,0 640,0 640,480 0,480\n");
    ASSERT_EQ(settings.zones.size(), 3u);
    struct Case {
        double x, y;
        std::optional<size_t> zone;
    } cases[] = {
        {100, 240, 0},
        {20, 180, 0},       // the left and top edges are inside
        {139.99, 299.99, 0},
        {140, 240, 1},      // a shared edge belongs to one zone only
        {459.5, 200, 1},
        {10, 10, 2},        // overlapped by none but the last
        {639.9, 479.9, 2},
        {640, 240, std::nullopt},  // the right edge of the picture is outside the zone on it
        {-1, 240, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings.zoneAt(c.x, c.y), c.zone) << c.x << "," << c.y;
}

TEST(ZonesTest, AMaskHoldsThePixelsThePointTestHolds)
{
    // In the concave shape, row 200 is cut by the notch at about x 166.7 and 233.3, so its pixels
    // run from 100 to 166 and again from 234 to 299. A mask that kept one run a row would fill the
    // gap.
    const std::vector<std::vector<ZonePoint>> shapes = {
        {{20, 180}, {140, 180}, {140, 300}, {20, 300}},
        {{10.5, 3.25}, {200.75, 90.5}, {40.2, 170.9}},
        // Concave, with a notch: two runs on some rows.
        {{100, 100}, {300, 100}, {300, 300}, {200, 150}, {100, 300}},
        // Reaching the picture's edges.
        {{0, 0}, {640, 0}, {640, 480}, {0, 480}},
        {{600, 400}, {640, 470}, {590, 480}},
    };
    for (const auto& points : shapes) {
        const Zone zone{"z", ZoneKind::other, points, std::nullopt};
        // Checks that the shape is one the reader's rules accept, as the mask is compared for
        // valid zones only.
        ASSERT_FALSE(zoneProblem(zone, kWidth, kHeight));
        const ZoneMask mask = ZoneMask::of(zone, kWidth, kHeight);
        int64_t inside = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const bool holds = zone.contains(x, y);
                inside += holds;
                // Asserted, not expected, so a wrong mask stops at its first bad pixel and does
                // not report up to 307200 of them.
                ASSERT_EQ(mask.holds(x, y), holds) << x << "," << y;
            }
        }
        EXPECT_EQ(mask.pixels(), inside);
        // Keeps the comparison from passing on a mask and a point test that both hold nothing.
        EXPECT_GT(inside, 0);
    }
    // A count worked out by hand, since the mask and the point test could agree and both be wrong.
    // Left and top edges are in, right and bottom out: columns 20 to 139 and rows 180 to 299, 120
    // of each.
    EXPECT_EQ(ZoneMask::of({"z", ZoneKind::other, {{20, 180}, {140, 180}, {140, 300}, {20, 300}}, {}}, kWidth, kHeight)
                  .pixels(),
        120 * 120);
}

TEST(ZonesTest, ZonesWrittenBackReadAsWrittenAndTheRestOfTheFileStays)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("plindocam.ini");
    // Holds one section for each fate: a zone to remove, one to rewrite, one with a name that is
    // refused, a calibration to replace, and others that must stay untouched.
    const QByteArray before = "; my maze\n[settings]\ndrempel=3\n[zone old]\npoints=1,1 9,1 9,9\n; the old one\n"
                              "[zone keep]\nkind=arm\npoints=1,1 9,1 9,9\nlimit=4\n[zone a b]\npoints=1\n"
                              "[calibration]\npoints=0,0 1,1\n[run]\nsubject=rat\n";
    writeFile(path, before);
    TIniFile file(path);
    // The first zone changes its kind and drops the limit of 4 it has in the file, so a leftover
    // limit line would show when read back. The 50.5 checks that fractions survive.
    const std::vector<Zone> zones = {
        {"keep", ZoneKind::goal, {{10, 10}, {50.5, 10}, {30, 40}}, std::nullopt},
        {"new", ZoneKind::start, {{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 12},
    };
    writeZones(file, zones);
    writeCalibration(file, Calibration{{100, 240}, {500, 240}, 100, "cm"});
    // The checks below read the file from disk, so the changes must be flushed first.
    ASSERT_FALSE(file.Flush());

    const QByteArray after = readAll(path);
    const ZoneSettings settings = readZoneSettings(IniDocument(after), kWidth, kHeight);
    ASSERT_EQ(settings.zones.size(), 2u);
    for (size_t i = 0; i < zones.size(); ++i) {
        EXPECT_EQ(settings.zones[i].name, zones[i].name);
        EXPECT_EQ(settings.zones[i].kind, zones[i].kind);
        EXPECT_EQ(settings.zones[i].points, zones[i].points);
        EXPECT_EQ(settings.zones[i].limit, zones[i].limit);
    }
    ASSERT_TRUE(settings.calibration);
    EXPECT_DOUBLE_EQ(settings.unitsPerPixel(), 0.25);
    // The zone taken out is gone with its lines; one no zone can be named stays as the user wrote it.
    EXPECT_FALSE(after.contains("[zone old]"));
    EXPECT_FALSE(after.contains("the old one"));
    // The kept zone is rewritten in its own place: with the old zone gone it follows the settings
    // directly, and the user's opening comment is still the first line.
    EXPECT_TRUE(after.startsWith("; my maze\n[settings]\ndrempel=3\n[zone keep]\nkind=goal\n"));
    EXPECT_TRUE(after.contains("[zone a b]\npoints=1\n"));
    EXPECT_TRUE(after.contains("[run]\nsubject=rat\n"));
    // The section left alone is still refused on the next reading, so writing zones does not
    // silence its reason.
    ASSERT_EQ(settings.refused.size(), 1u);
    EXPECT_EQ(settings.refused[0].zone, "a b");

    // No calibration takes its section out.
    TIniFile again(path);
    // Starts from the file as just written. An empty list removes the zones written before, and
    // sections of other kinds still stay.
    writeCalibration(again, std::nullopt);
    writeZones(again, {});
    ASSERT_FALSE(again.Flush());
    const QByteArray last = readAll(path);
    EXPECT_FALSE(last.contains("calibration"));
    EXPECT_FALSE(last.contains("[zone keep]"));
    EXPECT_TRUE(last.contains("[run]\nsubject=rat\n"));
}

}  // namespace
