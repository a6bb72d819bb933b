#include "frames/glblitfrm.h"

#include "gl/glBlitter.h"
#include "gl/viewtransform.h"
#include "gl/zoomsteps.h"
#include "image/baseimage.h"
#include "overlay/baseoverlay.h"
#include "util/controlhelpers.h"
#include "util/panel.h"

#include <QAction>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int TopStripHeight = 57;
constexpr int StripThickness = 27;

// Tags of the context menu's top-level items.
constexpr int ZoomInTag = 1;
constexpr int TrueScaleTag = 2;
constexpr int ZoomOutTag = 3;
constexpr int ScrollBarsTag = 4;
constexpr int ZoomFitTag = 5;
constexpr int KeepAspectTag = 6;

// One notch of an ordinary mouse wheel, in eighths of a degree.
constexpr int WheelNotch = 120;

// The offset bars count thousandths of the image.
constexpr long double OffsetUnitsPerImage = 1000.0L;

int Tag(const QAction* item)
{
    return item->data().toInt();
}

// A panel without an outer bevel.
Panel* NewPanel(const char* name, QWidget* parent)
{
    auto* panel = new Panel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

QPushButton* NewButton(const char* name, const char* caption, QWidget* parent, const QRect& place)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    return button;
}

QScrollBar* NewScrollBar(const char* name, Qt::Orientation orientation, int maximum, int page, QWidget* parent)
{
    auto* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(0, maximum);
    bar->setPageStep(page);
    return bar;
}

}  // namespace

TGLImageFrame::TGLImageFrame(QWidget* parent) : TSwitchFrame(parent)
{
    setObjectName(QStringLiteral("GLImageFrame"));
    resize(451, 304);

    picpanel = NewPanel("picpanel", this);
    picpanel->resize(642, 350);
    leftpanel = NewPanel("leftpanel", this);
    leftpanel->setFixedWidth(StripThickness);
    bottompanel = NewPanel("bottompanel", this);
    bottompanel->setFixedHeight(StripThickness);

    Scroffsy = NewScrollBar("Scroffsy", Qt::Vertical, 1000, 100, leftpanel);
    Scroffsy->setFixedWidth(StripThickness);
    Scroffsx = NewScrollBar("Scroffsx", Qt::Horizontal, 1000, 100, bottompanel);
    Scroffsx->setGeometry(0, 0, 669, StripThickness);

    Panel1 = NewPanel("Panel1", this);
    Panel1->setFixedHeight(TopStripHeight);
    scrzoom = NewScrollBar("scrzoom", Qt::Horizontal, 112, 14, Panel1);
    scrzoom->setGeometry(344, -6, 16, TopStripHeight);
    buzoomplus = NewButton("buzoomplus", "Zoom+", Panel1, QRect(width() - 85, 0, 85, TopStripHeight));
    buzoomminus = NewButton("buzoomminus", "Zoom-", Panel1, QRect(263, 0, 75, TopStripHeight));
    budetailminus = NewButton("budetailminus", "Detail-", Panel1, QRect(0, 0, 75, TopStripHeight));
    dudetailplus = NewButton("dudetailplus", "Detail+", Panel1, QRect(96, 0, 75, TopStripHeight));
    lbdetail = new QLabel(QStringLiteral("2"), Panel1);
    lbdetail->setObjectName(QStringLiteral("lbdetail"));
    lbdetail->setGeometry(81, 13, 10, 23);
    QFont detailFont(QStringLiteral("Tahoma"));
    detailFont.setPixelSize(19);
    lbdetail->setFont(detailFont);
    // The strip turns black; the detail count must stay readable on it.
    QPalette detailPalette = lbdetail->palette();
    detailPalette.setColor(QPalette::WindowText, Qt::white);
    lbdetail->setPalette(detailPalette);
    buStandaard = NewButton("buStandaard", "Standaard", Panel1, QRect(182, 0, 75, TopStripHeight));

    ArrangeStrips();
    ConnectControls();
}

