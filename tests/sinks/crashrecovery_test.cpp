// What a start puts right after a kill: the part files of programs that no longer run, and the
// snapshots placed after the last one events.csv names that never got their line. Everything else in
// the working folder stays as it is, and a second start finds nothing more to do.

#include "sinks/crashrecovery.h"

#include "sinks/eventlog.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void setModified(const QString& path, const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// A process that has ended and been reaped: nothing runs under its number for the test's moment.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QString partName(pid_t pid, int counter)
{
    return QString(".snap-%1-%2.part").arg(pid).arg(counter);
}

QByteArray line(const Event& record)
{
    return eventLine(record).toUtf8();
}

QByteArray shot(int number)
{
    Event record;
    record.time = QDateTime(QDate(2024, 3, 9), QTime(21, 0)).addSecs(number);
    record.kind = EventKind::Snapshot;
    record.snapshot = QString("snap%1.bmp").arg(number);
    return line(record);
}

QByteArray sourceLost()
{
    Event record;
    record.time = QDateTime(QDate(2024, 3, 9), QTime(21, 30));
    record.kind = EventKind::SourceLost;
    record.source = R"x(camera, name=(string)"Cam, 2", serial=(string)A1)x";
    record.detail = "no frame for 3 s";
    return line(record);
}

QByteArray logOf(const std::vector<QByteArray>& lines)
{
    QByteArray text = QByteArray(kEventLogHeader) + '\n';
    for (const QByteArray& each : lines)
        text += each;
    return text;
}

// Each snapshot file gets a time of its own, to the millisecond, so that its line shows it took it.
QDateTime fileTime(int index)
{
    return QDateTime(QDate(2024, 3, 9), QTime(22, 5, 7, 42)).addMSecs(qint64(index) * 60017);
}

class CrashRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    QString logPath() const { return path(kEventLogName); }

    // Lays snapshot files in the folder; returns the line each would get, by name.
    QMap<QString, QByteArray> laySnapshots(const QStringList& names)
    {
        QMap<QString, QByteArray> lines;
        for (int i = 0; i < names.size(); ++i) {
            writeFile(path(names[i]), "BM snapshot " + names[i].toUtf8());
            setModified(path(names[i]), fileTime(i));
            Event record;
            record.time = fileTime(i);
            record.kind = EventKind::SnapshotRecovered;
            record.snapshot = names[i];
            record.detail = kRecoveredSnapshotDetail;
            lines[names[i]] = line(record);
        }
        return lines;
    }

    QTemporaryDir folder;
};

struct LogCase {
    const char* what;
    QByteArray log;          // events.csv as the crash left it
    QStringList files;       // what lies in the folder
    QStringList recorded;    // the snapshots that get their line, in this order
};

// The snapshot column of the one line naming snap7.bmp spans byte 65536, which is a multiple of
// any power-of-two read buffer up to 64 KiB.
QByteArray nameAcrossTheBufferEdge()
{
    QByteArray text = logOf({shot(2)});
    const QByteArray start = "2024-03-09T21:00:00.000+01:00,note,,,,,,,";
    const QByteArray shotStart = "2024-03-09T21:01:00.000+01:00,snapshot,,,,,";
    const qsizetype padding = 65536 - 4 - text.size() - start.size() - 1 - shotStart.size();
    text += start + QByteArray(padding, 'x') + '\n' + shotStart + "snap7.bmp,,\n";
    EXPECT_EQ(text.indexOf("snap7.bmp"), 65536 - 4);
    return text;
}

