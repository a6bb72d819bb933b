#pragma once
// Sound on alarm: a sound at each alarm event's start, when the settings ask for one; a sound that
// fails goes on the channel (told once in a row, as the sound tells it).

#include "events/event.h"

#include <QObject>

class AlarmSound;
class EventChannel;
class SettingsModel;

class SoundSink : public QObject {
    Q_OBJECT

public:
    SoundSink(AlarmSound& sound, SettingsModel& settings, EventChannel& channel, QObject* parent = nullptr);

    void take(const Event& event);

private:
    AlarmSound& m_sound;
    SettingsModel& m_settings;
};
