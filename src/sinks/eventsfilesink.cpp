/*
 * Carries each event to the writer as a job in two steps. The work appends the line on the
 * writer's thread, after settling what may have changed while the job waited: the snapshot's fate
 * and the run number. The completion then turns the result into signals. Both steps share one
 * Outcome, and the job holds its own reference to the log, so neither needs the sink to be alive.
 */
#include "sinks/eventsfilesink.h"

#include "sinks/eventlog.h"
#include "writer/filewriter.h"

#include <QPointer>

#include <optional>

namespace {

// What one line's append tells the thread that owns the sink.
struct Outcome {
    std::optional<QString> failure;
    std::optional<QString> notice;
    bool recovered = false;  // it writes again after failing
};

}  // namespace

void resolveSnapshot(Event& event)
{
    if (!event.shot)
        return;
    // The alarm's line says whose snapshot it was; Grab's line is the snapshot's own.
    const bool alarm = event.kind == EventKind::Alarm || event.kind == EventKind::ZoneAlarm;
    const QString prefix = alarm ? QStringLiteral("snapshot not saved: ") : QStringLiteral("not saved: ");
    QString why;
    switch (event.shot->state) {
    case SnapshotTicket::State::Saved:
        event.snapshot = event.shot->fileName;
        return;
    case SnapshotTicket::State::Failed:
        why = event.shot->failure;
        break;
    case SnapshotTicket::State::Dropped:
    case SnapshotTicket::State::Queued:
        why = QStringLiteral("the disk did not keep up");
        break;
    }
    // A detail of "zone 2" and a failure of "disk full" on an alarm give "zone 2; snapshot not
    // saved: disk full"; an empty detail gets no leading "; ".
    event.detail = event.detail.isEmpty() ? prefix + why : event.detail + "; " + prefix + why;
}

EventsFileSink::EventsFileSink(FileWriter& writer, std::function<QString()> folder, QObject* parent)
    : QObject(parent), m_writer(writer), m_folder(std::move(folder)), m_log(std::make_shared<EventLog>())
{
}

EventsFileSink::~EventsFileSink() = default;

void EventsFileSink::record(const Event& given)
{
    Event event = given;
    event.picture = nullptr;  // valid only while the event is published
    auto outcome = std::make_shared<Outcome>();
    m_writer.post(
        FileWriter::Load::Line,
        [log = m_log, event = std::move(event), folder = m_folder(), outcome]() mutable {
            resolveSnapshot(event);
            // A run that is absent or 0 stays as it is; any other takes the number as it stands
            // when the line is written.
            if (event.runNumber && event.run && *event.run != 0)
                event.run = event.runNumber->load();
            // Read before append, which changes the flag.
            const bool wasFailing = log->isFailing();
            outcome->failure = log->append(folder, event);
            outcome->notice = log->takeNotice();
            outcome->recovered = wasFailing && !log->isFailing();
        },
        [self = QPointer(this), outcome] {
            if (!self)
                return;
            // One outcome is told per line. A notice may stand in for the empty text, since it
            // replaces an earlier failure on the status line as well.
            if (outcome->failure) {
                emit self->status(*outcome->failure);
                emit self->problem(*outcome->failure);
            } else if (outcome->notice) {
                emit self->status(*outcome->notice);
            } else if (outcome->recovered) {
                emit self->status(QString());
            }
        });
}
