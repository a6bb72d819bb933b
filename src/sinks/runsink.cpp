#include "sinks/runsink.h"

#include "runs/runlog.h"

void RunSink::take(const Event& event)
{
    if (!m_run.isRunning() || !event.frameMs)
        return;
    if (event.kind == EventKind::Alarm) {
        m_run.addAlarmEvent(*event.frameMs);
        if (!event.clip.isEmpty())
            m_run.addClip(event.clip);
        if (event.shot)
            m_run.addSnapshot(event.shot);
    } else if (event.kind == EventKind::ZoneAlarm) {
        // A zone's own alarm is counted per zone, not among the run's alarms; its files are the run's.
        if (!event.clip.isEmpty())
            m_run.addClip(event.clip);
        if (event.shot)
            m_run.addSnapshot(event.shot);
    } else if (event.kind == EventKind::AlarmEnd) {
        m_run.endAlarmEvent(*event.frameMs);
    } else if (event.kind == EventKind::Snapshot && event.shot) {
        m_run.addSnapshot(event.shot);
    }
}
