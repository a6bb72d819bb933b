#include "app/plindoform.h"

#include "app/AviCap32.h"
#include "app/captureconfigdialog.h"
#include "app/errorreporter.h"
#include "app/helpdialog.h"
#include "app/pointerreadout.h"
#include "app/settingsbinding.h"
#include "app/statusline.h"
#include "app/zoneeditor.h"
#include "core/steadyclock.h"
#include "capture/capturetypes.h"
#include "frames/glblitfrm.h"
#include "gl/glBlitter.h"
#include "gl/glsupport.h"
#include "pipeline/framepipeline.h"
#include "writer/filewriter.h"
#include "sinks/startrecovery.h"
#include "record/recorder.h"
#include "pixels/keyhistogram.h"
#include "pixels/timertst.h"
#include "settings/settingsmodel.h"
#include "tuning/tuningpanel.h"
#include "util/panel.h"
#include "zones/zones.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const QColor kAlarmRed(255, 0, 0);
const QColor kQuietLime(0, 255, 0);
const QColor kNoSignalGrey(150, 150, 150);

}  // namespace

int FrameCallback(CaptureWindow* window, const FrameHeader& header)
{
    // The capture window lives inside the main window whose frames it delivers.
    for (QObject* owner = window; owner; owner = owner->parent()) {
        if (auto* form = qobject_cast<TPlindofrm*>(owner)) {
            form->ProcessFrame(header);
            break;
        }
    }
    return 1;
}

TPlindofrm::TPlindofrm(const Options& options, QWidget* parent) : QWidget(parent)
{
    FormCreate(options);
}

TPlindofrm::~TPlindofrm()
{
    FormDestroy();
}


void TPlindofrm::bindSettings()
{
    // Each control shows its setting and sets it; the bars' change handlers follow as a user's move.
    bindValue(ScrollBar1, Settings, &SettingsModel::thresholdHigh, &SettingsModel::setThresholdHigh,
        &SettingsModel::thresholdHighChanged);
    bindValue(ScrollBar2, Settings, &SettingsModel::thresholdLow, &SettingsModel::setThresholdLow,
        &SettingsModel::thresholdLowChanged);
    bindValue(ScrollBar3, Settings, &SettingsModel::limit, &SettingsModel::setLimit, &SettingsModel::limitChanged);
    bindChecked(chmaze, Settings, &SettingsModel::maze, &SettingsModel::setMaze, &SettingsModel::mazeChanged);
    bindChecked(chstart, Settings, &SettingsModel::start, &SettingsModel::setStart, &SettingsModel::startChanged);
    bindChecked(chkoldisfilter, Settings, &SettingsModel::koldisFilter, &SettingsModel::setKoldisFilter,
        &SettingsModel::koldisFilterChanged);
    bindChecked(chcollision, Settings, &SettingsModel::collision, &SettingsModel::setCollision,
        &SettingsModel::collisionChanged);
    bindChecked(chsnapalarm, Settings, &SettingsModel::snapOnAlarm, &SettingsModel::setSnapOnAlarm,
        &SettingsModel::snapOnAlarmChanged);
    bindChecked(chtrail, Settings, &SettingsModel::trail, &SettingsModel::setTrail, &SettingsModel::trailChanged);
    bindChecked(chzones, Settings, &SettingsModel::showZones, &SettingsModel::setShowZones,
        &SettingsModel::showZonesChanged);
    // The subject is taken when typing is done, not at every key.
    edsubject->setText(Settings->runSubject());
    connect(edsubject, &QLineEdit::editingFinished, Settings, [this] { Settings->setRunSubject(edsubject->text().trimmed()); });
    connect(Settings, &SettingsModel::runSubjectChanged, edsubject, [this](const QString& value) {
        if (edsubject->text() != value)
            edsubject->setText(value);
    });
    bindChecked(chclipalarm, Settings, &SettingsModel::recordClips, &SettingsModel::setRecordClips,
        &SettingsModel::recordClipsChanged);
    for (QWidget* control : {static_cast<QWidget*>(spvalue), static_cast<QWidget*>(buexecute),
             static_cast<QWidget*>(chr), static_cast<QWidget*>(chG), static_cast<QWidget*>(CHB)})
        control->setEnabled(Settings->simulationEnabled());

    // The tuning window's lines are the thresholds too; the pointer line follows them.
    Tuning->bindTo(*Settings);
    for (auto changed : {&SettingsModel::thresholdHighChanged, &SettingsModel::thresholdLowChanged})
        connect(Settings, changed, this, [this] {
            if (PointerAt)
                showReadout();
        });
    // The Tuning button shows whether the window is open, and opens and closes it.
    butuning->setCheckable(true);
    bindChecked(butuning, Settings, &SettingsModel::tuningOpen, &SettingsModel::setTuningOpen,
        &SettingsModel::tuningOpenChanged);
    connect(Tuning, &TuningPanel::closedByUser, Settings, [this] { Settings->setTuningOpen(false); });
    connect(Settings, &SettingsModel::tuningOpenChanged, this, &TPlindofrm::showTuning);
}

