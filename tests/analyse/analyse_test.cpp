// The analysis of recordings by the real program, as a user runs it: recordings of GStreamer's test
// ball (H.264 in Matroska, Motion JPEG in AVI) and numbered pictures of squares at known places,
// analysed together; every frame held against the pipeline of the suite's own on the same decoded
// frame, broken inputs, termination signals, wrong command lines, the merge, clips and snapshots.

#include "analyse/analysissummary.h"
#include "core/csv.h"
#include "sinks/eventlog.h"
#include "runs/runlog.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "analyse/analysisfixture.h"

#include <chrono>
#include <csignal>
#include <thread>

using namespace analysistest;

namespace {

// A summary column's place, found by its name as the merge finds it.
int summaryColumn(const char* name)
{
    return int(analysisSummaryHeader().split(',').indexOf(QString::fromLatin1(name)));
}

// Alarms come and go as the ball crosses the walls: above 20, two frames in a row, ended by the next
// frame below. Clips keep a second before and after.
const QByteArray kSettings = "[settings]\ndrempel3=20\n[alarm]\nframes=2\ngap=0\n[record]\nbefore=1\nafter=1\n";
constexpr int kBallFrames = 90;
constexpr int kSquares = 40;
constexpr int kSquareSize = 40;

// The top-left corner of square k, from the picture's top row.
int squareX(int k)
{
    return 10 + 14 * k;
}
int squareY(int k)
{
    return 20 + 10 * k;
}

struct Input {
    const char* name;    // as given to the program
    const char* folder;  // its folder in the output
    const char* source;  // how the suite decodes it (%1: the suite's folder)
    int frames;
};
const Input kInputs[] = {
    {"ball.mkv", "ball.mkv", "filesrc location=\"%1/ball.mkv\" ! decodebin", kBallFrames},
    {"ball.avi", "ball.avi", "filesrc location=\"%1/ball.avi\" ! decodebin", kBallFrames},
    {"squares/frame%03d.bmp", "frame%03d.bmp", "multifilesrc location=\"%1/squares/frame%03d.bmp\" index=1 caps=image/bmp,framerate=25/1 ! decodebin", kSquares},
};

class Analysis : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        const QDir dir(folder->path());
        writeMaze(dir.filePath("maze.bmp"));
        writeFile(dir.filePath("analysis.ini"), kSettings);
        writeBallRecording(dir.filePath("ball.mkv"), kBallFrames);
        writeBallRecording(dir.filePath("ball.avi"), kBallFrames);
        // Numbered from 1, so the first number is found rather than taken for 0.
        dir.mkpath("squares");
        for (int k = 0; k < kSquares; ++k)
            writePicture(dir.filePath(QString("squares/frame%1.bmp").arg(k + 1, 3, 10, QChar('0'))), [k](int x, int y, uint8_t* bgr) {
                const bool inside = x >= squareX(k) && x < squareX(k) + kSquareSize && y >= squareY(k) && y < squareY(k) + kSquareSize;
                std::memset(bgr, inside ? 255 : 0, 3);
            });
        settingsBefore = readAll(dir.filePath("analysis.ini"));
        analysed = new Finished(runProgram({"--analyse", "ball.mkv", "ball.avi", "squares/frame%03d.bmp", "--settings",
                                               "analysis.ini", "--maze", "maze.bmp", "--out", "out", "--jobs", "3"},
            folder->path()));
    }
    static void TearDownTestSuite()
    {
        delete analysed;
        delete folder;
    }

    static QString path(const QString& name) { return QDir(folder->path()).filePath(name); }

    static QTemporaryDir* folder;
    static Finished* analysed;
    static QByteArray settingsBefore;
};
QTemporaryDir* Analysis::folder = nullptr;
Finished* Analysis::analysed = nullptr;
QByteArray Analysis::settingsBefore;

