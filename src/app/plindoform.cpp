#include "app/plindoform.h"

#include "app/AviCap32.h"
#include "app/captureconfigdialog.h"
#include "capture/capturesources.h"
#include "app/errorreporter.h"
#include "pipeline/pictureloader.h"
#include "pixels/keyhistogram.h"
#include "pixels/pixelops.h"
#include "pipeline/snapshotfile.h"
#include "app/statusline.h"
#include "pixels/timertst.h"
#include "tuning/tuningpanel.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "gl/glsupport.h"
#include "util/panel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cstring>

TPlindofrm* Plindofrm = nullptr;

namespace {

constexpr int32_t kFrameWidth = 640;
constexpr int32_t kFrameHeight = 480;
constexpr int32_t kStatusColor = 255;    // red, low byte first
constexpr int32_t kMarkerColor = 65280;  // green
constexpr int32_t kBlinkWrap = 100;
const QColor kAlarmRed(255, 0, 0);
const QColor kQuietLime(0, 255, 0);

// Shared by all frames: the interval and the previous frame's processing time.
int64_t FrameStamp = 0;
int32_t LastProcessingMs = 0;
double LastIntervalMs = 0.0;

QString exeFolder()
{
    return QCoreApplication::applicationDirPath() + "/";
}

// Every setting of the file, in reading order: read at start, written at exit, by one loop each.
enum class SettingKind {
    ScrollBar,      // an integer position, clamped by the bar
    CheckBox,       // a Boolean
    ShotCount,      // the next snapshot number; also written after every snapshot
    Simulation,     // a Boolean that switches the simulation controls on; read only
    CaptureSource,  // text; also written when Configure is accepted
    TuningOpen,     // whether the tuning window is open
};
struct Setting {
    const char* section;
    const char* key;
    const char* fallback;
    SettingKind kind;
    QScrollBar* TPlindofrm::*bar = nullptr;
    QCheckBox* TPlindofrm::*box = nullptr;
};
constexpr const char* kStateSection = "state";
constexpr const char* kShotCountKey = "shotcount";
constexpr const char* kCaptureSection = "capture";
constexpr const char* kCaptureSourceKey = "source";
const Setting kSettings[] = {
    {"settings", "drempel", "0", SettingKind::ScrollBar, &TPlindofrm::ScrollBar1},
    {"settings", "drempel2", "0", SettingKind::ScrollBar, &TPlindofrm::ScrollBar2},
    {"settings", "drempel3", "0", SettingKind::ScrollBar, &TPlindofrm::ScrollBar3},
    {kStateSection, kShotCountKey, "0", SettingKind::ShotCount},
    {"settings", "maze", "0", SettingKind::CheckBox, nullptr, &TPlindofrm::chmaze},
    {"settings", "start", "0", SettingKind::CheckBox, nullptr, &TPlindofrm::chstart},
    {"settings", "koldisfilter", "0", SettingKind::CheckBox, nullptr, &TPlindofrm::chkoldisfilter},
    {"settings", "collision", "0", SettingKind::CheckBox, nullptr, &TPlindofrm::chcollision},
    {kStateSection, "simuenabled", "0", SettingKind::Simulation},
    {kCaptureSection, kCaptureSourceKey, kAutoSource, SettingKind::CaptureSource},
    {"alarm", "snap", "0", SettingKind::CheckBox, nullptr, &TPlindofrm::chsnapalarm},
    {"tuning", "open", "0", SettingKind::TuningOpen},
};

constexpr int kStatusLineHeight = 20;
constexpr char kMazeFile[] = "maze24.bmp";

template <typename Widget>
Widget* place(Widget* widget, int left, int top, int width = -1, int height = -1)
{
    if (width < 0) {
        widget->adjustSize();
        width = widget->width();
        height = widget->height();
    }
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* button(QWidget* parent, const char* caption, int left, int top, int width, int height)
{
    return place(new QPushButton(caption, parent), left, top, width, height);
}

QCheckBox* checkBox(QWidget* parent, const char* caption, int left, int top, int width, int height)
{
    return place(new QCheckBox(caption, parent), left, top, width, height);
}

QLabel* label(QWidget* parent, const char* caption, int left, int top)
{
    return place(new QLabel(caption, parent), left, top);
}

QScrollBar* scrollBar(QWidget* parent, int maximum, int left, int top, int width, int height)
{
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setRange(0, maximum);
    // A click in the trough moves the bar a step, as a click on an arrow does; holding it repeats.
    bar->setPageStep(1);
    return place(bar, left, top, width, height);
}

}  // namespace

int FrameCallback(CaptureWindow*, const FrameHeader& header)
{
    if (Plindofrm)
        Plindofrm->ProcessFrame(header);
    return 1;
}

TPlindofrm::TPlindofrm(const Options& options, QWidget* parent) : QWidget(parent)
{
    Plindofrm = this;
    FormCreate(options);
}

TPlindofrm::~TPlindofrm()
{
    FormDestroy();
    if (Plindofrm == this)
        Plindofrm = nullptr;
}

void TPlindofrm::buildComponents()
{
    setWindowTitle("Plindofrm");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(1229, 784 + kStatusLineHeight);

    Panel1 = place(new Panel(this), 1044, 0, 185, 784);
    Panel5 = place(new Panel(Panel1), 0, 8, 185, 41);
    Button1 = button(Panel1, "reset", 6, 80, 161, 177);
    Label3 = label(Panel1, "Plindo GL Brovix", 48, 280);
    Label4 = label(Panel1, "V0.03", 80, 317);
    buconfig = button(Panel1, "Configure", 72, 352, 75, 25);
    chsnapalarm = checkBox(Panel1, "Snap on alarm", 77, 392, 105, 17);
    chcollision = checkBox(Panel1, "Collision", 77, 415, 97, 17);
    chmaze = checkBox(Panel1, "Maze", 77, 438, 97, 17);
    chstart = checkBox(Panel1, "Start/end", 78, 461, 97, 17);
    spvalue = place(new QSpinBox(Panel1), 64, 492, 97, 22);
    spvalue->setRange(1, 7);
    spvalue->setValue(1);
    buexecute = button(Panel1, "Execute", 72, 520, 75, 25);
    chr = checkBox(Panel1, "R", 88, 568, 97, 17);
    chG = checkBox(Panel1, "G", 88, 591, 73, 15);
    CHB = checkBox(Panel1, "B", 88, 609, 97, 17);
    chkoldisfilter = checkBox(Panel1, "KoldisFilter", 64, 696, 97, 17);

    Panel2 = place(new Panel(this), 0, 0, 1044, 784);
    pnlWebcam = place(new Panel(Panel2), 1, 1, 1042, 703);
    Panel3 = place(new Panel(Panel2), 1, 704, 1042, 79);
    btnConnect = button(Panel3, "Connect", 8, 6, 75, 25);
    bugrab = button(Panel3, "Grab", 112, 6, 75, 25);
    panalrm = place(new Panel(Panel3), 193, 6, 129, 41);
    panalrm->setAutoFillBackground(true);  // the lamp paints its own colour
    lbpixel = label(Panel3, "pixels:", 432, 6);
    lbdrempel = label(Panel3, "Drempel", 560, 8);
    Label1 = label(Panel3, "Drempel2", 560, 29);
    Label2 = label(Panel3, "Drempel3", 560, 54);
    ScrollBar1 = scrollBar(Panel3, 255, 636, 6, 277, 17);
    ScrollBar2 = scrollBar(Panel3, 255, 636, 29, 277, 17);
    ScrollBar3 = scrollBar(Panel3, 900, 636, 52, 317, 17);
    // The captions are wider than the room left of the bars: drawn over the bars' left ends so that
    // they read in full, and letting clicks through to the arrows beneath.
    for (QLabel* caption : {lbdrempel, Label1, Label2}) {
        caption->raise();
        caption->setAutoFillBackground(true);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    Status = new StatusLine(this);
    butuning = button(Panel1, "Tuning", 72, 650, 75, 25);
    // Under Connect and Grab, where it is never clipped at the default size.
    lbreadout = place(new QLabel(Panel3), 8, 56, 540, 17);
    lbreadout->setObjectName("readout");
    Tuning = new TuningPanel(this);
    TuningClock.start();

    Timer1 = new QTimer(this);
    Timer1->setInterval(3000);

    connect(Button1, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { Button1Click(); }); });
    connect(buconfig, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { buconfigClick(); }); });
    connect(buexecute, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { buexecuteClick(); }); });
    connect(btnConnect, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { btnConnectClick(); }); });
    connect(bugrab, &QPushButton::clicked, this, [this] { bugrabClick(); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
    connect(ScrollBar2, &QScrollBar::valueChanged, this, [this] { ScrollBar2Change(); });
    connect(ScrollBar3, &QScrollBar::valueChanged, this, [this] { ScrollBar3Change(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(butuning, &QPushButton::clicked, this, [this] { setTuningOpen(!TuningOpen); });
    connect(Tuning, &TuningPanel::closedByUser, this, [this] { TuningOpen = false; });
    // The lines are the bars: a drag moves the bar, whose handler moves everything that follows it.
    connect(Tuning, &TuningPanel::highDragged, ScrollBar1, &QScrollBar::setValue);
    connect(Tuning, &TuningPanel::lowDragged, ScrollBar2, &QScrollBar::setValue);
    connect(Tuning, &TuningPanel::limitDragged, ScrollBar3, &QScrollBar::setValue);
    connect(chcollision, &QCheckBox::toggled, Tuning, &TuningPanel::setCounting);
    for (QScrollBar* bar : {ScrollBar1, ScrollBar2, ScrollBar3})
        connect(bar, &QScrollBar::valueChanged, this, [this] { syncTuningThresholds(); });
    Timer1->start();
}

void TPlindofrm::FormCreate(const Options& options)
{
    buildComponents();

    GrabRequested = false;
    FrameRecord = tperbeeld{};
    IniFile = std::make_unique<TIniFile>(
        options.settingsPath.isEmpty() ? exeFolder() + "plindocam.ini" : options.settingsPath);
    // A second program on the same settings file would overwrite what the first one writes.
    SettingsLock = std::make_unique<QLockFile>(IniFile->FileName() + ".lock");
    SettingsLock->setStaleLockTime(0);  // stale only when its owner is gone, however long it ran
    if (!SettingsLock->tryLock(0) && SettingsLock->error() == QLockFile::LockFailedError) {
        SettingsShared = true;
        ReportError(QString("Another plindocam is already using the settings file \"%1\". This one reads it but "
                            "will not change it: its thresholds, check boxes, video source and snapshot number "
                            "are not saved.")
                        .arg(QDir::toNativeSeparators(IniFile->FileName())));
    }
    if (const auto& problem = IniFile->ReadProblem())
        ReportError(*problem);
    readSettings();

    // The view says once why it cannot show anything; the user hears it after the paint is done.
    SetGLProblemHandler([](const std::string& problem) {
        QTimer::singleShot(0, qApp, [text = QString::fromStdString(problem)] { ReportError(text); });
    });
    ViewFrame = new TGLImageFrame();
    ViewFrame->InitFrame(pnlWebcam, 0, 0);
    ViewFrame->SetFontSize(0, 20);
    ViewFrame->ActivateFrame({});
    ViewFrame->OnPointer = [this](std::optional<QPoint> at) {
        PointerAt = at;
        showReadout();
    };

    FrameImage.SetHeight(kFrameHeight);
    FrameImage.SetWidth(kFrameWidth);

    // Larger than Panel5, which shows only its top-left 185 x 41 pixels.
    CaptureWnd = new CaptureWindow(Panel5);
    CaptureWnd->setFrameHandler([this](const FrameHeader& header) { FrameCallback(CaptureWnd, header); });
    CaptureWnd->setReporter([this](const std::string& message) {
        const QString text = QString::fromStdString(message);
        Status->setSource(text);
        ReportError(text);
    });
    // A stream that goes away and comes back needs nobody: the status line and the event log say so.
    CaptureWnd->setEventHandler([this](const CaptureEvent& event) { onCaptureEvent(event); });
    CaptureWnd->show();

    OverlaySet.SetWidth(kFrameWidth);
    OverlaySet.SetHeight(kFrameHeight);

    loadMaze();
    layOutPanels();
    update();
}

void TPlindofrm::readSettings()
{
    for (const Setting& setting : kSettings) {
        const QString text = IniFile->ReadString(setting.section, setting.key, setting.fallback);
        const int32_t number = ParseIniInteger(text).value_or(ParseIniInteger(setting.fallback).value_or(0));
        switch (setting.kind) {
        case SettingKind::ScrollBar:
            // Each position that differs from 0 runs the change handler, as a user's move would.
            (this->*setting.bar)->setValue(number);
            break;
        case SettingKind::CheckBox:
            (this->*setting.box)->setChecked(number != 0);
            break;
        case SettingKind::ShotCount:
            ShotCount = std::max(number, 0);
            break;
        case SettingKind::Simulation:
            for (QWidget* control : {static_cast<QWidget*>(spvalue), static_cast<QWidget*>(buexecute),
                     static_cast<QWidget*>(chr), static_cast<QWidget*>(chG), static_cast<QWidget*>(CHB)})
                control->setEnabled(number != 0);
            break;
        case SettingKind::CaptureSource:
            CaptureSource = text.trimmed().isEmpty() ? QString(setting.fallback) : text.trimmed();
            break;
        case SettingKind::TuningOpen:
            setTuningOpen(number != 0);
            break;
        }
    }
}

void TPlindofrm::writeSettings()
{
    for (const Setting& setting : kSettings) {
        switch (setting.kind) {
        case SettingKind::ScrollBar:
            IniFile->WriteInteger(setting.section, setting.key, (this->*setting.bar)->value());
            break;
        case SettingKind::CheckBox:
            IniFile->WriteBool(setting.section, setting.key, (this->*setting.box)->isChecked());
            break;
        case SettingKind::ShotCount:
            IniFile->WriteInteger(setting.section, setting.key, ShotCount);
            break;
        case SettingKind::Simulation:
            break;  // the user's switch, kept as it is
        case SettingKind::CaptureSource:
            IniFile->WriteString(setting.section, setting.key, CaptureSource);
            break;
        case SettingKind::TuningOpen:
            IniFile->WriteBool(setting.section, setting.key, TuningOpen);
            break;
        }
    }
}

bool TPlindofrm::flushSettings()
{
    if (SettingsShared)
        return true;
    if (const auto failure = IniFile->Flush()) {
        ReportError(*failure);
        return false;
    }
    return true;
}

void TPlindofrm::FormDestroy()
{
    if (!IniFile)
        return;
    writeSettings();
    flushSettings();
    IniFile.reset();
    SettingsLock.reset();
}

QString TPlindofrm::folderText() const
{
    return QDir::toNativeSeparators(QDir::currentPath());
}

bool TPlindofrm::loadPicture(const QString& name, tbw32image& image, const QString& consequence)
{
    QString problem;
    try {
        // Bottom-up, as the view and the pixel operations take rows; a failure leaves image as it was.
        LoadPictureFile(name, image);
        return true;
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    QString text = QString("%1 in %2: %3").arg(name, folderText(), problem);
    if (!consequence.isEmpty())
        text += "; " + consequence;
    ReportError(text);
    return false;
}

void TPlindofrm::loadMaze()
{
    if (!QFileInfo::exists(kMazeFile)) {
        ReportError(QString("%1 not found").arg(kMazeFile));
        return;
    }
    if (!loadPicture(kMazeFile, MazeImage, "collisions are not counted until a maze mask is loaded"))
        return;
    // The pixel operations pair frame and mask pixels by row from the top and column.
    if (MazeImage.Width != kFrameWidth || MazeImage.Height != kFrameHeight)
        ReportError(QString("%1 in %2 is %3 x %4 pixels, not %5 x %6; only the part that overlaps the camera frame "
                            "from its top-left corner is compared")
                        .arg(kMazeFile, folderText())
                        .arg(MazeImage.Width)
                        .arg(MazeImage.Height)
                        .arg(kFrameWidth)
                        .arg(kFrameHeight));
}

void TPlindofrm::DrawStatusTexts(TOverlaydata& overlay, int32_t color, const std::string& text)
{
    TOverlayLayerData& layer = overlay.Layers[1];
    layer.AddText(text, color, 620, 460);
    layer.AddText(std::to_string(LastProcessingMs), color, 620, 480);
    if (chstart->isChecked())
        layer.AddText("PLINDO", kMarkerColor, 250, 220);
}

void TPlindofrm::restoreCameraLayout()
{
    if (FrameImage.Width == kFrameWidth && FrameImage.Height == kFrameHeight && !FrameImage.TopDown)
        return;
    FrameImage.TopDown = false;
    if (FrameImage.Width == kFrameWidth && FrameImage.Height == kFrameHeight)
        FrameImage.Reallocate();
    else
        FrameImage.SetSize(kFrameWidth, kFrameHeight);
}

void TPlindofrm::ProcessFrame(const FrameHeader& header)
{
    if (InPipeline)
        return;
    InPipeline = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{InPipeline};

    int64_t start = 0;
    StampCounter(start);
    ProcessPixels(header);
    showInView();
    LastProcessingMs = static_cast<int32_t>(ElapsedMs(start));
    Status->frameShown(LastIntervalMs, LastProcessingMs);
    if (TuningOpen && chcollision->isChecked())
        Tuning->addCollisionCount(TuningClock.elapsed(), CollisionCount);
    if (PointerAt)
        showReadout();
}

void TPlindofrm::takeTuningInputs(
    const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height, bool keepDelivered)
{
    if (TuningOpen) {
        KeyBins bins;
        CountFilterKeys(topRow, rowPitch, width, height, bins);
        Tuning->setKeys(bins, uint64_t(width) * uint64_t(height));
    }
    // Only while the readout shows: the picture as delivered, for the pixel under the pointer. A frame
    // not kept leaves the readout with no picture rather than an older one.
    DeliveredCurrent = PointerAt || keepDelivered;
    if (DeliveredCurrent) {
        DeliveredImage.TopDown = true;
        DeliveredImage.SetSize(width, height);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(DeliveredImage.TopRow + int64_t{y} * DeliveredImage.RowPitch, topRow + y * rowPitch,
                size_t(width) * pixellayout::kBytesPerPixel);
    }
}

void TPlindofrm::setTuningOpen(bool open)
{
    TuningOpen = open;
    if (open) {
        syncTuningThresholds();
        Tuning->setCounting(chcollision->isChecked());
        Tuning->show();
        Tuning->raise();
    } else {
        Tuning->hide();
    }
}

void TPlindofrm::syncTuningThresholds()
{
    Tuning->setThresholds(ScrollBar1->value(), ScrollBar2->value());
    Tuning->setLimit(ScrollBar3->value());
    if (PointerAt)
        showReadout();
}

void TPlindofrm::showReadout()
{
    QString line;
    const std::optional<QPointF> at = PointerAt ? ViewFrame->ViewToImage(PointerAt->x(), PointerAt->y()) : std::nullopt;
    const tbw32image& picture = DeliveredImage;
    if (!at || !picture.TopRow || !DeliveredCurrent) {
        line = PointerAt ? QStringLiteral("no picture yet") : QString();
    } else {
        const double fx = at->x() * picture.Width;
        const double fy = at->y() * picture.Height;
        if (fx < 0 || fy < 0 || fx >= picture.Width || fy >= picture.Height) {
            line = QStringLiteral("outside the picture");
        } else {
            const int32_t x = int32_t(fx);
            const int32_t y = int32_t(fy);
            using namespace pixellayout;
            const uint8_t* p = pixelAddress(picture, x, y);
            const int blue = p[kBlue], green = p[kGreen], red = p[kRed];
            const int key = FilterKey(p[kBlue], p[kGreen], p[kRed]);
            line = QString("x %1, y %2: R %3 G %4 B %5, key %6").arg(x).arg(y).arg(red).arg(green).arg(blue).arg(key);
            if (ScrollBar2->value() < key && key < ScrollBar1->value())  // the filter's own rule
                line += ", in band";
            if (MazeImage.TopRow && x < MazeImage.Width && y < MazeImage.Height) {
                const uint8_t* m = pixelAddress(MazeImage, x, y);
                if (m[kBlue] == 255 && m[kGreen] == 255)  // the collision test's condition
                    line += ", wall";
            }
        }
    }
    if (lbreadout->text() != line)
        lbreadout->setText(line);
}

void TPlindofrm::ProcessPixels(const FrameHeader& header)
{
    OverlaySet.Clear();
    std::string interval;
    ElapsedMsText(FrameStamp, interval);
    // Whatever the locale, and without a temporary string on every frame.
    std::from_chars(interval.data(), interval.data() + interval.size(), LastIntervalMs);
    DrawStatusTexts(OverlaySet, kStatusColor, interval);

    // The tuning aid reads the frame as delivered, bottom row first, before anything works on it.
    constexpr int64_t kRowBytes = int64_t{kFrameWidth} * pixellayout::kBytesPerPixel;
    if (header.lpData && header.dwBytesUsed >= uint64_t(kRowBytes) * kFrameHeight)
        takeTuningInputs(header.lpData + kRowBytes * (kFrameHeight - 1), -kRowBytes, kFrameWidth, kFrameHeight, false);

    // The frame goes to the lowest address, bottom row first like the camera's data.
    restoreCameraLayout();
    // Copy, filter, count and blend go in one pass over the frame. Whether the maze shows can hang on
    // this frame's count (an alarm raised now hides it), so the pass blends as the maze shows when no
    // alarm is raised; the end of this function puts a wrong guess right.
    bool blendGuess = chmaze->isChecked();
    if (AlarmCounter > 0) {
        const int32_t next = AlarmCounter + 1;
        blendGuess = (next == kBlinkWrap ? 2 : next) % 2 == 1;
    }
    PixelWork work{
        chkoldisfilter->isChecked(), ScrollBar1->value(), ScrollBar2->value(), chcollision->isChecked(), blendGuess};
    // A snapshot must see the frame untouched: then it is copied first and worked on in place, where a
    // blend cannot be taken back and waits for the count.
    const bool copyFirst = GrabRequested || !header.lpData;
    if (copyFirst) {
        work.blend = false;
        if (FrameImage.TopRow && header.lpData) {
            uint8_t* lowest = pixellayout::lowestRow(FrameImage);
            const size_t size = static_cast<size_t>(FrameImage.BufferSize);
            const size_t count = std::min<size_t>(header.dwBytesUsed, size);
            std::memcpy(lowest, header.lpData, count);
            // A short frame leaves no processed pixels of the previous one behind for a snapshot to catch.
            std::memset(lowest + count, 0, size - count);
        }
        if (GrabRequested) {
            // Cleared either way: a write that fails is reported once, not retried on every frame.
            GrabRequested = false;
            takeSnapshot();
        }
    }
    const auto pixelPass = [&] {
        return copyFirst ? processPixelsInPlace(FrameImage, MazeImage, work)
                         : copyAndProcessPixels(FrameImage, header.lpData, header.dwBytesUsed, MazeImage, work);
    };
    const int32_t collisions = pixelPass();

    CollisionCount = 0;
    if (work.count) {
        CollisionCount = collisions;
        // Text is built only for a new count: building it allocates, and this runs on every frame.
        if (CollisionCount != ShownCollisionCount) {
            ShownCollisionCount = CollisionCount;
            lbpixel->setText("Pixels " + QString::number(CollisionCount));
            lbpixel->adjustSize();
        }
        const bool alarm = ScrollBar3->value() < CollisionCount;
        // An onset is the lamp turning red, not every red frame.
        if (alarm && panalrm->palette().color(QPalette::Window) != kAlarmRed)
            recordAlarm(header);
        setAlarmColor(alarm);
        if (alarm && AlarmCounter == 0)
            AlarmCounter = 1;
    }

    bool showMaze = chmaze->isChecked();
    if (AlarmCounter > 0) {
        ++AlarmCounter;
        if (AlarmCounter == kBlinkWrap)
            AlarmCounter = 2;
        showMaze = AlarmCounter % 2 == 1;
    }
    if (showMaze && !work.blend) {
        AddMaze(FrameImage, MazeImage);
    } else if (!showMaze && work.blend) {
        // This frame's count raised the alarm: the camera's buffer is still untouched, so the pass runs
        // again without the maze.
        work.blend = false;
        pixelPass();
    }
}

void TPlindofrm::takeSnapshot()
{
    const SnapshotResult result = saveSnapshot(FrameImage, QDir::currentPath(), ShotCount);
    if (!result.saved) {
        Status->setSnapshot("Not saved: " + result.failure);
        reportLater(QString("The snapshot was not saved: %1").arg(result.failure));
        return;
    }
    ShotCount = result.nextNumber;
    Status->setSnapshot("Saved " + result.fileName);
    // At once, not only at exit: after a crash the next Grab still starts past this snapshot.
    IniFile->WriteInteger(kStateSection, kShotCountKey, ShotCount);
    if (!SettingsShared) {
        if (const auto failure = IniFile->Flush())
            reportLater(*failure);
    }
    EventRecord record;
    record.event = "snapshot";
    record.snapshot = result.fileName;
    recordEvent(record);
}

void TPlindofrm::recordAlarm(const FrameHeader& header)
{
    EventRecord record;
    record.event = "alarm";
    record.count = CollisionCount;
    record.limit = ScrollBar3->value();
    record.high = ScrollBar1->value();
    record.low = ScrollBar2->value();
    if (chsnapalarm->isChecked()) {
        // FrameImage has been filtered by now, but the camera's own buffer is still the untouched
        // frame: only an onset pays for copying it, as the frame copy does, into a snapshot image.
        tbw32image raw;
        raw.SetSize(kFrameWidth, kFrameHeight);
        uint8_t* lowest = raw.TopRow + int64_t{raw.RowPitch} * (raw.Height - 1);
        const size_t size = static_cast<size_t>(raw.BufferSize);
        const size_t count = header.lpData ? std::min<size_t>(header.dwBytesUsed, size) : 0;
        if (count > 0)
            std::memcpy(lowest, header.lpData, count);
        std::memset(lowest + count, 0, size - count);
        const SnapshotResult result = saveSnapshot(raw, QDir::currentPath(), ShotCount);
        if (result.saved) {
            AlarmShotFailing = false;
            ShotCount = result.nextNumber;
            record.snapshot = result.fileName;
            Status->setSnapshot(QString("Saved %1 (alarm)").arg(result.fileName));
            IniFile->WriteInteger(kStateSection, kShotCountKey, ShotCount);
            if (!SettingsShared) {
                if (const auto failure = IniFile->Flush())
                    reportLater(*failure);
            }
        } else {
            record.detail = "snapshot not saved: " + result.failure;
            // Once while it keeps failing, not with every alarm; the watch goes on.
            if (!AlarmShotFailing) {
                AlarmShotFailing = true;
                Status->setSnapshot("Alarm snapshot not saved: " + result.failure);
                reportLater(QString("The alarm snapshot was not saved: %1. Further alarms are still recorded.")
                                .arg(result.failure));
            }
        }
    }
    recordEvent(record);
}

void TPlindofrm::recordEvent(const EventRecord& given)
{
    EventRecord record = given;
    if (!record.time.isValid())
        record.time = QDateTime::currentDateTime();
    const bool wasFailing = Events.isFailing();
    if (const std::optional<QString> failure = Events.append(QDir::currentPath(), record)) {
        Status->setProblem(*failure);
        reportLater(*failure);
    } else if (wasFailing && !Events.isFailing()) {
        Status->setProblem(QString());
    }
}

void TPlindofrm::onCaptureEvent(const CaptureEvent& event)
{
    EventRecord record;
    record.source = event.source;
    switch (event.kind) {
    case CaptureEvent::Kind::Lost:
        Status->sourceLost(event.at);
        record.event = "source lost";
        record.detail = event.reason;
        break;
    case CaptureEvent::Kind::Back:
        Status->sourceBack(event.at, (event.awayMs + 500) / 1000);
        record.event = "source back";
        record.detail = QString("after %1 s").arg((event.awayMs + 500) / 1000);
        break;
    case CaptureEvent::Kind::Ended:
        Status->clearSignal();
        record.event = "source ended";
        record.detail = event.reason;
        break;
    }
    recordEvent(record);
}

void TPlindofrm::showInView()
{
    FrameRecord.Image = &FrameImage;
    FrameRecord.Overlay = &OverlaySet;
    ViewFrame->PrepareOverlay(FrameImage);
    ViewFrame->ShowImage(0, FrameRecord);  // repaints the view at once
}

void TPlindofrm::setAlarmColor(bool alarm)
{
    // Only a change touches the palette: rebuilding it allocates, and this runs on every frame.
    const QColor& wanted = alarm ? kAlarmRed : kQuietLime;
    if (panalrm->palette().color(QPalette::Window) == wanted)
        return;
    QPalette palette = panalrm->palette();
    palette.setColor(QPalette::Window, wanted);
    panalrm->setPalette(palette);
}

void TPlindofrm::reportLater(const QString& message)
{
    QTimer::singleShot(0, this, [message] { ReportError(message); });
}

void TPlindofrm::btnConnectClick()
{
    if (!CaptureWnd)
        return;
    Status->clearSignal();
    Status->setSource(QString("Connecting to %1").arg(CaptureSource));
    if (CaptureWnd->start(CaptureSource))
        updateSourceStatus();
}

void TPlindofrm::updateSourceStatus()
{
    Status->setSource(CaptureWnd && CaptureWnd->isRunning() ? CaptureWnd->statusText() : QString());
}

void TPlindofrm::buconfigClick()
{
    if (!CaptureWnd)
        return;
    const std::optional<QString> chosen = chooseCaptureSource(this, CaptureSource);
    if (!chosen)
        return;
    CaptureSource = *chosen;
    IniFile->WriteString(kCaptureSection, kCaptureSourceKey, CaptureSource);
    flushSettings();
    // A running capture switches at once; otherwise the next Connect opens the choice.
    if (CaptureWnd->isRunning())
        btnConnectClick();
}

void TPlindofrm::bugrabClick()
{
    GrabRequested = true;
    Status->setSnapshot(CaptureWnd && CaptureWnd->isRunning()
            ? QString("Grab: the next frame is saved")
            : QString("Grab: the next frame is saved; press Connect"));
}

void TPlindofrm::Button1Click()
{
    AlarmCounter = 0;
}

void TPlindofrm::buexecuteClick()
{
    const QString name = QString("image/%1.bmp").arg(spvalue->value());
    // An unreadable file is reported; the picture shown, the filter and the view stay as they were.
    tbw32image scene;
    if (!loadPicture(name, scene, "the picture shown stays as it was"))
        return;
    const int32_t largest = ViewFrame->Blitter ? ViewFrame->Blitter->LargestTexture() : 0;
    if (largest > 0 && (scene.Width > largest || scene.Height > largest)) {
        ReportError(QString("%1 in %2 is %3 x %4 pixels; the view can show at most %5 x %5, so the picture shown "
                            "stays as it was")
                        .arg(name, folderText())
                        .arg(scene.Width)
                        .arg(scene.Height)
                        .arg(largest));
        return;
    }
    FrameImage.CopyFrom(scene);
    // A scene is shown once and rarely: keep it as delivered whether or not the pointer is there yet.
    takeTuningInputs(scene.TopRow, scene.RowPitch, scene.Width, scene.Height, true);
    if (chkoldisfilter->isChecked())
        ApplyKoldisFilter(FrameImage, ScrollBar1->value(), ScrollBar2->value());
    // Status texts belong to camera frames; the simulation image shows alone.
    OverlaySet.Clear();
    showInView();
    if (PointerAt)
        showReadout();
}

void TPlindofrm::ScrollBar1Change()
{
    lbdrempel->setText("Drempelhigh " + QString::number(ScrollBar1->value()));
    lbdrempel->adjustSize();
}

void TPlindofrm::ScrollBar2Change()
{
    Label1->setText("Drempellow " + QString::number(ScrollBar2->value()));
    Label1->adjustSize();
}

void TPlindofrm::ScrollBar3Change()
{
    Label2->setText("Limiet " + QString::number(ScrollBar3->value()));
    Label2->adjustSize();
}

void TPlindofrm::pnlWebcamResize()
{
    if (!ViewFrame)
        return;
    ViewFrame->resize(pnlWebcam->width(), pnlWebcam->height());
    ViewFrame->update();
}

void TPlindofrm::Timer1Timer() { }

void TPlindofrm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutPanels();
}

// Panel1 on the right edge, Panel2 filling the rest; inside Panel2 the camera view above Panel3.
void TPlindofrm::layOutPanels()
{
    if (!Panel1)
        return;
    const int rightWidth = Panel1->width();
    // The status line runs under both columns.
    Status->setGeometry(0, std::max(0, height() - kStatusLineHeight), width(), kStatusLineHeight);
    const int columnsHeight = std::max(0, height() - kStatusLineHeight);
    Panel1->setGeometry(width() - rightWidth, 0, rightWidth, columnsHeight);
    Panel2->setGeometry(0, 0, std::max(0, width() - rightWidth), columnsHeight);
    const int bottomHeight = Panel3->height();
    Panel3->setGeometry(
        1, std::max(1, Panel2->height() - 1 - bottomHeight), std::max(0, Panel2->width() - 2), bottomHeight);
    const QSize before = pnlWebcam->size();
    pnlWebcam->setGeometry(1, 1, std::max(0, Panel2->width() - 2), std::max(0, Panel3->y() - 1));
    if (pnlWebcam->size() != before)
        pnlWebcamResize();
}
