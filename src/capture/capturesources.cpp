/*
 * Turns a source setting into a SourcePlan and describes the cameras a user can choose from.
 * planSource sorts the text into automatic choice, demo, camera identity, device node or pipeline
 * description, without opening anything. findCaptureDevices asks each present camera for its
 * identity, node and formats, and writes the identity as text that parseCameraSource can read back
 * later. isWantedCamera then decides whether a camera seen now is the one such an identity means.
 */
#include "capture/capturesources.h"

#include "capture/cameramonitor.h"

#include <gst/gst.h>

#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The size that camera formats are tested against and that the demo scene is produced in.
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
    // Null when the field is missing or is not a single string, as with a list of formats; the
    // name then comes from the media type, so "image/jpeg" gives JPEG, "video/x-h264" gives H264,
    // and raw video with a format list gives RAW.
    if (const char* format = gst_structure_get_string(s, "format"))
        return QString::fromUtf8(format);
    QString media = QString::fromUtf8(gst_structure_get_name(s));
    // Without a slash indexOf gives -1, so mid(0) keeps the whole name.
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
    // A rate may be one fraction, a range or a list: 30/1 gives 30, a range gives its upper end,
    // and the list {15/1, 30/1} gives 30. List items that are not plain fractions are passed over,
    // and a value of another type counts as no rate.
    const GValue* rate = gst_structure_get_value(s, "framerate");
    if (!rate)
        return 0.0;
    if (GST_VALUE_HOLDS_FRACTION(rate))
        return fractionValue(rate);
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
    // Both fields must be fixed integers; a range or list in either one makes the read fail, and
    // the size is then given as open.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h))
        return QString("%1 x %2").arg(w).arg(h);
    return QStringLiteral("any size");
}

// Walks the cameras present now, in the device monitor's order, until visit returns false.
template <typename Visit>
void forEachCamera(Visit visit)
{
    // The list keeps its device references for the length of the loop, so visit must take its own
    // reference to a device it wants to keep.
    for (const GstObjectPtr<GstDevice>& device : currentCameras()) {
        if (!visit(device.get()))
            break;
    }
}

QString deviceName(GstDevice* device)
{
    g_autofree gchar* name = gst_device_get_display_name(device);
    return QString::fromUtf8(name ? name : "");
}

// The first of keys that the properties hold as a non-empty string.
QString firstProperty(const GstStructure* props, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        // The string belongs to props, so it is copied into a QString before the caller's
        // structure is freed. An empty value does not end the search; the next key is tried.
        if (const char* value = gst_structure_get_string(props, key); value && *value)
            return QString::fromUtf8(value);
    }
    return QString();
}

QString structureString(const GstStructure* s, const char* field)
{
    const char* value = gst_structure_get_string(s, field);
    return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

void ensureGStreamer()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until GStreamer is up.
    static const bool ready = (initGStreamerOnce(), true);
    (void)ready;
}

CameraIdentity cameraIdentity(GstDevice* device)
{
    CameraIdentity identity;
    identity.name = deviceName(device);
    // The call hands over a structure of our own, or null; with null, the serial and bus path stay
    // empty and only the name identifies the camera.
    GstStructurePtr props(gst_device_get_properties(device));
    if (props) {
        // The kernel's video interface names these through udev; other providers use their own keys.
        identity.serial = firstProperty(props.get(), {"device.serial"});
        identity.busPath = firstProperty(
            props.get(), {"device.bus_path", "device.bus-path", "v4l2.device.bus_info", "api.v4l2.cap.bus_info"});
    }
    return identity;
}

QString cameraDevicePath(GstDevice* device)
{
    GstStructurePtr props(gst_device_get_properties(device));
    return props ? firstProperty(props.get(), {"device.path", "api.v4l2.path"}) : QString();
}

