#pragma once
// The line under the window: what is running, how fast frames are shown, the last frame's interval
// and processing time, and the last snapshot, in the window's own font so that it reads at any zoom
// of the view. It repaints twice a second at most, whatever the frame rate.

#include <QElapsedTimer>
#include <QLabel>
#include <QString>

class QTimer;

class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setSource(const QString& text);
    // One frame was shown, after interval ms since the one before, and took processing ms.
    void frameShown(double intervalMs, int processingMs);
    void setSnapshot(const QString& text);

    // The text as it reads now, refreshed at once.
    QString currentText();

private:
    void refresh();

    QString m_source;
    QString m_snapshot;
    double m_intervalMs = -1.0;
    int m_processingMs = -1;
    qint64 m_framesInWindow = 0;
    double m_framesPerSecond = 0.0;
    QElapsedTimer m_window;
    QTimer* m_timer = nullptr;
    bool m_dirty = false;
};
