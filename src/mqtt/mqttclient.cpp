#include "mqtt/mqttclient.h"

#include "events/eventjson.h"

#include <QMetaObject>
#include <QFile>

#include <mosquitto.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr int kKeepAliveS = 10;
// A command is a word: anything longer is not one, and is not kept.
constexpr qsizetype kCommandMaximum = 1024;
constexpr const char* kCommands[] = {"grab", "start", "end", "connect"};

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString commandDetail(const QByteArray& payload)
{
    if (payload.size() > kCommandMaximum)
        return QStringLiteral("a command message of %1 bytes").arg(payload.size());
    const QString text = QString::fromUtf8(payload);
    bool printable = text.size() <= 40 && text.toUtf8() == payload;
    for (const QChar c : text)
        printable = printable && c.isPrint();
    if (!printable)
        return QStringLiteral("a command message of %1 bytes that is not a word").arg(payload.size());
    return QStringLiteral("\"%1\" is not a command").arg(text);
}

}  // namespace

// The library calls these on its own network thread: each only posts what it heard to the client's.
struct MqttCallbacks {
    static void onConnect(mosquitto*, void* self, int rc)
    {
        auto* client = static_cast<MqttClient*>(self);
        QMetaObject::invokeMethod(client, [client, rc, now = client->m_generation.load()] {
            if (now == client->m_generation)
                client->connectedNow(rc);
        }, Qt::QueuedConnection);
    }
    static void onDisconnect(mosquitto*, void* self, int)
    {
        auto* client = static_cast<MqttClient*>(self);
        QMetaObject::invokeMethod(client, [client, now = client->m_generation.load()] {
            if (now == client->m_generation)
                client->disconnectedNow();
        }, Qt::QueuedConnection);
    }
    static void onPublish(mosquitto*, void* self, int mid)
    {
        auto* client = static_cast<MqttClient*>(self);
        {
            const std::lock_guard lock(client->m_endMutex);
            if (client->m_ending)
                client->m_endAcknowledged.insert(mid);
        }
        QMetaObject::invokeMethod(client, [client, mid, now = client->m_generation.load()] {
            if (now == client->m_generation)
                client->published(mid);
        }, Qt::QueuedConnection);
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message)
    {
        // Sorted out here, so that a flood of messages costs the client's thread nothing but the first
        // it ignores and one of each command while that waits.
        auto* client = static_cast<MqttClient*>(self);
        const qsizetype length = message->payloadlen;
        if (length <= kCommandMaximum) {
            const QByteArray word = QByteArray(static_cast<const char*>(message->payload), length).trimmed();
            for (int i = 0; i < int(std::size(kCommands)); ++i) {
                if (word != kCommands[i])
                    continue;
                if ((client->m_commandsWaiting.fetch_or(1 << i) & (1 << i)) == 0) {
                    QMetaObject::invokeMethod(client, [client, i] {
                        client->m_commandsWaiting.fetch_and(~(1 << i));
                        emit client->command(QString::fromLatin1(kCommands[i]));
                    }, Qt::QueuedConnection);
                }
                return;
            }
        }
        if (client->m_ignoredTold.exchange(true))
            return;
        const QByteArray head(static_cast<const char*>(message->payload), std::min<qsizetype>(length, kCommandMaximum + 1));
        const QString detail = length > kCommandMaximum ? QStringLiteral("a command message of %1 bytes").arg(length)
                                                        : commandDetail(head);
        QMetaObject::invokeMethod(client, [client, detail] { emit client->commandIgnored(detail); }, Qt::QueuedConnection);
    }
    static void onLog(mosquitto*, void* self, int level, const char* text)
    {
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0)
            return;
        auto* client = static_cast<MqttClient*>(self);
        QMetaObject::invokeMethod(client, [client, error = QString::fromUtf8(text), now = client->m_generation.load()] {
            if (now == client->m_generation)
                client->heardError(error);
        }, Qt::QueuedConnection);
    }
};

