#pragma once
// The program's settings, with one home for each value: one property and one change signal a
// setting. Controls, the tuning window and the frame's work bind to it; it reads and writes
// "plindocam.ini" through TIniFile and holds the file's lock. A setter changes nothing and signals
// nothing when the value is the same, so two-way bindings never echo. Every setting is one line of
// PLINDO_SETTINGS below, from which its property, its reading, writing and clamping come.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class IniDocument;
class QLockFile;
class TIniFile;

inline constexpr char kSettingsFileName[] = "plindocam.ini";
// Beside the executable the build makes: that program is run from the build folder, as a developer
// does, and keeps its files there and in the current folder.
inline constexpr char kBuildMarkerName[] = "plindocam.build";

// Where the program keeps its files when the command line names none. A program with a
// "plindocam.ini" beside it, or the build's own, keeps its settings beside it and works in the
// current folder (workFolder empty). Any other copy, an installed one, keeps its settings in
// $XDG_CONFIG_HOME/plindocam and works in $XDG_DATA_HOME/plindocam, which holds nothing else.
struct ProgramFiles {
    QString settingsFile;
    QString workFolder;  // empty: the current folder
};
// programFolder: the folder of the running executable.
ProgramFiles programFiles(const QString& programFolder);

// How a setting holds what it is given, read from the file or set: the setter applies its rule.
namespace settingrules {
struct Between {
    int minimum;
    int maximum;
    int hold(int value, int) const { return std::clamp(value, minimum, maximum); }
};
constexpr Between between(int minimum, int maximum)
{
    return {minimum, maximum};
}
constexpr Between atLeast(int minimum)
{
    return {minimum, std::numeric_limits<int>::max()};
}

inline constexpr struct AsGiven {
    template <typename Value>
    const Value& hold(const Value& value, const Value&) const
    {
        return value;
    }
} asGiven;
// Empty is the default.
inline constexpr struct OrDefault {
    QString hold(const QString& value, const QString& fallback) const { return value.isEmpty() ? fallback : value; }
} orDefault;
inline constexpr struct TrimmedOrDefault {
    QString hold(const QString& value, const QString& fallback) const
    {
        const QString trimmed = value.trimmed();
        return trimmed.isEmpty() ? fallback : trimmed;
    }
} trimmedOrDefault;
// One of a few words, in any case and with spaces around; any other is the default.
struct OneOf {
    std::span<const char* const> words;
    QString hold(const QString& value, const QString& fallback) const;
};
constexpr OneOf oneOf(std::span<const char* const> words)
{
    return {words};
}
// A number with a fraction, clamped; one that is no number is the default.
struct BetweenReal {
    double minimum;
    double maximum;
    double hold(double value, double fallback) const
    {
        return std::isnan(value) ? fallback : std::clamp(value, minimum, maximum);
    }
};
constexpr BetweenReal betweenReal(double minimum, double maximum)
{
    return {minimum, maximum};
}
// A list kept in numbered keys, one a place (key1, key2, ...): trimmed, without empty entries and
// repeats (the first place counts), at most places long.
struct DistinctPlaces {
    int places;
    QStringList hold(const QStringList& value, const QStringList&) const;
};
constexpr DistinctPlaces distinctPlaces(int places)
{
    return {places};
}
}  // namespace settingrules

// Whether the program writes a setting back: a readOnly one is the user's switch, read and never
// written, so a file without it stays as it was.
enum class SettingAccess { saved, readOnly };

