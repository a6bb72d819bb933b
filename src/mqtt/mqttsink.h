#pragma once
// The broker's sink on the event channel: each event becomes its JSON with the next number of this
// run and is handed to the client's own thread; the watch's status goes out at most once a second,
// and at once when the lamp changes (but never more often than every 0.2 s). Nothing here waits for
// the network. What the broker says back comes as events on the channel: mqtt problem, command
// ignored.

#include "events/eventjson.h"
#include "mqtt/mqttclient.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <functional>

class EventChannel;
class SettingsModel;
struct Event;

class MqttSink : public QObject {
    Q_OBJECT

public:
    static constexpr int kStatusEveryMs = 1000;
    static constexpr int kLampAtMostEveryMs = 200;

    // status: the watch as it is now, read on this thread. The broker of the settings is used from the
    // start, and again after each change of them.
    MqttSink(SettingsModel& settings, EventChannel& channel, std::function<WatchStatus()> status,
        QObject* parent = nullptr, int answerTimeoutMs = MqttClient::kAnswerTimeoutMs);
    // Says offline to the broker and leaves (for at most a second).
    ~MqttSink() override;

    void take(const Event& event);

signals:
    // A command of the command topic, with commands on: grab, start, end, connect.
    void command(const QString& word);
    // The broker takes the events again after a problem was told.
    void problemGone();

private:
    void restart();
    void sendStatus();
    void followStatus();

    SettingsModel& m_settings;
    EventChannel& m_channel;
    std::function<WatchStatus()> m_status;
    int m_answerTimeoutMs;
    MqttConfig m_config;
    QThread m_thread;
    MqttClient* m_client = nullptr;
    int64_t m_seq = 0;
    QTimer m_restart;
    QTimer m_statusWatch;
    QElapsedTimer m_sinceStatus;
    StatusLamp m_lampSent = StatusLamp::Grey;
};
