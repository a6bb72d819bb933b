#pragma once
// The events.csv sink: every event becomes its line in the working folder's "events.csv", written
// by the writer in the order the events came. A snapshot the event names is resolved there, once the
// writer has written or dropped it, so a line names only a snapshot that is on the disk.

#include "events/event.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class EventLog;
class FileWriter;

class EventsFileSink : public QObject {
    Q_OBJECT

public:
    // folder gives the working folder at the time of each event.
    EventsFileSink(FileWriter& writer, std::function<QString()> folder, QObject* parent = nullptr);
    ~EventsFileSink() override;

    void record(const Event& event);

signals:
    // A failing log the watch goes on with, for the status line; empty once it writes again.
    void status(const QString& text);
    // Something a person must hear: the log cannot be written (once in a row).
    void problem(const QString& message);

private:
    FileWriter& m_writer;
    std::function<QString()> m_folder;
    // Used on the writer's thread only.
    std::shared_ptr<EventLog> m_log;
};

// The words an event's line gets for the snapshot it asked for: the file's name, or why there is none
// in detail. Called where the snapshot's fate is known (on the writer's thread).
void resolveSnapshot(Event& event);
