/*
 * Shows an alarm's start as a desktop notification over D-Bus. take() lets alarm starts through
 * while the notice is on, SettledEvents holds each until its snapshot is settled, and show()
 * builds the text and sends the call without waiting for the answer. That comes back through a
 * watcher and either goes to failed() or clears m_failingTold, the flag that keeps a lasting
 * failure from being told at each alarm.
 */
#include "notify/desktopnotice.h"

#include "events/eventchannel.h"
#include "notify/notifyevents.h"
#include "settings/settingsmodel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

DesktopNotice::DesktopNotice(SettingsModel& settings, EventChannel& channel, std::function<QString()> folder,
    QObject* parent)
    : QObject(parent), m_settings(settings), m_channel(channel), m_folder(std::move(folder))
{
    m_settled = new SettledEvents([this](Event event) { show(event); }, this);
    // Reaching the session bus the first time waits for its greeting: done from the event loop as
    // soon as the notice is on, not inside the first alarm's frame.
    const auto reachBus = [this] {
        // The result can be dropped: Qt keeps the session connection, and later calls get the same
        // one.
        if (m_settings.notifyDesktop())
            QTimer::singleShot(0, this, [] { QDBusConnection::sessionBus(); });
    };
    connect(&m_settings, &SettingsModel::notifyDesktopChanged, this, reachBus);
    reachBus();
}

void DesktopNotice::take(const Event& event)
{
    if (!m_settings.notifyDesktop() || !isAlarmStart(event.kind))
        return;
    m_settled->push(event);
}

void DesktopNotice::show(const Event& event)
{
    // Reached already when the notice was turned on; a local socket, not the network.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        failed(QStringLiteral("no session bus: ") + bus.lastError().message());
        return;
    }
    const QString instance = m_settings.instanceName().trimmed();
    // A zone "Gate" on an instance "North" gives "Alarm in Gate (North)".
    QString summary = event.zone.isEmpty() ? QStringLiteral("Alarm") : QStringLiteral("Alarm in ") + event.zone;
    if (!instance.isEmpty())
        summary += QStringLiteral(" (") + instance + ')';
    QString body = event.time.toString(QStringLiteral("HH:mm:ss"));
    // Asks whether both are there, not whether they are non-zero: a limit of 0 is still shown.
    if (event.count && event.limit)
        body += QStringLiteral(": count %1 over the limit %2").arg(*event.count).arg(*event.limit);

    QVariantMap hints;
    if (!event.snapshot.isEmpty()) {
        const QString folder = m_folder ? m_folder() : QString();
        const QString path = QFileInfo(QDir(folder), event.snapshot).absoluteFilePath();
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(path).toString());
    }
    // The notification service expects a byte here, and a plain int would go out as another D-Bus
    // type; 2 is critical.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), QStringLiteral("Notify"));
    // Types and order must match Notify's signature: the 0 replaces no earlier notice, the empty
    // list offers no actions, and -1 leaves the duration to the service.
    call << QStringLiteral("plindocam") << uint(0) << QStringLiteral("plindocam") << summary << body << QStringList()
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        const QDBusPendingReply<uint> reply = *answer;
        if (reply.isError()) {
            failed(reply.error().message().isEmpty() ? reply.error().name() : reply.error().message());
            return;
        }
        m_failingTold = false;
    });
}

void DesktopNotice::failed(const QString& detail)
{
    if (m_failingTold)
        return;
    m_failingTold = true;
    Event event;
    event.kind = EventKind::NoticeFailed;
    event.detail = QStringLiteral("the desktop notice could not be shown: ") + detail;
    m_channel.publish(std::move(event));
}
