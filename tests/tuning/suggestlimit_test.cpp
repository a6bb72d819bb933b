// Suggest in the tuning window, clicked with the X server's own pointer as a user clicks it: the
// limit offered over the last seconds' counts, shown dashed on the chart, set only by the second
// click. On an X server of its own, so that moving its pointer disturbs no other suite.
#include "tuning/collisionchart.h"
#include "tuning/tuningpanel.h"

#include "settings/settingsmodel.h"

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "support/waitfor.h"

namespace {

// Moves the pointer onto the middle of widget and presses and releases its left button there.
void realClick(QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                              "click", "1"}),
        0);
}

// Pixels of the suggestion's blue along the chart's row at y, and how many times the row goes from
// blue to not blue: a dashed line has many such gaps, a solid one none.
std::pair<int, int> blueAlong(const QImage& image, int y, int fromX, int toX)
{
    int blue = 0, gaps = 0;
    bool was = false;
    for (int x = fromX; x < toX; ++x) {
        const QColor c = image.pixelColor(x, y);
        const bool is = c.blue() > 150 && c.red() < 60 && c.green() < 130;
        blue += is;
        gaps += was && !is;
        was = is;
    }
    return {blue, gaps};
}

TEST(SuggestLimit, MarginAboveTheHighestCount)
{
    struct Case {
        int highest;
        int limit;
    };
    for (const Case c : {Case{0, 2}, Case{5, 7}, Case{17, 19}, Case{20, 22}, Case{21, 24}, Case{100, 110},
             Case{SettingsModel::kLimitMaximum - 1, SettingsModel::kLimitMaximum}})
        EXPECT_EQ(TuningPanel::suggestedLimit(c.highest), c.limit) << c.highest;
}

TEST(SuggestLimit, FirstClickShowsTheOfferSecondSetsIt)
{
    SettingsModel settings;
    settings.setCollision(true);
    settings.setLimit(5);
    TuningPanel panel;
    panel.bindTo(settings);
    panel.resize(560, 420);
    panel.move(40, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    CollisionChart* chart = panel.chart();
    QPushButton* suggest = panel.suggestButton();

    // Without counts there is nothing to offer.
    realClick(suggest);
    QTest::qWait(100);
    EXPECT_FALSE(chart->suggestion());

    // A wall touched 11 s ago counts no more; of the last 10 s the highest is 17.
    panel.addCollisionCount(0, 60);
    for (int i = 0; i <= 100; ++i)
        panel.addCollisionCount(11000 + i * 100, i == 50 ? 17 : i % 9);
    realClick(suggest);
    WAIT_TRUE(chart->suggestion(), 2000);
    EXPECT_EQ(*chart->suggestion(), 19);
    EXPECT_EQ(suggest->text(), "Set 19");
    EXPECT_EQ(settings.limit(), 5) << "the offer is set before it is accepted";
    EXPECT_EQ(panel.limitBox()->value(), 5);

    // The chart shows it as a dashed line at its height, the limit's line staying where it was.
    const QImage drawn = chart->grab().toImage();
    const QRectF area = chart->plotArea();
    const auto [blue, gaps] = blueAlong(drawn, int(std::lround(chart->yOf(19))), int(area.left()) + 2,
        int(area.right()) - 2);
    EXPECT_GT(blue, area.width() / 4);
    EXPECT_GE(gaps, 5);
    EXPECT_EQ(blueAlong(drawn, int(std::lround(chart->yOf(5))), int(area.left()) + 2, int(area.right()) - 2).first, 0);

    // Counts go on coming; the second click sets what was shown.
    panel.addCollisionCount(21200, 40);
    realClick(suggest);
    WAIT_EQ(settings.limit(), 19, 2000);
    EXPECT_EQ(panel.limitBox()->value(), 19);
    EXPECT_FALSE(chart->suggestion());
    EXPECT_EQ(suggest->text(), "Suggest");
}

// An offer not taken goes when the limit is set another way, or the counting stops.
TEST(SuggestLimit, AnotherLimitOrCollisionOffWithdrawsTheOffer)
{
    SettingsModel settings;
    settings.setCollision(true);
    settings.setLimit(5);
    TuningPanel panel;
    panel.bindTo(settings);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.addCollisionCount(0, 8);

    panel.suggestButton()->click();
    ASSERT_EQ(panel.chart()->suggestion(), 10);
    settings.setLimit(30);
    EXPECT_FALSE(panel.chart()->suggestion());
    EXPECT_EQ(panel.suggestButton()->text(), "Suggest");
    panel.suggestButton()->click();  // a new offer, not the old one set
    EXPECT_EQ(settings.limit(), 30);
    ASSERT_EQ(panel.chart()->suggestion(), 10);

    settings.setCollision(false);
    EXPECT_FALSE(panel.chart()->suggestion());
    EXPECT_FALSE(panel.suggestButton()->isEnabled());
    EXPECT_EQ(settings.limit(), 30);
}

}  // namespace
