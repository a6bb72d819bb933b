/*
 * Decides which events the outside sinks get and holds each until its snapshot is settled. push()
 * queues a copy and looks at once; release() hands out from the front and stops at the first
 * unsettled event, which keeps the order. While something waits, m_look calls release() again.
 */
#include "notify/notifyevents.h"

#include "events/eventjson.h"
#include "mqtt/mqttconfig.h"
#include "settings/settingsmodel.h"

#include <QSysInfo>

bool isAlarmStart(EventKind kind)
{
    return kind == EventKind::Alarm || kind == EventKind::ZoneAlarm;
}

bool notifyTakes(const QString& choice, EventKind kind)
{
    if (isOutsideSinkFailure(kind))
        return false;
    if (choice.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return true;
    return kind == EventKind::Alarm || kind == EventKind::AlarmEnd || kind == EventKind::ZoneAlarm
        || kind == EventKind::ZoneAlarmEnd;
}

QString notifyInstance(const SettingsModel& settings)
{
    return mqttInstanceName(settings.instanceName(), QSysInfo::machineHostName());
}

SettledEvents::SettledEvents(std::function<void(Event)> out, QObject* parent)
    : QObject(parent), m_out(std::move(out)), m_look(this)
{
    m_look.setInterval(kLookMs);
    connect(&m_look, &QTimer::timeout, this, &SettledEvents::release);
}

void SettledEvents::push(const Event& event)
{
    Event kept = event;
    kept.picture = nullptr;
    m_waiting.emplace_back(std::move(kept), 0);
    release();
}

void SettledEvents::release()
{
    constexpr int kLooks = kSettleMs / kLookMs;
    while (!m_waiting.empty()) {
        auto& [event, looks] = m_waiting.front();
        if (event.shot) {
            const SnapshotTicket::State state = event.shot->state;
            // Only the front event's looks are counted: 5000 / 20 gives 250 of them before it goes
            // out without a name.
            if (state == SnapshotTicket::State::Queued && looks++ < kLooks)
                break;
            if (state == SnapshotTicket::State::Saved)
                event.snapshot = event.shot->fileName;
        }
        // Taken off the queue before the call, since m_out may lead to another push() and so into
        // release() again.
        Event out = std::move(event);
        m_waiting.pop_front();
        m_out(std::move(out));
    }
    if (m_waiting.empty())
        m_look.stop();
    else if (!m_look.isActive())
        m_look.start();
}
