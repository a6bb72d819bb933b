/*
 * Lets the user draw, move, name and delete polygon zones on a picture, and draw one line of known
 * length as its calibration. Mouse, wheel, key and paint events of the canvas arrive through an
 * event filter; points are kept in picture pixels and turned into canvas pixels only for painting
 * and for measuring reach. An edit that is accepted ends in changed(), which refills the fields
 * and hands zones and calibration to OnChange; a refused one ends in tell() and leaves the stored
 * data as it was. While showZones() fills the controls, Showing keeps their signals from being
 * taken for edits.
 */
#include "app/zoneeditor.h"

#include "image/baseimage.h"
#include "settings/settingsmodel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A corner is taken by a press this many canvas pixels from it.
constexpr double kCornerReach = 6;
constexpr float kMaxZoom = 8.0f;
// Room for the fields beside the picture, which starts at one picture pixel a screen pixel.
constexpr int kSideWidth = 260;
// The order here is the order of rows in the kind box: setKind() turns a row into a kind through
// this array, and kindIndex() goes the other way.
constexpr ZoneKind kKinds[] = {ZoneKind::start, ZoneKind::goal, ZoneKind::arm, ZoneKind::other};

// A kind that is not in kKinds gives 4, one past the last row.
int kindIndex(ZoneKind kind)
{
    return static_cast<int>(std::find(std::begin(kKinds), std::end(kKinds), kind) - std::begin(kKinds));
}

}  // namespace

ZoneEditor::ZoneEditor(QSize picture, QWidget* parent)
    : QWidget(parent), PictureSize(picture)
{
    setObjectName("ZoneEditor");
    setWindowTitle("Zones");
    // Black until setPicture() brings a real picture, so that painting has something to draw from
    // the start.
    Picture = QImage(picture, QImage::Format_RGB32);
    Picture.fill(Qt::black);
    buildControls();
}

