// The one main of the suites that need Qt: GoogleTest first, then the application the suite links
// for (plindo_qttest_widgets: a widget application on the X server; plindo_qttest_core: the core
// application, no display needed). Listing the tests, done at build time without a display, needs
// neither. What a suite sets up once (GStreamer, a message filter) it registers as a GoogleTest
// environment of its own.
#include <gtest/gtest.h>

#ifdef PLINDO_QTTEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
