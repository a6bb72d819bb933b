#pragma once
// Which part of the picture the view shows, in the picture's normalised coordinates ((0, 0)
// top-left, (1, 1) bottom-right). The offsets are the picture point at the view's top-left corner
// while the picture is stretched. Fit mode stretches the shown part over the view, so the view
// spans 1 / zoom of the picture; at true scale one picture pixel covers zoom x zoom view pixels, so
// it spans 1 / (zoom x scale), where the scale is the picture's size over the view's. Points of the
// view are given as fractions of its width and height, so the arithmetic needs no widget.
//
// Keeping proportions in fit mode widens the shown part along one axis, about its centre, by the
// aspect factor, so that a picture pixel covers as many view pixels across as down and the whole
// picture fits, centred between bars. The offsets keep their stretched meaning (the shown part's
// centre stays where it was), so panning, clamping and the pan bars work as without it. True
// scale is proportional already and is left as it is.

#include <QPointF>

struct ViewTransform {
    float ZoomX = 1.0f;
    float ZoomY = 1.0f;
    float OffsetX = 0.0f;
    float OffsetY = 0.0f;
    float ScaleX = 1.0f;
    float ScaleY = 1.0f;
    bool FitMode = true;
    bool KeepAspect = false;

    // How much wider (higher) than stretched the shown part is: 1 unless proportions are kept in
    // fit mode with both scales known, else the larger scale over this axis's own.
    float AspectX() const;
    float AspectY() const;
    // The width and height of the shown part, in picture fractions; not finite at a zero zoom or
    // scale.
    float SpanX() const;
    float SpanY() const;
    // The picture coordinate at a view fraction along one axis, in float as the projection takes
    // it: ImageX(0) and ImageX(1) are the view's left and right edges.
    float ImageX(float fractionX) const;
    float ImageY(float fractionY) const;
    // The picture point at a view point, worked in double like the pointer readout that shows it.
    QPointF ViewToImage(double fractionX, double fractionY) const;
    // Zoom on both axes set to zoom, with the picture point at the view point staying there; the
    // offsets are clamped.
    ViewTransform ZoomedAbout(float zoom, float fractionX, float fractionY) const;
    // Panned so that the picture point at the view point comes to the view's centre; the offsets
    // are clamped.
    ViewTransform CentredOn(float fractionX, float fractionY) const;
    // An offset kept on the picture: 0..1, and NaN, which compares false with everything, to 0.
    static float ClampOffset(float value);
};
