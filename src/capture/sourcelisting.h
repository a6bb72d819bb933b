#pragma once
// What --list-sources prints: every camera found, each with the exact settings line that selects it.
//
// For each camera, in the device monitor's order, four lines:
//   camera: <display name>
//   formats: <summary of its formats, as Configure shows it>
//   source=<value>
//   (an empty line)
// The "source=" line, as it is, is the line of section [capture] of a settings file that opens that
// camera, found by its identity wherever it is plugged in; its value is also what --source takes.
// The name and the summary are one line each (line breaks in them become spaces); the value escapes
// whatever it has to. When no camera is found the whole text is the one line
//   No camera found.

#include <QString>

// The listing of the cameras present now, ending in a newline.
QString sourceListingText();
