// The one main of the suites that need Qt: GoogleTest first, then the application the suite links
// for (plindo_qttest_widgets: a widget application on the X server; plindo_qttest_core: the core
// application, no display needed). Listing the tests, done at build time without a display, needs
// neither. What a suite sets up once (GStreamer, a message filter) it registers as a GoogleTest
// environment of its own.
#include <gtest/gtest.h>

#ifdef PLINDO_QTTEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// An X server started without -noreset (xvfb-run starts them so) resets when its last client leaves,
// and drops every connection still being set up at that moment. Tests that start and end by the
// dozen on one server meet such moments, and the application's connection dropped there ends the
// test in an abort ("could not connect to display"). This connection, made before the
// application's and made again when a reset took it, keeps the server from resetting until the
// application holds a connection of its own.
class ServerHold {
public:
    ServerHold()
    {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!std::getenv("DISPLAY") || (platform && *platform && std::strncmp(platform, "xcb", 3) != 0))
            return;
        // A reset takes milliseconds; a server that is not there is Qt's to tell about.
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_connection = xcb_connect(nullptr, nullptr);
            // The round trip makes sure the server counts the connection as a client.
            if (!xcb_connection_has_error(m_connection)) {
                std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
                if (!xcb_connection_has_error(m_connection))
                    return;
            }
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ServerHold()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

private:
    xcb_connection_t* m_connection = nullptr;
};

std::unique_ptr<TestApplication> NewApplication(int& argc, char** argv)
{
    const ServerHold hold;
    return std::make_unique<TestApplication>(argc, argv);
}

}  // namespace
#else
#include <QCoreApplication>

#include <memory>

using TestApplication = QCoreApplication;

namespace {

std::unique_ptr<TestApplication> NewApplication(int& argc, char** argv)
{
    return std::make_unique<TestApplication>(argc, argv);
}

}  // namespace
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const std::unique_ptr<TestApplication> application = NewApplication(argc, argv);
    return RUN_ALL_TESTS();
}
