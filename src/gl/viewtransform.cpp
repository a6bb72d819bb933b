#include "gl/viewtransform.h"

#include <algorithm>
#include <cmath>

namespace {

// View widths per picture width along one axis, the inverse of the stretched span. Zooming and
// centring divide by it: multiplying by the span instead would round twice.
template <typename Real>
Real Magnification(bool fitMode, float zoom, float scale)
{
    return fitMode ? Real(zoom) : Real(zoom) * Real(scale);
}

template <typename Real>
Real Aspect(const ViewTransform& view, float own, float other)
{
    // Before the first picture or resize the scales are 0 or not finite: stretch until they are known.
    const bool known = own > 0.0f && other > 0.0f && std::isfinite(own) && std::isfinite(other);
    if (!view.KeepAspect || !view.FitMode || !known)
        return Real(1);
    return Real(std::max(own, other)) / Real(own);
}

// A view fraction moved to where it lies on the stretched view: the shown part widens by the
// aspect about the view's centre. Exactly the fraction itself at an aspect of 1.
template <typename Real>
Real Widened(Real fraction, Real aspect)
{
    return fraction * aspect - (aspect - Real(1)) * Real(0.5);
}

}  // namespace

float ViewTransform::AspectX() const
{
    return Aspect<float>(*this, ScaleX, ScaleY);
}

float ViewTransform::AspectY() const
{
    return Aspect<float>(*this, ScaleY, ScaleX);
}

float ViewTransform::SpanX() const
{
    return AspectX() / Magnification<float>(FitMode, ZoomX, ScaleX);
}

float ViewTransform::SpanY() const
{
    return AspectY() / Magnification<float>(FitMode, ZoomY, ScaleY);
}

float ViewTransform::ImageX(float fractionX) const
{
    return OffsetX + Widened(fractionX, AspectX()) / Magnification<float>(FitMode, ZoomX, ScaleX);
}

float ViewTransform::ImageY(float fractionY) const
{
    return OffsetY + Widened(fractionY, AspectY()) / Magnification<float>(FitMode, ZoomY, ScaleY);
}

QPointF ViewTransform::ViewToImage(double fractionX, double fractionY) const
{
    const double spanX = 1.0 / Magnification<double>(FitMode, ZoomX, ScaleX);
    const double spanY = 1.0 / Magnification<double>(FitMode, ZoomY, ScaleY);
    const double x = Widened(fractionX, Aspect<double>(*this, ScaleX, ScaleY));
    const double y = Widened(fractionY, Aspect<double>(*this, ScaleY, ScaleX));
    return QPointF(OffsetX + x * spanX, OffsetY + y * spanY);
}

ViewTransform ViewTransform::ZoomedAbout(float zoom, float fractionX, float fractionY) const
{
    // The aspect depends on the scales only, so the widened point is the same at both zooms.
    const float x = Widened(fractionX, AspectX());
    const float y = Widened(fractionY, AspectY());
    ViewTransform to = *this;
    to.ZoomX = zoom;
    to.ZoomY = zoom;
    to.OffsetX = ClampOffset(
        OffsetX + x / Magnification<float>(FitMode, ZoomX, ScaleX) - x / Magnification<float>(FitMode, zoom, ScaleX));
    to.OffsetY = ClampOffset(
        OffsetY + y / Magnification<float>(FitMode, ZoomY, ScaleY) - y / Magnification<float>(FitMode, zoom, ScaleY));
    return to;
}

ViewTransform ViewTransform::CentredOn(float fractionX, float fractionY) const
{
    ViewTransform to = *this;
    to.OffsetX = ClampOffset(OffsetX + (fractionX - 0.5f) * AspectX() / Magnification<float>(FitMode, ZoomX, ScaleX));
    to.OffsetY = ClampOffset(OffsetY + (fractionY - 0.5f) * AspectY() / Magnification<float>(FitMode, ZoomY, ScaleY));
    return to;
}

float ViewTransform::ClampOffset(float value)
{
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}
