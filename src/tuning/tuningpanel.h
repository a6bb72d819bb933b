#pragma once
// The "Tuning" window: the key histogram of the frame as delivered with the filter's band on it, the
// share of pixels the filter marks, and the collision counts of the last minute with Limiet. It only
// shows what the pipeline already has; its lines are bound to the thresholds of the settings model.
// Suggest offers a limit just above the counts of the last seconds (shown dashed on the chart), and
// a second click sets it.

#include "pixels/keyhistogram.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class KeyHistogramView;
class CollisionChart;
class SettingsModel;

class TuningPanel : public QWidget {
    Q_OBJECT

public:
    // Suggest looks at the counts of this last span, taken while the object keeps off the walls.
    static constexpr qint64 kSuggestSpanMs = 10000;

    explicit TuningPanel(QWidget* parent = nullptr);

    // The limit Suggest offers over counts whose highest is highest: a tenth more, at least 2 more,
    // so the noise of the picture alone stays under it.
    static int suggestedLimit(int32_t highest);

    // Shows the thresholds, the limit and Collision of settings from now on, and sets them when a line
    // is dragged or a value is typed.
    void bindTo(SettingsModel& settings);

    // A frame's keys as delivered, over pixels picture pixels.
    void setKeys(const KeyBins& bins, uint64_t pixels);
    void setThresholds(int high, int low);
    void addCollisionCount(qint64 atMs, int32_t count);
    void setCounting(bool on);
    void setLimit(int limit);

    KeyHistogramView* histogram() const { return m_histogram; }
    CollisionChart* chart() const { return m_chart; }
    QSpinBox* lowBox() const { return m_lowBox; }
    QSpinBox* highBox() const { return m_highBox; }
    QSpinBox* limitBox() const { return m_limitBox; }
    QSpinBox* fullBox() const { return m_fullBox; }
    QPushButton* suggestButton() const { return m_suggest; }
    QString markedText() const;
    QString chartText() const;

signals:
    void closedByUser();
    void lowDragged(int key);
    void highDragged(int key);
    void limitDragged(int limit);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshTexts();
    void suggestClicked();
    void withdrawSuggestion();

    KeyHistogramView* m_histogram = nullptr;
    CollisionChart* m_chart = nullptr;
    QCheckBox* m_logScale = nullptr;
    QSpinBox* m_lowBox = nullptr;
    QSpinBox* m_highBox = nullptr;
    QSpinBox* m_limitBox = nullptr;
    QSpinBox* m_fullBox = nullptr;
    QPushButton* m_suggest = nullptr;
    QLabel* m_marked = nullptr;
    QLabel* m_chartSummary = nullptr;
    KeyBins m_bins{};
    uint64_t m_pixels = 0;
    int m_high = 0;
    int m_low = 0;
};
