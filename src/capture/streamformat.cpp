/*
 * Sorts the caps event seen by a pad probe into 8-bit RGB, 8-bit YUV or anything else.
 */
#include "capture/streamformat.h"

#include <gst/video/video.h>

std::optional<StreamFormat> streamFormatOfCapsEvent(GstPadProbeInfo* info)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return std::nullopt;
    // The event keeps ownership of these caps, so they are not released here.
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps) || GST_VIDEO_INFO_COMP_DEPTH(&video, 0) != 8)
        return StreamFormat::Other;
    if (GST_VIDEO_INFO_IS_RGB(&video))
        return StreamFormat::Rgb8;
    if (GST_VIDEO_INFO_IS_YUV(&video))
        return StreamFormat::Yuv8;
    return StreamFormat::Other;
}
