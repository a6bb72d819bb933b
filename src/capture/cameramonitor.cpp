#include "capture/cameramonitor.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>

namespace {

// The one device monitor, there while anyone needs it: a watch, or a listing for a moment. It is
// made anew each time, so that nothing of it outlives its last user.
class SharedMonitor {
public:
    bool acquire()
    {
        if (m_users++ == 0) {
            ensureGStreamer();
            m_monitor.reset(gst_device_monitor_new());
            gst_device_monitor_add_filter(m_monitor.get(), "Video/Source", nullptr);
            g_autoptr(GstBus) bus = gst_device_monitor_get_bus(m_monitor.get());
            // The monitor posts from its providers' threads; nothing else reads this bus, so every
            // message is taken here, and dropping one makes it ours to free.
            gst_bus_set_sync_handler(
                bus,
                [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
                    g_autoptr(GstMessage) dropped = message;
                    if (GST_MESSAGE_TYPE(dropped) == GST_MESSAGE_DEVICE_ADDED) {
                        GstDevice* device = nullptr;
                        gst_message_parse_device_added(dropped, &device);
                        if (device) {
                            static_cast<SharedMonitor*>(self)->announce(device);
                            gst_object_unref(device);
                        }
                    }
                    return GST_BUS_DROP;
                },
                this, nullptr);
            m_started = gst_device_monitor_start(m_monitor.get());
        }
        return m_started;
    }

    void release()
    {
        if (--m_users > 0)
            return;
        // Stopping joins the providers' threads; after it no message comes.
        if (m_started)
            gst_device_monitor_stop(m_monitor.get());
        m_started = false;
        g_autoptr(GstBus) bus = gst_device_monitor_get_bus(m_monitor.get());
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        m_monitor.reset();
    }

    GstDeviceMonitor* monitor() const { return m_monitor.get(); }

    void addWatch(CameraWatch* watch)
    {
        std::lock_guard lock(m_watchMutex);
        m_watches.push_back(watch);
    }

    void removeWatch(CameraWatch* watch)
    {
        std::lock_guard lock(m_watchMutex);
        m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), watch), m_watches.end());
    }

private:
    void announce(GstDevice* device)
    {
        // Held while the watches look, so that none is destroyed meanwhile.
        std::lock_guard lock(m_watchMutex);
        for (CameraWatch* watch : m_watches)
            watch->deviceAdded(device);
    }

    GstObjectPtr<GstDeviceMonitor> m_monitor;
    int m_users = 0;
    bool m_started = false;
    std::mutex m_watchMutex;
    std::vector<CameraWatch*> m_watches;
};

SharedMonitor& sharedMonitor()
{
    static SharedMonitor monitor;
    return monitor;
}

}  // namespace

std::vector<GstObjectPtr<GstDevice>> currentCameras()
{
    SharedMonitor& shared = sharedMonitor();
    std::vector<GstObjectPtr<GstDevice>> cameras;
    if (shared.acquire()) {
        GList* found = gst_device_monitor_get_devices(shared.monitor());
        for (GList* item = found; item; item = item->next)
            cameras.emplace_back(GST_DEVICE(item->data));  // the list's references become ours
        g_list_free(found);
    }
    shared.release();
    return cameras;
}

GstDevice* pickWantedCamera(const std::vector<GstObjectPtr<GstDevice>>& cameras, const CameraIdentity& wanted)
{
    GstDevice* chosen = nullptr;
    for (const GstObjectPtr<GstDevice>& device : cameras) {
        const CameraIdentity identity = cameraIdentity(device.get());
        if (!isWantedCamera(wanted, identity))
            continue;
        const bool samePort = !wanted.busPath.isEmpty() && identity.busPath == wanted.busPath;
        if (!chosen || samePort)
            chosen = device.get();
        // Twins of one model may share a serial; the one in the same port is taken before the others.
        if (samePort)
            break;
    }
    return chosen;
}

CameraElement createCameraElement(const CameraIdentity& wanted)
{
    const std::vector<GstObjectPtr<GstDevice>> cameras = currentCameras();
    GstDevice* chosen = pickWantedCamera(cameras, wanted);
    CameraElement result;
    if (!chosen)
        return result;
    result.name = cameraIdentity(chosen).name;
    result.path = cameraDevicePath(chosen);
    result.element = adoptObject(gst_device_create_element(chosen, nullptr));
    return result;
}

CameraWatch::CameraWatch(std::function<bool(GstDevice*)> wanted, std::function<void()> arrived, QObject* parent)
    : QObject(parent),
      m_wanted(std::move(wanted)),
      m_arrived(std::move(arrived))
{
    SharedMonitor& shared = sharedMonitor();
    shared.addWatch(this);
    m_watching = shared.acquire();
}

CameraWatch::~CameraWatch()
{
    SharedMonitor& shared = sharedMonitor();
    shared.removeWatch(this);
    shared.release();
}

void CameraWatch::deviceAdded(GstDevice* device)
{
    if (!m_wanted(device))
        return;
    // Queued to this object: dropped by Qt if the watch is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { m_arrived(); }, Qt::QueuedConnection);
}
