// The settings model on its file: values read with their ranges and defaults, written back with only
// the program's own lines changed, the lock that keeps a second program from writing, files that
// cannot be read or written, and change signals that never echo.
#include "settings/settingsmodel.h"

#include "settings/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "support/settingsfiletest.h"
#include "support/waitfor.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

class SettingsModelTest : public SettingsFileTest { };

}  // namespace

TEST_F(SettingsModelTest, ValuesAreReadClampedAndWrittenBack)
{
    write("[settings]\ndrempel=300\ndrempel2=0x10\ndrempel3=$20\nmaze=1\nstart=7\nkoldisfilter=yes\ncollision=0\n"
          "[state]\nshotcount=12\nsimuenabled=1\n");
    {
        SettingsModel model;
        const QStringList problems = model.open(path);
        EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        EXPECT_EQ(model.thresholdHigh(), 255);
        EXPECT_EQ(model.thresholdLow(), 16);
        EXPECT_EQ(model.limit(), 32);
        EXPECT_TRUE(model.maze());
        EXPECT_TRUE(model.start());
        EXPECT_FALSE(model.koldisFilter());  // no integer: the default
        EXPECT_FALSE(model.collision());
        EXPECT_EQ(model.shotCount(), 12);
        EXPECT_TRUE(model.simulationEnabled());
        EXPECT_EQ(model.captureSource(), "auto");  // missing: the default
        EXPECT_FALSE(model.snapOnAlarm());

        model.setLimit(901);
        EXPECT_EQ(model.limit(), 900);
        model.setCollision(true);
        model.setSimulationEnabled(false);  // the user's switch: never written back
        EXPECT_EQ(model.save(), std::nullopt);
    }

    TIniFile stored(path);
    EXPECT_EQ(stored.ReadString("settings", "drempel", ""), "255");
    EXPECT_EQ(stored.ReadString("settings", "drempel2", ""), "16");
    EXPECT_EQ(stored.ReadString("settings", "drempel3", ""), "900");
    EXPECT_EQ(stored.ReadString("settings", "start", ""), "1");
    EXPECT_EQ(stored.ReadString("settings", "koldisfilter", ""), "0");
    EXPECT_EQ(stored.ReadString("settings", "collision", ""), "1");
    EXPECT_EQ(stored.ReadString("state", "shotcount", ""), "12");
    EXPECT_EQ(stored.ReadString("state", "simuenabled", ""), "1");

    // A restart keeps everything.
    SettingsModel again;
    EXPECT_TRUE(again.open(path).isEmpty());
    EXPECT_EQ(again.limit(), 900);
    EXPECT_TRUE(again.collision());
}

// After a snapshot the counter goes to the file at once, with what else changed; the keys the file
// lacks wait for the full save.
TEST_F(SettingsModelTest, OneSettingCanBeWrittenAtOnce)
{
    write("[settings]\ndrempel=1\n");
    SettingsModel model;
    ASSERT_TRUE(model.open(path).isEmpty());
    model.setThresholdHigh(5);
    model.setShotCount(3);
    EXPECT_EQ(model.save(Setting::shotCount), std::nullopt);
    EXPECT_EQ(contents(), "[settings]\ndrempel=5\n\n[state]\nshotcount=3\n");
    EXPECT_EQ(model.save(), std::nullopt);
    EXPECT_TRUE(TIniFile(path).Document().value("settings", "maze"));
}

