#pragma once
// Snapshots, on Grab and with Snap on alarm at an alarm event's first frame: the frame as the camera
// delivered it is copied here and written by the writer as the first free "snapN.bmp"; its ticket
// goes with the event, so the lines that name it are written after it. The counter moves on and the
// status line hears how it went once the writer is done.

#include "events/event.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class FileWriter;
class SettingsModel;

class SnapshotSink : public QObject {
    Q_OBJECT

public:
    SnapshotSink(FileWriter& writer, SettingsModel& settings, std::function<QString()> folder, QObject* parent = nullptr);

    // A Grab or an alarm event that carries its picture: the picture is copied and handed to the
    // writer, and the event gets the ticket.
    void take(Event& event);

signals:
    // The status line's word on the last snapshot: "Saved snap3.bmp", "Not saved: ...", ...
    void status(const QString& text);
    // Something a person must hear; the window shows it after the frame's work, never inside it.
    void problem(const QString& message);
    // A snapshot was written, under this name.
    void saved(const QString& fileName);

private:
    void told(bool alarm, const SnapshotTicket& ticket, int32_t nextNumber);

    FileWriter& m_writer;
    SettingsModel& m_settings;
    std::function<QString()> m_folder;
    bool m_alarmShotFailing = false;  // an alarm snapshot failed and was told; reset by the next success
};
