// Clip on alarm with the zones' own alarms: the main alarm and a zone's overlap, and the clip they
// share runs on until the last of them has ended. Through the real recorder into a temporary folder.
#include "sinks/clipsink.h"

#include "events/eventchannel.h"
#include "record/recorder.h"
#include "settings/settingsmodel.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/waitfor.h"

#include <vector>

namespace {

constexpr int64_t kFrameMs = 40;

TEST(ClipSinkTest, AClipRunsOnUntilTheLastAlarmGoingOnHasEnded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SettingsModel settings;
    settings.setRecordClips(true);
    settings.setRecordBefore(0);
    settings.setRecordAfter(1);
    Recorder recorder(settings);
    recorder.setWorkFolder(folder.path());
    recorder.start();
    EventChannel channel;
    ClipSink sink(recorder, channel, {});
    QSignalSpy saved(&recorder, &Recorder::fileSaved);

    const std::vector<uint8_t> frame(640 * 480 * 3, 90);
    const auto timeOf = [](int n) { return 1000000 + n * kFrameMs; };
    const auto push = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            recorder.pushFrame(frame.data(), frame.size(), timeOf(n));
            ASSERT_TRUE(WaitFor([&] { return recorder.framesIn() - recorder.framesEncoded() < 8; }, 5000));
        }
    };
    const auto take = [&](EventKind kind, int n, const QString& zone = QString()) {
        Event event;
        event.kind = kind;
        event.frameMs = timeOf(n);
        event.time = QDateTime::currentDateTime();
        event.zone = zone;
        sink.take(event);
        return event.clip;
    };

    push(0, 10);
    const QString clip = take(EventKind::Alarm, 9);
    ASSERT_FALSE(clip.isEmpty());
    push(10, 15);
    EXPECT_EQ(take(EventKind::ZoneAlarm, 14, "goal"), clip);  // the same clip
    push(15, 20);
    take(EventKind::AlarmEnd, 19);
    push(20, 70);  // 2 s past the main alarm's end: the zone's goes on, and so does the clip
    EXPECT_EQ(saved.count(), 0);
    take(EventKind::ZoneAlarmEnd, 69, "goal");
    push(70, 110);  // past the after-time of the last end
    WAIT_EQ(saved.count(), 1, 5000);
    const auto file = saved.at(0).at(0).value<RecordedFile>();
    EXPECT_EQ(file.name, clip);
    EXPECT_GE(file.durationMs, (69 - 9) * kFrameMs + 1000 - 100);
    recorder.finish();
}

}  // namespace