MqttClient::MqttClient(QObject* parent) : QObject(parent), m_answer(this)
{
    m_answer.setSingleShot(true);
    connect(&m_answer, &QTimer::timeout, this, [this] {
        QString detail = QStringLiteral("no answer from the broker at %1").arg(where());
        if (!m_lastError.isEmpty())
            detail += QStringLiteral(" (%1)").arg(m_lastError);
        tell(detail);
    });
}

MqttClient::~MqttClient()
{
    teardown();
}

QString MqttClient::where() const
{
    return QStringLiteral("%1:%2").arg(m_config.host).arg(m_config.port);
}

void MqttClient::tell(const QString& detail)
{
    if (m_problemTold)
        return;
    m_problemTold = true;
    emit problem(detail);
}

void MqttClient::start(const MqttConfig& config, int answerTimeoutMs)
{
    teardown();
    // What the connection before this one said, still on its way here, is no longer news.
    ++m_generation;
    m_config = config;
    m_answerTimeoutMs = answerTimeoutMs;
    m_connected = false;
    m_problemTold = false;
    m_inFlight = 0;
    for (Message& message : m_waiting)
        message.mid = 0;
    if (m_config.host.isEmpty()) {
        // No broker any more: nothing is kept for one.
        m_waiting.clear();
        return;
    }
    initialiseLibrary();

    QString password;
    if (!m_config.passwordFile.isEmpty()) {
        const PasswordRead read = readPasswordFile(m_config.passwordFile);
        if (!read.problem.isEmpty()) {
            tell(read.problem);
            return;
        }
        password = read.password;
    }
    // A session of its own each time: what the broker has not acknowledged waits here, not there.
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) {
        tell(QStringLiteral("the MQTT client could not be made"));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m_mosq, kInFlight);
    mosquitto_reconnect_delay_set(m_mosq, 1, kBackoffMaximumS, true);
    mosquitto_connect_callback_set(m_mosq, &MqttCallbacks::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttCallbacks::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttCallbacks::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttCallbacks::onMessage);
    mosquitto_log_callback_set(m_mosq, &MqttCallbacks::onLog);
    const QByteArray offline = offlineStatusJson();
    mosquitto_will_set(m_mosq, m_config.statusTopic().toUtf8().constData(), int(offline.size()), offline.constData(),
        1, true);
    if (!m_config.username.isEmpty()) {
        mosquitto_username_pw_set(m_mosq, m_config.username.toUtf8().constData(),
            m_config.passwordFile.isEmpty() ? nullptr : password.toUtf8().constData());
    }
    if (m_config.tls) {
        const QByteArray caFile = QFile::encodeName(m_config.caFile);
        const int rc = mosquitto_tls_set(m_mosq, m_config.caFile.isEmpty() ? nullptr : caFile.constData(),
            m_config.caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            tell(QStringLiteral("TLS to the broker cannot be set up: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
            teardown();
            return;
        }
    }
    // A broker down now is no reason to stop: the library's loop tries again at its back-off.
    mosquitto_connect_async(m_mosq, m_config.host.toUtf8().constData(), m_config.port, kKeepAliveS);
    const int rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        tell(QStringLiteral("the MQTT client's thread could not start: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
        teardown();
        return;
    }
    m_answer.start(m_answerTimeoutMs);
}

void MqttClient::teardown()
{
    m_answer.stop();
    if (!m_mosq)
        return;
    // A clean goodbye ends the library's loop; one still trying to connect is ended outright.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, !m_connected);
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_connected = false;
}

void MqttClient::heardError(const QString& error)
{
    m_lastError = error;
    // A certificate refused is no reason to wait for the answer time: it will not change by itself.
    if (!m_connected && error.contains(QLatin1String("OpenSSL Error")))
        tell(QStringLiteral("TLS with the broker at %1 failed: %2").arg(where(), error));
}

void MqttClient::connectedNow(int rc)
{
    if (!m_mosq)
        return;
    if (rc != 0) {
        // Refused (a wrong password, a name it does not know): said once, tried again at the back-off.
        tell(QStringLiteral("the broker at %1 refused us: %2").arg(where(), QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    m_answer.stop();
    m_connected = true;
    if (m_problemTold)
        emit problemGone();
    m_problemTold = false;
    m_droppingTold = false;
    m_ignoredTold = false;
    m_lastError.clear();
    if (m_config.commands)
        mosquitto_subscribe(m_mosq, nullptr, m_config.commandTopic().toUtf8().constData(), 1);
    if (!m_status.isEmpty())
        mosquitto_publish(m_mosq, nullptr, m_config.statusTopic().toUtf8().constData(), int(m_status.size()),
            m_status.constData(), 1, true);
    emit connected();
    pump();
}

void MqttClient::disconnectedNow()
{
    if (!m_mosq || !m_connected)
        return;
    m_connected = false;
    // What the broker never acknowledged goes again, in order, after the next connection.
    for (Message& message : m_waiting)
        message.mid = 0;
    m_inFlight = 0;
    m_answer.start(m_answerTimeoutMs);
}

void MqttClient::published(int mid)
{
    // Acknowledged in order as a rule, but looked for all the same: a resent one may come late.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && it->mid != 0; ++it) {
        if (it->mid == mid) {
            m_waiting.erase(it);
            --m_inFlight;
            break;
        }
    }
    pump();
}

void MqttClient::publishEvent(const QByteArray& json)
{
    if (!m_config.host.isEmpty() && qsizetype(m_waiting.size()) >= kWaitingBound) {
        // Oldest first, never one in flight: that one the broker may yet take.
        auto oldest = m_waiting.begin();
        while (oldest != m_waiting.end() && oldest->mid != 0)
            ++oldest;
        if (oldest != m_waiting.end()) {
            m_waiting.erase(oldest);
            ++m_dropped;
            if (!m_droppingTold) {
                m_droppingTold = true;
                emit problem(QStringLiteral("the broker at %1 is away too long: past %2 events waiting, the oldest "
                                            "are dropped").arg(where()).arg(kWaitingBound));
            }
        }
    }
    if (m_config.host.isEmpty())
        return;
    m_waiting.push_back({json, 0});
    pump();
}

void MqttClient::pump()
{
    if (!m_mosq || !m_connected)
        return;
    const QByteArray topic = m_config.eventTopic().toUtf8();
    for (Message& message : m_waiting) {
        if (m_inFlight >= kInFlight)
            break;
        if (message.mid != 0)
            continue;
        int mid = 0;
        if (mosquitto_publish(m_mosq, &mid, topic.constData(), int(message.payload.size()), message.payload.constData(),
                m_config.qos, false) != MOSQ_ERR_SUCCESS)
            break;  // the connection just went: the disconnection hands them back
        message.mid = mid;
        ++m_inFlight;
    }
}

void MqttClient::publishStatus(const QByteArray& json)
{
    m_status = json;
    if (m_mosq && m_connected)
        mosquitto_publish(m_mosq, nullptr, m_config.statusTopic().toUtf8().constData(), int(json.size()),
            json.constData(), 1, true);
}

void MqttClient::stop(int timeoutMs)
{
    if (m_mosq && m_connected) {
        const QByteArray offline = offlineStatusJson();
        int mid = 0;
        {
            const std::lock_guard lock(m_endMutex);
            m_ending = true;
        }
        if (mosquitto_publish(m_mosq, &mid, m_config.statusTopic().toUtf8().constData(), int(offline.size()),
                offline.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
            // Only at the end, and bounded: the acknowledgement comes on the library's thread.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            const auto delivered = [&] {
                const std::lock_guard lock(m_endMutex);
                return m_endAcknowledged.contains(mid);
            };
            while (!delivered() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::lock_guard lock(m_endMutex);
        m_ending = false;
        m_endAcknowledged.clear();
    }
    teardown();
    m_config = MqttConfig{};
}
