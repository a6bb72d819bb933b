// The command, the web hook and the desktop notice for real: scripts of the test's own as the
// command, an HTTP server of the test's own on loopback as the hook, and a session bus of
// dbus-run-session with Debian's notification daemon on an X server of the test's own.

#include "events/eventchannel.h"
#include "notify/commandsink.h"
#include "notify/desktopnotice.h"
#include "notify/execsplit.h"
#include "notify/webhooksink.h"
#include "settings/settingsmodel.h"
#include "sinks/eventsfilesink.h"
#include "writer/filewriter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/testfiles.h"
#include "support/waitfor.h"

#include <signal.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

Event alarm(int count)
{
    Event event;
    event.kind = EventKind::Alarm;
    event.count = count;
    event.limit = 10;
    event.high = 90;
    event.low = 20;
    event.run = 3;
    return event;
}

Event ofKind(EventKind kind)
{
    Event event;
    event.kind = kind;
    event.detail = QStringLiteral("as it was");
    return event;
}

// A channel with the outside sinks' failures kept, and events.csv written by the real writer.
struct Watch {
    explicit Watch(const QString& folder) : folder(folder), lines(writer, [folder] { return folder; })
    {
        channel.subscribe([this](Event& event) {
            if (event.kind == EventKind::CommandFailed || event.kind == EventKind::WebhookFailed
                || event.kind == EventKind::NoticeFailed)
                failures.push_back(event);
        });
        channel.subscribe([this](Event& event) { lines.record(event); });
    }
    QStringList failureDetails() const
    {
        QStringList details;
        for (const Event& event : failures)
            details << event.detail;
        return details;
    }
    QString eventsFile()
    {
        writer.drain(30000);
        return QString::fromUtf8(readAll(folder + "/events.csv"));
    }

    QString folder;
    SettingsModel settings;
    EventChannel channel;
    FileWriter writer;
    EventsFileSink lines;
    std::vector<Event> failures;
};

QString script(const QString& folder, const QString& name, const QByteArray& body)
{
    const QString path = folder + "/" + name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A command line's word for path: in double quotes, as a folder with a space needs.
QString quoted(const QString& path)
{
    return '"' + path + '"';
}

}  // namespace