void ZoneEditor::buildControls()
{
    Canvas = new QWidget(this);
    Canvas->setObjectName("ZoneCanvas");
    // One picture pixel a screen pixel to start with; smaller when the window is.
    Canvas->setMinimumSize(PictureSize / 2);
    Canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Moves are wanted without a button held too: the dashed line of a zone being drawn follows
    // the pointer between clicks.
    Canvas->setMouseTracking(true);
    Canvas->setFocusPolicy(Qt::ClickFocus);
    Canvas->setCursor(Qt::CrossCursor);
    // The canvas is a plain QWidget without handlers of its own; its painting and input are done
    // in eventFilter().
    Canvas->installEventFilter(this);

    lstzones = new QListWidget(this);
    lstzones->setObjectName("lstzones");
    edzonename = new QLineEdit(this);
    edzonename->setObjectName("edzonename");
    cbzonekind = new QComboBox(this);
    cbzonekind->setObjectName("cbzonekind");
    for (const ZoneKind kind : kKinds)
        cbzonekind->addItem(zoneKindName(kind));
    spzonelimit = new QSpinBox(this);
    spzonelimit->setObjectName("spzonelimit");
    // Below 0: no limit of its own.
    spzonelimit->setRange(-1, SettingsModel::kLimitMaximum);
    // Qt shows this text in place of the lowest value, so -1 reads "none" while 0 stays a real
    // limit.
    spzonelimit->setSpecialValueText("none");
    buzonedelete = new QPushButton("Delete zone", this);
    buzonedelete->setObjectName("buzonedelete");
    bucalline = new QPushButton("Draw line", this);
    bucalline->setObjectName("bucalline");
    bucalline->setCheckable(true);
    edcaldistance = new QLineEdit(this);
    edcaldistance->setObjectName("edcaldistance");
    edcaldistance->setPlaceholderText("its real length");
    edcalunit = new QLineEdit("cm", this);
    edcalunit->setObjectName("edcalunit");
    bucalremove = new QPushButton("Remove line", this);
    bucalremove->setObjectName("bucalremove");
    auto* help = new QLabel("Click points on the picture, double-click to close the zone. Drag a point to "
                            "move it. Escape drops the zone being drawn, Delete the selected zone. The wheel "
                            "zooms.",
        this);
    help->setWordWrap(true);
    lbzoneproblem = new QLabel(this);
    lbzoneproblem->setObjectName("lbzoneproblem");
    lbzoneproblem->setWordWrap(true);
    lbzoneproblem->setStyleSheet("color: #b00000");
    // Room for a reason of a few lines, so that the fields above it never move when one shows.
    lbzoneproblem->setMinimumHeight(4 * lbzoneproblem->fontMetrics().lineSpacing());
    lbzoneproblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* fields = new QFormLayout;
    fields->addRow("Name", edzonename);
    fields->addRow("Kind", cbzonekind);
    fields->addRow("Limit", spzonelimit);
    fields->addRow(buzonedelete);
    fields->addRow(new QLabel("<b>Calibration</b>", this));
    fields->addRow(bucalline);
    fields->addRow("Length", edcaldistance);
    fields->addRow("Unit", edcalunit);
    fields->addRow(bucalremove);
    auto* sidePanel = new QWidget(this);
    sidePanel->setFixedWidth(kSideWidth);
    auto* side = new QVBoxLayout(sidePanel);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(help);
    side->addWidget(lstzones, 1);
    side->addLayout(fields);
    side->addWidget(lbzoneproblem);
    auto* whole = new QHBoxLayout(this);
    whole->addWidget(Canvas, 1);
    whole->addWidget(sidePanel);

    // Refilling the list moves its current row as well; without the check on Showing, that would
    // change the selection in the middle of showZones().
    connect(lstzones, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!Showing)
            select(row);
    });
    connect(edzonename, &QLineEdit::editingFinished, this, &ZoneEditor::rename);
    connect(cbzonekind, &QComboBox::activated, this, &ZoneEditor::setKind);
    // Unlike activated of the kind box, valueChanged also comes when the program sets the value,
    // which is why setLimit() has to look at Showing.
    connect(spzonelimit, &QSpinBox::valueChanged, this, &ZoneEditor::setLimit);
    connect(buzonedelete, &QPushButton::clicked, this, &ZoneEditor::deleteSelected);
    // Switching the mode either way drops a half-drawn line and a half-drawn zone. Code that
    // unchecks the button therefore loses Line, unless it blocks the signal as canvasPress() does.
    connect(bucalline, &QPushButton::toggled, this, [this](bool on) {
        LineMode = on;
        Line.clear();
        Drawing.clear();
        Canvas->update();
    });
    connect(edcaldistance, &QLineEdit::editingFinished, this, &ZoneEditor::takeCalibration);
    connect(edcalunit, &QLineEdit::editingFinished, this, &ZoneEditor::takeCalibration);
    connect(bucalremove, &QPushButton::clicked, this, &ZoneEditor::removeCalibration);
    sizeToPicture();
    fitCanvas();
    showZones();
}

void ZoneEditor::sizeToPicture()
{
    // The layout's margins are a window's only once it is one: made as a child and turned into a
    // tool window, it would be a few pixels short of the picture.
    const QMargins margins = layout()->contentsMargins();
    // A picture 640 wide needs 640 + 260 plus margins and spacing, which leaves the canvas exactly
    // one screen pixel for each picture pixel.
    QSize whole(margins.left() + PictureSize.width() + layout()->spacing() + kSideWidth + margins.right(),
        margins.top() + PictureSize.height() + margins.bottom());
    // On a screen smaller than that the picture shrinks, so that the fields and the window's frame
    // stay on the screen.
    if (const QScreen* shown = screen())
        whole = whole.boundedTo(shown->availableGeometry().size() - QSize(16, 48));
    // The minimum size hint is applied last and so wins over the limit of the screen.
    resize(whole.expandedTo(minimumSizeHint()));
}

