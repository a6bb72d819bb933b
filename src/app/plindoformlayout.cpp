// The window's controls at their design places, and the panels that follow the window's size.
#include "app/plindoform.h"

#include "app/AviCap32.h"
#include "app/errorreporter.h"
#include "app/statusline.h"
#include "settings/settingsmodel.h"
#include "frames/glblitfrm.h"
#include "tuning/tuningpanel.h"
#include "util/panel.h"
#include "util/thresholdbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kStatusLineHeight = 20;
// The window's design size: every control has its place within it.
constexpr int kDesignWidth = 1229;
constexpr int kDesignHeight = 784 + kStatusLineHeight;
// Room between a threshold caption and its bar's left arrow.
constexpr int kCaptionGap = 3;
constexpr int kCaptionLeft = 560;
// The design sizes of the right column and the bottom strip, and what a smaller window leaves the
// picture at least before the column gives up width: wide enough for the lamp in the strip under it.
// The strip keeps its height and scrolls sideways only; the column keeps room for its widest control.
constexpr int kColumnWidth = 185;
constexpr int kColumnHeight = 784;
constexpr int kStripHeight = 79;
constexpr int kPictureMinWidth = 330;
constexpr int kPictureMinHeight = 240;
constexpr int kColumnMinWidth = 100;

// A scroll area for one part of the form, which never scrolls at the design size.
QScrollArea* scroller(QWidget* parent, const char* name)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QString::fromLatin1(name));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

// How much of a part is seen, and which of its scroll bars it shows, for the room it is given; a
// bar takes room from the other direction, which may then need its own.
struct PartFit {
    bool horizontal = false;
    bool vertical = false;
};

PartFit fit(QSize room, QSize content, int bar)
{
    PartFit result;
    result.horizontal = room.width() < content.width();
    result.vertical = room.height() < content.height();
    if (result.horizontal && !result.vertical)
        result.vertical = room.height() - bar < content.height();
    if (result.vertical && !result.horizontal)
        result.horizontal = room.width() - bar < content.width();
    return result;
}

// A component at its design place; its object name is its component name, by which tests and tools
// find it.
template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width = -1, int height = -1)
{
    widget->setObjectName(QString::fromLatin1(name));
    if (width < 0) {
        widget->adjustSize();
        width = widget->width();
        height = widget->height();
    }
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height)
{
    return place(new QPushButton(caption, parent), name, left, top, width, height);
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height)
{
    return place(new QCheckBox(caption, parent), name, left, top, width, height);
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top)
{
    return place(new QLabel(caption, parent), name, left, top);
}

QScrollBar* scrollBar(QWidget* parent, const char* name, int maximum, int left, int top, int width, int height)
{
    auto* bar = new ThresholdBar(parent);
    bar->setRange(0, maximum);
    // A click in the trough moves the bar a step, as a click on an arrow does; holding it repeats.
    bar->setPageStep(1);
    return place(bar, name, left, top, width, height);
}

}  // namespace

void TPlindofrm::buildComponents()
{
    setObjectName("Plindofrm");
    // The title names the instance once the settings are read.
    setWindowTitle("Plindofrm");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(kDesignWidth, kDesignHeight);
    Form = new QWidget(this);
    Form->setObjectName("Form");
    Form->installEventFilter(this);
    Form->setGeometry(rect());

    buildRightColumn();
    buildBottomPanel();
    buildReview();
    Status = new StatusLine(Form);
    Status->setObjectName("Status");
    Tuning = new TuningPanel(this);
    Tuning->setObjectName("Tuning");
    // A tool window of the main window: above it, minimised and restored with it, and asking the
    // window manager for no minimise button of its own (a window manager that minimises a tool
    // window minimises its main window with it).
    Tuning->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    TuningClock.start();

    // Ticks every 3 s and does nothing, on purpose.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(3000);
    addToolTips();
    connectHandlers();
}

