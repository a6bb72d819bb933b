// The parts of an analysis that need no recording: the folder each recording gets, numbered pictures
// found in their folder, and the merge of the summaries.

#include "analyse/analysissummary.h"
#include "analyse/videodecoder.h"
#include "core/csv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(InputFolder, NamedAfterTheRecording)
{
    const struct {
        const char* input;
        const char* folder;
    } cases[] = {
        {"ball.mkv", "ball"},
        {"/videos/day 3/run.2.avi", "run.2"},
        {"image/%d.bmp", "image"},
        {"cam/shot_%04d.png", "shot"},
        {"/%d.bmp", "input"},
        {"x/.hidden.mkv", "hidden"},
        {"noextension", "noextension"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inputFolderName(c.input).toStdString(), c.folder) << c.input;
}

TEST(InputFolder, NeverOneThatExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("ball"));
    touch(QDir(dir.path()).filePath("ball-2"));  // a file of that name counts as taken too
    QString problem;
    EXPECT_EQ(createInputFolder(dir.path(), "ball", problem), QDir(dir.path()).filePath("ball-3"));
    EXPECT_EQ(createInputFolder(dir.path(), "ball", problem), QDir(dir.path()).filePath("ball-4"));
    EXPECT_EQ(createInputFolder(QDir(dir.path()).filePath("ball-2"), "x", problem), std::nullopt);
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
    EXPECT_TRUE(lines[1].endsWith(",a.mkv,1,0"));
    EXPECT_TRUE(lines[2].endsWith(",stopped,m.mkv,0,0"));
    // A comma in the name is quoted and read back whole.
    EXPECT_EQ(splitCsvLine(QString::fromUtf8(lines[3])).value(14), "z, the last.mkv");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(d.entryList({"summary.csv.*", ".*"}, QDir::Files | QDir::Hidden), QStringList());

    // Merged again, the same bytes.
    const QByteArray first = readAll(d.filePath("summary.csv"));
    ASSERT_EQ(mergeSummaries(dir.path(), result), std::nullopt);
    EXPECT_EQ(readAll(d.filePath("summary.csv")), first);
    EXPECT_NE(mergeSummaries(d.filePath("missing"), result), std::nullopt);
}

}  // namespace
