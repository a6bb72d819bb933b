// The files of a run: its frames' lines in run-N.csv as they come, its line in runs.csv at the end, its
// number never taking another run's files, a disk that fails in the middle costing nothing, and the
// next start giving a run cut short by a crash its line from what it wrote and what events.csv holds.

#include "core/csv.h"
#include "events/eventline.h"
#include "runs/runlog.h"
#include "runs/runrecovery.h"

#include "image/baseimage.h"
#include "sinks/eventlog.h"
#include "runs/runreport.h"
#include "writer/filewriter.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <csignal>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The closing line end is taken off first, or the split would add an empty last line. A last line
// without its line end still counts, and an empty file gives no lines where the split alone would
// give one empty one.
QList<QByteArray> linesOf(const QString& path)
{
    QByteArray bytes = readAll(path);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\n');
}

// The run log with its writer, waited for after every call, so that what it tells comes back as each
// call's result.
class SyncRunLog {
public:
    // The reporter is set before any call can tell something. It captures this object's address,
    // so a SyncRunLog must stay where it was built.
    explicit SyncRunLog(RunLog::Clock clock = &QDateTime::currentDateTime) : m_log(m_writer, clock) { listen(); }

    // A value has two meanings here: the log refused to begin, or it began and told of trouble
    // with its files. isRunning() tells them apart when no run was going on before.
    std::optional<QString> begin(const QString& folder, const QString& subject, const QDateTime& wallStart, int64_t startMs)
    {
        if (std::optional<QString> refused = m_log.begin(folder, subject, wallStart, startMs))
            return refused;
        return first(RunLog::Tell::Both);
    }
    std::optional<QString> addFrame(const RunFrame& frame)
    {
        m_log.addFrame(frame);
        return first(RunLog::Tell::Status);
    }
    // What the writer tells during a flush is not taken out of m_told, so it comes back with the
    // next call that collects.
    void flush()
    {
        m_log.flush();
        m_writer.drain();
    }
    // The writer is drained after the log's end, so the files can be read as soon as this returns.
    // Only texts told as a Problem reach the caller's list; the others are dropped with the rest
    // of m_told.
    RunSummary end(const QDateTime& wallEnd, int64_t endTimeMs, const tbw32image& maze, int limit, QStringList* messages = nullptr)
    {
        const RunSummary summary = m_log.end(wallEnd, endTimeMs, maze, limit);
        m_writer.drain();
        for (const auto& [text, how] : std::exchange(m_told, {}))
            if (messages && how == RunLog::Tell::Problem)
                *messages << text;
        return summary;
    }
    bool isRunning() const { return m_log.isRunning(); }
    int number() const { return m_log.number(); }
    QString statusText(int64_t nowMs) const { return m_log.statusText(nowMs); }
    void addAlarmEvent(int64_t startMs, std::optional<int64_t> endMs = std::nullopt) { m_log.addAlarmEvent(startMs, endMs); }
    void addSnapshot(const QString& name) { m_log.addSnapshot(name); }
    void addClip(const QString& name) { m_log.addClip(name); }

private:
    void listen()
    {
        m_log.setReporter([this](const QString& text, RunLog::Tell how) { m_told.emplace_back(text, how); });
    }
    // Draining comes first, since a failed write is told only once the writer has tried it. The
    // exchange empties the whole list, also of texts told in another way, so that no call reports
    // what an earlier one caused.
    std::optional<QString> first(RunLog::Tell how)
    {
        m_writer.drain();
        std::optional<QString> found;
        for (const auto& [text, told] : std::exchange(m_told, {}))
            if (told == how && !found)
                found = text;
        return found;
    }

    // The order matters: m_log is built on m_writer, so the writer has to be built before it and
    // destroyed after it.
    FileWriter m_writer;
    RunLog m_log;
    std::vector<std::pair<QString, RunLog::Tell>> m_told;
};

// Gives a file put aside a name known beforehand: runs-until-20240309-220000.csv.
QDateTime fixedClock()
{
    return QDateTime(QDate(2024, 3, 9), QTime(22, 0, 0));
}

// The odd 250 ms show whether the fraction of a second reaches runs.csv.
const QDateTime kWallStart(QDate(2024, 3, 9), QTime(21, 0, 5, 250));
// Not zero, so that a time written without taking off the start would show: a frame at 500100 has
// to come out as 0.100.
constexpr int64_t kStartMs = 500000;  // the frames' clock at the run's start

