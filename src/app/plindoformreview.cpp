// The window's review of what happened: the Events window, fed from the event channel, and the clip
// or picture one of its lines opens in the view while the live capture goes on behind it.

#include "app/plindoform.h"

#include "app/statusline.h"
#include "capture/clipplayer.h"
#include "events/eventline.h"
#include "frames/glblitfrm.h"
#include "pipeline/framepipeline.h"
#include "review/eventbrowser.h"
#include "review/thumbnails.h"
#include "runs/runfiles.h"
#include "util/panel.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <cstring>

namespace {

constexpr int kClipBarHeight = 30;

}  // namespace

// Makes the review's widgets and wires only the Back to live button. connectReview uses Events,
// Player, ClipTimer and the bar's controls directly, so it has to run after this.
void TPlindofrm::buildReview()
{
    // Beside Help, in the column's free place at its foot.
    buevents = new QPushButton("Events", Panel1);
    buevents->setObjectName("buevents");
    buevents->setGeometry(4, 740, 64, 25);
    buevents->setToolTip("Opens the Events window: the events of events.csv, newest first, with their clips, "
                         "snapshots and run reports a double-click away");
    Events = new EventBrowser(this);
    Events->setObjectName("Events");
    Events->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    ClipBar = new QWidget(pnlWebcam);
    ClipBar->setObjectName("ClipBar");
    ClipBar->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(ClipBar);
    layout->setContentsMargins(4, 2, 4, 2);
    buclippause = new QPushButton("Pause", ClipBar);
    buclippause->setObjectName("buclippause");
    buclippause->setCheckable(true);
    ClipPosition = new QSlider(Qt::Horizontal, ClipBar);
    ClipPosition->setObjectName("ClipPosition");
    auto* back = new QPushButton("Back to live", ClipBar);
    back->setObjectName("buback");
    layout->addWidget(buclippause);
    layout->addWidget(ClipPosition, 1);
    layout->addWidget(back);
    ClipBar->hide();
    connect(back, &QPushButton::clicked, this, &TPlindofrm::backToLive);

    Player = new ClipPlayer(this);
    ClipTimer = new QTimer(this);
    ClipTimer->setInterval(200);
}

// Wires the review to the event channel and its controls to the player. Pipeline must exist by
// now, since its channel is subscribed to here.
void TPlindofrm::connectReview()
{
    // Last on the channel, after the sinks that name the snapshot and the clip.
    Pipeline->events().subscribe([this](Event& event) { Events->addEvent(eventFields(event)); });
    connect(buevents, &QPushButton::clicked, this, [this] {
        // The list is loaded only on opening; while the window is up, addEvent keeps it current,
        // so a further click just brings it forward.
        if (Events->isHidden()) {
            Events->load(Pipeline->workFolder());
            Events->show();
        }
        Events->raise();
        Events->activateWindow();
    });
    connect(Events, &EventBrowser::openRequested, this, &TPlindofrm::openFromEvents);

    connect(Player, &ClipPlayer::frameReady, this, [this](const CaptureFrame& frame) {
        // A frame still arriving after backToLive has cleared Reviewing is dropped, or it would
        // cover the live picture. The size check matters because showReviewPicture copies width *
        // 3 bytes for each row without knowing the buffer's length.
        if (!Reviewing || frame.size() < size_t(ClipPlayer::kWidth) * ClipPlayer::kHeight * 3)
            return;
        showReviewPicture(frame.data(), int64_t{ClipPlayer::kWidth} * 3, ClipPlayer::kWidth, ClipPlayer::kHeight);
    });
    connect(Player, &ClipPlayer::ended, this, [this] {
        buclippause->setChecked(true);
        buclippause->setText("Play");
    });
    connect(Player, &ClipPlayer::failed, this, [this](const QString& reason) {
        // Reviewing and the bar are left as they are, so the view stays with the review until Back
        // to live is pressed.
        Status->setReview("The clip could not be played: " + reason);
        Player->stop();
    });
    // Checked means paused. The rewind goes before the unpausing and allows 50 ms of slack: in a
    // clip of 10000 ms, Play at 9960 starts from 0, while at 9900 it carries on. A length of 0
    // never rewinds.
    connect(buclippause, &QPushButton::toggled, this, [this](bool paused) {
        buclippause->setText(paused ? "Play" : "Pause");
        // Play at the end starts the clip again.
        if (!paused && Player->durationMs() > 0 && Player->positionMs() >= Player->durationMs() - 50)
            Player->seekMs(0);
        Player->setPaused(paused);
    });
    connect(ClipTimer, &QTimer::timeout, this, [this] {
        // While the user drags the handle, following the clip would pull it out of their hand.
        if (ClipPosition->isSliderDown())
            return;
        const int64_t length = Player->durationMs();
        const int64_t at = Player->positionMs();
        // The range is in milliseconds, so a slider value is passed to seekMs unchanged.
        if (length > 0)
            ClipPosition->setRange(0, int(length));
        if (at >= 0) {
            const QSignalBlocker quiet(ClipPosition);
            ClipPosition->setValue(int(at));
        }
    });
    connect(ClipPosition, &QSlider::sliderReleased, this, [this] { Player->seekMs(ClipPosition->value()); });
    // Keys and clicks in the groove seek at once; a drag seeks on release instead. Qt emits this
    // signal before value() is updated, hence sliderPosition().
    connect(ClipPosition, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            Player->seekMs(ClipPosition->sliderPosition());
    });
}

