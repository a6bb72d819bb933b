/* The tests' stand-in cameras as a GStreamer plugin, so that the real program finds them through
 * the device monitor as it finds any camera: a provider with two devices of class "Video/Source".
 * One gives a test picture of one colour and opens once, as a real camera does: while one source
 * of it runs (in any process), a second fails as busy when it starts. The other is always busy.
 * Busy is what a real camera says when another program streams from it: an element error of
 * GST_RESOURCE_ERROR_BUSY, "Device '...' is busy".
 *
 * Which source has the camera is an flock on a file named after the device, in the folder that
 * PLINDO_STANDIN_LOCK_DIR names (the system's temporary folder without it). The lock belongs to
 * the open file, so two sources in one process exclude each other too, and a process that dies
 * lets go of it. */

#include "standincameras.h"

#include <gst/gst.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

/* What the plugin registry records as the plugin's source package. */
#define PACKAGE "plindocam-tests"

/* --- The source element: a live test picture behind the lock -------------------------------- */

typedef struct {
    GstBin parent;
    gchar* device;
    gboolean alwaysBusy;
    int lockFd;
} PlindoStandinSrc;

typedef struct {
    GstBinClass parentClass;
} PlindoStandinSrcClass;

G_DEFINE_TYPE(PlindoStandinSrc, plindo_standin_src, GST_TYPE_BIN)

enum { PROP_SRC_0, PROP_SRC_DEVICE, PROP_SRC_ALWAYS_BUSY };

static GstStaticPadTemplate srcTemplate
    = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(PLINDO_STANDIN_CAPS));

/* False when another source holds the device; why says so for the debug text. */
static gboolean takeDevice(PlindoStandinSrc* self, gchar** why)
{
    if (self->alwaysBusy) {
        *why = g_strdup("this stand-in camera is always busy");
        return FALSE;
    }
    const char* folder = g_getenv(PLINDO_STANDIN_LOCK_ENV);
    gchar* name = g_strconcat(self->device, ".lock", NULL);
    gchar* path = g_build_filename(folder && *folder ? folder : g_get_tmp_dir(), name, NULL);
    g_free(name);
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = g_strdup_printf("cannot open %s: %s", path, g_strerror(errno));
        g_free(path);
        return FALSE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *why = g_strdup_printf("another source holds %s", path);
        close(fd);
        g_free(path);
        return FALSE;
    }
    g_free(path);
    self->lockFd = fd;
    return TRUE;
}

static void releaseDevice(PlindoStandinSrc* self)
{
    if (self->lockFd < 0)
        return;
    close(self->lockFd); /* drops the lock */
    self->lockFd = -1;
}

static GstStateChangeReturn plindoStandinSrcChangeState(GstElement* element, GstStateChange transition)
{
    PlindoStandinSrc* self = (PlindoStandinSrc*)element;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        gchar* why = NULL;
        if (!takeDevice(self, &why)) {
            GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("Device '%s' is busy", self->device), ("%s", why));
            g_free(why);
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    const GstStateChangeReturn result
        = GST_ELEMENT_CLASS(plindo_standin_src_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY
        || (transition == GST_STATE_CHANGE_READY_TO_PAUSED && result == GST_STATE_CHANGE_FAILURE))
        releaseDevice(self);
    return result;
}