// A change is on disk within the delay without any save asked for: a burst of changes is one
// write, through the hand-off as every save is; the user's switches, the values just read (the limit
// is held to its range) and a file another program owns are never written.
TEST_F(SettingsModelTest, ChangesAreSavedSoonAfterInOneWrite)
{
    write("[settings]\ndrempel=140\ndrempel2=100\ndrempel3=999\n[alarm]\nsnap=0\n[state]\nsimuenabled=1\n");
    int writes = 0;
    const auto counted = [&writes](std::function<void()> work, std::function<void()> done) {
        ++writes;
        work();
        done();
    };
    SettingsModel model;
    model.setHandOff(counted);
    ASSERT_TRUE(model.open(path).isEmpty());
    model.setSimulationEnabled(false);
    model.setInstanceName("rig");
    for (int value = 141; value <= 200; ++value)
        model.setThresholdHigh(value);
    model.setThresholdLow(110);
    model.setSnapOnAlarm(true);
    EXPECT_EQ(writes, 0);
    WAIT_TRUE(writes == 1, 5 * SettingsModel::kSaveDelayMs);
    EXPECT_EQ(contents(), "[settings]\ndrempel=200\ndrempel2=110\ndrempel3=999\n[alarm]\nsnap=1\n[state]\nsimuenabled=1\n");

    // A change that a full save took along is not written again.
    model.setThresholdLow(120);
    EXPECT_EQ(model.save(), std::nullopt);
    const int saved = writes;
    SettingsModel second;
    second.setHandOff(counted);
    ASSERT_EQ(second.open(path).size(), 1);
    second.setThresholdHigh(10);
    QTest::qWait(2 * SettingsModel::kSaveDelayMs);
    EXPECT_EQ(writes, saved);
    EXPECT_EQ(TIniFile(path).ReadInteger("settings", "drempel", -1), 200);
    EXPECT_EQ(TIniFile(path).ReadInteger("settings", "drempel2", -1), 120);
}

// Lines the program cannot use are the user's own: they stay where they are, byte for byte, and
// only the program's values change around them.
TEST_F(SettingsModelTest, WhatTheUserWroteStays)
{
    const char raw[] = "\xEF\xBB\xBF; my maze rig\n"
                       "[Settings]\n"
                       "DREMPEL = 120   \n"
                       "\x00\xff[settings\n"
                       "[[[\n"
                       "# the camera by the window\n"
                       "[capture]\n"
                       "source=filesrc location=\"/home/u/my run/maze run.avi\" ! decodebin\n"
                       "[mine]\n"
                       "colour=blue, green\n";
    const QByteArray before(raw, sizeof raw - 1);
    write(before);
    {
        SettingsModel model;
        const QStringList problems = model.open(path);
        EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        EXPECT_EQ(model.thresholdHigh(), 120);
        EXPECT_EQ(model.captureSource(), "filesrc location=\"/home/u/my run/maze run.avi\" ! decodebin");
        model.setThresholdHigh(77);
        EXPECT_EQ(model.save(), std::nullopt);
    }
    const QByteArray after = contents();
    QByteArray expected = before;
    expected.replace("DREMPEL = 120   ", "DREMPEL = 77   ");
    // Everything the user wrote is there in order; the program's other keys join their sections.
    for (const QByteArray& line : expected.split('\n'))
        EXPECT_TRUE(after.contains(line + "\n") || line.isEmpty()) << line.toStdString();
    EXPECT_TRUE(after.startsWith("\xEF\xBB\xBF; my maze rig\n[Settings]\nDREMPEL = 77   \n")) << after.toStdString();
    EXPECT_LT(after.indexOf("[[["), after.indexOf("[capture]"));
    EXPECT_LT(after.indexOf("[capture]"), after.indexOf("[mine]"));
    EXPECT_TRUE(after.contains("drempel2=0")) << after.toStdString();
    EXPECT_EQ(after.count("[capture]"), 1);
    EXPECT_EQ(after.count("[Settings]") + after.count("[settings]\n"), 1);
}