TEST_F(Analysis, EveryFrameIsCountedAndGroupedAsThePipelineDoesOnTheSameDecodedFrame)
{
    ASSERT_EQ(analysed->status, 0) << analysed->errors.toStdString();
    int alarms = 0;
    for (const Input& input : kInputs) {
        SCOPED_TRACE(input.name);
        const QString out = path(QString("out/%1").arg(input.folder));
        const QString reference = path(QString("reference/%1").arg(input.folder));
        const int frames = referenceRun(QString(input.source).arg(folder->path()), reference, kSettings, path("maze.bmp"));
        ASSERT_EQ(frames, input.frames);
        // One line a frame, and each line the count, the limit's verdict, the object's pixels and
        // centre that the pipeline gave that frame, at the frame's time in the video.
        const QStringList lines = linesOf(QDir(out).filePath(kAnalysisFramesName));
        EXPECT_EQ(lines.size(), frames + 1);
        EXPECT_EQ(readAll(QDir(out).filePath(kAnalysisFramesName)), readAll(QDir(reference).filePath(runFileName(1))));
        // The same alarm events, each line at the frame it belongs to.
        const QStringList kinds = {"alarm", "alarm end"};
        const QStringList events = eventsWithoutClock(QDir(out).filePath(kEventLogName), kinds);
        EXPECT_EQ(events, eventsWithoutClock(QDir(reference).filePath(kEventLogName), kinds));
        alarms += int(events.size());
        // The recording is one run: its lines open and close it, and every line carries its number.
        const QStringList all = linesOf(QDir(out).filePath(kEventLogName));
        ASSERT_GE(all.size(), 3);
        EXPECT_EQ(all[1].split(',').value(1), "run start");
        const QStringList end = all.last().split(',');
        EXPECT_EQ(end.value(1), "run end");
        EXPECT_EQ(end.value(2).toInt(), events.filter(QRegularExpression("^,alarm,")).size());
        for (const QString& line : all.mid(1))
            EXPECT_EQ(line.split(',').value(12), "1") << line.toStdString();
        EXPECT_FALSE(QImage(QDir(out).filePath(kAnalysisReportName)).isNull());
        // The analysis's run is the folder's only one: no numbered run and no runs file.
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(runFileName(1))));
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(kRunsLogName)));
    }
    // Not a comparison of empty files: the walls did raise alarms.
    EXPECT_GT(alarms, 6);
    // The settings were read, never written, and not locked.
    EXPECT_EQ(readAll(path("analysis.ini")), settingsBefore);
    EXPECT_FALSE(QFileInfo::exists(path("analysis.ini.lock")));
}

TEST_F(Analysis, PicturesArePlacedUprightAndUnscaled)
{
    const QStringList lines = linesOf(path("out/frame%03d.bmp/frames.csv"));
    ASSERT_EQ(lines.size(), kSquares + 1);
    for (int k = 0; k < kSquares; ++k) {
        const QStringList fields = lines[k + 1].split(',');
        ASSERT_EQ(fields.size(), 9);
        // At 25 frames a second, the sequence's rate unless told otherwise.
        EXPECT_EQ(fields[0], QString::number(k * 40 / 1000.0, 'f', 3));
        EXPECT_NEAR(fields[5].toDouble(), squareX(k) + (kSquareSize - 1) / 2.0, 2.0) << k;
        EXPECT_NEAR(fields[6].toDouble(), squareY(k) + (kSquareSize - 1) / 2.0, 0.01) << k;
    }
}

// A video's white is the bright object and its black is nothing, in every way a video keeps its
// colours and at any size: a lossless recording of each, whose every sampled pixel (a quarter of each
// row) must count, also once scaled down or up to the frame.
TEST(AnalysisColour, AVideosWhiteIsTheObjectInEveryColourStandardAndSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        const char* caps;  // of the recorded frames
        int pixels;        // the object's sampled pixels in each frame
    };
    const Case cases[] = {
        {"white-601.y4m", "format=I420,colorimetry=bt601,width=640,height=480", kWidth / 4 * kHeight},
        {"white-709.y4m", "format=I420,colorimetry=bt709,width=640,height=480", kWidth / 4 * kHeight},
        {"white-422.y4m", "format=Y42B,width=640,height=480", kWidth / 4 * kHeight},
        {"black.y4m", "format=I420,width=640,height=480", 0},
        {"white-720p.y4m", "format=I420,colorimetry=bt709,width=1280,height=720", kWidth / 4 * kHeight},
        {"white-small.y4m", "format=I420,colorimetry=bt601,width=320,height=240", kWidth / 4 * kHeight},
    };
    writeMaze(dir.filePath("maze24.bmp"));
    QStringList arguments = {"--analyse"};
    for (const Case& c : cases) {
        const char* pattern = QString(c.name).startsWith("white") ? "white" : "black";
        launch(QString("videotestsrc pattern=%1 num-buffers=5 ! video/x-raw,%2,framerate=25/1"
                       " ! y4menc ! filesink location=\"%3\"")
                   .arg(pattern, c.caps, dir.filePath(c.name)));
        arguments << c.name;
    }
    const Finished run = runProgram(arguments << "--out" << "out", dir.path());
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = linesOf(dir.filePath(QString("out/%1/frames.csv").arg(c.name)));
        ASSERT_EQ(lines.size(), 6);
        for (const QString& line : lines.mid(1))
            EXPECT_EQ(line.split(',').value(4).toInt(), c.pixels) << line.toStdString();
    }
}

