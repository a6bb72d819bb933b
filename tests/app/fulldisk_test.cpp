// Every file the program writes whole, on a disk that is full: the summaries and their merge, the
// autostart entry, the settings, a run's report picture and a snapshot. Each keeps what was there,
// says why, and the real program's --merge and --autostart end with a status that is not 0.

#include "analyse/analysissummary.h"
#include "app/autostart.h"
#include "image/baseimage.h"
#include "runs/runreport.h"
#include "settings/inifile.h"
#include "sinks/snapshotfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/fulldisk.h"

#include <functional>

namespace {

// As writeFile, making its folder first.
void writeFileAndFolder(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A status of -1 stands for a run without a normal exit, so a crash or a failed start is never
// taken for the 0 of success.
struct Ran {
    int status = -1;
    QString errors;
};

// Runs the real program to its end, giving it up to 60 seconds, and returns its exit code with all
// it wrote to standard error.
Ran runProgram(const QStringList& arguments, const QString& configHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child must not inherit a display or a platform choice from the session that runs the
    // test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    // The autostart folder lies under XDG_CONFIG_HOME by the desktop convention, so the child's
    // entry goes to the test's disk and not to the user's own configuration.
    environment.insert("XDG_CONFIG_HOME", configHome);
    process.setProcessEnvironment(environment);
    process.start(PLINDO_EXECUTABLE, arguments);
    // EXPECT and not ASSERT: gtest's ASSERT returns without a value, which a function returning
    // Ran cannot do.
    EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(' ').toStdString();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardError())};
}

TEST(FullDisk, EveryFileWrittenWholeKeepsWhatWasThereAndSaysWhy)
{
    FullDisk disk;
    QString why;
    if (!disk.mount(why))
        GTEST_SKIP() << why.toStdString();
    const QDir d(disk.path());
    const QString summaryLine = analysisSummaryLine(RunSummary(), "a.mkv", true);
    const QByteArray summary = (analysisSummaryHeader() + '\n' + summaryLine).toUtf8();
    writeFileAndFolder(d.filePath("out/a/summary.csv"), summary);
    writeFileAndFolder(d.filePath("out/summary.csv"), summary);
    writeFileAndFolder(d.filePath("config/autostart/plindocam.desktop"), "[Desktop Entry]\nType=Application\nExec=old\n");
    writeFileAndFolder(d.filePath("plindocam.ini"), "[settings]\ndrempel=1\n");
    // Left empty here, so that whatever is found in it at the end was left behind by a failed
    // write.
    ASSERT_TRUE(d.mkpath("work"));
    // Keyed by the path relative to the disk's root; the loop at the end compares these bytes with
    // the files.
    const QMap<QString, QByteArray> before = {{"out/a/summary.csv", summary}, {"out/summary.csv", summary},
        {"config/autostart/plindocam.desktop", readAll(d.filePath("config/autostart/plindocam.desktop"))},
        {"plindocam.ini", "[settings]\ndrempel=1\n"}};
    // Has to come after all the preparation above, which itself needs room on the disk.
    ASSERT_TRUE(disk.fill());

    TIniFile settings(d.filePath("plindocam.ini"));
    // The file holds 1, so 7 gives Flush a change to write, and the comparison at the end still
    // expects the 1.
    settings.WriteInteger("settings", "drempel", 7);
    QImage report(RunReportLayout::kWidth, RunReportLayout::kHeight, QImage::Format_RGB32);
    report.fill(Qt::gray);
    tbw32image snapshot;
    snapshot.SetSize(640, 480);
    MergeResult merged;
    // Each case has the same form: nullopt for a file written, otherwise the reason it was not.
    const struct {
        const char* what;
        std::function<std::optional<QString>()> write;
    } cases[] = {
        {"a recording's summary", [&] { return writeSummaryFile(d.filePath("out/a/summary.csv"), {summaryLine}); }},
        {"the merge", [&] { return mergeSummaries(d.filePath("out"), merged); }},
        {"the autostart entry",
            [&] { return writeAutostartEntry(d.filePath("config/autostart/plindocam.desktop"), "[Desktop Entry]\nExec=new\n"); }},
        {"the settings", [&] { return settings.Flush(); }},
        {"a report picture", [&] { return saveRunReport(report, d.filePath("work"), 1); }},
        {"a snapshot", [&]() -> std::optional<QString> {
             // saveSnapshot answers with a struct, turned here into the optional the other cases
             // return.
             const SnapshotResult result = saveSnapshot(snapshot, d.filePath("work"), 0);
             return result.saved ? std::nullopt : std::optional<QString>(result.failure);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QString> failure = c.write();
        // Stops the test here when a write succeeded, since the next line dereferences the reason.
        ASSERT_NE(failure, std::nullopt);
        // The system's own text for a full disk: a failure for another reason, such as a missing
        // folder, does not pass.
        EXPECT_TRUE(failure->contains("No space left on device")) << failure->toStdString();
    }
    // The single line of out/a/summary.csv was counted although the result could not be written.
    EXPECT_EQ(merged.lines, 1);

    // The real program: its merge and its autostart entry fail as loudly.
    const Ran merge = runProgram({"--merge", d.filePath("out")}, d.filePath("config"));
    EXPECT_EQ(merge.status, 1) << merge.errors.toStdString();
    EXPECT_TRUE(merge.errors.contains("No space left on device")) << merge.errors.toStdString();
    // A failed merge must not also report success.
    EXPECT_FALSE(merge.errors.contains("merged into")) << merge.errors.toStdString();
    const Ran autostart = runProgram({"--autostart", "--settings", d.filePath("plindocam.ini")}, d.filePath("config"));
    EXPECT_NE(autostart.status, 0) << autostart.errors.toStdString();
    EXPECT_TRUE(autostart.errors.contains("No space left on device")) << autostart.errors.toStdString();

    // Runs after the in-process writes and both program runs, so it covers the damage either could
    // do.
    for (auto file = before.begin(); file != before.end(); ++file)
        EXPECT_EQ(readAll(d.filePath(file.key())), file.value()) << file.key().toStdString();
    // Nothing new, not even a part file.
    EXPECT_EQ(QDir(d.filePath("work")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Files leaves out the folder "a", and Hidden brings in names that start with a dot.
    EXPECT_EQ(QDir(d.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"summary.csv"});
    EXPECT_EQ(d.entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "plindocam.ini"}));
}

}  // namespace
