#pragma once
// Who may see the web view and what it may hand out: the token that guards every request, and the
// files of the working folder it serves, by their plain names only.

#include <QString>

#include <optional>
#include <string_view>

#include <sys/stat.h>

// The token kept in path (the token alone, on one line), made and written readable by the user only
// when there is no such file yet. Empty with the reason in failure when it can be neither read nor made.
QString loadOrMakeToken(const QString& path, QString* failure);

// Whether two strings are equal, in a time that depends on their lengths only, so that a guess
// learns nothing from how long the answer took.
bool sameSecret(std::string_view given, std::string_view secret);

// Whether name is one the program writes in the working folder: snapN.bmp, alarm-*.mkv, watch-*.mkv,
// run-N.csv, run-N.png, run-N-zones.csv, run-N-heat.png, events.csv, runs.csv. A plain name only:
// no folder, no leading dot, nothing but letters, digits and - _ . + :
bool isServedName(std::string_view name);

// Opens name in folder for reading when it is a served name, not a link and a regular file; -1
// otherwise. stat gets what fstat says of the file opened.
int openServedFile(const QString& folder, std::string_view name, struct stat* stat);
