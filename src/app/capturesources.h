#pragma once
// What Connect can open: the source words, the demo scene and the cameras found. They belong to the
// GStreamer side of capture, in src/capture/.
#include "capture/capturesources.h"
