#include "gl/viewtransform.h"

namespace {

// View widths per picture width along one axis, the inverse of the span. Zooming and centring
// divide by it: multiplying by the span instead would round twice.
template <typename Real>
Real Magnification(bool fitMode, float zoom, float scale)
{
    return fitMode ? Real(zoom) : Real(zoom) * Real(scale);
}

}  // namespace

float ViewTransform::SpanX() const
{
    return 1.0f / Magnification<float>(FitMode, ZoomX, ScaleX);
}

float ViewTransform::SpanY() const
{
    return 1.0f / Magnification<float>(FitMode, ZoomY, ScaleY);
}

QPointF ViewTransform::ViewToImage(double fractionX, double fractionY) const
{
    const double spanX = 1.0 / Magnification<double>(FitMode, ZoomX, ScaleX);
    const double spanY = 1.0 / Magnification<double>(FitMode, ZoomY, ScaleY);
    return QPointF(OffsetX + fractionX * spanX, OffsetY + fractionY * spanY);
}

ViewTransform ViewTransform::ZoomedAbout(float zoom, float fractionX, float fractionY) const
{
    ViewTransform to = *this;
    to.ZoomX = zoom;
    to.ZoomY = zoom;
    to.OffsetX = ClampOffset(OffsetX + fractionX / Magnification<float>(FitMode, ZoomX, ScaleX)
        - fractionX / Magnification<float>(FitMode, zoom, ScaleX));
    to.OffsetY = ClampOffset(OffsetY + fractionY / Magnification<float>(FitMode, ZoomY, ScaleY)
        - fractionY / Magnification<float>(FitMode, zoom, ScaleY));
    return to;
}

ViewTransform ViewTransform::CentredOn(float fractionX, float fractionY) const
{
    ViewTransform to = *this;
    to.OffsetX = ClampOffset(OffsetX + (fractionX - 0.5f) / Magnification<float>(FitMode, ZoomX, ScaleX));
    to.OffsetY = ClampOffset(OffsetY + (fractionY - 0.5f) / Magnification<float>(FitMode, ZoomY, ScaleY));
    return to;
}

float ViewTransform::ClampOffset(float value)
{
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}
