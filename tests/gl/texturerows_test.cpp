// The rows of 3-byte pixels widened to the texture's 4-byte texels, against a plain reference.

#include "gl/texturerows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> Reference(const uint8_t* rows, ptrdiff_t stride, int width, int height)
{
    std::vector<uint32_t> texels;
    for (int y = 0; y < height; ++y) {
        const uint8_t* pixel = rows + y * stride;
        for (int x = 0; x < width; ++x, pixel += 3) {
            // In memory: the pixel's three bytes in their order, then an opaque alpha.
            const uint8_t texel[4] = {pixel[0], pixel[1], pixel[2], 255};
            uint32_t value;
            std::memcpy(&value, texel, 4);
            texels.push_back(value);
        }
    }
    return texels;
}

TEST(ExpandToTexels, MatchesTheReferenceOverWidthsAcrossEveryVectorEdge)
{
    std::mt19937 random(7);
    // 1 to 8 and odd widths around 16, 32 and 64 pixels, the vector steps of the SIMD targets.
    std::vector<int> widths{1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 127, 641};
    for (int width : widths) {
        for (bool bottomUp : {false, true}) {
            const int height = 3;
            // Rows padded to 4 bytes, as the image buffer keeps them, plus a guard byte past the end.
            const ptrdiff_t rowBytes = (width * 3 + 3) / 4 * 4;
            std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes * height + 1));
            for (uint8_t& b : buffer)
                b = static_cast<uint8_t>(random());
            const uint8_t* first = bottomUp ? buffer.data() + rowBytes * (height - 1) : buffer.data();
            const ptrdiff_t stride = bottomUp ? -rowBytes : rowBytes;

            // A sentinel past the last texel shows any write beyond the picture.
            std::vector<uint32_t> texels(static_cast<size_t>(width * height) + 1, 0xdeadbeefu);
            ExpandToTexels(first, stride, width, height, texels.data());
            const std::vector<uint32_t> want = Reference(first, stride, width, height);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), texels.begin())) << "width " << width;
            EXPECT_EQ(texels.back(), 0xdeadbeefu) << "width " << width;
        }
    }
}

TEST(ExpandToTexels, EmptyPicturesWriteNothing)
{
    uint32_t texel = 0x12345678u;
    const uint8_t pixel[4] = {1, 2, 3, 4};
    ExpandToTexels(pixel, 4, 0, 1, &texel);
    ExpandToTexels(pixel, 4, 1, 0, &texel);
    ExpandToTexels(pixel, 4, -1, 1, &texel);
    EXPECT_EQ(texel, 0x12345678u);
}

}  // namespace