void ZoneEditor::showEvent(QShowEvent* event)
{
    // Done once, at the first show as a window; later shows keep the size the user gave it.
    if (!Sized && isWindow()) {
        Sized = true;
        sizeToPicture();
    }
    QWidget::showEvent(event);
}

// Replaces everything being edited and drops what was half done: a drawing, a drag, a line. The
// first zone is selected, if there is one. OnChange is not called, since these values come from
// the caller.
void ZoneEditor::edit(std::vector<Zone> zones, std::optional<Calibration> calibration)
{
    Zones = std::move(zones);
    Cal = std::move(calibration);
    Selected = Zones.empty() ? -1 : 0;
    Drawing.clear();
    Dragging.reset();
    Line.clear();
    bucalline->setChecked(false);
    lbzoneproblem->clear();
    Showing = true;
    if (Cal) {
        edcaldistance->setText(QString::number(Cal->distance));
        edcalunit->setText(Cal->unit);
    }
    Showing = false;
    showZones();
}

// Takes a copy, so the image need not outlive the call. An empty image is passed over and the
// former picture stays. PictureSize does not follow the image: zones keep their coordinates, and
// paintCanvas() stretches the picture to that size.
void ZoneEditor::setPicture(const tbw32image& image)
{
    if (!image.TopRow || image.Width <= 0 || image.Height <= 0)
        return;
    QImage copy(image.Width, image.Height, QImage::Format_BGR888);
    // Copied row by row because the two row lengths can differ: QImage pads rows to 4 bytes, so
    // 641 pixels of 3 bytes are 1923 bytes in a row of 1924.
    for (int y = 0; y < image.Height; ++y)
        std::memcpy(copy.scanLine(y), image.TopRow + int64_t{y} * image.RowPitch, size_t(image.Width) * 3);
    Picture = std::move(copy);
    Canvas->update();
}

// ---- the picture's coordinates ---------------------------------------------------------------

void ZoneEditor::fitCanvas()
{
    // Runs at each resize of the canvas. The scales are picture pixels per canvas pixel: 640 on a
    // canvas 1280 wide gives 0.5. A width or height of 0 counts as 1 to avoid a division by zero.
    // Zoom and offsets are left alone, so a resize does not undo the user's zoom.
    Transform.FitMode = true;
    Transform.KeepAspect = true;
    Transform.ScaleX = float(PictureSize.width()) / float(std::max(1, Canvas->width()));
    Transform.ScaleY = float(PictureSize.height()) / float(std::max(1, Canvas->height()));
}

ZonePoint ZoneEditor::pictureAt(QPointF at) const
{
    // The picture pixel under the canvas pixel's centre, as the view's pointer readout takes it.
    const QPointF shown =
        Transform.ViewToImage((at.x() + 0.5) / Canvas->width(), (at.y() + 0.5) / Canvas->height());
    // Rounds down to a whole pixel and keeps the point on the picture. The upper end is the size
    // itself, not size - 1, so a corner can lie on the right or bottom edge: with a width of 640,
    // a fraction of 0.501 gives 320, 1.2 gives 640 and -0.1 gives 0.
    const auto onPicture = [](double fraction, int size) {
        return std::clamp(std::floor(fraction * size), 0.0, double(size));
    };
    return {onPicture(shown.x(), PictureSize.width()), onPicture(shown.y(), PictureSize.height())};
}

QPointF ZoneEditor::canvasPointOf(ZonePoint point) const
{
    // The projection is straight along each axis: its two edges give it.
    const double left = Transform.ImageX(0), right = Transform.ImageX(1);
    const double top = Transform.ImageY(0), bottom = Transform.ImageY(1);
    // With the canvas showing the picture from 0.25 to 0.75 of its width, x = 320 of 640 is (0.5 -
    // 0.25) / 0.5, half way across the canvas. Points outside that part fall outside the canvas
    // and are not clamped.
    return {(point.x / PictureSize.width() - left) / (right - left) * Canvas->width(),
        (point.y / PictureSize.height() - top) / (bottom - top) * Canvas->height()};
}

