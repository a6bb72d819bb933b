/*
 * Lays out the tuning window and ties its two charts and their value boxes to the settings. Once
 * bindTo() has run, a dragged line or a typed value goes to the settings model first, and the
 * model's change signal comes back through setThresholds() or setLimit() to move both line and
 * box. The last bins, the pixel total and the thresholds are kept here, so the marked share can be
 * worked out again when any of them changes. A suggested limit is held by the chart, and its
 * presence decides what a click on the button does.
 */
#include "tuning/tuningpanel.h"

#include "tuning/collisionchart.h"
#include "tuning/keyhistogramview.h"

#include "settings/settingsmodel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QSpinBox* valueBox(QWidget* parent, const char* name, int largest)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, largest);
    return box;
}

// The window's own word for a value, then its box.
void addValue(QHBoxLayout* row, QWidget* parent, const char* caption, QSpinBox* box)
{
    auto* label = new QLabel(caption, parent);
    label->setBuddy(box);
    row->addWidget(label);
    row->addWidget(box);
    row->addSpacing(12);
}
}  // namespace

TuningPanel::TuningPanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName("tuningPanel");
    setWindowTitle("Tuning");
    m_histogram = new KeyHistogramView(this);
    m_chart = new CollisionChart(this);
    m_logScale = new QCheckBox("Log scale", this);
    m_logScale->setObjectName("logScale");
    m_marked = new QLabel(this);
    m_marked->setObjectName("marked");
    m_chartSummary = new QLabel(this);
    m_chartSummary->setObjectName("chartSummary");
    m_lowBox = valueBox(this, "lowBox", SettingsModel::kThresholdMaximum);
    m_highBox = valueBox(this, "highBox", SettingsModel::kThresholdMaximum);
    m_limitBox = valueBox(this, "limitBox", SettingsModel::kLimitMaximum);
    m_fullBox = valueBox(this, "fullBox", SettingsModel::kFullMaximum);
    m_fullBox->setMinimum(SettingsModel::kFullMinimum);
    m_fullBox->setToolTip("Full: a pixel whose blue and green are both at or above it is the object's, for the count "
                          "and the object's position. 255 takes only exact white; lower it for a camera or a "
                          "recording whose white is below 255.");
    m_suggest = new QPushButton("Suggest", this);
    m_suggest->setObjectName("suggestButton");
    m_suggest->setToolTip(QString("Offers a Limiet just above the counts of the last %1 s, shown dashed on the chart; "
                                  "click again to set it. Use it while the object keeps off the walls.")
                              .arg(kSuggestSpanMs / 1000));
    // Matches the chart, which starts without counting; setCounting() enables the button.
    m_suggest->setEnabled(false);

    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(new QLabel("Filter key ((3R + G) >> 2) - B of the frame as delivered", this), 1);
    keyRow->addWidget(m_logScale);
    auto* thresholdRow = new QHBoxLayout;
    addValue(thresholdRow, this, "Drempellow", m_lowBox);
    addValue(thresholdRow, this, "Drempelhigh", m_highBox);
    thresholdRow->addWidget(m_marked, 1);
    auto* limitRow = new QHBoxLayout;
    addValue(limitRow, this, "Full", m_fullBox);
    addValue(limitRow, this, "Limiet", m_limitBox);
    limitRow->addWidget(m_suggest);
    limitRow->addSpacing(12);
    limitRow->addWidget(m_chartSummary, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(keyRow);
    layout->addWidget(m_histogram, 1);
    layout->addLayout(thresholdRow);
    layout->addWidget(new QLabel("Collision count of every frame (blue and green at or above Full on the walls), with Limiet", this));
    layout->addWidget(m_chart, 1);
    layout->addLayout(limitRow);

    connect(m_logScale, &QCheckBox::toggled, m_histogram, &KeyHistogramView::setLogScale);
    connect(m_histogram, &KeyHistogramView::lowDragged, this, &TuningPanel::lowDragged);
    connect(m_histogram, &KeyHistogramView::highDragged, this, &TuningPanel::highDragged);
    connect(m_chart, &CollisionChart::limitDragged, this, &TuningPanel::limitDragged);
    connect(m_suggest, &QPushButton::clicked, this, &TuningPanel::suggestClicked);
    // Reads the chart and writes both labels, so it has to come after they are made.
    refreshTexts();
}

int TuningPanel::suggestedLimit(int32_t highest)
{
    // The tenth is rounded up: 35 gives 44 / 10 = 4 and so 39, while 5 gives 1, raised to 2, and
    // so 7. The cap keeps the offer within the range of the limit box.
    const int margin = std::max(2, (highest + 9) / 10);
    return std::min(highest + margin, SettingsModel::kLimitMaximum);
}

void TuningPanel::suggestClicked()
{
    // The first click makes an offer and the second takes it; the chart's suggestion is the only
    // state that tells them apart.
    if (const std::optional<int> offered = m_chart->suggestion()) {
        // setLimit() leaves an offer equal to the new limit standing, so it is withdrawn here. The
        // value was copied out first, as the withdrawal clears it in the chart.
        withdrawSuggestion();
        setLimit(*offered);  // through the box to the settings, as a typed value
        return;
    }
    const std::optional<int32_t> highest = m_chart->largestWithin(kSuggestSpanMs);
    // Counting can be on before the first frame has come; the click then does nothing.
    if (!highest)
        return;
    const int offered = suggestedLimit(*highest);
    m_chart->setSuggestion(offered);
    m_suggest->setText(QString("Set %1").arg(offered));
}