// Another program's recording whose white is at 234: at the full level 255 nothing is found, which the
// analysis says, with the brightest level it saw in the summary; at full=230 the ball is found.
TEST(AnalysisFull, WhiteBelowTheFullLevelIsToldAndFoundOnceTheLevelIsLowered)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeMaze(dir.filePath("maze24.bmp"));
    launch(QString("videotestsrc pattern=ball foreground-color=0xffeaeaea background-color=0xff000000 num-buffers=10"
                   " ! video/x-raw,format=BGR,width=640,height=480,framerate=25/1 ! videoconvert ! video/x-raw,format=I420"
                   " ! y4menc ! filesink location=\"%1\"")
               .arg(dir.filePath("dim.y4m")));
    const struct {
        const char* settings;
        bool found;
    } cases[] = {{"", false}, {"[settings]\nfull=230\n", true}, {"[settings]\nfull=900\n", false}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const QString out = QString("out%1").arg(++run);
        writeFile(dir.filePath("dim.ini"), c.settings);
        const Finished finished = runProgram({"--analyse", "dim.y4m", "--settings", "dim.ini", "--out", out}, dir.path());
        ASSERT_EQ(finished.status, 0) << finished.errors.toStdString();
        const QStringList frames = linesOf(dir.filePath(out + "/dim.y4m/frames.csv"));
        ASSERT_EQ(frames.size(), 11);
        for (const QString& line : frames.mid(1))
            EXPECT_EQ(line.split(',').value(4).toInt() > 0, c.found) << line.toStdString();
        EXPECT_EQ(finished.errors.contains("no frame holds a pixel of the object"), !c.found) << finished.errors.toStdString();
        const QStringList summary = splitCsvLine(linesOf(dir.filePath(out + "/dim.y4m/summary.csv")).value(1));
        EXPECT_NEAR(summary.value(summaryColumn("brightest")).toInt(), 234, 1);
        if (!c.found) {
            EXPECT_TRUE(finished.errors.contains(QString("full=%1").arg(summary.value(summaryColumn("brightest"))))) << finished.errors.toStdString();
        }
    }
}