void TPlindofrm::addToolTips()
{
    const std::pair<QWidget*, const char*> tips[] = {
        {btnConnect, "Starts (or restarts) the capture from the source chosen in Configure"},
        {bugrab, "Writes the next frame, exactly as the camera gave it, as the next free snapN.bmp (Ctrl+G)"},
        {panalrm, "The lamp: lime while the collision count is at or under Limiet, red above it, grey while "
                  "there is no signal"},
        {buconfig, "Lists the cameras found, the demo source and a field for any video source description"},
        {Button1, "Stops the blinking of the maze until the next alarm"},
        {chsnapalarm, "At every alarm event, writes its first frame untouched as the next snapshot"},
        {chclipalarm, "Keeps each alarm event as a video clip alarm-YYYYMMDD-HHMMSS.mkv, with the seconds before "
                      "and after it set under Alarm..."},
        {burecording, "Alarm and recording: how frames are grouped into alarm events, the clips' seconds before "
                      "and after, the whole watch on video, and the alarm sound"},
        {chcollision, "Counts, at every fourth pixel of a row, the frame pixels whose blue and green are full "
                      "where the maze is white, and drives the lamp"},
        {chmaze, "Adds the maze over the picture; after an alarm the maze blinks whatever this box says"},
        {chstart, "Shows the word PLINDO in green; while it is checked the frames make a run, which leaves "
                  "run-N.csv, its line in runs.csv and the report picture run-N.png"},
        {chtrail, "Draws the bright object's path of the last 10 seconds over the picture"},
        {buzones, "Opens the zones editor: draw, name, move and delete the zones and the calibration line"},
        {chzones, "Draws the zones of the settings file over the picture: their outlines and names"},
        {edsubject, "What the runs are of (an animal, a probe, a trial): it goes into the run's files"},
        {spvalue, "The simulation picture image/N.bmp that Execute shows"},
        {buexecute, "Loads image/N.bmp from the working folder, filters it when KoldisFilter is checked and "
                    "shows it"},
        {chr, "Simulation: the red channel of the picture Execute shows (switched on by simuenabled=1)"},
        {chG, "Simulation: the green channel of the picture Execute shows (switched on by simuenabled=1)"},
        {CHB, "Simulation: the blue channel of the picture Execute shows (switched on by simuenabled=1)"},
        {chkoldisfilter, "Paints magenta the pixels whose key ((3R + G) / 4 - B) lies between Drempellow and "
                         "Drempelhigh"},
        {ScrollBar1, "Drempelhigh: the upper end of the filter's band (arrows 1, Page Up/Down 10)"},
        {ScrollBar2, "Drempellow: the lower end of the filter's band (arrows 1, Page Up/Down 10)"},
        {ScrollBar3, "Limiet: the collision count above which the alarm goes off (arrows 1, Page Up/Down 10)"},
        {butuning, "Opens and closes the Tuning window: the key histogram and the collision chart (Ctrl+T)"},
        {buhelp, "The version, the settings file and the working folder in use"},
    };
    for (const auto& [control, tip] : tips)
        control->setToolTip(tip);
}