static void plindoStandinSrcSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param)
{
    PlindoStandinSrc* self = (PlindoStandinSrc*)object;
    switch (id) {
    case PROP_SRC_DEVICE:
        g_free(self->device);
        self->device = g_value_dup_string(value);
        break;
    case PROP_SRC_ALWAYS_BUSY:
        self->alwaysBusy = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
}

static void plindoStandinSrcGetProperty(GObject* object, guint id, GValue* value, GParamSpec* param)
{
    PlindoStandinSrc* self = (PlindoStandinSrc*)object;
    switch (id) {
    case PROP_SRC_DEVICE:
        g_value_set_string(value, self->device);
        break;
    case PROP_SRC_ALWAYS_BUSY:
        g_value_set_boolean(value, self->alwaysBusy);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
}

static void plindoStandinSrcFinalize(GObject* object)
{
    PlindoStandinSrc* self = (PlindoStandinSrc*)object;
    releaseDevice(self);
    g_free(self->device);
    G_OBJECT_CLASS(plindo_standin_src_parent_class)->finalize(object);
}

static void plindo_standin_src_class_init(PlindoStandinSrcClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    object->set_property = plindoStandinSrcSetProperty;
    object->get_property = plindoStandinSrcGetProperty;
    object->finalize = plindoStandinSrcFinalize;
    g_object_class_install_property(object, PROP_SRC_DEVICE,
        g_param_spec_string("device", "Device", "The stand-in camera's node name, also its lock file's",
            PLINDO_STANDIN_WORKING_DEVICE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(object, PROP_SRC_ALWAYS_BUSY,
        g_param_spec_boolean("always-busy", "Always busy", "Fail as busy whenever it starts", FALSE,
            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    element->change_state = plindoStandinSrcChangeState;
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_set_static_metadata(element, "Stand-in camera source", "Source/Video",
        "The tests' camera: a live test picture that opens once", "plindocam tests");
}

static void plindo_standin_src_init(PlindoStandinSrc* self)
{
    self->device = g_strdup(PLINDO_STANDIN_WORKING_DEVICE);
    self->lockFd = -1;
    GstElement* picture = gst_element_factory_make("videotestsrc", NULL);
    g_object_set(picture, "is-live", TRUE, "pattern", 17 /* solid-color */, "foreground-color",
        (guint)PLINDO_STANDIN_ARGB, NULL);
    GstElement* format = gst_element_factory_make("capsfilter", NULL);
    GstCaps* caps = gst_caps_from_string(PLINDO_STANDIN_CAPS);
    g_object_set(format, "caps", caps, NULL);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(self), picture, format, NULL);
    gst_element_link(picture, format);
    GstPad* out = gst_element_get_static_pad(format, "src");
    gst_element_add_pad(
        GST_ELEMENT(self), gst_ghost_pad_new_from_template("src", out, gst_static_pad_template_get(&srcTemplate)));
    gst_object_unref(out);
}

/* --- The devices -------------------------------------------------------------------------- */

typedef struct {
    GstDevice parent;
    const gchar* node; /* interned */
    gboolean alwaysBusy;
} PlindoStandinDevice;

typedef struct {
    GstDeviceClass parentClass;
} PlindoStandinDeviceClass;

G_DEFINE_TYPE(PlindoStandinDevice, plindo_standin_device, GST_TYPE_DEVICE)

static GstElement* plindoStandinDeviceCreateElement(GstDevice* device, const gchar* name)
{
    const PlindoStandinDevice* self = (const PlindoStandinDevice*)device;
    return GST_ELEMENT(g_object_new(
        plindo_standin_src_get_type(), "name", name, "device", self->node, "always-busy", self->alwaysBusy, NULL));
}

static void plindo_standin_device_class_init(PlindoStandinDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = plindoStandinDeviceCreateElement;
}

static void plindo_standin_device_init(PlindoStandinDevice* self)
{
    (void)self;
}

static GstDevice* makeDevice(const char* name, const char* serial, const char* node, gboolean alwaysBusy)
{
    GstStructure* props = gst_structure_new(
        "plindo-standin", "device.serial", G_TYPE_STRING, serial, "device.api", G_TYPE_STRING, "plindo-standin", NULL);
    GstCaps* caps = gst_caps_from_string(PLINDO_STANDIN_CAPS);
    PlindoStandinDevice* device = g_object_new(plindo_standin_device_get_type(), "display-name", name, "device-class",
        "Video/Source", "caps", caps, "properties", props, NULL);
    device->node = g_intern_string(node);
    device->alwaysBusy = alwaysBusy;
    gst_caps_unref(caps);
    gst_structure_free(props);
    return GST_DEVICE(device);
}

/* --- The provider: a fixed list, probed -------------------------------------------------- */

typedef struct {
    GstDeviceProvider parent;
} PlindoStandinProvider;

typedef struct {
    GstDeviceProviderClass parentClass;
} PlindoStandinProviderClass;

G_DEFINE_TYPE(PlindoStandinProvider, plindo_standin_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* plindoStandinProviderProbe(GstDeviceProvider* provider)
{
    (void)provider;
    GList* devices = NULL;
    devices = g_list_append(devices,
        makeDevice(PLINDO_STANDIN_WORKING_NAME, PLINDO_STANDIN_WORKING_SERIAL, PLINDO_STANDIN_WORKING_DEVICE, FALSE));
    devices = g_list_append(
        devices, makeDevice(PLINDO_STANDIN_BUSY_NAME, PLINDO_STANDIN_BUSY_SERIAL, PLINDO_STANDIN_BUSY_DEVICE, TRUE));
    return devices;
}

static void plindo_standin_provider_class_init(PlindoStandinProviderClass* klass)
{
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    /* No start: a monitor that starts the provider is given what a probe lists. */
    provider->probe = plindoStandinProviderProbe;
    gst_device_provider_class_set_static_metadata(provider, "Stand-in cameras", "Source/Video",
        "The tests' cameras: one that works, one that is busy", "plindocam tests");
}

static void plindo_standin_provider_init(PlindoStandinProvider* self)
{
    (void)self;
}

static gboolean pluginInit(GstPlugin* plugin)
{
    return gst_element_register(plugin, "plindostandinsrc", GST_RANK_NONE, plindo_standin_src_get_type())
        && gst_device_provider_register(
            plugin, "plindostandincameras", GST_RANK_PRIMARY, plindo_standin_provider_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, plindostandin, "The tests' stand-in cameras", pluginInit, "0.1",
    "unknown", "plindocam-tests", "plindocam")
