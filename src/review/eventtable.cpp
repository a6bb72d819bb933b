/*
 * Turns lines of the event log, or the fields of a published event, into rows and serves them to a
 * table view. Both sources go through the same conversion, which picks the needed columns and
 * works out the time in milliseconds. The model keeps all rows in the order they came, plus a list
 * of the indices that pass the filter. The view sees that list backwards, so the newest row is on
 * top and a new one is added at the end of both vectors without moving anything. Changing the
 * filter rebuilds only the index list.
 */
#include "review/eventtable.h"

#include "core/csv.h"
#include "review/thumbnails.h"

#include <QFile>
#include <QPixmap>

#include <algorithm>
#include <set>

namespace {

// events.csv's columns that the browser shows.
enum FileColumn { kTime = 0, kEvent = 1, kCount = 2, kSnapshot = 6, kClip = 9, kDuration = 10, kRun = 12, kZone = 15 };

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
qint64 daysFromCivil(int y, int m, int d)
{
    // Years are counted from March, so the leap day falls at the end of a year and the month
    // formula needs no leap case. January and February belong to the year before.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day of the March-based year: 1 March gives 0, 1 January 306 and 29 February 365.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01 the year is 1969, era 4, year of era 369
    // and day of era 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
    return qint64(era) * 146097 + doe - 719468;
}

// The time as events.csv writes it ("2027-01-03T11:10:29.123+01:00") in milliseconds since the
// epoch, read by hand: a parse of the general format costs more than the whole rest of a line.
qint64 timeMsOf(const QString& text)
{
    // Reads n digits at a fixed position and fails when the text ends first, so short or damaged
    // text is never read past its end. The separators between the numbers are not checked.
    const auto digits = [&](int at, int n, int& out) {
        if (at + n > text.size())
            return false;
        out = 0;
        for (int i = at; i < at + n; ++i) {
            const QChar c = text[i];
            if (!c.isDigit())
                return false;
            out = out * 10 + c.digitValue();
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    // Text that cannot be read gives 0, the epoch itself, so such a row falls before any later
    // "from" bound.
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi) ||
        !digits(17, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31)
        return 0;
    int at = 19, ms = 0;
    if (at < text.size() && text[at] == '.') {
        if (!digits(at + 1, 3, ms))
            return 0;
        at += 4;
    }
    int offsetMin = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (!digits(at + 1, 2, oh) || !digits(at + 4, 2, om))
            return 0;
        // The offset is taken off to reach UTC: 11:10:29+01:00 is 60 minutes ahead and becomes
        // 10:10:29. Without an offset the time counts as UTC.
        offsetMin = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    }
    const qint64 seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offsetMin * 60;
    return seconds * 1000 + ms;
}

QString fieldText(const std::vector<std::string>& fields, std::size_t at)
{
    // Fields from the file have their CSV guard taken off here; published fields, in the overload
    // below, are used as they are.
    return at < fields.size() ? QString::fromStdString(std::string(unguardCsvText(fields[at]))) : QString();
}

QString fieldText(const QStringList& fields, qsizetype at)
{
    return at < fields.size() ? fields[at] : QString();
}

template <typename Fields>
std::optional<EventRow> rowOf(const Fields& fields)
{
    // A line needs at least its time and kind. Later columns may be missing, as in a shorter line,
    // and come out empty.
    if (std::size_t(fields.size()) <= kEvent)
        return std::nullopt;
    EventRow row;
    row.timeText = fieldText(fields, kTime);
    row.timeMs = timeMsOf(row.timeText);
    row.event = fieldText(fields, kEvent);
    if (row.event.isEmpty() || row.event == QLatin1String("event"))
        return std::nullopt;  // the header, or a line with no kind
    row.count = fieldText(fields, kCount);
    row.duration = fieldText(fields, kDuration);
    row.run = fieldText(fields, kRun);
    row.zone = fieldText(fields, kZone);
    row.clip = fieldText(fields, kClip);
    row.snapshot = fieldText(fields, kSnapshot);
    return row;
}

}  // namespace

std::optional<EventRow> eventRowOf(const std::vector<std::string>& fields)
{
    return rowOf(fields);
}

std::optional<EventRow> eventRowOf(const QStringList& fields)
{
    return rowOf(fields);
}

