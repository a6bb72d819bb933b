#include "capture/sourcelisting.h"

#include "capture/capturesources.h"

QString sourceListingText()
{
    QString text;
    for (const CaptureDevice& device : findCaptureDevices())
        text += QStringLiteral("%1\nsource=%2\n").arg(device.name, device.source);
    return text.isEmpty() ? QStringLiteral("No camera found\n") : text;
}