// Takes the time since the run's start and adds the clock's offset. A frame with a position gets
// 120 in its fourth field and one without gets 0. Whether it is above the limit is the caller's
// word and is not worked out from the count.
RunFrame frameAt(int64_t runMs, int32_t count, std::optional<QPointF> at, bool above = false)
{
    return RunFrame{kStartMs + runMs, count, above, at ? 120 : 0, at};
}

class RunFolder : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    // A run of frames from start to end, with nothing else in it.
    RunSummary run(SyncRunLog& log, const std::vector<RunFrame>& frames, int64_t endRunMs, QStringList* messages = nullptr)
    {
        // No value means that the run began and its file could be written, so any trouble with the
        // folder shows here and not later.
        EXPECT_EQ(log.begin(folder.path(), "Anna", kWallStart, kStartMs), std::nullopt);
        for (const RunFrame& frame : frames)
            EXPECT_EQ(log.addFrame(frame), std::nullopt);
        return log.end(kWallStart.addMSecs(endRunMs), kStartMs + endRunMs, maze, 10, messages);
    }

    // Each test gets a fixture of its own and so an empty folder, in which the first run is number
    // 1.
    QTemporaryDir folder;
    // Left without a size here; the recovery tests fill it in their SetUp.
    tbw32image maze;
};

TEST_F(RunFolder, StillObjectLeavesItsPlaceOnEveryLineAndNoPath)
{
    SyncRunLog log;
    std::vector<RunFrame> frames;
    // The count goes round from 0 to 6 while the position stays, so a changing count cannot pass
    // for movement.
    for (int i = 0; i < 40; ++i)
        frames.push_back(frameAt(i * 33, i % 7, QPointF(100.25, 200.5)));
    const RunSummary summary = run(log, frames, 40 * 33);

    EXPECT_EQ(summary.number, 1);
    EXPECT_EQ(summary.frames, 40);
    EXPECT_EQ(summary.pathLength, 0.0);
    const QList<QByteArray> lines = linesOf(path("run-1.csv"));
    // The header and one line for each of the 40 frames: the end has to write those that were
    // still waiting.
    ASSERT_EQ(lines.size(), 41);
    EXPECT_EQ(lines[0], kRunFileHeader);
    EXPECT_EQ(lines[1], "0.000,1,0,0,120,100.25,200.50,,0.00");
    // The last frame has i = 39: 39 * 33 = 1287 ms, frame number 40 and the count 39 % 7 = 4.
    EXPECT_EQ(lines[40], "1.287,40,4,0,120,100.25,200.50,,0.00");
    for (int i = 1; i <= 40; ++i)
        EXPECT_TRUE(lines[i].endsWith(",100.25,200.50,,0.00")) << lines[i].toStdString();
}

