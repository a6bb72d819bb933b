#pragma once
// The zones editor: a tool window of the main window with the picture and the zones drawn over it.
// Clicks on the picture make a polygon, a double click closes it into a zone, a point is dragged to
// move it; the zone's name, kind and limit are typed beside the picture, and a line of two clicks
// with its real length is the calibration. Points are picture pixels at any zoom of the editor's
// picture (its wheel zooms about the pointer, as the view's does). Every change that can be used is
// handed on at once; one that cannot is refused with its reason, as the settings file would be.

#include "gl/viewtransform.h"
#include "zones/zones.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class tbw32image;

class ZoneEditor : public QWidget {
    Q_OBJECT

public:
    // For a picture of picture's size in pixels.
    explicit ZoneEditor(QSize picture, QWidget* parent = nullptr);

    // Starts from these zones and calibration; what is being drawn is dropped.
    void edit(std::vector<Zone> zones, std::optional<Calibration> calibration);
    // The picture under the zones: the frame as the view shows it, without the overlay.
    void setPicture(const tbw32image& image);
    // Called with every zone and the calibration after each change that can be used.
    std::function<void(const std::vector<Zone>&, const std::optional<Calibration>&)> OnChange;

    const std::vector<Zone>& zones() const { return Zones; }
    const std::optional<Calibration>& calibration() const { return Cal; }
    // Where a picture point is shown on the canvas, in the canvas's pixels, at its zoom now.
    QPointF canvasPointOf(ZonePoint point) const;
    QWidget* canvas() const { return Canvas; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    // One picture pixel a screen pixel, or smaller where the screen has no room for that.
    void sizeToPicture();
    void paintCanvas();
    void canvasPress(QPointF at);
    void canvasDoubleClick();
    void canvasMove(QPointF at);
    void canvasRelease();
    // Escape: the polygon or the line being drawn goes; Delete: the selected zone goes.
    bool handleKey(int key);
    // The picture pixel at a canvas point, kept on the picture.
    ZonePoint pictureAt(QPointF at) const;
    void fitCanvas();
    // The zone's corner near a canvas point, the selected zone's first.
    std::optional<std::pair<size_t, size_t>> cornerNear(QPointF at) const;
    void closePolygon();
    void select(int zone);
    void rename();
    void setKind(int index);
    void setLimit(int value);
    void deleteSelected();
    void takeCalibration();
    void removeCalibration();
    void tell(const QString& problem);
    // The list and the fields show the zones, the canvas repaints, and the change is handed on.
    void changed();
    void showZones();
    QString freeName() const;
    bool nameTaken(const QString& name) const;

    QSize PictureSize;
    QImage Picture;
    ViewTransform Transform;
    std::vector<Zone> Zones;
    std::optional<Calibration> Cal;
    int Selected = -1;
    std::vector<ZonePoint> Drawing;          // the polygon being drawn, not yet closed
    std::optional<ZonePoint> Pointer;        // under the pointer, while it is over the canvas
    struct Drag {
        size_t zone = 0;
        size_t corner = 0;
        ZonePoint was;
    };
    std::optional<Drag> Dragging;
    bool LineMode = false;                   // the next two clicks draw the calibration line
    std::vector<ZonePoint> Line;             // its points so far, or the line awaiting its length

    QWidget* Canvas = nullptr;
    QListWidget* lstzones = nullptr;
    QLineEdit* edzonename = nullptr;
    QComboBox* cbzonekind = nullptr;
    QSpinBox* spzonelimit = nullptr;
    QPushButton* buzonedelete = nullptr;
    QPushButton* bucalline = nullptr;
    QLineEdit* edcaldistance = nullptr;
    QLineEdit* edcalunit = nullptr;
    QPushButton* bucalremove = nullptr;
    QLabel* lbzoneproblem = nullptr;
    bool Showing = false;  // the fields are being filled, not edited
    bool Sized = false;    // sized to the picture as the window it is shown as
};
