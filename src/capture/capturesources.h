#pragma once
// What Connect can open: the source words, the demo scene, and the cameras that GStreamer's device
// monitor finds, each with what identifies it across unplugging and a summary of its formats. The
// window's side includes this, so it names GStreamer's types only as opaque ones.

#include <QList>
#include <QString>

#include <optional>

typedef struct _GstCaps GstCaps;
typedef struct _GstDevice GstDevice;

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

// What a source setting asks for.
struct SourcePlan {
    enum class Kind {
        Description,  // a GStreamer source description (also the demo scene)
        Camera,       // a camera found by its identity through the device monitor
        DevicePath,   // a camera at a fixed device node
    };
    Kind kind = Kind::Description;
    QString source;       // the setting as given, trimmed ("auto" for an empty one)
    QString description;  // Description
    CameraIdentity camera;
    QString devicePath;  // DevicePath
    QString name;        // how messages name it: "the demo scene", "the camera X", ...
    QString statusText;  // how the status line names it: "demo", the camera's name, the description
};

// The plan for a setting: "auto" (or empty), "demo", a camera's identity, "device:" + name, a device
// path, or else a description. "auto" takes the first camera present now, otherwise the demo.
SourcePlan planSource(const QString& source);
