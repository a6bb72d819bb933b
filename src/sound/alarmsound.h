#pragma once
// The alarm's sound: a sound file of the user's or the built-in chime, played through the sink that
// the settings name. play() only starts it, on the thread of the frame's work, and never waits for
// it; how it ended comes back as a signal on this object's thread.

#include <QObject>
#include <QString>

#include <memory>

class AlarmSound : public QObject {
    Q_OBJECT

public:
    // The sink when the settings name none.
    static constexpr char kDefaultSink[] = "autoaudiosink";

    explicit AlarmSound(QObject* parent = nullptr);
    // Stops a sound that is still playing.
    ~AlarmSound() override;

    // Starts soundFile (empty: the built-in chime) through sinkDescription, a GStreamer sink
    // description such as "autoaudiosink" (empty: kDefaultSink), and returns at once. True when a sound was started:
    // played() or failed() follows. False when it was not: a sound is still playing (then this one is
    // skipped and nothing is told), or the file or the sink cannot be used (told by failed()).
    bool play(const QString& soundFile, const QString& sinkDescription);
    bool isPlaying() const { return m_playing != nullptr; }

signals:
    // A sound played to its end.
    void played();
    // A sound could not be played, in words for the user. Told for the first failure in a row only:
    // an alarm that keeps failing the same way is not told at every event. A sound that plays to its
    // end starts a new row.
    void failed(const QString& reason);

private:
    struct Watch;
    struct Playing;

    // Makes the pipeline of a sound; why it cannot be played, empty when it can.
    QString build(Playing& playing);
    void finish(const std::shared_ptr<Watch>& watch);
    // Lets the current sound go; why it failed, empty when it did not.
    QString stop();
    void failLater(const QString& reason);
    void tell(const QString& reason);

    std::unique_ptr<Playing> m_playing;
    bool m_failureTold = false;
};
