#pragma once
// The program's one window: the controls, the settings, the camera connection and the processing of
// every frame.

#include "pipeline/eventlog.h"
#include "settings/inifile.h"
#include "frames/switchfrm.h"
#include "image/baseimage.h"
#include "overlay/baseoverlay.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <optional>

#include <cstdint>
#include <memory>

class QCheckBox;
class QLabel;
class QLockFile;
class StatusLine;
class TuningPanel;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QTimer;
class Panel;
class TGLImageFrame;
class CaptureWindow;
struct FrameHeader;
struct CaptureEvent;

class TPlindofrm : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString settingsPath;  // empty: "plindocam.ini" in the executable's folder
    };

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
    QPushButton* butuning = nullptr;   // opens and closes the tuning window
    TuningPanel* Tuning = nullptr;     // the key histogram and the collision chart
    QLabel* lbreadout = nullptr;       // the picture pixel under the pointer

    // State.
    CaptureWindow* CaptureWnd = nullptr;  // null when it could not be created
    tbw32image FrameImage;
    tbw32image MazeImage;
    // The picture as delivered, before the filter and the maze, kept while the pointer readout shows.
    tbw32image DeliveredImage;
    TGLImageFrame* ViewFrame = nullptr;
    TOverlaydata OverlaySet;
    int32_t CollisionCount = 0;
    int32_t AlarmCounter = 0;
    int32_t ShotCount = 0;
    std::unique_ptr<TIniFile> IniFile;
    QString CaptureSource;  // what Connect opens, chosen in Configure
    bool GrabRequested = false;
    tperbeeld FrameRecord;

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

protected:
    void resizeEvent(QResizeEvent* event) override;  // FormResize

private:
    void FormCreate(const Options& options);
    void FormDestroy();
    void buildComponents();
    void layOutPanels();
    void showInView();
    void setAlarmColor(bool alarm);
    // Gives FrameImage back the camera's 640 x 480 bottom-up layout after a simulation image.
    void restoreCameraLayout();
    void reportLater(const QString& message);
    void readSettings();
    void writeSettings();
    // Writes the settings file now; false (and reported) when it could not be written. Does nothing
    // while another program owns the file.
    bool flushSettings();
    void takeSnapshot();
    void loadMaze();
    // Loads a maze or simulation picture into image; on failure says which file, what was wrong and
    // what follows, and leaves image as it was.
    bool loadPicture(const QString& name, tbw32image& image, const QString& consequence);
    QString folderText() const;
    void updateSourceStatus();
    // The tuning aid: what it needs of a delivered picture, and the pointer line.
    void takeTuningInputs(const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height, bool keepDelivered);
    void setTuningOpen(bool open);
    void showReadout();
    void syncTuningThresholds();

    std::optional<QPoint> PointerAt;  // the view point under the pointer, while it is over the view
    bool TuningOpen = false;
    int32_t ShownCollisionCount = -1;  // the count "Pixels N" shows
    bool DeliveredCurrent = false;     // DeliveredImage holds the picture shown now
    QElapsedTimer TuningClock;         // the collision chart's time: steady, whatever the wall clock does
    // An alarm onset: its line in the event log and, with "Snap on alarm", the frame that raised it.
    void recordAlarm(const FrameHeader& header);
    void recordEvent(const EventRecord& record);
    void onCaptureEvent(const CaptureEvent& event);

    bool InPipeline = false;  // frames that arrive while a dialog opened by the pipeline shows are dropped
    // Held while this window owns the settings file. When another program holds it, the file is read
    // but never written; a lock that cannot be made at all (a read-only folder) stops nothing.
    std::unique_ptr<QLockFile> SettingsLock;
    bool SettingsShared = false;
    EventLog Events;                // "events.csv" in the working folder
    bool AlarmShotFailing = false;  // an alarm snapshot failed and was reported; reset by the next success
};

// The window object that FrameCallback hands every frame to.
extern TPlindofrm* Plindofrm;

// Called by the capture window for every frame; returns 1.
int FrameCallback(CaptureWindow* window, const FrameHeader& header);