QString cameraSourceText(const CameraIdentity& identity)
{
    ensureGStreamer();
    GstStructurePtr s(gst_structure_new_empty(kCameraStructureName));
    gst_structure_set(s.get(), "name", G_TYPE_STRING, identity.name.toUtf8().constData(), nullptr);
    // Unknown fields are left out, and parseCameraSource reads a missing field as empty, so an
    // identity survives the round trip.
    if (!identity.serial.isEmpty())
        gst_structure_set(s.get(), "serial", G_TYPE_STRING, identity.serial.toUtf8().constData(), nullptr);
    if (!identity.busPath.isEmpty())
        gst_structure_set(s.get(), "bus-path", G_TYPE_STRING, identity.busPath.toUtf8().constData(), nullptr);
    g_autofree gchar* text = gst_structure_to_string(s.get());
    return QString::fromUtf8(text);
}

std::optional<CameraIdentity> parseCameraSource(const QString& text)
{
    const QString trimmed = text.trimmed();
    // "device:Cam" gives the name Cam with no serial or bus path, so isWantedCamera compares by
    // name alone.
    if (trimmed.startsWith(kDeviceNamePrefix))
        return CameraIdentity{trimmed.mid(int(std::strlen(kDeviceNamePrefix))), QString(), QString()};
    // Only text that starts with the structure's name is tried, so that a description is never
    // mistaken for a camera.
    if (!trimmed.startsWith(QString(kCameraStructureName) + ","))
        return std::nullopt;
    ensureGStreamer();
    GstStructurePtr s(gst_structure_from_string(trimmed.toUtf8().constData(), nullptr));
    // Text that starts correctly can still be malformed, which gives null here.
    if (!s || !gst_structure_has_name(s.get(), kCameraStructureName))
        return std::nullopt;
    CameraIdentity identity{
        structureString(s.get(), "name"), structureString(s.get(), "serial"), structureString(s.get(), "bus-path")};
    // A bus path alone is refused: isWantedCamera does not compare it, so such an identity would
    // match every camera.
    if (identity.name.isEmpty() && identity.serial.isEmpty())
        return std::nullopt;
    return identity;
}

bool isWantedCamera(const CameraIdentity& wanted, const CameraIdentity& candidate)
{
    if (wanted.name.isEmpty() && wanted.serial.isEmpty())
        return true;
    // Two known serials settle it, whatever the names: equal names with different serials are
    // different cameras. If either side lacks a serial, the names decide.
    if (!wanted.serial.isEmpty() && !candidate.serial.isEmpty())
        return wanted.serial == candidate.serial;
    return wanted.name == candidate.name;
}

QList<CaptureDevice> findCaptureDevices()
{
    QList<CaptureDevice> devices;
    forEachCamera([&](GstDevice* device) {
        CaptureDevice entry;
        entry.identity = cameraIdentity(device);
        entry.name = entry.identity.name;
        entry.path = cameraDevicePath(device);
        entry.source = cameraSourceText(entry.identity);
        // This reference is ours to drop, after the summary has read it; null is passed on, as
        // summariseCaptureFormats has a text for it.
        GstCaps* caps = gst_device_get_caps(device);
        entry.formats = summariseCaptureFormats(caps);
        if (caps)
            gst_caps_unref(caps);
        devices.append(entry);
        return true;
    });
    return devices;
}

