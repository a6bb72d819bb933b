/*
 * Serves the watch over HTTP and hands its frames on to RTSP, with what the threads share held in
 * one Shared object. offerFrame() leaves a copy of the frame for the encoder thread, which draws
 * it, pushes it to RTSP and makes a JPEG that the stream handlers wait for by number. setStatus()
 * and take() store what the JSON handlers later read, and control requests travel back to the
 * view's thread as queued signals. start() binds and sets the routes before its threads run;
 * stop() ends the listener, the encoder and RTSP in that order.
 */
#include "web/webview.h"

#include "image/baseimage.h"
#include "web/webaccess.h"
#include "web/webclip.h"
#include "web/webframe.h"
#include "web/webpage.h"
#include "web/webrtsp.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QUrl>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr char kCookie[] = "plindocam_token";
constexpr char kBoundary[] = "plindocamframe";
constexpr int kJpegQuality = 80;
constexpr int kReadSeconds = 5;          // a request's header must come whole within this
constexpr size_t kPayloadMaximum = 65536;  // a POST's body at most
constexpr int kSendBufferBytes = 128 * 1024;

// The server's workers, one a connection. While every one is taken the accepting thread waits here,
// so further connections wait in the kernel's queue (or are refused by it) and take none of the
// program's descriptors. The threads share their state, so that a worker still on an idle connection
// at the end can be let go rather than waited for.
class ConnectionPool : public httplib::TaskQueue {
public:
    // Each thread's lambda holds the pool's State and keepAlive, so both outlive the pool for as
    // long as a detached worker still runs. stopping is only a reference: its owner must live as
    // long as the pool.
    ConnectionPool(int threads, std::shared_ptr<void> keepAlive, const std::atomic<bool>& stopping)
        : m_state(std::make_shared<State>()), m_stopping(stopping)
    {
        m_state->size = threads;
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([state = m_state, keepAlive] { work(*state); });
        // Set after the threads have begun, which does no harm: a worker touches alive only on its
        // way out, and none leaves before shutdown() sets done.
        m_state->alive = threads;
    }

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_state->mutex);
        // Jobs taken and jobs still queued count alike: with 32 threads, 30 busy and 2 queued make
        // the caller wait until one ends. The wait is cut into 100 ms because nothing notifies
        // freed when stopping is set.
        while (m_state->busy + int(m_state->jobs.size()) >= m_state->size && !m_stopping)
            m_state->freed.wait_for(lock, 100ms);
        m_state->jobs.push_back(std::move(fn));
        m_state->wake.notify_one();
    }

    // Lets the workers finish for at most a second, then detaches them whether they ended or not.
    // A detached one goes on with its own hold on the State.
    void shutdown() override
    {
        std::unique_lock lock(m_state->mutex);
        m_state->done = true;
        m_state->wake.notify_all();
        // A worker on a connection that says nothing would hold the end up for the idle time.
        m_state->ended.wait_for(lock, 1s, [this] { return m_state->alive == 0; });
        lock.unlock();
        for (std::thread& thread : m_threads)
            thread.detach();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable freed;
        std::condition_variable ended;
        std::deque<std::function<void()>> jobs;
        int size = 0;
        int busy = 0;
        int alive = 0;
        bool done = false;
    };

    // A worker leaves only when done is set and no job is left, so what was queued before the
    // shutdown is still run.
    static void work(State& state)
    {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.wake.wait(lock, [&] { return state.done || !state.jobs.empty(); });
            if (state.jobs.empty())
                break;
            std::function<void()> job = std::move(state.jobs.front());
            state.jobs.pop_front();
            ++state.busy;
            lock.unlock();
            // Run without the lock, since a job lasts as long as its connection does.
            job();
            // The job's captures are destroyed here, before the lock is taken again, so that their
            // destructors never run under the mutex.
            job = nullptr;
            lock.lock();
            // Only now does the place count as free for enqueue(), which may be waiting on freed.
            --state.busy;
            state.freed.notify_one();
        }
        --state.alive;
        state.ended.notify_all();
    }

    std::shared_ptr<State> m_state;
    const std::atomic<bool>& m_stopping;
    std::vector<std::thread> m_threads;
};