// A file that cannot be read gives the defaults and says so; one that cannot be written says so when
// it is saved. Neither stops the model.
TEST_F(SettingsModelTest, FilesThatCannotBeReadOrWrittenAreToldAndTheDefaultsUsed)
{
    const struct {
        const char* what;
        std::function<QString()> make;  // returns the settings path
        bool unreadable;
    } cases[] = {
        {"a folder at the path",
            [&] {
                QDir().mkdir(path);
                return path;
            },
            true},
        {"a file where its folder should be",
            [&] {
                QFile blocker(folder.filePath("blocker"));
                blocker.open(QIODevice::WriteOnly);
                return folder.filePath("blocker/plindocam.ini");
            },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsModel model;
        const QStringList problems = model.open(c.make());
        if (c.unreadable) {
            ASSERT_EQ(problems.size(), 1);
            EXPECT_TRUE(problems[0].contains("could not be read")) << problems[0].toStdString();
        } else {
            EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        }
        EXPECT_FALSE(model.isShared());  // a lock that cannot be made does not stop the writing
        EXPECT_EQ(model.thresholdHigh(), 0);
        EXPECT_EQ(model.captureSource(), "auto");
        model.setThresholdHigh(77);
        const std::optional<QString> failure = model.save();
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->startsWith("Cannot write the settings file")) << failure->toStdString();
    }
}

// One program at a time owns the file: a second one says so, reads it, and never writes it, not even
// its snapshot counter; once the first gives the file up, the next owns it.
TEST_F(SettingsModelTest, SecondModelOnTheSameFileSaysSoAndWritesNothing)
{
    write("[settings]\ndrempel=10\n");
    SettingsModel first;
    EXPECT_TRUE(first.open(path).isEmpty());
    EXPECT_FALSE(first.isShared());
    {
        SettingsModel second;
        const QStringList problems = second.open(path);
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains("Another plindocam")) << problems[0].toStdString();
        EXPECT_TRUE(second.isShared());
        EXPECT_EQ(second.thresholdHigh(), 10);  // it still reads them
        second.setThresholdHigh(99);
        second.setShotCount(4);
        EXPECT_EQ(second.save(Setting::shotCount), std::nullopt);
        EXPECT_EQ(second.save(), std::nullopt);
    }
    EXPECT_EQ(contents(), "[settings]\ndrempel=10\n");
    first.setThresholdHigh(20);
    EXPECT_EQ(first.save(), std::nullopt);
    EXPECT_EQ(TIniFile(path).ReadInteger("settings", "drempel", -1), 20);

    first.close();
    SettingsModel next;
    EXPECT_TRUE(next.open(path).isEmpty());
    EXPECT_FALSE(next.isShared());
}

// A disk that does not answer gets one write at a time: the changes made while it hangs go in one
// more write once it answers, with the latest values.
TEST_F(SettingsModelTest, ChangesWhileAWriteHangsGoInOneWriteAfterIt)
{
    write("[settings]\ndrempel=140\n");
    std::vector<std::pair<std::function<void()>, std::function<void()>>> waiting;
    SettingsModel model;
    model.setHandOff([&waiting](std::function<void()> work, std::function<void()> done) {
        waiting.emplace_back(std::move(work), std::move(done));
    });
    ASSERT_TRUE(model.open(path).isEmpty());
    model.setThresholdHigh(150);
    WAIT_TRUE(waiting.size() == 1, 5 * SettingsModel::kSaveDelayMs);
    for (int value = 151; value <= 160; ++value) {
        model.setThresholdHigh(value);
        QTest::qWait(SettingsModel::kSaveDelayMs / 4);
    }
    model.setShotCount(7);
    EXPECT_EQ(model.save(Setting::shotCount), std::nullopt);
    QTest::qWait(SettingsModel::kSaveDelayMs);
    ASSERT_EQ(waiting.size(), 1u);

    auto [work, done] = std::move(waiting.front());
    waiting.clear();
    work();
    done();
    EXPECT_EQ(TIniFile(path).ReadInteger("settings", "drempel", -1), 150);
    ASSERT_EQ(waiting.size(), 1u);
    waiting.front().first();
    waiting.front().second();
    EXPECT_EQ(TIniFile(path).ReadInteger("settings", "drempel", -1), 160);
    EXPECT_EQ(TIniFile(path).ReadInteger("state", "shotcount", -1), 7);
}