void TGLImageFrame::ArrangeStrips()
{
    // The toolkit's alignment: the button strip on top, the pan strips at the right and bottom
    // edges, the view in the rest. A hidden strip gives its room to the view.
    auto* frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    middle->addWidget(picpanel, 1);
    middle->addWidget(leftpanel);
    frameLayout->addWidget(Panel1);
    frameLayout->addLayout(middle, 1);
    frameLayout->addWidget(bottompanel);
    auto* leftLayout = new QVBoxLayout(leftpanel);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(Scroffsy);
}

void TGLImageFrame::ConnectControls()
{
    buzoomplus->setToolTip("Zooms in to the next power of two (+, or the mouse wheel over the picture)");
    buzoomminus->setToolTip("Zooms out to the next power of two (-, or the mouse wheel over the picture)");
    scrzoom->setToolTip("Zooms smoothly");
    budetailminus->setToolTip("Draws one overlay layer fewer");
    dudetailplus->setToolTip("Draws one overlay layer more");
    buStandaard->setToolTip("Fits the whole picture into the view again");
    Scroffsx->setToolTip("Pans the picture sideways");
    Scroffsy->setToolTip("Pans the picture up and down");

    setTabOrder(scrzoom, buzoomplus);
    setTabOrder(buzoomplus, buzoomminus);
    setTabOrder(buzoomminus, budetailminus);
    setTabOrder(budetailminus, dudetailplus);
    setTabOrder(dudetailplus, buStandaard);

    connect(Scroffsy, &QScrollBar::valueChanged, this, &TGLImageFrame::ScroffsyChange);
    connect(Scroffsx, &QScrollBar::valueChanged, this, &TGLImageFrame::ScroffsxChange);
    connect(scrzoom, &QScrollBar::valueChanged, this, &TGLImageFrame::scrzoomChange);
    connect(buzoomplus, &QPushButton::clicked, this, &TGLImageFrame::buzoomplusClick);
    connect(buzoomminus, &QPushButton::clicked, this, &TGLImageFrame::buzoomminusClick);
    connect(dudetailplus, &QPushButton::clicked, this, &TGLImageFrame::dudetailplusClick);
    connect(budetailminus, &QPushButton::clicked, this, &TGLImageFrame::budetailminusClick);
    connect(buStandaard, &QPushButton::clicked, this, &TGLImageFrame::buStandaardClick);
    picpanel->installEventFilter(this);
    bottompanel->installEventFilter(this);
}

TGLImageFrame::~TGLImageFrame()
{
    // The view goes first, while the frame that filters its events is still whole.
    delete Blitter;
    Blitter = nullptr;
}

// ---- protocol -------------------------------------------------------------------------------

void TGLImageFrame::InitFrame(QWidget* host, int32_t, int32_t)
{
    FontSizes.fill(32);
    Host = host;
    ColorPanels(this, Qt::black);
    Detail = 5;
    Scroffsx->setMinimum(-500);
    Scroffsy->setMinimum(-500);
    FrameOverlay = std::make_unique<TOverlayLayerData>();
}

void TGLImageFrame::ActivateFrame(TFrameParams)
{
    if (!Host)
        throw std::logic_error("the image frame was activated before InitFrame gave it a host");

    if (parentWidget() != Host) {
        setParent(Host);
        // The frame fills its container: through the container's layout when it has one.
        if (Host->layout()) {
            Host->layout()->addWidget(this);
        } else {
            setGeometry(Host->contentsRect());
            Host->installEventFilter(this);
        }
    }
    show();

    BuildPopupMenu();
    picpanelResize();

    if (!Blitter) {
        Blitter = TGLBlitter::CreateFromPanel(picpanel);
        Blitter->setObjectName(QStringLiteral("Blitter"));
        Blitter->FontSizes = FontSizes;
        // Clicks into the view and its size changes reach the frame through its events.
        Blitter->installEventFilter(this);
        Blitter->setMouseTracking(true);  // the pointer readout follows the pointer without a button
        ColorPanels(this, Qt::black);
        Blitter->SetKeepAspect(KeepAspectOn);
        ShowOffsetsOnBars();
        SetPositionSilently(scrzoom, ZoomToSlider(Blitter->ZoomX));
        ShowDetail();
        Blitter->SetDetail(Detail);
        Blitter->ApplyFontSizes();
        // A view made again after FreeFrameData starts at fit zoom 1, whatever was told before.
        ShowZoomOnMenu();
        ReportZoom();
    } else {
        Blitter->Reactivate();
        Blitter->SetDetail(Detail);
        scrzoom->resize(qMax(0, ViewWidth() - scrzoom->x() - buzoomplus->width()), scrzoom->height());
    }
    ShowDetail();
}

