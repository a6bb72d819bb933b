#pragma once
// The program's settings, with one home for each value: one property and one change signal a
// setting. Controls, the tuning window and the frame's work bind to it; it reads and writes
// "plindocam.ini" through TIniFile, walking the one table of section, key, default and property
// (kSettings), and holds the file's lock. A setter changes nothing and signals nothing when the value
// is the same, so two-way bindings never echo. Adding a setting is one table row and one property.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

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

// One setting of the file: where it lives, its default, and the model's property that holds it.
struct SettingRow {
    const char* section;
    const char* key;
    const char* fallback;
    const char* property;
    bool readOnly = false;  // the user's switch: read, never written back
    int item = -1;          // for a list property: the place in it that this key holds
};

class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int thresholdHigh READ thresholdHigh WRITE setThresholdHigh NOTIFY thresholdHighChanged)
    Q_PROPERTY(int thresholdLow READ thresholdLow WRITE setThresholdLow NOTIFY thresholdLowChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int shotCount READ shotCount WRITE setShotCount NOTIFY shotCountChanged)
    Q_PROPERTY(bool maze READ maze WRITE setMaze NOTIFY mazeChanged)
    Q_PROPERTY(bool start READ start WRITE setStart NOTIFY startChanged)
    Q_PROPERTY(bool koldisFilter READ koldisFilter WRITE setKoldisFilter NOTIFY koldisFilterChanged)
    Q_PROPERTY(bool collision READ collision WRITE setCollision NOTIFY collisionChanged)
    Q_PROPERTY(bool simulationEnabled READ simulationEnabled WRITE setSimulationEnabled NOTIFY simulationEnabledChanged)
    Q_PROPERTY(QString captureSource READ captureSource WRITE setCaptureSource NOTIFY captureSourceChanged)
    Q_PROPERTY(bool snapOnAlarm READ snapOnAlarm WRITE setSnapOnAlarm NOTIFY snapOnAlarmChanged)
    Q_PROPERTY(int alarmFrames READ alarmFrames WRITE setAlarmFrames NOTIFY alarmFramesChanged)
    Q_PROPERTY(int alarmGap READ alarmGap WRITE setAlarmGap NOTIFY alarmGapChanged)
    Q_PROPERTY(bool alarmSound READ alarmSound WRITE setAlarmSound NOTIFY alarmSoundChanged)
    Q_PROPERTY(QString alarmSoundFile READ alarmSoundFile WRITE setAlarmSoundFile NOTIFY alarmSoundFileChanged)
    Q_PROPERTY(QString alarmSoundSink READ alarmSoundSink WRITE setAlarmSoundSink NOTIFY alarmSoundSinkChanged)
    Q_PROPERTY(bool recordClips READ recordClips WRITE setRecordClips NOTIFY recordClipsChanged)
    Q_PROPERTY(int recordBefore READ recordBefore WRITE setRecordBefore NOTIFY recordBeforeChanged)
    Q_PROPERTY(int recordAfter READ recordAfter WRITE setRecordAfter NOTIFY recordAfterChanged)
    Q_PROPERTY(bool recordWatch READ recordWatch WRITE setRecordWatch NOTIFY recordWatchChanged)
    Q_PROPERTY(int recordSegment READ recordSegment WRITE setRecordSegment NOTIFY recordSegmentChanged)
    Q_PROPERTY(int recordKeepDays READ recordKeepDays WRITE setRecordKeepDays NOTIFY recordKeepDaysChanged)
    Q_PROPERTY(int recordKeepFree READ recordKeepFree WRITE setRecordKeepFree NOTIFY recordKeepFreeChanged)
    Q_PROPERTY(QString runSubject READ runSubject WRITE setRunSubject NOTIFY runSubjectChanged)
    Q_PROPERTY(bool trail READ trail WRITE setTrail NOTIFY trailChanged)
    Q_PROPERTY(bool tuningOpen READ tuningOpen WRITE setTuningOpen NOTIFY tuningOpenChanged)
    Q_PROPERTY(QStringList recentSources READ recentSources WRITE setRecentSources NOTIFY recentSourcesChanged)
    Q_PROPERTY(bool keepAspect READ keepAspect WRITE setKeepAspect NOTIFY keepAspectChanged)
    Q_PROPERTY(QString instanceName READ instanceName WRITE setInstanceName NOTIFY instanceNameChanged)

