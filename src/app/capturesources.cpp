/*
 * Finds the cameras that GStreamer's device monitor reports, words what each one offers, and makes
 * the element or the description that opens a source. Listing and opening both walk the devices
 * through forEachCamera, so they see the same order. A listed device becomes a source text: its
 * node path where it has one, otherwise its name behind a prefix, which createCameraElement can
 * look up again. The public functions that call GStreamer start it through ensureGStreamer first.
 */
#include "app/capturesources.h"

#include <gst/gst.h>

#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The size the format summary looks for and the demo scene is made in.
constexpr int kWantedWidth = 640;
constexpr int kWantedHeight = 480;

// Without GStreamer there is no capture at all, so a failed start-up is fatal.
void initGStreamerOnce()
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        std::fprintf(stderr, "plindocam: GStreamer cannot start: %s\n", error ? error->message : "unknown error");
        std::abort();
    }
}

// A short name for a format: the raw pixel format, or the compression ("JPEG", "H264").
QString formatName(const GstStructure* s)
{
    if (const char* format = gst_structure_get_string(s, "format"))
        return QString::fromUtf8(format);
    // Compressed caps carry no format field, so the media type names them: video/x-h264 becomes
    // x-h264, then h264, then H264. Without a slash indexOf gives -1 and the whole name is kept.
    QString media = QString::fromUtf8(gst_structure_get_name(s));
    media = media.mid(media.indexOf('/') + 1);
    if (media.startsWith("x-"))
        media = media.mid(2);
    return media.toUpper();
}

double fractionValue(const GValue* v)
{
    const int d = gst_value_get_fraction_denominator(v);
    return d == 0 ? 0.0 : double(gst_value_get_fraction_numerator(v)) / d;
}

// The highest frame rate a structure offers, 0 when it gives none.
double bestFramerate(const GstStructure* s)
{
    const GValue* rate = gst_structure_get_value(s, "framerate");
    if (!rate)
        return 0.0;
    if (GST_VALUE_HOLDS_FRACTION(rate))
        return fractionValue(rate);
    // A range counts by its upper end: 1/1 to 60/1 gives 60.
    if (GST_VALUE_HOLDS_FRACTION_RANGE(rate))
        return fractionValue(gst_value_get_fraction_range_max(rate));
    if (GST_VALUE_HOLDS_LIST(rate)) {
        double best = 0.0;
        for (guint i = 0; i < gst_value_list_get_size(rate); ++i) {
            const GValue* item = gst_value_list_get_value(rate, i);
            if (GST_VALUE_HOLDS_FRACTION(item) && fractionValue(item) > best)
                best = fractionValue(item);
        }
        return best;
    }
    return 0.0;
}

QString sizeText(const GstStructure* s)
{
    int w = 0;
    int h = 0;
    // Both fields must hold a single integer; a range or list makes gst_structure_get_int fail,
    // and the general wording is used.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h))
        return QString("%1 x %2").arg(w).arg(h);
    return QStringLiteral("any size");
}

