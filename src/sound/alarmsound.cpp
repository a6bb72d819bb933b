// The alarm's sound on GStreamer. Each sound has a pipeline of its own, and everything that may touch
// its file or its sink happens on a worker thread of this object's: the checks of the file, building
// the pipeline, every state change (setting it playing opens the file and the sink; stopping it joins
// streaming threads that may be reading). A sync handler watches the bus, so no glib main loop is
// needed; it never stops the pipeline itself, that would be from the pipeline's own streaming thread,
// but hands the stop to the worker. The worker tells the end to this object's thread.
//
// A file on a share that stops answering sticks the worker in a system call, where nothing can end
// it. Such a worker is let go rather than waited for: the sound is given up after kStartLimitMs, the
// next one gets a new worker, and the stuck one stops its sound and ends by itself if it ever comes
// back.

#include "alarmsound.h"

#include "capture/gstowners.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int kChimeRate = 44100;
constexpr double kChimeSeconds = 0.5;
// How long the owner waits for its worker when it goes: long enough for a pipeline to stop.
constexpr int kLetGoWaitMs = 2000;
// Workers let go while stuck, still running: more are not started, so that a share that hangs for
// hours does not gather a thread at every alarm.
constexpr int kMostStuck = 3;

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

// Why a file of this mode is no sound file, empty when it is a plain file. Pipes, devices and sockets
// are refused before anyone opens them: opening a pipe to read waits for a writer, for ever if none
// comes.
QString notAFile(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return "it is a folder.";
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a file.";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file.";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file.";
    return "it is not a file.";
}

// Why soundFile cannot be opened at all, empty when it can: told before any pipeline is built. On the
// worker: each step may wait on a share.
QString unusableFile(const QString& soundFile)
{
    const QByteArray name = QFile::encodeName(soundFile);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return aboutFile(soundFile, errno == ENOENT || errno == ENOTDIR ? "no such file." : "it cannot be read.");
    if (const QString why = notAFile(status.st_mode); !why.isEmpty())
        return aboutFile(soundFile, why);
    // Without O_NONBLOCK a file swapped for a pipe since the stat would hold the worker here.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return aboutFile(soundFile, "it cannot be read.");
    QString why;
    if (::fstat(fd, &status) != 0)
        why = "it cannot be read.";
    else
        why = notAFile(status.st_mode);
    ::close(fd);
    return why.isEmpty() ? QString() : aboutFile(soundFile, why);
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

QString AlarmSound::sinkProblem(const QString& sinkDescription)
{
    const QString sink = sinkDescription.trimmed().isEmpty() ? QString(kDefaultSink) : sinkDescription.trimmed();
    g_autoptr(GError) initError = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &initError))
        return aboutSink(sink, sentence(initError ? initError->message : nullptr));
    g_autoptr(GError) error = nullptr;
    GstObjectPtr<GstElement> sinkBin
        = adoptObject(gst_parse_bin_from_description(sink.toUtf8().constData(), TRUE, &error));
    if (error || !sinkBin)
        return aboutSink(sink, sentence(error ? error->message : nullptr));
    // Built as play() builds it: the sound reaches the sink through audioresample.
    GstObjectPtr<GstElement> trial = adoptObject(gst_pipeline_new("alarm-sound-check"));
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!resample)
        return "Cannot play the alarm sound: GStreamer's audioresample is not installed.";
    gst_bin_add_many(GST_BIN(trial.get()), resample, sinkBin.get(), nullptr);
    if (!gst_element_link(resample, sinkBin.get()))
        return aboutSink(sink, "it takes no sound.");
    return QString();
}

// What this object shares with its sounds and workers, which may outlive it.
struct AlarmSound::Home {
    std::mutex mutex;
    AlarmSound* owner = nullptr;  // cleared when the owner goes
    int stuck = 0;                // workers let go that have not ended yet

    // Any thread: the end of sound number, how it failed (empty: it played). A queued call to an
    // object that is gone is dropped with it by Qt; the owner is cleared under the lock before it goes.
    void tell(uint64_t number, const QString& reason)
    {
        std::lock_guard lock(mutex);
        if (AlarmSound* target = owner)
            QMetaObject::invokeMethod(
                target, [target, number, reason] { target->finish(number, reason); }, Qt::QueuedConnection);
    }
};