TEST(ExecSplit, SplitsLikeADesktopEntry)
{
    struct Case {
        const char* line;
        QStringList words;
        bool problem;
    } cases[] = {
        {"notify-me --now", {"notify-me", "--now"}, false},
        {"  spaced\t  out  ", {"spaced", "out"}, false},
        {R"("/opt/my tools/run" "two words" x)", {"/opt/my tools/run", "two words", "x"}, false},
        {R"(say "a \"quoted\" word" "\$HOME \\ \`")", {"say", R"(a "quoted" word)", R"($HOME \ `)"}, false},
        {R"("keep \n as is")", {R"(keep \n as is)"}, false},
        {R"(back\ slash\"ed)", {R"(back slash"ed)"}, false},
        {R"(empty "" word)", {"empty", "", "word"}, false},
        {R"(say "open)", {}, true},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        const ExecSplit split = splitExec(QString::fromUtf8(c.line));
        EXPECT_EQ(split.words, c.words) << c.line;
        EXPECT_EQ(!split.problem.isEmpty(), c.problem) << c.line;
    }
}

// Each command of the table gets one alarm; what it leaves behind and what is told of it.
TEST(CommandSink, RunsTheCommandForEachAlarm)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/my folder";
    ASSERT_TRUE(QDir().mkpath(folder));

    struct Case {
        const char* name;
        QByteArray body;
        QString arguments;        // after the script's own name
        int timeoutS;
        QString failure;          // in the command failed line; empty: none
        QStringList leaves;       // lines of out.txt, each as given
    } cases[] = {
        {"env.sh", R"(env | grep ^PLINDO_ | sort > "$PLINDO_FOLDER/out.txt")", "", 30, "",
            {"PLINDO_CLIP=", "PLINDO_COUNT=42", "PLINDO_DETAIL=", "PLINDO_DURATION=", "PLINDO_EVENT=alarm",
                "PLINDO_FOLDER=" + folder, "PLINDO_FRAME=", "PLINDO_FRAMES=", "PLINDO_INSTANCE=rig_2",
                "PLINDO_LIMIT=10", "PLINDO_RUN=3", "PLINDO_SNAPSHOT=", "PLINDO_SOURCE=", "PLINDO_THRESHOLD_HIGH=90",
                "PLINDO_THRESHOLD_LOW=20", "PLINDO_TIME=2024-03-09T22:05:07.042+01:00", "PLINDO_VIDEO_TIME=",
                "PLINDO_ZONE="}},
        {"args.sh", R"(printf '%s\n' "$@" > out.txt)", R"( "two words" "say \"hi\"" it\'s \$HOME)", 30, "",
            {"two words", R"(say "hi")", "it's", "$HOME"}},
        {"fails.sh", "echo 'no mail server' >&2; exit 3", "", 30, "exit status 3: no mail server", {}},
        {"hangs.sh", "echo 'waiting' >&2; exec sleep 60", "", 1, "was ended after 1 s: waiting", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder + "/out.txt");
        Watch watch(folder);
        watch.settings.setInstanceName("rig 2");
        CommandSink sink(watch.settings, watch.channel, [folder] { return folder; });
        watch.channel.subscribe([&sink](Event& event) { sink.take(event); });
        const QString path = script(folder, c.name, c.body);
        watch.settings.setNotifyCommand(quoted(path) + c.arguments);
        watch.settings.setNotifyTimeout(c.timeoutS);

        Event event = alarm(42);
        event.time = QDateTime::fromString("2024-03-09T22:05:07.042+01:00", Qt::ISODateWithMs);
        watch.channel.publish(event);

        if (c.failure.isEmpty()) {
            WAIT_TRUE(QFile::exists(folder + "/out.txt") && !readAll(folder + "/out.txt").isEmpty(), 20000);
            QTest::qWait(100);  // the command's last line
            const QStringList lines = QString::fromUtf8(readAll(folder + "/out.txt")).split('\n', Qt::SkipEmptyParts);
            EXPECT_EQ(lines, c.leaves);
            EXPECT_TRUE(watch.failures.empty()) << watch.failureDetails().join('\n').toStdString();
        } else {
            WAIT_EQ(watch.failures.size(), size_t(1), 20000);
            EXPECT_EQ(watch.failures[0].kind, EventKind::CommandFailed);
            EXPECT_TRUE(watch.failures[0].detail.endsWith(c.failure)) << watch.failures[0].detail.toStdString();
            EXPECT_TRUE(watch.eventsFile().contains(",command failed,")) << "events.csv has the line";
        }
    }
}

// More alarms at once than may run: never more than four at a time, a hundred wait, the rest are
// dropped and that is told once; a line that cannot be split and a program that is not there are
// told too.
TEST(CommandSink, BoundsWhatRunsAndWaits)
{
    QTemporaryDir dir;
    Watch watch(dir.path());
    CommandSink sink(watch.settings, watch.channel, [&dir] { return dir.path(); });
    watch.channel.subscribe([&sink](Event& event) { sink.take(event); });
    // Each run counts those running beside it by their marks.
    const QString path = script(dir.path(), "count.sh",
        R"(touch "running.$$"; ls running.* | wc -l >> counts.txt; sleep 0.05; rm "running.$$"; echo "$PLINDO_COUNT" >> done.txt)");
    watch.settings.setNotifyCommand(path);

    constexpr int kAlarms = CommandSink::kRunning + CommandSink::kWaiting + 6;
    for (int i = 0; i < kAlarms; ++i)
        watch.channel.publish(alarm(i));
    // Events that are not alarms are not the command's with the default choice.
    watch.channel.publish(ofKind(EventKind::SourceLost));

    constexpr int kRan = CommandSink::kRunning + CommandSink::kWaiting;
    WAIT_EQ(QString::fromUtf8(readAll(dir.path() + "/done.txt")).count('\n'), kRan, 60000);
    QTest::qWait(200);
    // The first ones, each once (four at a time end in any order); the last six were dropped.
    QList<int> done;
    for (const QString& count : QString::fromUtf8(readAll(dir.path() + "/done.txt")).split('\n', Qt::SkipEmptyParts))
        done << count.toInt();
    std::sort(done.begin(), done.end());
    QList<int> first(kRan);
    std::iota(first.begin(), first.end(), 0);
    EXPECT_EQ(done, first);
    for (const QString& count : QString::fromUtf8(readAll(dir.path() + "/counts.txt")).split('\n', Qt::SkipEmptyParts))
        EXPECT_LE(count.trimmed().toInt(), CommandSink::kRunning);
    ASSERT_EQ(watch.failures.size(), size_t(1)) << watch.failureDetails().join('\n').toStdString();
    EXPECT_TRUE(watch.failures[0].detail.contains("dropped"));

    watch.failures.clear();
    watch.settings.setNotifyCommand(R"(say "open)");
    watch.channel.publish(alarm(1));
    watch.channel.publish(alarm(2));
    watch.settings.setNotifyCommand(dir.path() + "/not-there");
    watch.channel.publish(alarm(3));
    WAIT_EQ(watch.failures.size(), size_t(2), 20000);
    EXPECT_TRUE(watch.failures[0].detail.contains("double quote")) << watch.failures[0].detail.toStdString();
    EXPECT_TRUE(watch.failures[1].detail.contains("could not be started")) << watch.failures[1].detail.toStdString();
}

namespace {

// The web hook's other end: an HTTP/1.1 server on loopback that keeps each POST's body and answers
// each with the next status of its list (then 200).
class HookServer : public QObject {
public:
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_server.serverPort(); }
    void close() { m_server.close(); }

    HookServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] { read(socket, *buffer); });
            }
        });
    }

    QList<QByteArray> bodies;
    QList<QByteArray> heads;
    QList<int> statuses;

private:
    void read(QTcpSocket* socket, QByteArray& buffer)
    {
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < end + 4 + length)
                return;
            heads << head;
            bodies << buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            const int status = statuses.isEmpty() ? 200 : statuses.takeFirst();
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Said\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer m_server;
};

}  // namespace

// A hook that is down and then up gets every event waiting, in order, as the broker's JSON; a
// refusal (5xx) is tried again; the failure is told once until a success; only the chosen events
// go, never the outside sinks' own failures.
TEST(WebhookSink, DeliversInOrderOnceTheHookIsUp)
{
    QTemporaryDir dir;
    Watch watch(dir.path());
    watch.settings.setInstanceName("rig");
    WebhookSink sink(watch.settings, watch.channel);
    watch.channel.subscribe([&sink](Event& event) { sink.take(event); });

    // A port nobody listens on yet.
    HookServer server;
    ASSERT_TRUE(server.listen());
    const quint16 port = server.port();
    server.close();
    watch.settings.setNotifyWebhook(QString("http://127.0.0.1:%1/hook").arg(port));

    watch.channel.publish(alarm(11));
    watch.channel.publish(ofKind(EventKind::SourceLost));  // not an alarm: not the hook's
    Event end = ofKind(EventKind::AlarmEnd);
    end.count = 12;
    watch.channel.publish(end);
    watch.channel.publish(alarm(13));
    WAIT_EQ(watch.failures.size(), size_t(1), 20000);
    EXPECT_EQ(watch.failures[0].kind, EventKind::WebhookFailed);
    EXPECT_TRUE(watch.failures[0].detail.contains(QString::number(port))) << watch.failures[0].detail.toStdString();

    ASSERT_TRUE(server.listen(port)) << "the port was taken meanwhile";
    server.statuses = {503};
    WAIT_EQ(server.bodies.size(), 4, 30000);
    QStringList counts;
    for (qsizetype i = 1; i < server.bodies.size(); ++i) {
        const QJsonObject json = QJsonDocument::fromJson(server.bodies[i]).object();
        EXPECT_EQ(json["instance"].toString(), "rig");
        EXPECT_EQ(json["seq"].toInteger(), i);
        counts << json["event"].toString() + " " + json["count"].toString();
    }
    EXPECT_EQ(server.bodies[0], server.bodies[1]) << "the refused one is tried again";
    EXPECT_EQ(counts, QStringList({"alarm 11", "alarm end 12", "alarm 13"}));
    EXPECT_TRUE(server.heads[0].startsWith("POST /hook HTTP/1.1"));
    EXPECT_TRUE(server.heads[0].toLower().contains("content-type: application/json"));
    EXPECT_EQ(watch.failures.size(), size_t(1)) << "told once until it succeeds";

    // Every event with "all", but never a failure of the sinks beyond the machine.
    watch.settings.setNotifyEvents("all");
    watch.channel.publish(ofKind(EventKind::CommandFailed));
    watch.channel.publish(ofKind(EventKind::MqttProblem));
    watch.channel.publish(ofKind(EventKind::SourceLost));
    WAIT_EQ(server.bodies.size(), 5, 20000);
    QTest::qWait(200);
    EXPECT_EQ(server.bodies.size(), 5);
    EXPECT_EQ(QJsonDocument::fromJson(server.bodies.last()).object()["event"].toString(), "source lost");

    // A failure after a success is told again.
    server.statuses = {500, 500, 500};
    watch.channel.publish(alarm(14));
    WAIT_EQ(watch.failures.size(), size_t(3), 20000);  // the command failed published above, and this
    EXPECT_EQ(watch.failures.back().kind, EventKind::WebhookFailed);
    EXPECT_TRUE(watch.failures.back().detail.contains("500")) << watch.failures.back().detail.toStdString();
}

namespace {

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

}  // namespace

// A session bus of dbus-run-session on which no daemon can start gets one notice failed for two
// alarms; with Debian's dunst on the test's own X server the alarm's notice is shown, with the
// snapshot as its image.
TEST(DesktopNotice, ReachesTheNotificationDaemon)
{
    for (const char* name : {"dbus-run-session", "dunst", "dunstctl", "Xvfb"})
        ASSERT_FALSE(tool(name).isEmpty()) << name << " is not installed (scripts/test-packages.txt)";
    QTemporaryDir dir;

    // The bus, without a display: the daemon the bus would start for the notice cannot start.
    QProcess bus;
    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    busEnvironment.remove("DISPLAY");
    busEnvironment.remove("WAYLAND_DISPLAY");
    bus.setProcessEnvironment(busEnvironment);
    bus.start(tool("dbus-run-session"),
        {"--", "sh", "-c",
            R"(echo $$ > "$0/sleep"; echo "$DBUS_SESSION_BUS_ADDRESS" > "$0/bus.tmp"; mv "$0/bus.tmp" "$0/bus"; )"
            "exec sleep 120",
            dir.path()});
    ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-run-session did not start";
    // The bus's own command ends, and dbus-run-session then stops the bus it started.
    const auto stopBus = std::unique_ptr<QProcess, std::function<void(QProcess*)>>(&bus, [&dir](QProcess* process) {
        const pid_t sleeper = readAll(dir.path() + "/sleep").trimmed().toInt();
        if (sleeper > 0)
            ::kill(sleeper, SIGTERM);
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    });
    WAIT_TRUE(!readAll(dir.path() + "/bus").trimmed().isEmpty(), 10000);
    const QByteArray address = readAll(dir.path() + "/bus").trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    Watch watch(dir.path());
    DesktopNotice notice(watch.settings, watch.channel, [&dir] { return dir.path(); });
    watch.channel.subscribe([&notice](Event& event) { notice.take(event); });
    watch.settings.setNotifyDesktop(true);
    watch.channel.publish(alarm(21));
    watch.channel.publish(alarm(22));
    WAIT_EQ(watch.failures.size(), size_t(1), 30000);
    QTest::qWait(300);
    EXPECT_EQ(watch.failures.size(), size_t(1)) << "told once";
    EXPECT_EQ(watch.failures[0].kind, EventKind::NoticeFailed);

    // The daemon, on an X server of the test's own, on that bus.
    QProcess xserver;
    xserver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcess dunst;
    const auto stop = [](QProcess& process) {
        process.kill();
        process.waitForFinished(5000);
    };
    const std::unique_ptr<void, std::function<void(void*)>> stopAll(&dunst, [&](void*) {
        stop(dunst);
        stop(xserver);
    });
    xserver.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xserver.waitForStarted(10000)) << "Xvfb did not start";
    WAIT_TRUE(xserver.canReadLine(), 30000);
    const QString display = ":" + QString::fromLatin1(xserver.readLine().trimmed());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(address));
    environment.insert("HOME", dir.path());  // no dunstrc of the user's
    dunst.setProcessEnvironment(environment);
    dunst.setStandardOutputFile(dir.path() + "/dunst.log");
    dunst.setStandardErrorFile(dir.path() + "/dunst.log");
    dunst.start(tool("dunst"), {});
    ASSERT_TRUE(dunst.waitForStarted(10000)) << "dunst did not start";

    const auto dunstctl = [&](const QStringList& arguments) {
        QProcess control;
        control.setProcessEnvironment(environment);
        control.start(tool("dunstctl"), arguments);
        control.waitForFinished(10000);
        return control.readAllStandardOutput();
    };
    // dunst answers once it owns the name.
    WAIT_TRUE(dunstctl({"is-paused"}).trimmed() == "false", 20000);

    // A saved snapshot: the notice names it once the writer has settled it.
    writeFile(dir.path() + "/snap7.bmp", "BM");
    Event shot = alarm(23);
    shot.zone = "arm A";
    shot.shot = std::make_shared<SnapshotTicket>();
    watch.channel.publish(shot);
    QTest::qWait(100);
    shot.shot->fileName = "snap7.bmp";
    shot.shot->state = SnapshotTicket::State::Saved;

    QByteArray history;
    WAIT_TRUE((dunstctl({"close-all"}), history = dunstctl({"history"})).contains("Alarm in arm A"), 20000);
    EXPECT_TRUE(history.contains("count 23 over the limit 10")) << history.toStdString();
    EXPECT_TRUE(history.contains(QString(dir.path() + "/snap7.bmp").toUtf8())) << history.toStdString();
    EXPECT_EQ(watch.failures.size(), size_t(1)) << readAll(dir.path() + "/dunst.log").toStdString();
}
