#pragma once
// What --list-sources prints: every camera found, each with the exact settings line that selects it.

#include <QString>

// One block per camera found (or a line saying none was found), ending in a newline.
QString sourceListingText();
