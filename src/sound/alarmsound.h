#pragma once
// The alarm's sound: a sound file of the user's or the built-in chime, played through the sink that
// the settings name. play() only asks for it, on the thread of the frame's work, and never waits:
// the file is looked at and the sound started on a thread of the sound's own, and how it ended comes
// back as a signal on this object's thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class AlarmSound : public QObject {
    Q_OBJECT

public:
    // The sink when the settings name none.
    static constexpr char kDefaultSink[] = "autoaudiosink";
    // How long a sound may take to open its file and sink and get going before it is given up, and
    // the next alarm's sound is started on a thread of its own.
    static constexpr int kStartLimitMs = 5000;

    explicit AlarmSound(QObject* parent = nullptr);
    // Stops a sound that is still playing. Waits a little for its thread, never for ever: a thread
    // stuck on a file or sink that does not answer is let go.
    ~AlarmSound() override;

    // Asks for soundFile (empty: the built-in chime) through sinkDescription, a GStreamer sink
    // description such as "autoaudiosink" (empty: kDefaultSink), and returns at once without opening
    // anything. True when the sound was asked for: played() or failed() follows, a file or a sink that
    // cannot be used included. False when it was not: a sound is still playing (then this one is
    // skipped and nothing is told), or earlier sounds are still stuck (told by failed()).
    bool play(const QString& soundFile, const QString& sinkDescription);
    bool isPlaying() const { return m_playing != nullptr; }

    // Why sinkDescription (empty: kDefaultSink) cannot be built into a sound output, in words for the
    // user; empty when it can. Nothing is opened: a device that is busy or away is found only by playing.
    static QString sinkProblem(const QString& sinkDescription);

signals:
    // A sound played to its end.
    void played();
    // A sound could not be played, in words for the user. Told for the first failure in a row only:
    // an alarm that keeps failing the same way is not told at every event. A sound that plays to its
    // end starts a new row.
    void failed(const QString& reason);

private:
    struct Home;
    struct Watch;
    struct Playing;
    class Worker;

    void finish(uint64_t number, const QString& reason);
    void giveUp(uint64_t number);
    // Hands the current sound to its worker to be stopped and lets the worker go.
    void letGo(int waitMs);
    void failLater(const QString& reason);
    void tell(const QString& reason);

    std::shared_ptr<Home> m_home;
    std::unique_ptr<Worker> m_worker;  // made again after one was let go
    std::shared_ptr<Playing> m_playing;
    uint64_t m_lastNumber = 0;
    bool m_failureTold = false;
};
