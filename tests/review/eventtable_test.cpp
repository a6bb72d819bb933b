// events.csv read back for the Events window: the program's own lines and hostile ones, the model's
// newest-first order with live lines on top, and the filters.
#include "review/eventtable.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file name is fixed, so a second call with the same folder replaces the first text. The QFile
// closes as the function returns, so the bytes are on disk before the caller reads the path.
QString writeFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("events.csv");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// Sixteen columns. The test lines below are laid out by them, so a column added here moves the
// fields they are meant to fill.
constexpr char kHeader[] = "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail,"
                           "clip,duration,frames,run,video_time,frame,zone\n";

TEST(EventRows, TheProgramsLinesAndHostileOnesAreReadWithoutLosingTheRest)
{
    QTemporaryDir dir;
    const QByteArray lines = QByteArray(kHeader) +
        "2027-01-03T10:00:00.250+01:00,alarm,120,100,200,150,snap1.bmp,,,alarm-20270103-100000.mkv,,,2,,,\n"
        "2027-01-03T10:00:04.000+01:00,alarm end,180,,,,,,,alarm-20270103-100000.mkv,3.750,40,2,,,\n"
        // A guarded name, a zone, a CRLF line end.
        "2027-01-03T10:01:00.000+01:00,zone alarm,9,,,,,,,'=clip.mkv,,,,,,\"left, arm\"\r\n"
        "garbage with no comma\n"
        "\n"
        // A quote left open takes the rest of its line only.
        "2027-01-03T10:02:00.000+01:00,snapshot,,,,,\"snap2.bmp,,,,\n"
        "not a time,run start,,,,,,,,,,,3,,,\n";
    // Seven lines give five rows: the one with no comma and the blank one are dropped, while the
    // one with an unreadable time stays.
    const std::vector<EventRow> rows = readEventRows(writeFile(dir, lines));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].event, "alarm");
    EXPECT_EQ(rows[0].count, "120");
    EXPECT_EQ(rows[0].snapshot, "snap1.bmp");
    EXPECT_EQ(rows[0].clip, "alarm-20270103-100000.mkv");
    EXPECT_EQ(rows[0].run, "2");
    // The text carries its own offset, so the expected value is the same in whatever time zone the
    // test runs.
    EXPECT_EQ(rows[0].timeMs,
        QDateTime::fromString("2027-01-03T10:00:00.250+01:00", Qt::ISODateWithMs).toMSecsSinceEpoch());
    EXPECT_EQ(rows[1].duration, "3.750");
    // The apostrophe that guards a leading "=" is taken off again, and the comma inside the quotes
    // does not split the zone.
    EXPECT_EQ(rows[2].clip, "=clip.mkv");
    EXPECT_EQ(rows[2].zone, "left, arm");
    EXPECT_EQ(rows[3].event, "snapshot");
    EXPECT_EQ(rows[4].event, "run start");
    // A time that cannot be read becomes 0 and costs the row nothing else.
    EXPECT_EQ(rows[4].timeMs, 0);

    QString failure;
    EXPECT_TRUE(readEventRows(dir.filePath("none.csv"), &failure).empty());
    EXPECT_FALSE(failure.isEmpty());
}

TEST(EventTableModel, NewestFirstLiveLinesOnTopAndTheFiltersNarrowIt)
{
    std::vector<EventRow> rows;
    // The time's text is its number, so the displayed cell can be checked against the milliseconds
    // given.
    const auto row = [](const char* event, const char* run, qint64 ms) {
        EventRow r;
        r.event = event;
        r.run = run;
        r.timeMs = ms;
        r.timeText = QString::number(ms);
        return r;
    };
    rows.push_back(row("run start", "1", 1000));
    rows.push_back(row("alarm", "1", 2000));
    rows.push_back(row("alarm end", "1", 3000));
    rows.push_back(row("alarm", "", 4000));
    EventTableModel model;
    model.setRows(rows);
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(model.index(0, EventTableModel::Time), Qt::DisplayRole).toString(), "4000");
    EXPECT_EQ(model.data(model.index(3, EventTableModel::Kind), Qt::DisplayRole).toString(), "run start");
    // Both alarms give one kind, and the row with an empty run adds no entry to the runs.
    EXPECT_EQ(model.kinds(), QStringList({"alarm", "alarm end", "run start"}));
    EXPECT_EQ(model.runs(), QStringList({"1"}));

    model.append(row("snapshot", "", 5000));
    EXPECT_EQ(model.rowAt(0).event, "snapshot");

    struct Case {
        const char* what;
        EventFilter filter;
        std::vector<qint64> shown;
    };
    // A filter's fields are kind, run, first and last time. "kind and run" leaves only 2000, since
    // the alarm at 4000 belongs to no run.
    const Case cases[] = {
        {"kind", {"alarm", {}, {}, {}}, {4000, 2000}},
        {"run", {{}, "1", {}, {}}, {3000, 2000, 1000}},
        {"kind and run", {"alarm", "1", {}, {}}, {2000}},
        {"span, ends included", {{}, {}, 2000, 4000}, {4000, 3000, 2000}},
        {"nothing", {"alarm", "7", {}, {}}, {}},
        {"everything", {}, {5000, 4000, 3000, 2000, 1000}},
    };
    for (const Case& c : cases) {
        model.setFilter(c.filter);
        std::vector<qint64> shown;
        for (int i = 0; i < model.rowCount(); ++i)
            shown.push_back(model.rowAt(i).timeMs);
        EXPECT_EQ(shown, c.shown) << c.what;
    }
    // A live line the filter does not let through is kept for when it changes.
    model.setFilter({"alarm", {}, {}, {}});
    // The count stays at the alarms of 4000 and 2000. Clearing the filter then brings 6000 up on
    // top.
    model.append(row("alarm end", "", 6000));
    EXPECT_EQ(model.rowCount(), 2);
    model.setFilter({});
    EXPECT_EQ(model.rowAt(0).timeMs, 6000);
}

}  // namespace
