/*
 * Turns alarm and zone alarm events into a request for a sound, and publishes a sound's failure as
 * an event of its own.
 */
#include "sinks/soundsink.h"

#include "events/eventchannel.h"
#include "settings/settingsmodel.h"
#include "sound/alarmsound.h"

SoundSink::SoundSink(AlarmSound& sound, SettingsModel& settings, EventChannel& channel, QObject* parent)
    : QObject(parent), m_sound(sound), m_settings(settings)
{
    // The lambda holds channel by reference: the channel must outlive this connection, which ends
    // with the sink or the sound.
    connect(&sound, &AlarmSound::failed, this, [&channel](const QString& reason) {
        Event event;
        event.kind = EventKind::SoundFailed;
        event.detail = reason;
        channel.publish(std::move(event));
    });
}

void SoundSink::take(const Event& event)
{
    // The settings are read at each event, so a change counts from the next alarm.
    if ((event.kind == EventKind::Alarm || event.kind == EventKind::ZoneAlarm) && m_settings.alarmSound())
        m_sound.play(m_settings.alarmSoundFile(), m_settings.alarmSoundSink());
}
