#include "record/recordpicture.h"

namespace {

// The blue and green below full that a lift of the luma moves by (1.164 a step), rounded up.
constexpr int kNearFullBand = (kObjectLift * 1164 + 999) / 1000;

// BT.601 in limited range, in 8-bit fixed point, rounded.
inline int lumaOf(int b, int g, int r)
{
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
inline int blueDifference(int b, int g, int r)
{
    return -38 * r - 74 * g + 112 * b;
}
inline int redDifference(int b, int g, int r)
{
    return 112 * r - 94 * g - 18 * b;
}
inline uint8_t chromaOf(int sum, int count)
{
    // sum / count in 8-bit fixed point, rounded half up; a multiplication, as a division of every
    // block would cost more than the rest of the conversion.
    static constexpr int64_t kReciprocal[5] = {0, 1 << 24, 1 << 23, (1 << 24) / 3 + 1, 1 << 22};
    const int64_t scaled = int64_t(sum) + count * 128;
    const int code = int((scaled * kReciprocal[count]) >> 32) + 128;
    return uint8_t(code < 16 ? 16 : code > 240 ? 240 : code);
}

}  // namespace

void recordedPicture(const uint8_t* bgr, int width, int height, size_t rowBytes, bool bottomUp, int full, uint8_t* out)
{
    uint8_t* luma = out;
    uint8_t* blue = out + size_t(width) * size_t(height);
    uint8_t* red = blue + size_t(width / 2) * size_t(height / 2);
    const auto row = [&](int y) { return bgr + size_t(bottomUp ? height - 1 - y : y) * rowBytes; };
    for (int y = 0; y + 1 < height; y += 2) {
        const uint8_t* rows[2] = {row(y), row(y + 1)};
        uint8_t* lumaRows[2] = {luma + size_t(y) * size_t(width), luma + size_t(y + 1) * size_t(width)};
        uint8_t* blueRow = blue + size_t(y / 2) * size_t(width / 2);
        uint8_t* redRow = red + size_t(y / 2) * size_t(width / 2);
        for (int x = 0; x + 1 < width; x += 2) {
            int allU = 0, allV = 0, fullU = 0, fullV = 0, fullCount = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = rows[dy] + 3 * (x + dx);
                    const int b = p[0], g = p[1], r = p[2];
                    const int u = blueDifference(b, g, r), v = redDifference(b, g, r);
                    int l = lumaOf(b, g, r);
                    allU += u;
                    allV += v;
                    if (b >= full && g >= full) {
                        fullU += u;
                        fullV += v;
                        ++fullCount;
                        l += kObjectLift;
                    } else if (b >= full - kNearFullBand && g >= full - kNearFullBand) {
                        l -= kObjectLift;
                    }
                    lumaRows[dy][x + dx] = uint8_t(l > 255 ? 255 : l < 0 ? 0 : l);
                }
            }
            blueRow[x / 2] = fullCount ? chromaOf(fullU, fullCount) : chromaOf(allU, 4);
            redRow[x / 2] = fullCount ? chromaOf(fullV, fullCount) : chromaOf(allV, 4);
        }
    }
}
