#pragma once
// A recording decoded in this process, every frame and as fast as it decodes: any video GStreamer
// reads, or numbered pictures ("image/%d.bmp"), brought to the camera's 640 x 480 BGR frames with the
// bottom row first, each with its time in the video. The caller pulls the frames on its own thread;
// GStreamer decodes on its threads some frames ahead and waits for the caller; the next frame is
// scaled and converted on threads of the decoder's own while the caller works on this one. Its header
// names no GStreamer type.

#include <QDateTime>
#include <QString>
#include "pixels/yuvtobgr.h"


#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Numbered pictures: a file name with one printf-style number in it ("%d", "%04d").
struct PictureSequence {
    QString folder;        // where the pictures are
    QString pattern;       // the file name as given, with its number's conversion
    int first = 0;         // the lowest number whose picture exists
    int count = 0;         // pictures numbered on from first without a gap

    // The file name of number n.
    QString fileName(int n) const;
};

// Whether input names numbered pictures rather than a file: a file of that very name does not exist
// and its file name holds exactly one "%d"-style conversion (any other "%" doubled). Nothing otherwise.
// When it does, sequence gets what the folder holds, or problem why there is nothing to read.
bool findPictureSequence(const QString& input, PictureSequence& sequence, QString& problem);

// Starts GStreamer and loads the plugins a recording of the program's own is decoded with (the
// Matroska reader, the H.264 parser and decoder, the elements around them), so that a decoder opened
// afterwards, or meanwhile on another thread, finds them loaded: for a short recording, loading the
// decoder's libraries is the dearest part. Safe on any thread; a plugin that is missing is left to
// open() to report.
void preloadDecoding();

class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Starts decoding input; sequenceRate is the frames a second given to numbered pictures, the
    // scaling and colour conversion, the dearest part, share their rows among conversionThreads
    // threads of the decoder's own, which convert each frame while the caller works on the one
    // before, and the
    // decoder gets at most decoderThreads (fewer for large pictures, see jobsizing.h). Returns why it
    // cannot be read (missing, not a regular file, no permission, no pictures); nothing is opened that
    // could wait (a FIFO, a device).
    std::optional<QString> open(const QString& input, double sequenceRate, int conversionThreads = 1, int decoderThreads = 1);

    enum class Step {
        Frame,    // frame() holds the next frame
        Waiting,  // none came within the time asked for; ask again
        End,      // the recording ended; failure() says when it ended early
        Failed,   // it cannot be read on: failure() says why
    };
    Step next(int waitMs);

    struct Frame {
        const uint8_t* data = nullptr;  // 640 x 480 BGR, bottom row first, valid until the next call
        size_t bytes = 0;
        int64_t timeMs = 0;  // in the video, from its start
        int64_t index = 0;   // from 0
        // Frames the decoder dropped just before this one, and the time they would have covered: only
        // where the stream states a fixed frame rate and this frame comes over 1.5 frames after the last.
        int64_t droppedBefore = 0;
        int64_t droppedMs = 0;
    };
    const Frame& frame() const { return m_frame; }

    // Why it failed, or why an end came early (the file is cut short); empty otherwise.
    QString failure() const { return m_failure; }
    // The recording's length as its file tells, when it does.
    std::optional<int64_t> durationMs() const;
    // Frames the decoder dropped so far (see Frame::droppedBefore), and in how many gaps.
    int64_t droppedFrames() const { return m_dropped; }
    int64_t droppedGaps() const { return m_droppedGaps; }
    // The time one frame lasts, as the stream says (or the sequence's rate); 0 when unknown.
    int64_t frameIntervalMs() const { return m_intervalMs; }
    // When the recording was made, where its file says so.
    QDateTime recorded() const { return m_recorded; }
    // What encoded it, where its file says so.
    QString encoder() const { return m_encoder; }
    bool isSequence() const { return m_sequence; }

private:
    struct Gst;
    void takeMessages();
    void checkEnd();

    std::unique_ptr<Gst> m_gst;
    Frame m_frame;
    std::vector<uint8_t> m_pixels;  // the frame bottom-up
    // The conversion of the frames, its bands of rows and their threads, and the frame ahead they
    // convert into while the caller works on this one.
    struct Bands;
    std::unique_ptr<Bands> m_bands;
    std::vector<uint8_t> m_ahead;
    QString m_input;
    QString m_failure;
    bool m_sequence = false;
    double m_rate = 25;
    int64_t m_intervalMs = 0;
    std::optional<int64_t> m_durationMs;
    std::optional<int64_t> m_declaredFrames;
    int64_t m_frames = 0;
    int64_t m_lastTimeMs = -1;
    // The stream's fixed frame interval, 0 when it states none; the last frame's stream time.
    int64_t m_fixedIntervalNs = 0;
    int64_t m_lastStreamNs = -1;
    int64_t m_dropped = 0;
    int64_t m_droppedGaps = 0;
    QDateTime m_recorded;
    QString m_encoder;
};
