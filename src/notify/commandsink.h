#pragma once
// The user's command of [notify] command, started for each event [notify] events names, with the
// event's fields in its environment (PLINDO_ and the column's name, upper case, spaces as '_'), the
// working folder in PLINDO_FOLDER and the instance's name in PLINDO_INSTANCE. It is split like a
// desktop entry's Exec and started without a shell, from the window's event loop: starting it and
// hearing it end never wait. At most kRunning run at once, kWaiting more wait; each is ended after
// [notify] timeout seconds. A command that fails (a status other than 0, a signal, the timeout, or
// no start at all) is told as a "command failed" event with the first kErrorBytes of its standard
// error.

#include "events/event.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class EventChannel;
class QProcess;
class SettingsModel;
class SettledEvents;

class CommandSink : public QObject {
    Q_OBJECT

public:
    static constexpr int kRunning = 4;
    static constexpr int kWaiting = 100;
    static constexpr int kErrorBytes = 4096;

    // folder: the working folder the clip and snapshot names lie in.
    CommandSink(SettingsModel& settings, EventChannel& channel, std::function<QString()> folder,
        QObject* parent = nullptr);
    ~CommandSink() override;

    void take(const Event& event);

    // The environment a command gets for event: the program's own, with the event's.
    static QProcessEnvironment environmentFor(const Event& event, const QString& folder, const QString& instance);

private:
    struct Start {
        QStringList words;
        QProcessEnvironment environment;
        QString folder;
    };
    void enqueue(const Event& event);
    void startWaiting();
    void launch(const Start& start);
    void failed(const QString& detail);

    SettingsModel& m_settings;
    EventChannel& m_channel;
    std::function<QString()> m_folder;
    SettledEvents* m_settled = nullptr;
    std::deque<Start> m_waiting;
    int m_running = 0;
    bool m_droppedTold = false;  // the full queue was told; again once it has emptied
    QString m_splitToldFor;      // the command line whose split failed was told
};
