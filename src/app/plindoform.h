#pragma once
// The program's one window: the controls, the settings, the camera connection and the processing of
// every frame.

#include "events/event.h"
#include "events/eventjson.h"
#include "settings/inifile.h"
#include "frames/switchfrm.h"
#include "image/baseimage.h"
#include "overlay/baseoverlay.h"

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class StatusLine;
class TuningPanel;
class FramePipeline;
class Recorder;
class AlarmSound;
class SettingsModel;
struct FrameResult;
enum class AlarmLamp;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QSpinBox;
class QTimer;
class Panel;
class ZoneEditor;
struct Zone;
struct Calibration;
class TGLImageFrame;
class CaptureWindow;
class WebView;
struct FrameHeader;
struct CaptureEvent;
class EventBrowser;
struct EventRow;
class ClipPlayer;
class CaptureFrame;
class QImage;
class QSlider;

// What the command line says about the window's files and its start.
struct TPlindofrmOptions {
    QString settingsPath{};  // empty: the program's own (see programFiles)
    QString workFolder{};    // empty: the current folder
    QString source{};        // for this run only, never saved; empty: the settings' source
    // Connect once the event loop runs: a start to watch, where nobody may be there to answer a box.
    bool connect = false;
    QStringList startProblems{};  // what went wrong before the window, told with its own start problems
};

class TPlindofrm : public QWidget {
    Q_OBJECT

public:
    using Options = TPlindofrmOptions;
    // How long closing the window waits for the disk to take what is queued.
    static constexpr int kCloseWaitMs = 10000;

    // Runs FormCreate.
    explicit TPlindofrm(const Options& options = {}, QWidget* parent = nullptr);
    // Runs FormDestroy.
    ~TPlindofrm() override;

    void ProcessFrame(const FrameHeader& header);
    // ProcessFrame up to the hand-over to the view: the status texts, the copy, the snapshot and
    // the pixel operations with the alarm. Public so that its cost can be measured apart from the
    // upload and paint.
    void ProcessPixels(const FrameHeader& header);
    void DrawStatusTexts(TOverlaydata& overlay, int32_t color, const std::string& text);
    // Writes the settings a last time and gives the file up; false when they could not be written
    // (said on standard error and the status line, never in a box). Runs once; FormDestroy calls it.
    bool closeSettings();
    // The program ends: the alarm event and the run going on end, the recordings are closed, the
    // settings written, and the writer is given timeoutMs to write what is queued. False when the
    // settings or anything queued could not be written (said on standard error). Runs once;
    // FormDestroy calls it.
    bool closeFiles(int timeoutMs);