// A thread that runs jobs in the order given. Asked to end, it runs what is left first; let go, it
// does so by itself whenever its job comes back.
class AlarmSound::Worker {
public:
    explicit Worker(std::shared_ptr<Home> home) : m_queue(std::make_shared<Queue>())
    {
        m_queue->home = std::move(home);
        m_thread = std::thread([queue = m_queue] { queue->run(); });
    }

    // Joins the thread, or lets it go when it has not ended within waitMs.
    ~Worker()
    {
        std::unique_lock lock(m_queue->mutex);
        m_queue->quitting = true;
        m_queue->wake.notify_all();
        if (m_queue->wake.wait_for(lock, std::chrono::milliseconds(m_waitMs), [this] { return m_queue->ended; })) {
            lock.unlock();
            m_thread.join();
            return;
        }
        // The thread holds the queue and, through its jobs, the sound: nothing it uses goes with us.
        m_queue->letGo = true;
        std::lock_guard homeLock(m_queue->home->mutex);
        ++m_queue->home->stuck;
        m_thread.detach();
    }

    // Any thread. A job posted after the thread has ended is dropped with the queue.
    void post(std::function<void()> job) { m_queue->post(std::move(job)); }
    void setWait(int waitMs) { m_waitMs = waitMs; }

    // What a sound's bus posts its end to: the queue outlives this Worker when it is let go.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool quitting = false;
        bool ended = false;
        bool letGo = false;
        std::shared_ptr<Home> home;

        void post(std::function<void()> job)
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
            wake.notify_all();
        }

        void run()
        {
            // Named so that a stuck one is known for what it is in a debugger or in /proc.
            pthread_setname_np(pthread_self(), "alarm sound");
            std::unique_lock lock(mutex);
            for (;;) {
                wake.wait(lock, [this] { return quitting || !jobs.empty(); });
                if (jobs.empty())
                    break;
                std::function<void()> job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                job();
                job = nullptr;  // what it holds goes on this thread too
                lock.lock();
            }
            ended = true;
            if (letGo) {
                std::lock_guard homeLock(home->mutex);
                --home->stuck;
            }
            wake.notify_all();
        }
    };
    std::shared_ptr<Queue> queue() const { return m_queue; }

private:
    std::shared_ptr<Queue> m_queue;
    std::thread m_thread;
    int m_waitMs = 0;
};

// What a sound's bus hands over to its worker. The bus's handler runs on whichever thread posts, so
// the handler, the worker and the owner share this; it holds no GStreamer object.
struct AlarmSound::Watch {
    enum class End { None, Played, Error, SinkError, NoSound };
    enum class Stage { Waiting, Checking, Starting };

    std::shared_ptr<Worker::Queue> worker;
    std::weak_ptr<Playing> playing;
    GstElement* sink = nullptr;  // only compared: tells the sink's errors from the sound's
    std::atomic<Stage> stage = Stage::Waiting;
    // Opened and prerolled, or live: what is left cannot wait on opening anything.
    std::atomic<bool> started = false;

    std::mutex mutex;
    End end = End::None;  // the first end only
    QString error;        // GStreamer's words for it

    // Any thread: the first end is kept and the stop handed to the worker.
    void ended(End how, const QString& words = QString());
};

// One sound. Its pipeline is the worker's alone: made, changed and dropped there.
struct AlarmSound::Playing : std::enable_shared_from_this<Playing> {
    uint64_t number = 0;  // tells a sound's end from a later sound's
    QString file;         // empty: the chime
    QString sink;
    std::shared_ptr<Home> home;
    std::shared_ptr<Watch> watch = std::make_shared<Watch>();

    GstObjectPtr<GstElement> pipeline;
    GstElement* source = nullptr;
    GstElement* convert = nullptr;  // where the sound comes in: left unlinked when a file has none

    // The worker: checks the file, builds the pipeline and sets it playing.
    void start();
    // The worker: stops the pipeline, when there is one still, and tells how the sound ended when
    // asked to. Why it failed, empty when it did not.
    void windUp(bool tellOwner);

private:
    // Makes the pipeline; why it cannot be played, empty when it can.
    QString build();
    QString stop();
};

void AlarmSound::Watch::ended(End how, const QString& words)
{
    {
        std::lock_guard lock(mutex);
        if (end != End::None)
            return;
        end = how;
        error = words;
    }
    worker->post([weak = playing] {
        if (const std::shared_ptr<Playing> sound = weak.lock())
            sound->windUp(true);
    });
}

