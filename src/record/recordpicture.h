#pragma once
// The camera's blue-green-red frame as the recorder encodes it: 8-bit 4:2:0 in BT.601's limited range,
// upright, which every player plays. Two things keep the object through the encoder, so that the
// analysis of a recording counts what the watch counted:
// - In a 2 x 2 block that holds pixels of the object (blue and green at or above the full level),
//   the block's colour is the object pixels' own, not the mean of the block: the object's edge keeps
//   its full blue and green, and the few pixels beside it become grey of their own brightness.
// - The object's pixels are kObjectLift luma steps brighter than their colour, above video white
//   (235), which players show as white: the encoder's small errors then stay above full, and decoding
//   clamps them back to 255. Pixels just below full are as much darker, so that the same errors do
//   not make them full.

#include <cstddef>
#include <cstdint>

inline constexpr int kObjectLift = 10;

// width and height even; bgr rows rowBytes apart, the picture's bottom row first when bottomUp.
// out holds width * height luma bytes, then the two chroma planes of (width / 2) * (height / 2) each.
void recordedPicture(const uint8_t* bgr, int width, int height, size_t rowBytes, bool bottomUp, int full, uint8_t* out);
