// The parts of an analysis that need no recording: the folder each recording gets, numbered pictures
// found in their folder, and the merge of the summaries.

#include "analyse/analysissummary.h"
#include "analyse/videodecoder.h"
#include "core/csv.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

TEST(InputFolder, NamedAfterTheRecordingsWholeName)
{
    const struct {
        const char* input;
        const char* folder;
    } cases[] = {
        {"ball.mkv", "ball.mkv"},
        {"ball.mp4", "ball.mp4"},
        {"/videos/day 3/run.2.avi", "run.2.avi"},
        {"cam/shot_%04d.png", "shot_%04d.png"},
        {"x/.hidden.mkv", "hidden.mkv"},
        {"x/...", "input"},
        {"/", "input"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inputFolderName(c.input).toStdString(), c.folder) << c.input;
}

// Two recordings of one name in different folders, a folder of an earlier layout or of the user's,
// and an analysis again: each recording finds its own folder, whichever came first, and replaces only
// that one.
TEST(InputFolder, EachRecordingHasItsOwnAndAnAnalysisAgainReplacesOnlyThat)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    touch(d.filePath("day1/ball.mp4"));
    touch(d.filePath("day2/ball.mp4"));
    const QString one = canonicalInputPath(d.filePath("day1/../day1/ball.mp4"));
    const QString two = canonicalInputPath(d.filePath("day2/ball.mp4"));
    EXPECT_EQ(one, QFileInfo(d.filePath("day1/ball.mp4")).canonicalFilePath());
    ASSERT_NE(one, two);
    // A pattern, or a file not there, by its folder's canonical path.
    EXPECT_EQ(canonicalInputPath(d.filePath("day1/./%d.bmp")), QFileInfo(d.filePath("day1")).canonicalFilePath() + "/%d.bmp");
    EXPECT_EQ(canonicalInputPath(d.filePath("gone/x.mkv")), QDir::cleanPath(d.filePath("gone/x.mkv")));
    // The suffix is the path's alone: any process gives the same.
    EXPECT_EQ(suffixedFolderName("ball.mp4", two), suffixedFolderName("ball.mp4", two));
    EXPECT_NE(suffixedFolderName("ball.mp4", one), suffixedFolderName("ball.mp4", two));
    EXPECT_TRUE(suffixedFolderName("ball.mp4", two).contains(QRegularExpression("^ball\\.mp4-[0-9a-f]{8}$")));

    const QString out = d.filePath("out");
    ASSERT_TRUE(d.mkpath("out/old.mkv"));  // of an earlier layout: no path in it
    touch(d.filePath("out/old.mkv/summary.csv"), "theirs");
    int prepared = 0;
    QStringList names;
    const auto prepare = [&](const QString& folder, const QString& name) -> std::optional<QString> {
        ++prepared;
        names << name;
        touch(QDir(folder).filePath("summary.csv"), name.toUtf8());
        return std::nullopt;
    };
    QString problem;
    const auto make = [&](const QString& input, const QString& canonical) {
        return createInputFolder(out, input, canonical, prepare, problem).value_or(QString());
    };
    const QString plain = QDir(out).filePath("ball.mp4");
    const QString suffixed = QDir(out).filePath(suffixedFolderName("ball.mp4", two));
    EXPECT_EQ(make("day2/ball.mp4", two), plain);
    EXPECT_EQ(make("day1/ball.mp4", one), QDir(out).filePath(suffixedFolderName("ball.mp4", one)));
    touch(QDir(plain).filePath("frames.csv"), "a run that was killed");
    // Again: the same folders, the first one's held only what was just made.
    EXPECT_EQ(make("day2/ball.mp4", two), plain);
    EXPECT_EQ(QDir(plain).entryList(QDir::Files), (QStringList{kAnalysisInputName, "summary.csv"}));
    EXPECT_EQ(readAll(QDir(plain).filePath(kAnalysisInputName)), QFile::encodeName(two) + '\n');
    EXPECT_EQ(readAll(QDir(plain).filePath("summary.csv")), "ball.mp4");
    EXPECT_EQ(make("day1/ball.mp4", one), QDir(out).filePath(suffixedFolderName("ball.mp4", one)));
    EXPECT_FALSE(QFileInfo::exists(suffixed));
    // A folder that names no recording is someone else's.
    EXPECT_EQ(make("old.mkv", one), QDir(out).filePath(suffixedFolderName("old.mkv", one)));
    EXPECT_EQ(readAll(d.filePath("out/old.mkv/summary.csv")), "theirs");
    // Both names taken by others: said, and nothing left behind.
    const QString three = canonicalInputPath(d.filePath("day3/ball.mp4"));
    ASSERT_TRUE(QDir(out).mkdir(suffixedFolderName("ball.mp4", three)));
    EXPECT_EQ(make("ball.mp4", three), QString());
    EXPECT_TRUE(problem.contains("belong to other recordings")) << problem.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5);
    EXPECT_EQ(createInputFolder(d.filePath("day1/ball.mp4"), "x", "/x", prepare, problem), std::nullopt);
    EXPECT_FALSE(problem.isEmpty());
}

