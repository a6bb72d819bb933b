#pragma once
// The mode of every file the program makes: 0666 less the user's umask as it was when the program
// started. The umask is one for the whole process, and a library may change it for a moment on
// another thread (the sound server's client makes its folder under umask 077 while a sound starts),
// so a new file's mode is set on it rather than left to the umask of the moment it was made.

#include <sys/types.h>

mode_t newFileMode();
// Opens path as a new file (O_CREAT | O_EXCL are added to flags) with that mode; -1 with errno set,
// EEXIST when something of that name is there.
int createNewFile(const char* path, int flags);
// Opens path, made new with that mode when there is none; -1 with errno set.
int openOrCreateFile(const char* path, int flags);
