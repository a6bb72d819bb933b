#include "capture/captureframe.h"

#include <gst/gst.h>

struct CaptureFrame::Mapped {
    Mapped(GstSample* owned, GstBuffer* mappedBuffer, const GstMapInfo& info, uint64_t pipeline)
        : sample(owned),
          buffer(mappedBuffer),
          map(info),
          generation(pipeline)
    { }
    ~Mapped()
    {
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    GstSample* sample;
    GstBuffer* buffer;  // the sample's, held through it
    GstMapInfo map;
    uint64_t generation;
};

CaptureFrame CaptureFrame::adopt(GstSample* sample, uint64_t generation)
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
    frame.m_mapped = std::make_shared<const Mapped>(sample, buffer, map, generation);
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
