#include "gl/zoomsteps.h"

#include "util/controlhelpers.h"

#include <algorithm>
#include <cmath>

float NearestZoomStep(float z)
{
    float bestDistance = 1000.0f;
    size_t index = 0;
    for (size_t i = 0; i < ZoomSteps.size(); ++i) {
        const float distance = std::fabs(z - ZoomSteps[i]);
        // Strictly nearer only: a tie keeps the lower step found first.
        if (distance < bestDistance) {
            bestDistance = distance;
            index = i;
        }
    }
    return ZoomSteps[index];
}

// Both directions work in extended precision: the powers of two 1/8, 1/2, 2 and 8 land exactly on
// halves of a position, and their rounding must not depend on a last-bit error.
int32_t ZoomToSlider(float z)
{
    const long double position = (std::log(static_cast<long double>(z)) / std::log(2.0L) + 4.0L) * 12.5L;
    return roundToPosition(position);
}

float SliderToZoom(int32_t n)
{
    return static_cast<float>(std::exp(std::log(2.0L) * (static_cast<long double>(n) / 12.5L - 4.0L)));
}

float WheelZoom(float z, int32_t notches)
{
    if (notches == 0)
        return z;
    if (!(z >= SmallestZoom))
        z = SmallestZoom;
    z = std::min(z, LargestZoom);
    // Quarters of a power of two. A zoom already on a notch must count as on it, though its
    // logarithm may miss by a last bit either way.
    constexpr double OnNotch = 1e-3;
    const double quarters = 4.0 * std::log2(static_cast<double>(z));
    const double from = notches > 0 ? std::floor(quarters + OnNotch) : std::ceil(quarters - OnNotch);
    const double smallest = 4.0 * std::log2(static_cast<double>(SmallestZoom));
    const double largest = 4.0 * std::log2(static_cast<double>(LargestZoom));
    const double to = std::clamp(from + static_cast<double>(notches), smallest, largest);
    return static_cast<float>(std::exp2(to / 4.0));
}