TEST(PictureSequenceSearch, FirstNumberAndTheRunThatFollowsIt)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    for (const char* name : {"3.bmp", "4.bmp", "5.bmp", "7.bmp", "05.bmp", "x.bmp", "a/001.png", "a/002.png", "a/01.png",
             "50%d.bmp"})
        touch(d.filePath(name));
    const struct {
        const char* pattern;
        bool sequence;
        int first, count;
        bool problem;
    } cases[] = {
        {"%d.bmp", true, 3, 3, false},          // 05.bmp is not how %d writes 5; 7 comes after a gap
        {"a/%03d.png", true, 1, 2, false},      // zero-padded
        {"a/%d.png", true, 0, 0, true},         // padded names are not how %d writes a number
        {"50%d.bmp", false, 0, 0, false},       // a file of that very name is a file
        {"%d-%d.bmp", false, 0, 0, false},      // two numbers are not a sequence
        {"%s.bmp", false, 0, 0, false},
        {"none/%d.bmp", true, 0, 0, true},      // no such folder
        {"%d.jpg", true, 0, 0, true},           // nothing named so
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        PictureSequence sequence;
        QString problem;
        ASSERT_EQ(findPictureSequence(d.filePath(c.pattern), sequence, problem), c.sequence);
        EXPECT_EQ(!problem.isEmpty(), c.problem) << problem.toStdString();
        if (c.sequence && !c.problem) {
            EXPECT_EQ(sequence.first, c.first);
            EXPECT_EQ(sequence.count, c.count);
        }
    }
}

TEST(SummaryMerge, SortedByInputWhateverTheFoldersAndOnlyWholeSummaries)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    RunSummary summary;
    summary.number = 1;
    summary.frames = 12;
    const QString header = analysisSummaryHeader() + '\n';
    // Folder names that sort the other way round from their inputs.
    touch(d.filePath("a/summary.csv"), (header + analysisSummaryLine(summary, "z, the last.mkv", true)).toUtf8());
    summary.status = kAnalysisStopped;
    touch(d.filePath("b/summary.csv"), (header + analysisSummaryLine(summary, "m.mkv", false)).toUtf8());
    summary.status.clear();
    touch(d.filePath("c/summary.csv"), (header + analysisSummaryLine(summary, "a.mkv", true)).toUtf8());
    touch(d.filePath("old/summary.csv"), "run,subject\n1,x\n");
    touch(d.filePath("short/summary.csv"), (header + "1,2,3\n").toUtf8());
    touch(d.filePath("empty/events.csv"));

    MergeResult result;
    ASSERT_EQ(mergeSummaries(dir.path(), result), std::nullopt);
    EXPECT_EQ(result.lines, 3);
    EXPECT_EQ(result.unfinished, QStringList{"m.mkv"});
    EXPECT_EQ(result.problems.size(), 2);
    const QList<QByteArray> lines = readAll(d.filePath("summary.csv")).split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], analysisSummaryHeader().toUtf8());
    // Each line names the folder it was found in.
    EXPECT_TRUE(lines[1].endsWith(",a.mkv,1,0,,c,"));
    EXPECT_TRUE(lines[2].endsWith(",m.mkv,0,0,,b,"));
    EXPECT_TRUE(lines[2].contains(",stopped,"));
    // A comma in the name is quoted and read back whole.
    EXPECT_EQ(splitCsvLine(QString::fromUtf8(lines[3])).value(22), "z, the last.mkv");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(d.entryList({"summary.csv.*", ".*"}, QDir::Files | QDir::Hidden), QStringList());

    // Merged again, the same bytes.
    const QByteArray first = readAll(d.filePath("summary.csv"));
    ASSERT_EQ(mergeSummaries(dir.path(), result), std::nullopt);
    EXPECT_EQ(readAll(d.filePath("summary.csv")), first);
    EXPECT_NE(mergeSummaries(d.filePath("missing"), result), std::nullopt);
}

}  // namespace