// Walks the cameras present now, in the device monitor's order, until visit returns false.
template <typename Visit>
void forEachCamera(Visit visit)
{
    ensureGStreamer();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    // Filters can be added only while the monitor is stopped, so this comes before the start.
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    if (gst_device_monitor_start(monitor)) {
        GList* found = gst_device_monitor_get_devices(monitor);
        for (GList* item = found; item; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            gchar* displayName = gst_device_get_display_name(device);
            const QString name = QString::fromUtf8(displayName);
            g_free(displayName);
            if (!visit(device, name))
                break;
        }
        // Also reached after an early stop, as the break leaves the list whole. It drops a
        // reference on each device, so a visitor that keeps a device past its call needs a
        // reference of its own.
        g_list_free_full(found, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
}

QString deviceSource(GstDevice* device, const QString& name)
{
    // Cameras reached through the kernel's video interface name their node; others are found again
    // by name when Connect runs.
    if (GstStructure* props = gst_device_get_properties(device)) {
        QString path;
        // The first key present decides. The text belongs to props, so it is copied into path
        // before props is freed; an empty path falls through to the name.
        for (const char* key : {"device.path", "api.v4l2.path"}) {
            if (const char* value = gst_structure_get_string(props, key)) {
                path = QString::fromUtf8(value);
                break;
            }
        }
        gst_structure_free(props);
        if (!path.isEmpty())
            return path;
    }
    return QString(kDeviceNamePrefix) + name;
}

}  // namespace

void ensureGStreamer()
{
    // A local static is initialised once even when several threads arrive together, so later calls
    // cost nothing.
    static const bool ready = (initGStreamerOnce(), true);
    (void)ready;
}

QList<CaptureDevice> findCaptureDevices()
{
    QList<CaptureDevice> devices;
    forEachCamera([&](GstDevice* device, const QString& name) {
        CaptureDevice entry;
        entry.name = name;
        entry.source = deviceSource(device, name);
        GstCaps* caps = gst_device_get_caps(device);
        entry.formats = summariseCaptureFormats(caps);
        // The device may give no caps: the summary takes null and says so, but the unref must be
        // skipped.
        if (caps)
            gst_caps_unref(caps);
        devices.append(entry);
        return true;
    });
    return devices;
}

GstElement* createCameraElement(const QString& name, QString* foundName)
{
    GstElement* element = nullptr;
    forEachCamera([&](GstDevice* device, const QString& deviceName) {
        // An empty name takes the first camera. Of two cameras with the same name, the first in
        // the monitor's order is opened.
        if (!name.isEmpty() && deviceName != name)
            return true;
        // Made here because the device is released after the walk. The walk ends at this camera
        // even if no element could be made, and the result is then null.
        element = gst_device_create_element(device, nullptr);
        if (foundName)
            *foundName = deviceName;
        return false;
    });
    return element;
}

QString summariseCaptureFormats(const GstCaps* caps)
{
    ensureGStreamer();
    if (!caps || gst_caps_is_empty(caps))
        return QStringLiteral("no formats reported");
    // These caps hold no structures, so the loop below would find neither a format nor a size to
    // name.
    if (gst_caps_is_any(caps))
        return QStringLiteral("any format");

    // Format name -> best rate at 640 x 480, in the order the device lists them.
    QStringList wantedOrder;
    QMap<QString, double> wantedRate;
    QStringList otherSizes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const QString name = formatName(s);
        // The probe repeats the structure's own media type, because structures of different names
        // never intersect. Intersecting also accepts ranges: a width of 160 to 1920 contains 640,
        // which comparing single integers would miss.
        GstStructure* probe = gst_structure_new(
            gst_structure_get_name(s), "width", G_TYPE_INT, kWantedWidth, "height", G_TYPE_INT, kWantedHeight, nullptr);
        const bool offersWanted = gst_structure_can_intersect(s, probe);
        gst_structure_free(probe);
        if (offersWanted) {
            if (!wantedRate.contains(name))
                wantedOrder.append(name);
            // A name not seen yet reads as 0, so YUY2 listed at 15 and then at 30 fps ends as one
            // entry with 30.
            wantedRate[name] = std::max(wantedRate.value(name), bestFramerate(s));
        } else {
            const QString other = sizeText(s) + " " + name;
            if (!otherSizes.contains(other))
                otherSizes.append(other);
        }
    }

    if (wantedOrder.isEmpty())
        return QString("no %1 x %2 format; scaled from %3")
            .arg(kWantedWidth)
            .arg(kWantedHeight)
            .arg(otherSizes.join(", "));
    QStringList parts;
    // Goes by the list and not the map, which would sort the names alphabetically.
    for (const QString& name : wantedOrder) {
        const double rate = wantedRate.value(name);
        // Four significant digits turn 30000/1001 into 29.97 and leave 30 as 30. A rate of 0 means
        // none was given, so the name stands alone.
        parts.append(rate > 0.0 ? QString("%1 %2 fps").arg(name).arg(rate, 0, 'g', 4) : name);
    }
    return QString("%1 x %2: %3").arg(kWantedWidth).arg(kWantedHeight).arg(parts.join(", "));
}

QString demoSourceDescription()
{
    // The ball pattern moves a solid disc of radius 20 over the whole picture, so it crosses walls
    // wherever the maze has them. Asking for BGR at the source keeps its colours exact.
    const unsigned backdrop = 0xff000000u | (kDemoBackdropRed << 16) | (kDemoBackdropGreen << 8) | kDemoBackdropBlue;
    // The backdrop is packed as alpha, red, green, blue with alpha 255, and padded to eight hex
    // digits. A live source delivers frames at the clock's pace, as a camera does.
    return QString("videotestsrc is-live=true pattern=ball foreground-color=0xffffffff background-color=0x%1"
                   " ! video/x-raw,format=BGR,width=%2,height=%3,framerate=30/1")
        .arg(backdrop, 8, 16, QChar('0'))
        .arg(kWantedWidth)
        .arg(kWantedHeight);
}
