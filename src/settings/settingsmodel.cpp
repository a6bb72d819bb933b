/*
 * Carries settings between an INI file and the properties of the model, driven by one table that
 * names the section, key, fallback and property of each row. open() comes first: it creates the
 * file object, tries the lock and sets the properties from the file. The setters bring values into
 * range and signal real changes through assign(). save() copies properties back into the file
 * object and flush() puts them on disk, unless another program holds the lock. After close() a
 * save does nothing.
 */
#include "settings/settingsmodel.h"

#include "settings/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QMetaProperty>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Every setting of the file, in reading order: read at start, written at exit, by one loop each.
const SettingRow kSettings[] = {
    {"settings", "drempel", "0", "thresholdHigh"},
    {"settings", "drempel2", "0", "thresholdLow"},
    {"settings", "drempel3", "0", "limit"},
    {"state", "shotcount", "0", "shotCount"},
    {"settings", "maze", "0", "maze"},
    {"settings", "start", "0", "start"},
    {"settings", "koldisfilter", "0", "koldisFilter"},
    {"settings", "collision", "0", "collision"},
    {"state", "simuenabled", "0", "simulationEnabled", true},
    {"capture", "source", SettingsModel::kDefaultSource, "captureSource"},
    // The video sources that worked, the most recent first: one key a place of the list.
    {"capture", "recent1", "", "recentSources", false, 0},
    {"capture", "recent2", "", "recentSources", false, 1},
    {"capture", "recent3", "", "recentSources", false, 2},
    {"capture", "recent4", "", "recentSources", false, 3},
    {"capture", "recent5", "", "recentSources", false, 4},
    {"capture", "recent6", "", "recentSources", false, 5},
    {"capture", "recent7", "", "recentSources", false, 6},
    {"capture", "recent8", "", "recentSources", false, 7},
    {"capture", "recent9", "", "recentSources", false, 8},
    {"capture", "recent10", "", "recentSources", false, 9},
    {"alarm", "snap", "0", "snapOnAlarm"},
    {"alarm", "frames", "1", "alarmFrames"},
    {"alarm", "gap", "2", "alarmGap"},
    {"alarm", "sound", "0", "alarmSound"},
    {"alarm", "soundfile", "", "alarmSoundFile"},
    {"alarm", "soundsink", SettingsModel::kDefaultSoundSink, "alarmSoundSink"},
    {"record", "clips", "0", "recordClips"},
    {"record", "before", "5", "recordBefore"},
    {"record", "after", "5", "recordAfter"},
    {"record", "watch", "0", "recordWatch"},
    {"record", "segment", "10", "recordSegment"},
    {"record", "keepdays", "0", "recordKeepDays"},
    {"record", "keepfree", "500", "recordKeepFree"},
    {"run", "subject", "", "runSubject"},
    {"tuning", "open", "0", "tuningOpen"},
    {"view", "keepaspect", "0", "keepAspect"},
    {"view", "trail", "0", "trail"},
    // The user's to write: a file without it stays as it was.
    {"general", "name", "", "instanceName", true},
};

// A larger list would keep sources in memory that have no key to be saved under, so the rows and
// the constant change together.
static_assert(SettingsModel::kRecentSources == 10, "one row a place of the recent sources");

// The lookup is by name at run time, so the compiler does not check the names in the table. A name
// without a property gives an invalid QMetaProperty, which neither reads nor writes.
QMetaProperty propertyOf(const QObject& model, const char* name)
{
    const QMetaObject* meta = model.metaObject();
    return meta->property(meta->indexOfProperty(name));
}

}  // namespace

// Chooses where the program keeps its files. A settings file or a build marker in the program's
// folder keeps the settings there, and the second path is then empty; otherwise both paths lie in
// the user's own folders. Only paths are made up here, no folder is created.
ProgramFiles programFiles(const QString& programFolder)
{
    const QDir beside(programFolder);
    if (QFileInfo::exists(beside.filePath(kSettingsFileName)) || QFileInfo::exists(beside.filePath(kBuildMarkerName)))
        return {beside.filePath(kSettingsFileName), QString()};
    // An installed program's folder is not the user's to write, nor is wherever it was started.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {QDir(config).filePath(QStringLiteral("plindocam/") + kSettingsFileName), QDir(data).filePath("plindocam")};
}

SettingsModel::SettingsModel(QObject* parent) : QObject(parent) { }

