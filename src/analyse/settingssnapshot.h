#pragma once
// The settings an analysis runs with: read once from the settings file, read-only (no lock is taken
// and nothing is ever written back, so a window watching with the same file meanwhile is undisturbed),
// and handed to each job's own settings model.

#include "settings/inifile.h"

#include <QString>

#include <optional>

class SettingsModel;

struct SettingsSnapshot {
    // The file's lines as read; none for the defaults.
    IniDocument document;

    // Reads path whole. Returns why the file cannot be read; the values are then the defaults, as they
    // are for an empty path.
    std::optional<QString> read(const QString& path);
    // Gives model every value, as the model reads its own file; its setters clamp them as they do for
    // the window.
    void applyTo(SettingsModel& model) const;
};
