// The event log "events.csv": its line format, a header only when the file is new, appending only,
// whole lines whatever was in the file or happens to the disk, and a failure told once.

#include "sinks/eventlog.h"

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

Event alarm(int count)
{
    Event record;
    record.time = QDateTime(QDate(2024, 3, 9), QTime(22, 5, 7, 42));
    record.kind = EventKind::Alarm;
    record.count = count;
    record.limit = 10;
    record.high = 140;
    record.low = 100;
    record.snapshot = "snap4.bmp";
    return record;
}

TEST(EventLine, FieldsInTheirColumnsQuotedWhereCsvNeedsIt)
{
    const QString line = eventLine(alarm(17));
    const QRegularExpression iso(R"(^2024-03-09T22:05:07\.042(Z|[+-]\d\d:\d\d),)");
    EXPECT_TRUE(iso.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(line.endsWith(",alarm,17,10,140,100,snap4.bmp,,,,,,,,,\n")) << line.toStdString();
    EXPECT_EQ(QString(kEventLogHeader).count(','), line.count(',')) << "one field per column";

    Event lost;
    lost.time = QDateTime::currentDateTime();
    lost.kind = EventKind::SourceLost;
    lost.source = "tcpclientsrc host=127.0.0.1 port=5000 ! matroskademux";
    lost.detail = "Could not connect, \"refused\"\nretrying";
    const QString text = eventLine(lost);
    EXPECT_TRUE(text.endsWith(",source lost,,,,,,tcpclientsrc host=127.0.0.1 port=5000 ! matroskademux,"
                              "\"Could not connect, \"\"refused\"\" retrying\",,,,,,,\n"))
        << text.toStdString();
    EXPECT_EQ(text.count('\n'), 1);

    // An event's end: its highest count, its length in seconds to the millisecond, its frames.
    Event end;
    end.time = QDateTime::currentDateTime();
    end.kind = EventKind::AlarmEnd;
    end.count = 9;
    end.durationMs = 2533;
    end.frames = 41;
    EXPECT_TRUE(eventLine(end).endsWith(",alarm end,9,,,,,,,,2.533,41,,,,\n")) << eventLine(end).toStdString();
    end.durationMs = 0;
    EXPECT_TRUE(eventLine(end).endsWith(",0.000,41,,,,\n")) << eventLine(end).toStdString();

    // Text a spreadsheet would run as a formula is guarded; the event's name and numbers are not.
    Event hostile;
    hostile.time = QDateTime::currentDateTime();
    hostile.kind = EventKind::RunStart;
    hostile.detail = "=HYPERLINK(\"http://x\")";
    hostile.source = "-src";
    hostile.snapshot = "@s.bmp";
    hostile.clip = "+c.mkv";
    hostile.count = -1;
    EXPECT_TRUE(eventLine(hostile).endsWith(",run start,-1,,,,'@s.bmp,'-src,\"'=HYPERLINK(\"\"http://x\"\")\",'+c.mkv,,,,,,\n"))
        << eventLine(hostile).toStdString();
}

TEST(EventLogFile, HeaderOnceThenAppendedLineByLine)
{
    QTemporaryDir folder;
    EventLog log;
    EXPECT_EQ(log.append(folder.path(), alarm(11)), std::nullopt);
    EXPECT_EQ(log.append(folder.path(), alarm(12)), std::nullopt);
    const QString path = QDir(folder.path()).filePath(kEventLogName);
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 4);  // header, two events, and nothing after the last newline
    EXPECT_EQ(lines[0], kEventLogHeader);
    EXPECT_TRUE(lines[1].contains(",alarm,11,"));
    EXPECT_TRUE(lines[2].contains(",alarm,12,"));
    EXPECT_TRUE(lines[3].isEmpty());

    // What is there stays as it is, and a line someone left unfinished is not joined with ours.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("2024-03-09T22:06:00.000Z,note,,,,,,,written by hand and not ended");
    }
    const QByteArray before = readAll(path);
    EXPECT_EQ(EventLog().append(folder.path(), alarm(13)), std::nullopt);
    const QByteArray after = readAll(path);
    ASSERT_TRUE(after.startsWith(before));
    EXPECT_TRUE(after.mid(before.size()).startsWith("\n2024-03-09T22:05:07.042")) << after.toStdString();
    EXPECT_EQ(after.count(kEventLogHeader), 1);
}