void TPlindofrm::buildRightColumn()
{
    RightScroller = scroller(Form, "RightScroller");
    RightScroller->setGeometry(kDesignWidth - kColumnWidth, 0, kColumnWidth, kColumnHeight);
    Panel1 = place(new Panel, "Panel1", 0, 0, kColumnWidth, kColumnHeight);
    Panel1->setMinimumSize(kColumnWidth, kColumnHeight);
    RightScroller->setWidget(Panel1);
    Panel5 = place(new Panel(Panel1), "Panel5", 0, 8, 185, 41);
    Button1 = button(Panel1, "Button1", "reset", 6, 80, 161, 177);
    Label3 = label(Panel1, "Label3", "Plindo GL Brovix", 48, 280);
    Label4 = label(Panel1, "Label4", "V0.03", 80, 317);
    burecording = button(Panel1, "burecording", "Alarm...", 4, 352, 64, 25);
    buconfig = button(Panel1, "buconfig", "Configure", 72, 352, 75, 25);
    chsnapalarm = checkBox(Panel1, "chsnapalarm", "Snap on alarm", 77, 392, 105, 17);
    // The clip's box goes under the snapshot's, and what followed moves down by one box.
    chclipalarm = checkBox(Panel1, "chclipalarm", "Clip on alarm", 77, 415, 105, 17);
    chcollision = checkBox(Panel1, "chcollision", "Collision", 77, 438, 97, 17);
    chmaze = checkBox(Panel1, "chmaze", "Maze", 77, 461, 97, 17);
    chstart = checkBox(Panel1, "chstart", "Start/end", 78, 484, 97, 17);
    // Beside the boxes they go with: the trail beside Maze, the run's subject beside Start/end.
    chtrail = checkBox(Panel1, "chtrail", "Trail", 4, 461, 68, 17);
    edsubject = place(new QLineEdit(Panel1), "edsubject", 4, 482, 70, 21);
    // In the free place beside Collision.
    chzones = checkBox(Panel1, "chzones", "Zones", 4, 438, 68, 17);
    // Over the Zones box, in the free place beside Clip on alarm.
    buzones = button(Panel1, "buzones", "Zones...", 4, 410, 64, 24);
    edsubject->setPlaceholderText("Subject");
    spvalue = place(new QSpinBox(Panel1), "spvalue", 64, 515, 97, 22);
    spvalue->setRange(1, 7);
    spvalue->setValue(1);
    buexecute = button(Panel1, "buexecute", "Execute", 72, 543, 75, 25);
    chr = checkBox(Panel1, "chr", "R", 88, 578, 97, 17);
    chG = checkBox(Panel1, "chG", "G", 88, 601, 73, 15);
    CHB = checkBox(Panel1, "CHB", "B", 88, 619, 97, 17);
    butuning = button(Panel1, "butuning", "Tuning", 72, 650, 75, 25);
    chkoldisfilter = checkBox(Panel1, "chkoldisfilter", "KoldisFilter", 64, 696, 97, 17);
    buhelp = button(Panel1, "buhelp", "Help", 72, 740, 75, 25);
}

void TPlindofrm::buildBottomPanel()
{
    Panel2 = place(new Panel(Form), "Panel2", 0, 0, 1044, 784);
    pnlWebcam = place(new Panel(Panel2), "pnlWebcam", 1, 1, 1042, 703);
    BottomScroller = scroller(Panel2, "BottomScroller");
    BottomScroller->setGeometry(1, 704, 1042, kStripHeight);
    Panel3 = place(new Panel, "Panel3", 0, 0, 1042, kStripHeight);
    BottomScroller->setWidget(Panel3);
    btnConnect = button(Panel3, "btnConnect", "Connect", 8, 6, 75, 25);
    bugrab = button(Panel3, "bugrab", "Grab", 112, 6, 75, 25);
    panalrm = place(new Panel(Panel3), "panalrm", 193, 6, 129, 41);
    panalrm->setAutoFillBackground(true);  // the lamp paints its own colour
    lbpixel = label(Panel3, "lbpixel", "pixels:", 432, 6);
    lbdrempel = label(Panel3, "lbdrempel", "Drempel", kCaptionLeft, 8);
    Label1 = label(Panel3, "Label1", "Drempel2", kCaptionLeft, 29);
    Label2 = label(Panel3, "Label2", "Drempel3", kCaptionLeft, 54);
    ScrollBar1 = scrollBar(Panel3, "ScrollBar1", SettingsModel::kThresholdMaximum, 636, 6, 277, 17);
    ScrollBar2 = scrollBar(Panel3, "ScrollBar2", SettingsModel::kThresholdMaximum, 636, 29, 277, 17);
    ScrollBar3 = scrollBar(Panel3, "ScrollBar3", SettingsModel::kLimitMaximum, 636, 52, 317, 17);

    // Under Connect and Grab, where it is never clipped at the default size.
    lbreadout = place(new QLabel(Panel3), "lbreadout", 8, 56, 540, 17);
    // The strip scrolls sideways only once its controls no longer fit, not below its design width.
    Panel3->setMinimumSize(Panel3->childrenRect().right() + 1 + 8, kStripHeight);
}

void TPlindofrm::connectHandlers()
{
    connect(Button1, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { Button1Click(); }); });
    connect(buconfig, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { buconfigClick(); }); });
    connect(buexecute, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { buexecuteClick(); }); });
    connect(btnConnect, &QPushButton::clicked, this, [this] { RunReportingErrors([this] { btnConnectClick(); }); });
    connect(bugrab, &QPushButton::clicked, this, [this] { bugrabClick(); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
    connect(ScrollBar2, &QScrollBar::valueChanged, this, [this] { ScrollBar2Change(); });
    connect(ScrollBar3, &QScrollBar::valueChanged, this, [this] { ScrollBar3Change(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
    // A control reached by Tab or a shortcut is scrolled into view in its own part.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QScrollArea* part : {RightScroller, BottomScroller}) {
            if (now && part->widget()->isAncestorOf(now))
                part->ensureWidgetVisible(now, 0, 0);
        }
    });
}

void TPlindofrm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form->setGeometry(rect());
}

