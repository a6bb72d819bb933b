// The Tuning window as a tool window of the main window, under a real window manager (ctest starts
// one): it comes up above the main window, beside it or clear of the view's buttons, goes and comes
// back with it, and the Tuning button shows whether it is open.
#include "app/plindoform.h"
#include "frames/glblitfrm.h"
#include "settings/settingsmodel.h"
#include "tuning/tuningpanel.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "support/mainwindowtest.h"
#include "support/testpictures.h"
#include "support/waitfor.h"

namespace {

// The managed windows from bottom to top, as the window manager stacks them.
QList<quint64> stacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    xprop.waitForFinished();
    QList<quint64> ids;
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    for (const QString& part : out.section('#', 1).split(',', Qt::SkipEmptyParts))
        ids << part.trimmed().toULongLong(nullptr, 16);
    return ids;
}

class ToolWindowTest : public InWorkingFolderTest { };

}  // namespace

TEST_F(ToolWindowTest, TuningStaysAboveTheMainWindowAndGoesWithIt)
{
    writeMaze({});
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[tuning]\nopen=1\n");
    }
    window = std::make_unique<TPlindofrm>(TPlindofrm::Options{settingsPath()});
    TPlindofrm& w = *window;
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    WAIT_TRUE(w.Tuning->isVisible(), 5000);
    EXPECT_TRUE(w.butuning->isCheckable());
    EXPECT_TRUE(w.butuning->isChecked());

    // Above the main window, and never over the view's zoom buttons.
    WAIT_TRUE(stacking().contains(w.Tuning->winId()) && stacking().contains(w.winId()), 5000);
    const QList<quint64> order = stacking();
    EXPECT_GT(order.indexOf(w.Tuning->winId()), order.indexOf(w.winId()));
    QTest::qWait(200);
    QRect zoomButtons;
    for (QWidget* button : std::initializer_list<QWidget*>{w.ViewFrame->buzoomplus, w.ViewFrame->buzoomminus,
             w.ViewFrame->budetailminus, w.ViewFrame->dudetailplus, w.ViewFrame->buStandaard})
        zoomButtons |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_FALSE(w.Tuning->frameGeometry().intersects(zoomButtons))
        << "tuning at " << w.Tuning->frameGeometry().x() << "," << w.Tuning->frameGeometry().y() << " buttons "
        << zoomButtons.x() << "," << zoomButtons.y() << " " << zoomButtons.width() << "x" << zoomButtons.height();

    // Minimised with the main window and back with it; its setting stays.
    w.showMinimized();
    WAIT_TRUE(!w.Tuning->isVisible(), 5000);
    EXPECT_TRUE(w.Settings->tuningOpen());
    w.showMaximized();
    w.activateWindow();
    WAIT_TRUE(w.Tuning->isVisible(), 5000);

    // The button closes it and shows that it is closed.
    QTest::mouseClick(w.butuning, Qt::LeftButton);
    EXPECT_FALSE(w.Tuning->isVisible());
    EXPECT_FALSE(w.butuning->isChecked());
    EXPECT_FALSE(w.Settings->tuningOpen());
    QTest::mouseClick(w.butuning, Qt::LeftButton);
    WAIT_TRUE(w.Tuning->isVisible(), 5000);
}
