#include "analyse/videodecoder.h"

#include "analyse/jobsizing.h"
#include "capture/capturesources.h"
#include "capture/capturetypes.h"
#include "capture/gstowners.h"
#include "capture/streamformat.h"
#include "core/errortext.h"
#include "pixels/yuvtobgr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// How far before the length its file tells a recording may end and still be whole: the length often
// counts a sound track, or the last frame's own duration.
constexpr int64_t kShortfallMs = 1000;
// From the decoder's pictures to the camera's frames. A video's 8-bit YUV reaches the analysis as 4:2:0
// planes at the decoder's own size (its luma untouched, nothing converted or scaled on the way) and is
// scaled by area and turned into blue-green-red there, exactly: GStreamer's direct 8-bit conversion
// turns a video's white (luma 235) into 253, and the count looks for blue and green at 255; its scaler
// runs on one thread and held larger recordings to half the decoder's speed. 8-bit RGB comes as BGR
// and anything deeper goes to BGR through 16 bits a channel, both scaled here as the capture scales a
// camera. The three filters are set when the stream's format is known. %1: the threads each
// conversion may use.
constexpr char kFrameConversion[] = "videoscale add-borders=false ! capsfilter name=plindosize caps=\"video/x-raw,width=640,height=480\""
                                    " ! videoconvert n-threads=%1 dither=none ! capsfilter name=plindodepth"
                                    " ! videoconvert n-threads=%1 dither=none ! capsfilter name=plindoformat";
// The decoded frames that may wait for the analysis: enough that the decoder runs on while a frame
// is worked on and the analysis takes the next without waking it each time, at most about
// kWaitingBytes of them (an 8K picture is 50 MB).
constexpr int kLeastWaitingFrames = 4;
constexpr int kMostWaitingFrames = 32;
constexpr int64_t kWaitingBytes = 64 << 20;

int waitingFrames(int64_t frameBytes)
{
    return int(std::clamp<int64_t>(kWaitingBytes / std::max<int64_t>(frameBytes, 1), kLeastWaitingFrames, kMostWaitingFrames));
}

// The start of a file that an AVI header and a picture's type are looked for in.
constexpr qint64 kHeaderBytes = 64 * 1024;
// A frame that comes more than this many frame intervals after the one before follows frames the
// decoder dropped.
constexpr double kDroppedGap = 1.5;

// What a name that is not a regular file names, as the reason it is not read.
QString notARegularFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a recording");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe), not a recording");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a recording");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a recording");
    return QStringLiteral("not a regular file");
}

// The first kHeaderBytes of path into head, when it is a regular file; why not otherwise. It is
// looked at before it is opened and opened without waiting: the open of a FIFO waits for a writer and
// a device's reads may never end, and GStreamer's source opens it the same way.
std::optional<QString> readHead(const QString& path, QByteArray& head)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info { };
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT ? QStringLiteral("no such file") : QStringLiteral("cannot be read (%1)").arg(errorText(errno));
    if (!S_ISREG(info.st_mode))
        return notARegularFile(info.st_mode);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot be read (%1)").arg(errorText(errno));
    // Looked at again once open: the name may stand for something else by now.
    std::optional<QString> problem;
    if (::fstat(fd, &info) != 0) {
        problem = QStringLiteral("cannot be read (%1)").arg(errorText(errno));
    } else if (!S_ISREG(info.st_mode)) {
        problem = notARegularFile(info.st_mode);
    } else {
        head.resize(kHeaderBytes);
        ssize_t got = 0;
        do
            got = ::read(fd, head.data(), size_t(head.size()));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            problem = QStringLiteral("cannot be read (%1)").arg(errorText(errno));
        head.resize(std::max<qsizetype>(got, 0));
    }
    ::close(fd);
    return problem;
}

// The chroma samples for every four pixels that compressed caps name ("4:2:0": 2), 4:2:0's when they
// name none.
int chromaOf(const GstStructure* caps)
{
    const char* format = gst_structure_get_string(caps, "chroma-format");
    if (!format)
        return 2;
    if (g_str_equal(format, "4:4:4"))
        return 8;
    if (g_str_equal(format, "4:2:2"))
        return 4;
    if (g_str_equal(format, "4:0:0"))
        return 0;
    return 2;
}

