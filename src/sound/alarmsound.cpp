// The alarm's sound on GStreamer. Each sound has a pipeline of its own: play() builds it and sets it
// playing, and it is let go on this object's thread once its bus has told its end or an error. A
// sync handler watches the bus, so no glib main loop is needed, and it never stops the pipeline
// itself: that would be from the pipeline's own streaming thread.

#include "alarmsound.h"

#include "capture/gstowners.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

namespace {

constexpr int kChimeRate = 44100;
constexpr double kChimeSeconds = 0.5;

// The built-in chime, 16-bit mono: two tones of a bell, a fast attack and an exponential decay,
// faded out at the very end so that it stops without a click. Made once, played from the same memory.
const std::vector<int16_t>& chimeSamples()
{
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> s(std::size_t(kChimeRate * kChimeSeconds));
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = double(i) / kChimeRate;
            const double envelope = std::min(1.0, t / 0.005) * std::exp(-t / 0.12)
                * std::min(1.0, (kChimeSeconds - t) / 0.02);
            const double tone = (std::sin(2 * std::numbers::pi * 880 * t)
                                    + 0.5 * std::sin(2 * std::numbers::pi * 1320 * t)) / 1.5;
            s[i] = int16_t(std::lround(0.6 * 32767 * envelope * tone));
        }
        return s;
    }();
    return samples;
}

// GStreamer's words as the end of one of our sentences.
QString sentence(const char* text)
{
    QString s = QString::fromUtf8(text).trimmed();
    if (s.isEmpty())
        return QStringLiteral("it failed.");
    return s.endsWith('.') ? s : s + '.';
}

QString aboutFile(const QString& file, const QString& why)
{
    return QString("Cannot play the alarm sound \"%1\": %2").arg(QDir::toNativeSeparators(file), why);
}

QString aboutSink(const QString& sink, const QString& why)
{
    return QString("Cannot play the alarm sound through \"%1\": %2").arg(sink, why);
}

// Why soundFile cannot be opened at all, empty when it can: told before any pipeline is built.
QString unusableFile(const QString& soundFile)
{
    const QFileInfo info(soundFile);
    if (!info.exists())
        return aboutFile(soundFile, "no such file.");
    if (info.isDir())
        return aboutFile(soundFile, "it is a folder.");
    if (!info.isReadable())
        return aboutFile(soundFile, "it cannot be read.");
    return QString();
}

// decodebin's streams appear once it knows the file: the first sound among them is played, pictures
// and the rest are left alone.
void linkSound(GstElement*, GstPad* pad, gpointer convert)
{
    g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s || !g_str_has_prefix(gst_structure_get_name(s), "audio/"))
        return;
    g_autoptr(GstPad) sinkPad = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
    if (!gst_pad_is_linked(sinkPad))
        gst_pad_link(pad, sinkPad);
}

void drop(std::initializer_list<GstElement*> elements)
{
    for (GstElement* element : elements)
        if (element)
            gst_object_unref(gst_object_ref_sink(element));
}

}  // namespace

// What a sound's bus hands over to its owner. The bus's handler runs on whichever thread posts and
// may still be running when the owner lets the sound go, so the two share this.
struct AlarmSound::Watch : std::enable_shared_from_this<Watch> {
    enum class End { None, Played, Error, SinkError, NoSound };

    std::mutex mutex;
    AlarmSound* owner = nullptr;  // cleared when the sound is let go
    GstElement* sink = nullptr;   // only compared: tells the sink's errors from the sound's
    End end = End::None;          // the first end only
    QString error;                // GStreamer's words for it

    // Any thread.
    void ended(End how, const QString& words = QString())
    {
        std::lock_guard lock(mutex);
        if (end != End::None)
            return;
        end = how;
        error = words;
        // A queued call to an object that is gone is dropped with it by Qt; the owner is cleared
        // under the lock before it goes.
        if (AlarmSound* target = owner)
            QMetaObject::invokeMethod(
                target, [target, self = shared_from_this()] { target->finish(self); }, Qt::QueuedConnection);
    }
};

struct AlarmSound::Playing {
    QString file;  // empty: the chime
    QString sink;
    GstObjectPtr<GstElement> pipeline;
    GstElement* source = nullptr;
    GstElement* convert = nullptr;  // where the sound comes in: left unlinked when a file has none
    std::shared_ptr<Watch> watch = std::make_shared<Watch>();
};

AlarmSound::AlarmSound(QObject* parent) : QObject(parent) { }

AlarmSound::~AlarmSound()
{
    stop();
}

bool AlarmSound::play(const QString& soundFile, const QString& sinkDescription)
{
    if (m_playing)
        return false;
    auto playing = std::make_unique<Playing>();
    playing->file = soundFile;
    playing->sink = sinkDescription.trimmed().isEmpty() ? QString(kDefaultSink) : sinkDescription;
    if (const QString why = build(*playing); !why.isEmpty()) {
        failLater(why);
        return false;
    }

    m_playing = std::move(playing);
    // Errors of the first steps (a sink that cannot open its device) are posted on this thread while
    // the state changes, so their words are at hand already.
    if (gst_element_set_state(m_playing->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const QString sinkName = m_playing->sink;
        const QString why = stop();
        failLater(why.isEmpty() ? aboutSink(sinkName, "it could not start.") : why);
        return false;
    }
    if (soundFile.isEmpty()) {
        const std::vector<int16_t>& samples = chimeSamples();
        const gsize bytes = samples.size() * sizeof(int16_t);
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
            const_cast<int16_t*>(samples.data()), bytes, 0, bytes, nullptr, nullptr);
        GST_BUFFER_PTS(buffer) = 0;
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, kChimeRate);
        gst_app_src_push_buffer(GST_APP_SRC(m_playing->source), buffer);
        gst_app_src_end_of_stream(GST_APP_SRC(m_playing->source));
    }
    return true;
}