// Picks one thing to open: the clip first, then the snapshot, then the run's report. A row
// offering none of them does nothing.
void TPlindofrm::openFromEvents(const EventRow& row)
{
    const QDir folder(Pipeline->workFolder());
    // Only plain names: a line cannot send the player out of the working folder.
    const auto inFolder = [&](const QString& name) {
        // A refused name comes back empty, just like a missing one, so the choice falls through to
        // the next kind.
        return name.isEmpty() || name.contains('/') || name.contains('\\') || name == ".." ? QString()
                                                                                            : folder.filePath(name);
    };
    const bool runLine = row.event == QLatin1String("run start") || row.event == QLatin1String("run end");
    if (const QString clip = inFolder(row.clip); !clip.isEmpty() && !runLine) {
        playClip(clip, row.clip);
    } else if (const QString shot = inFolder(row.snapshot); !shot.isEmpty()) {
        showStill(shot, "Showing snapshot " + row.snapshot);
    } else if (bool ok = false; runLine && (row.run.toInt(&ok), ok)) {
        // Reached only when the run's text converts to a number: "12" opens that run's report, an
        // empty text opens nothing.
        const QString report = runReportName(row.run.toInt());
        showStill(folder.filePath(report), "Showing run " + row.run + "'s report " + report);
    }
}

// Both failures return before Reviewing is set, so a live view goes on showing live frames.
void TPlindofrm::playClip(const QString& path, const QString& name)
{
    if (!QFileInfo(path).isFile()) {
        Status->setReview("Clip " + name + " is not there (yet)");
        return;
    }
    QString failure;
    if (!Player->open(path, &failure)) {
        Status->setReview("The clip could not be played: " + failure);
        return;
    }
    Reviewing = true;
    Status->setReview("Playing clip " + name);
    {
        // Unchecking with signals on would run the toggled handler, which may seek and unpause the
        // clip just opened. The label is therefore set by hand.
        const QSignalBlocker quiet(buclippause);
        buclippause->setChecked(false);
        buclippause->setText("Pause");
    }
    // showStill disables both controls, so they are enabled again here.
    buclippause->setEnabled(true);
    ClipPosition->setEnabled(true);
    // Drops the previous clip's length until the timer reads the new one.
    ClipPosition->setRange(0, 0);
    placeClipBar();
    ClipBar->show();
    ClipBar->raise();
    ClipTimer->start();
}

// Stops any clip first, then shows the picture once it has loaded. Reviewing is set only on
// arrival, so a live view stays live while the file is read, and also if reading fails.
void TPlindofrm::showStill(const QString& path, const QString& what)
{
    Player->stop();
    ClipTimer->stop();
    Status->setReview(what);
    // Read on the pool: the window's thread never waits for the disk.
    loadPictureAside(path, this, [this, path, what](const QImage& picture) {
        if (picture.isNull()) {
            Status->setReview(QDir::toNativeSeparators(path) + " could not be read");
            return;
        }
        // Three bytes a pixel, as showReviewPicture copies them. QImage pads its lines to four
        // bytes, so a width of 333 has 999 bytes of pixels in a line of 1000; that is why
        // bytesPerLine is passed on.
        const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
        Reviewing = true;
        Status->setReview(what);
        buclippause->setEnabled(false);
        ClipPosition->setEnabled(false);
        placeClipBar();
        ClipBar->show();
        ClipBar->raise();
        showReviewPicture(bgr.constBits(), bgr.bytesPerLine(), bgr.width(), bgr.height());
    });
}

// Copies the picture row by row into ReviewImage, as the two pitches, both in bytes, may differ.
// The caller's buffer is not needed after the return.
void TPlindofrm::showReviewPicture(const uint8_t* topRow, int64_t rowPitch, int32_t width, int32_t height)
{
    ReviewImage.TopDown = true;
    ReviewImage.SetSize(width, height);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(ReviewImage.TopRow + int64_t{y} * ReviewImage.RowPitch, topRow + y * rowPitch, size_t(width) * 3);
    ReviewOverlay.SetWidth(width);
    ReviewOverlay.SetHeight(height);
    ReviewRecord.Image = &ReviewImage;
    ReviewRecord.Overlay = &ReviewOverlay;
    ViewFrame->PrepareOverlay(ReviewImage);
    ViewFrame->ShowImage(0, ReviewRecord);
}

// Clearing Reviewing also makes the frameReady handler ignore late clip frames.
void TPlindofrm::backToLive()
{
    Player->stop();
    ClipTimer->stop();
    ClipBar->hide();
    Reviewing = false;
    Status->setReview(QString());
    // The next live frame takes the view back; until then it shows the last one processed.
    if (Pipeline->FrameImage.Width > 0)
        showInView();
}

void TPlindofrm::placeClipBar()
{
    // Keeps the bar along the panel's foot: a height of 480 puts it at 450, and one of 20 puts it
    // at 0 rather than -10.
    if (ClipBar)
        ClipBar->setGeometry(0, std::max(0, pnlWebcam->height() - kClipBarHeight), pnlWebcam->width(), kClipBarHeight);
}
