#pragma once
// The user's autostart entry of one instance of the program: a desktop entry in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) that starts it at login with a given
// command line. Each instance name has a file of its own: "plindocam.desktop" for no name,
// "plindocam-NAME.desktop" otherwise.

#include <QString>
#include <QStringList>

#include <optional>

// The entry's file for an instance name: the name is trimmed and made safe for a file name.
QString autostartFile(const QString& instanceName);

// command (the program's absolute path first, then its arguments) as the value of a desktop entry's
// Exec key: each word that needs it quoted, so that spaces, quotes, "$", "\" and "%" survive.
QString desktopExecValue(const QStringList& command);

// The whole entry that starts command at login.
QByteArray autostartEntry(const QStringList& command, const QString& instanceName);

// Writes the entry at once, whole or not at all, making its folder where missing; why it failed, if it did.
std::optional<QString> writeAutostartEntry(const QString& file, const QByteArray& entry);
