#pragma once
// The desktop's notice of an alarm, with [notify] desktop on: a notification through the session
// bus's org.freedesktop.Notifications, the snapshot as its image when one was saved. The call is
// sent and its answer heard later; the first that fails (no bus, no notification service) is told as
// a "notice failed" event, and again only after one has been shown.

#include "events/event.h"

#include <QObject>
#include <QString>

class EventChannel;
class SettingsModel;
class SettledEvents;

class DesktopNotice : public QObject {
    Q_OBJECT

public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";

    DesktopNotice(SettingsModel& settings, EventChannel& channel, std::function<QString()> folder,
        QObject* parent = nullptr);

    void take(const Event& event);

private:
    void show(const Event& event);
    void failed(const QString& detail);

    SettingsModel& m_settings;
    EventChannel& m_channel;
    std::function<QString()> m_folder;
    SettledEvents* m_settled = nullptr;
    bool m_failingTold = false;
};
