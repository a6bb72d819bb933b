// The broker's sink against a real broker (mosquitto) on loopback, and mosquitto_sub and mosquitto_pub
// as the other programs on it: every event arrives as its JSON, in order, also after the broker was
// away; the status is retained and says offline at the end; a wrong password, a silent broker, an open
// password file and hostile command messages are each told once while the events go on.

#include "events/eventchannel.h"
#include "events/eventjson.h"
#include "mqtt/mqttconfig.h"
#include "mqtt/mqttsink.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/waitfor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// A port nobody listens on now: the kernel's choice for a socket bound and closed again.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

QString program(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin"});
    return path;
}

// Debian's broker on loopback: one listener for anyone, one that wants a name and password, one over
// TLS, and persistence to a file of the test's own. Stopped by its process id.
class Broker {
public:
    explicit Broker(const QString& folder)
        : m_folder(folder), m_port(freePort()), m_securePort(freePort()), m_tlsPort(freePort())
    {
        QProcess hash;
        hash.start(program("mosquitto_passwd"), {"-c", "-b", folder + "/passwords", "rig", "right"});
        hash.waitForFinished(10000);
        // A certificate for the TLS listener, and one of another maker that the client trusts instead.
        for (const QString& name : {QStringLiteral("broker"), QStringLiteral("stranger")}) {
            QProcess openssl;
            openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                         "/CN=127.0.0.1", "-keyout", folder + "/" + name + ".key", "-out",
                                         folder + "/" + name + ".pem"});
            openssl.waitForFinished(20000);
        }
        QFile conf(folder + "/mosquitto.conf");
        if (!conf.open(QIODevice::WriteOnly))
            return;
        // As root the broker would become the user mosquitto, who may not read the test's folder.
        const struct passwd* user = ::getpwuid(::geteuid());
        conf.write(QStringLiteral("user %4\nper_listener_settings true\n"
                                  "persistence true\npersistence_location %1/\nautosave_interval 1\n"
                                  // The test's subscribers take bursts of thousands: none is dropped for them.
                                  "max_queued_messages 100000\n"
                                  "listener %2 127.0.0.1\nallow_anonymous true\n"
                                  "listener %3 127.0.0.1\nallow_anonymous false\npassword_file %1/passwords\n"
                                  "listener %5 127.0.0.1\nallow_anonymous true\ncertfile %1/broker.pem\n"
                                  "keyfile %1/broker.key\n")
                       .arg(folder).arg(m_port).arg(m_securePort).arg(QString::fromLocal8Bit(user ? user->pw_name : "root"))
                       .arg(m_tlsPort)
                       .toUtf8());
    }
    ~Broker()
    {
        pause(false);
        stop(SIGKILL);
    }

    // Empty when it runs; why not, otherwise.
    QString start()
    {
        const QString mosquitto = program("mosquitto");
        if (mosquitto.isEmpty())
            return "the broker mosquitto is not installed (scripts/test-packages.txt)";
        if (program("openssl").isEmpty() || program("mosquitto_passwd").isEmpty())
            return "openssl or mosquitto_passwd is not installed (scripts/test-packages.txt)";
        if (m_port == 0 || m_securePort == 0 || m_tlsPort == 0)
            return "no free loopback port";
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(mosquitto, {"-c", m_folder + "/mosquitto.conf"});
        if (!m_process->waitForStarted(10000))
            return "mosquitto did not start: " + m_process->errorString();
        if (!WaitFor([&] { return canConnect(m_port) || m_process->state() == QProcess::NotRunning; }, 10000)
            || m_process->state() == QProcess::NotRunning)
            return "mosquitto did not listen: " + QString::fromUtf8(m_process->readAll());
        return {};
    }
    void stop(int signal)
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process->processId()), signal);
        m_process->waitForFinished(10000);
    }
    // A frozen broker: its connections stay open, and nothing on them is answered.
    void pause(bool frozen)
    {
        if (m_process)
            ::kill(pid_t(m_process->processId()), frozen ? SIGSTOP : SIGCONT);
    }
    int port() const { return m_port; }
    int securePort() const { return m_securePort; }
    int tlsPort() const { return m_tlsPort; }

private:
    QString m_folder;
    int m_port;
    int m_securePort;
    int m_tlsPort;
    std::unique_ptr<QProcess> m_process;
};

