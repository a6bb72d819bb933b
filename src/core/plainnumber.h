#pragma once
// Numbers in the names and lines the program writes: decimal digits without a leading zero. A number
// written any other way is not one of ours.

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

inline std::optional<int64_t> plainNumber(std::string_view digits, int64_t largest = INT_MAX)
{
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1))
        return std::nullopt;
    int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > largest)
        return std::nullopt;
    return value;
}