// Gives the zone and corner index of a corner within reach, or nothing. Distance is measured on
// the canvas, so a corner is equally easy to take at each zoom.
std::optional<std::pair<size_t, size_t>> ZoneEditor::cornerNear(QPointF at) const
{
    // The selected zone is looked at first: where corners of two zones lie together, the press
    // takes the one whose handles are shown.
    std::vector<size_t> order;
    if (Selected >= 0)
        order.push_back(size_t(Selected));
    for (size_t zone = 0; zone < Zones.size(); ++zone)
        if (int(zone) != Selected)
            order.push_back(zone);
    for (const size_t zone : order) {
        const auto& points = Zones[zone].points;
        for (size_t corner = 0; corner < points.size(); ++corner) {
            const QPointF shown = canvasPointOf(points[corner]);
            if (std::hypot(shown.x() - at.x(), shown.y() - at.y()) <= kCornerReach)
                return std::pair(zone, corner);
        }
    }
    return std::nullopt;
}

// ---- the canvas ------------------------------------------------------------------------------

bool ZoneEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true below ends the event here; false lets the canvas and Qt go on with it, as
    // resizing, leaving and keys not used here need.
    if (watched != Canvas)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintCanvas();
        return true;
    case QEvent::Resize:
        fitCanvas();
        return false;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            canvasPress(mouse->position());
        return true;
    }
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            canvasDoubleClick();
        return true;
    case QEvent::MouseMove:
        canvasMove(static_cast<QMouseEvent*>(event)->position());
        return true;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            canvasRelease();
        return true;
    case QEvent::Leave:
        Pointer.reset();
        Canvas->update();
        return false;
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const float steps = wheel->angleDelta().y() / 120.0f;
        // One notch of 120 units multiplies the zoom by 1.25, and one notch back divides by it;
        // half a notch from a finer wheel gives about 1.12. The clamp returns exactly 1 at the
        // lower end, which the comparison below relies on.
        const float zoom = std::clamp(Transform.ZoomX * std::pow(1.25f, steps), 1.0f, kMaxZoom);
        // The pointer's place is passed as a fraction of the canvas, as the point to zoom about.
        Transform = Transform.ZoomedAbout(zoom, float(wheel->position().x() / Canvas->width()),
            float(wheel->position().y() / Canvas->height()));
        // Zoomed out to the start: the whole picture again, whatever rounding left of the offsets.
        if (zoom == 1.0f)
            Transform.OffsetX = Transform.OffsetY = 0;
        Canvas->update();
        return true;
    }
    case QEvent::KeyPress:
        // A key not used here goes on to the canvas and from there to keyPressEvent(), which asks
        // handleKey() again; that second call finds nothing to do either.
        return handleKey(static_cast<QKeyEvent*>(event)->key());
    default:
        return false;
    }
}

void ZoneEditor::keyPressEvent(QKeyEvent* event)
{
    // Delete in a field edits its text; here it is the zone's.
    if (!handleKey(event->key()))
        QWidget::keyPressEvent(event);
}

// Returns whether the key did something, so that an unused key keeps its usual effect.
bool ZoneEditor::handleKey(int key)
{
    if (key == Qt::Key_Escape) {
        // Must be worked out before the clearing below, which empties what it looks at. Unchecking
        // the button also ends LineMode, through its toggled handler.
        const bool drawing = !Drawing.empty() || LineMode || !Line.empty();
        Drawing.clear();
        Line.clear();
        bucalline->setChecked(false);
        Canvas->update();
        return drawing;
    }
    if (key == Qt::Key_Delete && Selected >= 0) {
        deleteSelected();
        return true;
    }
    return false;
}