std::vector<EventRow> readEventRows(const QString& path, QString* failure)
{
    std::vector<EventRow> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            *failure = file.errorString();
        return rows;
    }
    // A file beyond the bound is read from its end: the newest events, with the first line cut
    // in the middle left out.
    const qint64 size = file.size();
    // The bound keeps memory use limited however large the log has grown. Here failure is a notice
    // and the rows are still returned.
    const bool cut = size > kMaxEventFileBytes;
    if (cut) {
        file.seek(size - kMaxEventFileBytes);
        if (failure)
            *failure = QString("only its newest %1 MB are shown").arg(kMaxEventFileBytes >> 20);
    }
    // Reads no more than the size taken above, even if the log grows meanwhile.
    const QByteArray all = file.read(cut ? kMaxEventFileBytes : size);
    const std::string_view text(all.constData(), std::size_t(all.size()));
    std::size_t at = 0;
    if (cut)
        at = std::min(text.size(), text.find('\n') + 1);
    while (at < text.size()) {
        // A last line without a newline still counts: its end is the end of the text, and the step
        // past it ends the loop.
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty()) {
            if (auto row = eventRowOf(splitCsvLine(line)))
                rows.push_back(std::move(*row));
        }
        at = end + 1;
    }
    return rows;
}

// An empty text or an unset bound lets every row through, and both time bounds are inclusive.
bool EventFilter::passes(const EventRow& row) const
{
    if (!event.isEmpty() && row.event != event)
        return false;
    if (!run.isEmpty() && row.run != run)
        return false;
    if (fromMs && row.timeMs < *fromMs)
        return false;
    if (toMs && row.timeMs > *toMs)
        return false;
    return true;
}

EventTableModel::EventTableModel(QObject* parent) : QAbstractTableModel(parent) { }

int EventTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0, as Qt expects of a flat model.
    return parent.isValid() ? 0 : int(m_shown.size());
}

int EventTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const EventRow& EventTableModel::rowAt(int shown) const
{
    // With m_shown = {0, 2, 5}, table row 0 is m_shown[2], that is m_rows[5], and row 2 is
    // m_rows[0]. The row must be below rowCount(); nothing is checked here.
    return m_rows[std::size_t(m_shown[m_shown.size() - 1 - std::size_t(shown)])];
}

QVariant EventTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const EventRow& row = rowAt(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Time: return row.timeText;
        case Kind: return row.event;
        case Count: return row.count;
        case Duration: return row.duration;
        case Run: return row.run;
        case Zone: return row.zone;
        case Clip: return row.clip;
        case Snapshot: return row.snapshot;
        default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == Snapshot && m_thumbnails && !row.snapshot.isEmpty())
        return m_thumbnails->thumbnail(m_folder + '/' + row.snapshot);
    return {};
}

QVariant EventTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const kNames[] = {"Time", "Event", "Count", "Duration", "Run", "Zone", "Clip", "Snapshot"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section]) : QVariant();
}

void EventTableModel::setRows(std::vector<EventRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // The indices point into m_rows, so they are rebuilt before the view may read again.
    fillShown();
    endResetModel();
}

void EventTableModel::append(EventRow row)
{
    // The row is kept even when the filter hides it, so a later, wider filter can show it.
    m_rows.push_back(std::move(row));
    if (!m_filter.passes(m_rows.back()))
        return;
    // The newest goes on top.
    beginInsertRows({}, 0, 0);
    m_shown.push_back(int(m_rows.size() - 1));
    endInsertRows();
}

void EventTableModel::setFilter(const EventFilter& filter)
{
    // A new filter can change any row's position, so the view is reset as a whole rather than told
    // of single rows.
    m_filter = filter;
    refilter();
}

void EventTableModel::refilter()
{
    beginResetModel();
    fillShown();
    endResetModel();
}

void EventTableModel::fillShown()
{
    m_shown.clear();
    m_shown.reserve(m_rows.size());
    // Going upwards keeps the indices in arrival order, which rowAt() and append() rely on.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_filter.passes(m_rows[i]))
            m_shown.push_back(int(i));
}

QStringList EventTableModel::kinds() const
{
    // Taken from all rows, not the shown ones, so that a chosen filter does not empty the list it
    // was chosen from. The set sorts the names and drops repeats.
    std::set<QString> found;
    for (const EventRow& row : m_rows)
        found.insert(row.event);
    return QStringList(found.begin(), found.end());
}

QStringList EventTableModel::runs() const
{
    // Kept as numbers so that run 2 comes before run 10; as text it would come after. Runs that
    // are not numbers are left out.
    std::set<int> found;
    for (const EventRow& row : m_rows) {
        bool ok = false;
        const int run = row.run.toInt(&ok);
        if (ok)
            found.insert(run);
    }
    QStringList names;
    for (int run : found)
        names << QString::number(run);
    return names;
}

void EventTableModel::setThumbnails(ThumbnailCache* thumbnails)
{
    m_thumbnails = thumbnails;
    if (m_thumbnails)
        connect(m_thumbnails, &ThumbnailCache::loaded, this, [this] {
            // The whole column is repainted, as this handler does not look up which rows use the
            // picture. With no rows shown, rowCount() - 1 would be -1 and give an invalid index.
            if (!m_shown.empty())
                emit dataChanged(index(0, Snapshot), index(rowCount() - 1, Snapshot), {Qt::DecorationRole});
        });
}