const char* contentTypeOf(const std::string& name)
{
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    if (endsWith(".bmp"))
        return "image/bmp";
    if (endsWith(".png"))
        return "image/png";
    if (endsWith(".csv"))
        return "text/csv; charset=utf-8";
    if (endsWith(".mp4"))
        return "video/mp4";
    // Whatever has none of the endings above is announced as Matroska; the endings are compared
    // byte for byte.
    return "video/x-matroska";
}

// The file behind fd, served whole or in the ranges asked for; the descriptor is closed when the
// answer is done.
void serveFile(httplib::Response& res, int fd, const struct stat& st, const char* contentType)
{
    // The provider and the releaser share this one number, and only the releaser closes it. The
    // caller must not close fd after handing it over.
    auto shared = std::make_shared<int>(fd);
    res.set_content_provider(size_t(st.st_size), contentType,
        [shared](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[65536];
            while (length > 0) {
                // pread takes the offset with each call, so ranges may be asked for in any order
                // without moving the descriptor's position. A length of 150000 goes out as 65536,
                // 65536 and 18928 bytes.
                const ssize_t got = ::pread(*shared, buffer, std::min(length, sizeof buffer), off_t(offset));
                // Zero means that the file ends before the length st promised, as when it has been
                // cut since. The answer is broken off, because the announced length can no longer
                // be met.
                if (got <= 0)
                    return false;
                if (!sink.write(buffer, size_t(got)))
                    return false;
                offset += size_t(got);
                length -= size_t(got);
            }
            return true;
        },
        [shared](bool) { ::close(*shared); });
}

// Lifts the soft limit to the hard one, which needs no privilege. A failure is ignored and the old
// limit stays.
void raiseOpenFileLimit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// Owned by the view and, through the pool's keepAlive, by each worker. The frame, the JPEG, the
// status, the events and the owner have a mutex each, and no method here holds two of them at
// once, so there is no lock order to keep.
struct WebView::Shared {
    WebOptions options;
    httplib::Server server;
    std::thread listener;
    std::thread encoder;
    std::atomic<bool> stopping{false};
    std::atomic<int> port{0};
    // Places taken by MJPEG clients; RTSP clients are not counted here.
    std::atomic<int> streams{0};
    std::atomic<int64_t> dropped{0};
    // Half the minimum rather than the minimum: nowMs minus this must not overflow, yet be large
    // enough that the first frame is due at once.
    std::atomic<int64_t> lastOfferMs{std::numeric_limits<int64_t>::min() / 2};

    // The frame's hand-over: the newest copy replaces one the encoder has not taken yet.
    std::mutex frameMutex;
    std::condition_variable frameWake;
    WebFrame pending;
    bool havePending = false;

    // The newest JPEG and its number, which the stream clients wait on.
    std::mutex jpegMutex;
    std::condition_variable jpegWake;
    QByteArray jpeg;
    // Zero until the first JPEG, which gets 1. A stream client compares it with the number it sent
    // last.
    uint64_t jpegSeq = 0;

    std::mutex statusMutex;
    WatchStatus status;

    // The events kept, made JSON when asked for: a snapshot's name is known only once the writer
    // has saved it, a moment after the event.
    struct Kept {
        QDateTime at;
        Event event;
        int64_t seq = 0;
    };
    std::mutex eventsMutex;
    std::deque<Kept> events;
    int64_t eventSeq = 0;

    // Who hears the control's requests; null once the view is stopping.
    std::mutex ownerMutex;
    // Read and cleared under ownerMutex, so that ask() cannot post to a view that stop() has
    // already taken out.
    WebView* owner = nullptr;

    ClipCache clips;
    RtspView rtsp;

    // The encoder thread's loop: takes the newest frame, draws it once and feeds both outputs from
    // that picture.
    void encode()
    {
        WebFrame frame;
        for (;;) {
            {
                std::unique_lock lock(frameMutex);
                frameWake.wait(lock, [&] { return havePending || stopping; });
                // Stopping comes before a pending frame, which is then left undrawn.
                if (stopping)
                    return;
                // The swap keeps the lock short: the drawing and encoding below work on a frame of
                // their own while offerFrame() fills the other one.
                std::swap(frame, pending);
                havePending = false;
            }
            const QImage picture = webFramePicture(frame);
            if (rtsp.watching())
                rtsp.push(picture);
            // With RTSP clients alone no JPEG is made; the last one and its number stay as they
            // are.
            if (streams.load() <= 0)
                continue;
            // Encoded before the lock is taken, so that the stream clients are held up only for
            // the move.
            QByteArray encoded = jpegOf(picture, kJpegQuality);
            std::lock_guard lock(jpegMutex);
            jpeg = std::move(encoded);
            ++jpegSeq;
            jpegWake.notify_all();
        }
    }

