#pragma once
// The web view's one page: the live picture, the lamp, the count against the limit, the run, the
// last events with their snapshots and a player for their clips. It reads the JSON endpoints itself.

#include <string>

const std::string& webPageHtml();
