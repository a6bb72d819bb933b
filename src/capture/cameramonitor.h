#pragma once
// The cameras GStreamer's device monitor sees, and a watch for one being plugged in. All of this
// shares one monitor, there while anyone uses it: a device provider announces its devices to the
// filter of one monitor only, so a second monitor made for a moment (to list the cameras for
// Configure or a retry) would take the announcements away from a watch that waits for its camera.

#include "capture/capturesources.h"
#include "capture/gstowners.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// The cameras present now, in the monitor's order. User-interface thread only.
std::vector<GstObjectPtr<GstDevice>> currentCameras();

// A camera found for Connect: its source element and how it is called.
struct CameraElement {
    GstObjectPtr<GstElement> element;  // null when the camera is not there
    QString name;
    QString path;
};

// Of cameras, the one that Connect opens for wanted: when several match, the one in the same port;
// null when none does. It is one of the list's own.
GstDevice* pickWantedCamera(const std::vector<GstObjectPtr<GstDevice>>& cameras, const CameraIdentity& wanted);

// The wanted camera as it is plugged in now, whatever node it has; when several match, the one in
// the same port. An empty identity takes the first camera.
CameraElement createCameraElement(const CameraIdentity& wanted);

// While it lives, arrived() runs on the user-interface thread whenever a camera that wanted accepts
// is plugged in, so that a capture waiting for it tries again at once rather than at the end of its
// back-off. Made and destroyed on the user-interface thread.
class CameraWatch : public QObject {
    Q_OBJECT

public:
    // wanted runs on the device provider's thread, for every camera plugged in; it must only look at
    // the device.
    CameraWatch(std::function<bool(GstDevice*)> wanted, std::function<void()> arrived, QObject* parent = nullptr);
    ~CameraWatch() override;

    // False when no device provider could start; then only the back-off brings the camera back.
    bool isWatching() const { return m_watching; }

    // Runs on the device provider's thread.
    void deviceAdded(GstDevice* device);

private:
    std::function<bool(GstDevice*)> m_wanted;
    std::function<void()> m_arrived;
    bool m_watching = false;
};