void TGLImageFrame::DeactivateFrame(TFrameParams)
{
    if (Blitter)
        Blitter->ReleaseGL();
    if (FrameOverlay)
        FrameOverlay->Clear();
    ContextMenu.reset();
}

void TGLImageFrame::ShowImage(int32_t, const tperbeeld& item)
{
    // Nothing shows before the first activation or after FreeFrameData.
    if (!Blitter)
        return;
    if (!item.Image || !item.Overlay)
        throw std::invalid_argument("the image parcel holds no image or no overlay set");
    Blitter->SetLayers(*item.Overlay);
    // The corner lines go to the layer fixed to the view; over the picture their layer keeps only its
    // shapes.
    if (!CornerLines)
        CornerLines = std::make_unique<TOverlayLayerData>();
    CornerLines->Assign(item.Overlay->Layers[kCornerLayer]);
    Blitter->GetOverlay(kCornerLayer)->LayerData.Texts.clear();
    ShowFrameLayer();
    Blitter->SetImage(item.Image->Width, item.Image->Height, item.Image->GetBits());
    Blitter->UploadOverlays();
    RefreshBlitter();
}

void TGLImageFrame::ShowFrameLayer()
{
    if (!FrameOverlay || !Blitter || !Blitter->WindowOverlay)
        return;
    const bool corner = CornerLines && !CornerLines->Texts.empty() && Detail > 1;
    if (NoticeText.empty() && !corner) {
        Blitter->WindowOverlay->SetData(*FrameOverlay);
        return;
    }
    if (!NoticeLayer)
        NoticeLayer = std::make_unique<TOverlayLayerData>();
    NoticeLayer->Width = FrameOverlay->Width;
    NoticeLayer->Height = FrameOverlay->Height;
    NoticeLayer->Assign(*FrameOverlay);
    // The layer counts in the view's pixels, which its Width and Height must be for the anchors to land
    // where they are meant; the frame's own texts keep the picture's scale they were given in.
    const auto viewWidth = float(Blitter->width());
    const auto viewHeight = float(Blitter->height());
    if (!NoticeText.empty()) {
        // Yellow, at the left of the view's middle: readable over any picture and clear of the button
        // strip.
        constexpr int32_t kNoticeColor = 0x00FFFF;
        NoticeLayer->AddText(NoticeText, kNoticeColor, 16.0f, 0.5f * viewHeight);
    }
    if (corner) {
        const TGLOverlay& font = *Blitter->WindowOverlay;
        constexpr float kMargin = 4.0f;
        const auto lines = static_cast<int32_t>(CornerLines->Texts.size());
        for (int32_t i = 0; i < lines; ++i) {
            const std::string& text = CornerLines->Texts[static_cast<size_t>(i)];
            const TOverlayColor c = CornerLines->TextColors[static_cast<size_t>(i)];
            // Never left of the view's edge: a text wider than the view is cut at the right, not lost.
            const float x = std::max(0.0f, viewWidth - kMargin - float(font.TextWidth(text)));
            const float y = viewHeight - kMargin - float(font.Descent()) - float((lines - 1 - i) * font.LineHeight());
            NoticeLayer->AddText(text, (int32_t(c.B) << 16) | (int32_t(c.G) << 8) | int32_t(c.R), x, y);
        }
    }
    Blitter->WindowOverlay->SetData(*NoticeLayer);
}