public:
    static constexpr int kThresholdMaximum = 255;
    static constexpr int kLimitMaximum = 900;
    // An alarm event: how many frames above the limit in a row start one, and how many seconds
    // without such a frame end it.
    static constexpr int kAlarmFramesMaximum = 100;
    static constexpr int kAlarmGapMaximum = 600;
    // Recording: seconds kept before an alarm event and after its end, minutes of a watch segment,
    // days a watch segment is kept (0: always) and megabytes of the disk left free.
    static constexpr int kRecordBeforeMaximum = 60;
    static constexpr int kRecordAfterMaximum = 600;
    static constexpr int kRecordSegmentMaximum = 24 * 60;
    static constexpr int kRecordKeepDaysMaximum = 3650;
    static constexpr int kRecordKeepFreeMaximum = 1000000;
    static constexpr char kDefaultSoundSink[] = "autoaudiosink";
    // The video source when none is chosen: the first camera found, otherwise the demo.
    static constexpr char kDefaultSource[] = "auto";
    // How many video sources that worked are remembered.
    static constexpr int kRecentSources = 10;

    explicit SettingsModel(QObject* parent = nullptr);
    ~SettingsModel() override;

    // Every setting of the file, in reading order.
    static std::span<const SettingRow> rows();

    // Takes the file's lock and reads every setting (a missing or unreadable value takes its
    // default). Returns what the user must hear: another program owns the file (this one then never
    // writes it), or the file could not be read.
    QStringList open(const QString& path);
    QString fileName() const;
    // Another program holds the file: it is read but never written.
    bool isShared() const { return m_shared; }

    // Writes every setting, or only the one of property, and puts the file on disk now. Returns why
    // the file could not be written; nothing while another program owns it. The values stay in
    // memory either way, and the next save tries again.
    std::optional<QString> save();
    std::optional<QString> save(const char* property);
    // The last save failed.
    bool isSaveFailing() const { return m_saveFailing; }
    // Gives the file and its lock up, without writing.
    void close();

    int thresholdHigh() const { return m_thresholdHigh; }
    int thresholdLow() const { return m_thresholdLow; }
    int limit() const { return m_limit; }
    int shotCount() const { return m_shotCount; }
    bool maze() const { return m_maze; }
    bool start() const { return m_start; }
    bool koldisFilter() const { return m_koldisFilter; }
    bool collision() const { return m_collision; }
    bool simulationEnabled() const { return m_simulationEnabled; }
    QString captureSource() const { return m_captureSource; }
    bool snapOnAlarm() const { return m_snapOnAlarm; }
    int alarmFrames() const { return m_alarmFrames; }
    int alarmGap() const { return m_alarmGap; }  // seconds
    bool alarmSound() const { return m_alarmSound; }
    QString alarmSoundFile() const { return m_alarmSoundFile; }  // empty: the built-in chime
    QString alarmSoundSink() const { return m_alarmSoundSink; }
    bool recordClips() const { return m_recordClips; }
    int recordBefore() const { return m_recordBefore; }  // seconds
    int recordAfter() const { return m_recordAfter; }    // seconds
    bool recordWatch() const { return m_recordWatch; }
    int recordSegment() const { return m_recordSegment; }    // minutes
    int recordKeepDays() const { return m_recordKeepDays; }  // 0: keep every segment
    int recordKeepFree() const { return m_recordKeepFree; }  // MB
    QString runSubject() const { return m_runSubject; }  // what a run is of: an animal, a probe, a trial
    bool trail() const { return m_trail; }               // the object's path of the last seconds is drawn
    bool tuningOpen() const { return m_tuningOpen; }
    // Video sources that worked, the most recent first.
    QStringList recentSources() const { return m_recentSources; }
    bool keepAspect() const { return m_keepAspect; }
    // What tells this program's window from others on the same desktop; empty: nothing.
    QString instanceName() const { return m_instanceName; }

    // Each clamps to the setting's range: thresholds 0..255, limit 0..900, the shot counter from 0.
    void setThresholdHigh(int value);
    void setThresholdLow(int value);
    void setLimit(int value);
    void setShotCount(int value);
    void setMaze(bool value);
    void setStart(bool value);
    void setKoldisFilter(bool value);
    void setCollision(bool value);
    void setSimulationEnabled(bool value);
    // An empty source is the automatic choice.
    void setCaptureSource(const QString& value);
    void setSnapOnAlarm(bool value);
    // Clamped to 1..100 frames and 0..600 s.
    void setAlarmFrames(int value);
    void setAlarmGap(int value);
    void setAlarmSound(bool value);
    void setAlarmSoundFile(const QString& value);
    // An empty sink is the default one.
    void setAlarmSoundSink(const QString& value);
    void setRecordClips(bool value);
    // Clamped to 0..60 s, 0..600 s, 1..1440 min, 0..3650 days and 0..1000000 MB.
    void setRecordBefore(int value);
    void setRecordAfter(int value);
    void setRecordWatch(bool value);
    void setRecordSegment(int value);
    void setRecordKeepDays(int value);
    void setRecordKeepFree(int value);
    void setRunSubject(const QString& value);
    void setTrail(bool value);
    void setTuningOpen(bool value);
    // Trimmed, without empty entries and repeats (the first place counts), at most kRecentSources.
    void setRecentSources(const QStringList& value);
    // A source that worked goes first; its earlier place goes, and the oldest beyond the limit.
    void addRecentSource(const QString& source);
    void setKeepAspect(bool value);
    void setInstanceName(const QString& value);

