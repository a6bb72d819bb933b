#pragma once
/* What the tests know of the stand-in cameras of standincameras.c: their names, serials and nodes,
 * the folder of their lock files, and their picture. Shared by the plugin (C) and the tests. */

/* Names the folder of the lock files by which a stand-in camera opens once. */
#define PLINDO_STANDIN_LOCK_ENV "PLINDO_STANDIN_LOCK_DIR"

/* The camera that works while no other source has it. */
#define PLINDO_STANDIN_WORKING_NAME "Plindo Stand-in Camera"
#define PLINDO_STANDIN_WORKING_SERIAL "Plindo_Standin_0001"
#define PLINDO_STANDIN_WORKING_DEVICE "plindo-standin0"
/* The camera that is always busy. */
#define PLINDO_STANDIN_BUSY_NAME "Plindo Busy Camera"
#define PLINDO_STANDIN_BUSY_SERIAL "Plindo_Busy_0002"
#define PLINDO_STANDIN_BUSY_DEVICE "plindo-busy0"

/* What both offer, as a camera's YUV. */
#define PLINDO_STANDIN_CAPS "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"
/* The picture: one colour all over (red 40, green 200, blue 120), as videotestsrc's ARGB. YUV
 * brings it back within a few steps of each channel. */
#define PLINDO_STANDIN_RED 40
#define PLINDO_STANDIN_GREEN 200
#define PLINDO_STANDIN_BLUE 120
#define PLINDO_STANDIN_ARGB                                                                                            \
    (0xff000000u | (PLINDO_STANDIN_RED << 16) | (PLINDO_STANDIN_GREEN << 8) | PLINDO_STANDIN_BLUE)
