#include "capture/sourcelisting.h"

#include "capture/capturesources.h"

namespace {

// A field of a line-based listing: whatever a device calls itself cannot start a line of its own.
// The source needs none of this: a structure's text escapes every control character.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

}  // namespace

QString sourceListingText()
{
    QString text;
    for (const CaptureDevice& device : findCaptureDevices())
        text += QStringLiteral("camera: %1\nformats: %2\nsource=%3\n\n")
                    .arg(oneLine(device.name), oneLine(device.formats), device.source);
    return text.isEmpty() ? QStringLiteral("No camera found.\n") : text;
}
