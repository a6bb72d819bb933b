#pragma once
// The zoom levels the image view snaps to, and the mapping between zoom factors and positions of
// the zoom bar: position 50 is zoom 1, every 12.5 positions double the zoom.

#include <array>
#include <cstdint>

inline constexpr std::array<float, 7> ZoomSteps = {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
// The zoom range of Zoom+ and Zoom- and of the menu's presets.
inline constexpr float SmallestZoom = 0.0625f;
inline constexpr float LargestZoom = 16.0f;

// The step nearest to z; of two equally near steps the lower one.
float NearestZoomStep(float z);
// round((log2 z + 4) x 12.5), halves to even: 1 gives 50, 2 gives 62, 8 gives 88.
int32_t ZoomToSlider(float z);
// 2 to the power (n / 12.5 - 4): 0 gives 1/16, 50 gives 1, 100 gives 16.
float SliderToZoom(int32_t n);
// The zoom notches of the mouse wheel away from z (positive in, negative out): quarter powers of
// two, so that four notches double or halve the zoom and land on the powers of two themselves; from
// between two notches the first goes to the next one in its direction. Within SmallestZoom to
// LargestZoom; a z outside (or NaN) counts from the nearer end. No notches leave z as it is.
float WheelZoom(float z, int32_t notches);