QDateTime fixedClock()
{
    return QDateTime(QDate(2024, 3, 10), QTime(8, 1, 2));
}

// A file whose first line is not today's header is never written to: it is renamed, without ever
// replacing a file, a new one begins, and that is told once.
TEST(EventLogFile, FileOfAnotherLayoutIsPutAsideAndANewOneBegins)
{
    const struct {
        const char* what;
        QByteArray contents;
        QStringList taken;  // names already in the folder
        QString keptAs;
    } cases[] = {
        {"the layout before the added columns",
            "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail\n2024-03-09,alarm,3,2,,,,,\n",
            {}, "events-until-20240310-080102.csv"},
        {"a header that is longer than ours", QByteArray(kEventLogHeader) + ",more\n", {},
            "events-until-20240310-080102.csv"},
        {"no header at all, and the name taken twice", "just,some,lines\n",
            {"events-until-20240310-080102.csv", "events-until-20240310-080102-2.csv"},
            "events-until-20240310-080102-3.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QDir dir(folder.path());
        QFile file(dir.filePath(kEventLogName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        file.close();
        for (const QString& name : c.taken) {
            QFile other(dir.filePath(name));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("someone's own\n");
        }

        EventLog log(&fixedClock);
        EXPECT_EQ(log.append(folder.path(), alarm(5)), std::nullopt);
        EXPECT_EQ(readAll(dir.filePath(c.keptAs)), c.contents);
        for (const QString& name : c.taken)
            EXPECT_EQ(readAll(dir.filePath(name)), "someone's own\n") << name.toStdString();
        EXPECT_EQ(readAll(dir.filePath(kEventLogName)), QByteArray(kEventLogHeader) + '\n' + eventLine(alarm(5)).toUtf8());
        const std::optional<QString> notice = log.takeNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->contains(c.keptAs)) << notice->toStdString();
        EXPECT_EQ(log.takeNotice(), std::nullopt);

        // The new file is ours: the next line is appended, nothing more is put aside.
        EXPECT_EQ(log.append(folder.path(), alarm(6)), std::nullopt);
        EXPECT_EQ(log.takeNotice(), std::nullopt);
        EXPECT_EQ(dir.entryList({"events-until-*"}).size(), c.taken.size() + 1);
    }
}

// A folder that cannot be written: told once, however many events follow, and told again only after
// the log had been written in between.
TEST(EventLogFile, FailureIsToldOnceUntilAWriteSucceeds)
{
    QTemporaryDir folder;
    EventLog log;
    const QString gone = folder.filePath("gone");
    const std::optional<QString> first = log.append(gone, alarm(1));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains("events.csv")) << first->toStdString();
    EXPECT_TRUE(first->contains("gone")) << first->toStdString();
    EXPECT_TRUE(log.isFailing());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log.append(gone, alarm(2)), std::nullopt);

    ASSERT_TRUE(QDir().mkdir(gone));
    EXPECT_EQ(log.append(gone, alarm(3)), std::nullopt);
    EXPECT_FALSE(log.isFailing());
    EXPECT_TRUE(log.append(QString(), alarm(4)));  // the working folder was removed
}

// A disk that fills up in the middle of a line: the part written is taken back, the file ends with
// a whole line.
TEST(EventLogFile, LineThatDoesNotFitIsTakenBackWhole)
{
    QTemporaryDir folder;
    EventLog log;
    ASSERT_EQ(log.append(folder.path(), alarm(1)), std::nullopt);
    const QString path = QDir(folder.path()).filePath(kEventLogName);
    const QByteArray before = readAll(path);

    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails like a full disk
    rlimit small = {rlim_t(before.size() + 20), normal.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<QString> failure = log.append(folder.path(), alarm(2));
    setrlimit(RLIMIT_FSIZE, &normal);
    ASSERT_TRUE(failure);
    EXPECT_EQ(readAll(path), before);
}

}  // namespace