// Two-way bindings rely on this: a setting signals a real change once, with the value it now holds,
// and a value equal to the one it holds, also after clamping, signals nothing.
TEST_F(SettingsModelTest, ChangeSignalsFireOncePerRealChange)
{
    SettingsModel model;
    const QMetaObject* meta = model.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        SCOPED_TRACE(property.name());
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy spy(&model, property.notifySignal());
        const QVariant before = property.read(&model);
        QVariant changed;
        switch (before.metaType().id()) {
        case QMetaType::Bool:
            changed = !before.toBool();
            break;
        case QMetaType::Int: {
            // A step up, or down from a default at the top of its range.
            SettingsModel scratch;
            property.write(&scratch, before.toInt() + 1);
            changed = property.read(&scratch) == before ? before.toInt() - 1 : before.toInt() + 1;
            break;
        }
        case QMetaType::Double:
            changed = before.toDouble() + 0.5;
            break;
        case QMetaType::QStringList:
            changed = before.toStringList() + QStringList{"videotestsrc pattern=snow"};
            break;
        default:
            // A setting of a few words takes another of them, any other text a longer one.
            changed = property.name() == QByteArray("runStart") ? QString("zone")
                : property.name() == QByteArray("runEnd")       ? QString("lost")
                                                                : before.toString() + " ! videoconvert";
            break;
        }
        ASSERT_TRUE(property.write(&model, changed));
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy[0][0], changed);
        ASSERT_TRUE(property.write(&model, changed));
        EXPECT_EQ(spy.size(), 1);
        ASSERT_TRUE(property.write(&model, before));
        EXPECT_EQ(spy.size(), 2);
    }

    // Past a range's end the value is the end: one signal the first time, none after.
    const struct {
        const char* property;
        std::function<void(SettingsModel&)> beyond;
        QVariant end;
    } clamped[] = {
        {"thresholdHigh", [](SettingsModel& m) { m.setThresholdHigh(300); }, 255},
        {"thresholdLow", [](SettingsModel& m) { m.setThresholdLow(256); }, 255},
        {"limit", [](SettingsModel& m) { m.setLimit(5000); }, 900},
        {"thresholdLow", [](SettingsModel& m) { m.setThresholdLow(-7); }, 0},
        {"shotCount", [](SettingsModel& m) { m.setShotCount(-5); }, 0},
        {"captureSource", [](SettingsModel& m) { m.setCaptureSource(""); }, QString("auto")},
        {"runLostAfter", [](SettingsModel& m) { m.setRunLostAfter(0); }, 0.1},
        {"runSmoothing", [](SettingsModel& m) { m.setRunSmoothing(1e9); }, 5.0},
        {"runMaxTime", [](SettingsModel& m) { m.setRunMaxTime(std::nan("")); }, 0.0},
        {"runEnd", [](SettingsModel& m) { m.setRunEnd(" GOAL "); }, QString("goal")},
        {"runEnd", [](SettingsModel& m) { m.setRunEnd("sometimes"); }, QString("manual")},
    };
    for (const auto& c : clamped) {
        SCOPED_TRACE(c.property);
        const QMetaProperty property = meta->property(meta->indexOfProperty(c.property));
        QSignalSpy spy(&model, property.notifySignal());
        const bool moves = property.read(&model) != c.end;
        c.beyond(model);
        EXPECT_EQ(property.read(&model), c.end);
        ASSERT_EQ(spy.size(), moves ? 1 : 0);
        if (moves) {
            EXPECT_EQ(spy[0][0], c.end);
        }
        c.beyond(model);
        property.write(&model, c.end);
        EXPECT_EQ(spy.size(), moves ? 1 : 0);
    }
}