signals:
    void thresholdHighChanged(int value);
    void thresholdLowChanged(int value);
    void limitChanged(int value);
    void shotCountChanged(int value);
    void mazeChanged(bool value);
    void startChanged(bool value);
    void koldisFilterChanged(bool value);
    void collisionChanged(bool value);
    void simulationEnabledChanged(bool value);
    void captureSourceChanged(const QString& value);
    void snapOnAlarmChanged(bool value);
    void alarmFramesChanged(int value);
    void alarmGapChanged(int value);
    void alarmSoundChanged(bool value);
    void alarmSoundFileChanged(const QString& value);
    void alarmSoundSinkChanged(const QString& value);
    void recordClipsChanged(bool value);
    void recordBeforeChanged(int value);
    void recordAfterChanged(int value);
    void recordWatchChanged(bool value);
    void recordSegmentChanged(int value);
    void recordKeepDaysChanged(int value);
    void recordKeepFreeChanged(int value);
    void runSubjectChanged(const QString& value);
    void trailChanged(bool value);
    void tuningOpenChanged(bool value);
    void recentSourcesChanged(const QStringList& value);
    void keepAspectChanged(bool value);
    void instanceNameChanged(const QString& value);
    // The file could not be written, told once while it keeps failing; an empty reason once a save
    // works again.
    void saveProblem(const QString& reason);

private:
    template <typename Value, typename Signal>
    void assign(Value& member, const Value& value, Signal changed);
    void readRow(const SettingRow& row);
    void readListRows();
    void writeRow(const SettingRow& row);
    std::optional<QString> flush();

    int m_thresholdHigh = 0;
    int m_thresholdLow = 0;
    int m_limit = 0;
    int m_shotCount = 0;
    bool m_maze = false;
    bool m_start = false;
    bool m_koldisFilter = false;
    bool m_collision = false;
    bool m_simulationEnabled = false;
    QString m_captureSource = kDefaultSource;
    bool m_snapOnAlarm = false;
    int m_alarmFrames = 1;
    int m_alarmGap = 2;
    bool m_alarmSound = false;
    QString m_alarmSoundFile;
    QString m_alarmSoundSink = kDefaultSoundSink;
    bool m_recordClips = false;
    int m_recordBefore = 5;
    int m_recordAfter = 5;
    bool m_recordWatch = false;
    int m_recordSegment = 10;
    int m_recordKeepDays = 0;
    int m_recordKeepFree = 500;
    QString m_runSubject;
    bool m_trail = false;
    bool m_tuningOpen = false;
    QStringList m_recentSources;
    bool m_keepAspect = false;
    QString m_instanceName;

    std::unique_ptr<TIniFile> m_file;
    // Held while this program owns the file. When another program holds it, the file is read but
    // never written; a lock that cannot be made at all (a read-only folder) stops nothing.
    std::unique_ptr<QLockFile> m_lock;
    bool m_shared = false;
    bool m_saveFailing = false;
};
