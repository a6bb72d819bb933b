/*
 * Keeps the values of the settings in memory and moves them between an INI file and the rest of
 * the program. The list macro is expanded several times here, and overloads picked by a value's
 * type or its rule do the reading, writing and listing. Reading goes through the setters, which
 * apply the rule, signal a real change and note the setting for saving. A timer or an explicit
 * save then copies noted values into the TIniFile's document, and flush() puts that on disk,
 * directly or through the hand-off. open() must come before a save can do anything, and close()
 * drops whatever was not yet saved.
 */
#include "settings/settingsmodel.h"

#include <QPointer>

#include "settings/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>

// The declarations' rules are written bare.
using namespace settingrules;

namespace {

// The stored text of key, if the file has it.
std::optional<QString> storedText(const IniDocument& document, const char* section, const QString& key)
{
    const std::optional<QByteArray> value = document.value(section, key.toUtf8());
    return value ? std::optional(QString::fromUtf8(*value)) : std::nullopt;
}

// A value that is no integer, like a missing one, takes the default.
int readValue(const IniDocument& document, const char* section, const char* key, int fallback, const auto&)
{
    return ParseIniInteger(storedText(document, section, key).value_or(QString())).value_or(fallback);
}

bool readValue(const IniDocument& document, const char* section, const char* key, bool fallback, const auto& rule)
{
    // The cast picks the int overload; passing the bool itself would call this function again
    // without end. So "7" reads as true, and "yes", being no integer, gives the default.
    return readValue(document, section, key, int(fallback), rule) != 0;
}

// A number with a fraction, in the C locale whatever the user's is.
double readValue(const IniDocument& document, const char* section, const char* key, double fallback, const auto&)
{
    bool ok = false;
    // A missing key becomes an empty text, which fails to convert just as "0,5" does, so both end
    // at the fallback.
    const double value = storedText(document, section, key).value_or(QString()).trimmed().toDouble(&ok);
    return ok ? value : fallback;
}

// Text is trimmed, and none is the default.
QString readValue(
    const IniDocument& document, const char* section, const char* key, const QString& fallback, const auto&)
{
    const QString trimmed = storedText(document, section, key).value_or(QString()).trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

QString placeKey(const char* key, int item)
{
    // Places count from 0 in the program and from 1 in the file: item 0 of "recent" is "recent1".
    return key + QString::number(item + 1);
}

// The places are read together, so that the setter sees the whole list once.
QStringList readValue(
    const IniDocument& document, const char* section, const char* key, const QStringList&, const DistinctPlaces& rule)
{
    QStringList list;
    // Missing places are read as empty texts, so the list has rule.places entries here. The
    // setter's hold() then closes the gaps: "recent1" = a and "recent3" = b become the list a, b.
    for (int item = 0; item < rule.places; ++item)
        list.append(storedText(document, section, placeKey(key, item)).value_or(QString()));
    return list;
}

void writeValue(TIniFile& file, const char* section, const char* key, int value, const auto&)
{
    file.WriteInteger(section, key, value);
}

void writeValue(TIniFile& file, const char* section, const char* key, bool value, const auto&)
{
    file.WriteBool(section, key, value);
}

void writeValue(TIniFile& file, const char* section, const char* key, double value, const auto&)
{
    file.WriteString(section, key, QString::number(value));
}

void writeValue(TIniFile& file, const char* section, const char* key, const QString& value, const auto&)
{
    file.WriteString(section, key, value);
}

void writeValue(
    TIniFile& file, const char* section, const char* key, const QStringList& list, const DistinctPlaces& rule)
{
    // Goes over every place and not just the list's entries, so that a list that became shorter
    // clears its old tail. With two entries, an old "recent3" is set to empty; otherwise it would
    // come back at the next reading.
    for (int item = 0; item < rule.places; ++item) {
        const QString place = placeKey(key, item);
        const QString text = item < list.size() ? list[item] : QString();
        // A place that holds nothing adds no key to the file; a key that held something is emptied.
        if (!text.isEmpty() || !file.ReadString(section, place, QString()).isEmpty())
            file.WriteString(section, place, text);
    }
}

// The default as the file would hold it.
QString fileText(int value)
{
    return QString::number(value);
}
QString fileText(double value)
{
    return QString::number(value);
}
QString fileText(bool value)
{
    return value ? "1" : "0";
}
QString fileText(const QString& value)
{
    return value;
}
QString fileText(const QStringList&)
{
    return QString();
}

// Overload resolution prefers this exact match to the template below it, so only a Between rule
// yields a range. The real ranges work the same way.
std::optional<Between> rangeOf(const Between& rule)
{
    return rule;
}
std::optional<Between> rangeOf(const auto&)
{
    return std::nullopt;
}
std::optional<BetweenReal> realRangeOf(const BetweenReal& rule)
{
    return rule;
}
std::optional<BetweenReal> realRangeOf(const auto&)
{
    return std::nullopt;
}

void addRows(std::vector<SettingRow>& rows, const SettingRow& row, const auto&)
{
    rows.push_back(row);
}

// Chosen over the template for a list rule: one row becomes rule.places rows, alike but for the
// numbered key and the item, which replaces the -1 that rows() put in.
void addRows(std::vector<SettingRow>& rows, const SettingRow& row, const DistinctPlaces& rule)
{
    for (int item = 0; item < rule.places; ++item) {
        SettingRow place = row;
        place.key = placeKey(qPrintable(row.key), item);
        place.item = item;
        rows.push_back(place);
    }
}

// Built from the same list as the enum, so a setting added there is also covered by save().
constexpr Setting kAllSettings[] = {
#define PLINDO_SETTING_ENUM(type, name, ...) Setting::name,
    PLINDO_SETTINGS(PLINDO_SETTING_ENUM)
#undef PLINDO_SETTING_ENUM
};

}  // namespace

// Walks from the front, so the first of two equal entries stays and entries past the limit fall
// off the end. Entries are compared after trimming, and case counts.
QStringList settingrules::DistinctPlaces::hold(const QStringList& value, const QStringList&) const
{
    QStringList kept;
    for (const QString& entry : value) {
        const QString trimmed = entry.trimmed();
        if (kept.size() < places && !trimmed.isEmpty() && !kept.contains(trimmed))
            kept.append(trimmed);
    }
    return kept;
}

// Only the given value is lowered, so the words of a rule must themselves be lower case to match.
// " Object " is held as "object".
QString settingrules::OneOf::hold(const QString& value, const QString& fallback) const
{
    const QString word = value.trimmed().toLower();
    for (const char* known : words)
        if (word == QLatin1String(known))
            return word;
    return fallback;
}

ProgramFiles programFiles(const QString& programFolder)
{
    const QDir beside(programFolder);
    // Either file is enough: with only the marker there, a settings file that does not exist yet
    // is still placed beside the program.
    if (QFileInfo::exists(beside.filePath(kSettingsFileName)) || QFileInfo::exists(beside.filePath(kBuildMarkerName)))
        return {beside.filePath(kSettingsFileName), QString()};
    // An installed program's folder is not the user's to write, nor is wherever it was started.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {QDir(config).filePath(QStringLiteral("plindocam/") + kSettingsFileName), QDir(data).filePath("plindocam")};
}

SettingsModel::SettingsModel(QObject* parent) : QObject(parent)
{
    m_saveSoon.setSingleShot(true);
    // The values must reach the TIniFile before the flush, which writes only what was set there.
    // The returned reason is dropped here because saved() signals it.
    connect(&m_saveSoon, &QTimer::timeout, this, [this] {
        writeChanged();
        flush();
    });
}

// Defined here because the unique_ptr members need the complete TIniFile and QLockFile, which the
// header only declares. It saves nothing: a change still waiting for the timer needs a save()
// first.
SettingsModel::~SettingsModel() = default;

std::span<const SettingRow> SettingsModel::rows()
{
    // Built on the first call and kept from then on, so the span handed out stays valid.
    static const std::vector<SettingRow> all = [] {
        std::vector<SettingRow> rows;
#define PLINDO_SETTING_ROWS(type, name, Name, section, key, fallback, rule, access, what)                              \
    addRows(rows,                                                                                                      \
        {Setting::name, #name, section, key, fileText(name##Default()), rangeOf(rule), realRangeOf(rule),              \
            SettingAccess::access == SettingAccess::readOnly, -1, what},                                               \
        rule);
        PLINDO_SETTINGS(PLINDO_SETTING_ROWS)
#undef PLINDO_SETTING_ROWS
        return rows;
    }();
    return all;
}

QStringList SettingsModel::open(const QString& path)
{
    QStringList problems;
    m_file = std::make_unique<TIniFile>(path);
    // A second program on the same settings file would overwrite what the first one writes.
    m_lock = std::make_unique<QLockFile>(path + ".lock");
    m_lock->setStaleLockTime(0);  // stale only when its owner is gone, however long it ran
    // Tries once without waiting. Only LockFailedError, a lock held by another, makes the file
    // shared; after any other error the file is still written.
    m_shared = !m_lock->tryLock(0) && m_lock->error() == QLockFile::LockFailedError;
    if (m_shared)
        problems << QString("Another plindocam is already using the settings file \"%1\". This one reads it but "
                            "will not change it: its thresholds, check boxes, video source and snapshot number "
                            "are not saved.")
                        .arg(QDir::toNativeSeparators(path));
    if (const auto& problem = m_file->ReadProblem())
        problems << *problem;
    readFrom(m_file->Document());
    // What was just read needs no writing back.
    m_changed.clear();
    // The setters run by readFrom() may have started the timer. A value its rule changed, such as
    // 300 held as 255, thus stays 300 in the file until that setting is next written.
    m_saveSoon.stop();
    return problems;
}

const IniDocument& SettingsModel::document() const
{
    // Gives the returned reference something to refer to while no file is open.
    static const IniDocument none;
    return m_file ? m_file->Document() : none;
}

QString SettingsModel::fileName() const
{
    return m_file ? m_file->FileName() : QString();
}

// Uses the setters, so values are held to their rules and changes are signalled; a key missing
// from the document sets its default again. Called by itself on an open, unshared file, it also
// leaves the changed settings due for saving, which open() undoes.
void SettingsModel::readFrom(const IniDocument& document)
{
#define PLINDO_SETTING_READ(type, name, Name, section, key, fallback, rule, ...)                                       \
    set##Name(readValue(document, section, key, name##Default(), rule));
    PLINDO_SETTINGS(PLINDO_SETTING_READ)
#undef PLINDO_SETTING_READ
}

void SettingsModel::writeSetting(Setting setting)
{
    // Sets the value in the TIniFile's memory only; flush() brings it to disk. m_file must be set.
    // A readOnly setting falls through to its break with nothing written.
    switch (setting) {
#define PLINDO_SETTING_WRITE(type, name, Name, section, key, fallback, rule, access, ...)                              \
    case Setting::name:                                                                                                \
        if (SettingAccess::access == SettingAccess::saved)                                                             \
            writeValue(*m_file, section, key, m_##name, rule);                                                         \
        break;
        PLINDO_SETTINGS(PLINDO_SETTING_WRITE)
#undef PLINDO_SETTING_WRITE
    }
}

void SettingsModel::saveSoon(Setting setting)
{
    if (!m_file || m_shared)
        return;
    // Only the setting is noted, not its value, which writeChanged() takes when it runs: a bar
    // dragged from 10 to 50 within the delay is written once, as 50.
    if (std::find(m_changed.begin(), m_changed.end(), setting) == m_changed.end())
        m_changed.push_back(setting);
    // Not pushed back by later changes: a change is on disk within the delay however long the
    // changes go on.
    if (!m_saveSoon.isActive())
        m_saveSoon.start(kSaveDelayMs);
}

void SettingsModel::writeChanged()
{
    m_saveSoon.stop();
    for (const Setting setting : m_changed)
        writeSetting(setting);
    m_changed.clear();
}

std::optional<QString> SettingsModel::flush()
{
    // Values already set in the document stay there, but they never reach a file that another
    // program owns.
    if (m_shared)
        return std::nullopt;
    if (!m_handOff) {
        std::optional<QString> failure = m_file->Flush();
        saved(failure);
        return failure;
    }
    // One write at a time: a disk that stalls gets one more when it answers, with everything
    // changed meanwhile, not one for each change.
    if (m_flushing) {
        m_flushAgain = true;
        return std::nullopt;
    }
    std::optional<TIniFile::FlushPlan> plan = m_file->PrepareFlush();
    if (!plan)
        return std::nullopt;
    m_flushing = true;
    // Both functions need the same plan and result, and std::function needs captures that can be
    // copied, hence the shared pointers.
    auto shared = std::make_shared<TIniFile::FlushPlan>(std::move(*plan));
    auto flushed = std::make_shared<TIniFile::Flushed>();
    // The work touches only the shared plan and result, not this object, so it can run on another
    // thread and even outlast the model. The second function checks through QPointer that the
    // model still exists before using it.
    m_handOff([shared, flushed] { *flushed = TIniFile::WritePlan(*shared); },
        [self = QPointer(this), file = m_file.get(), shared, flushed] {
            // A file given up meanwhile has nothing to be told.
            if (!self || self->m_file.get() != file)
                return;
            // Copied first, since the next line moves the result away.
            const std::optional<QString> failure = flushed->failure;
            self->m_file->FlushDone(*shared, std::move(*flushed));
            // Cleared before saved() and the repeated flush(), which would otherwise take this
            // write as still going on and only set m_flushAgain.
            self->m_flushing = false;
            self->saved(failure);
            if (std::exchange(self->m_flushAgain, false))
                self->flush();
        });
    return std::nullopt;
}

void SettingsModel::saved(const std::optional<QString>& failure)
{
    const bool wasFailing = m_saveFailing;
    // The state is updated before the signal, so a slot that asks isSaveFailing() gets the new
    // answer. Two failures and then a success signal twice: the first reason, then an empty one.
    // The second reason only replaces m_saveFailure.
    m_saveFailing = failure.has_value();
    m_saveFailure = failure.value_or(QString());
    if (failure && !wasFailing)
        emit saveProblem(*failure);
    else if (!failure && wasFailing)
        emit saveProblem(QString());
}

std::optional<QString> SettingsModel::save()
{
    if (!m_file)
        return std::nullopt;
    // Every setting is written below, so the waiting ones need no turn of their own.
    m_changed.clear();
    m_saveSoon.stop();
    for (const Setting setting : kAllSettings)
        writeSetting(setting);
    return flush();
}

std::optional<QString> SettingsModel::save(Setting setting)
{
    if (!m_file)
        return std::nullopt;
    // Changes still waiting for the timer go into the same write; the given setting is then set
    // whether or not it changed.
    writeChanged();
    writeSetting(setting);
    return flush();
}

std::optional<QString> SettingsModel::editSections(const std::function<void(TIniFile&)>& edit)
{
    if (!m_file)
        return std::nullopt;
    // The edit works on the document in memory and ends before the flush, so its changes and any
    // waiting settings reach the disk together.
    edit(*m_file);
    writeChanged();
    return flush();
}

void SettingsModel::close()
{
    m_changed.clear();
    m_saveSoon.stop();
    // A write still under way will find its file gone and return without clearing these. Left set,
    // m_flushing would hold back the handed-off writes of the next file opened.
    m_flushing = m_flushAgain = false;
    m_file.reset();
    m_lock.reset();
}

// Stores before it signals, so a slot that reads the setting sees the new value, and one that sets
// the same value again stops at the comparison. The result tells the setter whether there is
// something to save.
template <typename Value, typename Signal>
bool SettingsModel::assign(Value& member, const Value& value, Signal changed)
{
    if (member == value)
        return false;
    member = value;
    emit(this->*changed)(member);
    return true;
}

// The rule comes before the comparison: with a threshold at 255, setting 300 is held to 255,
// equals the member, and neither signals nor saves. A readOnly setting changes and signals but is
// not noted for saving.
#define PLINDO_SETTING_SETTER(type, name, Name, section, key, fallback, rule, access, ...)                             \
    void SettingsModel::set##Name(PLINDO_SETTING_PARAM(type) value)                                                    \
    {                                                                                                                  \
        if (assign(m_##name, type((rule).hold(value, name##Default())), &SettingsModel::name##Changed)                 \
            && SettingAccess::access == SettingAccess::saved)                                                          \
            saveSoon(Setting::name);                                                                                   \
    }
PLINDO_SETTINGS(PLINDO_SETTING_SETTER)
#undef PLINDO_SETTING_SETTER

void SettingsModel::addRecentSource(const QString& source)
{
    // The setter's rule does the rest: with a, b, c stored, adding c gives c, a, b, c, and the
    // later c is dropped. An empty source is dropped too, leaving the list as it was.
    setRecentSources(QStringList{source} + m_recentSources);
}