    // For tests and benchmarks: the parts behind the controls. The controls themselves are found by
    // their object names, which are their component names (findChild<QScrollBar*>("ScrollBar1")).
    SettingsModel& settings() const { return *Settings; }
    const FramePipeline& pipeline() const { return *Pipeline; }
    const Recorder& recorder() const { return *Record; }
    // The web view's address with its token; empty without a web view.
    QString webAddress() const;
    CaptureWindow* captureWindow() const { return CaptureWnd; }  // null when it could not be created
    TGLImageFrame& view() const { return *ViewFrame; }
    // Waits until the writer has written what the frames so far handed it, and its words are told.
    void drainWrites();
    // The view shows a clip or a picture from the Events window instead of the live picture.
    bool reviewing() const { return Reviewing; }

protected:
    void resizeEvent(QResizeEvent* event) override;  // FormResize
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The form's controls sit on Form, which fills the window. On a window smaller than the design
    // the picture gives up the room first; then the right column (in RightScroller) and the bottom
    // strip (in BottomScroller) scroll, each on its own, while the status line stays in view.
    QWidget* Form = nullptr;
    QScrollArea* RightScroller = nullptr;
    QScrollArea* BottomScroller = nullptr;
    // Components, in the window's declaration order.
    Panel* Panel1 = nullptr;
    Panel* Panel2 = nullptr;
    Panel* Panel3 = nullptr;
    QPushButton* btnConnect = nullptr;
    Panel* pnlWebcam = nullptr;
    QTimer* Timer1 = nullptr;
    QCheckBox* chmaze = nullptr;
    QCheckBox* chstart = nullptr;
    Panel* Panel5 = nullptr;
    QSpinBox* spvalue = nullptr;
    QPushButton* buexecute = nullptr;
    QCheckBox* chr = nullptr;
    QCheckBox* chG = nullptr;
    QCheckBox* CHB = nullptr;
    QCheckBox* chkoldisfilter = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QLabel* lbdrempel = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* chcollision = nullptr;
    QLabel* lbpixel = nullptr;
    Panel* panalrm = nullptr;
    QPushButton* buconfig = nullptr;
    QScrollBar* ScrollBar3 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* bugrab = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    StatusLine* Status = nullptr;      // under the window: source, frame rate, times, last snapshot
    QCheckBox* chsnapalarm = nullptr;  // "Snap on alarm": each alarm onset writes its frame as a snapshot
    QCheckBox* chtrail = nullptr;      // "Trail": the object's path of the last seconds over the picture
    QCheckBox* chzones = nullptr;      // "Zones": the zones' outlines and names over the picture
    QPushButton* buzones = nullptr;    // "Zones...": opens the zones editor
    ZoneEditor* ZoneEdit = nullptr;    // made when first opened
    QLineEdit* edsubject = nullptr;    // what the runs are of
    QCheckBox* chclipalarm = nullptr;  // "Clip on alarm": each alarm event is kept as a video clip
    QPushButton* burecording = nullptr;  // the "Alarm and recording" settings
    QPushButton* butuning = nullptr;   // opens and closes the tuning window
    TuningPanel* Tuning = nullptr;     // the key histogram and the collision chart
    QPushButton* buhelp = nullptr;     // the version, the settings file and the working folder
    QLabel* lbreadout = nullptr;       // the picture pixel under the pointer
    QPushButton* buevents = nullptr;   // opens the Events window
    EventBrowser* Events = nullptr;    // the events of events.csv, kept up to date from the channel
    // A clip or picture from the Events window in the view, while the live frames go on being
    // processed and logged unseen: its bar with pause, the position and Back to live.
    ClipPlayer* Player = nullptr;
    QWidget* ClipBar = nullptr;
    QPushButton* buclippause = nullptr;
    QSlider* ClipPosition = nullptr;
    QTimer* ClipTimer = nullptr;
    tbw32image ReviewImage;
    TOverlaydata ReviewOverlay;
    tperbeeld ReviewRecord;
    bool Reviewing = false;

    // State.
    CaptureWindow* CaptureWnd = nullptr;  // null when it could not be created
    SettingsModel* Settings = nullptr;    // the one home of every setting
    FramePipeline* Pipeline = nullptr;    // the work on each frame
    Recorder* Record = nullptr;           // alarm clips and the watch on video
    WebView* Web = nullptr;               // the web view; none while [web] port is 0
    AlarmSound* Sound = nullptr;          // the sound at an alarm event's start
    // The picture as delivered, before the filter and the maze, kept while the pointer readout shows.
    tbw32image DeliveredImage;
    TGLImageFrame* ViewFrame = nullptr;
    tperbeeld FrameRecord;
    std::optional<QPoint> PointerAt;  // the view point under the pointer, while it is over the view
    int32_t ShownCollisionCount = -1;  // the count "Pixels N" shows
    bool DeliveredCurrent = false;     // DeliveredImage holds the picture shown now
    QElapsedTimer TuningClock;         // the collision chart's time: steady, whatever the wall clock does
    bool SettingsProblemShown = false;  // the one box about an unwritable settings file was shown
    bool SettingsClosed = false;
    bool SettingsFailed = false;
    bool FilesClosed = false;
    bool FilesFailed = false;
    bool RecordingPaused = false;  // the status line says why recording pauses until it resumes
    bool MqttProblemShown = false;  // the status line tells of the broker until it takes the events again
    bool NoSignal = false;  // the source is away or awaited: the lamp is grey, the view says so
    QColor LampUnlit;       // the lamp before anything was counted
    tbw32image BlankImage;  // what the view shows while the first frame is awaited
    TOverlaydata BlankOverlay;
    bool InPipeline = false;  // frames that arrive while a dialog opened by the pipeline shows are dropped
    QString RunSource;        // the command line's source: used until Configure chooses another, never saved

