#pragma once
// Writing a whole buffer to a file descriptor, through interrupted and short writes.

#include <cstddef>

// Writes all of data; false with errno set when it could not (ENOSPC when the file took no more).
bool writeAllBytes(int fd, const char* data, size_t size);
