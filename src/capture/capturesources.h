#pragma once
// What Connect can open: the source words, the demo scene, and the cameras that GStreamer's device
// monitor finds, each with what identifies it across unplugging and a summary of its formats.

#include "capture/gstowners.h"

#include <QList>
#include <QString>

#include <optional>

// The first camera found, otherwise the demo scene.
inline constexpr char kAutoSource[] = "auto";
// The built-in scene, so that every control can be tried without a camera.
inline constexpr char kDemoSource[] = "demo";
// Prefix of a camera found again by its display name alone (settings of earlier versions).
inline constexpr char kDeviceNamePrefix[] = "device:";
// Name of the structure that a camera's identity is written as: camera, name=..., serial=...
inline constexpr char kCameraStructureName[] = "camera";

// What tells one camera from another across unplugging, as the device monitor reports it. The
// device node (/dev/videoN) is not part of it: it changes when the camera comes back.
struct CameraIdentity {
    QString name;     // display name
    QString serial;   // the maker's serial (with maker and model), where the system knows it
    QString busPath;  // the port it is plugged into, where the system knows it

    bool operator==(const CameraIdentity&) const = default;
};

// The setting's text for a camera: "camera, name=(string)..., serial=(string)..., bus-path=...".
QString cameraSourceText(const CameraIdentity& identity);
// The identity that text names: that form, or kDeviceNamePrefix + name; nothing for other text.
std::optional<CameraIdentity> parseCameraSource(const QString& text);
// Whether candidate is the wanted camera: the same serial where one was known (the same camera in
// any port), otherwise the same name. An empty name and serial wants any camera.
bool isWantedCamera(const CameraIdentity& wanted, const CameraIdentity& candidate);

// A camera as the device monitor reports it.
struct CaptureDevice {
    QString name;     // display name
    QString path;     // its device node now, where it has one; for finding settings of earlier versions
    QString source;   // what Connect opens: cameraSourceText of its identity
    QString formats;  // summary of the formats it offers, as shown in Configure
    CameraIdentity identity;
};

// Makes GStreamer usable; safe to call any number of times.
void ensureGStreamer();

// What the device monitor's properties of device say about it.
CameraIdentity cameraIdentity(GstDevice* device);
QString cameraDevicePath(GstDevice* device);

// The cameras present now, in the device monitor's order.
QList<CaptureDevice> findCaptureDevices();

// A camera found for Connect: its source element and how it is called.
struct CameraElement {
    GstObjectPtr<GstElement> element;  // null when the camera is not there
    QString name;
    QString path;
};

// The wanted camera as it is plugged in now, whatever node it has; when several match, the one in
// the same port. An empty identity takes the first camera.
CameraElement createCameraElement(const CameraIdentity& wanted);

// One line for Configure: the formats offered at 640 x 480 with their best rate, or, when there
// are none, the sizes the picture will be scaled from.
QString summariseCaptureFormats(const GstCaps* caps);

// Colours of the demo scene. The backdrop's filter key ((3R + G) >> 2) - B is 120, so the filter
// paints it with any thresholds low < 120 < high; the white ball has key 0 and is never painted, and
// its full blue and green collide with the maze's white walls.
inline constexpr unsigned kDemoBackdropRed = 180;
inline constexpr unsigned kDemoBackdropGreen = 60;
inline constexpr unsigned kDemoBackdropBlue = 30;

// The demo scene as a source description: a white ball roaming over the whole picture.
QString demoSourceDescription();
