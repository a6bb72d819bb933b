#pragma once
// The line under the window: what is running, whether its signal is away or came back, how fast
// frames are shown, the last frame's interval and processing time, the last snapshot and a problem
// the watch goes on with, in the window's own font so that it reads at any zoom of the view. It
// repaints twice a second at most, whatever the frame rate.

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QStringList>

class QTimer;

class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setSource(const QString& text);
    // One frame was shown, after interval ms since the one before, and took processing ms.
    void frameShown(double intervalMs, int processingMs);
    void setSnapshot(const QString& text);
    // The source went away; since is its last frame: "No signal since HH:MM:SS, retrying", with the
    // reason before "retrying" when there is one to tell ("...: the camera is busy ..., retrying").
    void sourceLost(const QDateTime& since, const QString& reason = QString());
    // Frames came again at since, after awaySeconds: "Back since HH:MM:SS after N s".
    void sourceBack(const QDateTime& since, qint64 awaySeconds);
    void clearSignal();
    // The run going on, "Run N: MM:SS.s, K alarms"; empty when none.
    void setRun(const QString& text);
    // What is being recorded ("recording alarm clip"), or why recording pauses; empty clears.
    void setRecording(const QString& text);
    // Something that failed while the watch goes on (the event log cannot be written); empty clears.
    void setProblem(const QString& text);
    // The view's zoom: a factor of the fitted picture, or of true scale (1 = one picture pixel a screen pixel).
    void setZoom(double factor, bool trueScale);
    // The lamp is red: said in words too, for those who cannot tell red from green.
    void setAlarm(bool alarm);
    // Something found wrong at start that the watch goes on without (a maze of another size, settings
    // that cannot be read): each stays on the line for the whole run.
    void addStartProblem(const QString& text);
    // The settings file cannot be written: the values are kept in memory; empty clears.
    void setSettingsProblem(const QString& text);
    // What the view shows instead of the live picture ("Playing clip ..."); empty: the live picture.
    void setReview(const QString& text);
    // The instance's name, first on the line, so that two windows can be told apart; empty: none.
    void setInstanceName(const QString& name);

    // The text as it reads now, refreshed at once.
    QString currentText();

private:
    void refresh();

    QString m_source;
    QString m_signal;
    QString m_snapshot;
    QString m_problem;
    QString m_settingsProblem;
    QStringList m_startProblems;
    QString m_instanceName;
    QString m_zoom;
    QString m_recording;
    QString m_run;
    QString m_review;
    bool m_alarm = false;
    double m_intervalMs = -1.0;
    bool m_intervalKnown = false;  // a frame came since the source was set
    int m_processingMs = -1;
    qint64 m_framesInWindow = 0;
    double m_framesPerSecond = 0.0;
    QElapsedTimer m_window;
    QTimer* m_timer = nullptr;
    bool m_dirty = false;
};
