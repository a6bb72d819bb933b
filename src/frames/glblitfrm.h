#pragma once
// The image viewer frame: the OpenGL view of the processed frame with zoom bar and buttons, two pan
// scroll bars, detail buttons, "Standaard", a context menu with zoom presets, a proportions switch
// and a scroll-bar switch, a left click that centres the view on the clicked point and a mouse wheel
// that zooms about the pointer.

#include "frames/switchfrm.h"

#include <QPointF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Panel;
class QAction;
class QContextMenuEvent;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QWheelEvent;
class TGLBlitter;
class TOverlayLayerData;
struct ViewTransform;

class TGLImageFrame : public TSwitchFrame {
    Q_OBJECT

public:
    explicit TGLImageFrame(QWidget* parent = nullptr);
    ~TGLImageFrame() override;

    void ActivateFrame(TFrameParams params) override;
    void DeactivateFrame(TFrameParams params) override;
    void ShowImage(int32_t index, const tperbeeld& item) override;
    void InitFrame(QWidget* host, int32_t a, int32_t b) override;
    void FreeFrameData() override;

    // Slot 0 is the frame's own layer, 1 to 5 the overlay layers; other indexes change nothing. A size
    // set while active shows from the next activation on.
    void SetFontSize(int32_t index, int32_t size);
    // A line over the picture, fixed to the view (a lost signal, a source awaited); empty removes it.
    // Only the view draws it: the frames shown, and so snapshots and clips, never carry it.
    void SetNotice(const std::string& text);
    // The texts of this layer of an overlay set are the view's corner lines: drawn fixed to the view,
    // not to the picture, right-aligned in its bottom-right corner one line height apart, whole at every
    // zoom and view size (their anchors are not used). They show while the detail shows layer 1; the
    // layer's shapes draw over the picture like any layer's.
    static constexpr int kCornerLayer = 5;
    const std::string& Notice() const { return NoticeText; }
    // Empties the frame's own layer and gives it the image's size; called before every ShowImage.
    void PrepareOverlay(const tbw32image& image);
    // Zooms from oldZoom to newZoom about the view centre, in the current fit mode.
    void newzoom(float NewZoom, float OldZoom);
    // The picture point shown at a point of the view, in the picture's normalised coordinates ((0, 0)
    // top-left, (1, 1) bottom-right), by the view's projection at its zoom, offsets and mode; nothing
    // while there is no view.
    std::optional<QPointF> ViewToImage(int x, int y) const;
    // Called with the view point under the pointer as it moves over the view, and with nothing when it
    // leaves.
    std::function<void(std::optional<QPoint>)> OnPointer;

    // The zoom as a user reads it, relative to the mode's own start: in fit mode 1 is the whole
    // picture fitted to the view (2 shows half of it across); at true scale 1 is one picture pixel
    // on one screen pixel (100 %), 2 is 200 %. 1 while there is no view.
    double zoomFactor() const;
    // True scale rather than fit: which of the two the factor counts from.
    bool zoomIsTrueScale() const;
    // Fit mode keeps the picture's proportions, centred between bars, instead of stretching it
    // over the view. Setting it changes the menu's mark and emits nothing.
    void setKeepAspect(bool value);
    bool keepAspect() const { return KeepAspectOn; }

    // Components, in design order. (::Panel: inside a QFrame the bare name is a frame shape.)
    ::Panel* picpanel;
    ::Panel* leftpanel;
    ::Panel* bottompanel;
    QScrollBar* Scroffsy;
    QScrollBar* Scroffsx;
    ::Panel* Panel1;
    QScrollBar* scrzoom;
    QPushButton* buzoomplus;
    QPushButton* buzoomminus;
    QPushButton* budetailminus;
    QPushButton* dudetailplus;
    QLabel* lbdetail;
    QPushButton* buStandaard;

    TGLBlitter* Blitter = nullptr;                    // owned; from the first activation to FreeFrameData
    std::unique_ptr<QMenu> ContextMenu;               // the right-click menu while active
    bool ScrollBarsShown = true;                      // both strips show when the frame is created
    int32_t Detail = 5;                               // 1..6: overlay layers 1 to Detail - 1 are drawn
    std::unique_ptr<TOverlayLayerData> FrameOverlay;  // the frame's own layer, from InitFrame
    std::array<int32_t, 6> FontSizes{32, 32, 32, 32, 32, 32};

signals:
    // The zoom or its mode changed, by any control: the wheel, the zoom bar, the buttons or the menu.
    void zoomChanged(double factor);
    // The user switched "Keep proportions" in the menu.
    void keepAspectToggled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The frame's own layer as the view shows it: with the notice, when there is one.
    void ShowFrameLayer();
    std::string NoticeText;
    std::unique_ptr<TOverlayLayerData> NoticeLayer;  // the frame's own layer with notice and corner
    std::unique_ptr<TOverlayLayerData> CornerLines;  // the last overlay set's corner layer

    void ArrangeStrips();
    void ConnectControls();
    void FrameResize();
    void picpanelResize();
    void ScroffsyChange();
    void ScroffsxChange();
    void scrzoomChange();
    void buzoomplusClick();
    void buzoomminusClick();
    void dudetailplusClick();
    void budetailminusClick();
    void buStandaardClick();
    void BlitterMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void ZoomInItemClick(QAction* item);
    void ZoomOutItemClick(QAction* item);
    void TrueScaleClick();
    void ZoomFitClick();
    void ScrollBarsClick();
    void KeepAspectClick(bool checked);
    void BlitterWheel(const QWheelEvent& wheel);

    void BuildPopupMenu();
    // Marks the preset (or True Scale) that the view's zoom is at, none between them; takes Zoom
    // Fit's mark away once the view has left fit zoom 1.
    void ShowZoomOnMenu();
    void CheckTopItems(int32_t tag, bool checked);
    // Emits zoomChanged when the zoom or its mode differs from the last one told.
    void ReportZoom();
    void SetScrollBarsVisible(bool value);
    // Takes the zoom and offsets of to into the view, onto the bars and the menu's marks, reports it
    // and redraws.
    void ApplyZoom(const ViewTransform& to);
    // Puts the offset bars where the view's offsets are, without running their handlers.
    void ShowOffsetsOnBars();
    void ShowDetail();
    void RefreshBlitter();
    void ZoomOneFromTheCorner(bool fit);
    // The width of the view's place: the placeholder's until the view takes it.
    int ViewWidth() const;

    bool KeepAspectOn = false;
    int WheelRemainder = 0;  // eighths of a degree turned since the last whole notch
    double ReportedZoom = 1.0;
    bool ReportedFit = true;
};
