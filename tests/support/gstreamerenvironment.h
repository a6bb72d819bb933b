#pragma once
// GStreamer for the whole run of a suite: started before the first test, shut down after the last,
// so that a leaks tracer (GST_TRACERS=leaks) reports what outlived the tests. Including this header
// is all a suite does for it.

#include "capture/capturesources.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

class GStreamerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureGStreamer(); }
    void TearDown() override { gst_deinit(); }
};

inline ::testing::Environment* const kGStreamerEnvironment
    = ::testing::AddGlobalTestEnvironment(new GStreamerEnvironment);
