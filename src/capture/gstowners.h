#pragma once
// One owner for every GStreamer reference the capture keeps beyond one function: a unique_ptr that
// drops the reference it holds. Inside a function g_autoptr does the same.

#include <gst/gst.h>

#include <memory>

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GstMiniObjectUnref {
    void operator()(gpointer object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};
struct GstStructureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};

template <typename T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;
template <typename T>
using GstMiniObjectPtr = std::unique_ptr<T, GstMiniObjectUnref>;
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;

// Takes over a reference that was handed to us; a floating one is sunk first, so that the owner
// holds a plain reference whichever kind the call gave.
template <typename T>
GstObjectPtr<T> adoptObject(T* object)
{
    if (object && g_object_is_floating(object))
        gst_object_ref_sink(object);
    return GstObjectPtr<T>(object);
}