    // Tries the bearer header, then the query, then the cookies; the first match decides.
    // fromQuery is written only when the query matched, so the caller must set it to false
    // beforehand.
    bool authorised(const httplib::Request& req, bool* fromQuery) const
    {
        const std::string token = options.token.toStdString();
        const std::string bearer = req.get_header_value("Authorization");
        // rfind from position 0 asks whether the header starts with the word; 7 is the length of
        // "Bearer " with its space.
        if (bearer.rfind("Bearer ", 0) == 0 && sameSecret(bearer.substr(7), token))
            return true;
        if (req.has_param("token") && sameSecret(req.get_param_value("token"), token)) {
            *fromQuery = true;
            return true;
        }
        const std::string cookies = req.get_header_value("Cookie");
        const std::string key = std::string(kCookie) + '=';
        size_t at = 0;
        // Goes on after a mismatch, since a browser may send several cookies of one name (set for
        // different paths, say) and any of them may hold the token.
        while ((at = cookies.find(key, at)) != std::string::npos) {
            // The key must begin a cookie's name: in "xplindocam_token=1" it is found at 1 after
            // an 'x' and passed over.
            if (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';') {
                const size_t begin = at + key.size();
                const size_t end = cookies.find(';', begin);
                if (sameSecret(cookies.substr(begin, end == std::string::npos ? std::string::npos : end - begin), token))
                    return true;
            }
            at += key.size();
        }
        return false;
    }

    // Called on a server worker; start matters only when grab is false. The request is merely
    // queued for the view's thread, which is why the handlers answer 202 rather than report a
    // result.
    void ask(bool grab, bool start)
    {
        std::lock_guard lock(ownerMutex);
        if (!owner)
            return;
        // The view is the context object as well, so Qt discards the call if the view is destroyed
        // before its event loop gets to it.
        QMetaObject::invokeMethod(
            owner,
            [view = owner, grab, start] {
                if (grab)
                    emit view->grabAsked();
                else
                    emit view->runAsked(start);
            },
            Qt::QueuedConnection);
    }

    // Returns a JSON array, or an empty byte array when since is no valid time. The two cannot be
    // confused, because a list without events is still "[]".
    QByteArray eventsAfter(const std::string& since)
    {
        QByteArray out = "[";
        std::lock_guard lock(eventsMutex);
        auto first = events.begin();
        auto last = events.end();
        if (since.empty()) {
            // The newest ones.
            if (events.size() > size_t(kEventsAnswered))
                first = events.end() - kEventsAnswered;
        } else {
            // A query's + arrives as a space: the offset of a time east of UTC.
            const QDateTime after
                = QDateTime::fromString(QString::fromStdString(since).replace(' ', '+'), Qt::ISODateWithMs);
            if (!after.isValid())
                return {};
            // Strictly later than the time given, so an event at that very time is not sent again.
            // The binary search relies on take() keeping the at values in order.
            first = std::upper_bound(
                events.begin(), events.end(), after, [](const QDateTime& t, const Kept& e) { return t < e.at; });
            // Here the oldest of the matches are kept, unlike above, so that a client can go on
            // from the last one it got.
            if (last - first > kEventsAnswered)
                last = first + kEventsAnswered;
        }
        for (auto it = first; it != last; ++it) {
            if (it != first)
                out += ',';
            // fileName is read only once the state says Saved. The name is then stored in the kept
            // event, so later answers need not look at the ticket again.
            if (it->event.shot && it->event.snapshot.isEmpty()
                && it->event.shot->state.load() == SnapshotTicket::State::Saved)
                it->event.snapshot = it->event.shot->fileName;
            out += eventJson(it->event, options.instance, it->seq);
        }
        out += ']';
        return out;
    }

