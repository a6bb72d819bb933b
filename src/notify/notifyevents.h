#pragma once
// What the command, the web hook and the desktop notice share: which events they get, the
// instance's name, and a queue that holds each event until its snapshot is on the disk (or failed),
// so that what they are given names a file that is there, in the order of the events.

#include "events/event.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

class SettingsModel;

// [notify] events: "all" is every event but the outside sinks' own failures, anything else the
// alarms (the main alarm's and the zones', their starts and ends).
bool notifyTakes(const QString& choice, EventKind kind);
// An alarm's start, the main one's or a zone's: what the desktop notice tells of.
bool isAlarmStart(EventKind kind);

// The instance's name as the broker's topics and the JSON have it.
QString notifyInstance(const SettingsModel& settings);

// Events in, in order; each comes out once its snapshot is settled, the snapshot's file name in
// Event::snapshot when it was saved. A snapshot the writer has not settled after kSettleMs comes out
// without its name. The picture, valid only while an event is published, is never kept.
class SettledEvents : public QObject {
    Q_OBJECT

public:
    static constexpr int kSettleMs = 5000;
    static constexpr int kLookMs = 20;

    explicit SettledEvents(std::function<void(Event)> out, QObject* parent = nullptr);

    void push(const Event& event);

private:
    void release();

    std::function<void(Event)> m_out;
    std::deque<std::pair<Event, int>> m_waiting;  // with the looks it has had
    QTimer m_look;
};