// Sets a decoder's threads, under whichever name its element gives them.
void setDecoderThreads(GstElement* decoder, int threads)
{
    for (const char* name : {"max-threads", "n-threads", "threads"}) {
        GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), name);
        if (!property || !(property->flags & G_PARAM_WRITABLE))
            continue;
        GValue given = G_VALUE_INIT, value = G_VALUE_INIT;
        g_value_init(&given, G_TYPE_INT);
        g_value_set_int(&given, threads);
        g_value_init(&value, property->value_type);
        if (g_value_transform(&given, &value)) {
            g_param_value_validate(property, &value);
            g_object_set_property(G_OBJECT(decoder), name, &value);
        }
        g_value_unset(&value);
        g_value_unset(&given);
        return;
    }
}

// Before a video decoder opens on its stream's caps: its threads for pictures of that size, since each
// thread holds pictures of its own and an 8K picture is 50 MB (200 MB at 4:4:4 and 10 bits).
GstPadProbeReturn boundDecoderOnCaps(GstPad* pad, GstPadProbeInfo* info, gpointer threads)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* structure = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    gint width = 0, height = 0;
    if (!structure || !gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height))
        return GST_PAD_PROBE_OK;
    guint depth = 8;
    gst_structure_get_uint(structure, "bit-depth-luma", &depth);
    g_autoptr(GstElement) decoder = gst_pad_get_parent_element(pad);
    if (decoder)
        setDecoderThreads(decoder, decoderThreads(GPOINTER_TO_INT(threads), pictureBytes(width, height, chromaOf(structure), int(depth))));
    return GST_PAD_PROBE_OK;
}

bool isVideoDecoder(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Video");
}

QString gstMessageText(GstMessage* message)
{
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    return error && error->message ? QString::fromUtf8(error->message).trimmed() : QStringLiteral("unknown error");
}

QString clockText(int64_t ms)
{
    const int64_t minutes = ms / 60000, seconds = ms / 1000 % 60, milliseconds = ms % 1000;
    return QStringLiteral("%1:%2.%3")
        .arg(minutes)
        .arg(seconds, 2, 10, QChar('0'))
        .arg(milliseconds, 3, 10, QChar('0'));
}

// Before the first conversion sees the stream's format: which of the three ways its frames take.
GstPadProbeReturn chooseFormat(GstPad*, GstPadProbeInfo* info, gpointer bin)
{
    const std::optional<StreamFormat> stream = streamFormatOfCapsEvent(info);
    if (!stream)
        return GST_PAD_PROBE_OK;
    const bool planarYuv = *stream == StreamFormat::Yuv8;
    const bool plainRgb = *stream == StreamFormat::Rgb8;
    const char* depth = planarYuv ? "video/x-raw,format=I420" : plainRgb ? "video/x-raw" : "video/x-raw,format=AYUV64";
    const char* format = planarYuv ? "video/x-raw,format=I420" : "video/x-raw,format=BGR";
    const char* size = planarYuv ? "video/x-raw" : "video/x-raw,width=640,height=480";
    for (const auto& [name, text] : {std::pair{"plindosize", size}, {"plindodepth", depth}, {"plindoformat", format}}) {
        g_autoptr(GstElement) filter = gst_bin_get_by_name(GST_BIN(bin), name);
        g_autoptr(GstCaps) wanted = gst_caps_from_string(text);
        if (filter)
            g_object_set(filter, "caps", wanted, nullptr);
    }
    return GST_PAD_PROBE_OK;
}

uint32_t littleEndian32(const char* at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The frames an AVI file's header says it holds: the OpenDML total where there is one, otherwise the
// main header's. A file cut short keeps its header, so fewer frames than this means a cut. Nothing for
// other files or a header that does not hold together; every size is checked against the bytes read.
std::optional<int64_t> declaredAviFrames(const QByteArray& head)
{
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "AVI ")
        return std::nullopt;
    std::optional<int64_t> mainTotal, openDmlTotal;
    // The chunks of one list, from begin to end; lists inside the header are walked into.
    const auto walk = [&](auto& self, qsizetype begin, qsizetype end, int depth) -> void {
        for (qsizetype at = begin; at + 8 <= end && depth < 4;) {
            const QByteArray id = head.mid(at, 4);
            const qsizetype size = qsizetype(littleEndian32(head.constData() + at + 4));
            const qsizetype data = at + 8;
            if (size > end - data)
                return;
            if (id == "LIST" && size >= 4) {
                const QByteArray type = head.mid(data, 4);
                if (type == "movi")
                    return;  // the frames themselves: the header is over
                if (type == "hdrl" || type == "odml")
                    self(self, data + 4, data + size, depth + 1);
            } else if (id == "avih" && size >= 20) {
                mainTotal = littleEndian32(head.constData() + data + 16);
            } else if (id == "dmlh" && size >= 4) {
                openDmlTotal = littleEndian32(head.constData() + data);
            }
            at = data + size + (size & 1);  // chunks are padded to even sizes
        }
    };
    walk(walk, 12, head.size(), 0);
    const std::optional<int64_t> total = openDmlTotal && *openDmlTotal > 0 ? openDmlTotal : mainTotal;
    return total && *total > 0 ? total : std::nullopt;
}