    // Takes a place, then installs a provider that the server calls again and again, each call
    // sending at most one JPEG.
    void streamFrames(const httplib::Request&, httplib::Response& res)
    {
        // Counted first and checked after, so that two clients arriving together cannot both get
        // the last place. With maxClients 8 the ninth makes it 9, gives its place back and is told
        // to retry.
        if (++streams > options.maxClients) {
            --streams;
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content("Too many clients watch already\n", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // On the heap because it must survive from one provider call to the next. Starting at 0, a
        // new client gets an existing JPEG at once and otherwise waits for the first. One whose
        // write blocks while the number goes from 5 to 9 gets 9 next and skips the rest.
        auto lastSeq = std::make_shared<uint64_t>(0);
        res.set_content_provider(std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, lastSeq](size_t, httplib::DataSink& sink) {
                QByteArray part;
                {
                    // The lock covers the wait and the copying into part, not the write below, so
                    // a slow client holds up neither the encoder nor the other clients.
                    std::unique_lock lock(jpegMutex);
                    // After half a second without a new JPEG the call returns with nothing written
                    // and is made again, so stopping is also noticed when no frames come.
                    if (!jpegWake.wait_for(lock, 500ms, [&] { return jpegSeq != *lastSeq || stopping; }))
                        return !stopping.load();  // no new frame yet: the source may be away
                    if (stopping)
                        return false;
                    *lastSeq = jpegSeq;
                    part = "--" + QByteArray(kBoundary) + "\r\nContent-Type: image/jpeg\r\nContent-Length: "
                        + QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
                }
                // A client that takes nothing for the write time is given up: its write fails and
                // the connection is closed, while the others go on.
                if (!sink.write(part.constData(), size_t(part.size()))) {
                    ++dropped;
                    return false;
                }
                return true;
            },
            [this](bool) { --streams; });
    }

    void serveNamed(const httplib::Request& req, httplib::Response& res)
    {
        const std::string name = req.matches[1];
        struct stat st {};
        const int fd = openServedFile(options.workFolder, name, &st);
        // No descriptor is held on this path; on the other, serveFile() takes it over and closes
        // it.
        if (fd < 0) {
            res.status = 404;
            res.set_content("No such file\n", "text/plain");
            return;
        }
        serveFile(res, fd, st, contentTypeOf(name));
    }

    // Answers 404 when the .mkv cannot be served and 500 when it can but no MP4 comes of it, with
    // the reason as the body.
    void serveClip(const httplib::Request& req, httplib::Response& res)
    {
        const std::string name = req.matches[1];
        struct stat st {};
        const int source = openServedFile(options.workFolder, name, &st);
        // The size is checked before compare(), because size() - 4 would wrap round on a shorter
        // name and compare() would throw.
        if (source < 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".mkv") != 0) {
            if (source >= 0)
                ::close(source);
            res.status = 404;
            res.set_content("No such clip\n", "text/plain");
            return;
        }
        ::close(source);
        QString failure;
        // st is filled anew here: serveFile() takes the length from it, which must be the MP4's
        // and not the source's.
        const int fd = clips.openMp4(options.workFolder, QString::fromStdString(name), &st, &failure);
        if (fd < 0) {
            res.status = 500;
            res.set_content(failure.toStdString() + "\n", "text/plain");
            return;
        }
        serveFile(res, fd, st, "video/mp4");
    }

