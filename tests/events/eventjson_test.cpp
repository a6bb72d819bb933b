// The event's JSON and the watch's status: every column by its header name with the field's raw text,
// whatever the field holds, and a line any JSON reader takes whole.

#include "events/eventjson.h"
#include "events/eventline.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// A parse error is recorded as a failure but does not stop the test: the document is then null and
// its object empty, so the checks on its keys go on without a crash.
QJsonObject parsed(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json.toStdString();
    return document.object();
}

}  // namespace

TEST(EventJson, HostileFieldsArriveAsTheirRawTextOnOneLine)
{
    // Built one character at a time because the first is U+0000, which would end a C string
    // literal.
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    // The last case, put in without escaping, would end its own string and bring a "seq" of 0 with
    // it; the checks on the number of keys and on 42 guard against that.
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"a formula", "=HYPERLINK(\"http://x\")"},
        {"an apostrophe first", "'quoted"},
        {"quotes and commas", "a,\"b\",c"},
        {"backslashes", "C:\\new\\table"},
        {"line breaks and a tab", "one\ntwo\r\nthree\tfour"},
        {"every control character", controls + QChar(0x7f)},
        {"beyond ASCII", QString::fromUtf8("K\u00e4fig \u2713 \U0001D11E")},
        {"a closing brace and key", "\"},\"seq\":0,\"x\":{\""},
    };
    const QStringList names = QString::fromLatin1(kEventLogHeader).split(',');
    for (const auto& c : cases) {
        Event event;
        event.kind = EventKind::ZoneAlarm;
        // Clocks in much of Europe skip from 2:00 to 3:00 on this day. The fixed offset of 7200
        // seconds keeps 2:30 a real time, written with +02:00 whatever the zone of the machine.
        event.time = QDateTime(QDate(2026, 3, 29), QTime(2, 30, 0, 5), QTimeZone(7200));
        event.count = 17;
        event.limit = -3;
        event.durationMs = 2533;
        event.snapshot = c.text;
        event.source = c.text;
        event.detail = c.text;
        event.clip = c.text;
        event.zone = c.text;
        const QByteArray json = eventJson(event, c.text, 42);
        EXPECT_FALSE(json.contains('\n')) << c.what;
        const QJsonObject object = parsed(json);
        // One key for each column of the log's header, plus "instance" and "seq".
        EXPECT_EQ(object.size(), names.size() + 2) << c.what;
        for (const char* key : {"snapshot", "source", "detail", "clip", "zone", "instance"})
            EXPECT_EQ(object.value(key).toString(), c.text) << c.what << " " << key;
        EXPECT_EQ(object.value("time").toString(), "2026-03-29T02:30:00.005+02:00") << c.what;
        EXPECT_EQ(object.value("event").toString(), "zone alarm") << c.what;
        EXPECT_EQ(object.value("count").toString(), "17") << c.what;
        EXPECT_EQ(object.value("limit").toString(), "-3") << c.what;
        // Milliseconds are written as seconds with three decimals: 2533 becomes 2.533.
        EXPECT_EQ(object.value("duration").toString(), "2.533") << c.what;
        EXPECT_EQ(object.value("frames").toString(), "") << c.what;
        // The run was not set, yet its key must be there: toString() gives an empty text for a
        // missing key too, so only isString() tells the two apart.
        EXPECT_TRUE(object.value("run").isString()) << c.what;
        EXPECT_EQ(object.value("seq").toInteger(), 42) << c.what;
    }
}

TEST(EventJson, KeysInTheHeadersOrderThenInstanceAndSeq)
{
    Event event;
    event.kind = EventKind::Alarm;
    event.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    // Compared as text, since a parsed QJsonObject does not keep the order in which keys were
    // written. Columns without a value stay as empty strings, and UTC is written as Z.
    EXPECT_EQ(eventJson(event, "rig-2", 1),
        R"({"time":"2026-01-02T03:04:05.000Z","event":"alarm","count":"","limit":"","threshold_high":"",)"
        R"("threshold_low":"","snapshot":"","source":"","detail":"","clip":"","duration":"","frames":"","run":"",)"
        R"("video_time":"","frame":"","zone":"","instance":"rig-2","seq":1})");
}

TEST(StatusJson, NumbersAsNumbersAndTheOfflineWordExactly)
{
    WatchStatus status;
    status.source = "cam \"1\"\n";
    status.lamp = StatusLamp::Red;
    status.count = 812;
    status.limit = 400;
    status.fps = 29.97;
    status.run = 3;
    // Also compared as text: 29.97 is rounded to one decimal and written 30.0, which a parser
    // could not tell from 30.
    EXPECT_EQ(statusJson(status),
        R"({"state":"online","source":"cam \"1\"\u000a","lamp":"red","count":812,"limit":400,"fps":30.0,"run":3})");
    EXPECT_EQ(parsed(statusJson(status)).value("source").toString(), status.source);
    // JSON has no NaN, so a rate that is not a number is written as 0. The default of -1 below
    // would show if the key were missing or not a number.
    status.fps = std::numeric_limits<double>::quiet_NaN();
    status.lamp = StatusLamp::Grey;
    const QJsonObject object = parsed(statusJson(status));
    EXPECT_EQ(object.value("fps").toDouble(-1), 0.0);
    EXPECT_EQ(object.value("lamp").toString(), "grey");
    EXPECT_EQ(offlineStatusJson(), R"({"state":"offline"})");
}