// Every setting, in the file's order (keys the file lacks are added in this order). One line makes
// the setting whole: its property, getter, clamping setter and change signal, its place in the file,
// its default, its row of rows() and its member of Setting.
//   X(type, name, Name, section, key, default, rule, access, what)
// rule: one of settingrules, its bounds the model's named ones; what: one line on what it holds.
#define PLINDO_SETTINGS(X)                                                                                             \
    X(int, thresholdHigh, ThresholdHigh, "settings", "drempel", 0, between(0, kThresholdMaximum), saved,               \
        "Drempelhigh: the key filter marks keys below it")                                                             \
    X(int, thresholdLow, ThresholdLow, "settings", "drempel2", 0, between(0, kThresholdMaximum), saved,                \
        "Drempellow: the key filter marks keys above it")                                                              \
    X(int, limit, Limit, "settings", "drempel3", 0, between(0, kLimitMaximum), saved,                                  \
        "Limiet: the collision count above which a frame is an alarm")                                                 \
    X(int, full, Full, "settings", "full", kFullMaximum, between(kFullMinimum, kFullMaximum), saved,                   \
        "the level at or above which blue and green count as full, for the count and the object")                     \
    X(int, shotCount, ShotCount, "state", "shotcount", 0, atLeast(0), saved,                                           \
        "where the search for the next snapshot number starts")                                                        \
    X(bool, maze, Maze, "settings", "maze", false, asGiven, saved, "the maze is drawn over the picture")               \
    X(bool, start, Start, "settings", "start", false, asGiven, saved, "a run goes on: its log and report")             \
    X(bool, koldisFilter, KoldisFilter, "settings", "koldisfilter", false, asGiven, saved,                             \
        "keys between the thresholds are painted magenta")                                                             \
    X(bool, collision, Collision, "settings", "collision", false, asGiven, saved,                                      \
        "collisions with the maze are counted")                                                                        \
    X(bool, simulationEnabled, SimulationEnabled, "state", "simuenabled", false, asGiven, readOnly,                    \
        "the simulation controls are on")                                                                              \
    X(QString, captureSource, CaptureSource, "capture", "source", kDefaultSource, orDefault, saved,                    \
        "the video source; empty is the automatic choice")                                                             \
    X(QStringList, recentSources, RecentSources, "capture", "recent", {}, distinctPlaces(kRecentSources), saved,       \
        "the video sources that worked, the most recent first")                                                        \
    X(bool, snapOnAlarm, SnapOnAlarm, "alarm", "snap", false, asGiven, saved,                                          \
        "one snapshot per alarm event, of its first frame")                                                            \
    X(int, alarmFrames, AlarmFrames, "alarm", "frames", 1, between(kAlarmFramesMinimum, kAlarmFramesMaximum), saved,   \
        "frames in a row above the limit that start an alarm event")                                                   \
    X(int, alarmGap, AlarmGap, "alarm", "gap", 2, between(0, kAlarmGapMaximum), saved,                                 \
        "seconds without a frame above the limit that end an alarm event")                                             \
    X(bool, alarmSound, AlarmSound, "alarm", "sound", false, asGiven, saved, "a sound at each alarm event")            \
    X(QString, alarmSoundFile, AlarmSoundFile, "alarm", "soundfile", {}, asGiven, saved,                               \
        "the alarm's sound file; empty: the built-in chime")                                                           \
    X(QString, alarmSoundSink, AlarmSoundSink, "alarm", "soundsink", kDefaultSoundSink, trimmedOrDefault, saved,       \
        "where the alarm's sound goes, a sink description; empty is the default one")                                  \
    X(bool, recordClips, RecordClips, "record", "clips", false, asGiven, saved, "each alarm event as a clip")          \
    X(int, recordBefore, RecordBefore, "record", "before", 5, between(0, kRecordBeforeMaximum), saved,                 \
        "seconds of a clip before its alarm event")                                                                    \
    X(int, recordAfter, RecordAfter, "record", "after", 5, between(0, kRecordAfterMaximum), saved,                     \
        "seconds of a clip after its alarm event")                                                                     \
    X(bool, recordWatch, RecordWatch, "record", "watch", false, asGiven, saved, "every frame is recorded")             \
    X(int, recordSegment, RecordSegment, "record", "segment", 10,                                                      \
        between(kRecordSegmentMinimum, kRecordSegmentMaximum), saved, "minutes of one watch file")                     \
    X(int, recordKeepDays, RecordKeepDays, "record", "keepdays", 0, between(0, kRecordKeepDaysMaximum), saved,         \
        "days a watch file is kept; 0: every one")                                                                     \
    X(int, recordKeepFree, RecordKeepFree, "record", "keepfree", 500, between(0, kRecordKeepFreeMaximum), saved,       \
        "MB of free disk below which recording pauses")                                                                \
    X(bool, recordStamp, RecordStamp, "record", "stamp", true, asGiven, saved,                                     \
        "clips and watch files carry the frame's time and count as subtitles")                                         \
    X(QString, runSubject, RunSubject, "run", "subject", {}, asGiven, saved,                                           \
        "what a run is of: an animal, a probe, a trial")                                                               \
    X(QString, runStart, RunStart, "run", "start", kRunStarts[0], oneOf(kRunStarts), saved,                            \
        "what starts a run: manual (the Start/end box), object (seen) or zone (in a start zone)")                      \
    X(QString, runEnd, RunEnd, "run", "end", kRunEnds[0], oneOf(kRunEnds), saved,                                      \
        "what ends a run: manual (the Start/end box), goal (in a goal zone) or lost (not seen for lostafter)")          \
    X(double, runLostAfter, RunLostAfter, "run", "lostafter", 2, betweenReal(0.1, 600), saved,                         \
        "seconds without the object that end a run whose end is lost")                                                 \
    X(double, runMaxTime, RunMaxTime, "run", "maxtime", 0, betweenReal(0, 86400), saved,                               \
        "seconds after which a run ends in any mode; 0: none")                                                         \
    X(double, runSmoothing, RunSmoothing, "run", "smoothing", 0.2, betweenReal(0, 5), saved,                           \
        "seconds of the centred moving average over the track; 0: none")                                              \
    X(double, runMinMove, RunMinMove, "run", "minmove", 1, betweenReal(0, 50), saved,                                  \
        "pixels a movement of the smoothed track must reach to count")                                                 \
    X(double, runStillSpeed, RunStillSpeed, "run", "stillspeed", 2, betweenReal(0, 1000), saved,                       \
        "units a second below which the object is still")                                                             \
    X(double, runStillTime, RunStillTime, "run", "stilltime", 0.5, betweenReal(0.1, 60), saved,                       \
        "seconds the object must stay still for it to count as immobile")                                             \
    X(bool, tuningOpen, TuningOpen, "tuning", "open", false, asGiven, saved, "the tuning window is open")              \
    X(bool, keepAspect, KeepAspect, "view", "keepaspect", false, asGiven, saved,                                       \
        "the view keeps the picture's proportions")                                                                    \
    X(bool, trail, Trail, "view", "trail", false, asGiven, saved, "the object's path of the last seconds is drawn")    \
    X(bool, showZones, ShowZones, "view", "zones", false, asGiven, saved, "the zones are drawn over the picture")      \
    X(QString, instanceName, InstanceName, "general", "name", {}, asGiven, readOnly,                                   \
        "what tells this program's window from others on the same desktop; empty: nothing")                  \
    X(QString, mqttHost, MqttHost, "mqtt", "host", {}, asGiven, saved,                                                 \
        "the broker the events go to; empty: none")                                                                    \
    X(int, mqttPort, MqttPort, "mqtt", "port", 1883, between(1, kPortMaximum), saved, "the broker's port")             \
    X(QString, mqttTopic, MqttTopic, "mqtt", "topic", {}, asGiven, saved,                                              \
        "the topics' root; empty: plindocam/NAME")                                                                     \
    X(QString, mqttUsername, MqttUsername, "mqtt", "username", {}, asGiven, saved,                                     \
        "the name given to the broker; empty: none")                                                                   \
    X(QString, mqttPasswordFile, MqttPasswordFile, "mqtt", "passwordfile", {}, asGiven, saved,                         \
        "the file that holds the broker's password, readable by its owner only")                                       \
    X(bool, mqttTls, MqttTls, "mqtt", "tls", false, asGiven, saved, "the broker is reached over TLS")                  \
    X(QString, mqttCaFile, MqttCaFile, "mqtt", "cafile", {}, asGiven, saved,                                           \
        "the certificates the broker's is checked against; empty: the system's")                                       \
    X(int, mqttQos, MqttQos, "mqtt", "qos", 1, between(0, kMqttQosMaximum), saved, "the events' MQTT quality of service") \
    X(bool, mqttCommands, MqttCommands, "mqtt", "commands", false, asGiven, saved,                                     \
        "the command topic's grab, start, end and connect are followed")                                           \
    X(QString, notifyEvents, NotifyEvents, "notify", "events", "alarms", trimmedOrDefault, saved,                    \
        "which events the command and the web hook get: alarms or all")                                                \
    X(QString, notifyCommand, NotifyCommand, "notify", "command", {}, asGiven, saved,                                  \
        "the program and its arguments started for each event; empty: none")                                           \
    X(int, notifyTimeout, NotifyTimeout, "notify", "timeout", 30, between(1, kNotifyTimeoutMaximum), saved,            \
        "the seconds after which a command still running is ended")                                                    \
    X(QString, notifyWebhook, NotifyWebhook, "notify", "webhook", {}, asGiven, saved,                                  \
        "the http or https URL each event's JSON is posted to; empty: none")                                           \
    X(bool, notifyDesktop, NotifyDesktop, "notify", "desktop", false, asGiven, saved,                                  \
        "a desktop notice is shown at each alarm")                                                                     \
    X(int, webPort, WebPort, "web", "port", 0, between(0, kPortMaximum), saved,                                        \
        "the web view's port; 0: no web view")                                                                         \
    X(QString, webBind, WebBind, "web", "bind", kDefaultWebBind, trimmedOrDefault, saved,                              \
        "the address the web view and RTSP listen on")                                                                 \
    X(int, webMaxClients, WebMaxClients, "web", "maxclients", 8, between(1, kWebMaxClientsMaximum), saved,             \
        "streams of the live picture at once")                                                                         \
    X(int, webFps, WebFps, "web", "fps", 10, between(1, kWebFpsMaximum), saved, "frames a second of the stream at most") \
    X(bool, webControl, WebControl, "web", "control", false, asGiven, saved, "the web view may grab and start or end a run") \
    X(int, webRtsp, WebRtsp, "web", "rtsp", 0, between(0, kPortMaximum), saved, "the RTSP server's port; 0: none")

