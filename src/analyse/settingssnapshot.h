#pragma once
// The settings an analysis runs with: read once from the settings file, read-only (no lock is taken
// and nothing is ever written back, so a window watching with the same file meanwhile is undisturbed),
// and handed to each job's own settings model.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

class SettingsModel;

struct SettingsSnapshot {
    // The model's properties by name, as the file gives them (defaults where it says nothing).
    QList<QPair<QByteArray, QVariant>> values;

    // Reads path as the settings model reads it at start, walking the same table. Returns why the file
    // cannot be read; the values are then the defaults, as they are for an empty path.
    std::optional<QString> read(const QString& path);
    // Gives model every value; its setters clamp them as they do for the window.
    void applyTo(SettingsModel& model) const;
};
