#pragma once
// The web view: an HTTP server on threads of its own that shows the watch in a browser (the page,
// the live picture as MJPEG, the status and the events as JSON, the files the program wrote) behind
// the token. The frame's thread only copies a frame, and only while a client watches, at most at
// the view's rate; the encoding, the sockets and the disk are the server's.

#include "events/event.h"
#include "events/eventjson.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class TOverlaydata;
class tbw32image;

struct WebOptions {
    QString bind = "127.0.0.1";
    int port = 0;      // the page's; 0: no HTTP server
    int rtspPort = 0;  // RTSP's; 0: none
    int maxClients = 8;  // streams at once
    int fps = 10;        // the stream's rate at most
    bool control = false;  // POST /api/grab and /api/run do something
    QString token;
    QString workFolder;
    QString instance;  // the events' "instance"
};

class WebView : public QObject {
    Q_OBJECT

public:
    // At most this many connections are open at once, each closed after this long without a word.
    static constexpr int kMaxConnections = 32;
    static constexpr int kIdleSeconds = 30;
    // A stream client that takes no part for this long is dropped.
    static constexpr int kStalledSeconds = 2;
    // The events kept for /api/events, and the most one answer holds.
    static constexpr int kEventsKept = 10000;
    static constexpr int kEventsAnswered = 1000;

    explicit WebView(const WebOptions& options, QObject* parent = nullptr);
    ~WebView() override;

    // Listens and serves; empty when it does, else the reason. Raises the soft limit of open files to
    // the hard one first.
    QString start();
    void stop();
    int port() const;
    // The page's address with the token, and RTSP's, for the Help box; empty for what is off.
    QString address() const;
    QString rtspAddress() const;

    // The frame's thread: whether a frame is wanted now, and the frame handed over (copied).
    bool wantsFrame(int64_t nowMs) const;
    void offerFrame(const tbw32image& image, const TOverlaydata& overlay, int64_t nowMs);
    void setStatus(const WatchStatus& status);
    // The event channel's sink: the event kept for /api/events.
    void take(const Event& event);

    // How many stream clients watch, and how many were dropped as stalled (for the tests and the status).
    int streamClients() const;
    int64_t droppedClients() const;

signals:
    // Asked from the network with [web] control on; delivered on the view's thread.
    void grabAsked();
    void runAsked(bool start);

private:
    struct Shared;
    WebOptions m_options;
    std::shared_ptr<Shared> m_shared;
};
