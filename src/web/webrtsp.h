#pragma once
// The live picture over RTSP (GStreamer's RTSP server): rtsp://HOST:PORT/live, bound like the web
// view and guarded by its token (basic authentication, user "plindocam"). Its encoder runs only while
// a client watches; its main loop is a thread of its own. Frames come from the web view's encoder
// thread, already drawn, and are handed to the encoder's queue, which drops the oldest rather than wait.

#include <memory>

// Only declared: GLib's headers, which the source includes first, name fields "signals".
class QImage;
class QString;

class RtspView {
public:
    static constexpr char kUser[] = "plindocam";

    RtspView();
    ~RtspView();
    RtspView(const RtspView&) = delete;
    RtspView& operator=(const RtspView&) = delete;

    // Listens on bind:port; empty when it does, else the reason.
    QString start(const QString& bind, int port, const QString& token, int fps);
    void stop();

    // Whether a client watches, so that frames are wanted.
    bool watching() const;
    // A picture of the live frame (32 bits a pixel, blue first), handed to the encoder.
    void push(const QImage& picture);

    // What the server's callbacks share with the view.
    struct State;

private:
    std::shared_ptr<State> m_state;
};
