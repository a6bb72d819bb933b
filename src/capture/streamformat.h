#pragma once
// What the conversions after a source need to know of a stream's pictures, read from the caps event
// that a pad probe sees before the first conversion does. The capture and the analysis's decoder each
// choose their conversions from it. Names GStreamer types: for this folder and the decoder.

#include <gst/gst.h>

#include <optional>

enum class StreamFormat {
    Rgb8,    // 8-bit RGB
    Yuv8,    // 8-bit YUV
    Other,   // more bits a channel, grey, or a format that no video description fits
};

// The format a caps event announces; nothing when the probe holds another event.
std::optional<StreamFormat> streamFormatOfCapsEvent(GstPadProbeInfo* info);
