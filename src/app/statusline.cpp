/*
 * Builds one line of text from separately stored parts and shows it in a label. Each setter stores
 * its part; most rebuild the line at once through refresh(), while frameShown() and setRun(),
 * which can come with every frame, only set m_dirty and leave the rebuild to the timer. The frame
 * rate is counted in a window that frameShown() closes when frames come and the timer closes when
 * they stop. currentText() refreshes first, so a reader does not get a line that still waits for
 * the timer.
 */
#include "app/statusline.h"

#include <QTimer>

namespace {
constexpr int kRefreshMs = 500;
// Frames per second are counted over at least this long, so the figure does not flicker.
constexpr qint64 kRateWindowMs = 1000;
}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent)
{
    setObjectName("statusLine");
    setTextFormat(Qt::PlainText);
    setIndent(6);
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Without frames the rate falls to what was really shown, down to 0 while the source is away.
        if (m_window.elapsed() >= kRateWindowMs + kRefreshMs) {
            // With 3 frames in a window of 1500 ms this gives 2.0; the next window, without a
            // frame, gives 0.0. The extra kRefreshMs in the condition leaves the closing of the
            // window to frameShown() while frames still come.
            m_framesPerSecond = m_framesInWindow * 1000.0 / double(m_window.elapsed());
            m_framesInWindow = 0;
            m_window.restart();
            m_dirty = true;
        }
        if (m_dirty)
            refresh();
    });
    m_timer->start();
    m_window.start();
    refresh();
}

// Starts the figures afresh, so that frames of the former source do not count for the new one. The
// interval of -1 hides rate and timing until the second frame; the signal text stays until
// clearSignal() or the next signal message.
void StatusLine::setSource(const QString& text)
{
    m_source = text;
    m_framesInWindow = 0;
    m_framesPerSecond = 0.0;
    m_intervalMs = -1.0;
    m_intervalKnown = false;
    m_window.restart();
    refresh();
}

void StatusLine::frameShown(double intervalMs, int processingMs)
{
    // The first frame of a source has no frame before it: its interval reaches back to the last one
    // of whatever ran before, or to the start.
    if (m_intervalKnown)
        m_intervalMs = intervalMs;
    m_intervalKnown = true;
    m_processingMs = processingMs;
    ++m_framesInWindow;
    const qint64 elapsed = m_window.elapsed();
    if (elapsed >= kRateWindowMs) {
        // 30 frames in 1010 ms read as 29.7: the division is by the time that really passed, not
        // by the nominal window.
        m_framesPerSecond = m_framesInWindow * 1000.0 / double(elapsed);
        m_framesInWindow = 0;
        m_window.restart();
    }
    m_dirty = true;
}

void StatusLine::setSnapshot(const QString& text)
{
    m_snapshot = text;
    refresh();
}

// Shares m_signal with sourceBack(), so the later of the two messages replaces the earlier one.
void StatusLine::sourceLost(const QDateTime& since, const QString& reason)
{
    const QString why = reason.isEmpty() ? QString() : ": " + reason;
    m_signal = QString("No signal since %1%2, retrying").arg(since.toString("HH:mm:ss"), why);
    refresh();
}

void StatusLine::sourceBack(const QDateTime& since, qint64 awaySeconds)
{
    m_signal = QString("Back since %1 after %2 s").arg(since.toString("HH:mm:ss")).arg(awaySeconds);
    refresh();
}

void StatusLine::clearSignal()
{
    m_signal.clear();
    refresh();
}

void StatusLine::setRun(const QString& text)
{
    if (text == m_run)
        return;
    m_run = text;
    // The run's clock moves with every frame: the line is repainted on its own timer.
    m_dirty = true;
}

void StatusLine::setReview(const QString& text)
{
    m_review = text;
    refresh();
}

void StatusLine::setRecording(const QString& text)
{
    if (text == m_recording)
        return;
    m_recording = text;
    refresh();
}

void StatusLine::setProblem(const QString& text)
{
    m_problem = text;
    refresh();
}

// True scale 1.5 reads "zoom 150 %", a fitted 1.25 reads "zoom 1.25x fit". The finished texts are
// compared, so a change too small to show costs no refresh.
void StatusLine::setZoom(double factor, bool trueScale)
{
    const QString text = trueScale ? QString("zoom %1 %").arg(factor * 100.0, 0, 'f', 0)
                                   : QString("zoom %1x fit").arg(factor, 0, 'g', 3);
    if (text == m_zoom)
        return;
    m_zoom = text;
    refresh();
}

void StatusLine::setAlarm(bool alarm)
{
    if (alarm == m_alarm)
        return;
    m_alarm = alarm;
    refresh();
}

void StatusLine::addStartProblem(const QString& text)
{
    m_startProblems << text;
    refresh();
}

void StatusLine::setSettingsProblem(const QString& text)
{
    m_settingsProblem = text;
    refresh();
}

void StatusLine::setInstanceName(const QString& name)
{
    m_instanceName = name;
    refresh();
}

QString StatusLine::currentText()
{
    refresh();
    return text();
}

// Joins the parts that have something to say, in a fixed order. The text is set only when it
// differs, which spares the label a repaint.
void StatusLine::refresh()
{
    m_dirty = false;
    QStringList parts;
    if (!m_instanceName.isEmpty())
        parts << m_instanceName;
    if (!m_review.isEmpty())
        parts << m_review;
    parts << (m_source.isEmpty() ? QStringLiteral("Not connected") : m_source);
    if (!m_signal.isEmpty())
        parts << m_signal;
    if (m_alarm)
        parts << QStringLiteral("Alarm");
    if (!m_run.isEmpty())
        parts << m_run;
    if (m_intervalMs >= 0.0) {
        parts << QString("%1 frames/s shown").arg(m_framesPerSecond, 0, 'f', 1);
        parts << QString("interval %1 ms, processing %2 ms").arg(m_intervalMs, 0, 'f', 1).arg(m_processingMs);
    }
    if (!m_recording.isEmpty())
        parts << m_recording;
    if (!m_zoom.isEmpty())
        parts << m_zoom;
    if (!m_snapshot.isEmpty())
        parts << m_snapshot;
    if (!m_problem.isEmpty())
        parts << m_problem;
    if (!m_settingsProblem.isEmpty())
        parts << m_settingsProblem;
    parts << m_startProblems;
    const QString line = parts.join(QStringLiteral("   |   "));
    if (line != text())
        setText(line);
}
