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
    // that made it.
    static CaptureFrame adopt(GstSample* sample, uint64_t generation = 0);

    explicit operator bool() const { return bool(m_mapped); }
    const uint8_t* data() const;
    std::size_t size() const;
    uint64_t generation() const;

private:
    struct Mapped;
    std::shared_ptr<const Mapped> m_mapped;
};
