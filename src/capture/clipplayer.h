#pragma once
// A recorded clip played back for the view: a pipeline of its own beside the live capture, which
// goes on meanwhile. Frames come as 640 x 480 blue-green-red pictures, top row first, at the clip's
// own pace; they are handed over on the thread that owns the player, the newest one only when the
// window is slow. Needs no GStreamer header.

#include "capture/captureframe.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class ClipPlayer : public QObject {
    Q_OBJECT

public:
    static constexpr int kWidth = 640, kHeight = 480;

    explicit ClipPlayer(QObject* parent = nullptr);
    ~ClipPlayer() override;

    // Starts playing the file from its start; a clip playing before is stopped. False, with the
    // reason in failure, when no pipeline could be made for it.
    bool open(const QString& path, QString* failure = nullptr);
    void stop();
    void setPaused(bool paused);
    bool isOpen() const;
    bool isPaused() const { return m_paused; }
    // Milliseconds; -1 while not known.
    int64_t positionMs() const;
    int64_t durationMs() const;
    void seekMs(int64_t ms);

signals:
    void frameReady(const CaptureFrame& frame);
    void ended();
    void failed(const QString& reason);

private:
    struct Pipeline;
    void deliver();
    void busMessage(bool end, const QString& reason);

    std::unique_ptr<Pipeline> m_pipeline;
    bool m_paused = false;
};