// Defined here because unique_ptr needs the complete types TIniFile and QLockFile to delete them.
// Nothing is saved on the way out.
SettingsModel::~SettingsModel() = default;

std::span<const SettingRow> SettingsModel::rows()
{
    return kSettings;
}

// Returns the messages for the user, none when all went well. A settings file that does not exist
// yet is no problem: the fallbacks apply. The values are read even when another program holds the
// lock.
QStringList SettingsModel::open(const QString& path)
{
    QStringList problems;
    m_file = std::make_unique<TIniFile>(path);
    // A second program on the same settings file would overwrite what the first one writes.
    m_lock = std::make_unique<QLockFile>(path + ".lock");
    m_lock->setStaleLockTime(0);  // stale only when its owner is gone, however long it ran
    // One try without waiting. Only a lock held by someone else counts as shared; when the lock
    // file cannot be made for another reason, saving goes on and flush() reports its own failure.
    // error() tells of the last try, so tryLock has to run first.
    m_shared = !m_lock->tryLock(0) && m_lock->error() == QLockFile::LockFailedError;
    if (m_shared)
        problems << QString("Another plindocam is already using the settings file \"%1\". This one reads it but "
                            "will not change it: its thresholds, check boxes, video source and snapshot number "
                            "are not saved.")
                        .arg(QDir::toNativeSeparators(path));
    if (const auto& problem = m_file->ReadProblem())
        problems << *problem;
    // A setter signals as soon as its value changes, so a listener may run while later rows still
    // have their old values.
    for (const SettingRow& row : kSettings) {
        if (row.item < 0)
            readRow(row);
    }
    readListRows();
    return problems;
}

QString SettingsModel::fileName() const
{
    return m_file ? m_file->FileName() : QString();
}

// The type of the property, not the row, decides how the text is converted; writeRow goes by the
// same types.
void SettingsModel::readRow(const SettingRow& row)
{
    const QString text = m_file->ReadString(row.section, row.key, row.fallback);
    const QMetaProperty property = propertyOf(*this, row.property);
    if (property.metaType().id() == QMetaType::QString) {
        const QString trimmed = text.trimmed();
        // ReadString gives the fallback only for a missing key, so a key left empty, as in
        // "source=", is caught here.
        property.write(this, trimmed.isEmpty() ? QString(row.fallback) : trimmed);
        return;
    }
    // Text that is no integer falls back to the row's own default: "frames=abc" gives 1. Range is
    // left to the setters, so "gap=-5" arrives there as -5 and becomes 0.
    const int32_t number = ParseIniInteger(text).value_or(ParseIniInteger(row.fallback).value_or(0));
    if (property.metaType().id() == QMetaType::Bool)
        property.write(this, number != 0);
    else
        property.write(this, int(number));
}

void SettingsModel::readListRows()
{
    // The keys of a list are read together, so that its setter sees the whole list once.
    QMap<QByteArray, QStringList> lists;
    for (const SettingRow& row : kSettings) {
        if (row.item < 0)
            continue;
        QStringList& list = lists[row.property];
        // Padding lets the rows of a list stand in any order. A file with only recent3 gives ten
        // places, nine of them empty, and setRecentSources closes the gaps.
        while (list.size() <= row.item)
            list.append(QString());
        list[row.item] = m_file->ReadString(row.section, row.key, row.fallback);
    }
    for (auto list = lists.cbegin(); list != lists.cend(); ++list)
        propertyOf(*this, list.key().constData()).write(this, list.value());
}

void SettingsModel::writeRow(const SettingRow& row)
{
    // Such a row is read at start only: a change of its property while running is never saved.
    if (row.readOnly)
        return;
    const QVariant value = propertyOf(*this, row.property).read(this);
    // Places past the end of the list count as empty. When ten sources have shrunk to two, recent3
    // to recent10 are emptied, so the old ones do not return at the next start.
    if (row.item >= 0) {
        const QStringList list = value.toStringList();
        const QString text = row.item < list.size() ? list[row.item] : QString();
        // A place that holds nothing adds no key to the file; a key that held something is emptied.
        if (!text.isEmpty() || !m_file->ReadString(row.section, row.key, QString()).isEmpty())
            m_file->WriteString(row.section, row.key, text);
        return;
    }
    // Types other than string and bool are written as integers.
    switch (value.metaType().id()) {
    case QMetaType::QString:
        m_file->WriteString(row.section, row.key, value.toString());
        break;
    case QMetaType::Bool:
        m_file->WriteBool(row.section, row.key, value.toBool());
        break;
    default:
        m_file->WriteInteger(row.section, row.key, value.toInt());
        break;
    }
}

