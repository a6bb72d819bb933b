/*
 * Builds JSON text by joining bytes, with free text passed through jsonString so that it stays
 * inside its quotes. eventJson pairs the column names split from kEventLogHeader with the values
 * of eventFields by position, so both must keep the same order. The status functions write fixed
 * keys around the values they are given.
 */
#include "events/eventjson.h"

#include "events/eventline.h"

#include <QStringList>

#include <cmath>

QByteArray jsonString(const QString& text)
{
    // Written by hand rather than through QJsonObject, which sorts the keys: the header's order reads
    // best in a file a subscriber appends to.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        // Bytes of a multi-byte UTF-8 character are 0x80 or more; as a signed char they would be
        // negative, pass the test below 0x20 and be escaped one by one.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

QByteArray eventJson(const Event& event, const QString& instance, int64_t seq)
{
    const QStringList names = QString::fromLatin1(kEventLogHeader).split(',');
    const QStringList fields = eventFields(event);
    QByteArray out = "{";
    for (qsizetype i = 0; i < names.size(); ++i) {
        out += jsonString(names[i]);
        out += ':';
        out += jsonString(i < fields.size() ? fields[i] : QString());
        // The comma can follow every field because "instance" comes after the last one.
        out += ',';
    }
    out += "\"instance\":" + jsonString(instance) + ",\"seq\":" + QByteArray::number(qlonglong(seq)) + '}';
    return out;
}

QByteArray statusJson(const WatchStatus& status)
{
    // Indexed by StatusLamp's value, so the words must stay in the enum's order: Lime 0, Red 1,
    // Grey 2.
    static constexpr const char* kLamps[] = {"lime", "red", "grey"};
    // JSON has no word for a rate not yet known.
    const double fps = std::isfinite(status.fps) && status.fps > 0 ? status.fps : 0.0;
    return "{\"state\":\"online\",\"source\":" + jsonString(status.source) + ",\"lamp\":\""
        + kLamps[int(status.lamp)] + "\",\"count\":" + QByteArray::number(status.count)
        + ",\"limit\":" + QByteArray::number(status.limit) + ",\"fps\":" + QByteArray::number(fps, 'f', 1)
        + ",\"run\":" + QByteArray::number(status.run) + '}';
}

QByteArray offlineStatusJson()
{
    return R"({"state":"offline"})";
}

bool isOutsideSinkFailure(EventKind kind)
{
    switch (kind) {
    case EventKind::MqttProblem:
    case EventKind::CommandIgnored:
    case EventKind::CommandFailed:
    case EventKind::WebhookFailed:
    case EventKind::NoticeFailed:
        return true;
    default:
        return false;
    }
}