namespace {

// A regular file of size bytes that reads as zeros and takes no room.
void sparse(const QString& path, qint64 size)
{
    touch(path, "");
    ASSERT_TRUE(QFile::resize(path, size));
}

}  // namespace

// A folder prepared to break the merge: pipes, links out of it and to devices, files too large. Only
// the regular summary in a folder of its own is merged; each other one is told, and the merged file
// replaces a link in its place rather than the file the link names.
TEST(SummaryMerge, ReadsOnlyRegularFilesInItsFoldersAndBoundsThem)
{
    QTemporaryDir dir, outside;
    const QDir d(dir.path()), o(outside.path());
    const QString header = analysisSummaryHeader() + '\n';
    RunSummary summary;
    summary.snapshots << QString(200 * 1024, 's');  // a long line, far beyond 64 KB, is a line
    touch(d.filePath("good/summary.csv"), (header + analysisSummaryLine(summary, "good.mkv", true, "good")).toUtf8());
    touch(o.filePath("theirs.csv"), "kept");
    touch(o.filePath("folder/summary.csv"), (header + analysisSummaryLine(summary, "far.mkv", true)).toUtf8());
    ASSERT_TRUE(d.mkpath("fifo") && d.mkpath("zero") && d.mkpath("out"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(d.filePath("fifo/summary.csv")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", d.filePath("zero/summary.csv")));
    ASSERT_TRUE(QFile::link(o.filePath("theirs.csv"), d.filePath("out/summary.csv")));
    ASSERT_TRUE(QFile::link(o.filePath("folder"), d.filePath("linked")));
    sparse(d.filePath("huge/summary.csv"), (qint64(4) << 20) + 1);
    touch(d.filePath("wide/summary.csv"), (header + QString((1 << 20) + 1, 'x') + '\n').toUtf8());
    ASSERT_TRUE(QFile::link(o.filePath("theirs.csv"), d.filePath("summary.csv")));

    MergeResult result;
    ASSERT_EQ(mergeSummaries(dir.path(), result), std::nullopt);
    EXPECT_EQ(result.lines, 1);
    const struct {
        const char* folder;
        const char* why;
    } told[] = {
        {"fifo", "is not a regular file: left out"},
        {"huge", "is larger than 4 MiB: left out"},
        {"linked", "is in a folder that is a link: left out"},
        {"out", "is a link: left out"},
        {"wide", "line 2 is longer than 1 MiB: left out"},
        {"zero", "is a link: left out"},
    };
    ASSERT_EQ(result.problems.size(), qsizetype(std::size(told))) << result.problems.join('\n').toStdString();
    for (qsizetype i = 0; i < result.problems.size(); ++i)
        EXPECT_EQ(result.problems[i],
            QString("%1 %2").arg(QDir(d.filePath(told[i].folder)).filePath("summary.csv"), told[i].why));
    EXPECT_EQ(readAll(o.filePath("theirs.csv")), "kept");
    EXPECT_FALSE(QFileInfo(d.filePath("summary.csv")).isSymLink());
    EXPECT_EQ(readAll(d.filePath("summary.csv")), readAll(d.filePath("good/summary.csv")));
}

// Summaries of every earlier layout merge, each column found by its name: those a layout lacks stay
// empty, and the merged file has the current layout.
TEST(SummaryMerge, EarlierLayoutsMergeByTheirColumnsNames)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    RunSummary summary;
    summary.number = 1;
    summary.frames = 30;
    summary.dropped = 4;
    const QString current = analysisSummaryLine(summary, "d.mkv", true, "d", {"recorded", 251});
    EXPECT_TRUE(current.endsWith(",d.mkv,1,4,recorded,d,251\n"));
    touch(d.filePath("d/summary.csv"), (analysisSummaryHeader() + '\n' + current).toUtf8());
    // With the dropped frames, before the clock, the folder and the brightest level.
    QString dropped = current;
    dropped.chop(QString(",recorded,d,251\n").size());
    touch(d.filePath("c/summary.csv"), (QString(kRunsLogHeader) + ",input,finished,dropped\n" + dropped + '\n').toUtf8());
    // Before the dropped frames were counted.
    QString before = dropped;
    before.chop(QString(",4").size());
    touch(d.filePath("b/summary.csv"), (QString(kRunsLogHeader) + ",input,finished\n" + before + '\n').toUtf8());
    // Fewer columns, elsewhere.
    touch(d.filePath("a/summary.csv"), "finished,input,frames\n0,a.mkv,12\n");

    MergeResult result;
    ASSERT_EQ(mergeSummaries(dir.path(), result), std::nullopt);
    EXPECT_EQ(result.problems, QStringList());
    EXPECT_EQ(result.unfinished, QStringList{"a.mkv"});
    const QStringList lines = QString::fromUtf8(readAll(d.filePath("summary.csv"))).split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], analysisSummaryHeader());
    const QStringList columns = analysisSummaryHeader().split(',');
    ASSERT_EQ(columns.mid(columns.size() - 6), (QStringList{"input", "finished", "dropped", "clock", "out", "brightest"}));
    QStringList a(columns.size());
    a[columns.indexOf("frames")] = "12";
    a[columns.indexOf("input")] = "a.mkv";
    a[columns.indexOf("finished")] = "0";
    a[columns.indexOf("out")] = "a";
    EXPECT_EQ(lines[1], a.join(','));
    EXPECT_EQ(lines[2], before + ",,,b,");
    EXPECT_EQ(lines[3], dropped + ",,c,");
    EXPECT_EQ(lines[4] + '\n', current);
}