// A file name's one number: prefix, the conversion's width and padding, suffix ("%%" undone).
struct NumberedName {
    QString prefix, suffix;
    int width = 0;
    bool zeros = false;
};

std::optional<NumberedName> numberedName(const QString& name)
{
    NumberedName parsed;
    int conversions = 0;
    QString* part = &parsed.prefix;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c != '%') {
            *part += c;
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        if (j < name.size() && name[j] == '0') {
            parsed.zeros = true;
            ++j;
        }
        int width = 0;
        while (j < name.size() && name[j].isDigit() && width < 100)
            width = width * 10 + name[j++].digitValue();
        if (j >= name.size() || name[j] != 'd' || ++conversions > 1)
            return std::nullopt;  // another conversion, which the source element would choke on
        parsed.width = width;
        part = &parsed.suffix;
        i = j;
    }
    if (conversions != 1)
        return std::nullopt;
    return parsed;
}

QString numbered(const NumberedName& name, int n)
{
    return name.prefix + QStringLiteral("%1").arg(n, name.width, 10, name.zeros ? QChar('0') : QChar(' ')) + name.suffix;
}

}  // namespace

QString PictureSequence::fileName(int n) const
{
    const std::optional<NumberedName> name = numberedName(pattern);
    return name ? numbered(*name, n) : pattern;
}

bool findPictureSequence(const QString& input, PictureSequence& sequence, QString& problem)
{
    const QFileInfo info(input);
    if (info.exists() || info.isSymLink())
        return false;
    const std::optional<NumberedName> name = numberedName(info.fileName());
    if (!name)
        return false;
    sequence = PictureSequence{info.path(), info.fileName(), 0, 0};
    const QDir folder(info.path());
    if (!folder.exists()) {
        problem = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(info.path()));
        return true;
    }
    // Every number whose picture is there, then the first and the numbers that follow it unbroken.
    std::set<int> numbers;
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden)) {
        if (!entry.startsWith(name->prefix) || !entry.endsWith(name->suffix)
            || entry.size() <= name->prefix.size() + name->suffix.size())
            continue;
        const QString middle = entry.mid(name->prefix.size(), entry.size() - name->prefix.size() - name->suffix.size());
        bool ok = false;
        const int n = middle.trimmed().toInt(&ok);
        if (ok && n >= 0 && numbered(*name, n) == entry)
            numbers.insert(n);
    }
    if (numbers.empty()) {
        problem = QStringLiteral("no picture in %1 is named as %2")
                      .arg(QDir::toNativeSeparators(info.path()), info.fileName());
        return true;
    }
    sequence.first = *numbers.begin();
    sequence.count = 0;
    for (auto it = numbers.begin(); it != numbers.end() && *it == sequence.first + sequence.count; ++it)
        ++sequence.count;
    return true;
}

struct VideoDecoder::Gst {
    GstObjectPtr<GstElement> pipeline;
    GstObjectPtr<GstBus> bus;
    GstElement* convert = nullptr;  // the conversion after the decoder, held by the pipeline
    GstElement* sink = nullptr;
    GstSample* sample = nullptr;
    GstBuffer* buffer = nullptr;
    // Set on GStreamer's threads.
    std::atomic<bool> linked{false};
    std::atomic<bool> allPads{false};
    std::optional<QString> error;
    std::optional<QString> warning;
    bool eos = false;
    std::mutex mutex;
    QString undecoded;  // the kind of a picture no decoder reads

    void release()
    {
        buffer = nullptr;
        if (sample)
            gst_sample_unref(sample);
        sample = nullptr;
    }

    ~Gst()
    {
        release();
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
};

// The conversion of a video's frames, done while the analysis works on the frame before: each frame
// in bands of rows, one a thread kept for the decoder's life, each band with a converter of its own.
// One frame's conversion is a fraction of a millisecond, so the threads wait for the next one rather
// than being made anew.
struct VideoDecoder::Bands {
    std::vector<Yuv420ToBgrScaled> converters;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable go, done;
    uint64_t round = 0;
    int left = 0;
    bool quit = false;
    // The frame being converted, as start gave it.
    Yuv420Planes planes;
    YuvToBgr matrix;
    uint8_t* out = nullptr;
    // The frame ahead: its sample, mapped while its bands convert it.
    GstSample* sample = nullptr;
    GstVideoFrame video{};
    bool busy = false;
    // A frame pulled ahead that the bands do not convert (a stream that changed to RGB).
    GstSample* unconverted = nullptr;
    // The colour conversion of the stream's YUV, worked out again only when its standard changes.
    struct MatrixKey {
        double kr = -1, kb = -1;
        int lumaOffset = -1, lumaRange = -1, chromaRange = -1;
    } matrixKey;
    YuvToBgr streamMatrix;