// Returns the reason at each failure, but signals only when the state changes: two failures and
// then a success emit the first reason, nothing, and then an empty text that ends the problem.
std::optional<QString> SettingsModel::flush()
{
    // Reported as no failure, since open() has already told the user. The writes stay in memory.
    if (m_shared)
        return std::nullopt;
    std::optional<QString> failure = m_file->Flush();
    // Taken before the flag is overwritten below, or the change could not be seen.
    const bool wasFailing = m_saveFailing;
    m_saveFailing = failure.has_value();
    if (failure && !wasFailing)
        emit saveProblem(*failure);
    else if (!failure && wasFailing)
        emit saveProblem(QString());
    return failure;
}

// Queues each writable row, changed or not; TIniFile::Flush leaves the disk alone when the
// resulting bytes are the same. A key edited by hand while the program runs is therefore set back
// to the model's value.
std::optional<QString> SettingsModel::save()
{
    if (!m_file)
        return std::nullopt;
    for (const SettingRow& row : kSettings)
        writeRow(row);
    return flush();
}

// Queues only the rows of this property, so hand edits to other keys survive unless writes for
// them are still waiting from a failed flush. "recentSources" matches ten rows. A name that
// matches none still flushes, which retries those waiting writes.
std::optional<QString> SettingsModel::save(const char* property)
{
    if (!m_file)
        return std::nullopt;
    for (const SettingRow& row : kSettings) {
        if (std::strcmp(row.property, property) == 0)
            writeRow(row);
    }
    return flush();
}

// Does not save, so save() has to come before it. The file object goes first and the lock last, so
// the lock is held for as long as the file can be written.
void SettingsModel::close()
{
    m_file.reset();
    m_lock.reset();
}

// The common end of the setters. They correct the value before calling, so the comparison is with
// what would really be stored: asking for more than the maximum when already there signals
// nothing. That silence also stops a control and the model from setting each other forever. The
// member changes before the signal, so a listener that reads the property finds the new value.
template <typename Value, typename Signal>
void SettingsModel::assign(Value& member, const Value& value, Signal changed)
{
    if (member == value)
        return;
    member = value;
    emit(this->*changed)(member);
}

void SettingsModel::setThresholdHigh(int value)
{
    assign(m_thresholdHigh, std::clamp(value, 0, kThresholdMaximum), &SettingsModel::thresholdHighChanged);
}

// Clamped without regard to the other threshold, so the order in which the two are read from the
// file does not matter.
void SettingsModel::setThresholdLow(int value)
{
    assign(m_thresholdLow, std::clamp(value, 0, kThresholdMaximum), &SettingsModel::thresholdLowChanged);
}

void SettingsModel::setLimit(int value)
{
    assign(m_limit, std::clamp(value, 0, kLimitMaximum), &SettingsModel::limitChanged);
}

// Has no upper limit of its own; a negative number, such as $FFFFFFFF in the file, which reads as
// -1, becomes 0.
void SettingsModel::setShotCount(int value)
{
    assign(m_shotCount, std::max(value, 0), &SettingsModel::shotCountChanged);
}

void SettingsModel::setMaze(bool value)
{
    assign(m_maze, value, &SettingsModel::mazeChanged);
}

void SettingsModel::setStart(bool value)
{
    assign(m_start, value, &SettingsModel::startChanged);
}

void SettingsModel::setKoldisFilter(bool value)
{
    assign(m_koldisFilter, value, &SettingsModel::koldisFilterChanged);
}

void SettingsModel::setCollision(bool value)
{
    assign(m_collision, value, &SettingsModel::collisionChanged);
}

void SettingsModel::setSimulationEnabled(bool value)
{
    assign(m_simulationEnabled, value, &SettingsModel::simulationEnabledChanged);
}

// An empty text brings back the default, so the source is never empty once set.
void SettingsModel::setCaptureSource(const QString& value)
{
    assign(m_captureSource, value.isEmpty() ? QString(SettingsModel::kDefaultSource) : value, &SettingsModel::captureSourceChanged);
}