TEST_F(Analysis, SummaryListsEachInputAndTheMergeMakesItAgainAlikeFromSeparateProcesses)
{
    ASSERT_EQ(analysed->status, 0) << analysed->errors.toStdString();
    const QByteArray summary = readAll(path("out/summary.csv"));
    const QStringList lines = linesOf(path("out/summary.csv"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QString(kRunsLogHeader) + ",input,finished,dropped,clock,out,brightest");
    // Sorted by the input as given, each analysed to its end.
    const QStringList inputs = {"ball.avi", "ball.mkv", "squares/frame%03d.bmp"};
    for (int i = 0; i < 3; ++i) {
        const QStringList fields = splitCsvLine(lines[i + 1]);
        ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
        EXPECT_EQ(fields[summaryColumn("input")], inputs[i]);
        EXPECT_EQ(fields[summaryColumn("finished")], "1");
        EXPECT_EQ(fields[13], kRunComplete);
        EXPECT_EQ(fields[5], QString::number(i < 2 ? kBallFrames : kSquares));
        // Matroska gives the date it was made; the others only their files' times.
        EXPECT_EQ(fields[summaryColumn("clock")], i == 1 ? "container" : "file");
        EXPECT_EQ(fields[summaryColumn("out")], QFileInfo(inputs[i]).fileName());
    }
    // Each folder's own summary is its line.
    EXPECT_EQ(linesOf(path("out/ball.mkv/summary.csv")).value(1), lines[2]);

    // The merge alone gives the same file.
    ASSERT_TRUE(QFile::remove(path("out/summary.csv")));
    const Finished merged = runProgram({"--merge", "out"}, folder->path());
    EXPECT_EQ(merged.status, 0) << merged.errors.toStdString();
    EXPECT_EQ(readAll(path("out/summary.csv")), summary);

    // As a batch cluster's tasks would: one process an input, all at once, then the merge.
    std::vector<std::unique_ptr<QProcess>> tasks;
    for (const char* input : {"squares/frame%03d.bmp", "ball.mkv", "ball.avi"}) {
        auto& task = tasks.emplace_back(std::make_unique<QProcess>());
        task->setWorkingDirectory(folder->path());
        task->start(PLINDO_EXECUTABLE, {"--analyse", input, "--settings", "analysis.ini", "--maze", "maze.bmp", "--out", "tasks"});
    }
    for (auto& task : tasks) {
        ASSERT_TRUE(task->waitForFinished(120000));
        EXPECT_EQ(task->exitCode(), 0) << task->readAllStandardError().toStdString();
    }
    const Finished taskMerge = runProgram({"--merge", "tasks"}, folder->path());
    EXPECT_EQ(taskMerge.status, 0) << taskMerge.errors.toStdString();
    EXPECT_EQ(readAll(path("tasks/summary.csv")), summary);
    // No part file is left behind.
    EXPECT_EQ(QDir(path("tasks")).entryList(QDir::Files | QDir::Hidden), QStringList{kAnalysisSummaryName});
}

// One clock: every line of an analysis's events.csv, and the summary's start and end, are the
// recording's start plus the video's time, in order. The start is the date a Matroska file gives, and
// for files without one the modification time less the recording's length.
TEST_F(Analysis, EveryWallTimeIsTheRecordingsStartPlusItsVideoTime)
{
    ASSERT_EQ(analysed->status, 0) << analysed->errors.toStdString();
    const QDir out(path("out"));
    int checked = 0;
    for (const QString& name : out.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QStringList summary = splitCsvLine(linesOf(out.filePath(name + "/summary.csv")).value(1));
        const QString input = summary.value(summaryColumn("input"));
        SCOPED_TRACE(input.toStdString());
        const QStringList lines = linesOf(out.filePath(name + "/events.csv"));
        ASSERT_GE(lines.size(), 3);
        const QStringList first = splitCsvLine(lines[1]);
        ASSERT_EQ(first.value(1), "run start");
        const QDateTime start = QDateTime::fromString(first.value(0), Qt::ISODateWithMs).addMSecs(
            -std::llround(first.value(13).toDouble() * 1000));
        QDateTime previous = start;
        for (const QString& line : lines.mid(1)) {
            const QStringList fields = splitCsvLine(line);
            const QDateTime at = QDateTime::fromString(fields.value(0), Qt::ISODateWithMs);
            EXPECT_EQ(at, start.addMSecs(std::llround(fields.value(13).toDouble() * 1000))) << line.toStdString();
            EXPECT_LE(previous, at) << line.toStdString();
            previous = at;
        }
        const QDateTime summaryStart = QDateTime::fromString(summary.value(2), Qt::ISODateWithMs);
        const QDateTime summaryEnd = QDateTime::fromString(summary.value(3), Qt::ISODateWithMs);
        EXPECT_LE(summaryStart, summaryEnd);
        EXPECT_LE(previous.msecsTo(summaryEnd), 100) << "the run ends with its last frame";
        EXPECT_GE(previous.msecsTo(summaryEnd), 0);

        const QFileInfo file(path(input));
        // A numbered sequence's pictures: their folder was last written with the last of them.
        const QDateTime modified = file.exists() ? file.lastModified() : QFileInfo(file.absolutePath()).lastModified();
        if (input.endsWith(".mkv")) {
            // The muxer dated it as it began, a moment before its last write.
            EXPECT_EQ(summary.value(summaryColumn("clock")), "container");
            EXPECT_LE(start, modified.addMSecs(1));
            EXPECT_LE(start.secsTo(modified), 30);
        } else {
            // Its length before its last write (the file's length and the frames' differ by rounding).
            EXPECT_EQ(summary.value(summaryColumn("clock")), "file");
            EXPECT_NEAR(start.msecsTo(modified), summaryStart.msecsTo(summaryEnd), 2);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// Subjects from the command line and from a list (the window's never), a list's own settings and
// mazes, lines that cannot be used, recordings of one name, and analyses again into the same folder:
// each case's merged summary holds exactly its rows, each in the folder of its own recording.
TEST_F(Analysis, SubjectsListsNamesThatCollideAndAnalysesAgain)
{
    ASSERT_EQ(analysed->status, 0) << analysed->errors.toStdString();
    const QDir dir(folder->path());
    writeFile(path("window.ini"), kSettings + "[run]\nsubject=The window's\n");
    // So quiet that nothing is an alarm.
    writeFile(path("quiet.ini"), "[settings]\ndrempel3=100000\n");
    for (const char* day : {"day1", "day2"}) {
        dir.mkpath(day);
        QFile::copy(path("ball.mkv"), path(QString(day) + "/ball.mkv"));
    }
    dir.mkpath("trials");
    writeFile(path("trials/list.csv"),
        "\xEF\xBB\xBF" "file,Subject,settings,maze,notes\r\n"
        "../ball.avi,Rat 1,,,first day\r\n"
        "../ball.mkv,,../quiet.ini,../maze.bmp,\r\n"
        "\r\n"
        "../gone.mkv,Rat 3,,,\"a, b\",more\r\n"
        ",Rat 4,,,\r\n"
        "../ball.mkv,Rat 5,,,the same\r\n"
        "../ball.avi,Rat 6,../nothere.ini,,\r\n");
    const QString day2 = suffixedFolderName("ball.mkv", canonicalInputPath(path("day2/ball.mkv")));
    struct Row {
        QString out, input, subject;
        bool alarms;  // the Motion JPEG ball raises none with these settings; the H.264 one does
    };
    const struct {
        const char* name;
        QStringList arguments;
        int status;
        std::vector<Row> rows;
        QStringList told;
    } cases[] = {
        {"one subject for all, the window's for none",
            {"--analyse", "ball.mkv", "ball.avi", "--subject", "Rat 7", "--settings", "window.ini", "--maze", "maze.bmp", "--out", "subject"}, 0,
            {{"ball.avi", "ball.avi", "Rat 7", false}, {"ball.mkv", "ball.mkv", "Rat 7", true}}, {}},
        {"no subject", {"--analyse", "ball.mkv", "--settings", "window.ini", "--maze", "maze.bmp", "--out", "none"}, 0,
            {{"ball.mkv", "ball.mkv", "", true}}, {}},
        {"a list, with lines that cannot be used",
            {"--analyse", "--list", "trials/list.csv", "--subject", "Rat 0", "--settings", "analysis.ini", "--maze", "maze.bmp",
                "--out", "list"},
            1, {{"ball.avi", "ball.avi", "Rat 1", false}, {"ball.mkv", "ball.mkv", "Rat 0", false}},
            {"trials/list.csv line 5: has 6 fields, the header 5", "trials/list.csv line 6: names no file",
                "trials/list.csv line 7: ball.mkv is the same recording as ball.mkv",
                "trials/list.csv line 8: settings: nothere.ini is not a file"}},
        {"one recording of a list", {"--analyse", "--list", "trials/list.csv", "--only", "1", "--settings", "analysis.ini",
                                        "--maze", "maze.bmp", "--out", "only"},
            0, {{"ball.avi", "ball.avi", "Rat 1", false}}, {}},
        {"one name, two recordings",
            {"--analyse", "day1/ball.mkv", "day2/ball.mkv", "--settings", "analysis.ini", "--maze", "maze.bmp", "--out", "days"}, 0,
            {{"ball.mkv", "day1/ball.mkv", "", true}, {day2, "day2/ball.mkv", "", true}}, {}},
        {"the second of them again, under a subject",
            {"--analyse", "day2/ball.mkv", "--subject", "Again", "--settings", "analysis.ini", "--maze", "maze.bmp", "--out", "days"}, 0,
            {{"ball.mkv", "day1/ball.mkv", "", true}, {day2, "day2/ball.mkv", "Again", true}}, {}},
        {"the first analysis's recording again",
            {"--analyse", "./ball.mkv", "--settings", "analysis.ini", "--maze", "maze.bmp", "--out", "out"}, 0,
            {{"ball.mkv", "./ball.mkv", "", true}, {"ball.avi", "ball.avi", "", false},
                {"frame%03d.bmp", "squares/frame%03d.bmp", "", true}}, {}},
    };
    const QByteArray frames = readAll(path("out/ball.mkv/frames.csv"));
    const QStringList columns = analysisSummaryHeader().split(',');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runProgram(c.arguments, folder->path());
        EXPECT_EQ(run.status, c.status) << run.errors.toStdString();
        for (const QString& told : c.told)
            EXPECT_TRUE(run.errors.contains(QRegularExpression("(^|\\n)plindocam: " + QRegularExpression::escape(told))))
                << told.toStdString() << " in:\n" << run.errors.toStdString();
        const QString out = c.arguments[c.arguments.indexOf("--out") + 1];
        const QStringList lines = linesOf(path(out + "/summary.csv"));
        ASSERT_EQ(lines.size(), qsizetype(c.rows.size() + 1)) << lines.join('\n').toStdString();
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const Row& row = c.rows[i];
            const QStringList fields = splitCsvLine(lines[qsizetype(i) + 1]);
            const auto field = [&](const char* name) { return fields.value(columns.indexOf(name)); };
            EXPECT_EQ(field("out"), row.out);
            EXPECT_EQ(field("input"), row.input);
            EXPECT_EQ(field("subject"), row.subject);
            EXPECT_EQ(field("finished"), "1");
            EXPECT_EQ(field("alarms").toInt() > 0, row.alarms) << field("alarms").toStdString();
            // The folder names its recording, and its own summary and report carry the subject.
            const QDir own(path(out + "/" + row.out));
            EXPECT_EQ(readAll(own.filePath(kAnalysisInputName)), QFile::encodeName(canonicalInputPath(path(row.input))) + '\n');
            EXPECT_EQ(splitCsvLine(linesOf(own.filePath(kAnalysisSummaryName)).value(1)), fields);
        }
        // Nothing of an earlier analysis is left beside its folders.
        EXPECT_EQ(QDir(path(out)).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    // Analysed again, the recording's results are what they were.
    EXPECT_EQ(readAll(path("out/ball.mkv/frames.csv")), frames);
}

TEST_F(Analysis, BrokenInputsAreNamedWithTheirReasonAndTheOthersAnalysed)
{
    QTemporaryDir broken;
    const QDir dir(broken.path());
    writeBallRecording(dir.filePath("whole.mkv"), 90);
    writeBallRecording(dir.filePath("long.avi"), 90);
    // Cut in the middle, as a recording that was still being copied or a disk that filled up.
    writeFile(dir.filePath("cut.mkv"), readAll(dir.filePath("whole.mkv")).left(readAll(dir.filePath("whole.mkv")).size() / 2));
    writeFile(dir.filePath("cut.avi"), readAll(dir.filePath("long.avi")).left(readAll(dir.filePath("long.avi")).size() / 2));
    writeFile(dir.filePath("notes.txt"), "time,count\n1,2\n");
    launch(QString("audiotestsrc num-buffers=20 ! wavenc ! filesink location=\"%1\"").arg(dir.filePath("tone.wav")));
    writeMaze(dir.filePath("maze24.bmp"));

    const Finished run = runProgram({"--analyse", "cut.mkv", "notes.txt", "gone.mkv", "whole.mkv", "tone.wav", "cut.avi",
                                        "--settings", path("analysis.ini"), "--jobs", "2"},
        broken.path());
    EXPECT_EQ(run.status, 1) << run.errors.toStdString();
    const struct {
        const char* input;
        const char* reason;
    } failures[] = {
        {"cut.mkv", "cut short"},
        {"notes.txt", "not a video"},
        {"gone.mkv", "no such file"},
        {"tone.wav", "no video"},
        {"cut.avi", "cut short"},
    };
    for (const auto& failure : failures)
        EXPECT_TRUE(run.errors.contains(QRegularExpression(
            QString("(^|\\n)%1: failed: [^\\n]*%2").arg(QRegularExpression::escape(failure.input), failure.reason))))
            << failure.input << " in:\n" << run.errors.toStdString();

    // The whole one is analysed; a cut one up to where it breaks, frame for frame, and says unfinished.
    EXPECT_EQ(linesOf(dir.filePath("analysis/whole.mkv/frames.csv")).size(), 91);
    for (const char* cut : {"cut.mkv", "cut.avi"}) {
        SCOPED_TRACE(cut);
        const QString out = dir.filePath(QString("analysis/") + cut);
        const int decodable = decodeEach(QString("filesrc location=\"%1\" ! decodebin").arg(dir.filePath(cut)),
            [](const uint8_t*, size_t, int64_t, int) {});
        EXPECT_GT(decodable, 10);
        EXPECT_LT(decodable, 90);
        EXPECT_EQ(linesOf(QDir(out).filePath("frames.csv")).size(), decodable + 1);
        const QStringList fields = splitCsvLine(linesOf(QDir(out).filePath(kAnalysisSummaryName)).value(1));
        ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
        EXPECT_EQ(fields[13], kAnalysisFailed);
        EXPECT_EQ(fields[summaryColumn("finished")], "0");
        const QStringList events = linesOf(QDir(out).filePath(kEventLogName));
        EXPECT_TRUE(events.value(events.size() - 2).contains("cut short"));
    }
    // Every input has its line, the ones that could not be read too.
    const QStringList summary = linesOf(dir.filePath("analysis/summary.csv"));
    EXPECT_EQ(summary.size(), 7);
    int finished = 0;
    for (const QString& line : summary.mid(1))
        finished += splitCsvLine(line).value(summaryColumn("finished")) == "1";
    EXPECT_EQ(finished, 1);
}

TEST(AnalysisSignal, StopsCleanlyWithWholeFilesAndSaysSo)
{
    QTemporaryDir dir;
    writeMaze(QDir(dir.path()).filePath("maze24.bmp"));
    writeFile(QDir(dir.path()).filePath("analysis.ini"), kSettings);
    // Long enough to be caught in the middle; small pictures are scaled up, which takes time too.
    writeBallRecording(QDir(dir.path()).filePath("long.mkv"), 1800, 320, 240);
    writeBallRecording(QDir(dir.path()).filePath("next.mkv"), 30);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const QString out = QString("out%1").arg(signal);
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(PLINDO_EXECUTABLE, {"--analyse", "long.mkv", "next.mkv", "--settings", "analysis.ini", "--jobs", "1", "--out", out});
        ASSERT_TRUE(process.waitForStarted(10000));
        // Once the first second of frames is on disk, the analysis is under way.
        const QString frames = QDir(dir.path()).filePath(out + "/long.mkv/frames.csv");
        for (int waited = 0; linesOf(frames).size() < 31 && waited < 60000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(linesOf(frames).size(), 31);
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();

        // What was written is whole: every line of the frames, the report, the event log's last word.
        const QByteArray bytes = readAll(frames);
        EXPECT_TRUE(bytes.endsWith('\n'));
        const QStringList lines = linesOf(frames);
        ASSERT_LT(lines.size(), 1801);
        for (const QString& line : lines.mid(1))
            ASSERT_EQ(line.split(',').size(), 9) << line.toStdString();
        EXPECT_FALSE(QImage(QDir(dir.path()).filePath(out + "/long.mkv/report.png")).isNull());
        const QStringList events = linesOf(QDir(dir.path()).filePath(out + "/long.mkv/events.csv"));
        EXPECT_TRUE(events.value(events.size() - 2).contains("source ended"));
        EXPECT_TRUE(events.last().contains("run end"));
        // The summary marks both unfinished: the one stopped and the one that never began.
        const QStringList summary = linesOf(QDir(dir.path()).filePath(out + "/summary.csv"));
        ASSERT_EQ(summary.size(), 3);
        for (const QString& line : summary.mid(1)) {
            const QStringList fields = splitCsvLine(line);
            ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
            EXPECT_EQ(fields[13], kAnalysisStopped) << line.toStdString();
            EXPECT_EQ(fields[summaryColumn("finished")], "0");
            if (fields[summaryColumn("input")] == "long.mkv") {
                EXPECT_EQ(fields[5].toInt(), lines.size() - 1);
            }
        }
    }
}

// Killed outright in the middle, then analysed again: one line a recording, each finished, and the
// folder of another recording of the same name as it was.
TEST(AnalysisAgain, AfterAKillEachRecordingHasItsOneLine)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    writeMaze(d.filePath("maze24.bmp"));
    writeFile(d.filePath("analysis.ini"), kSettings);
    writeBallRecording(d.filePath("long.mkv"), 1200, 320, 240);
    writeBallRecording(d.filePath("next.mkv"), 30);
    d.mkpath("other");
    writeBallRecording(d.filePath("other/next.mkv"), 20);
    const Finished other = runProgram({"--analyse", "other/next.mkv", "--settings", "analysis.ini", "--out", "out"}, dir.path());
    ASSERT_EQ(other.status, 0) << other.errors.toStdString();
    const QByteArray othersFrames = readAll(d.filePath("out/next.mkv/frames.csv"));
    const QByteArray othersSummary = readAll(d.filePath("out/next.mkv/summary.csv"));

    const QStringList arguments = {"--analyse", "long.mkv", "next.mkv", "--settings", "analysis.ini", "--jobs", "1", "--out", "out"};
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(PLINDO_EXECUTABLE, arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
    const QString frames = d.filePath("out/long.mkv/frames.csv");
    for (int waited = 0; linesOf(frames).size() < 31 && waited < 60000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid_t(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_LT(linesOf(frames).size(), 1201) << "the analysis ended before it was killed";
    const Finished merged = runProgram({"--merge", "out"}, dir.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_TRUE(merged.errors.contains("not analysed to the end: long.mkv, next.mkv")) << merged.errors.toStdString();

    const Finished again = runProgram(arguments, dir.path());
    ASSERT_EQ(again.status, 0) << again.errors.toStdString();
    const QStringList columns = analysisSummaryHeader().split(',');
    const QStringList lines = linesOf(d.filePath("out/summary.csv"));
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    const QStringList inputs = {"long.mkv", "next.mkv", "other/next.mkv"};
    const QStringList outs = {"long.mkv", suffixedFolderName("next.mkv", canonicalInputPath(d.filePath("next.mkv"))), "next.mkv"};
    for (int i = 0; i < 3; ++i) {
        const QStringList fields = splitCsvLine(lines[i + 1]);
        EXPECT_EQ(fields.value(columns.indexOf("input")), inputs[i]);
        EXPECT_EQ(fields.value(columns.indexOf("out")), outs[i]);
        EXPECT_EQ(fields.value(columns.indexOf("finished")), "1");
    }
    EXPECT_EQ(linesOf(frames).size(), 1201);
    EXPECT_EQ(readAll(d.filePath("out/next.mkv/frames.csv")), othersFrames);
    EXPECT_EQ(readAll(d.filePath("out/next.mkv/summary.csv")), othersSummary);
}

TEST(AnalysisCommandLine, WrongOnesSayWhyInOneLineAndWriteNothing)
{
    QTemporaryDir dir;
    writeFile(QDir(dir.path()).filePath("a.mkv"), "not even a video");
    writeFile(QDir(dir.path()).filePath("list.csv"), "file,subject\na.mkv,x\n");
    const QStringList cases[] = {
        {"--analyse"},
        {"--analyse", "a.mkv", "--jobs", "0"},
        {"--analyse", "a.mkv", "--jobs", "many"},
        {"--analyse", "a.mkv", "--rate", "0"},
        {"--analyse", "a.mkv", "--bogus"},
        {"--analyse", "a.mkv", "--merge", "out"},
        {"--analyse", "a.mkv", "--out"},
        {"--merge"},
        {"--merge", "nowhere"},
        {"--merge", ".", "--clips"},
        {"--merge", ".", "more"},
        {"--analyse", "a.mkv", "--settings", "missing.ini"},
        {"--analyse", "a.mkv", "--maze", "missing.bmp"},
        {"--analyse", "a.mkv", "--workdir", "nowhere"},
        {"--analyse", "--list", "missing.csv"},
        {"--analyse", "--list", "a.mkv"},  // no header
        {"--analyse", "a.mkv", "--only", "1"},
        {"--analyse", "--list", "list.csv", "--only", "2", "--maze", "a.mkv"},
        {"--analyse", "a.mkv", "--subject", "x", "--subject", "y"},
        {"--merge", ".", "--subject", "x"},
        // No maze24.bmp in the working folder, and none given.
        {"--analyse", "a.mkv"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Finished run = runProgram(arguments, dir.path());
        EXPECT_EQ(run.status, 2);
        const QStringList lines = run.errors.trimmed().split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("plindocam: ")) << run.errors.toStdString();
        EXPECT_TRUE(lines[1].startsWith("usage: ")) << run.errors.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"a.mkv", "list.csv"}));
    }
}

TEST_F(Analysis, ClipsAndSnapshotsOfEachAlarmAreNamedByTheVideo)
{
    const Finished run = runProgram({"--analyse", "ball.mkv", "--settings", "analysis.ini", "--maze", "maze.bmp", "--out",
                                        "evidence", "--clips", "--snapshots"},
        folder->path());
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const QDir out(path("evidence/ball.mkv"));
    // The frames' times in the video, by their number from 0.
    QStringList times;
    for (const QString& line : linesOf(out.filePath(kAnalysisFramesName)).mid(1))
        times << line.section(',', 0, 0);
    QStringList snapshots, clips, saved;
    QString previousClip;
    for (const QString& line : linesOf(out.filePath(kEventLogName)).mid(1)) {
        const QStringList fields = line.split(',');
        if (fields[1] == "alarm") {
            // Numbered from 0 in the folder, the event's first frame as decoded.
            EXPECT_EQ(fields[6], QString("snap%1.bmp").arg(snapshots.size()));
            snapshots << fields[6];
            QImage shot(out.filePath(fields[6]));
            EXPECT_EQ(shot.size(), QSize(kWidth, kHeight));
            // A clip by the video time of the event's first frame (the frame the line names), or the
            // clip of the event before when this one began within its after-time.
            const double at = times.value(fields[14].toInt()).toDouble();
            const QString byTime = QString("alarm-%1%2%3.%4.mkv")
                                       .arg(int(at) / 3600, 2, 10, QChar('0'))
                                       .arg(int(at) / 60 % 60, 2, 10, QChar('0'))
                                       .arg(int(at) % 60, 2, 10, QChar('0'))
                                       .arg(qRound(at * 1000) % 1000, 3, 10, QChar('0'));
            EXPECT_TRUE(fields[9] == byTime || fields[9] == previousClip) << fields[9].toStdString();
            if (!clips.contains(fields[9]))
                clips << fields[9];
            previousClip = fields[9];
        } else if (fields[1] == "clip saved") {
            saved << fields[9];
        }
    }
    ASSERT_FALSE(clips.isEmpty());
    EXPECT_EQ(saved, clips);
    for (const QString& clip : clips) {
        const int frames = decodeEach(QString("filesrc location=\"%1\" ! decodebin").arg(out.filePath(clip)),
            [](const uint8_t*, size_t, int64_t, int) {});
        EXPECT_GT(frames, 30) << clip.toStdString();
    }
    // Nothing else is left of the clips: every video file in the folder is one named above.
    EXPECT_EQ(out.entryList({"*.mkv"}, QDir::Files, QDir::Name), clips);
    const QStringList fields = splitCsvLine(linesOf(out.filePath(kAnalysisSummaryName)).value(1));
    ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
    EXPECT_EQ(fields[11], snapshots.join(' '));
    EXPECT_EQ(fields[12], clips.join(' '));
}

// The analysis takes the zones from the settings file as the window does: a zone over the whole
// picture with the main limit has the main alarm's events as its own, and a zone that cannot be used
// is on record.
TEST_F(Analysis, ZonesOfTheSettingsFileHaveTheirOwnAlarmsAndRefusals)
{
    const QDir dir(folder->path());
    writeFile(dir.filePath("zones.ini"), kSettings + "[zone all]\npoints=0,0 640,0 640,480 0,480\nlimit=20\n"
                                                      "[zone few]\npoints=1,1 2,2\n");
    const Finished finished = runProgram(
        {"--analyse", "squares/frame%03d.bmp", "--settings", "zones.ini", "--maze", "maze.bmp", "--out", "zones"},
        folder->path());
    ASSERT_EQ(finished.status, 0) << finished.errors.toStdString();
    QStringList main, zone, refused;
    for (const QString& line : linesOf(path("zones/frame%03d.bmp/events.csv"))) {
        const QStringList fields = line.split(',');
        const QString kind = fields.value(1);
        // The line from its count to its frame: all but the time, the kind and the zone.
        const QString rest = fields.mid(2, 13).join(',');
        if (kind == "alarm" || kind == "alarm end") {
            main << kind + ',' + rest;
        } else if (kind == "zone alarm" || kind == "zone alarm end") {
            zone << kind.mid(5) + ',' + rest;
            EXPECT_EQ(fields.value(15), "all");
        } else if (kind == "zone refused") {
            refused << fields.value(15) + ": " + fields.value(8);
        }
    }
    ASSERT_FALSE(main.isEmpty());
    EXPECT_EQ(zone.join('\n').toStdString(), main.join('\n').toStdString());
    EXPECT_EQ(refused, QStringList{"few: it has 2 points; a zone needs at least 3"});
}

}  // namespace