// The video sources that worked: ten at most, the most recent first, each once; one key a place in
// section [capture], read back as written, and only the places that hold something written.
TEST_F(SettingsModelTest, RecentSourcesKeepTheLastTenThatWorked)
{
    write("[capture]\nsource=demo\nrecent1=  tcpclientsrc port=5000 ! matroskademux  \nrecent2=\n"
          "recent3=videotestsrc\nrecent4=tcpclientsrc port=5000 ! matroskademux\nrecent11=mine\n");
    SettingsModel model;
    ASSERT_TRUE(model.open(path).isEmpty());
    EXPECT_EQ(model.recentSources(), (QStringList{"tcpclientsrc port=5000 ! matroskademux", "videotestsrc"}));

    QSignalSpy spy(&model, &SettingsModel::recentSourcesChanged);
    model.addRecentSource("videotestsrc");  // known already: moves to the front
    EXPECT_EQ(model.recentSources(), (QStringList{"videotestsrc", "tcpclientsrc port=5000 ! matroskademux"}));
    model.addRecentSource(" videotestsrc ");
    model.addRecentSource("");
    EXPECT_EQ(spy.size(), 1);

    for (int i = 1; i <= 12; ++i)
        model.addRecentSource(QString("udpsrc port=%1").arg(i));
    QStringList expected;
    for (int i = 12; i >= 3; --i)
        expected << QString("udpsrc port=%1").arg(i);
    EXPECT_EQ(model.recentSources(), expected);
    EXPECT_EQ(model.save(Setting::recentSources), std::nullopt);
    {
        TIniFile stored(path);
        EXPECT_EQ(stored.ReadString("capture", "recent1", ""), "udpsrc port=12");
        EXPECT_EQ(stored.ReadString("capture", "recent10", ""), "udpsrc port=3");
        EXPECT_EQ(stored.ReadString("capture", "recent11", ""), "mine");  // not ours
        EXPECT_EQ(stored.ReadString("capture", "source", ""), "demo");
    }
    model.close();
    SettingsModel again;
    ASSERT_TRUE(again.open(path).isEmpty());
    EXPECT_EQ(again.recentSources(), expected);

    // Fewer than before: the places left over are emptied.
    again.setRecentSources({"videotestsrc"});
    EXPECT_EQ(again.save(), std::nullopt);
    again.close();
    SettingsModel third;
    ASSERT_TRUE(third.open(path).isEmpty());
    EXPECT_EQ(third.recentSources(), QStringList{"videotestsrc"});
}

// A file that never had them gains only the places that hold something.
TEST_F(SettingsModelTest, RecentSourcesAddOnlyTheKeysTheyFill)
{
    write("[capture]\nsource=demo\n");
    SettingsModel model;
    ASSERT_TRUE(model.open(path).isEmpty());
    EXPECT_TRUE(model.recentSources().isEmpty());
    model.addRecentSource("videotestsrc");
    EXPECT_EQ(model.save(Setting::recentSources), std::nullopt);
    EXPECT_EQ(contents(), "[capture]\nsource=demo\nrecent1=videotestsrc\n");
}