void TPlindofrm::connectPipeline()
{
    // A settings file that cannot be written is told once: on the status line while it lasts, and
    // in one box for the whole run; the values go on in memory.
    connect(Settings, &SettingsModel::saveProblem, this, [this](const QString& reason) {
        Status->setSettingsProblem(reason.isEmpty() ? QString() : reason + "; the settings are kept until it can be written");
        if (!reason.isEmpty() && !SettingsProblemShown) {
            SettingsProblemShown = true;
            reportLater(reason);
        }
    });
    connect(Pipeline, &FramePipeline::snapshotStatus, Status, &StatusLine::setSnapshot);
    connect(Pipeline, &FramePipeline::eventLogStatus, Status, &StatusLine::setProblem);
    // A message box runs its own event loop, which must not run inside the frame's work.
    connect(Pipeline, &FramePipeline::problem, this, &TPlindofrm::reportLater);
}

void TPlindofrm::FormCreate(const Options& options)
{
    buildComponents();

    FrameRecord = tperbeeld{};
    Settings = new SettingsModel(this);
    // Told together once the event log can take them.
    QStringList startProblems = options.startProblems;
    startProblems << Settings->open(options.settingsPath.isEmpty()
            ? programFiles(QCoreApplication::applicationDirPath()).settingsFile
            : options.settingsPath);
    Pipeline = new FramePipeline(*Settings, this);
    // The settings file is written by the writer too, in order with the snapshots that move its counter.
    Settings->setHandOff([writer = &Pipeline->writer()](std::function<void()> work, std::function<void()> done) {
        writer->post(FileWriter::Load::Other, std::move(work), std::move(done));
    });
    Pipeline->setWorkFolder(options.workFolder);
    RunSource = options.source;
    connectPipeline();
    startProblems << startWebView();
    connectRecording();
    connectReview();
    Record->setWorkFolder(options.workFolder);
    bindSettings();
    showInstanceName(Settings->instanceName());
    connect(Settings, &SettingsModel::instanceNameChanged, this, &TPlindofrm::showInstanceName);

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
    addShortcuts();
    ViewFrame->setKeepAspect(Settings->keepAspect());
    connect(ViewFrame, &TGLImageFrame::keepAspectToggled, Settings, &SettingsModel::setKeepAspect);
    connect(Settings, &SettingsModel::keepAspectChanged, ViewFrame, &TGLImageFrame::setKeepAspect);
    connect(ViewFrame, &TGLImageFrame::zoomChanged, Status,
        [this](double factor) { Status->setZoom(factor, ViewFrame->zoomIsTrueScale()); });
    Status->setZoom(ViewFrame->zoomFactor(), ViewFrame->zoomIsTrueScale());
    LampUnlit = panalrm->palette().color(QPalette::Window);

    // Larger than Panel5, which shows only its top-left 185 x 41 pixels.
    CaptureWnd = new CaptureWindow(Panel5);
    CaptureWnd->setObjectName("CaptureWnd");
    CaptureWnd->setFrameHandler([this](const FrameHeader& header) {
        // A source that gives frames after Connect joins the recent ones, saved with the rest; the
        // command line's source is for its run only.
        if (CaptureWnd->framesDelivered() == 1 && RunSource.isEmpty())
            rememberWorkingSource(*Settings, CaptureWnd->source());
        // "Connecting to" stays until a stream gives its first frame.
        if (CaptureWnd->framesDelivered() == 1)
            updateSourceStatus();
        FrameCallback(CaptureWnd, header);
    });
    CaptureWnd->setReporter([this](const std::string& message) {
        const QString text = QString::fromStdString(message);
        Status->setSource(text);
        ReportError(text);
    });
    // A stream that goes away and comes back needs nobody: the status line and the event log say so.
    CaptureWnd->setEventHandler([this](const CaptureEvent& event) { onCaptureEvent(event); });
    CaptureWnd->show();

    startProblems << Pipeline->loadMaze();
    tellStartProblems(startProblems, !options.connect);
    // Zones that cannot be used are told on the status line and in events.csv; the others are used.
    Pipeline->setZones(
        readZoneSettings(Settings->document(), FramePipeline::kFrameWidth, FramePipeline::kFrameHeight));
    // Only the program that owns the settings tidies the folder: another one on the same folder may
    // be between placing a snapshot and logging it.
    if (!Settings->isShared()) {
        recoverAfterCrash(*Pipeline, Settings->limit(), [this](const QString& recovered) {
            if (!recovered.isEmpty())
                Status->setSnapshot(recovered);
        });
    }
    layOutPanels();
    update();
    if (options.connect)
        QTimer::singleShot(0, this, &TPlindofrm::btnConnectClick);
}

