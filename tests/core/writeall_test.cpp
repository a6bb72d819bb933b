/*
 * Checks writeAllBytes on a temporary file, a full device and a bad descriptor, by its result and
 * errno.
 */
#include "core/writeall.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

TEST(WriteAll, WritesEveryByteOfALargeBuffer)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    std::string data(3 << 20, '\0');
    // The pattern repeats every 251 bytes, so a block of a power of two bytes that lands out of
    // place changes the content.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    ASSERT_TRUE(writeAllBytes(fd, data.data(), data.size()));
    std::string back(data.size(), '\0');
    ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), ssize_t(back.size()));
    EXPECT_EQ(back, data);
    std::fclose(file);
}

TEST(WriteAll, AFullDeviceAndABadDescriptorSayWhy)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Cleared first, so that an earlier error cannot pass for this one.
    errno = 0;
    EXPECT_FALSE(writeAllBytes(full, "line\n", 5));
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);

    errno = 0;
    EXPECT_FALSE(writeAllBytes(-1, "line\n", 5));
    EXPECT_EQ(errno, EBADF);
}