    // Sets the limits and handlers; start() calls it before the listener thread exists, so no
    // request meets a half-filled table.
    void route()
    {
        server.set_keep_alive_timeout(kIdleSeconds);
        server.set_read_timeout(kReadSeconds, 0);
        server.set_write_timeout(kStalledSeconds, 0);
        server.set_payload_max_length(kPayloadMaximum);
        // Accepted connections take the listening socket's options. A send buffer of a fixed size
        // (the system's would grow to megabytes) lets a client that stops reading fill it within a
        // few parts, so that the write time drops it in seconds rather than after a minute of parts.
        server.set_socket_options([](socket_t sock) {
            // Setting a callback replaces the library's default socket options, so address reuse
            // has to be asked for here. It lets a restarted program bind while old connections are
            // still in TIME_WAIT.
            const int yes = 1;
            const int sendBuffer = kSendBufferBytes;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            // A send that makes no progress for the write time gives up, even one already waiting.
            const timeval stalled{kStalledSeconds, 0};
            setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &stalled, sizeof stalled);
        });
        // Runs before the routes are looked up, so without the token an unknown path gets 401 as
        // well, not 404.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            bool fromQuery = false;
            if (!authorised(req, &fromQuery)) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Bearer");
                res.set_content("The token is missing or wrong\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Once the address has brought the token, the cookie carries it for the page's further
            // requests. HttpOnly keeps it from scripts.
            if (fromQuery)
                res.set_header("Set-Cookie",
                    std::string(kCookie) + '=' + options.token.toStdString() + "; Path=/; HttpOnly; SameSite=Strict");
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(webPageHtml(), "text/html; charset=utf-8");
        });
        server.Get("/stream.mjpg", [this](const httplib::Request& req, httplib::Response& res) {
            streamFrames(req, res);
        });
        server.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
            WatchStatus now;
            {
                // Copied under the lock and made JSON outside it, so setStatus() waits only for
                // the copy.
                std::lock_guard lock(statusMutex);
                now = status;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(statusJson(now).toStdString(), "application/json");
        });
        server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
            const QByteArray json = eventsAfter(req.get_param_value("since"));
            if (json.isEmpty()) {
                res.status = 400;
                res.set_content("since is not a time as events.csv writes it\n", "text/plain");
                return;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(json.toStdString(), "application/json");
        });
        // The pattern takes exactly one path segment, so a name with a slash in it does not match.
        server.Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            serveNamed(req, res);
        });
        server.Get(R"(/clip/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            serveClip(req, res);
        });
        // Writes the 403 itself, so a caller that gets false just returns. The handlers below
        // capture it by value, since this local is gone by the time a request comes.
        auto control = [this](httplib::Response& res) {
            if (options.control)
                return true;
            res.status = 403;
            res.set_content("The control from the web is off ([web] control=0)\n", "text/plain");
            return false;
        };
        server.Post("/api/grab", [this, control](const httplib::Request&, httplib::Response& res) {
            if (!control(res))
                return;
            ask(true, false);
            res.status = 202;
            res.set_content("{\"grab\":\"asked\"}", "application/json");
        });
        server.Post("/api/run", [this, control](const httplib::Request& req, httplib::Response& res) {
            if (!control(res))
                return;
            // The action comes as a parameter or, failing that, as the whole body: "action=end"
            // and a bare "end" both do.
            std::string action = req.get_param_value("action");
            if (action.empty())
                action = req.body;
            if (action != "start" && action != "end") {
                res.status = 400;
                res.set_content("action is start or end\n", "text/plain");
                return;
            }
            // Only the two words get this far, so whatever is not start is end. For the same
            // reason the action can go into the JSON below without escaping.
            ask(false, action == "start");
            res.status = 202;
            res.set_content("{\"run\":\"" + action + "\"}", "application/json");
        });
    }
};

WebView::WebView(const WebOptions& options, QObject* parent)
    : QObject(parent), m_options(options)
{
}

WebView::~WebView()
{
    stop();
}

// A second call while running changes nothing and reports success. The encoder and the listener
// are started last, so the failures above them return with no thread of Shared's to join.
QString WebView::start()
{
    if (m_shared)
        return {};
    raiseOpenFileLimit();
    auto shared = std::make_shared<Shared>();
    shared->options = m_options;
    shared->owner = this;
    // The factory is stored in the server, which is itself part of Shared; a strong pointer in it
    // would be a cycle that never frees either.
    std::weak_ptr<Shared> weak = shared;
    // Enough for the encoder and the listener, because stop() joins both before it lets go of
    // Shared.
    Shared* raw = shared.get();
    shared->server.new_task_queue = [weak, raw] {
        // The workers keep the server they serve alive, should one outlast the view's end.
        return new ConnectionPool(kMaxConnections, weak.lock(), raw->stopping);
    };
    shared->route();
    if (m_options.port != 0) {
        // Binding here rather than on the listener's thread lets a port already in use be reported
        // to the caller.
        if (!shared->server.bind_to_port(m_options.bind.toStdString(), m_options.port))
            return QString("The web view cannot listen on %1 port %2: %3")
                .arg(m_options.bind)
                .arg(m_options.port)
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        shared->port = m_options.port;
    }
    if (m_options.rtspPort != 0) {
        const QString failure = shared->rtsp.start(m_options.bind, m_options.rtspPort, m_options.token, m_options.fps);
        if (!failure.isEmpty())
            return failure;
    }
    shared->encoder = std::thread([raw] { raw->encode(); });
    if (m_options.port != 0)
        shared->listener = std::thread([raw] { raw->server.listen_after_bind(); });
    // Set only when everything runs; the other methods take a null m_shared as a view that is off.
    m_shared = std::move(shared);
    return {};
}