    enum class Mapped { Planar, Packed, Failed };
    // Maps a frame for reading: 4:2:0 planes at any size (the matrix set for them) or BGR rows of
    // the frame's size.
    Mapped map(GstSample* frame, GstVideoFrame& mapped)
    {
        GstBuffer* buffer = gst_sample_get_buffer(frame);
        GstVideoInfo info;
        if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(frame)))
            return Mapped::Failed;
        const bool planar = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420;
        if ((!planar && (GST_VIDEO_INFO_WIDTH(&info) != kCaptureWidth || GST_VIDEO_INFO_HEIGHT(&info) != kCaptureHeight))
            || !gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ))
            return Mapped::Failed;
        if (!planar)
            return Mapped::Packed;
        gdouble kr = 0.299, kb = 0.114;  // a stream that names no matrix is taken as standard definition's
        gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb);
        gint offsets[GST_VIDEO_MAX_COMPONENTS], scales[GST_VIDEO_MAX_COMPONENTS];
        gst_video_color_range_offsets(info.colorimetry.range, info.finfo, offsets, scales);
        if (offsets[0] != matrixKey.lumaOffset || scales[0] != matrixKey.lumaRange || scales[1] != matrixKey.chromaRange
            || kr != matrixKey.kr || kb != matrixKey.kb) {
            matrixKey = {kr, kb, offsets[0], scales[0], scales[1]};
            streamMatrix = YuvToBgr::fromStandard(kr, kb, offsets[0], scales[0], scales[1]);
        }
        return Mapped::Planar;
    }
    // Starts converting a mapped 4:2:0 frame into the frame's bytes at into.
    void startFrom(const GstVideoFrame& mapped, uint8_t* into)
    {
        const auto plane = [&](int n) { return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, n)); };
        const auto stride = [&](int n) { return size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, n)); };
        start({plane(0), plane(1), plane(2), stride(0), stride(1), stride(2), GST_VIDEO_FRAME_WIDTH(&mapped),
                  GST_VIDEO_FRAME_HEIGHT(&mapped)},
            streamMatrix, into);
    }

    explicit Bands(int count) : converters(size_t(std::max(count, 1)))
    {
        for (int band = 0; band < int(converters.size()); ++band)
            threads.emplace_back([this, band] { serve(band); });
    }
    int count() const { return int(converters.size()); }
    ~Bands()
    {
        wait();
        drop();
        if (unconverted)
            gst_sample_unref(unconverted);
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        go.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    void serve(int band)
    {
        uint64_t seen = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            go.wait(lock, [&] { return quit || round != seen; });
            if (quit)
                return;
            seen = round;
            lock.unlock();
            // Bands of whole chroma rows: each begins on an even row.
            const int count = int(converters.size());
            const int begin = kCaptureHeight * band / count & ~1;
            const int end = band + 1 == count ? kCaptureHeight : kCaptureHeight * (band + 1) / count & ~1;
            converters[size_t(band)].convert(planes, matrix, kCaptureWidth, kCaptureHeight, out, kCaptureRowBytes, true, begin, end);
            lock.lock();
            if (--left == 0)
                done.notify_one();
        }
    }
    // Starts converting the frame of these planes into out, bottom row first.
    void start(const Yuv420Planes& from, const YuvToBgr& with, uint8_t* into)
    {
        {
            std::lock_guard lock(mutex);
            planes = from;
            matrix = with;
            out = into;
            left = int(threads.size());
            ++round;
        }
        busy = true;
        go.notify_all();
    }
    void wait()
    {
        if (!busy)
            return;
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return left == 0; });
        busy = false;
    }
    // The frame ahead given back: converted, or never started.
    GstSample* take()
    {
        wait();
        if (sample)
            gst_video_frame_unmap(&video);
        return std::exchange(sample, nullptr);
    }
    void drop()
    {
        if (GstSample* frame = take())
            gst_sample_unref(frame);
    }
};

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder()
{
    // The frame ahead and its conversion end before the pipeline does.
    m_bands.reset();
}