void TGLImageFrame::SetNotice(const std::string& text)
{
    if (text == NoticeText)
        return;
    NoticeText = text;
    // The picture shown stays; only its notice changes, at once, even when no frame comes.
    if (!Blitter)
        return;
    ShowFrameLayer();
    Blitter->UploadOverlays();
    // The layer fixed to the view needs the view's scales, which a fitted picture leaves unset until
    // a resize: the notice sets them up rather than wait for one.
    Blitter->Redraw();
}

void TGLImageFrame::FreeFrameData()
{
    FrameOverlay.reset();
    delete Blitter;
    Blitter = nullptr;
}

void TGLImageFrame::SetFontSize(int32_t index, int32_t size)
{
    if (index < 0 || index >= static_cast<int32_t>(FontSizes.size()))
        return;
    FontSizes[static_cast<size_t>(index)] = size;
    if (Blitter)
        Blitter->FontSizes[static_cast<size_t>(index)] = size;
}

void TGLImageFrame::PrepareOverlay(const tbw32image& image)
{
    if (!FrameOverlay)
        return;
    FrameOverlay->Clear();
    FrameOverlay->Width = image.Width;
    FrameOverlay->Height = image.Height;
}

// ---- zoom -----------------------------------------------------------------------------------

void TGLImageFrame::newzoom(float NewZoom, float OldZoom)
{
    if (!Blitter)
        return;
    // The caller's old zoom, on both axes, is the one the view is zoomed from.
    ViewTransform from = Blitter->Transform();
    from.ZoomX = OldZoom;
    from.ZoomY = OldZoom;
    ApplyZoom(from.ZoomedAbout(NewZoom, 0.5f, 0.5f));
}

void TGLImageFrame::ApplyZoom(const ViewTransform& to)
{
    Blitter->SetZoom(to.ZoomX, to.ZoomY);
    Blitter->SetOffsets(to.OffsetX, to.OffsetY);
    ShowOffsetsOnBars();
    SetPositionSilently(scrzoom, ZoomToSlider(to.ZoomX));
    ShowZoomOnMenu();
    ReportZoom();
    Blitter->Redraw();
}

double TGLImageFrame::zoomFactor() const
{
    return Blitter ? static_cast<double>(Blitter->ZoomX) : 1.0;
}

bool TGLImageFrame::zoomIsTrueScale() const
{
    return Blitter && !Blitter->FitMode;
}

void TGLImageFrame::ReportZoom()
{
    const double factor = zoomFactor();
    const bool fit = !zoomIsTrueScale();
    if (factor == ReportedZoom && fit == ReportedFit)
        return;
    ReportedZoom = factor;
    ReportedFit = fit;
    emit zoomChanged(factor);
}

void TGLImageFrame::BlitterWheel(const QWheelEvent& wheel)
{
    // Finer wheels and touchpads send parts of a notch; they add up to whole ones.
    WheelRemainder += wheel.angleDelta().y();
    const int notches = WheelRemainder / WheelNotch;
    WheelRemainder -= notches * WheelNotch;
    if (notches == 0 || Blitter->width() <= 0 || Blitter->height() <= 0)
        return;
    const ViewTransform& from = Blitter->Transform();
    const float zoom = WheelZoom(from.ZoomX, notches);
    if (zoom == from.ZoomX && zoom == from.ZoomY)
        return;
    // About the centre of the pixel under the pointer, taken as the pointer readout takes it: the
    // picture point it names stays put.
    const QPoint at = wheel.position().toPoint();
    const float fx = (static_cast<float>(at.x()) + 0.5f) / static_cast<float>(Blitter->width());
    const float fy = (static_cast<float>(at.y()) + 0.5f) / static_cast<float>(Blitter->height());
    ApplyZoom(from.ZoomedAbout(zoom, fx, fy));
}

void TGLImageFrame::buzoomplusClick()
{
    if (!Blitter)
        return;
    const float step = NearestZoomStep(Blitter->ZoomX);
    if (step <= 8.0f)
        newzoom(2.0f * step, Blitter->ZoomX);
}