// May be called twice or without start(). The order matters: the owner goes first, so that no new
// request reaches the view while the threads wind down.
void WebView::stop()
{
    if (!m_shared)
        return;
    {
        std::lock_guard lock(m_shared->ownerMutex);
        m_shared->owner = nullptr;
    }
    // Set before the server is stopped, since the accepting thread may be in enqueue() waiting for
    // a free worker and gives up only on this flag.
    m_shared->stopping = true;
    m_shared->frameWake.notify_all();
    m_shared->jpegWake.notify_all();
    m_shared->server.stop();
    // The listener returns after the pool's shutdown, so this can take up to about a second when a
    // connection sits idle.
    if (m_shared->listener.joinable())
        m_shared->listener.join();
    if (m_shared->encoder.joinable())
        m_shared->encoder.join();
    m_shared->rtsp.stop();
    // Drops only the view's hold: a detached worker keeps Shared until its connection ends.
    m_shared.reset();
}

int WebView::port() const
{
    return m_shared ? m_shared->port.load() : 0;
}

namespace {

// A wildcard address is nothing to connect to, so it becomes localhost. An IPv6 address gets the
// brackets an address with a port needs: "::1" becomes "[::1]".
QString hostOf(const QString& bind)
{
    if (bind == "0.0.0.0" || bind == "::" || bind.isEmpty())
        return "localhost";
    return bind.contains(':') ? '[' + bind + ']' : bind;
}

}  // namespace

QString WebView::address() const
{
    if (port() == 0)
        return {};
    return QString("http://%1:%2/?token=%3").arg(hostOf(m_options.bind)).arg(port()).arg(m_options.token);
}

QString WebView::rtspAddress() const
{
    if (!m_shared || m_options.rtspPort == 0)
        return {};
    return QString("rtsp://%1:%2@%3:%4/live")
        .arg(RtspView::kUser, m_options.token, hostOf(m_options.bind))
        .arg(m_options.rtspPort);
}

// Called for every frame, so it takes no lock of its own. A count that is a moment old costs no
// more than one frame too many or too few.
bool WebView::wantsFrame(int64_t nowMs) const
{
    if (!m_shared
        || (m_shared->streams.load(std::memory_order_relaxed) <= 0 && !m_shared->rtsp.watching()))
        return false;
    // At 10 fps the interval is 100 ms and a frame is wanted from 90 ms on. An fps of 0 or less
    // counts as 1, which also avoids dividing by zero.
    const int64_t interval = 1000 / std::max(1, m_options.fps);
    // A little early rather than late, so that a source at the view's rate is not halved.
    return nowMs - m_shared->lastOfferMs.load(std::memory_order_relaxed) >= interval - interval / 10;
}

// Asks wantsFrame() again, which also covers a null m_shared, so a caller need not have asked. A
// frame the encoder has not taken yet is overwritten.
void WebView::offerFrame(const tbw32image& image, const TOverlaydata& overlay, int64_t nowMs)
{
    if (!wantsFrame(nowMs))
        return;
    m_shared->lastOfferMs = nowMs;
    std::lock_guard lock(m_shared->frameMutex);
    copyWebFrame(image, overlay, m_shared->pending);
    m_shared->havePending = true;
    m_shared->frameWake.notify_one();
}

void WebView::setStatus(const WatchStatus& status)
{
    if (!m_shared)
        return;
    std::lock_guard lock(m_shared->statusMutex);
    m_shared->status = status;
}

// Keeps the event under a sort time that never goes backwards, which eventsAfter() needs for its
// binary search.
void WebView::take(const Event& event)
{
    if (!m_shared)
        return;
    const QDateTime time = event.time.isValid() ? event.time : QDateTime::currentDateTime();
    std::lock_guard lock(m_shared->eventsMutex);
    // Events come in order of their time; one stamped earlier than the last keeps the order anyway.
    const QDateTime at
        = m_shared->events.empty() || m_shared->events.back().at <= time ? time : m_shared->events.back().at;
    m_shared->events.push_back({at, event, ++m_shared->eventSeq});
    m_shared->events.back().event.time = time;
    // The oldest go first. Sequence numbers start at 1 and are not used again, so they run on past
    // what has been dropped.
    while (m_shared->events.size() > size_t(kEventsKept))
        m_shared->events.pop_front();
}

int WebView::streamClients() const
{
    return m_shared ? m_shared->streams.load() : 0;
}

int64_t WebView::droppedClients() const
{
    return m_shared ? m_shared->dropped.load() : 0;
}