void preloadDecoding()
{
    ensureGStreamer();
    // In the order open() and then the first frame need them: the pipeline's own elements, then what
    // the decodebin finds in the file.
    for (const char* name : {"coreelements", "playback", "videoconvertscale", "videoconvert", "videoscale", "app",
             "typefindfunctions", "matroska", "videoparsersbad", "libav"}) {
        if (GstPlugin* plugin = gst_plugin_load_by_name(name))
            gst_object_unref(plugin);
    }
}

std::optional<QString> VideoDecoder::open(const QString& input, double sequenceRate, int conversionThreads, int decoderThreads)
{
    ensureGStreamer();
    if (!m_bands || m_bands->count() != std::max(conversionThreads, 1))
        m_bands = std::make_unique<Bands>(conversionThreads);
    m_input = input;
    m_rate = sequenceRate;
    PictureSequence sequence;
    QString problem;
    m_sequence = findPictureSequence(input, sequence, problem);
    if (!problem.isEmpty())
        return problem;

    GstCaps* pictureCaps = nullptr;
    if (m_sequence) {
        // The source is told what the pictures are and how fast they come, so every frame has its time.
        const QString first = QDir(sequence.folder).filePath(sequence.fileName(sequence.first));
        QByteArray head;
        if (const std::optional<QString> problem = readHead(first, head))
            return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(first), *problem);
        pictureCaps = gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(head.constData()),
            gsize(head.size()), nullptr);
        if (!pictureCaps)
            return QStringLiteral("%1 is not a picture GStreamer can read").arg(QDir::toNativeSeparators(first));
        pictureCaps = gst_caps_make_writable(pictureCaps);
        gint numerator = 0, denominator = 1;
        gst_util_double_to_fraction(sequenceRate, &numerator, &denominator);
        gst_caps_set_simple(pictureCaps, "framerate", GST_TYPE_FRACTION, numerator, denominator, nullptr);
        m_intervalMs = std::max<int64_t>(1, std::llround(1000.0 / sequenceRate));
        m_durationMs = std::llround(sequence.count * 1000.0 / sequenceRate);
        m_declaredFrames = sequence.count;
    } else {
        QByteArray head;
        if (const std::optional<QString> problem = readHead(input, head))
            return problem;
        m_declaredFrames = declaredAviFrames(head);
    }

    m_gst = std::make_unique<Gst>();
    Gst& g = *m_gst;
    g.pipeline = adoptObject(gst_pipeline_new(nullptr));
    GstElement* source = gst_element_factory_make(m_sequence ? "multifilesrc" : "filesrc", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GError* error = nullptr;
    const QByteArray conversion = QString(kFrameConversion).arg(std::max(conversionThreads, 1)).toUtf8();
    GstElement* convert = gst_parse_bin_from_description(conversion.constData(), TRUE, &error);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!source || !decode || !convert || !sink || error) {
        const QString why = error ? QString::fromUtf8(error->message) : QString();
        for (GstElement* element : {source, decode, convert, sink})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        if (pictureCaps)
            gst_caps_unref(pictureCaps);
        g_clear_error(&error);
        m_gst.reset();
        return QStringLiteral("GStreamer lacks one of multifilesrc, filesrc, decodebin, videoconvert, videoscale or appsink "
                              "(%1): install gstreamer1.0-plugins-base and gstreamer1.0-plugins-good").arg(why);
    }
    gst_bin_add_many(GST_BIN(g.pipeline.get()), source, decode, convert, sink, nullptr);

    if (m_sequence) {
        // The source prints the number into the whole path: a "%" in the folder stands for itself.
        QString folder = QFileInfo(QDir(sequence.folder).absolutePath()).absoluteFilePath();
        folder.replace('%', "%%");
        const QByteArray location = QFile::encodeName(folder + '/' + sequence.pattern);
        g_object_set(source, "location", location.constData(), "index", sequence.first, "start-index", sequence.first,
            "stop-index", sequence.first + sequence.count - 1, "caps", pictureCaps, nullptr);
        gst_caps_unref(pictureCaps);
    } else {
        const QByteArray location = QFile::encodeName(input);
        g_object_set(source, "location", location.constData(), nullptr);
    }
    // 4:2:0 at any size, BGR at the frame's.
    g_autoptr(GstCaps) frameCaps = gst_caps_from_string("video/x-raw,format=I420");
    {
        g_autoptr(GstCaps) bgr = gst_caps_from_string("video/x-raw,format=BGR");
        gst_caps_set_simple(bgr, "width", G_TYPE_INT, kCaptureWidth, "height", G_TYPE_INT, kCaptureHeight, nullptr);
        gst_caps_append(frameCaps, gst_caps_ref(bgr));
    }
    // Some frames ahead (see waitingFrames), then the decoder waits for the analysis: every frame, none dropped.
    g_object_set(sink, "caps", frameCaps, "sync", FALSE, "max-buffers", guint(kLeastWaitingFrames), "drop", FALSE,
        "enable-last-sample", FALSE, nullptr);
    gst_element_link(source, decode);
    gst_element_link(convert, sink);
    {
        // The frames are read through their video meta, with the decoder's own strides: told so, a
        // decoder hands its pictures over as they are instead of copying each into tight rows.
        g_autoptr(GstPad) sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, +[](GstPad*, GstPadProbeInfo* info, gpointer) {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            if (query && GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION && !gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
                gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
            return GST_PAD_PROBE_OK;
        }, nullptr, nullptr);
        // The frames waiting for the analysis, as many as kWaitingBytes hold at the stream's size.
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, +[](GstPad* pad, GstPadProbeInfo* info, gpointer) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            GstCaps* caps = nullptr;
            GstVideoInfo video;
            if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            gst_event_parse_caps(event, &caps);
            if (caps && gst_video_info_from_caps(&video, caps) && GST_VIDEO_INFO_SIZE(&video) > 0) {
                g_autoptr(GstElement) appsink = gst_pad_get_parent_element(pad);
                if (appsink)
                    g_object_set(appsink, "max-buffers", guint(waitingFrames(int64_t(GST_VIDEO_INFO_SIZE(&video)))), nullptr);
            }
            return GST_PAD_PROBE_OK;
        }, nullptr, nullptr);
    }
    g.convert = convert;
    g.sink = sink;
    {
        g_autoptr(GstPad) convertSink = gst_element_get_static_pad(convert, "sink");
        gst_pad_add_probe(convertSink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, chooseFormat, convert, nullptr);
    }

    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement* decodebin, GstPad* pad, gpointer data) {
        auto* gst = static_cast<Gst*>(data);
        GstCaps* current = gst_pad_get_current_caps(pad);
        g_autoptr(GstCaps) caps = current ? current : gst_pad_query_caps(pad, nullptr);
        const GstStructure* structure = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const char* type = structure ? gst_structure_get_name(structure) : "";
        if (g_str_equal(type, "video/x-raw") && !gst->linked) {
            g_autoptr(GstPad) target = gst_element_get_static_pad(gst->convert, "sink");
            if (gst_pad_link(pad, target) == GST_PAD_LINK_OK) {
                gst->linked = true;
                return;
            }
        }
        {
            std::lock_guard lock(gst->mutex);
            // A picture no decoder here reads: what it is, for the reason.
            if (g_str_has_prefix(type, "video/") && !g_str_equal(type, "video/x-raw") && gst->undecoded.isEmpty())
                gst->undecoded = QString::fromUtf8(type);
        }
        // A sound track, a second picture, a stream of text: read and left, so that nothing waits for them.
        GstElement* drain = gst_element_factory_make("fakesink", nullptr);
        g_object_set(drain, "sync", FALSE, "async", FALSE, nullptr);
        GstObject* bin = gst_element_get_parent(decodebin);
        gst_bin_add(GST_BIN(bin), drain);
        gst_object_unref(bin);
        gst_element_sync_state_with_parent(drain);
        g_autoptr(GstPad) sink = gst_element_get_static_pad(drain, "sink");
        gst_pad_link(pad, sink);
    }), &g);
    g_signal_connect(decode, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer data) {
        static_cast<Gst*>(data)->allPads = true;
    }), &g);

    // Every video decoder the decodebin picks gets the job's threads, fewer once its pictures' size is
    // known; nothing else keeps decoded pictures but the few frames the sink holds, at 640 x 480.
    g_signal_connect(g.pipeline.get(), "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer threads) {
        if (!isVideoDecoder(element))
            return;
        setDecoderThreads(element, GPOINTER_TO_INT(threads));
        g_autoptr(GstPad) sink = gst_element_get_static_pad(element, "sink");
        if (sink)
            gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, boundDecoderOnCaps, threads, nullptr);
    }), GINT_TO_POINTER(std::max(decoderThreads, 1)));

    g.bus = adoptObject(gst_element_get_bus(g.pipeline.get()));
    if (gst_element_set_state(g.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        takeMessages();
        const QString why = g.error.value_or(QStringLiteral("GStreamer cannot start reading it"));
        m_gst.reset();
        return why;
    }
    return std::nullopt;
}