void TPlindofrm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A tuning window saved as open comes up once the main window is there, above it.
    QTimer::singleShot(0, this, [this] { showTuning(Settings->tuningOpen()); });
    // Small enough for any screen: the picture at its least, the column at its least and the strip
    // with its sideways scroll bar.
    const int bar = RightScroller->verticalScrollBar()->sizeHint().width();
    setMinimumSize(
        2 + kPictureMinWidth + kColumnMinWidth + bar, kStatusLineHeight + 2 + kPictureMinHeight + kStripHeight + bar);
}

bool TPlindofrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Form && event->type() == QEvent::Resize)
        layOutPanels();
    return QWidget::eventFilter(watched, event);
}

void TPlindofrm::placeCaption(QLabel* caption, const QScrollBar* bar)
{
    // A caption that grows with its number moves left rather than over the bar's left arrow.
    caption->adjustSize();
    caption->move(std::min(kCaptionLeft, bar->x() - kCaptionGap - caption->width()), caption->y());
}

void TPlindofrm::pnlWebcamResize()
{
    if (!ViewFrame)
        return;
    ViewFrame->resize(pnlWebcam->width(), pnlWebcam->height());
    ViewFrame->update();
    placeClipBar();
}

// Panel1 on the right edge, Panel2 filling the rest; inside Panel2 the camera view above Panel3, and
// the status line under both. At the design size each part has its design room; below it the picture
// shrinks to its least first, and then the right column and the bottom strip give up room and scroll.
void TPlindofrm::layOutPanels()
{
    if (!Panel1)
        return;
    const int width = Form->width();
    const int height = Form->height();
    const int bar = RightScroller->verticalScrollBar()->sizeHint().width();
    Status->setGeometry(0, std::max(0, height - kStatusLineHeight), width, kStatusLineHeight);
    const int columnsHeight = std::max(0, height - kStatusLineHeight);

    // The column: its design width, plus a bar's when it scrolls up and down, as far as the picture
    // keeps its least width.
    const QSize column(kColumnWidth, kColumnHeight);
    const bool columnScrolls = columnsHeight < column.height();
    const int columnWanted = column.width() + (columnScrolls ? bar : 0);
    const int columnWidth =
        std::max(std::min(columnWanted, width - 2 - kPictureMinWidth), std::min(kColumnMinWidth + bar, width));
    const PartFit columnFit = fit(QSize(columnWidth, columnsHeight), column, bar);
    RightScroller->setHorizontalScrollBarPolicy(columnFit.horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    RightScroller->setVerticalScrollBarPolicy(columnFit.vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    RightScroller->setGeometry(width - columnWidth, 0, columnWidth, columnsHeight);
    Panel2->setGeometry(0, 0, std::max(0, width - columnWidth), columnsHeight);

    // The strip: as wide as the picture, its design height plus a bar's when it scrolls sideways; the
    // picture has the rest.
    const int stripWidth = std::max(0, Panel2->width() - 2);
    const QSize strip = Panel3->minimumSize();
    const bool stripScrolls = stripWidth < strip.width();
    const int stripHeight = std::min(strip.height() + (stripScrolls ? bar : 0), std::max(0, columnsHeight - 2));
    const PartFit stripFit = fit(QSize(stripWidth, stripHeight), strip, bar);
    BottomScroller->setHorizontalScrollBarPolicy(stripFit.horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    BottomScroller->setVerticalScrollBarPolicy(stripFit.vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    BottomScroller->setGeometry(1, std::max(1, Panel2->height() - 1 - stripHeight), stripWidth, stripHeight);

    const QSize before = pnlWebcam->size();
    pnlWebcam->setGeometry(1, 1, stripWidth, std::max(0, BottomScroller->y() - 1));
    if (pnlWebcam->size() != before)
        pnlWebcamResize();
}