void AlarmSound::Playing::start()
{
    watch->stage = Watch::Stage::Checking;
    if (!file.isEmpty()) {
        if (const QString why = unusableFile(file); !why.isEmpty()) {
            home->tell(number, why);
            return;
        }
    }
    watch->stage = Watch::Stage::Starting;
    if (const QString why = build(); !why.isEmpty()) {
        // Never set going: dropping it needs no state change.
        pipeline.reset();
        home->tell(number, why);
        return;
    }

    // Errors of the first steps (a sink that cannot open its device) are posted on this thread while
    // the state changes, so their words are at hand already.
    const GstStateChangeReturn change = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    if (change == GST_STATE_CHANGE_FAILURE) {
        const QString why = stop();
        home->tell(number, why.isEmpty() ? aboutSink(sink, "it could not start.") : why);
        return;
    }
    if (change != GST_STATE_CHANGE_ASYNC)
        watch->started = true;
    if (file.isEmpty()) {
        const std::vector<int16_t>& samples = chimeSamples();
        const gsize bytes = samples.size() * sizeof(int16_t);
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
            const_cast<int16_t*>(samples.data()), bytes, 0, bytes, nullptr, nullptr);
        GST_BUFFER_PTS(buffer) = 0;
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, kChimeRate);
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        gst_app_src_end_of_stream(GST_APP_SRC(source));
    }
}

QString AlarmSound::Playing::build()
{
    // source [! decodebin] ! audioconvert ! audioresample ! the settings' sink
    g_autoptr(GError) error = nullptr;
    GstObjectPtr<GstElement> sinkBin
        = adoptObject(gst_parse_bin_from_description(sink.toUtf8().constData(), TRUE, &error));
    if (error || !sinkBin)
        return aboutSink(sink, sentence(error ? error->message : nullptr));
    GstElement* src = gst_element_factory_make(file.isEmpty() ? "appsrc" : "filesrc", nullptr);
    GstElement* decode = file.isEmpty() ? nullptr : gst_element_factory_make("decodebin", nullptr);
    GstElement* conv = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!src || (!file.isEmpty() && !decode) || !conv || !resample) {
        drop({src, decode, conv, resample});
        return "Cannot play the alarm sound: GStreamer's appsrc, filesrc, decodebin, audioconvert or "
               "audioresample is not installed.";
    }
    pipeline = adoptObject(gst_pipeline_new("alarm-sound"));
    GstBin* bin = GST_BIN(pipeline.get());
    gst_bin_add_many(bin, src, conv, resample, sinkBin.get(), nullptr);
    if (!gst_element_link(resample, sinkBin.get()))
        return aboutSink(sink, "it takes no sound.");
    gst_element_link(conv, resample);
    if (file.isEmpty()) {
        g_autoptr(GstCaps) caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
            G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, kChimeRate, "channels", G_TYPE_INT, 1, nullptr);
        g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_element_link(src, conv);
    } else {
        g_object_set(src, "location", QFile::encodeName(file).constData(), nullptr);
        gst_bin_add(bin, decode);
        gst_element_link(src, decode);
        g_signal_connect(decode, "pad-added", G_CALLBACK(linkSound), conv);
        // A file of pictures only would otherwise never end: decodebin may keep to itself the error
        // of streams that nothing takes.
        g_signal_connect(decode, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer data) {
            auto* playing = static_cast<Playing*>(data);
            g_autoptr(GstPad) soundIn = gst_element_get_static_pad(playing->convert, "sink");
            if (!gst_pad_is_linked(soundIn))
                playing->watch->ended(Watch::End::NoSound);
        }),
            this);
    }
    source = src;
    convert = conv;

    watch->sink = sinkBin.get();
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline.get());
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            // A dropped message is ours to free.
            g_autoptr(GstMessage) dropped = message;
            Watch* watch = static_cast<std::shared_ptr<Watch>*>(data)->get();
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ASYNC_DONE:
                watch->started = true;
                break;
            case GST_MESSAGE_EOS:
                watch->ended(Watch::End::Played);
                break;
            case GST_MESSAGE_ERROR: {
                g_autoptr(GError) error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                const bool fromSink
                    = gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT_CAST(watch->sink));
                watch->ended(fromSink ? Watch::End::SinkError : Watch::End::Error,
                    sentence(error ? error->message : nullptr));
                break;
            }
            default:
                break;
            }
            return GST_BUS_DROP;
        },
        new std::shared_ptr<Watch>(watch), [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
    return QString();
}

