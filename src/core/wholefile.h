#pragma once
// Files written whole: the bytes go into a file of their own beside the place, every write, the sync
// and the close are checked, and only a file that holds all of them is put in place, so that a full
// disk or a failing share leaves what was there before as it was.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// Writes all of size bytes to fd, syncs and closes it (closed also after a failure). 0, or the errno
// that stopped it.
int writeSyncClose(int fd, const char* data, size_t size);

// Replaces the file at path with bytes, whole or not at all: written beside it under a name no other
// process picks (the tasks of a batch cluster may share the folder), then renamed over it. A link at
// path is itself replaced, never followed. The file keeps the permissions of the regular file it
// replaces, or gets those of any new file of the user's. Returns why it could not, in the system's words.
std::optional<QString> replaceFileWhole(const QString& path, const QByteArray& bytes);
