#pragma once
// A frame as capture hands it over: it owns its GStreamer sample, mapped for reading, so its pixels
// stay valid for as long as any copy of it lives, on any thread, also after its pipeline is gone.
// Copies share the one sample; the last one to go unmaps it and drops the reference. Using a frame
// needs no GStreamer header.

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct _GstSample GstSample;

class CaptureFrame {
public:
    // No frame.
    CaptureFrame() = default;

    // Takes over the reference to sample and maps its buffer for reading; no frame (and the
    // reference dropped) when it holds no buffer that can be read. generation numbers the pipeline
    // that made it; timeMs is its own time (see timeMs()), or now when it has none.
    static CaptureFrame adopt(GstSample* sample, uint64_t generation = 0, int64_t timeMs = -1);

    explicit operator bool() const { return bool(m_mapped); }
    const uint8_t* data() const;
    std::size_t size() const;
    uint64_t generation() const;
    // The frame's own time in milliseconds on the monotonic clock that its pipeline runs on: its
    // time stamp on that clock, so that frames keep the source's own timing however late they are
    // handled, and later pipelines of the same source go on from earlier ones.
    int64_t timeMs() const;

private:
    struct Mapped;
    std::shared_ptr<const Mapped> m_mapped;
};
