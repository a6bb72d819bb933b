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
    {"ball.mkv", "ball", "filesrc location=\"%1/ball.mkv\" ! decodebin", kBallFrames},
    {"ball.avi", "ball-2", "filesrc location=\"%1/ball.avi\" ! decodebin", kBallFrames},
    {"squares/frame%03d.bmp", "frame", "multifilesrc location=\"%1/squares/frame%03d.bmp\" index=1 caps=image/bmp,framerate=25/1 ! decodebin", kSquares},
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
    const QStringList lines = linesOf(path("out/frame/frames.csv"));
    ASSERT_EQ(lines.size(), kSquares + 1);
    for (int k = 0; k < kSquares; ++k) {
        const QStringList fields = lines[k + 1].split(',');
        ASSERT_EQ(fields.size(), 7);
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
        const QStringList lines = linesOf(dir.filePath(QString("out/%1/frames.csv").arg(QFileInfo(c.name).completeBaseName())));
        ASSERT_EQ(lines.size(), 6);
        for (const QString& line : lines.mid(1))
            EXPECT_EQ(line.split(',').value(4).toInt(), c.pixels) << line.toStdString();
    }
}

TEST_F(Analysis, SummaryListsEachInputAndTheMergeMakesItAgainAlikeFromSeparateProcesses)
{
    ASSERT_EQ(analysed->status, 0) << analysed->errors.toStdString();
    const QByteArray summary = readAll(path("out/summary.csv"));
    const QStringList lines = linesOf(path("out/summary.csv"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QString(kRunsLogHeader) + ",input,finished,dropped");
    // Sorted by the input as given, each analysed to its end.
    const QStringList inputs = {"ball.avi", "ball.mkv", "squares/frame%03d.bmp"};
    for (int i = 0; i < 3; ++i) {
        const QStringList fields = splitCsvLine(lines[i + 1]);
        ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
        EXPECT_EQ(fields[14], inputs[i]);
        EXPECT_EQ(fields[15], "1");
        EXPECT_EQ(fields[13], kRunComplete);
        EXPECT_EQ(fields[5], QString::number(i < 2 ? kBallFrames : kSquares));
    }
    // Each folder's own summary is its line.
    EXPECT_EQ(linesOf(path("out/ball/summary.csv")).value(1), lines[2]);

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

TEST_F(Analysis, AnAnalysisNeverWritesIntoAFolderThatExists)
{
    const QString before = QString::fromUtf8(readAll(path("out/ball/events.csv")));
    const Finished again = runProgram({"--analyse", "ball.mkv", "--settings", "analysis.ini", "--maze", "maze.bmp", "--out", "out"},
        folder->path());
    EXPECT_EQ(again.status, 0) << again.errors.toStdString();
    EXPECT_EQ(QString::fromUtf8(readAll(path("out/ball/events.csv"))), before);
    EXPECT_EQ(linesOf(path("out/ball-3/frames.csv")).size(), kBallFrames + 1);
    // The merge takes every folder: the earlier analysis's and this one's.
    EXPECT_EQ(linesOf(path("out/summary.csv")).size(), 5);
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
    EXPECT_EQ(linesOf(dir.filePath("analysis/whole/frames.csv")).size(), 91);
    for (const char* cut : {"cut.mkv", "cut.avi"}) {
        SCOPED_TRACE(cut);
        const QString name = QFileInfo(cut).completeBaseName();
        const QString out = dir.filePath("analysis/" + name + (QString(cut).endsWith("avi") ? "-2" : ""));
        const int decodable = decodeEach(QString("filesrc location=\"%1\" ! decodebin").arg(dir.filePath(cut)),
            [](const uint8_t*, size_t, int64_t, int) {});
        EXPECT_GT(decodable, 10);
        EXPECT_LT(decodable, 90);
        EXPECT_EQ(linesOf(QDir(out).filePath("frames.csv")).size(), decodable + 1);
        const QStringList fields = splitCsvLine(linesOf(QDir(out).filePath(kAnalysisSummaryName)).value(1));
        ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
        EXPECT_EQ(fields[13], kAnalysisFailed);
        EXPECT_EQ(fields[15], "0");
        const QStringList events = linesOf(QDir(out).filePath(kEventLogName));
        EXPECT_TRUE(events.value(events.size() - 2).contains("cut short"));
    }
    // Every input has its line, the ones that could not be read too.
    const QStringList summary = linesOf(dir.filePath("analysis/summary.csv"));
    EXPECT_EQ(summary.size(), 7);
    int finished = 0;
    for (const QString& line : summary.mid(1))
        finished += splitCsvLine(line).value(15) == "1";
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
        const QString frames = QDir(dir.path()).filePath(out + "/long/frames.csv");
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
            ASSERT_EQ(line.split(',').size(), 7) << line.toStdString();
        EXPECT_FALSE(QImage(QDir(dir.path()).filePath(out + "/long/report.png")).isNull());
        const QStringList events = linesOf(QDir(dir.path()).filePath(out + "/long/events.csv"));
        EXPECT_TRUE(events.value(events.size() - 2).contains("source ended"));
        EXPECT_TRUE(events.last().contains("run end"));
        // The summary marks both unfinished: the one stopped and the one that never began.
        const QStringList summary = linesOf(QDir(dir.path()).filePath(out + "/summary.csv"));
        ASSERT_EQ(summary.size(), 3);
        for (const QString& line : summary.mid(1)) {
            const QStringList fields = splitCsvLine(line);
            ASSERT_EQ(fields.size(), analysisSummaryHeader().count(QChar(',')) + 1);
            EXPECT_EQ(fields[13], kAnalysisStopped) << line.toStdString();
            EXPECT_EQ(fields[15], "0");
            if (fields[14] == "long.mkv") {
                EXPECT_EQ(fields[5].toInt(), lines.size() - 1);
            }
        }
    }
}

TEST(AnalysisCommandLine, WrongOnesSayWhyInOneLineAndWriteNothing)
{
    QTemporaryDir dir;
    writeFile(QDir(dir.path()).filePath("a.mkv"), "not even a video");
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
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"a.mkv"});
    }
}

TEST_F(Analysis, ClipsAndSnapshotsOfEachAlarmAreNamedByTheVideo)
{
    const Finished run = runProgram({"--analyse", "ball.mkv", "--settings", "analysis.ini", "--maze", "maze.bmp", "--out",
                                        "evidence", "--clips", "--snapshots"},
        folder->path());
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const QDir out(path("evidence/ball"));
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

}  // namespace