// mosquitto_sub on the event topic below root, each line "topic payload".
class Subscriber {
public:
    Subscriber(int port, const QString& root, const QString& clientId = {})
    {
        QStringList arguments = {"-h", "127.0.0.1", "-p", QString::number(port), "-t", root + "/event", "-t",
            root + "/probe", "-v", "-q", "1"};
        if (!clientId.isEmpty())
            arguments << "-c" << "-i" << clientId;  // a session the broker keeps while we are away
        m_process.start(program("mosquitto_sub"), arguments);
        m_process.waitForStarted(10000);
        // Subscribed once it hears what it asked for.
        m_ready = WaitFor([&] {
            QProcess::execute(program("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(port), "-t",
                                                          root + "/probe", "-m", "x"});
            return take().contains(root + "/probe x");
        }, 10000);
    }
    ~Subscriber()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }
    // The lines heard since the last call.
    QStringList take()
    {
        m_buffer += m_process.readAllStandardOutput();
        const qsizetype end = m_buffer.lastIndexOf('\n');
        if (end < 0)
            return {};
        const QStringList lines = QString::fromUtf8(m_buffer.left(end)).split('\n');
        m_buffer.remove(0, end + 1);
        return lines;
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    bool m_ready = false;
};

// The retained message of topic, as a subscriber that comes now gets it.
QString retained(int port, const QString& topic)
{
    QProcess sub;
    sub.start(program("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "-C", "1", "-W", "2"});
    // The loop runs meanwhile: the sink's status is sent from it.
    WaitFor([&] { return sub.state() == QProcess::NotRunning; }, 10000);
    return QString::fromUtf8(sub.readAllStandardOutput()).trimmed();
}

Event numbered(int i)
{
    Event event;
    event.kind = i % 2 ? EventKind::AlarmEnd : EventKind::Alarm;
    event.count = i;
    event.detail = QStringLiteral("=event %1, \"quoted\"").arg(i);
    return event;
}

class MqttSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_broker = std::make_unique<Broker>(m_folder.path());
        const QString problem = m_broker->start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        m_channel.subscribe([this](Event& event) { m_seen.push_back(event); });
        settings.setMqttHost("127.0.0.1");
        settings.setMqttPort(m_broker->port());
        settings.setMqttTopic(m_root);
    }
    // The events the sink put back on the channel, of kind.
    int seen(EventKind kind) const
    {
        return int(std::count_if(m_seen.begin(), m_seen.end(), [kind](const Event& e) { return e.kind == kind; }));
    }
    QString detailOf(EventKind kind) const
    {
        for (const Event& event : m_seen) {
            if (event.kind == kind)
                return event.detail;
        }
        return {};
    }
    // The seq of each event line heard, and the payload by seq.
    void hear(Subscriber& subscriber, std::vector<int64_t>& seqs, std::map<int64_t, QJsonObject>& bySeq)
    {
        for (const QString& line : subscriber.take()) {
            if (!line.startsWith(m_root + "/event "))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line.mid(m_root.size() + 7).toUtf8()).object();
            seqs.push_back(object.value("seq").toInteger());
            bySeq[seqs.back()] = object;
        }
    }

    QTemporaryDir m_folder;
    std::unique_ptr<Broker> m_broker;
    const QString m_root = "lab/rig 1";
    SettingsModel settings;
    EventChannel m_channel;
    std::vector<Event> m_seen;
    WatchStatus m_status;
};

}  // namespace