void TGLImageFrame::buzoomminusClick()
{
    if (!Blitter)
        return;
    const float step = NearestZoomStep(Blitter->ZoomX);
    if (step >= 0.125f)
        newzoom(step / 2.0f, Blitter->ZoomX);
}

void TGLImageFrame::scrzoomChange()
{
    if (!Blitter)
        return;
    newzoom(SliderToZoom(scrzoom->value()), Blitter->ZoomX);
}

// ---- context menu ---------------------------------------------------------------------------

void TGLImageFrame::BuildPopupMenu()
{
    ContextMenu = std::make_unique<QMenu>();
    QMenu* menu = ContextMenu.get();

    auto addGroup = [this, menu](const char* name, const char* caption, int tag, bool zoomIn) {
        QMenu* group = menu->addMenu(QString::fromLatin1(caption));
        group->setObjectName(QString::fromLatin1(name));
        QAction* top = group->menuAction();
        top->setObjectName(QString::fromLatin1(name));
        top->setData(tag);
        for (int n = 2; n <= 16; ++n) {
            const QString number = QString::number(n);
            auto* item = new QAction(zoomIn ? number + QStringLiteral(":1") : QStringLiteral("1:") + number, group);
            item->setObjectName((zoomIn ? QStringLiteral("mnui") : QStringLiteral("mnuo")) + number);
            item->setData(n);
            item->setCheckable(true);
            group->addAction(item);
            if (zoomIn)
                connect(item, &QAction::triggered, this, [this, item] { ZoomInItemClick(item); });
            else
                connect(item, &QAction::triggered, this, [this, item] { ZoomOutItemClick(item); });
        }
    };
    auto addItem = [this, menu](const char* name, const char* caption, int tag, auto handler) {
        QAction* item = menu->addAction(QString::fromLatin1(caption));
        item->setObjectName(QString::fromLatin1(name));
        item->setData(tag);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, handler);
    };

    addGroup("mnuZoomIn", "Zoom In", ZoomInTag, true);
    addItem("mnuTrueScale", "True Scale", TrueScaleTag, &TGLImageFrame::TrueScaleClick);
    addItem("mnuZoomFit", "Zoom Fit", ZoomFitTag, &TGLImageFrame::ZoomFitClick);
    addGroup("mnuZoomOut", "Zoom Out", ZoomOutTag, false);
    // A line only: a text on it would show beside the line in some styles.
    menu->addSeparator();
    addItem("mnuScrollBars", "ScrollBars", ScrollBarsTag, &TGLImageFrame::ScrollBarsClick);
    addItem("mnuKeepAspect", "Keep proportions", KeepAspectTag, &TGLImageFrame::KeepAspectClick);

    // The marks say how the view is, also in a menu rebuilt after it changed.
    CheckTopItems(ScrollBarsTag, ScrollBarsShown);
    CheckTopItems(KeepAspectTag, KeepAspectOn);
    ShowZoomOnMenu();
}

void TGLImageFrame::contextMenuEvent(QContextMenuEvent* event)
{
    if (ContextMenu)
        ContextMenu->popup(event->globalPos());
    event->accept();
}

void TGLImageFrame::ZoomInItemClick(QAction* item)
{
    if (!Blitter)
        return;
    Blitter->SetFitMode(false);
    newzoom(static_cast<float>(Tag(item)), Blitter->ZoomX);
}

void TGLImageFrame::ZoomOutItemClick(QAction* item)
{
    if (!Blitter)
        return;
    Blitter->SetFitMode(false);
    newzoom(1.0f / static_cast<float>(Tag(item)), Blitter->ZoomX);
}

// The mode, the view back at the image's top-left corner, zoom 1: where true scale, fit and
// Standaard all start.
void TGLImageFrame::ZoomOneFromTheCorner(bool fit)
{
    Blitter->SetFitMode(fit);
    Blitter->SetOffsetX(0.0f);
    Blitter->SetOffsetY(0.0f);
    newzoom(1.0f, Blitter->ZoomX);
}

