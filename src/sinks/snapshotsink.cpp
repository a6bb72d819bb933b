#include "sinks/snapshotsink.h"

#include "image/baseimage.h"
#include "sinks/snapshotfile.h"
#include "settings/settingsmodel.h"
#include "writer/filewriter.h"

#include <QPointer>

#include <algorithm>
#include <memory>

SnapshotSink::SnapshotSink(FileWriter& writer, SettingsModel& settings, std::function<QString()> folder, QObject* parent)
    : QObject(parent), m_writer(writer), m_settings(settings), m_folder(std::move(folder))
{
}

void SnapshotSink::take(Event& event)
{
    const bool alarm = event.kind == EventKind::Alarm || event.kind == EventKind::ZoneAlarm;
    if (!event.picture || (event.kind != EventKind::Snapshot && !alarm))
        return;
    auto picture = std::make_shared<tbw32image>();
    picture->CopyFrom(*event.picture);
    auto ticket = std::make_shared<SnapshotTicket>();
    event.shot = ticket;
    // Shots still queued took numbers from the counter's place on: the writer steps over the files
    // they become, so a search from the lowest is right and never replaces one.
    const int32_t first = std::max(m_settings.shotCount(), 0);
    auto next = std::make_shared<int32_t>(first);
    FileWriter::Job job;
    job.load = FileWriter::Load::Snapshot;
    job.bytes = picture->BufferSize;
    job.work = [picture, ticket, next, first, folder = m_folder()] {
        const SnapshotResult result = saveSnapshot(*picture, folder, first);
        ticket->state = result.saved ? SnapshotTicket::State::Saved : SnapshotTicket::State::Failed;
        ticket->fileName = result.fileName;
        ticket->failure = result.failure;
        *next = result.nextNumber;
    };
    job.dropped = [ticket] { ticket->state = SnapshotTicket::State::Dropped; };
    job.done = [self = QPointer(this), ticket, next, alarm] {
        if (self)
            self->told(alarm, *ticket, *next);
    };
    m_writer.post(std::move(job));
}

void SnapshotSink::told(bool alarm, const SnapshotTicket& ticket, int32_t nextNumber)
{
    if (ticket.state != SnapshotTicket::State::Saved) {
        const QString failure = ticket.state == SnapshotTicket::State::Failed
            ? ticket.failure
            : QStringLiteral("the disk did not keep up, and newer snapshots came first");
        if (!alarm) {
            emit status("Not saved: " + failure);
            emit problem(QString("The snapshot was not saved: %1").arg(failure));
        } else if (!m_alarmShotFailing) {
            // Once while it keeps failing, not with every alarm; the watch goes on.
            m_alarmShotFailing = true;
            emit status("Alarm snapshot not saved: " + failure);
            emit problem(QString("The alarm snapshot was not saved: %1. Further alarms are still recorded.").arg(failure));
        }
        return;
    }
    if (alarm)
        m_alarmShotFailing = false;
    if (nextNumber > m_settings.shotCount())
        m_settings.setShotCount(nextNumber);
    emit saved(ticket.fileName);
    emit status(alarm ? QString("Saved %1 (alarm)").arg(ticket.fileName) : "Saved " + ticket.fileName);
    // At once, not only at exit: after a crash the next Grab still starts past this snapshot. A file
    // that cannot be written is the settings model's to tell, once; the counter goes on in memory.
    m_settings.save(Setting::shotCount);
}
