#pragma once
// What the capture tests share: waiting on the event loop with a bound, free loopback ports, and
// producers, gst-launch-1.0 processes that serve a test picture on the loopback address. Every
// producer is a child of the test, ended by it, and dies with it if the test itself dies.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the event loop for ms, to see that nothing more happens.
inline void runFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
inline int freeLoopbackPort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

inline QString gstLaunch()
{
    return QStandardPaths::findExecutable("gst-launch-1.0");
}

class Producer {
public:
    explicit Producer(QString description) : m_description(std::move(description))
    {
        m_process.setProgram(gstLaunch());
        m_process.setArguments(QStringList{"-q"} + QProcess::splitCommand(m_description));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // Dies with the test, whatever ends it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~Producer() { kill(); }

    bool start()
    {
        m_process.start();
        return m_process.waitForStarted(5000);
    }
    // As a crash or a pulled cable would: no goodbye to the receiver.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        resume();
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Frozen: alive, but sending nothing.
    void pause()
    {
        if (m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), SIGSTOP);
    }
    void resume()
    {
        if (m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), SIGCONT);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QString m_description;
    QProcess m_process;
};
