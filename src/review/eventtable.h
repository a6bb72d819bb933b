#pragma once
// The events of events.csv as the browser shows them: read back whole on a worker, then held in a
// model that lists them newest first through a filtered index of its own, so that 100,000 lines stay
// quick to show and to filter.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class ThumbnailCache;

struct EventRow {
    QString timeText;     // as events.csv writes it
    qint64 timeMs = 0;    // since the epoch, for the time span; 0 when the time could not be read
    QString event;        // the kind's name
    QString count;
    QString duration;     // seconds
    QString run;
    QString zone;
    QString clip;
    QString snapshot;
};

// The row of one line's fields, in events.csv's column order; the text columns unguarded. Nothing
// for a line too short to be an event.
std::optional<EventRow> eventRowOf(const std::vector<std::string>& fields);
// The row of an event's raw fields (eventFields), as the channel hands them on.
std::optional<EventRow> eventRowOf(const QStringList& fields);
// How much of events.csv is read at most: some 2 million lines, a few hundred megabytes in memory.
inline constexpr qint64 kMaxEventFileBytes = qint64{256} << 20;
// Every event line of the file, oldest first; the header and broken lines are left out. A file that
// cannot be read gives none, with the reason in failure; of one beyond kMaxEventFileBytes only its
// end is read, and failure says so.
std::vector<EventRow> readEventRows(const QString& path, QString* failure = nullptr);

// What the browser's filters let through; empty fields let everything through.
struct EventFilter {
    QString event;            // the kind's name
    QString run;              // the run's number
    std::optional<qint64> fromMs, toMs;  // the time span, ends included
    bool passes(const EventRow& row) const;
};

class EventTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Kind, Count, Duration, Run, Zone, Clip, Snapshot, ColumnCount };

    explicit EventTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces every row (oldest first, as read).
    void setRows(std::vector<EventRow> rows);
    // One more, the newest.
    void append(EventRow row);
    void setFilter(const EventFilter& filter);
    const EventFilter& filter() const { return m_filter; }
    // The row shown at a place in the table.
    const EventRow& rowAt(int shown) const;
    // Every kind and run in the rows, for the filters' lists.
    QStringList kinds() const;
    QStringList runs() const;
    std::size_t allRows() const { return m_rows.size(); }
    // The snapshot's thumbnails, beside its line; the snapshots' names are in folder.
    void setThumbnails(ThumbnailCache* thumbnails);
    void setFolder(QString folder) { m_folder = std::move(folder); }

private:
    void refilter();
    void fillShown();

    std::vector<EventRow> m_rows;  // oldest first
    std::vector<int> m_shown;      // indices into m_rows, oldest first; the table reads it from the end
    EventFilter m_filter;
    ThumbnailCache* m_thumbnails = nullptr;
    QString m_folder;
};