const std::vector<LogCase>& logCases()
{
    static const std::vector<LogCase> cases = {
        {"after the last named, in number order; older ones without a line stay without",
            logOf({shot(1), sourceLost(), shot(3)}), {"snap1.bmp", "snap2.bmp", "snap3.bmp", "snap5.bmp", "snap4.bmp"},
            {"snap4.bmp", "snap5.bmp"}},
        {"by number, not by name", logOf({shot(8)}), {"snap12.bmp", "snap3.bmp", "snap9.bmp", "snap10.bmp"},
            {"snap9.bmp", "snap10.bmp", "snap12.bmp"}},
        {"the highest named counts, wherever its line stands", logOf({shot(7), shot(1), shot(2)}),
            {"snap2.bmp", "snap3.bmp", "snap8.bmp"}, {"snap8.bmp"}},
        {"quoted fields keep their commas and doubled quotes",
            logOf({"2024-03-09T21:00:00.000+01:00,\"note, by hand\",,,,,snap7.bmp,,\n",
                "2024-03-09T21:00:01.000+01:00,\"a,b,c,d,e,snap9.bmp,f\",,,,,,,\n",
                "2024-03-09T21:00:02.000+01:00,\"say \"\"hi\"\", then\",,,,,snap6.bmp,,\n",
                "2024-03-09T21:00:03.000+01:00,alarm,5,4,3,2,\"snap5.bmp\",,\"\"\"\"\n", sourceLost()}),
            {"snap6.bmp", "snap8.bmp", "snap9.bmp", "snap10.bmp"}, {"snap8.bmp", "snap9.bmp", "snap10.bmp"}},
        {"a name in another column is not the snapshot's",
            logOf({shot(4), [] {
                       Event failed;
                       failed.time = QDateTime(QDate(2024, 3, 9), QTime(21, 40));
                       failed.kind = EventKind::Alarm;
                       failed.count = 30;
                       failed.detail = "snapshot not saved: snap11.bmp was not saved in /w, a: No space left on device";
                       return line(failed);
                   }()}),
            {"snap5.bmp", "snap11.bmp"}, {"snap5.bmp", "snap11.bmp"}},
        {"a line left with an open quote does not hide the next",
            logOf({shot(2), "2024-03-09T21:00:00.000+01:00,source lost,,,,,,\"tcpclientsrc host=a, port\n", shot(5)}),
            {"snap3.bmp", "snap5.bmp", "snap6.bmp"}, {"snap6.bmp"}},
        {"a last line without its line break still names its snapshot",
            logOf({shot(3), "2024-03-09T21:00:00.000+01:00,snapshot,,,,,snap8.bmp,,"}), {"snap8.bmp", "snap9.bmp"},
            {"snap9.bmp"}},
        {"names that only resemble a snapshot's, in the log or in the folder",
            logOf({shot(3), "2024-03-09T21:00:00.000+01:00,snapshot,,,,,snap05.bmp,,\n",
                "2024-03-09T21:00:01.000+01:00,snapshot,,,,,snap99999999999.bmp,,\n",
                "2024-03-09T21:00:02.000+01:00,snapshot,,,,,snap6.bmp.part,,\n"}),
            {"snap4.bmp", "snap06.bmp", "snap7.BMP", "Snap7.bmp", "snap8.bmp.bak", "snap-9.bmp", "snap.bmp",
                "snap4294967297.bmp"},
            {"snap4.bmp"}},
        {"a log that names no snapshot leaves every snapshot to the user", logOf({sourceLost()}),
            {"snap0.bmp", "snap1.bmp"}, {}},
        {"a line across the read buffer's edge", nameAcrossTheBufferEdge(), {"snap6.bmp", "snap7.bmp", "snap8.bmp"},
            {"snap8.bmp"}},
    };
    return cases;
}

TEST_F(CrashRecoveryTest, SnapshotsAfterTheLastLoggedGetTheirLineOnce)
{
    for (const LogCase& c : logCases()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir caseFolder;
        folder.swap(caseFolder);
        writeFile(logPath(), c.log);
        const QMap<QString, QByteArray> lines = laySnapshots(c.files);
        QByteArray expected = c.log;
        if (!c.recorded.isEmpty() && !expected.endsWith('\n'))
            expected += '\n';  // the log's own way with someone else's unfinished line
        for (const QString& name : c.recorded)
            expected += lines[name];

        EventLog log;
        const CrashRecovery first = recoverWorkFolder(folder.path(), log);
        EXPECT_EQ(first.loggedSnapshots, c.recorded);
        EXPECT_TRUE(first.failures.isEmpty()) << first.failures.join('\n').toStdString();
        EXPECT_TRUE(first.removedParts.isEmpty());
        EXPECT_EQ(readAll(logPath()), expected);
        if (!c.recorded.isEmpty()) {
            EXPECT_TRUE(first.statusText().contains(c.recorded.first())) << first.statusText().toStdString();
            EXPECT_TRUE(first.statusText().contains(c.recorded.last())) << first.statusText().toStdString();
        }

        const CrashRecovery again = recoverWorkFolder(folder.path(), log);
        EXPECT_TRUE(again.loggedSnapshots.isEmpty()) << again.loggedSnapshots.join(' ').toStdString();
        EXPECT_EQ(again.statusText(), QString());
        EXPECT_EQ(readAll(logPath()), expected);
        for (const QString& name : c.files)
            EXPECT_TRUE(QFile::exists(path(name))) << name.toStdString();
        folder.swap(caseFolder);
    }
}