// A setter's and a signal's parameter: a number or a switch by value, text by reference.
#define PLINDO_SETTING_PARAM_int int
#define PLINDO_SETTING_PARAM_bool bool
#define PLINDO_SETTING_PARAM_double double
#define PLINDO_SETTING_PARAM_QString const QString&
#define PLINDO_SETTING_PARAM_QStringList const QStringList&
#define PLINDO_SETTING_PARAM(type) PLINDO_SETTING_PARAM_##type

// A setting named where the program names one, checked by the compiler: SettingsModel::save(Setting::shotCount).
enum class Setting {
#define PLINDO_SETTING_ENUM(type, name, ...) name,
    PLINDO_SETTINGS(PLINDO_SETTING_ENUM)
#undef PLINDO_SETTING_ENUM
};

// One key of the file, as rows() lists them: a list setting has one a place.
struct SettingRow {
    Setting setting;
    const char* property;
    const char* section;
    QString key;
    QString fallback;  // the default as the file holds it
    std::optional<settingrules::Between> range;
    std::optional<settingrules::BetweenReal> realRange;  // a number with a fraction
    bool readOnly = false;
    int item = -1;  // for a list setting: the place in it that this key holds
    const char* what;
};

class SettingsModel : public QObject {
    Q_OBJECT
#define PLINDO_SETTING_PROPERTY(type, name, Name, ...)                                                                 \
    Q_PROPERTY(type name READ name WRITE set##Name NOTIFY name##Changed)
    PLINDO_SETTINGS(PLINDO_SETTING_PROPERTY)
#undef PLINDO_SETTING_PROPERTY

public:
    // Every bound of a setting, named once: the clamps below, the window's controls and the
    // analysis use these.
    static constexpr int kThresholdMaximum = 255;
    static constexpr int kLimitMaximum = 900;
    // The full level: blue and green at or above it make a pixel of the object (255: only exact white).
    static constexpr int kFullMinimum = 1;
    static constexpr int kFullMaximum = 255;
    // An alarm event: how many frames above the limit in a row start one, and how many seconds
    // without such a frame end it.
    static constexpr int kAlarmFramesMinimum = 1;
    static constexpr int kAlarmFramesMaximum = 100;
    static constexpr int kAlarmGapMaximum = 600;
    // Recording: seconds kept before an alarm event and after its end, minutes of a watch segment,
    // days a watch segment is kept (0: always) and megabytes of the disk left free.
    static constexpr int kRecordBeforeMaximum = 60;
    static constexpr int kRecordAfterMaximum = 600;
    static constexpr int kRecordSegmentMinimum = 1;
    static constexpr int kRecordSegmentMaximum = 24 * 60;
    static constexpr int kRecordKeepDaysMaximum = 3650;
    static constexpr int kRecordKeepFreeMaximum = 1000000;
    // How many video sources that worked are remembered.
    static constexpr int kRecentSources = 10;
    static constexpr char kDefaultSoundSink[] = "autoaudiosink";
    // The video source when none is chosen: the first camera found, otherwise the demo.
    static constexpr char kDefaultSource[] = "auto";
    // The broker: a TCP port, and MQTT's qualities of service 0, 1 and 2.
    static constexpr int kPortMaximum = 65535;
    static constexpr int kMqttQosMaximum = 2;
    // What starts and ends a run, the first word the default.
    static constexpr const char* kRunStarts[] = {"manual", "object", "zone"};
    static constexpr const char* kRunEnds[] = {"manual", "goal", "lost"};
    // A command of [notify] is ended after at most this many seconds (an hour).
    static constexpr int kNotifyTimeoutMaximum = 3600;
    // The web view: the streams at once (within its 32 connections) and their rate.
    static constexpr int kWebMaxClientsMaximum = 16;
    static constexpr int kWebFpsMaximum = 30;
    static constexpr char kDefaultWebBind[] = "127.0.0.1";

    explicit SettingsModel(QObject* parent = nullptr);
    ~SettingsModel() override;

    // Every key of the file, in its order, for what lists or checks them.
    static std::span<const SettingRow> rows();

    // Takes the file's lock and reads every setting (a missing or unreadable value takes its
    // default). Returns what the user must hear: another program owns the file (this one then never
    // writes it), or the file could not be read.
    QStringList open(const QString& path);
    // Takes every setting from document as open takes them from the file, without opening anything.
    void readFrom(const IniDocument& document);
    QString fileName() const;
    // The file's lines as read, with the writes made since; empty when no file is open. For the parts of
    // the file that are sections of their own rather than settings (the zones).
    const IniDocument& document() const;
    // Another program holds the file: it is read but never written.
    bool isShared() const
    {
        return m_shared;
    }

    // Writes every setting, or the one given with those changed since the last save, and puts the
    // file on disk. Returns why the file could not be written; nothing while another program owns it,
    // or when the disk was handed to another thread (saveProblem then tells). The values stay in
    // memory either way, and the next save tries again.
    std::optional<QString> save();
    std::optional<QString> save(Setting setting);
    // A setting changed in an open file is saved this long after the change, together with every
    // other changed meanwhile: a crash loses at most the last moment, and a bar being dragged costs
    // one write for each such moment, not one for each step.
    static constexpr int kSaveDelayMs = 500;
    // The last save failed, and why.
    bool isSaveFailing() const
    {
        return m_saveFailing;
    }
    const QString& saveFailure() const
    {
        return m_saveFailure;
    }
    // Hands the disk's part of every save to another thread (the writer): work writes the file there,
    // and done then runs on this object's thread. Without one a save writes at once.
    using HandOff = std::function<void(std::function<void()> work, std::function<void()> done)>;
    void setHandOff(HandOff handOff)
    {
        m_handOff = std::move(handOff);
    }
    // Gives the file and its lock up, without writing.
    void close();
    // Changes the sections of the file that are not settings (the zones) with edit, and writes the
    // file as a save does: replaced whole, on the writer's thread when the disk was handed off. The
    // document holds the change even while another program owns the file, which is then not written.
    std::optional<QString> editSections(const std::function<void(TIniFile&)>& edit);

    // Each setter holds the value to its setting's rule (a clamp to its range, for a number) and
    // signals only a change.
#define PLINDO_SETTING_ACCESSORS(type, name, Name, ...)                                                                \
    type name() const                                                                                                  \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Name(PLINDO_SETTING_PARAM(type) value);
    PLINDO_SETTINGS(PLINDO_SETTING_ACCESSORS)
#undef PLINDO_SETTING_ACCESSORS

    // A source that worked goes first; its earlier place goes, and the oldest beyond the limit.
    void addRecentSource(const QString& source);

signals:
#define PLINDO_SETTING_SIGNAL(type, name, ...) void name##Changed(PLINDO_SETTING_PARAM(type) value);
    PLINDO_SETTINGS(PLINDO_SETTING_SIGNAL)
#undef PLINDO_SETTING_SIGNAL
    // The file could not be written, told once while it keeps failing; an empty reason once a save
    // works again.
    void saveProblem(const QString& reason);

private:
    template <typename Value, typename Signal>
    bool assign(Value& member, const Value& value, Signal changed);
    void writeSetting(Setting setting);
    void saveSoon(Setting setting);
    void writeChanged();
    std::optional<QString> flush();
    void saved(const std::optional<QString>& failure);

#define PLINDO_SETTING_MEMBER(type, name, Name, section, key, fallback, ...)                                           \
    static type name##Default()                                                                                        \
    {                                                                                                                  \
        return fallback;                                                                                               \
    }                                                                                                                  \
    type m_##name = name##Default();
    PLINDO_SETTINGS(PLINDO_SETTING_MEMBER)
#undef PLINDO_SETTING_MEMBER

    std::unique_ptr<TIniFile> m_file;
    // Held while this program owns the file. When another program holds it, the file is read but
    // never written; a lock that cannot be made at all (a read-only folder) stops nothing.
    std::unique_ptr<QLockFile> m_lock;
    bool m_shared = false;
    bool m_saveFailing = false;
    QString m_saveFailure;
    HandOff m_handOff;
    // The saved settings changed since the last save, and when they are saved.
    std::vector<Setting> m_changed;
    QTimer m_saveSoon{this};
    // A write handed off and not yet done, and whether another is due once it is.
    bool m_flushing = false;
    bool m_flushAgain = false;
};
