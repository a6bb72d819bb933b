/*
 * Carries events and the status from the sink's thread to an MQTT client on a thread of its own,
 * and brings the client's news back. Calls to the client are posted to its event loop, so they run
 * there in the order they were made. Its problems return as events on the channel, and each new
 * connection makes the sink send a fresh status. A timer looks at the status between connections,
 * and a change of settings replaces the connection.
 */
#include "mqtt/mqttsink.h"

#include "events/eventchannel.h"
#include "settings/settingsmodel.h"

#include <QSysInfo>
#include <QMetaObject>

namespace {

// Often enough that a lamp's change goes out at once; the status itself costs nothing to read.
constexpr int kStatusLookMs = 20;

}  // namespace

MqttSink::MqttSink(SettingsModel& settings, EventChannel& channel, std::function<WatchStatus()> status, QObject* parent,
    int answerTimeoutMs)
    : QObject(parent), m_settings(settings), m_channel(channel), m_status(std::move(status)),
      m_answerTimeoutMs(answerTimeoutMs), m_restart(this), m_statusWatch(this)
{
    m_thread.setObjectName(QStringLiteral("mqtt"));
    // Made without a parent, since Qt does not move an object that has one to another thread; the
    // destructor deletes it.
    m_client = new MqttClient;
    m_client->moveToThread(&m_thread);
    m_thread.start();

    // With the sink as context the slot is queued to the sink's thread, so the channel is not
    // called from the client's.
    connect(m_client, &MqttClient::problem, this, [this](const QString& detail) {
        Event event;
        event.kind = EventKind::MqttProblem;
        event.detail = detail;
        m_channel.publish(std::move(event));
    });
    connect(m_client, &MqttClient::commandIgnored, this, [this](const QString& detail) {
        Event event;
        event.kind = EventKind::CommandIgnored;
        event.detail = detail;
        m_channel.publish(std::move(event));
    });
    connect(m_client, &MqttClient::command, this, &MqttSink::command);
    connect(m_client, &MqttClient::problemGone, this, &MqttSink::problemGone);
    connect(m_client, &MqttClient::connected, this, &MqttSink::sendStatus);

    // A change of the settings, in the Alarm page or several at once, connects anew once.
    m_restart.setSingleShot(true);
    // Fires once control is back in the event loop; a start while it is pending only restarts it,
    // so five changes in a row give one restart.
    m_restart.setInterval(0);
    connect(&m_restart, &QTimer::timeout, this, &MqttSink::restart);
    for (auto changed : {&SettingsModel::mqttHostChanged, &SettingsModel::mqttTopicChanged,
             &SettingsModel::mqttUsernameChanged, &SettingsModel::mqttPasswordFileChanged,
             &SettingsModel::mqttCaFileChanged, &SettingsModel::instanceNameChanged})
        connect(&m_settings, changed, &m_restart, qOverload<>(&QTimer::start));
    for (auto changed : {&SettingsModel::mqttPortChanged, &SettingsModel::mqttQosChanged})
        connect(&m_settings, changed, &m_restart, qOverload<>(&QTimer::start));
    for (auto changed : {&SettingsModel::mqttTlsChanged, &SettingsModel::mqttCommandsChanged})
        connect(&m_settings, changed, &m_restart, qOverload<>(&QTimer::start));

    m_statusWatch.setInterval(kStatusLookMs);
    connect(&m_statusWatch, &QTimer::timeout, this, &MqttSink::followStatus);
    restart();
}

MqttSink::~MqttSink()
{
    // Must come before quit, as it needs the client's event loop still running. It blocks until
    // the offline status is acknowledged or stop's time is up, and the client is deleted only
    // after its thread has ended.
    QMetaObject::invokeMethod(m_client, [client = m_client] { client->stop(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_client;
}

void MqttSink::restart()
{
    const MqttConfig config = mqttConfig(m_settings, QSysInfo::machineHostName());
    const bool wasOn = !m_config.host.isEmpty();
    m_config = config;
    QMetaObject::invokeMethod(m_client, [client = m_client, config, wasOn, timeout = m_answerTimeoutMs] {
        // The old connection says offline on its own status topic before start takes the new
        // config, which may name another topic.
        if (wasOn)
            client->stop();
        client->start(config, timeout);
    }, Qt::QueuedConnection);
    if (m_config.host.isEmpty() || !m_status)
        m_statusWatch.stop();
    else
        m_statusWatch.start();
}

void MqttSink::take(const Event& event)
{
    if (m_config.host.isEmpty() || isOutsideSinkFailure(event.kind))
        return;
    // The JSON and its sequence number are made here, not on the client's thread, so numbers
    // follow the order of take and skipped events use none.
    QMetaObject::invokeMethod(m_client, [client = m_client, json = eventJson(event, m_config.instance, ++m_seq)] {
        client->publishEvent(json);
    }, Qt::QueuedConnection);
}

void MqttSink::sendStatus()
{
    if (!m_status || m_config.host.isEmpty())
        return;
    const WatchStatus status = m_status();
    m_lampSent = status.lamp;
    m_sinceStatus.start();
    QMetaObject::invokeMethod(m_client, [client = m_client, json = statusJson(status)] { client->publishStatus(json); },
        Qt::QueuedConnection);
}

void MqttSink::followStatus()
{
    // Before the first status there is no elapsed time, so one counts as due. A lamp that changes
    // and changes back before the shorter gap has passed sends nothing.
    const qint64 since = m_sinceStatus.isValid() ? m_sinceStatus.elapsed() : kStatusEveryMs;
    if (since >= kStatusEveryMs || (since >= kLampAtMostEveryMs && m_status().lamp != m_lampSent))
        sendStatus();
}
