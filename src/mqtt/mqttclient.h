#pragma once
// The connection to the broker. It lives on a thread of its own (the sink's thread only posts to
// it), and the client library's network loop runs on another that the library starts
// (mosquitto_loop_start): no call here ever waits for the network on the frame's thread.
//
// The library is Debian's libmosquitto, the client of the Eclipse broker: small, plain C, kept up
// for years, it does MQTT 3.1.1 and 5, TLS, the last will, QoS 1 and 2, and reconnects with a
// back-off of its own.

#include "mqtt/mqttconfig.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

struct mosquitto;

class MqttClient : public QObject {
    Q_OBJECT

public:
    // How many events wait while the broker is away (about 1 KB each): past it the oldest go.
    static constexpr int kWaitingBound = 10000;
    // Events handed to the library at once, not yet acknowledged by the broker.
    static constexpr int kInFlight = 100;
    // The back-off between attempts to reach the broker grows to this.
    static constexpr int kBackoffMaximumS = 10;
    // A broker that has not answered this long after an attempt began is told.
    static constexpr int kAnswerTimeoutMs = 10000;

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    // All of these run on the client's thread (the sink calls them queued).
    void start(const MqttConfig& config, int answerTimeoutMs = kAnswerTimeoutMs);
    void publishEvent(const QByteArray& json);
    void publishStatus(const QByteArray& json);
    // The offline word, retained, then a clean goodbye: waits at most timeoutMs for the broker.
    void stop(int timeoutMs = 1000);

signals:
    // Something about the broker the user must hear, told once until it has gone away.
    void problem(const QString& detail);
    void connected();
    // Connected again after a problem was told.
    void problemGone();
    // A command of the command topic that this program follows: grab, start, end, connect.
    void command(const QString& word);
    // The first message on the command topic that is not one, until the next connection.
    void commandIgnored(const QString& detail);

private:
    void connectedNow(int rc);
    void disconnectedNow();
    void published(int mid);
    void heardError(const QString& error);
    void pump();
    void tell(const QString& detail);
    void teardown();
    QString where() const;

    struct Message {
        QByteArray payload;
        int mid = 0;  // while in flight
    };

    MqttConfig m_config;
    mosquitto* m_mosq = nullptr;
    bool m_connected = false;
    bool m_problemTold = false;
    bool m_droppingTold = false;
    qint64 m_dropped = 0;
    std::deque<Message> m_waiting;   // in order; the first m_inFlight of them handed to the library
    int m_inFlight = 0;
    QByteArray m_status;
    QTimer m_answer;
    int m_answerTimeoutMs = kAnswerTimeoutMs;
    QString m_lastError;  // the library's last word of trouble (TLS refused, ...)

    // Which connection is the one now: news of one before it is dropped.
    std::atomic<int> m_generation{0};
    // Set on the library's thread.
    std::atomic<bool> m_ignoredTold{false};
    std::atomic<int> m_commandsWaiting{0};
    // At the end: the acknowledgements the library's thread heard, so that stop knows the offline
    // word arrived (it may be acknowledged before its publication has even returned).
    std::mutex m_endMutex;
    bool m_ending = false;
    std::set<int> m_endAcknowledged;

    friend struct MqttCallbacks;
};
