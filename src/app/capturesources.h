#pragma once
// What Connect can open: the source words, and the cameras GStreamer finds with a summary of their
// formats.

#include <QList>
#include <QString>

typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;

// The first camera found, otherwise the demo scene.
inline constexpr char kAutoSource[] = "auto";
// The built-in scene, so that every control can be tried without a camera.
inline constexpr char kDemoSource[] = "demo";
// Prefix of a camera that has no device path and is found again by its display name.
inline constexpr char kDeviceNamePrefix[] = "device:";

// A camera as the device monitor reports it.
struct CaptureDevice {
    QString name;     // display name
    QString source;   // what Connect opens: the device path, or kDeviceNamePrefix + name
    QString formats;  // summary of the formats it offers, as shown in Configure
};

// Makes GStreamer usable; safe to call any number of times.
void ensureGStreamer();

// The cameras present now, in the device monitor's order.
QList<CaptureDevice> findCaptureDevices();

// A source element for the camera of that display name, or for the first camera when name is
// empty; null when there is none. foundName receives the camera's display name.
GstElement* createCameraElement(const QString& name, QString* foundName);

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
