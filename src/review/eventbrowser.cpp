/*
 * Shows the event log as a filterable table that stays current while events arrive. A load reads
 * the file on a pool thread and posts the rows back to the window's thread, where they replace the
 * model's rows. Events published in the meantime wait in a list and are merged in when the read
 * ends; after that they go straight to the model. The generation number ties a result to the load
 * that asked for it. Filters are collected from the widgets into one EventFilter, and the model
 * does the filtering.
 */
#include "review/eventbrowser.h"

#include "events/eventline.h"
#include "review/thumbnails.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

constexpr char kEverything[] = "(all)";

}  // namespace

EventBrowser::EventBrowser(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Events");
    m_model = new EventTableModel(this);
    m_thumbnails = new ThumbnailCache(this);

    m_kind = new QComboBox(this);
    m_kind->setObjectName("EventsKind");
    m_run = new QComboBox(this);
    m_run->setObjectName("EventsRun");
    m_span = new QCheckBox("From", this);
    m_span->setObjectName("EventsSpan");
    // The span starts as one day back to one day ahead, so ticking the box also lets through
    // events that arrive during the next day.
    m_from = new QDateTimeEdit(QDateTime::currentDateTime().addDays(-1), this);
    m_from->setObjectName("EventsFrom");
    m_to = new QDateTimeEdit(QDateTime::currentDateTime().addDays(1), this);
    m_to->setObjectName("EventsTo");
    for (QDateTimeEdit* edit : {m_from, m_to}) {
        edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
        edit->setCalendarPopup(true);
    }
    m_state = new QLabel(this);
    m_state->setObjectName("EventsState");

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel("Event", this));
    filters->addWidget(m_kind, 1);
    filters->addWidget(new QLabel("Run", this));
    filters->addWidget(m_run);
    filters->addWidget(m_span);
    filters->addWidget(m_from);
    filters->addWidget(new QLabel("to", this));
    filters->addWidget(m_to);

    m_table = new QTableView(this);
    m_table->setObjectName("EventsTable");
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setIconSize(QSize(ThumbnailCache::kWidth, ThumbnailCache::kHeight));
    m_table->verticalHeader()->setDefaultSectionSize(ThumbnailCache::kHeight + 4);
    m_table->verticalHeader()->hide();
    // Fixed widths: measuring 100,000 rows' contents would cost more than reading them.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // One width for each column, in the table's order. A column added to the model needs an entry
    // here, or the loop reads past the array.
    const int widths[] = {190, 90, 50, 60, 40, 70, 190, 150};
    for (int column = 0; column < EventTableModel::ColumnCount; ++column)
        m_table->setColumnWidth(column, widths[column]);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_model->setThumbnails(m_thumbnails);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_state);
    resize(960, 480);

    fillFilterLists();
    // QComboBox sends activated only when the user picks an entry, so refilling the lists in code
    // does not start a filter pass over the rows.
    connect(m_kind, &QComboBox::activated, this, &EventBrowser::applyFilters);
    connect(m_run, &QComboBox::activated, this, &EventBrowser::applyFilters);
    connect(m_span, &QCheckBox::toggled, this, &EventBrowser::applyFilters);
    // The dates count only while the box is ticked; otherwise an edit would rebuild the table for
    // nothing.
    connect(m_from, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (m_span->isChecked())
            applyFilters();
    });
    connect(m_to, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (m_span->isChecked())
            applyFilters();
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit openRequested(m_model->rowAt(index.row()));
    });
}