void AlarmSound::Playing::windUp(bool tellOwner)
{
    if (!pipeline)
        return;  // stopped already, or never started
    const QString why = stop();
    if (tellOwner)
        home->tell(number, why);
}

QString AlarmSound::Playing::stop()
{
    Watch::End end;
    QString error;
    {
        std::lock_guard lock(watch->mutex);
        end = watch->end;
        error = watch->error;
    }
    g_autoptr(GstPad) soundIn = gst_element_get_static_pad(convert, "sink");
    const bool hadSound = gst_pad_is_linked(soundIn);
    // Going to NULL joins the streaming threads.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline.get());
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    pipeline.reset();

    switch (end) {
    case Watch::End::None:
    case Watch::End::Played:
        return QString();
    case Watch::End::NoSound:
        return aboutFile(file, "it holds no sound.");
    case Watch::End::SinkError:
        return aboutSink(sink, error);
    case Watch::End::Error:
        break;
    }
    if (file.isEmpty())
        return "Cannot play the built-in chime: " + error;
    if (!hadSound)
        return aboutFile(file, "it is not a sound that can be played: " + error);
    return aboutFile(file, error);
}

AlarmSound::AlarmSound(QObject* parent) : QObject(parent), m_home(std::make_shared<Home>())
{
    m_home->owner = this;
}

AlarmSound::~AlarmSound()
{
    {
        std::lock_guard lock(m_home->mutex);
        m_home->owner = nullptr;
    }
    // A bounded wait: a worker stuck on a share that never answers must not hold up the program's
    // exit. Let go, it keeps what it needs (its queue, the sound) and ends by itself if it comes back.
    letGo(kLetGoWaitMs);
}

bool AlarmSound::play(const QString& soundFile, const QString& sinkDescription)
{
    if (m_playing)
        return false;
    {
        std::lock_guard lock(m_home->mutex);
        if (m_home->stuck >= kMostStuck) {
            failLater("Cannot play the alarm sound: the last ones still wait for their file or sink to answer.");
            return false;
        }
    }
    if (!m_worker)
        m_worker = std::make_unique<Worker>(m_home);

    auto playing = std::make_shared<Playing>();
    playing->number = ++m_lastNumber;
    playing->file = soundFile;
    playing->sink = sinkDescription.trimmed().isEmpty() ? QString(kDefaultSink) : sinkDescription;
    playing->home = m_home;
    playing->watch->worker = m_worker->queue();
    playing->watch->playing = playing;
    m_playing = playing;
    m_worker->post([playing] { playing->start(); });
    QTimer::singleShot(kStartLimitMs, this, [this, number = playing->number] { giveUp(number); });
    return true;
}

void AlarmSound::finish(uint64_t number, const QString& reason)
{
    if (!m_playing || m_playing->number != number)
        return;  // let go already
    m_playing.reset();
    if (!reason.isEmpty()) {
        tell(reason);
        return;
    }
    m_failureTold = false;
    emit played();
}

void AlarmSound::giveUp(uint64_t number)
{
    if (!m_playing || m_playing->number != number || m_playing->watch->started)
        return;
    const Watch::Stage stage = m_playing->watch->stage;
    const QString file = m_playing->file;
    const QString sink = m_playing->sink;
    // Its worker is most likely stuck in a system call: waiting for it would hold up this thread.
    letGo(0);
    const QString late = QString("it did not start within %1 seconds.").arg(kStartLimitMs / 1000);
    if (stage != Watch::Stage::Starting && !file.isEmpty())
        tell(aboutFile(file, QString("it did not answer within %1 seconds.").arg(kStartLimitMs / 1000)));
    else if (file.isEmpty())
        tell(aboutSink(sink, late));
    else
        tell(QString("Cannot play the alarm sound \"%1\" through \"%2\": %3")
                 .arg(QDir::toNativeSeparators(file), sink, late));
}

void AlarmSound::letGo(int waitMs)
{
    if (m_playing) {
        m_worker->post([playing = m_playing] { playing->windUp(false); });
        m_playing.reset();
    }
    if (m_worker) {
        m_worker->setWait(waitMs);
        m_worker.reset();
    }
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
