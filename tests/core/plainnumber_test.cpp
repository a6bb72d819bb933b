/*
 * Checks plainNumber on a table of texts, each with the largest value allowed: a text gives its
 * number, or nullopt when it is empty, signed, padded, too large or not digits alone.
 */
#include "core/plainnumber.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlainNumber, OnlyDigitsWithoutALeadingZeroUpToTheLargest)
{
    // The limit itself is accepted: with a largest of 99, "99" gives 99 and "100" gives nullopt.
    const struct {
        std::string text;
        int64_t largest;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", INT_MAX, 0},
        {"7", INT_MAX, 7},
        {"2147483647", INT_MAX, 2147483647},
        {"2147483648", INT_MAX, std::nullopt},
        {"9999999999", int64_t{9999999999}, int64_t{9999999999}},
        {"12345678901", int64_t{99999999999}, std::nullopt},  // more than ten digits
        {"100", 99, std::nullopt},
        {"99", 99, 99},
        {"", INT_MAX, std::nullopt},
        {"007", INT_MAX, std::nullopt},
        {"00", INT_MAX, std::nullopt},
        {"-1", INT_MAX, std::nullopt},
        {"+1", INT_MAX, std::nullopt},
        {"1 ", INT_MAX, std::nullopt},
        {"1e3", INT_MAX, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainNumber(c.text, c.largest), c.value) << '"' << c.text << '"';
}