void TPlindofrm::tellStartProblems(const QStringList& problems, bool inBox)
{
    for (const QString& problem : problems) {
        std::fprintf(stderr, "plindocam: %s\n", qPrintable(problem));
        Event event;
        event.kind = EventKind::StartProblem;
        event.detail = problem;
        Pipeline->recordEvent(event);  // the status line's sink shows it too
    }
    // A start to watch goes on at once: a box there would wait for a click nobody gives.
    if (inBox) {
        for (const QString& problem : problems)
            ReportError(problem);
    }
}

void TPlindofrm::showInstanceName(const QString& name)
{
    setWindowTitle(name.isEmpty() ? QString("Plindofrm") : QString("Plindofrm - %1").arg(name));
    Status->setInstanceName(name);
}

void TPlindofrm::addShortcuts()
{
    // The one list of the window's keys: each makes its shortcut, which carries what it does for the
    // Help box to say.
    struct Key {
        QKeySequence keys;
        const char* does;
        void (*run)(TPlindofrm&);
    };
    const Key keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Q), "quit", [](TPlindofrm& w) { w.close(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_G), "Grab: save the frame as the next snapshot",
            [](TPlindofrm& w) { w.bugrabClick(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_T), "show or hide the Tuning window",
            [](TPlindofrm& w) { w.Settings->setTuningOpen(!w.Settings->tuningOpen()); }},
        {QKeySequence(Qt::Key_F11), "full screen on and off",
            [](TPlindofrm& w) { w.setWindowState(w.windowState() ^ Qt::WindowFullScreen); }},
        {QKeySequence(Qt::Key_Plus), "zoom the picture in", [](TPlindofrm& w) { w.ViewFrame->buzoomplus->click(); }},
        {QKeySequence(Qt::Key_Minus), "zoom the picture out", [](TPlindofrm& w) { w.ViewFrame->buzoomminus->click(); }},
    };
    for (const Key& key : keys) {
        auto* shortcut = new QShortcut(key.keys, this);
        shortcut->setWhatsThis(QString::fromLatin1(key.does));
        connect(shortcut, &QShortcut::activated, this, [this, run = key.run] { run(*this); });
    }
    connect(buhelp, &QPushButton::clicked, this, &TPlindofrm::showHelp);
    connect(buzones, &QPushButton::clicked, this, &TPlindofrm::buzonesClick);
}