QString AlarmSound::build(Playing& playing)
{
    const QString& soundFile = playing.file;
    if (!soundFile.isEmpty()) {
        if (QString why = unusableFile(soundFile); !why.isEmpty())
            return why;
    }

    // source [! decodebin] ! audioconvert ! audioresample ! the settings' sink
    g_autoptr(GError) error = nullptr;
    GstObjectPtr<GstElement> sink
        = adoptObject(gst_parse_bin_from_description(playing.sink.toUtf8().constData(), TRUE, &error));
    if (error || !sink)
        return aboutSink(playing.sink, sentence(error ? error->message : nullptr));
    GstElement* source = gst_element_factory_make(soundFile.isEmpty() ? "appsrc" : "filesrc", nullptr);
    GstElement* decode = soundFile.isEmpty() ? nullptr : gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!source || (!soundFile.isEmpty() && !decode) || !convert || !resample) {
        drop({source, decode, convert, resample});
        return "Cannot play the alarm sound: GStreamer's appsrc, filesrc, decodebin, audioconvert or "
               "audioresample is not installed.";
    }
    playing.pipeline = adoptObject(gst_pipeline_new("alarm-sound"));
    GstBin* bin = GST_BIN(playing.pipeline.get());
    gst_bin_add_many(bin, source, convert, resample, sink.get(), nullptr);
    if (!gst_element_link(resample, sink.get()))
        return aboutSink(playing.sink, "it takes no sound.");
    gst_element_link(convert, resample);
    if (soundFile.isEmpty()) {
        g_autoptr(GstCaps) caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
            G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, kChimeRate, "channels", G_TYPE_INT, 1, nullptr);
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_element_link(source, convert);
    } else {
        g_object_set(source, "location", QFile::encodeName(soundFile).constData(), nullptr);
        gst_bin_add(bin, decode);
        gst_element_link(source, decode);
        g_signal_connect(decode, "pad-added", G_CALLBACK(linkSound), convert);
        // A file of pictures only would otherwise never end: decodebin may keep to itself the error
        // of streams that nothing takes.
        g_signal_connect(decode, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer data) {
            auto* playing = static_cast<Playing*>(data);
            g_autoptr(GstPad) soundIn = gst_element_get_static_pad(playing->convert, "sink");
            if (!gst_pad_is_linked(soundIn))
                playing->watch->ended(Watch::End::NoSound);
        }),
            &playing);
    }
    playing.source = source;
    playing.convert = convert;

    Watch& watch = *playing.watch;
    watch.owner = this;
    watch.sink = sink.get();
    g_autoptr(GstBus) bus = gst_element_get_bus(playing.pipeline.get());
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            // A dropped message is ours to free.
            g_autoptr(GstMessage) dropped = message;
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR)
                return GST_BUS_DROP;
            Watch* watch = static_cast<std::shared_ptr<Watch>*>(data)->get();
            if (type == GST_MESSAGE_EOS) {
                watch->ended(Watch::End::Played);
                return GST_BUS_DROP;
            }
            g_autoptr(GError) error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const bool fromSink
                = gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT_CAST(watch->sink));
            watch->ended(
                fromSink ? Watch::End::SinkError : Watch::End::Error, sentence(error ? error->message : nullptr));
            return GST_BUS_DROP;
        },
        new std::shared_ptr<Watch>(playing.watch),
        [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
    return QString();
}

void AlarmSound::finish(const std::shared_ptr<Watch>& watch)
{
    if (!m_playing || m_playing->watch != watch)
        return;  // let go already
    if (const QString why = stop(); !why.isEmpty()) {
        tell(why);
        return;
    }
    m_failureTold = false;
    emit played();
}

QString AlarmSound::stop()
{
    if (!m_playing)
        return QString();
    const std::unique_ptr<Playing> playing = std::move(m_playing);
    Watch::End end;
    QString error;
    {
        std::lock_guard lock(playing->watch->mutex);
        playing->watch->owner = nullptr;
        end = playing->watch->end;
        error = playing->watch->error;
    }
    g_autoptr(GstPad) soundIn = gst_element_get_static_pad(playing->convert, "sink");
    const bool hadSound = gst_pad_is_linked(soundIn);
    // Going to NULL joins the streaming threads.
    gst_element_set_state(playing->pipeline.get(), GST_STATE_NULL);
    g_autoptr(GstBus) bus = gst_element_get_bus(playing->pipeline.get());
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);

    switch (end) {
    case Watch::End::None:
    case Watch::End::Played:
        return QString();
    case Watch::End::NoSound:
        return aboutFile(playing->file, "it holds no sound.");
    case Watch::End::SinkError:
        return aboutSink(playing->sink, error);
    case Watch::End::Error:
        break;
    }
    if (playing->file.isEmpty())
        return "Cannot play the built-in chime: " + error;
    if (!hadSound)
        return aboutFile(playing->file, "it is not a sound that can be played: " + error);
    return aboutFile(playing->file, error);
}

void AlarmSound::failLater(const QString& reason)
{
    QMetaObject::invokeMethod(this, [this, reason] { tell(reason); }, Qt::QueuedConnection);
}

void AlarmSound::tell(const QString& reason)
{
    if (m_failureTold)
        return;
    m_failureTold = true;
    emit failed(reason);
}
