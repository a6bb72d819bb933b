#include "util/controlhelpers.h"
#include "util/panel.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QColor WindowColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window);
}

// The widget carries a background colour of its own rather than following its parent's.
bool HasOwnColor(const QWidget* widget)
{
    return widget->testAttribute(Qt::WA_SetPalette);
}

// A frame like the image viewer's: four panels along its edges, a panel nested in one of them,
// and a button, a label and a scroll bar inside the panels.
struct FrameTree {
    QWidget host;
    QFrame* frame = new QFrame(&host);
    Panel* panels[4];
    Panel* nested;
    QPushButton* button;
    QLabel* label;
    QScrollBar* bar;

    FrameTree()
    {
        for (auto& panel : panels)
            panel = new Panel(frame);
        nested = new Panel(panels[0]);
        button = new QPushButton(QStringLiteral("Zoom+"), panels[0]);
        label = new QLabel(QStringLiteral("5"), nested);
        bar = new QScrollBar(Qt::Horizontal, panels[3]);
    }
};

}  // namespace

TEST(ColorPanels, FrameColoursEveryPanelAndKeepsItsOwnColour)
{
    FrameTree tree;
    const QColor frameBefore = WindowColor(tree.frame);
    ColorPanels(tree.frame, Qt::black);

    for (Panel* panel : {tree.panels[0], tree.panels[1], tree.panels[2], tree.panels[3], tree.nested}) {
        EXPECT_EQ(WindowColor(panel), QColor(Qt::black));
        EXPECT_TRUE(HasOwnColor(panel));
        EXPECT_TRUE(panel->autoFillBackground());
    }
    // The frame draws its own background in the colour it had, and no longer follows its parent.
    EXPECT_EQ(WindowColor(tree.frame), frameBefore);
    EXPECT_TRUE(tree.frame->autoFillBackground());
    QPalette red = tree.host.palette();
    red.setColor(QPalette::Window, Qt::red);
    tree.host.setPalette(red);
    EXPECT_EQ(WindowColor(tree.frame), frameBefore);
    // The other controls got no colour of their own.
    for (QWidget* other : std::initializer_list<QWidget*>{tree.button, tree.label, tree.bar}) {
        EXPECT_FALSE(HasOwnColor(other));
        EXPECT_FALSE(other->autoFillBackground());
    }
}

TEST(ColorPanels, FormGetsTheColourAndSoDoItsPanels)
{
    QMainWindow form;
    auto* central = new QWidget(&form);
    form.setCentralWidget(central);
    auto* panel = new Panel(central);
    ColorPanels(&form, Qt::blue);
    EXPECT_EQ(WindowColor(&form), QColor(Qt::blue));
    EXPECT_EQ(WindowColor(panel), QColor(Qt::blue));
    EXPECT_TRUE(HasOwnColor(panel));
}

TEST(ColorPanels, ControlWithoutChildrenChangesOnlyWhenPanelOrForm)
{
    Panel panel;
    ColorPanels(&panel, Qt::black);
    EXPECT_EQ(WindowColor(&panel), QColor(Qt::black));

    // A frame not yet placed anywhere is a top-level widget, but not a form.
    QFrame loneFrame;
    const QColor frameBefore = WindowColor(&loneFrame);
    ColorPanels(&loneFrame, Qt::black);
    EXPECT_EQ(WindowColor(&loneFrame), frameBefore);
    EXPECT_FALSE(HasOwnColor(&loneFrame));

    QWidget host;
    auto* button = new QPushButton(&host);
    ColorPanels(button, Qt::black);
    EXPECT_FALSE(HasOwnColor(button));
}

TEST(SetPositionSilently, MovesWithinRangeWithoutTheHandlerAndKeepsItAttached)
{
    struct Case {
        int position;
        int expected;
    };
    for (const Case c : {Case{250, 250}, Case{-800, -500}, Case{5000, 1000}, Case{-500, -500}}) {
        QScrollBar bar(Qt::Horizontal);
        bar.setRange(-500, 1000);
        bar.setValue(0);
        int handled = 0;
        QObject::connect(&bar, &QScrollBar::valueChanged, [&handled] { ++handled; });

        SetPositionSilently(&bar, c.position);
        EXPECT_EQ(bar.value(), c.expected) << c.position;
        EXPECT_EQ(handled, 0) << c.position;
        EXPECT_FALSE(bar.signalsBlocked());

        // A move by the user afterwards reaches the handler as before.
        bar.setValue(100);
        EXPECT_EQ(handled, 1) << c.position;
    }
}

TEST(SetPositionSilently, BarWithoutHandlerJustMoves)
{
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 112);
    SetPositionSilently(&bar, 62);
    EXPECT_EQ(bar.value(), 62);
}

TEST(RoundToPosition, HalvesGoToTheEvenNeighbour)
{
    struct Case {
        long double value;
        int32_t expected;
    };
    const Case cases[] = {
        {0.5L, 0},
        {1.5L, 2},
        {2.5L, 2},
        {-0.5L, 0},
        {-1.5L, -2},
        {249.9999L, 250},
        {250.5L, 250},
        {251.5L, 252},
        {-500.4L, -500},
        {std::numeric_limits<long double>::quiet_NaN(), 0},
        {1e20L, std::numeric_limits<int32_t>::max()},
        {-std::numeric_limits<long double>::infinity(), std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundToPosition(c.value), c.expected) << static_cast<double>(c.value);
}