void TGLImageFrame::TrueScaleClick()
{
    if (!Blitter)
        return;
    ZoomOneFromTheCorner(false);
}

void TGLImageFrame::ZoomFitClick()
{
    if (!Blitter)
        return;
    ZoomOneFromTheCorner(true);
    RefreshBlitter();
    CheckTopItems(ZoomFitTag, true);
}

void TGLImageFrame::ScrollBarsClick()
{
    SetScrollBarsVisible(!ScrollBarsShown);
}

void TGLImageFrame::KeepAspectClick(bool checked)
{
    setKeepAspect(checked);
    emit keepAspectToggled(checked);
}

void TGLImageFrame::setKeepAspect(bool value)
{
    KeepAspectOn = value;
    CheckTopItems(KeepAspectTag, value);
    if (!Blitter || Blitter->KeepAspect == value)
        return;
    Blitter->SetKeepAspect(value);
    Blitter->Redraw();
}

void TGLImageFrame::ShowZoomOnMenu()
{
    if (!ContextMenu || !Blitter)
        return;
    const bool trueScale = !Blitter->FitMode;
    const float zoom = Blitter->ZoomX;
    // Presets are set exactly; the tolerance only forgives a last-bit difference of a zoom
    // reached another way (the wheel, Zoom+).
    auto at = [zoom](float preset) { return std::fabs(zoom - preset) <= 1e-4f * preset; };
    for (QAction* top : ContextMenu->actions()) {
        const int tag = Tag(top);
        if (tag == ZoomInTag || tag == ZoomOutTag) {
            if (QMenu* group = top->menu()) {
                for (QAction* item : group->actions()) {
                    const auto n = static_cast<float>(Tag(item));
                    item->setChecked(trueScale && at(tag == ZoomInTag ? n : 1.0f / n));
                }
            }
        } else if (tag == TrueScaleTag) {
            top->setChecked(trueScale && at(1.0f));
        } else if (tag == ZoomFitTag && (trueScale || !at(1.0f))) {
            // Zoom Fit is a choice rather than a level: its mark stays while the view is still at
            // fit zoom 1 and goes when it leaves.
            top->setChecked(false);
        }
    }
}

void TGLImageFrame::CheckTopItems(int32_t tag, bool checked)
{
    if (!ContextMenu)
        return;
    for (QAction* top : ContextMenu->actions()) {
        if (Tag(top) == tag && !top->isSeparator())
            top->setChecked(checked);
    }
}

void TGLImageFrame::SetScrollBarsVisible(bool value)
{
    ScrollBarsShown = value;
    leftpanel->setVisible(value);
    bottompanel->setVisible(value);
    CheckTopItems(ScrollBarsTag, value);
}

// ---- detail, "Standaard", panning -----------------------------------------------------------

void TGLImageFrame::dudetailplusClick()
{
    if (!Blitter || Detail > 5)
        return;
    ++Detail;
    Blitter->SetDetail(Detail);
    ShowDetail();
    RefreshBlitter();
}

void TGLImageFrame::budetailminusClick()
{
    if (!Blitter || Detail <= 1)
        return;
    --Detail;
    Blitter->SetDetail(Detail);
    ShowDetail();
    RefreshBlitter();
}

void TGLImageFrame::buStandaardClick()
{
    if (!Blitter)
        return;
    ZoomOneFromTheCorner(true);
    // newzoom centred the view; the bars stay where it put them while the view returns to the corner.
    Blitter->SetOffsetX(0.0f);
    Blitter->SetOffsetY(0.0f);
    RefreshBlitter();
    CheckTopItems(ZoomFitTag, true);
}

void TGLImageFrame::ScroffsxChange()
{
    if (Blitter)
        Blitter->SetOffsetX(static_cast<float>(Scroffsx->value() / OffsetUnitsPerImage));
}

void TGLImageFrame::ScroffsyChange()
{
    if (Blitter)
        Blitter->SetOffsetY(static_cast<float>(Scroffsy->value() / OffsetUnitsPerImage));
}