void VideoDecoder::takeMessages()
{
    Gst& g = *m_gst;
    const auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_EOS | GST_MESSAGE_TAG);
    while (GstMessage* message = gst_bus_pop_filtered(g.bus.get(), types)) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            // The first error says what went wrong; those after it follow from it.
            if (!g.error)
                g.error = gstMessageText(message);
            break;
        case GST_MESSAGE_WARNING:
            // A frame that could not be decoded is left out with a warning: the first one tells why
            // frames are missing.
            if (!g.warning)
                g.warning = gstMessageText(message);
            break;
        case GST_MESSAGE_EOS:
            g.eos = true;
            break;
        case GST_MESSAGE_TAG: {
            GstTagList* tags = nullptr;
            gst_message_parse_tag(message, &tags);
            GstDateTime* when = nullptr;
            if (!m_recorded.isValid() && tags && gst_tag_list_get_date_time(tags, GST_TAG_DATE_TIME, &when)) {
                if (gst_date_time_has_second(when)) {
                    // At the offset the file gives, so the same file reads the same wherever it is analysed.
                    const int offsetSeconds = int(std::lround(gst_date_time_get_time_zone_offset(when) * 3600));
                    const QDateTime at(QDate(gst_date_time_get_year(when), gst_date_time_get_month(when), gst_date_time_get_day(when)),
                        QTime(gst_date_time_get_hour(when), gst_date_time_get_minute(when), gst_date_time_get_second(when),
                            gst_date_time_get_microsecond(when) / 1000),
                        Qt::OffsetFromUTC, offsetSeconds);
                    if (at.isValid())
                        m_recorded = at;
                }
                gst_date_time_unref(when);
            }
            gchar* encoder = nullptr;
            if (m_encoder.isEmpty() && tags && gst_tag_list_get_string(tags, GST_TAG_ENCODER, &encoder))
                m_encoder = QString::fromUtf8(encoder);
            g_free(encoder);
            if (tags)
                gst_tag_list_unref(tags);
            break;
        }
        default:
            break;
        }
        gst_message_unref(message);
    }
}