QString summariseCaptureFormats(const GstCaps* caps)
{
    ensureGStreamer();
    if (!caps || gst_caps_is_empty(caps))
        return QStringLiteral("no formats reported");
    if (gst_caps_is_any(caps))
        return QStringLiteral("any format");

    // Format name -> best rate at 640 x 480, in the order the device lists them.
    QStringList wantedOrder;
    // QMap iterates by key, so wantedOrder is what preserves the device's order.
    QMap<QString, double> wantedRate;
    QStringList otherSizes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const QString name = formatName(s);
        // The probe takes the structure's own name because structures with different names never
        // intersect. Ranges match too: a width of 1 to 1920 includes 640. Fields the probe lacks,
        // such as the frame rate, do not restrict the match.
        GstStructure* probe = gst_structure_new(
            gst_structure_get_name(s), "width", G_TYPE_INT, kWantedWidth, "height", G_TYPE_INT, kWantedHeight, nullptr);
        const bool offersWanted = gst_structure_can_intersect(s, probe);
        gst_structure_free(probe);
        if (offersWanted) {
            if (!wantedRate.contains(name))
                wantedOrder.append(name);
            // value gives 0 for a new name, so the first rate is stored as it is; a format listed
            // again at 15 after 30 keeps 30.
            wantedRate[name] = std::max(wantedRate.value(name), bestFramerate(s));
        } else {
            const QString other = sizeText(s) + " " + name;
            if (!otherSizes.contains(other))
                otherSizes.append(other);
        }
    }

    // otherSizes has an entry here, since the caps are not empty and each structure went to one
    // list or the other.
    if (wantedOrder.isEmpty())
        return QString("no %1 x %2 format; scaled from %3")
            .arg(kWantedWidth)
            .arg(kWantedHeight)
            .arg(otherSizes.join(", "));
    QStringList parts;
    for (const QString& name : wantedOrder) {
        const double rate = wantedRate.value(name);
        // Four significant digits show 30/1 as 30 and 30000/1001 as 29.97; an unknown rate leaves
        // just the format name.
        parts.append(rate > 0.0 ? QString("%1 %2 fps").arg(name).arg(rate, 0, 'g', 4) : name);
    }
    return QString("%1 x %2: %3").arg(kWantedWidth).arg(kWantedHeight).arg(parts.join(", "));
}

QString demoSourceDescription()
{
    // The ball pattern moves a solid disc of radius 20 over the whole picture, so it crosses walls
    // wherever the maze has them. Asking for BGR at the source keeps its colours exact.
    const unsigned backdrop = 0xff000000u | (kDemoBackdropRed << 16) | (kDemoBackdropGreen << 8) | kDemoBackdropBlue;
    // The colour is written as eight hex digits, alpha first: 180, 60 and 30 become 0xffb43c1e.
    // The live source paces its frames by the clock, as a camera would.
    return QString("videotestsrc is-live=true pattern=ball foreground-color=0xffffffff background-color=0x%1"
                   " ! video/x-raw,format=BGR,width=%2,height=%3,framerate=30/1")
        .arg(backdrop, 8, 16, QChar('0'))
        .arg(kWantedWidth)
        .arg(kWantedHeight);
}

SourcePlan planSource(const QString& given)
{
    SourcePlan plan;
    const QString source = given.trimmed().isEmpty() ? QString(kAutoSource) : given.trimmed();
    plan.source = source;
    // The order of these tests matters: the fixed words and recognisable forms come first, because
    // the last branch accepts anything. Branches that set no kind keep the default, Description.
    if (source == kAutoSource) {
        const QList<CaptureDevice> cameras = findCaptureDevices();
        if (!cameras.isEmpty()) {
            // The camera found now is the one that later tries look for, wherever it comes back.
            plan.kind = SourcePlan::Kind::Camera;
            // plan.source still says "auto"; only this identity ties the plan to one camera.
            plan.camera = cameras.front().identity;
            plan.name = QString("the camera %1").arg(plan.camera.name);
            plan.statusText = QString("auto: %1").arg(plan.camera.name);
        } else {
            plan.description = demoSourceDescription();
            plan.name = QStringLiteral("the demo scene");
            plan.statusText = QStringLiteral("auto: no camera found, showing the demo");
        }
    } else if (source == kDemoSource) {
        plan.description = demoSourceDescription();
        plan.name = QStringLiteral("the demo scene");
        plan.statusText = kDemoSource;
    } else if (const std::optional<CameraIdentity> camera = parseCameraSource(source)) {
        plan.kind = SourcePlan::Kind::Camera;
        plan.camera = *camera;
        // An identity may carry a serial without a name.
        const QString shown = camera->name.isEmpty() ? camera->serial : camera->name;
        plan.name = QString("the camera %1").arg(shown);
        plan.statusText = shown;
    } else if (source.startsWith("/dev/")) {
        plan.kind = SourcePlan::Kind::DevicePath;
        plan.devicePath = source;
        plan.name = QString("the camera %1").arg(source);
        plan.statusText = source;
    } else {
        // Not parsed here, so a misspelt word also ends up as a description and shows its error
        // only when a pipeline is built from it.
        plan.description = source;
        plan.name = QString("the video source \"%1\"").arg(source);
        plan.statusText = source;
    }
    return plan;
}
