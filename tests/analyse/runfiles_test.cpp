// A run under fixed names, as the analysis of a recording writes it: "frames.csv" and "report.png" in
// a folder of its own, no runs.csv, and nothing of that name ever replaced.

#include "runs/runlog.h"

#include "image/baseimage.h"
#include "writer/filewriter.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FixedRunFiles : public ::testing::Test {
protected:
    RunSummary run(QStringList* messages)
    {
        FileWriter writer;
        RunLog log(writer, RunFiles::fixed(kAnalysisFramesName, kAnalysisReportName, "ball.mkv"));
        // What the writer meets is told in the order it met it.
        log.setReporter([messages](const QString& text, RunLog::Tell) {
            if (messages)
                *messages << text;
        });
        EXPECT_EQ(log.begin(folder.path(), "Anna", QDateTime(), 0), std::nullopt);
        for (int i = 0; i < 30; ++i)
            log.addFrame(RunFrame{i * 40, i % 7, i % 7 > 4, 50, QPointF(i, 2 * i)});
        log.addAlarmEvent(200, 400);
        const RunSummary summary = log.end(QDateTime(), 1200, maze, 4);
        writer.drain();
        return summary;
    }
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    QTemporaryDir folder;
    tbw32image maze;
};

TEST_F(FixedRunFiles, OneRunUnderItsNamesWithoutARunsFile)
{
    QStringList messages;
    const RunSummary summary = run(&messages);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(summary.frames, 30);
    EXPECT_EQ(summary.durationMs, 1200);
    EXPECT_EQ(summary.alarms, 1);
    const QList<QByteArray> lines = readAll(path(kAnalysisFramesName)).split('\n');
    ASSERT_EQ(lines.size(), 32);
    EXPECT_EQ(lines[0], kRunFileHeader);
    // No zones, and the smoothed track's speed: half a step of (1, 2) in 40 ms.
    EXPECT_EQ(lines[2], "0.040,2,1,0,50,1.00,2.00,,27.95");
    EXPECT_EQ(QImage(path(kAnalysisReportName)).size(), QSize(1280, 960));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList{kAnalysisFramesName, kAnalysisHeatName, kAnalysisReportName}));
    // No times of its own: start and end stay empty, and the status says how it ended when told.
    RunSummary stopped = summary;
    stopped.status = "stopped";
    EXPECT_TRUE(runsLine(stopped).startsWith("1,Anna,,,1.200,30,"));
    EXPECT_TRUE(runsLine(stopped).contains(",stopped,px,"));
}

TEST_F(FixedRunFiles, FilesOfThoseNamesAreKeptAndTheRunGoesOnInMemory)
{
    QFile frames(path(kAnalysisFramesName)), report(path(kAnalysisReportName));
    ASSERT_TRUE(frames.open(QIODevice::WriteOnly) && report.open(QIODevice::WriteOnly));
    frames.write("someone's\n");
    report.write("picture");
    frames.close();
    report.close();
    QStringList messages;
    const RunSummary summary = run(&messages);
    EXPECT_EQ(summary.frames, 30);
    EXPECT_EQ(readAll(path(kAnalysisFramesName)), "someone's\n");
    EXPECT_EQ(readAll(path(kAnalysisReportName)), "picture");
    ASSERT_EQ(messages.size(), 2) << messages.join("; ").toStdString();
    EXPECT_TRUE(messages[0].startsWith(QString(kAnalysisFramesName) + " cannot be created"));
    EXPECT_TRUE(messages[1].startsWith(QString(kAnalysisReportName) + " cannot be written"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

}  // namespace