TEST(MqttConfig, TopicsAndTheInstanceNameHoldNoWildcardOrLevel)
{
    const struct {
        QString name, host, instance;
    } cases[] = {
        {"rig 2", "lab-pc", "rig_2"},
        {"", "lab-pc", "lab-pc"},
        {"  ", "", "plindocam"},
        {"a/b+c#d\te", "x", "a_b_c_d_e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mqttInstanceName(c.name, c.host), c.instance) << c.name.toStdString();
    SettingsModel settings;
    settings.setInstanceName("maze #3");
    EXPECT_EQ(mqttConfig(settings, "pc").eventTopic(), "plindocam/maze__3/event");
    settings.setMqttTopic(" site/rig/ ");
    EXPECT_EQ(mqttConfig(settings, "pc").statusTopic(), "site/rig/status");
}

TEST(MqttConfig, APasswordFileOthersMayReadIsRefused)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("password");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3cret\nsecond line\n");
    file.close();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(readPasswordFile(path).password, "s3cret");
    EXPECT_TRUE(readPasswordFile(path).problem.isEmpty());
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const PasswordRead open = readPasswordFile(path);
    EXPECT_TRUE(open.password.isEmpty());
    EXPECT_TRUE(open.problem.contains("group or others")) << open.problem.toStdString();
    EXPECT_FALSE(open.problem.contains("s3cret"));
    EXPECT_TRUE(readPasswordFile(folder.filePath("none")).problem.contains("cannot be read"));
}

// A burst of events, as a feed of many alarms gives, while the broker is frozen (it holds the
// connection and answers nothing): each call only hands the event on, so the burst is over before the
// broker wakes, and then every one arrives as its JSON, in order. The status is retained and is the
// offline word once the sink is gone.
TEST_F(MqttSinkTest, ABurstArrivesWholeInOrderAndTheStatusSaysOfflineAtTheEnd)
{
    Subscriber subscriber(m_broker->port(), m_root);
    ASSERT_TRUE(subscriber.ready());
    m_status.source = "demo";
    m_status.lamp = StatusLamp::Red;
    m_status.count = 5;
    auto sink = std::make_unique<MqttSink>(settings, m_channel, [this] { return m_status; });
    m_channel.subscribe([&sink](Event& event) { sink->take(event); });
    WAIT_TRUE(retained(m_broker->port(), m_root + "/status").contains("\"lamp\":\"red\""), 5000);

    constexpr int kBurst = 1000;
    m_broker->pause(true);
    for (int i = 1; i <= kBurst; ++i)
        m_channel.publish(numbered(i));
    QTest::qWait(200);
    m_broker->pause(false);
    std::vector<int64_t> seqs;
    std::map<int64_t, QJsonObject> bySeq;
    WaitFor([&] {
        hear(subscriber, seqs, bySeq);
        return bySeq.size() >= kBurst;
    }, 20000);
    ASSERT_EQ(bySeq.size(), size_t(kBurst));
    // In order: a duplicate QoS 1 allows repeats a number, never goes back past one not yet heard.
    int64_t highest = 0;
    for (const int64_t seq : seqs) {
        EXPECT_TRUE(seq <= highest || seq == highest + 1) << seq << " after " << highest;
        highest = std::max(highest, seq);
    }
    for (int i = 1; i <= kBurst; ++i) {
        const QJsonObject& object = bySeq[i];
        EXPECT_EQ(object.value("count").toString(), QString::number(i));
        EXPECT_EQ(object.value("detail").toString(), numbered(i).detail);
        EXPECT_EQ(object.value("instance").toString(), mqttInstanceName({}, QSysInfo::machineHostName()));
    }

    WAIT_TRUE(retained(m_broker->port(), m_root + "/status").contains("\"lamp\":\"red\""), 5000);
    EXPECT_TRUE(retained(m_broker->port(), m_root + "/status").startsWith("{\"state\":\"online\",\"source\":\"demo\""));
    sink.reset();
    EXPECT_EQ(retained(m_broker->port(), m_root + "/status"), "{\"state\":\"offline\"}");
    EXPECT_EQ(seen(EventKind::MqttProblem), 0) << detailOf(EventKind::MqttProblem).toStdString();
}

// The broker stopped while events happen and started again: a subscriber with a session of its own
// gets every event of the gap after it, in order.
TEST_F(MqttSinkTest, EventsWhileTheBrokerIsAwayArriveInOrderAfterIt)
{
    auto subscriber = std::make_unique<Subscriber>(m_broker->port(), m_root, "lab-table");
    ASSERT_TRUE(subscriber->ready());
    MqttSink sink(settings, m_channel, {});
    m_channel.subscribe([&sink](Event& event) { sink.take(event); });
    std::vector<int64_t> seqs;
    std::map<int64_t, QJsonObject> bySeq;
    for (int i = 1; i <= 20; ++i)
        m_channel.publish(numbered(i));
    WaitFor([&] {
        hear(*subscriber, seqs, bySeq);
        return bySeq.size() >= 20;
    }, 10000);
    ASSERT_EQ(bySeq.size(), 20u);

    m_broker->stop(SIGTERM);
    for (int i = 21; i <= 60; ++i) {
        m_channel.publish(numbered(i));
        QTest::qWait(50);
    }
    ASSERT_TRUE(m_broker->start().isEmpty());
    for (int i = 61; i <= 70; ++i)
        m_channel.publish(numbered(i));
    // The back-off is at most 10 s.
    WaitFor([&] {
        hear(*subscriber, seqs, bySeq);
        return bySeq.size() >= 70;
    }, 25000);
    ASSERT_EQ(bySeq.size(), 70u);
    int64_t highest = 0;
    for (const int64_t seq : seqs) {
        EXPECT_TRUE(seq <= highest || seq == highest + 1) << seq << " after " << highest;
        highest = std::max(highest, seq);
    }
    for (int i = 1; i <= 70; ++i)
        EXPECT_EQ(bySeq[i].value("count").toString(), QString::number(i));
    // What it said of the gap stayed here: no such line went to the broker.
    for (const auto& [seq, object] : bySeq)
        EXPECT_NE(object.value("event").toString(), "mqtt problem");
}

// Each hostile broker or file is told once as an mqtt problem while the watch goes on.
TEST_F(MqttSinkTest, AWrongPasswordASilentBrokerAnOpenPasswordFileAndAStrangeCertificateAreToldOnce)
{
    const int silent = freePort();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(silent));
    // Connections complete in the kernel's backlog, and nothing ever answers them.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);

    const QString wrong = m_folder.filePath("wrong"), open = m_folder.filePath("open");
    for (const QString& path : {wrong, open}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("wrong\n");
    }
    QFile::setPermissions(wrong, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

    const struct {
        const char* what;
        int port;
        QString passwordFile;
        bool tls;
        QString told;
    } cases[] = {
        {"a wrong password", m_broker->securePort(), wrong, false, "refused"},
        {"a broker that never answers", silent, {}, false, "no answer"},
        {"a password file others may read", m_broker->securePort(), open, false, "group or others"},
        {"a certificate not trusted", m_broker->tlsPort(), {}, true, "certificate verify failed"},
    };
    for (const auto& c : cases) {
        m_seen.clear();
        settings.setMqttPort(c.port);
        settings.setMqttUsername("rig");
        settings.setMqttPasswordFile(c.passwordFile);
        settings.setMqttTls(c.tls);
        settings.setMqttCaFile(m_folder.filePath("stranger.pem"));
        MqttSink sink(settings, m_channel, {}, nullptr, 1000);
        m_channel.subscribe([&sink](Event& event) {
            if (event.kind == EventKind::Alarm)
                sink.take(event);
        });
        WAIT_EQ(seen(EventKind::MqttProblem), 1, 5000);
        EXPECT_TRUE(detailOf(EventKind::MqttProblem).contains(c.told)) << c.what << ": "
                                                                       << detailOf(EventKind::MqttProblem).toStdString();
        EXPECT_FALSE(detailOf(EventKind::MqttProblem).contains("right")) << c.what;
        // Tried again at the back-off (after 1 s), and not told again; events wait meanwhile.
        m_channel.publish(numbered(1));
        QTest::qWait(1500);
        EXPECT_EQ(seen(EventKind::MqttProblem), 1) << c.what;
        m_channel = EventChannel{};
        m_channel.subscribe([this](Event& event) { m_seen.push_back(event); });
    }
    ::close(listener);
}

// Commands of the command topic: the four words are followed, anything else (a word it does not know,
// bytes that are no word, 10 MB, a flood) is told once and changes nothing; events go on arriving.
TEST_F(MqttSinkTest, HostileCommandsAreToldOnceAndTheWatchGoesOn)
{
    settings.setMqttCommands(true);
    Subscriber subscriber(m_broker->port(), m_root);
    ASSERT_TRUE(subscriber.ready());
    MqttSink sink(settings, m_channel, {});
    m_channel.subscribe([&sink](Event& event) { sink.take(event); });
    QStringList commands;
    QObject::connect(&sink, &MqttSink::command, [&](const QString& word) { commands << word; });
    std::vector<int64_t> seqs;
    std::map<int64_t, QJsonObject> bySeq;
    m_channel.publish(numbered(1));
    WaitFor([&] {
        hear(subscriber, seqs, bySeq);
        return !bySeq.empty();
    }, 10000);
    ASSERT_EQ(bySeq.size(), 1u);

    const QString pub = program("mosquitto_pub");
    const QStringList to = {"-h", "127.0.0.1", "-p", QString::number(m_broker->port()), "-t", m_root + "/command", "-q", "1"};
    ASSERT_EQ(QProcess::execute(pub, to + QStringList{"-m", "grab"}), 0);
    WAIT_EQ(commands, QStringList{"grab"}, 5000);

    QFile big(m_folder.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(10 * 1024 * 1024, 'g'));
    big.close();
    QFile binary(m_folder.filePath("binary"));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    binary.write(QByteArray("\x00\xff\x01grab\x00", 8));
    binary.close();
    ASSERT_EQ(QProcess::execute(pub, to + QStringList{"-f", big.fileName()}), 0);
    ASSERT_EQ(QProcess::execute(pub, to + QStringList{"-f", binary.fileName()}), 0);
    QProcess flood;
    flood.start(pub, to + QStringList{"-l"});
    ASSERT_TRUE(flood.waitForStarted(5000));
    QByteArray lines;
    for (int i = 0; i < 10000; ++i)
        lines += "shutdown " + QByteArray::number(i) + '\n';
    flood.write(lines);
    flood.closeWriteChannel();
    ASSERT_TRUE(flood.waitForFinished(20000));

    m_channel.publish(numbered(2));
    WaitFor([&] {
        hear(subscriber, seqs, bySeq);
        return bySeq.size() >= 2;
    }, 10000);
    EXPECT_EQ(bySeq.size(), 2u) << detailOf(EventKind::MqttProblem).toStdString();
    QTest::qWait(500);
    EXPECT_EQ(seen(EventKind::CommandIgnored), 1);
    EXPECT_TRUE(detailOf(EventKind::CommandIgnored).contains("10485760 bytes")) << detailOf(EventKind::CommandIgnored).toStdString();
    EXPECT_EQ(commands, QStringList{"grab"});
    for (const auto& [seq, object] : bySeq)
        EXPECT_NE(object.value("event").toString(), "command ignored");
}

// The status goes out once a second, and at once when the lamp changes, but a lamp that flickers is
// sent at most every 0.2 s.
TEST_F(MqttSinkTest, TheStatusFollowsTheLampAtMostEveryFifthOfASecond)
{
    MqttSink sink(settings, m_channel, [this] { return m_status; });
    WAIT_TRUE(retained(m_broker->port(), m_root + "/status").startsWith("{\"state\":\"online\""), 5000);
    QProcess sub;
    sub.start(program("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(m_broker->port()), "-t",
                                            m_root + "/status", "-R"});  // no retained message: only what is sent now
    ASSERT_TRUE(sub.waitForStarted(5000));
    QTest::qWait(300);
    sub.readAllStandardOutput();
    // Quiet for 2 s: about one a second.
    QTest::qWait(2000);
    const int quiet = int(sub.readAllStandardOutput().count('\n'));
    // A lamp flipping every 70 ms for about 2 s: faster than the status may follow.
    QElapsedTimer flickering;
    flickering.start();
    for (int i = 0; i < 30; ++i) {
        m_status.lamp = i % 2 ? StatusLamp::Red : StatusLamp::Lime;
        QTest::qWait(70);
    }
    const qint64 flickerMs = flickering.elapsed();
    QTest::qWait(300);
    const QByteArray flicker = sub.readAllStandardOutput();
    const int flips = int(flicker.count('\n'));
    sub.kill();
    sub.waitForFinished(5000);
    EXPECT_GE(quiet, 1);
    EXPECT_LE(quiet, 3);
    // One message each 0.2 s at most (the time the flicker took, on a busy machine more than 2.1 s,
    // and the 0.3 s after), and at least a few as the lamp changes.
    EXPECT_GE(flips, 4) << flicker.toStdString();
    EXPECT_LE(flips, (flickerMs + 300) / MqttSink::kLampAtMostEveryMs + 1) << flicker.toStdString();
    EXPECT_TRUE(flicker.contains("\"lamp\":\"red\"") && flicker.contains("\"lamp\":\"lime\""));
}

// A change of the settings (the Alarm page's) connects anew: the old topics hear the offline word,
// the new ones get the events from then on, none lost between.
TEST_F(MqttSinkTest, AChangedTopicTakesTheEventsFromThenOn)
{
    const QString moved = "lab/rig 2";
    Subscriber subscriber(m_broker->port(), m_root);
    Subscriber movedSubscriber(m_broker->port(), moved);
    ASSERT_TRUE(subscriber.ready() && movedSubscriber.ready());
    MqttSink sink(settings, m_channel, [this] { return m_status; });
    m_channel.subscribe([&sink](Event& event) { sink.take(event); });
    std::vector<int64_t> seqs, movedSeqs;
    std::map<int64_t, QJsonObject> bySeq, movedBySeq;
    for (int i = 1; i <= 5; ++i)
        m_channel.publish(numbered(i));
    WaitFor([&] {
        hear(subscriber, seqs, bySeq);
        return bySeq.size() >= 5;
    }, 10000);
    ASSERT_EQ(bySeq.size(), 5u);

    settings.setMqttTopic(moved);
    // The page's change is taken once the loop runs: events from then on go to the new topics.
    QTest::qWait(100);
    for (int i = 6; i <= 10; ++i)
        m_channel.publish(numbered(i));
    WaitFor([&] {
        for (const QString& line : movedSubscriber.take()) {
            if (line.startsWith(moved + "/event "))
                movedBySeq[QJsonDocument::fromJson(line.mid(moved.size() + 7).toUtf8()).object().value("seq").toInteger()] = {};
        }
        return movedBySeq.size() >= 5;
    }, 10000);
    EXPECT_EQ(movedBySeq.size(), 5u);
    EXPECT_EQ(movedBySeq.begin()->first, 6);
    EXPECT_EQ(retained(m_broker->port(), m_root + "/status"), "{\"state\":\"offline\"}");
    WAIT_TRUE(retained(m_broker->port(), moved + "/status").startsWith("{\"state\":\"online\""), 5000);
    EXPECT_EQ(seen(EventKind::MqttProblem), 0) << detailOf(EventKind::MqttProblem).toStdString();
}

// Past the bound of events waiting for a broker that answers nothing, the oldest waiting go (never
// one the broker may already hold), told once; the rest arrive in order once it answers again.
TEST_F(MqttSinkTest, PastTheBoundTheOldestWaitingAreDroppedAndThatIsToldOnce)
{
    Subscriber subscriber(m_broker->port(), m_root);
    ASSERT_TRUE(subscriber.ready());
    MqttSink sink(settings, m_channel, {});
    m_channel.subscribe([&sink](Event& event) { sink.take(event); });
    m_channel.publish(numbered(1));
    std::vector<int64_t> seqs;
    std::map<int64_t, QJsonObject> bySeq;
    WaitFor([&] {
        hear(subscriber, seqs, bySeq);
        return !bySeq.empty();
    }, 10000);
    ASSERT_EQ(bySeq.size(), 1u);

    constexpr int kMore = MqttClient::kWaitingBound + MqttClient::kInFlight + 200;
    m_broker->pause(true);
    for (int i = 2; i <= kMore + 1; ++i)
        m_channel.publish(numbered(i));
    WAIT_EQ(seen(EventKind::MqttProblem), 1, 5000);
    EXPECT_TRUE(detailOf(EventKind::MqttProblem).contains("oldest")) << detailOf(EventKind::MqttProblem).toStdString();
    m_broker->pause(false);
    WaitFor([&] {
        hear(subscriber, seqs, bySeq);
        return bySeq.size() >= size_t(1 + MqttClient::kWaitingBound);
    }, 20000);
    QTest::qWait(300);
    hear(subscriber, seqs, bySeq);
    // The first, those in flight when the broker froze, and the newest that fit.
    EXPECT_EQ(bySeq.size(), size_t(1 + MqttClient::kWaitingBound));
    EXPECT_EQ(bySeq.rbegin()->first, kMore + 1);
    int64_t highest = 0;
    for (const int64_t seq : seqs) {
        EXPECT_TRUE(seq >= highest) << seq << " after " << highest;
        highest = std::max(highest, seq);
    }
    EXPECT_EQ(seen(EventKind::MqttProblem), 1);
}