void TuningPanel::withdrawSuggestion()
{
    m_chart->setSuggestion(std::nullopt);
    m_suggest->setText("Suggest");
}

// Bind a panel once, since a second call would double each connection. The connections pass on
// later changes only, which is why the current values are also shown explicitly.
void TuningPanel::bindTo(SettingsModel& settings)
{
    // The lines and the boxes are the settings: a drag or a typed value sets the value, and a value
    // set anywhere moves its line and its box. The model signals only real changes, so a box that
    // shows the value it just set goes no further.
    connect(this, &TuningPanel::highDragged, &settings, &SettingsModel::setThresholdHigh);
    connect(this, &TuningPanel::lowDragged, &settings, &SettingsModel::setThresholdLow);
    connect(this, &TuningPanel::limitDragged, &settings, &SettingsModel::setLimit);
    connect(m_highBox, &QSpinBox::valueChanged, &settings, &SettingsModel::setThresholdHigh);
    connect(m_lowBox, &QSpinBox::valueChanged, &settings, &SettingsModel::setThresholdLow);
    connect(m_limitBox, &QSpinBox::valueChanged, &settings, &SettingsModel::setLimit);
    connect(m_fullBox, &QSpinBox::valueChanged, &settings, &SettingsModel::setFull);
    connect(&settings, &SettingsModel::fullChanged, m_fullBox, &QSpinBox::setValue);
    m_fullBox->setValue(settings.full());
    // Each change signal tells of one threshold, but setThresholds() takes the pair, so both are
    // read afresh from the model.
    const auto showThresholds = [this, &settings] { setThresholds(settings.thresholdHigh(), settings.thresholdLow()); };
    connect(&settings, &SettingsModel::thresholdHighChanged, this, showThresholds);
    connect(&settings, &SettingsModel::thresholdLowChanged, this, showThresholds);
    connect(&settings, &SettingsModel::limitChanged, this, &TuningPanel::setLimit);
    connect(&settings, &SettingsModel::collisionChanged, this, &TuningPanel::setCounting);
    showThresholds();
    setLimit(settings.limit());
    setCounting(settings.collision());
}

void TuningPanel::setKeys(const KeyBins& bins, uint64_t pixels)
{
    // Kept as a copy, since a threshold can move without a new frame and the marked pixels are
    // then counted again over these bins.
    m_bins = bins;
    m_pixels = pixels;
    m_histogram->setBins(bins);
    refreshTexts();
}

void TuningPanel::setThresholds(int high, int low)
{
    m_high = high;
    m_low = low;
    // The histogram takes the low threshold first, the reverse of this method's order; both are
    // ints, so the compiler would not notice a swap.
    m_histogram->setThresholds(low, high);
    m_highBox->setValue(high);
    m_lowBox->setValue(low);
    refreshTexts();
}

void TuningPanel::addCollisionCount(qint64 atMs, int32_t count)
{
    m_chart->addCount(atMs, count);
    refreshTexts();
}

// Switching off empties the chart, so an offer based on those counts goes with it.
void TuningPanel::setCounting(bool on)
{
    m_chart->setCounting(on);
    m_suggest->setEnabled(on);
    if (!on)
        withdrawSuggestion();
    refreshTexts();
}

void TuningPanel::setLimit(int limit)
{
    // A limit set another way (a drag, a typed value, the main window) withdraws the offer.
    if (m_chart->suggestion() && *m_chart->suggestion() != limit)
        withdrawSuggestion();
    m_chart->setLimit(limit);
    // When bound, a changed box sends the value to the settings, and the model's answer calls this
    // method again; it ends there because chart and box already hold the value.
    m_limitBox->setValue(limit);
    refreshTexts();
}

void TuningPanel::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Only the user's own close: the window also closes with the main window, and then it was open.
    if (event->spontaneous())
        emit closedByUser();
}

QString TuningPanel::markedText() const
{
    return m_marked->text();
}

QString TuningPanel::chartText() const
{
    return m_chartSummary->text();
}

void TuningPanel::refreshTexts()
{
    const uint64_t marked = CountMarkedKeys(m_bins, m_high, m_low);
    // With no pixels yet the share is 0 instead of a division by zero. 1234 marked of 50000 gives
    // 2.468, shown as 2.5 %.
    const double share = m_pixels ? 100.0 * double(marked) / double(m_pixels) : 0.0;
    const QString markedLine = QString("marked: %1 pixels (%2 %)").arg(marked).arg(share, 0, 'f', 1);
    // This runs for every frame, so a label is touched only when its text differs.
    if (m_marked->text() != markedLine)
        m_marked->setText(markedLine);
    const QString summary = m_chart->summary();
    if (m_chartSummary->text() != summary)
        m_chartSummary->setText(summary);
}