void TGLImageFrame::ShowOffsetsOnBars()
{
    SetPositionSilently(Scroffsy, roundToPosition(Blitter->OffsetY * OffsetUnitsPerImage));
    SetPositionSilently(Scroffsx, roundToPosition(Blitter->OffsetX * OffsetUnitsPerImage));
}

void TGLImageFrame::ShowDetail()
{
    lbdetail->setText(QString::number(Detail));
}

void TGLImageFrame::RefreshBlitter()
{
    // The view draws and presents at once; nothing else of the window is repainted for it.
    Blitter->Paint();
}

// ---- click to centre ------------------------------------------------------------------------

void TGLImageFrame::BlitterMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    if (!Blitter || button != Qt::LeftButton)
        return;
    // The pixel's corner, not its centre: a click in the middle of an even-sized view leaves it where it is.
    const float fx = static_cast<float>(x) / static_cast<float>(Blitter->width());
    const float fy = static_cast<float>(y) / static_cast<float>(Blitter->height());
    const ViewTransform to = Blitter->Transform().CentredOn(fx, fy);
    Blitter->SetOffsets(to.OffsetX, to.OffsetY);
    ShowOffsetsOnBars();
    Blitter->Redraw();
}

std::optional<QPointF> TGLImageFrame::ViewToImage(int x, int y) const
{
    if (!Blitter || Blitter->width() <= 0 || Blitter->height() <= 0)
        return std::nullopt;
    // The projection's own mapping, at the pixel's centre.
    return Blitter->Transform().ViewToImage((x + 0.5) / Blitter->width(), (y + 0.5) / Blitter->height());
}

// ---- events and resizing --------------------------------------------------------------------

bool TGLImageFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (Blitter && watched == Blitter) {
        // The second press of a double click arrives as a double-click event; it is a press too.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            BlitterMouseDown(mouse->button(), mouse->modifiers(), at.x(), at.y());
        } else if (event->type() == QEvent::MouseMove) {
            if (OnPointer)
                OnPointer(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (event->type() == QEvent::Leave) {
            if (OnPointer)
                OnPointer(std::nullopt);
        } else if (event->type() == QEvent::Wheel) {
            BlitterWheel(*static_cast<QWheelEvent*>(event));
            // Taken here: the frame's parents must not scroll with it.
            event->accept();
            return true;
        } else if (event->type() == QEvent::Resize) {
            picpanelResize();
            // The corner lines keep to the view's corner without waiting for the next frame.
            if (CornerLines && !CornerLines->Texts.empty() && Blitter->WindowOverlay) {
                ShowFrameLayer();
                Blitter->UploadOverlays();
            }
        }
    } else if (watched == picpanel && event->type() == QEvent::Resize) {
        picpanelResize();
    } else if (watched == bottompanel && event->type() == QEvent::Resize) {
        // The strip also changes size when it shows again after the frame was resized without it.
        FrameResize();
    } else if (Host && watched == Host && event->type() == QEvent::Resize && parentWidget() == Host
        && !Host->layout()) {
        setGeometry(Host->contentsRect());
    }
    return TSwitchFrame::eventFilter(watched, event);
}

void TGLImageFrame::resizeEvent(QResizeEvent* event)
{
    TSwitchFrame::resizeEvent(event);
    FrameResize();
}

void TGLImageFrame::FrameResize()
{
    // The layout keeps the strips along the frame's edges and gives the view the rest; the
    // horizontal bar stops short of the corner under the vertical one.
    Scroffsx->setGeometry(0, 0, qMax(0, bottompanel->width() - Scroffsy->width()), StripThickness);
}

int TGLImageFrame::ViewWidth() const
{
    return Blitter ? Blitter->width() : picpanel->width();
}

void TGLImageFrame::picpanelResize()
{
    // The zoom bar reaches from its place to "Zoom+", which sits at the view's right edge.
    const int viewWidth = ViewWidth();
    scrzoom->resize(qMax(0, viewWidth - scrzoom->x() - buzoomplus->width()), scrzoom->height());
    buzoomplus->move(viewWidth - buzoomplus->width(), buzoomplus->y());
}