void ZoneEditor::paintCanvas()
{
    QPainter painter(Canvas);
    painter.fillRect(Canvas->rect(), Qt::black);
    // The picture is drawn between its projected corners, by the same mapping as the zones, so
    // both stay together at each zoom and canvas size.
    const QPointF topLeft = canvasPointOf({0, 0});
    const QPointF bottomRight = canvasPointOf({double(PictureSize.width()), double(PictureSize.height())});
    painter.drawImage(QRectF(topLeft, bottomRight), Picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const auto polygonOf = [this](const std::vector<ZonePoint>& points) {
        QPolygonF shown;
        for (const ZonePoint& point : points)
            shown << canvasPointOf(point);
        return shown;
    };
    for (size_t zone = 0; zone < Zones.size(); ++zone) {
        const bool selected = int(zone) == Selected;
        const QPolygonF shown = polygonOf(Zones[zone].points);
        painter.setPen(QPen(selected ? QColor(255, 255, 0) : QColor(0, 220, 255), selected ? 2 : 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(shown);
        painter.drawText(shown.boundingRect().topLeft() + QPointF(4, 14), Zones[zone].name);
        if (selected) {
            painter.setBrush(QColor(255, 255, 0));
            for (const QPointF& corner : shown)
                painter.drawRect(QRectF(corner - QPointF(3, 3), QSizeF(6, 6)));
        }
    }
    // The zone being drawn stays an open line and runs on to the pointer while that is over the
    // canvas.
    if (!Drawing.empty()) {
        QPolygonF shown = polygonOf(Drawing);
        if (Pointer)
            shown << canvasPointOf(*Pointer);
        painter.setPen(QPen(QColor(255, 128, 0), 1, Qt::DashLine));
        painter.drawPolyline(shown);
    }
    // A line being drawn hides the stored calibration; after its first point the other end follows
    // the pointer.
    std::vector<ZonePoint> line = Line;
    if (line.empty() && Cal)
        line = {Cal->from, Cal->to};
    if (line.size() == 1 && Pointer)
        line.push_back(*Pointer);
    if (line.size() == 2) {
        painter.setPen(QPen(QColor(255, 0, 255), 2));
        painter.drawLine(canvasPointOf(line[0]), canvasPointOf(line[1]));
    }
}

// A press is tried in a fixed order: an end of the calibration line, a corner to drag, a zone to
// select, and last a new point. Corners and zones are skipped once a drawing has begun, so a new
// zone can have points beside or inside an existing one.
void ZoneEditor::canvasPress(QPointF at)
{
    // Taking the focus ends the editing of a side field, so a name still being typed goes to its
    // own zone through rename() before this press can select another.
    Canvas->setFocus();
    const ZonePoint point = pictureAt(at);
    if (LineMode) {
        Line.push_back(point);
        if (Line.size() == 2) {
            LineMode = false;
            // The toggled handler would clear Line, and takeCalibration() needs both of its
            // points.
            bucalline->blockSignals(true);
            bucalline->setChecked(false);
            bucalline->blockSignals(false);
            takeCalibration();
        }
        Canvas->update();
        return;
    }
    if (Drawing.empty()) {
        if (const auto corner = cornerNear(at)) {
            select(int(corner->first));
            // The corner's old place is kept so that canvasRelease() can put it back if the new
            // one is refused.
            Dragging = Drag{corner->first, corner->second, Zones[corner->first].points[corner->second]};
            return;
        }
        // Where zones overlap, the first in the list is selected.
        for (size_t zone = 0; zone < Zones.size(); ++zone) {
            if (Zones[zone].contains(point.x, point.y)) {
                select(int(zone));
                return;
            }
        }
    }
    // The second press of a double click lands on the point just made.
    if (Drawing.empty() || !(Drawing.back() == point))
        Drawing.push_back(point);
    lbzoneproblem->clear();
    Canvas->update();
}

// The first press of the double click has already added its point, so two clicks and a double
// click make a triangle. With fewer than three points nothing happens and the drawing goes on.
void ZoneEditor::canvasDoubleClick()
{
    if (Drawing.size() >= 3)
        closePolygon();
}

void ZoneEditor::canvasMove(QPointF at)
{
    Pointer = pictureAt(at);
    // A dragged corner is written into its zone unchecked, so that the shape follows the pointer;
    // the check and the report to OnChange wait for canvasRelease().
    if (Dragging)
        Zones[Dragging->zone].points[Dragging->corner] = *Pointer;
    Canvas->update();
}

void ZoneEditor::canvasRelease()
{
    if (!Dragging)
        return;
    // Ends the drag before anything else, so each way out of here leaves none behind.
    const Drag drag = *std::exchange(Dragging, std::nullopt);
    Zone& zone = Zones[drag.zone];
    // A corner that was pressed but not moved is only a selection: there is nothing to check or
    // report.
    if (zone.points[drag.corner] == drag.was)
        return;
    if (const auto problem = zoneProblem(zone, PictureSize.width(), PictureSize.height())) {
        zone.points[drag.corner] = drag.was;
        tell(QString("The point stays: %1.").arg(*problem));
        Canvas->update();
        return;
    }
    changed();
}

// ---- the zones -------------------------------------------------------------------------------

bool ZoneEditor::nameTaken(const QString& name) const
{
    // As the settings file reads them: names alike but for their case name one zone.
    return std::any_of(Zones.begin(), Zones.end(),
        [&](const Zone& zone) { return zone.name.compare(name, Qt::CaseInsensitive) == 0; });
}

// Starts at the count plus one and goes up until a name is free: with zone1 and zone3 there, zone3
// is taken and zone4 is the answer.
QString ZoneEditor::freeName() const
{
    for (int number = int(Zones.size()) + 1;; ++number) {
        const QString name = QString("zone%1").arg(number);
        if (!nameTaken(name))
            return name;
    }
}

// Needs at least one point in Drawing, which canvasDoubleClick() sees to by asking for three.
void ZoneEditor::closePolygon()
{
    // A polygon closed on its first corner closes by itself: that corner is not made twice.
    const QPointF first = canvasPointOf(Drawing.front());
    const QPointF last = canvasPointOf(Drawing.back());
    // Only with more than three points, so that at least three remain. The nearness is measured on
    // the canvas, as for taking a corner.
    if (Drawing.size() > 3 && std::hypot(first.x() - last.x(), first.y() - last.y()) <= kCornerReach)
        Drawing.pop_back();
    Zone zone;
    zone.name = freeName();
    zone.points = Drawing;
    if (const auto problem = zoneProblem(zone, PictureSize.width(), PictureSize.height())) {
        // Drawing is kept, so the user can add points and try again.
        tell(QString("This zone cannot be used: %1. Escape drops it.").arg(*problem));
        return;
    }
    Zones.push_back(std::move(zone));
    Drawing.clear();
    Selected = int(Zones.size()) - 1;
    // Comes before the focus moves: changed() fills the name field with the new zone's name, which
    // is then selected for typing over.
    changed();
    // Named next, by typing.
    edzonename->setFocus();
    edzonename->selectAll();
}

// An index outside the list means no selection, stored as -1; the current row of an empty list
// arrives that way.
void ZoneEditor::select(int zone)
{
    Selected = zone >= 0 && zone < int(Zones.size()) ? zone : -1;
    showZones();
}

void ZoneEditor::rename()
{
    if (Showing || Selected < 0)
        return;
    Zone& zone = Zones[size_t(Selected)];
    const QString name = edzonename->text().trimmed();
    // Enter and the loss of focus both end an edit, so the same name can come twice; the second
    // time there is nothing to do.
    if (name == zone.name)
        return;
    // With the name emptied for the moment, nameTaken() compares with the other zones only, and
    // "arm" can become "Arm".
    const QString was = std::exchange(zone.name, QString());  // its own name, in another case, is free
    if (!isZoneName(name))
        tell(QString("\"%1\" cannot name a zone: letters, digits, - and _ only.").arg(name));
    else if (nameTaken(name))
        tell(QString("There is a zone \"%1\" already.").arg(name));
    else {
        zone.name = name;
        changed();
        return;
    }
    // Both refusals come here: the zone gets its name back and showZones() puts it into the field,
    // while the message stays.
    zone.name = was;
    showZones();
}

void ZoneEditor::setKind(int index)
{
    if (Showing || Selected < 0 || index < 0 || index >= int(std::size(kKinds)))
        return;
    Zones[size_t(Selected)].kind = kKinds[index];
    changed();
}

void ZoneEditor::setLimit(int value)
{
    if (Showing || Selected < 0)
        return;
    // A negative value, shown as "none", is stored as no limit; 0 is stored as a limit of 0.
    Zones[size_t(Selected)].limit = value < 0 ? std::nullopt : std::optional<int32_t>(value);
    changed();
}

void ZoneEditor::deleteSelected()
{
    if (Selected < 0)
        return;
    Zones.erase(Zones.begin() + Selected);
    // The zone that moves up into the gap is selected, or the new last one: deleting index 2 of
    // three selects 1, and deleting the only zone gives -1.
    Selected = std::min(Selected, int(Zones.size()) - 1);
    changed();
}

// Called after the second point of a line and after each edit of length or unit. A freshly drawn
// line goes before the stored one, so editing a field alone changes the length or unit of the
// existing calibration.
void ZoneEditor::takeCalibration()
{
    if (Showing)
        return;
    std::vector<ZonePoint> line = Line;
    if (line.size() != 2 && Cal)
        line = {Cal->from, Cal->to};
    // Without a line the typed length and unit just stay in their fields until one is drawn.
    if (line.size() != 2)
        return;
    bool number = false;
    const double distance = edcaldistance->text().trimmed().toDouble(&number);
    if (!number) {
        // The line waits for its length.
        edcaldistance->setFocus();
        return;
    }
    const Calibration calibration{line[0], line[1], distance, edcalunit->text().trimmed()};
    if (const auto problem = calibrationProblem(calibration, PictureSize.width(), PictureSize.height())) {
        // Line is not cleared, so correcting a field tries the same line again.
        tell(QString("The calibration cannot be used: %1.").arg(*problem));
        return;
    }
    // Leaving a field without a change also ends its editing; equal values are not reported as a
    // change.
    if (Cal && Cal->from == calibration.from && Cal->to == calibration.to && Cal->distance == calibration.distance &&
        Cal->unit == calibration.unit)
        return;
    Cal = calibration;
    Line.clear();
    changed();
}

void ZoneEditor::removeCalibration()
{
    Line.clear();
    if (!Cal)
        return;
    Cal.reset();
    changed();
}

void ZoneEditor::tell(const QString& problem)
{
    lbzoneproblem->setText(problem);
}

// The common end of each accepted edit. OnChange comes last, when fields and list already show the
// new state, and may be unset.
void ZoneEditor::changed()
{
    lbzoneproblem->clear();
    showZones();
    if (OnChange)
        OnChange(Zones, Cal);
}

void ZoneEditor::showZones()
{
    // From here until it is reset, the handlers of list and fields return at once. Otherwise
    // clearing the list would drop the selection, and setting the limit would come back as an edit
    // and call changed() again.
    Showing = true;
    lstzones->clear();
    for (const Zone& zone : Zones)
        lstzones->addItem(zone.name);
    lstzones->setCurrentRow(Selected);
    const bool any = Selected >= 0;
    for (QWidget* field : std::initializer_list<QWidget*>{edzonename, cbzonekind, spzonelimit, buzonedelete})
        field->setEnabled(any);
    if (any) {
        const Zone& zone = Zones[size_t(Selected)];
        edzonename->setText(zone.name);
        cbzonekind->setCurrentIndex(kindIndex(zone.kind));
        // -1 is the box's value for a zone without a limit, the reverse of what setLimit() does.
        spzonelimit->setValue(zone.limit.value_or(-1));
    } else {
        edzonename->clear();
    }
    Showing = false;
    Canvas->update();
}