// The alarm event's two settings: their defaults when missing, and their ranges.
TEST_F(SettingsModelTest, AlarmEventSettingsHaveTheirDefaultsAndRanges)
{
    const struct {
        QByteArray text;
        int frames;
        int gap;
    } cases[] = {
        {"", 1, 2},
        {"[alarm]\nframes=3\ngap=0\n", 3, 0},
        {"[alarm]\nframes=0\ngap=-1\n", 1, 0},
        {"[alarm]\nframes=101\ngap=601\n", 100, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        write(c.text);
        SettingsModel model;
        ASSERT_TRUE(model.open(path).isEmpty());
        EXPECT_EQ(model.alarmFrames(), c.frames);
        EXPECT_EQ(model.alarmGap(), c.gap);
    }
}

// Recording and the sound: defaults when missing, and the ranges the numbers are held to.
TEST_F(SettingsModelTest, RecordingAndSoundSettingsHaveTheirDefaultsAndRanges)
{
    const struct {
        QByteArray text;
        const char* property;
        QVariant expected;
    } cases[] = {
        {"", "recordClips", false},
        {"", "recordBefore", 5},
        {"", "recordAfter", 5},
        {"", "recordWatch", false},
        {"", "recordSegment", 10},
        {"", "recordKeepDays", 0},
        {"", "recordKeepFree", 500},
        {"", "alarmSound", false},
        {"", "alarmSoundFile", QString()},
        {"", "alarmSoundSink", QString("autoaudiosink")},
        {"[record]\nclips=1\nwatch=1\n", "recordClips", true},
        {"[record]\nbefore=-3\n", "recordBefore", 0},
        {"[record]\nbefore=61\n", "recordBefore", 60},
        {"[record]\nafter=601\n", "recordAfter", 600},
        {"[record]\nsegment=0\n", "recordSegment", 1},
        {"[record]\nsegment=5000\n", "recordSegment", 1440},
        {"[record]\nkeepdays=-1\n", "recordKeepDays", 0},
        {"[record]\nkeepfree=2000000\n", "recordKeepFree", 1000000},
        {"[alarm]\nsoundsink=\n", "alarmSoundSink", QString("autoaudiosink")},
        {"[alarm]\nsound=1\nsoundfile=/tmp/ding.ogg\n", "alarmSoundFile", QString("/tmp/ding.ogg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + c.property);
        write(c.text);
        SettingsModel model;
        ASSERT_TRUE(model.open(path).isEmpty());
        EXPECT_EQ(model.property(c.property), c.expected);
    }
}

// The trial's rules and the measures: defaults when missing, numbers with a fraction held to their
// ranges, text that is no number and unknown words the defaults, and the values written back as read.
TEST_F(SettingsModelTest, RunSettingsHaveTheirDefaultsAndRanges)
{
    const struct {
        QByteArray text;
        const char* property;
        QVariant expected;
    } cases[] = {
        {"", "runStart", QString("manual")},
        {"", "runEnd", QString("manual")},
        {"", "runLostAfter", 2.0},
        {"", "runMaxTime", 0.0},
        {"", "runSmoothing", 0.2},
        {"", "runMinMove", 1.0},
        {"", "runStillSpeed", 2.0},
        {"", "runStillTime", 0.5},
        {"[run]\nstart= Zone \n", "runStart", QString("zone")},
        {"[run]\nstart=sometimes\n", "runStart", QString("manual")},
        {"[run]\nend=lost\n", "runEnd", QString("lost")},
        {"[run]\nlostafter=0.05\n", "runLostAfter", 0.1},
        {"[run]\nlostafter=2.5\n", "runLostAfter", 2.5},
        {"[run]\nlostafter=abc\n", "runLostAfter", 2.0},
        {"[run]\nlostafter=0,5\n", "runLostAfter", 2.0},
        {"[run]\nmaxtime=-5\n", "runMaxTime", 0.0},
        {"[run]\nmaxtime=1e9\n", "runMaxTime", 86400.0},
        {"[run]\nmaxtime=nan\n", "runMaxTime", 0.0},
        {"[run]\nsmoothing=7\n", "runSmoothing", 5.0},
        {"[run]\nminmove=51\n", "runMinMove", 50.0},
        {"[run]\nstillspeed=1001\n", "runStillSpeed", 1000.0},
        {"[run]\nstilltime=0\n", "runStillTime", 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + c.property);
        write(c.text);
        SettingsModel model;
        ASSERT_TRUE(model.open(path).isEmpty());
        EXPECT_EQ(model.property(c.property), c.expected);
    }
    // Written back as numbers the file reads again.
    write("[run]\nsmoothing=0.25\nend=goal\n");
    SettingsModel model;
    ASSERT_TRUE(model.open(path).isEmpty());
    model.setRunStillTime(1.5);
    EXPECT_EQ(model.save(), std::nullopt);
    EXPECT_EQ(TIniFile(path).ReadString("run", "stilltime", QString()), "1.5");
    EXPECT_EQ(TIniFile(path).ReadString("run", "smoothing", QString()), "0.25");
    EXPECT_EQ(TIniFile(path).ReadString("run", "end", QString()), "goal");
}
