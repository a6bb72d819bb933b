#pragma once
// The web hook of [notify] webhook: each event [notify] events names is posted as its JSON (the
// broker's layout) to the URL, one at a time and in order, from the window's event loop. A 2xx answer
// is success; anything else (another status, no answer in kAnswerS, no connection) keeps the event at
// the head of the queue and it is tried again after a back-off of at most kBackoffMaximumS. The first
// failure is told as a "webhook failed" event, and again only after a success. At most kWaitingBound
// events wait; past it the oldest are dropped and that is told once.

#include "events/event.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <deque>

class EventChannel;
class QNetworkAccessManager;
class QNetworkReply;
class SettingsModel;
class SettledEvents;

class WebhookSink : public QObject {
    Q_OBJECT

public:
    static constexpr int kAnswerS = 10;
    static constexpr int kBackoffMaximumS = 10;
    static constexpr int kWaitingBound = 10000;

    WebhookSink(SettingsModel& settings, EventChannel& channel, QObject* parent = nullptr);
    ~WebhookSink() override;

    void take(const Event& event);

private:
    void enqueue(const Event& event);
    void sendHead();
    void answered(QNetworkReply* reply);
    void failed(const QString& detail);

    SettingsModel& m_settings;
    EventChannel& m_channel;
    QNetworkAccessManager* m_network = nullptr;
    SettledEvents* m_settled = nullptr;
    std::deque<QByteArray> m_waiting;  // the JSON of each event, oldest first
    QNetworkReply* m_sending = nullptr;
    QTimer m_retry;
    int m_backoffS = 0;
    int64_t m_seq = 0;
    bool m_failingTold = false;
    bool m_droppedTold = false;
};
