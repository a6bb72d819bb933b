#pragma once
// The Events window: the events of the working folder's events.csv as a table, newest first, with the
// filters for the kind, the run and a time span, kept up to date from the event channel. The file is
// read on a worker and shown when it is ready, so that a huge or hostile file never holds the window.
// A double-click asks the main window to show what the line has: its clip, its snapshot or its run's
// report picture.

#include "review/eventtable.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QTableView;
class ThumbnailCache;

class EventBrowser : public QWidget {
    Q_OBJECT

public:
    explicit EventBrowser(QWidget* parent = nullptr);

    // Reads events.csv of the folder anew, on a worker; the table shows it once read.
    void load(const QString& folder);
    bool loading() const { return m_loading; }
    // An event as published, in eventFields' order: its line on top, or kept until the file is read.
    void addEvent(const QStringList& fields);

    EventTableModel& model() { return *m_model; }
    QTableView& table() { return *m_table; }
    QString folder() const { return m_folder; }

signals:
    // The line's row was double-clicked.
    void openRequested(const EventRow& row);
    // The file has been read and is shown.
    void loadedFile();

private:
    void applyFilters();
    void fillFilterLists();

    EventTableModel* m_model = nullptr;
    ThumbnailCache* m_thumbnails = nullptr;
    QTableView* m_table = nullptr;
    QComboBox* m_kind = nullptr;
    QComboBox* m_run = nullptr;
    QCheckBox* m_span = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QLabel* m_state = nullptr;
    QString m_folder;
    bool m_loading = false;
    int m_generation = 0;                 // the read whose rows the table is waiting for
    std::vector<EventRow> m_waiting;      // events that came while the file was read
};
