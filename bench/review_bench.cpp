// The Events window on an events.csv of 100,000 lines: the time from asking for the file to the table
// shown with it, and the time a filter takes to narrow it and repaint, each repeated; the limits are
// 1 s to open and 100 ms to filter. Needs an X display (xvfb-run) or QT_QPA_PLATFORM=offscreen.
#include "review/eventbrowser.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kLines = 100000;
// Odd, so that after sorting the median is a measured value: ms[7 / 2] is ms[3], with three runs
// on either side.
constexpr int kRepeats = 7;

// Lines as the watch writes them: alarms with their clips and snapshots, their ends, snapshots, runs.
void writeEvents(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail,clip,duration,frames,run,"
               "video_time,frame,zone\n");
    QByteArray lines;
    for (int i = 0; i < kLines; ++i) {
        const int s = i % 60, m = (i / 60) % 60, h = (i / 3600) % 24, d = 1 + (i / 86400);
        const QByteArray time = QString::asprintf("2027-01-%02dT%02d:%02d:%02d.%03d+01:00", d, h, m, s, i % 1000).toLatin1();
        const QByteArray run = QByteArray::number(1 + i / 1000);
        // The four kinds take turns, so a filter to one of them keeps 25,000 of the 100,000 lines.
        switch (i % 4) {
        case 0:
            lines += time + ",alarm,120,100,200,150,snap" + QByteArray::number(i) + ".bmp,,,alarm-20270101-" +
                QByteArray::number(i) + ".mkv,,," + run + ",,,\n";
            break;
        case 1: lines += time + ",alarm end,180,,,,,,,alarm-20270101-" + QByteArray::number(i - 1) + ".mkv,3.5,40," + run + ",,,\n"; break;
        // The comma inside the quotes belongs to the zone, so the reader has to handle quoted
        // fields to keep the 16 columns in place.
        case 2: lines += time + ",zone alarm,9,,,,,,,,,," + run + ",,,\"left, arm\"\n"; break;
        default: lines += time + ",snapshot,,,,,snap" + QByteArray::number(i) + ".bmp,,\"a detail, quoted\",,,," + run + ",,,\n"; break;
        }
    }
    file.write(lines);
}

// Takes its own copy of the times, as it sorts them, and needs at least one. The median alone
// decides the verdict, which is printed and does not change the exit code.
void report(const char* what, std::vector<double> ms, double limitMs)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s min %7.1f ms  median %7.1f ms  max %7.1f ms  (limit %.0f ms: %s)\n", what, ms.front(),
        ms[ms.size() / 2], ms.back(), limitMs, ms[ms.size() / 2] <= limitMs ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    writeEvents(dir.filePath("events.csv"));

    EventBrowser browser;
    browser.show();
    std::vector<double> open, filter, unfilter;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        QElapsedTimer clock;
        clock.start();
        bool loaded = false;
        // Connected before load() so that the signal cannot be missed. The lambda writes to this
        // pass's local flag, hence the disconnect before the pass ends.
        const auto connection = QObject::connect(&browser, &EventBrowser::loadedFile, [&] { loaded = true; });
        browser.load(dir.path());
        while (!loaded)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        // repaint() paints at once, where update() would only queue it, so the painting falls
        // inside the measured time.
        browser.table().viewport()->repaint();
        open.push_back(double(clock.nsecsElapsed()) / 1e6);
        QObject::disconnect(connection);
        // A short read would make the times look better than they are, so it ends the benchmark
        // with exit code 1.
        if (browser.model().allRows() != std::size_t(kLines)) {
            std::fprintf(stderr, "read %zu lines of %d\n", browser.model().allRows(), kLines);
            return 1;
        }

        auto* kind = browser.findChild<QComboBox*>("EventsKind");
        clock.restart();
        kind->setCurrentText("zone alarm");
        // QComboBox emits activated only for a user's choice, not when code sets the entry, so it
        // is emitted by hand.
        emit kind->activated(kind->currentIndex());
        browser.table().viewport()->repaint();
        filter.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        // Going back to the first entry also lets the next pass load with the same filter as the
        // first.
        kind->setCurrentIndex(0);
        emit kind->activated(0);
        browser.table().viewport()->repaint();
        unfilter.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("events.csv of %d lines, %d repeats\n", kLines, kRepeats);
    report("open (read, model, first paint)", open, 1000);
    report("filter to one kind of four", filter, 100);
    report("filter back to everything", unfilter, 100);
    return 0;
}
