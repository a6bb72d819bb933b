/*
 * Turns a GStreamer sample into a shared, read-only view of its bytes. adopt() maps the sample's
 * buffer and hands both to one Mapped object, which copies of the frame share; the accessors read
 * from it, or give null or 0 when there is none.
 */
#include "capture/captureframe.h"

#include <gst/gst.h>

struct CaptureFrame::Mapped {
    Mapped(GstSample* owned, GstBuffer* mappedBuffer, const GstMapInfo& info, uint64_t pipeline, int64_t ms)
        : sample(owned),
          buffer(mappedBuffer),
          map(info),
          generation(pipeline),
          timeMs(ms)
    { }
    ~Mapped()
    {
        // Unmapped before the sample goes, since the sample's reference may be the last thing
        // keeping the buffer alive.
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    GstSample* sample;
    GstBuffer* buffer;  // the sample's, held through it
    GstMapInfo map;
    uint64_t generation;
    int64_t timeMs;
};

CaptureFrame CaptureFrame::adopt(GstSample* sample, uint64_t generation, int64_t timeMs)
{
    CaptureFrame frame;
    if (!sample)
        return frame;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return frame;
    }
    // A time of 0 counts as given; the clock's microseconds are divided down to milliseconds.
    if (timeMs < 0)
        timeMs = g_get_monotonic_time() / 1000;
    frame.m_mapped = std::make_shared<const Mapped>(sample, buffer, map, generation, timeMs);
    return frame;
}

const uint8_t* CaptureFrame::data() const
{
    return m_mapped ? m_mapped->map.data : nullptr;
}

std::size_t CaptureFrame::size() const
{
    return m_mapped ? m_mapped->map.size : 0;
}

uint64_t CaptureFrame::generation() const
{
    return m_mapped ? m_mapped->generation : 0;
}

int64_t CaptureFrame::timeMs() const
{
    return m_mapped ? m_mapped->timeMs : 0;
}