// Text a spreadsheet would run is guarded once in the summaries and the merge, whoever wrote the
// summary, and the merge reads the recording's name back as it was.
TEST(SummaryMerge, TextIsGuardedOnceAndReadBackAsItWas)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    RunSummary summary;
    summary.subject = "'t Veld";
    const QString hostile = "=HYPERLINK(\"http://x\",\"y\").mkv";
    const QString line = analysisSummaryLine(summary, hostile, false, "ours");
    const QStringList fields = splitCsvLine(line.trimmed());
    EXPECT_EQ(fields.value(1), "''t Veld");
    EXPECT_EQ(fields.value(22), "'" + hostile);
    touch(d.filePath("ours/summary.csv"), (analysisSummaryHeader() + '\n' + line).toUtf8());
    // Written by hand, or by a program that did not guard.
    touch(d.filePath("raw/summary.csv"), "input,subject,finished\n+1.mkv,@me,1\n");

    MergeResult result;
    ASSERT_EQ(mergeSummaries(dir.path(), result), std::nullopt);
    EXPECT_EQ(result.unfinished, QStringList{hostile});
    const QStringList lines = QString::fromUtf8(readAll(d.filePath("summary.csv"))).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], "," + QString("'@me") + QString(21, ',') + "'+1.mkv,1,,,raw,");
    EXPECT_EQ(lines[2] + '\n', line);
}