TEST_F(RunFolder, MovingObjectPathBreaksWhereItWasNotSeen)
{
    SyncRunLog log;
    // (0,0) -> (3,4): 5; not seen; (6,8) -> (6,11): 3. The gap adds nothing.
    const std::vector<RunFrame> frames = {frameAt(0, 2, QPointF(0, 0)), frameAt(100, 12, QPointF(3, 4), true),
        frameAt(200, 3, std::nullopt), frameAt(300, 42, QPointF(6, 8), true), frameAt(400, 11, QPointF(6, 11), true)};
    // The comma has to be quoted and the line break turned into a space, or the subject would
    // spread over more columns or lines of runs.csv.
    ASSERT_EQ(log.begin(folder.path(), "Anna, 2nd try\nafter lunch", kWallStart, kStartMs), std::nullopt);
    for (const RunFrame& frame : frames)
        log.addFrame(frame);
    // The first alarm is over within the instant and the second never gets an end; both count.
    log.addAlarmEvent(kStartMs + 100, kStartMs + 100);
    log.addAlarmEvent(kStartMs + 300);
    // The third call repeats the first name, and the run's line lists each name once, in the order
    // it first came.
    log.addSnapshot("snap3.bmp");
    log.addSnapshot("snap4.bmp");
    log.addSnapshot("snap3.bmp");
    log.addClip("clip-20240309-210005.mkv");
    log.addClip("clip-20240309-210005.mkv");  // a clip that two events share
    QStringList messages;
    // The wall clock gets 1500 ms and the frames' clock 500, so the test sees which is used where:
    // the duration comes from the frames, the end time in runs.csv from the wall clock.
    const RunSummary summary = log.end(kWallStart.addMSecs(1500), kStartMs + 500, maze, 10, &messages);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_FALSE(log.isRunning());

    EXPECT_NEAR(summary.pathLength, 8.0, 1e-9);
    EXPECT_EQ(summary.durationMs, 500);
    EXPECT_EQ(summary.framesAbove, 3);
    // 100 ms to the next frame each, and the last one 100 ms to the run's end.
    EXPECT_EQ(summary.timeAboveMs, 300);
    EXPECT_EQ(summary.highest, 42);
    EXPECT_EQ(summary.alarms, 2);

    const QList<QByteArray> lines = linesOf(path("run-1.csv"));
    ASSERT_EQ(lines.size(), 6);
    // An unseen frame keeps its line, with 0 for the object and the position, zone and speed left
    // empty. An empty field is not the same as a position of 0,0.
    EXPECT_EQ(lines[3], "0.200,3,3,0,0,,,,");
    EXPECT_EQ(lines[4], "0.300,4,42,1,120,6.00,8.00,,0.00");

    const QList<QByteArray> runs = linesOf(path(kRunsLogName));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], kRunsLogHeader);
    // Local time on its own is written without its offset, so it is turned into a time with a
    // fixed one first. The end uses the start's offset too.
    const QByteArray start = kWallStart.toOffsetFromUtc(kWallStart.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
    const QByteArray end = kWallStart.addMSecs(1500).toOffsetFromUtc(kWallStart.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
    EXPECT_TRUE(start.startsWith("2024-03-09T21:00:05.250")) << start.toStdString();
    // After the two times come the duration, 5 frames, 2 alarms, 3 frames above, 0.300 s above,
    // the highest count 42 and the path 8.00. The 0.800 near the end is the share of frames that
    // saw the object, 4 of 5.
    EXPECT_EQ(runs[1], "1,\"Anna, 2nd try after lunch\"," + start + "," + end
            + ",0.500,5,2,3,0.300,42,8.00,snap3.bmp snap4.bmp,clip-20240309-210005.mkv,complete"
                  // Smoothed over 0.2 s the two short moves stand still; four of the five frames saw it.
                  ",px,0.00,0.00,0.00,,0.000,0.800,");
    EXPECT_TRUE(QFileInfo(path("run-1.png")).isFile());
}

TEST_F(RunFolder, CrashLosesAtMostTheLastSecond)
{
    SyncRunLog log;
    ASSERT_EQ(log.begin(folder.path(), "", kWallStart, kStartMs), std::nullopt);
    // Before any second has passed the header is on disk already.
    EXPECT_EQ(linesOf(path("run-1.csv")), QList<QByteArray>{kRunFileHeader});
    // No flush is asked for in this loop. Draining only waits for what the log has handed over by
    // itself, so the file shows what the log's own timing puts on disk.
    for (int64_t ms = 0; ms <= 2500; ms += 40) {
        log.addFrame(frameAt(ms, 1, std::nullopt));
        // What a kill now would leave: every frame up to a second before this one, less those waiting
        // for their speed: half the smoothing window and the frame that closes it.
        const QList<QByteArray> lines = linesOf(path("run-1.csv"));
        // The first column is seconds, so it is turned back into milliseconds. With the header
        // alone there is no frame yet, and -1 stands for that.
        const int64_t lastWritten = lines.size() > 1 ? std::llround(lines.last().split(',')[0].toDouble() * 1000) : -1;
        // One second between writes, 100 ms for half the smoothing window and 40 ms for one frame.
        // At 2480 ms the last line on disk must therefore be later than 1340 ms.
        ASSERT_GT(lastWritten, ms - 1000 - 100 - 40) << "at " << ms << " ms";
    }
    EXPECT_EQ(log.statusText(kStartMs + 2500), "Run 1: 00:02.5, 0 alarms");
}

TEST_F(RunFolder, NumberSkipsEveryTakenOneAndReplacesNothing)
{
    // A runs file that lists run 2 and no other. Some cases use it to take that number without any
    // run-2 file in the folder.
    const QByteArray listed = QByteArray(kRunsLogHeader) + "\n2,x,,,0.000,0,0,0,0.000,0,0.00,,,complete,,,,,,,,\n";
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> files;
        std::vector<QString> folders;
        int expected;
    };
    // The number is the lowest free one and not the highest plus one: with runs 1 and 3 taken the
    // next is 2. With run-1.csv there and run 2 listed it is 3. Names such as run-01.csv and
    // run-0.csv take no number.
    const std::vector<Case> cases = {
        {"an empty folder", {}, {}, 1},
        {"a run file", {{"run-1.csv", "mine"}}, {}, 2},
        {"a report without its run file", {{"run-1.png", "mine"}}, {}, 2},
        {"a gap", {{"run-1.csv", "a"}, {"run-3.csv", "b"}}, {}, 2},
        {"a run that runs.csv lists, its files gone", {{"run-1.csv", "a"}, {kRunsLogName, listed}}, {}, 3},
        {"a run that a runs file put aside lists", {{"runs-until-20240101-000000.csv", listed}, {"run-1.png", "a"}}, {}, 3},
        {"a folder of a run file's name", {}, {"run-1.csv"}, 2},
        {"names that are not a run's", {{"run-01.csv", "a"}, {"run-1.csv.bak", "b"}, {"run-0.csv", "c"}}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        for (const auto& [name, bytes] : c.files)
            writeFile(QDir(dir.path()).filePath(name), bytes);
        for (const QString& name : c.folders)
            ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        SyncRunLog log;
        ASSERT_EQ(log.begin(dir.path(), "", kWallStart, kStartMs), std::nullopt);
        EXPECT_EQ(log.number(), c.expected);
        log.addFrame(frameAt(0, 1, QPointF(1, 1)));
        log.end(kWallStart, kStartMs + 10, maze, 10);
        // Only the former length is compared, because runs.csv may rightly grow by the new run's
        // line. What was there before has to stay byte for byte.
        for (const auto& [name, bytes] : c.files)
            EXPECT_EQ(readAll(QDir(dir.path()).filePath(name)).left(bytes.size()), bytes) << name.toStdString();
        EXPECT_TRUE(QFileInfo(QDir(dir.path()).filePath(runReportName(c.expected))).isFile());
    }

    // One run after the other in one folder.
    SyncRunLog log;
    // The same log object serves both runs, so the first end must leave nothing behind that
    // hinders the second begin.
    run(log, {frameAt(0, 1, std::nullopt)}, 10);
    run(log, {frameAt(0, 1, std::nullopt)}, 10);
    EXPECT_EQ(log.number(), 2);
    // The header once and a line for each run: the second run adds to the file and does not start
    // it anew.
    EXPECT_EQ(linesOf(path(kRunsLogName)).size(), 3);
}

TEST_F(RunFolder, RunsFileOfAnotherLayoutIsPutAsideNotRewritten)
{
    // Its header is not the present one, so a new line would not fit below it. The run 1 it lists
    // must still count as taken.
    const QByteArray old = "run,subject,start\n1,a,b\n";
    writeFile(path(kRunsLogName), old);
    // The name that the fixed clock leads to is taken already, which forces the "-2" and shows
    // that a file put aside replaces no other.
    writeFile(path("runs-until-20240309-220000.csv"), "taken");
    SyncRunLog log(&fixedClock);
    QStringList messages;
    run(log, {frameAt(0, 1, std::nullopt)}, 10, &messages);

    EXPECT_EQ(readAll(path("runs-until-20240309-220000.csv")), "taken");
    EXPECT_EQ(readAll(path("runs-until-20240309-220000-2.csv")), old);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("runs-until-20240309-220000-2.csv")) << messages[0].toStdString();
    const QList<QByteArray> runs = linesOf(path(kRunsLogName));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], kRunsLogHeader);
    // Run 1 is still listed in the file put aside, so this run took the next number.
    EXPECT_TRUE(runs[1].startsWith("2,Anna,")) << runs[1].toStdString();

    // A line its writer did not live to end stays, and the next one starts on a line of its own.
    writeFile(path(kRunsLogName), QByteArray(kRunsLogHeader) + "\n7,b,,,1.0");
    // Run 1 is in the file put aside and run 2 still has its run-2.csv, so this run is 3, although
    // the new runs.csv lists only 7. The unfinished line gets its line end before the new one is
    // added.
    run(log, {frameAt(0, 1, std::nullopt)}, 10);
    const QList<QByteArray> after = linesOf(path(kRunsLogName));
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[1], "7,b,,,1.0");
    EXPECT_TRUE(after[2].startsWith("3,Anna,")) << after[2].toStdString();
}