void EventBrowser::load(const QString& folder)
{
    m_folder = folder;
    m_model->setFolder(folder);
    m_loading = true;
    // Events that waited for an earlier read belong to that read and are dropped with it.
    m_waiting.clear();
    // A second load before the first has finished raises the number, say from 1 to 2; the first
    // result then arrives with 1 and is ignored, whichever read ends first.
    const int generation = ++m_generation;
    m_state->setText("Reading " + QDir::toNativeSeparators(QDir(folder).filePath(kEventLogName)) + "…");
    QPointer<EventBrowser> self(this);
    const QString path = QDir(folder).filePath(kEventLogName);
    QThreadPool::globalInstance()->start([self, path, generation] {
        QString failure;
        // Shared, so that handing the rows from the worker to the window's thread copies a pointer
        // and not the vector.
        auto rows = std::make_shared<std::vector<EventRow>>(readEventRows(path, &failure));
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, rows, failure, generation, path] {
                if (!self || generation != self->m_generation)
                    return;
                // Events published while the file was read may be in it already: those at or before its
                // last line's time that it holds are left out.
                std::vector<EventRow>& all = *rows;
                // With an empty file this is 0, so waiting events with a readable time are added
                // without a search.
                const qint64 lastMs = all.empty() ? 0 : all.back().timeMs;
                for (EventRow& row : self->m_waiting) {
                    // If the last line is at 11:10:29.123, a waiting event of 11:10:30.000 is
                    // added at once, while one of 11:10:29.123 is looked for by its time text and
                    // kind. The search runs from the end, where a line written during the read
                    // would be.
                    const bool inFile = row.timeMs <= lastMs &&
                        std::any_of(all.rbegin(), all.rend(), [&](const EventRow& old) {
                            return old.timeText == row.timeText && old.event == row.event;
                        });
                    if (!inFile)
                        all.push_back(std::move(row));
                }
                self->m_waiting.clear();
                self->m_loading = false;
                self->m_model->setRows(std::move(all));
                self->fillFilterLists();
                const QString count = QString("%1 events").arg(self->m_model->allRows());
                // A failure does not mean there are no rows: a file read only from its end gives
                // both, and the label then shows the count with the reason.
                self->m_state->setText(failure.isEmpty()
                        ? count
                        : QString("%1 of %2: %3").arg(count, QDir::toNativeSeparators(path), failure));
                emit self->loadedFile();
            },
            Qt::QueuedConnection);
    });
}

void EventBrowser::addEvent(const QStringList& fields)
{
    // Fields without a kind give no row, and the event is ignored.
    std::optional<EventRow> row = eventRowOf(fields);
    if (!row)
        return;
    if (m_loading) {
        m_waiting.push_back(std::move(*row));
        return;
    }
    // Both questions are asked before the row is moved into the model. The lists are rebuilt only
    // for a kind or run they lack, since that walks all rows.
    const bool newKind = m_kind->findText(row->event) < 0;
    const bool newRun = !row->run.isEmpty() && m_run->findText(row->run) < 0;
    m_model->append(std::move(*row));
    if (newKind || newRun)
        fillFilterLists();
    m_state->setText(QString("%1 events").arg(m_model->allRows()));
}

void EventBrowser::fillFilterLists()
{
    const auto refill = [](QComboBox* box, const QStringList& items) {
        // Clearing the box loses the selection, so its text is remembered and looked up again: a
        // new entry can shift the positions, and the old index could then name another item.
        const QString current = box->currentText();
        box->clear();
        box->addItem(kEverything);
        box->addItems(items);
        const int at = box->findText(current);
        box->setCurrentIndex(at < 0 ? 0 : at);
    };
    refill(m_kind, m_model->kinds());
    refill(m_run, m_model->runs());
}

void EventBrowser::applyFilters()
{
    EventFilter filter;
    // Position 0 is the "(all)" entry; it leaves the filter's text empty, which passes() takes as
    // no restriction.
    if (m_kind->currentIndex() > 0)
        filter.event = m_kind->currentText();
    if (m_run->currentIndex() > 0)
        filter.run = m_run->currentText();
    // Without the tick both bounds stay unset, and rows of any time pass.
    if (m_span->isChecked()) {
        filter.fromMs = m_from->dateTime().toMSecsSinceEpoch();
        filter.toMs = m_to->dateTime().toMSecsSinceEpoch();
    }
    m_model->setFilter(filter);
    m_state->setText(QString("%1 of %2 events").arg(m_model->rowCount()).arg(m_model->allRows()));
}