void SettingsModel::setSnapOnAlarm(bool value)
{
    assign(m_snapOnAlarm, value, &SettingsModel::snapOnAlarmChanged);
}

// At least 1, so "frames=0" in the file counts as 1, while the gap below may be 0.
void SettingsModel::setAlarmFrames(int value)
{
    assign(m_alarmFrames, std::clamp(value, 1, kAlarmFramesMaximum), &SettingsModel::alarmFramesChanged);
}

void SettingsModel::setAlarmGap(int value)
{
    assign(m_alarmGap, std::clamp(value, 0, kAlarmGapMaximum), &SettingsModel::alarmGapChanged);
}

void SettingsModel::setAlarmSound(bool value)
{
    assign(m_alarmSound, value, &SettingsModel::alarmSoundChanged);
}

void SettingsModel::setAlarmSoundFile(const QString& value)
{
    assign(m_alarmSoundFile, value, &SettingsModel::alarmSoundFileChanged);
}

// Trimmed before the test, so that blanks alone also give the default, and because the file
// returns its values trimmed: a saved name comes back the same.
void SettingsModel::setAlarmSoundSink(const QString& value)
{
    const QString trimmed = value.trimmed();
    assign(m_alarmSoundSink, trimmed.isEmpty() ? QString(kDefaultSoundSink) : trimmed, &SettingsModel::alarmSoundSinkChanged);
}

void SettingsModel::setRecordClips(bool value)
{
    assign(m_recordClips, value, &SettingsModel::recordClipsChanged);
}

void SettingsModel::setRecordBefore(int value)
{
    assign(m_recordBefore, std::clamp(value, 0, kRecordBeforeMaximum), &SettingsModel::recordBeforeChanged);
}

void SettingsModel::setRecordAfter(int value)
{
    assign(m_recordAfter, std::clamp(value, 0, kRecordAfterMaximum), &SettingsModel::recordAfterChanged);
}

void SettingsModel::setRecordWatch(bool value)
{
    assign(m_recordWatch, value, &SettingsModel::recordWatchChanged);
}

// Zero is raised to 1 here, unlike in the two setters below, where it is a valid value.
void SettingsModel::setRecordSegment(int value)
{
    assign(m_recordSegment, std::clamp(value, 1, kRecordSegmentMaximum), &SettingsModel::recordSegmentChanged);
}

void SettingsModel::setRecordKeepDays(int value)
{
    assign(m_recordKeepDays, std::clamp(value, 0, kRecordKeepDaysMaximum), &SettingsModel::recordKeepDaysChanged);
}

void SettingsModel::setRecordKeepFree(int value)
{
    assign(m_recordKeepFree, std::clamp(value, 0, kRecordKeepFreeMaximum), &SettingsModel::recordKeepFreeChanged);
}

void SettingsModel::setRunSubject(const QString& value)
{
    assign(m_runSubject, value, &SettingsModel::runSubjectChanged);
}

void SettingsModel::setTrail(bool value)
{
    assign(m_trail, value, &SettingsModel::trailChanged);
}

void SettingsModel::setTuningOpen(bool value)
{
    assign(m_tuningOpen, value, &SettingsModel::tuningOpenChanged);
}

// Keeps the first of equal entries and drops blank ones, up to kRecentSources: "b", "", "a", "b"
// becomes "b", "a". Upper and lower case count as different.
void SettingsModel::setRecentSources(const QStringList& value)
{
    QStringList kept;
    for (const QString& source : value) {
        const QString trimmed = source.trimmed();
        if (kept.size() < kRecentSources && !trimmed.isEmpty() && !kept.contains(trimmed))
            kept.append(trimmed);
    }
    assign(m_recentSources, kept, &SettingsModel::recentSourcesChanged);
}

// The new source goes in front and the setter drops its older copy: adding "c" to "a", "b", "c"
// gives "c", "a", "b". In a full list a new source pushes out the last. A blank one changes
// nothing.
void SettingsModel::addRecentSource(const QString& source)
{
    setRecentSources(QStringList{source} + m_recentSources);
}

void SettingsModel::setKeepAspect(bool value)
{
    assign(m_keepAspect, value, &SettingsModel::keepAspectChanged);
}

void SettingsModel::setInstanceName(const QString& value)
{
    assign(m_instanceName, value, &SettingsModel::instanceNameChanged);
}
