#pragma once
// The names of recordings in the working folder, and the watch segments' removal by age.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Creates an empty file named prefix + "YYYYMMDD-HHMMSS" of wall + extension, or with "-2", "-3",
// ... before the extension when that name is taken; never an existing file. Returns its name, or
// nothing with the reason in failure.
std::optional<QString> reserveRecordingName(const QString& folder, const QString& prefix, const QDateTime& wall,
    const QString& extension, QString& failure);
// The same for a name of the caller's: stem + extension, or with "-2", "-3", ...
std::optional<QString> reserveRecordingName(const QString& folder, const QString& stem, const QString& extension,
    QString& failure);

// Removes the files of folder named as prefix's recordings are (prefix, date and time, an optional
// "-N", extension) whose last change is more than days ago, except keep. Returns the names removed.
QStringList removeOldSegments(const QString& folder, const QString& prefix, const QString& extension, int days,
    const QString& keep);