    // Handlers.
    void btnConnectClick();
    void buconfigClick();
    void bugrabClick();
    void Button1Click();
    void buexecuteClick();
    void ScrollBar1Change();
    void ScrollBar2Change();
    void ScrollBar3Change();
    void pnlWebcamResize();
    void Timer1Timer();

    void FormCreate(const Options& options);
    void FormDestroy();
    bool closeSettingsWithin(int timeoutMs);
    void buildComponents();
    void buildRightColumn();
    void buildBottomPanel();
    void connectHandlers();
    void addToolTips();
    void addShortcuts();
    void showHelp();
    void bindSettings();
    void connectPipeline();
    void connectRecording();
    // The web view, when [web] port asks for one: its token, its server, its control. The problems
    // that keep it off, to be told with the others at start.
    QStringList startWebView();
    // The frame shown and the watch's state, handed to the web view (a copy, only while it wants one).
    void feedWebView();
    void tellWebStatus();
    // The watch as the broker's status and the web view tell it: source, lamp, count, limit, rate, run.
    WatchStatus watchStatus() const;
    // The status line's sink on the event channel.
    void showOnStatusLine(const Event& event);
    // Hands the frame as delivered to the recording; returns the frame's time it went in with.
    int64_t recordFrame(const FrameHeader& header);
    // Gives the recording the frame's count and wall time for its stamp.
    void stampRecordedFrame(int64_t timeMs, const FrameResult& result);
    void layOutPanels();
    void placeCaption(QLabel* caption, const QScrollBar* bar);
    void showInView();
    void showCount(const FrameResult& result);
    void showLamp(AlarmLamp lamp);
    // The source is away (notice says how, on the picture) or, with an empty notice, back.
    void showNoSignal(const QString& notice);
    // Reports a problem once the event loop runs again: after the frame's work, never inside it.
    void reportLater(const QString& message);
    // Problems found at start, which the watch goes on without: on standard error, the status line and
    // in events.csv, and in a box only when someone started the window to use it (not to watch).
    void tellStartProblems(const QStringList& problems, bool inBox);
    QString folderText() const;
    void updateSourceStatus();
    // What Connect opens: the source of this run, otherwise the settings'.
    QString connectSource() const;
    // The window's title and the status line name the instance.
    void showInstanceName(const QString& name);
    // The tuning aid: what it needs of a delivered picture, and the pointer line.
    void takeTuningInputs(const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height, bool keepDelivered);
    void showTuning(bool open);
    void placeTuning();
    void showReadout();
    // The zones editor over the zones in use; what it draws goes into the settings file and the
    // frame's work at once.
    void buzonesClick();
    void takeZones(const std::vector<Zone>& zones, const std::optional<Calibration>& calibration);
    // The Events window and what its lines open in the view.
    void buildReview();
    void connectReview();
    void openFromEvents(const EventRow& row);
    void playClip(const QString& path, const QString& name);
    void showStill(const QString& path, const QString& what);
    void showReviewPicture(const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height);
    void backToLive();
    void placeClipBar();
    void onCaptureEvent(const CaptureEvent& event);
};

// Called by a capture window for every frame, which goes to the main window that owns that capture
// window; returns 1.
int FrameCallback(CaptureWindow* window, const FrameHeader& header);