void TPlindofrm::buzonesClick()
{
    if (!ZoneEdit) {
        ZoneEdit = new ZoneEditor(QSize(FramePipeline::kFrameWidth, FramePipeline::kFrameHeight), this);
        // A tool window of the main window, as the tuning window is.
        ZoneEdit->setWindowFlags(
            Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        ZoneEdit->OnChange = [this](const std::vector<Zone>& zones, const std::optional<Calibration>& calibration) {
            takeZones(zones, calibration);
        };
    }
    if (!ZoneEdit->isVisible())
        ZoneEdit->edit(Pipeline->zones().zones, Pipeline->zones().calibration);
    ZoneEdit->setPicture(Pipeline->FrameImage);
    ZoneEdit->show();
    ZoneEdit->raise();
    ZoneEdit->activateWindow();
}

void TPlindofrm::takeZones(const std::vector<Zone>& zones, const std::optional<Calibration>& calibration)
{
    // The editor shows only the zones and the calibration that could be used; what was refused at
    // start stays in the file as the user wrote it, for the user to mend, unless drawn anew.
    QStringList refused;
    for (const ZoneRefusal& refusal : Pipeline->zones().refused)
        refused << refusal.zone;
    const bool calibrationRefused = Pipeline->zones().calibrationRefused.has_value();
    // A file that cannot be written is told by the save's own problem signal.
    Settings->editSections([&](TIniFile& file) {
        writeZones(file, zones, refused);
        if (calibration || !calibrationRefused)
            writeCalibration(file, calibration);
    });
    // Read back as at start, so that the frame's work uses exactly what the file holds.
    Pipeline->setZones(
        readZoneSettings(Settings->document(), FramePipeline::kFrameWidth, FramePipeline::kFrameHeight));
}

void TPlindofrm::showHelp()
{
    // The keys the window has, each with what it does, as they were made.
    QList<HelpKey> keys;
    for (const QShortcut* shortcut : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
        keys.push_back({shortcut->key().toString(QKeySequence::NativeText), shortcut->whatsThis()});
    HelpDialog help(Settings->fileName(), Pipeline->workFolder(), keys, this);
    if (!webAddress().isEmpty())
        help.setWebAddress(webAddress());
    help.exec();
}

void TPlindofrm::drainWrites()
{
    Pipeline->writer().drain();
}

void TPlindofrm::FormDestroy()
{
    closeFiles(kCloseWaitMs);
}

bool TPlindofrm::closeFiles(int timeoutMs)
{
    if (FilesClosed)
        return !FilesFailed;
    FilesClosed = true;
    // Closing the window stops the capture: an alarm event going on ends with it, and its clip is
    // closed and logged.
    if (Pipeline) {
        Pipeline->endAlarmEvent();
        Pipeline->endRun();
    }
    if (Record)
        Record->finish();
    const int64_t deadline = steadyMs() + std::max(timeoutMs, 0);
    FilesFailed = !closeSettingsWithin(int(std::max<int64_t>(0, deadline - steadyMs())));
    if (Pipeline) {
        const FileWriter::Left left = Pipeline->writer().finish(int(std::max<int64_t>(0, deadline - steadyMs())));
        if (left.any()) {
            FilesFailed = true;
            std::fprintf(stderr,
                "plindocam: the disk did not take everything before the end: %lld lines, %lld snapshots and %lld "
                "other files (run files, report pictures, settings) were not written\n",
                static_cast<long long>(left.lines), static_cast<long long>(left.snapshots),
                static_cast<long long>(left.other));
        }
    }
    return !FilesFailed;
}

bool TPlindofrm::closeSettings()
{
    return closeSettingsWithin(kCloseWaitMs);
}

bool TPlindofrm::closeSettingsWithin(int timeoutMs)
{
    if (!Settings || SettingsClosed)
        return !SettingsFailed;
    SettingsClosed = true;
    // On the way out nothing may wait for a click (a logout, a service stop): standard error and the
    // status line say it instead of a box.
    disconnect(Settings, &SettingsModel::saveProblem, this, nullptr);
    std::optional<QString> failure = Settings->save();
    // The writer has the file: it is written once what was queued before it is.
    if (!failure && !Pipeline->writer().drain(timeoutMs))
        failure = QString("The settings file \"%1\" was not written: the disk did not answer in time")
                      .arg(QDir::toNativeSeparators(Settings->fileName()));
    if (!failure && Settings->isSaveFailing())
        failure = Settings->saveFailure();
    if (failure) {
        SettingsFailed = true;
        std::fprintf(stderr, "plindocam: %s\n", qPrintable(*failure));
        Status->setSettingsProblem(*failure);
    }
    Settings->close();
    return !SettingsFailed;
}

QString TPlindofrm::folderText() const
{
    return QDir::toNativeSeparators(Pipeline->workFolder());
}

void TPlindofrm::DrawStatusTexts(TOverlaydata& overlay, int32_t color, const std::string& text)
{
    Pipeline->DrawStatusTexts(overlay, color, text);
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
    if (NoSignal)
        showNoSignal(QString());
    ProcessPixels(header);
    // A clip or picture from the Events window keeps the view; the frame was processed all the same.
    if (!Reviewing)
        showInView();
    feedWebView();
    Pipeline->frameShown(static_cast<int32_t>(ElapsedMs(start)));
    Status->frameShown(Pipeline->lastIntervalMs(), Pipeline->lastProcessingMs());
    Status->setRun(Pipeline->runStatus());
    if (Settings->tuningOpen() && Settings->collision())
        Tuning->addCollisionCount(TuningClock.elapsed(), Pipeline->CollisionCount);
    if (PointerAt)
        showReadout();
}

void TPlindofrm::ProcessPixels(const FrameHeader& header)
{
    // The tuning aid reads the frame as delivered, bottom row first, before anything works on it.
    constexpr int32_t kWidth = FramePipeline::kFrameWidth;
    constexpr int32_t kHeight = FramePipeline::kFrameHeight;
    constexpr int64_t kRowBytes = int64_t{kWidth} * pixellayout::kBytesPerPixel;
    if (header.lpData && header.dwBytesUsed >= uint64_t(kRowBytes) * kHeight)
        takeTuningInputs(header.lpData + kRowBytes * (kHeight - 1), -kRowBytes, kWidth, kHeight, false);
    const int64_t recordedMs = recordFrame(header);
    const FrameResult result = Pipeline->ProcessPixels(header.lpData, header.dwBytesUsed,
        header.timeMs >= 0 ? std::optional<int64_t>(header.timeMs) : std::nullopt);
    stampRecordedFrame(recordedMs, result);
    showCount(result);
}

void TPlindofrm::showCount(const FrameResult& result)
{
    // Text and palette change only with the count and the lamp: rebuilding them allocates, and this
    // runs on every frame.
    if (result.counted && result.count != ShownCollisionCount) {
        ShownCollisionCount = result.count;
        lbpixel->setText("Pixels " + QString::number(result.count));
        lbpixel->adjustSize();
    }
    showLamp(result.lamp);
}

void TPlindofrm::showLamp(AlarmLamp lamp)
{
    // Grey while there is no signal: a colour from before the loss would tell of a picture that is gone.
    QColor wanted = LampUnlit;
    if (NoSignal)
        wanted = kNoSignalGrey;
    else if (lamp != AlarmLamp::Unlit)
        wanted = lamp == AlarmLamp::Alarm ? kAlarmRed : kQuietLime;
    Status->setAlarm(!NoSignal && lamp == AlarmLamp::Alarm);
    if (panalrm->palette().color(QPalette::Window) == wanted)
        return;
    QPalette palette = panalrm->palette();
    palette.setColor(QPalette::Window, wanted);
    panalrm->setPalette(palette);
}

void TPlindofrm::showNoSignal(const QString& notice)
{
    NoSignal = !notice.isEmpty();
    if (NoSignal && !ViewFrame->Blitter->HasImage) {
        // Nothing shown yet: the notice goes over a black picture of the camera's size.
        BlankImage.SetSize(FramePipeline::kFrameWidth, FramePipeline::kFrameHeight);
        std::memset(BlankImage.Bits, 0, size_t(BlankImage.BufferSize));
        BlankOverlay.SetWidth(FramePipeline::kFrameWidth);
        BlankOverlay.SetHeight(FramePipeline::kFrameHeight);
        tperbeeld blank;
        blank.Image = &BlankImage;
        blank.Overlay = &BlankOverlay;
        ViewFrame->PrepareOverlay(BlankImage);
        ViewFrame->ShowImage(0, blank);
    }
    ViewFrame->SetNotice(notice.toStdString());
    showLamp(Pipeline->lamp());
}

void TPlindofrm::takeTuningInputs(
    const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height, bool keepDelivered)
{
    if (Settings->tuningOpen()) {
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

void TPlindofrm::showTuning(bool open)
{
    // Shown only with the main window, above it: a tool window shown first would come up behind it.
    if (!open || !isVisible() || isMinimized()) {
        Tuning->hide();
        return;
    }
    if (!Tuning->isVisible())
        placeTuning();
    Tuning->show();
    Tuning->raise();
}

void TPlindofrm::placeTuning()
{
    // Beside the main window where the screen has room, else over the picture below the view's
    // buttons, never over the zoom buttons.
    const QRect screenRoom = screen() ? screen()->availableGeometry() : QRect();
    const QRect main = frameGeometry();
    const QSize size = Tuning->frameGeometry().size().expandedTo(Tuning->sizeHint());
    QPoint at;
    if (main.right() + size.width() < screenRoom.right())
        at = QPoint(main.right() + 1, main.top());
    else if (main.left() - size.width() > screenRoom.left())
        at = QPoint(main.left() - size.width(), main.top());
    else  // the bottom-left of the picture, far from the button strip at its top
        at = pnlWebcam->mapToGlobal(QPoint(8, std::max(ViewFrame->Panel1->height() + 8, pnlWebcam->height() - size.height() - 8)));
    Tuning->move(at);
}

void TPlindofrm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Minimised and restored with the main window, its setting left as it is.
    if (event->type() == QEvent::WindowStateChange)
        showTuning(Settings && Settings->tuningOpen());
}

void TPlindofrm::showReadout()
{
    const std::optional<QPointF> at = PointerAt ? ViewFrame->ViewToImage(PointerAt->x(), PointerAt->y()) : std::nullopt;
    QString line;
    if (PointerAt)
        line = readoutLine(DeliveredCurrent ? &DeliveredImage : nullptr, Pipeline->MazeImage, at,
            Settings->thresholdHigh(), Settings->thresholdLow());
    if (lbreadout->text() != line)
        lbreadout->setText(line);
}

void TPlindofrm::onCaptureEvent(const CaptureEvent& event)
{
    Event record;
    record.source = event.source;
    switch (event.kind) {
    case CaptureEvent::Kind::Lost:
        Pipeline->endAlarmEvent();  // a lost source ends the alarm event it was in, its files and the run
        Pipeline->endRun();
        Status->setRun(QString());
        Record->stop();
        // A busy camera is one the user can free; other reasons go to the event log only.
        Status->sourceLost(event.at, event.reason == kCaptureBusyReason ? event.reason : QString());
        showNoSignal(QString("No signal since %1").arg(event.at.toString("HH:mm:ss")));
        record.kind = EventKind::SourceLost;
        record.detail = event.reason;
        break;
    case CaptureEvent::Kind::Back:
        Status->sourceBack(event.at, (event.awayMs + 500) / 1000);
        record.kind = EventKind::SourceBack;
        record.detail = QString("after %1 s").arg((event.awayMs + 500) / 1000);
        break;
    case CaptureEvent::Kind::Ended:
        Pipeline->endAlarmEvent();
        Pipeline->endRun();
        Status->setRun(QString());
        Record->stop();
        Status->clearSignal();
        showNoSignal(QString("The source ended at %1").arg(event.at.toString("HH:mm:ss")));
        record.kind = EventKind::SourceEnded;
        record.detail = event.reason;
        break;
    }
    Pipeline->recordEvent(record);
}


void TPlindofrm::showInView()
{
    FrameRecord.Image = &Pipeline->FrameImage;
    FrameRecord.Overlay = &Pipeline->OverlaySet;
    ViewFrame->PrepareOverlay(Pipeline->FrameImage);
    ViewFrame->ShowImage(0, FrameRecord);  // repaints the view at once
    if (ZoneEdit && ZoneEdit->isVisible())
        ZoneEdit->setPicture(Pipeline->FrameImage);
}
void TPlindofrm::reportLater(const QString& message)
{
    QTimer::singleShot(0, this, [message] { ReportError(message); });
}

void TPlindofrm::btnConnectClick()
{
    if (!CaptureWnd)
        return;
    // A new capture ends the alarm event of the one before, its files and its run.
    Pipeline->endAlarmEvent();
    Pipeline->endRun();
    Status->setRun(QString());
    Record->start();
    Status->clearSignal();
    Status->setSource(QString("Connecting to %1").arg(connectSource()));
    showNoSignal(QString());
    if (!CaptureWnd->start(connectSource()))
        return;
    if (!CaptureWnd->isConnecting())
        updateSourceStatus();
    // Until the first frame comes the view says what it waits for, unless the source was lost at once.
    if (!NoSignal)
        showNoSignal(QString("Waiting for %1").arg(CaptureWnd->statusText()));
}

QString TPlindofrm::connectSource() const
{
    return RunSource.isEmpty() ? Settings->captureSource() : RunSource;
}

void TPlindofrm::updateSourceStatus()
{
    Status->setSource(CaptureWnd && CaptureWnd->isRunning() ? CaptureWnd->statusText() : QString());
}

void TPlindofrm::buconfigClick()
{
    if (!CaptureWnd)
        return;
    // The dialog refuses what cannot run and tries a new description first; what the running capture
    // has open it judges by that capture's frames, since a camera opens only once.
    const std::optional<QString> chosen
        = chooseCaptureSource(this, connectSource(), Settings, &CaptureWnd->session());
    if (!chosen)
        return;
    // A source chosen is the settings' from now on, the command line's included.
    RunSource.clear();
    Settings->setCaptureSource(*chosen);
    Settings->save(Setting::captureSource);
    Settings->save(Setting::recentSources);
    // A running capture switches at once; otherwise the next Connect opens the choice. Either way,
    // what was said about the source before (an error, a lost signal) is over.
    if (CaptureWnd->isRunning()) {
        btnConnectClick();
    } else {
        Status->clearSignal();
        updateSourceStatus();
        showNoSignal(QString());
    }
}

void TPlindofrm::bugrabClick()
{
    Pipeline->requestGrab();
    Status->setSnapshot(CaptureWnd && CaptureWnd->isRunning()
            ? QString("Grab: the next frame is saved")
            : QString("Grab: the next frame is saved; press Connect"));
}

void TPlindofrm::Button1Click()
{
    Pipeline->resetBlink();
}

void TPlindofrm::buexecuteClick()
{
    const QString name = QString("image/%1.bmp").arg(spvalue->value());
    // An unreadable file is reported; the picture shown, the filter and the view stay as they were.
    tbw32image scene;
    if (const auto problem = Pipeline->loadPicture(name, scene, "the picture shown stays as it was")) {
        ReportError(*problem);
        return;
    }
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
    // A scene is shown once and rarely: keep it as delivered whether or not the pointer is there yet.
    takeTuningInputs(scene.TopRow, scene.RowPitch, scene.Width, scene.Height, true);
    Pipeline->showScene(scene);
    showInView();
    if (PointerAt)
        showReadout();
}

void TPlindofrm::ScrollBar1Change()
{
    lbdrempel->setText("Drempelhigh " + QString::number(ScrollBar1->value()));
    placeCaption(lbdrempel, ScrollBar1);
}

void TPlindofrm::ScrollBar2Change()
{
    Label1->setText("Drempellow " + QString::number(ScrollBar2->value()));
    placeCaption(Label1, ScrollBar2);
}

void TPlindofrm::ScrollBar3Change()
{
    Label2->setText("Limiet " + QString::number(ScrollBar3->value()));
    placeCaption(Label2, ScrollBar3);
}


void TPlindofrm::Timer1Timer() { }