TEST_F(RunFolder, FullDiskIsToldOnceAndTheLinesFollowLater)
{
    SyncRunLog log;
    ASSERT_EQ(log.begin(folder.path(), "", kWallStart, kStartMs), std::nullopt);
    for (int64_t ms = 0; ms < 1200; ms += 100)
        ASSERT_EQ(log.addFrame(frameAt(ms, 5, QPointF(10, 20))), std::nullopt);
    // Its size sets the limit below, and its bytes are what the file has to be cut back to.
    const QByteArray before = readAll(path("run-1.csv"));

    // The limit holds for the whole process, so every file the test program writes is under it.
    // Only the soft limit is lowered, since a process without privileges cannot raise the hard one
    // again. The old values are kept to be put back.
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
    // Without this the signal's default action would end the test program at the first write past
    // the limit.
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails like a full disk
    // Room for one line and part of the next: a line such as "1.200,13,5,0,120,10.00,20.00,,0.00"
    // takes 35 bytes with its line end. A write of several lines is therefore cut in the middle of
    // one.
    rlimit small = {rlim_t(before.size() + 50), normal.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int told = 0;
    // 38 frames over almost four seconds, so the log comes to write more than once while the disk
    // is full.
    for (int64_t ms = 1200; ms < 5000; ms += 100)
        told += log.addFrame(frameAt(ms, 5, QPointF(10, 20))).has_value();
    const QByteArray during = readAll(path("run-1.csv"));
    // Put back before anything is checked. There is no ASSERT since the limit was set, as one that
    // failed would leave the function and keep the limit for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &normal);
    // The writes keep failing, but the user hears of it the first time and not again every second.
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(log.isRunning());
    // Whole lines only: what did not fit was taken back.
    EXPECT_EQ(during, before);

    for (int64_t ms = 5000; ms < 6500; ms += 100)
        EXPECT_EQ(log.addFrame(frameAt(ms, 5, QPointF(10, 20))), std::nullopt);
    QStringList messages;
    const RunSummary summary = log.end(kWallStart, kStartMs + 6500, maze, 10, &messages);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const QList<QByteArray> lines = linesOf(path("run-1.csv"));
    // The header and 12 + 38 + 15 = 65 frames: those held back while the disk was full are there
    // as well.
    ASSERT_EQ(lines.size(), 66);
    for (int i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(lines[i].startsWith(
            QString("%1.%2,%3,").arg((i - 1) / 10).arg((i - 1) % 10 * 100, 3, 10, QChar('0')).arg(i).toUtf8()))
            << lines[i].toStdString();
    EXPECT_EQ(summary.frames, 65);
}

TEST_F(RunFolder, FolderGoneMidwayCostsTheSummaryNothing)
{
    // A folder of its own, so that the one inside can be removed in the middle of the run.
    QTemporaryDir parent;
    const QString gone = QDir(parent.path()).filePath("work");
    ASSERT_TRUE(QDir().mkdir(gone));
    SyncRunLog log;
    ASSERT_EQ(log.begin(gone, "", kWallStart, kStartMs), std::nullopt);
    log.addFrame(frameAt(0, 3, QPointF(0, 0)));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    int told = 0;
    // The object moves by 1 with each frame, from y = 0 to y = 39. With the first frame that makes
    // 40 frames and a path of 39, which the summary must reach from memory alone.
    for (int64_t ms = 100; ms < 4000; ms += 100)
        told += log.addFrame(frameAt(ms, 3, QPointF(0, ms / 100.0))).has_value();
    EXPECT_EQ(told, 1);
    QStringList messages;
    const RunSummary summary = log.end(kWallStart, kStartMs + 4000, maze, 10, &messages);
    EXPECT_EQ(summary.frames, 40);
    EXPECT_NEAR(summary.pathLength, 39.0, 1e-9);
    // The run file, the report, the occupancy picture and runs.csv each say why.
    EXPECT_EQ(messages.size(), 4) << messages.join('\n').toStdString();

    // A folder that is not there at the start: the run goes on in memory all the same.
    SyncRunLog missing;
    // The text returned here is a warning and no refusal: the run has its number and goes on, as
    // the checks below show.
    const std::optional<QString> problem = missing.begin(gone, "", kWallStart, kStartMs);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains("run-1.csv")) << problem->toStdString();
    EXPECT_TRUE(missing.isRunning());
    EXPECT_EQ(missing.addFrame(frameAt(2000, 3, std::nullopt)), std::nullopt);
    EXPECT_EQ(missing.end(kWallStart, kStartMs + 2000, maze, 10).frames, 1);
}

TEST(RunStatus, ClockAndAlarmsOfTheRunGoingOn)
{
    SyncRunLog log;
    // No run yet, so there is nothing to show.
    EXPECT_EQ(log.statusText(0), QString());
    QTemporaryDir folder;
    ASSERT_EQ(log.begin(folder.path(), "", kWallStart, 1000), std::nullopt);
    EXPECT_EQ(log.statusText(1000), "Run 1: 00:00.0, 0 alarms");
    log.addAlarmEvent(2000);
    // The start at 1000 is taken off: 65250 ms is one minute and 5.25 seconds. One alarm has the
    // singular.
    EXPECT_EQ(log.statusText(66250), "Run 1: 01:05.2, 1 alarm");
    log.addAlarmEvent(3000);
    // 3723400 ms is 1 h, 2 min and 3.4 s; the hours appear only once there are any.
    EXPECT_EQ(log.statusText(1000 + 3723400), "Run 1: 1:02:03.4, 2 alarms");
    // The refusal comes straight from begin(), and the run that is going on keeps its place.
    EXPECT_TRUE(log.begin(folder.path(), "", kWallStart, 1000)) << "one run at a time";
}

// ---- recovery

// A line of events.csv with the given columns, the run's number in its column.
QByteArray eventOf(const QDateTime& time, const QString& event, int run, std::map<QString, QString> columns = {})
{
    // The columns are found by the header's names, so these lines keep fitting when a column is
    // added or moved.
    const QStringList names = QString(kEventLogHeader).split(',');
    QStringList fields;
    for (const QString& name : names) {
        // A column that was not given is added to the map as empty text. The map is a copy, so the
        // caller's is not touched.
        QString text = columns[name];
        // Usual CSV quoting: a field with a comma or a quote is put in quotes and its own quotes
        // are doubled, so Bob, "fast" becomes "Bob, ""fast""".
        if (text.contains(',') || text.contains('"'))
            text = '"' + text.replace("\"", "\"\"") + '"';
        fields << text;
    }
    // These three are set last and win over columns of the same name in the map.
    fields[names.indexOf("time")] = time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
    fields[names.indexOf("event")] = event;
    fields[names.indexOf("run")] = QString::number(run);
    return (fields.join(',') + '\n').toUtf8();
}

class Recovery : public RunFolder {
protected:
    void SetUp() override
    {
        // A black picture of 3 bytes a pixel. Each row is reached through rowAddress, so the test
        // does not depend on how the rows lie in memory.
        maze.SetSize(640, 480);
        for (int y = 0; y < maze.Height; ++y)
            std::memset(pixellayout::rowAddress(maze, y), 0, 640 * 3);
    }
};

TEST_F(Recovery, RunCutShortGetsItsLineFromItsFileAndTheEventsOnce)
{
    // Run 1 ended properly; run 3 was killed in the middle of a line.
    writeFile(path(kRunsLogName), QByteArray(kRunsLogHeader) + "\n1,a,,,1.000,1,0,0,0.000,0,0.00,,,complete,,,,,,,,\n");
    // Has its line in runs.csv, so recovery must pass it by although its run file is there.
    writeFile(path("run-1.csv"), QByteArray(kRunFileHeader) + "\n0.000,1,0,0,0,,\n");
    // Of the layout before zones and speeds, as a program of before left it.
    const QByteArray runFile = QByteArray(kRunFileHeaderBefore) + "\n"
                                                            "0.000,1,2,0,50,10.00,10.00\n"
                                                            "0.100,2,15,1,60,13.00,14.00\n"
                                                            "0.200,3,20,1,60,,\n"
                                                            "0.300,4,30,1,70,20.00,20.00\n"
                                                            "0.400,5,4,0,70,20.00,26.00\n"
                                                            "0.5";
    // Five whole lines and the start of a sixth. The "0.5" has no line end and must not become a
    // frame.
    writeFile(path("run-3.csv"), runFile);
    const QDateTime start(QDate(2024, 3, 9), QTime(21, 0, 5, 250));
    QByteArray events = QByteArray(kEventLogHeader) + "\n";
    // Numbers can come back, so only the events from the last "run start" of run 3 belong to the
    // run. This alarm and snap1.bmp must not appear in its line.
    events += eventOf(start.addSecs(-600), "alarm", 3);  // an earlier run of that number
    events += eventOf(start.addSecs(-590), "snapshot", 3, {{"snapshot", "snap1.bmp"}});
    events += eventOf(start, "run start", 3, {{"detail", "Bob, \"fast\""}, {"limit", "10"}});
    // The open quote must not swallow the lines after it, or the alarms below would be lost.
    events += "garbage \"with an open quote,,,\n";
    events += eventOf(start.addMSecs(100), "alarm", 3, {{"snapshot", "snap2.bmp"}, {"clip", "clip-a.mkv"}, {"count", "15"}});
    events += eventOf(start.addMSecs(100), "alarm", 2);  // another run's
    // Ends the alarm before it and is not counted as one, so the run has 2 alarms.
    events += eventOf(start.addMSecs(350), "alarm end", 3, {{"duration", "0.200"}});
    events += eventOf(start.addMSecs(380), "alarm", 3, {{"clip", "clip-a.mkv"}});
    events += eventOf(start.addMSecs(390), "snapshot", 3, {{"snapshot", "snap3.bmp"}});
    events += "2024-03-09T21:00:06.000+01:00,alarm,9,10,1";  // cut off by the crash
    writeFile(path(kEventLogName), events);
    // A process number that belongs to no running process: the child leaves at once and is waited
    // for, which frees its number. _exit keeps it from running the test program's own exit
    // handlers and from writing its buffers a second time.
    const pid_t dead = [] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    // One part file of a program that is gone and one of this process. Recovery removes the first
    // and has to leave the second, which could still be in use.
    writeFile(path(runReportPartName(3, dead)), "half a picture");
    writeFile(path(runReportPartName(4, ::getpid())), "ours, being written");

    const RunRecovery recovery = recoverRuns(folder.path(), maze, 10);
    EXPECT_EQ(recovery.recovered, QList<int>{3});
    EXPECT_EQ(recovery.statusText(), "run 3 recovered after a crash");
    const QList<QByteArray> runs = linesOf(path(kRunsLogName));
    ASSERT_EQ(runs.size(), 3);
    const QByteArray startText = start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
    // The end is the start plus the time of the last whole frame, 400 ms. The later event that the
    // crash cut off does not move it.
    const QByteArray endText = start.addMSecs(400).toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
    // Path: 5 from (10,10) to (13,14), the gap, then 6 from (20,20) to (20,26). Time above: three frames
    // of 100 ms each.
    EXPECT_EQ(runs[2], "3,\"Bob, \"\"fast\"\"\"," + startText + "," + endText
            + ",0.400,5,2,3,0.300,30,11.00,snap2.bmp snap3.bmp,clip-a.mkv,recovered,,,,,,,,");
    EXPECT_EQ(readAll(path("run-3.csv")), runFile) << "the run file is only read";
    const QImage report(path("run-3.png"));
    // Twice the maze's 640 x 480 in both directions.
    EXPECT_EQ(report.size(), QSize(1280, 960));
    EXPECT_FALSE(QFileInfo::exists(path(runReportPartName(3, dead))));
    EXPECT_TRUE(QFileInfo::exists(path(runReportPartName(4, ::getpid()))));

    // The line written the first time marks the run as done, so a second start adds nothing and
    // tells nothing.
    const RunRecovery again = recoverRuns(folder.path(), maze, 10);
    EXPECT_TRUE(again.recovered.isEmpty());
    EXPECT_EQ(again.statusText(), QString());
    EXPECT_EQ(linesOf(path(kRunsLogName)), runs);
}

// Text guarded in events.csv comes back as it was, and is guarded once in the run's line, not twice.
TEST_F(Recovery, GuardedTextIsReadBackAsItWasAndGuardedOnceAgain)
{
    writeFile(path("run-1.csv"), QByteArray(kRunFileHeader) + "\n0.000,1,0,0,0,,,start,\n");
    const QDateTime start(QDate(2024, 3, 9), QTime(21, 0, 5));
    Event run;
    run.kind = EventKind::RunStart;
    run.time = start;
    run.run = 1;
    // The text itself begins with the guard's own sign, the hard case: taking off too many or too
    // few apostrophes would change the subject.
    run.detail = "'t Veld";
    Event alarm;
    alarm.kind = EventKind::Alarm;
    alarm.time = start.addMSecs(10);
    alarm.run = 1;
    alarm.clip = "=clip.mkv";
    // Written by eventLine, as the program does it, so that the guard in the file is the real one
    // and not one made up for the test.
    writeFile(path(kEventLogName), QByteArray(kEventLogHeader) + "\n" + eventLine(run).toUtf8() + eventLine(alarm).toUtf8());

    EXPECT_EQ(recoverRuns(folder.path(), maze, 10).recovered, QList<int>{1});
    const QList<QByteArray> runs = linesOf(path(kRunsLogName));
    ASSERT_EQ(runs.size(), 2);
    // splitCsvLine undoes the quotes but leaves the guard. So one added apostrophe is expected
    // before each text; two would mean that the guard from events.csv was never taken off.
    const QStringList fields = splitCsvLine(QString::fromUtf8(runs[1]));
    EXPECT_EQ(fields.value(1), "''t Veld");
    EXPECT_EQ(fields.value(12), "'=clip.mkv");
}

TEST_F(Recovery, RunWithoutItsStartLineTakesTheFileTime)
{
    // There is no events.csv at all here. The lines also stop before the zone and speed columns,
    // and are read all the same.
    writeFile(path("run-2.csv"), QByteArray(kRunFileHeader) + "\n0.000,1,0,0,0,,\n1.500,2,0,0,0,,\n");
    const RunRecovery recovery = recoverRuns(folder.path(), maze, 10);
    EXPECT_EQ(recovery.recovered, QList<int>{2});
    EXPECT_TRUE(recovery.statusText().contains("no \"run start\" line")) << recovery.statusText().toStdString();
    const QList<QByteArray> runs = linesOf(path(kRunsLogName));
    ASSERT_EQ(runs.size(), 2);
    const QList<QByteArray> fields = runs[1].split(',');
    const QDateTime start = QDateTime::fromString(QString(fields[2]), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(QString(fields[3]), Qt::ISODateWithMs);
    ASSERT_TRUE(start.isValid()) << runs[1].toStdString();
    // The file was written a moment ago, so a start taken from its time lies within a minute of
    // now. The exact value cannot be known here.
    EXPECT_LT(std::abs(start.secsTo(QDateTime::currentDateTime())), 60);
    // The length still comes from the frames: the last one is at 1.500 s.
    EXPECT_EQ(start.msecsTo(end), 1500);
}

TEST_F(Recovery, BrokenRunFilesLoseNothingAndSaySo)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool recovered;
        int frames;
        const char* told;  // in the status text
    };
    const QByteArray header = QByteArray(kRunFileHeader) + "\n";
    // An empty file or a header cut short is what an early crash leaves, so it counts as a run of
    // 0 frames. Other content is not taken for a run. In the last case only the frames at 0.000
    // and 0.600 can be read, and the other six lines are counted in the message.
    const std::vector<Case> cases = {
        {"killed before its header", "", true, 0, "recovered"},
        {"killed in its header", "time,fra", true, 0, "recovered"},
        {"not a run file", "hello\nworld\n", false, 0, "not a run file"},
        {"binary junk", QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11), false, 0, "not a run file"},
        {"lines that are not frames", header + "0.000,1,1,0,1,,\n"
                "99999999999999999999.000,2,1,0,1,,\n"   // a time past any run
                "0.200,3,99999999999,0,1,,\n"            // a count past any int
                "0.300,4,1,2,1,,\n"                      // above is 0 or 1
                "0.400,5,1,0,1,1e400,2\n"                // not finite
                "0.500,6,1,0,1,3.00\n"                   // a column short
                + QByteArray(5000, 'x') + "\n"
                "0.600,7,1,0,1,3.00,4.00\n",
            true, 2, "6 unreadable lines of run-1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath("run-1.csv");
        writeFile(file, c.bytes);
        const RunRecovery recovery = recoverRuns(dir.path(), maze, 10);
        EXPECT_EQ(recovery.recovered.size(), c.recovered ? 1 : 0);
        EXPECT_TRUE(recovery.statusText().contains(c.told)) << recovery.statusText().toStdString();
        // Whatever the outcome, recovery leaves the run file's bytes as they were.
        EXPECT_EQ(readAll(file), c.bytes);
        const QList<QByteArray> runs = linesOf(QDir(dir.path()).filePath(kRunsLogName));
        // The header and the run's line, or nothing at all: a file that is no run must not even
        // bring a runs.csv with a header.
        ASSERT_EQ(runs.size(), c.recovered ? 2 : 0);
        if (c.recovered) {
            // Column 5 of runs.csv is the number of frames.
            EXPECT_EQ(runs[1].split(',')[5].toInt(), c.frames) << runs[1].toStdString();
        }
    }
}

TEST_F(Recovery, RunGoingOnIsLeftToItsProgram)
{
    SyncRunLog log;
    ASSERT_EQ(log.begin(folder.path(), "", kWallStart, kStartMs), std::nullopt);
    log.addFrame(frameAt(0, 1, std::nullopt));
    // Now run-1.csv is on disk with a frame and no line in runs.csv, just as after a crash. The
    // one difference is that its program still runs.
    log.flush();
    EXPECT_TRUE(recoverRuns(folder.path(), maze, 10).recovered.isEmpty());
    log.end(kWallStart, kStartMs + 100, maze, 10);
    EXPECT_TRUE(recoverRuns(folder.path(), maze, 10).recovered.isEmpty());
    const QList<QByteArray> runs = linesOf(path(kRunsLogName));
    ASSERT_EQ(runs.size(), 2);
    // Neither call has written a "recovered" line, before the end or after it; the run has the one
    // line from its own end.
    EXPECT_TRUE(runs[1].contains(",complete,"));
}

}  // namespace