VideoDecoder::Step VideoDecoder::next(int waitMs)
{
    if (!m_gst)
        return Step::Failed;
    Gst& g = *m_gst;
    g.release();
    // The frame converted while the last one was worked on, when there is one.
    const bool aheadConverted = m_bands->sample != nullptr;
    GstSample* sample = nullptr;
    if (aheadConverted) {
        sample = m_bands->take();
        std::swap(m_pixels, m_ahead);
    } else if (m_bands->unconverted) {
        sample = std::exchange(m_bands->unconverted, nullptr);
    } else {
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(g.sink), GstClockTime(std::max(waitMs, 0)) * GST_MSECOND);
    }
    if (!sample) {
        takeMessages();
        if (g.error) {
            m_failure = m_frames == 0 ? QStringLiteral("not a video GStreamer can read (%1)").arg(*g.error)
                                      : QStringLiteral("it cannot be read past %1 (%2)").arg(clockText(std::max<int64_t>(m_lastTimeMs, 0)), *g.error);
            return Step::Failed;
        }
        if (gst_app_sink_is_eos(GST_APP_SINK(g.sink))) {
            checkEnd();
            return Step::End;
        }
        if (g.allPads && !g.linked) {
            std::lock_guard lock(g.mutex);
            m_failure = g.undecoded.isEmpty()
                ? QStringLiteral("it holds no video")
                : QStringLiteral("its video (%1) cannot be decoded: GStreamer lacks the plug-in").arg(g.undecoded);
            return Step::Failed;
        }
        return Step::Waiting;
    }
    g.sample = sample;
    g.buffer = gst_sample_get_buffer(sample);
    bool planar = aheadConverted;
    if (!aheadConverted) {
        GstVideoFrame video;
        const Bands::Mapped mapped = m_bands->map(sample, video);
        if (mapped == Bands::Mapped::Failed) {
            m_failure = QStringLiteral("GStreamer gave a frame of the wrong size");
            return Step::Failed;
        }
        planar = mapped == Bands::Mapped::Planar;
        // Bottom row first, as the camera's rows come.
        m_pixels.resize(kCaptureFrameBytes);
        if (planar) {
            m_bands->startFrom(video, m_pixels.data());
            m_bands->wait();
        } else {
            const auto* rows = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
            const size_t stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0));
            for (int row = 0; row < kCaptureHeight; ++row)
                std::memcpy(m_pixels.data() + size_t(kCaptureHeight - 1 - row) * kCaptureRowBytes, rows + size_t(row) * stride,
                    kCaptureRowBytes);
        }
        gst_video_frame_unmap(&video);
    }
    // The next frame of a video, when it is there already, is converted while this one is worked on.
    GstSample* following = planar ? gst_app_sink_try_pull_sample(GST_APP_SINK(g.sink), 0) : nullptr;
    if (following) {
        GstVideoFrame& video = m_bands->video;
        const Bands::Mapped mapped = m_bands->map(following, video);
        if (mapped == Bands::Mapped::Planar) {
            m_bands->sample = following;
            m_ahead.resize(kCaptureFrameBytes);
            m_bands->startFrom(video, m_ahead.data());
        } else {
            // Not one the bands convert: left to the next call, which reads it as it is.
            if (mapped == Bands::Mapped::Packed)
                gst_video_frame_unmap(&video);
            m_bands->unconverted = following;
        }
    }

    if (m_frames == 0) {
        takeMessages();
        if (!m_sequence) {
            gint64 duration = 0;
            if (gst_element_query_duration(g.pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0)
                m_durationMs = duration / GST_MSECOND;
            const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gint numerator = 0, denominator = 0;
            if (structure && gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) && numerator > 0
                && denominator > 0) {
                m_intervalMs = std::max<int64_t>(1, std::llround(1000.0 * denominator / numerator));
                m_fixedIntervalNs = int64_t(gst_util_uint64_scale(GST_SECOND, guint64(denominator), guint64(numerator)));
            } else if (GST_BUFFER_DURATION_IS_VALID(g.buffer))
                m_intervalMs = std::max<int64_t>(1, int64_t(GST_BUFFER_DURATION(g.buffer) / GST_MSECOND));
        }
    }

    // The time in the video as a player shows it: the stream time of the frame's presentation time.
    int64_t timeMs = -1;
    int64_t streamNs = -1;
    const GstClockTime pts = GST_BUFFER_PTS(g.buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        const GstClockTime stream = segment && segment->format == GST_FORMAT_TIME
            ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts)
            : pts;
        if (GST_CLOCK_TIME_IS_VALID(stream)) {
            streamNs = int64_t(stream);
            timeMs = int64_t(stream / GST_MSECOND);
        }
    }
    // A frame without a time of its own follows the one before by a frame's length.
    if (timeMs < 0)
        timeMs = m_lastTimeMs < 0 ? 0 : m_lastTimeMs + std::max<int64_t>(m_intervalMs, 1);
    m_frame = Frame{m_pixels.data(), m_pixels.size(), timeMs, m_frames};
    // At a fixed rate the frames come one interval apart: a longer gap is frames the decoder left out
    // (a damaged stretch of the file). Without one (the program's own recordings keep the frames as
    // they came) gaps say nothing.
    if (m_fixedIntervalNs > 0 && streamNs >= 0 && m_lastStreamNs >= 0) {
        const int64_t gapNs = streamNs - m_lastStreamNs;
        if (double(gapNs) > kDroppedGap * double(m_fixedIntervalNs)) {
            m_frame.droppedBefore = std::max<int64_t>(std::llround(double(gapNs) / double(m_fixedIntervalNs)) - 1, 1);
            m_frame.droppedMs = (gapNs - m_fixedIntervalNs) / GST_MSECOND;
            m_dropped += m_frame.droppedBefore;
            ++m_droppedGaps;
        }
    }
    if (streamNs >= 0)
        m_lastStreamNs = streamNs;
    // The decoder may fill its buffer again while this frame is worked on.
    g.release();
    m_lastTimeMs = timeMs;
    ++m_frames;
    return Step::Frame;
}

void VideoDecoder::checkEnd()
{
    const QString told = m_gst && m_gst->warning ? QStringLiteral(" (%1)").arg(*m_gst->warning) : QString();
    if (m_frames == 0) {
        m_failure = QStringLiteral("it holds no frame") + told;
        return;
    }
    if (m_declaredFrames && m_frames < *m_declaredFrames) {
        m_failure = m_sequence
            ? QStringLiteral("only %1 of its %2 pictures could be decoded").arg(m_frames).arg(*m_declaredFrames) + told
            : QStringLiteral("it ends after %1 of its %2 frames: the file is cut short or damaged").arg(m_frames).arg(*m_declaredFrames)
                + told;
        return;
    }
    if (m_durationMs && !m_sequence) {
        const int64_t reached = m_lastTimeMs + m_intervalMs;
        if (*m_durationMs - reached > std::max(kShortfallMs, 2 * m_intervalMs))
            m_failure = QStringLiteral("it breaks off at %1 of its %2: the file is cut short or damaged")
                            .arg(clockText(reached), clockText(*m_durationMs))
                + told;
    }
}

std::optional<int64_t> VideoDecoder::durationMs() const
{
    return m_durationMs;
}