// A log of the layout before the columns at the end were added is read by the same column, then put
// aside: the recovered line starts a new log.
TEST_F(CrashRecoveryTest, ALogOfTheOlderLayoutIsReadThenPutAside)
{
    const QByteArray older = "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail\n"
                             "2024-03-09T21:00:03.000+01:00,snapshot,,,,,snap3.bmp,,\n";
    writeFile(logPath(), older);
    const QMap<QString, QByteArray> lines = laySnapshots({"snap3.bmp", "snap4.bmp"});
    EventLog log([] { return QDateTime(QDate(2024, 3, 10), QTime(8, 1, 2)); });
    const CrashRecovery result = recoverWorkFolder(folder.path(), log);
    EXPECT_EQ(result.loggedSnapshots, QStringList{"snap4.bmp"});
    EXPECT_EQ(readAll(path("events-until-20240310-080102.csv")), older);
    EXPECT_EQ(readAll(logPath()), QByteArray(kEventLogHeader) + '\n' + lines["snap4.bmp"]);
    EXPECT_TRUE(log.takeNotice());
}

TEST_F(CrashRecoveryTest, PartFilesOfProgramsThatNoLongerRunAreRemoved)
{
    const pid_t dead = deadPid();
    const QString d = QString::number(dead);
    struct Part {
        QString name;
        bool removed;
    };
    const std::vector<Part> parts = {
        {partName(dead, 1), true},
        {partName(dead, 27), true},
        {partName(::getppid(), 1), false},  // the program that runs the test
        {partName(::getpid(), 1), false},   // this program
        {partName(1, 4), false},            // init: running, and another user's for anyone but root
        {".snap-" + d + "-1.part~", false},
        {"snap-" + d + "-1.part", false},
        {".snap-" + d + "-01.part", false},
        {".snap-0" + d + "-1.part", false},
        {".snap-" + d + "-0.part", false},
        {".snap-0-1.part", false},  // would name our whole process group
        {".snap-" + d + ".part", false},
        {".snap-" + d + "-1-2.part", false},
        {".snap--1.part", false},
        {".snap-" + d + "-1.PART", false},
        {".snap-" + d + "-x.part", false},
        {".snap-99999999999-1.part", false},
    };
    QStringList removed;
    for (const Part& part : parts) {
        writeFile(path(part.name), QByteArray(4096, 'p'));
        if (part.removed)
            removed << part.name;
    }
    // Only plain files are the program's: a folder or a link of such a name is someone else's.
    ASSERT_TRUE(QDir(folder.path()).mkdir(partName(dead, 2)));
    writeFile(path(partName(dead, 2) + "/inside"), "kept");
    writeFile(path("target"), "kept");
    ASSERT_TRUE(QFile::link(path("target"), path(partName(dead, 3))));

    EventLog log;
    const CrashRecovery result = recoverWorkFolder(folder.path(), log);
    QStringList sorted = result.removedParts;
    sorted.sort();
    removed.sort();
    EXPECT_EQ(sorted, removed);
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join('\n').toStdString();
    for (const Part& part : parts)
        EXPECT_EQ(QFile::exists(path(part.name)), !part.removed) << part.name.toStdString();
    EXPECT_EQ(readAll(path(partName(dead, 2) + "/inside")), "kept");
    EXPECT_TRUE(QFileInfo(path(partName(dead, 3))).isSymLink());
    EXPECT_EQ(readAll(path("target")), "kept");
    EXPECT_FALSE(QFile::exists(logPath())) << "no log is started for this";
    EXPECT_TRUE(result.statusText().contains("2")) << result.statusText().toStdString();

    EXPECT_TRUE(recoverWorkFolder(folder.path(), log).removedParts.isEmpty());
}

