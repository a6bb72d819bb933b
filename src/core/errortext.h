#pragma once
// The system's own words for an errno value, as the messages about files show them.

#include <QString>

QString errorText(int error);
