#pragma once
// What the app benchmarks ask of other processes: the maze from the assets generator, a process's
// processor time, the machine's load, and an X server of their own.

#include <QProcess>
#include <QString>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace benchprocess {

// The maze mask the program ships with, made by the assets generator in folder.
inline bool makeAssets(const QString& folder)
{
    QProcess generator;
    generator.setStandardOutputFile(QProcess::nullDevice());
    generator.start(PLINDO_MAKEASSETS, {folder});
    return generator.waitForFinished() && generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0;
}

// Processor time of a process so far, in seconds: its CPU clock (user and system time, to the
// nanosecond; a clock tick of /proc/PID/stat, 10 ms, is a few percent of what a process here uses in
// an interval of a second), else /proc in ticks; empty once it is gone.
inline std::optional<double> cpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec now;
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &now) == 0)
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) { }
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// In a forked child: becomes the program args[0], looked up on the path, with the arguments after
// it; ends with status 127 when it cannot.
[[noreturn]] inline void execOrExit(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The load averages of 1, 5 and 15 minutes, as the kernel writes them.
inline std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// An X server of its own, which writes its display number to readyFd once it accepts clients; the
// descriptor must stay open in it.
inline std::vector<std::string> xvfbCommand(int readyFd)
{
    return {
        "Xvfb", "-displayfd", std::to_string(readyFd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
}

// What that server wrote to readyFd, as ":N"; empty when it wrote nothing (it did not start). Closes
// readyFd.
inline std::string readDisplay(int readyFd)
{
    std::string number;
    char c;
    while (read(readyFd, &c, 1) == 1 && c != '\n')
        number += c;
    close(readyFd);
    return number.empty() ? std::string() : ":" + number;
}

}  // namespace benchprocess