// Without events.csv no snapshot is named, so none is after the last named: nothing is recorded and
// no log is started, while the part files still go.
TEST_F(CrashRecoveryTest, WithoutALogOnlyPartFilesAreCleared)
{
    laySnapshots({"snap0.bmp", "snap1.bmp"});
    const QString part = partName(deadPid(), 1);
    writeFile(path(part), "part");
    EventLog log;
    const CrashRecovery result = recoverWorkFolder(folder.path(), log);
    EXPECT_EQ(result.removedParts, QStringList{part});
    EXPECT_TRUE(result.loggedSnapshots.isEmpty());
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"snap0.bmp", "snap1.bmp"}));
}

// A folder or a log that cannot be read is told, with the name of what failed, and nothing is made,
// written or removed because of it.
TEST_F(CrashRecoveryTest, WhatCannotBeReadIsToldAndLeftAlone)
{
    struct Place {
        const char* what;
        std::function<QString()> prepare;  // returns the folder to recover
        QString told;                                        // a word the failure must hold
    };
    const std::vector<Place> places = {
        {"a working folder that is not there", [this] { return path("gone"); }, "gone"},
        {"a working folder that was removed", [] { return QString(); }, "no longer exists"},
        {"events.csv that is a folder",
            [this] {
                EXPECT_TRUE(QDir(folder.path()).mkdir(kEventLogName));
                laySnapshots({"snap0.bmp"});
                return folder.path();
            },
            kEventLogName},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        QTemporaryDir caseFolder;
        folder.swap(caseFolder);
        const QString where = place.prepare();
        const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EventLog log;
        const CrashRecovery result = recoverWorkFolder(where, log);
        ASSERT_EQ(result.failures.size(), 1);
        EXPECT_TRUE(result.failures[0].contains(place.told)) << result.failures[0].toStdString();
        EXPECT_TRUE(result.statusText().contains(place.told)) << result.statusText().toStdString();
        EXPECT_TRUE(result.loggedSnapshots.isEmpty());
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        folder.swap(caseFolder);
    }
}

// The disk fills up after the first line: the lines written stay whole, the rest is told, and the
// next start, with room again, records exactly those.
TEST_F(CrashRecoveryTest, LinesThatCannotBeWrittenAreLeftForTheNextStart)
{
    const QByteArray start = logOf({shot(3)});
    writeFile(logPath(), start);
    const QMap<QString, QByteArray> lines = laySnapshots({"snap4.bmp", "snap5.bmp", "snap6.bmp"});

    rlimit normal{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &normal), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails like a full disk
    const rlimit small = {rlim_t(start.size() + lines["snap4.bmp"].size() + 10), normal.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EventLog log;
    const CrashRecovery full = recoverWorkFolder(folder.path(), log);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &normal), 0);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(full.loggedSnapshots, QStringList{"snap4.bmp"});
    ASSERT_EQ(full.failures.size(), 2) << full.failures.join('\n').toStdString();
    EXPECT_TRUE(full.failures[0].contains(kEventLogName)) << full.failures[0].toStdString();
    EXPECT_TRUE(full.failures[1].contains("snap5.bmp and snap6.bmp")) << full.failures[1].toStdString();
    EXPECT_EQ(readAll(logPath()), start + lines["snap4.bmp"]);

    const CrashRecovery later = recoverWorkFolder(folder.path(), log);
    EXPECT_EQ(later.loggedSnapshots, (QStringList{"snap5.bmp", "snap6.bmp"}));
    EXPECT_TRUE(later.failures.isEmpty()) << later.failures.join('\n').toStdString();
    EXPECT_EQ(readAll(logPath()), start + lines["snap4.bmp"] + lines["snap5.bmp"] + lines["snap6.bmp"]);
}

}  // namespace
