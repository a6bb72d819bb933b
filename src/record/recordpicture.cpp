#include "record/recordpicture.h"

namespace {

// The blue and green below full that a lift of the luma moves by (1.164 a step), rounded up.
constexpr int kNearFullBand = (kObjectLift * 1164 + 999) / 1000;

// BT.601 in limited range, in 8-bit fixed point: luma ((66 R + 129 G + 25 B + 128) >> 8) + 16 (in the
// tables below), and the colour differences before their scaling.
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

// The products of the conversion, looked up rather than multiplied: a frame is converted on the frame's
// thread. Luma's of one channel's value; the chroma differences' of a 2 x 2 block's sum of a channel.
struct Tables {
    int lumaB[256], lumaG[256], lumaR[256];
    int uB[1021], uG[1021], uR[1021], vB[1021], vG[1021], vR[1021];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            lumaB[i] = 25 * i;
            lumaG[i] = 129 * i;
            lumaR[i] = 66 * i + 128;
        }
        for (int i = 0; i < 1021; ++i) {
            uB[i] = 112 * i, uG[i] = -74 * i, uR[i] = -38 * i;
            vB[i] = -18 * i, vG[i] = -94 * i, vR[i] = 112 * i;
        }
    }
};
const Tables kTables;

}  // namespace

void recordedPicture(const uint8_t* bgr, int width, int height, size_t rowBytes, bool bottomUp, int full, uint8_t* out)
{
    uint8_t* luma = out;
    uint8_t* blue = out + size_t(width) * size_t(height);
    uint8_t* red = blue + size_t(width / 2) * size_t(height / 2);
    const int nearFull = full - kNearFullBand;
    const auto row = [&](int y) { return bgr + size_t(bottomUp ? height - 1 - y : y) * rowBytes; };
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = row(y);
        uint8_t* l = luma + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x, p += 3) {
            const int b = p[0], g = p[1], r = p[2];
            const int least = b < g ? b : g;
            const int lift = least >= full ? kObjectLift : least >= nearFull ? -kObjectLift : 0;
            const int value = ((kTables.lumaB[b] + kTables.lumaG[g] + kTables.lumaR[r]) >> 8) + 16 + lift;
            l[x] = uint8_t(value > 255 ? 255 : value < 0 ? 0 : value);
        }
    }
    for (int y = 0; y + 1 < height; y += 2) {
        const uint8_t* top = row(y);
        const uint8_t* bottom = row(y + 1);
        uint8_t* blueRow = blue + size_t(y / 2) * size_t(width / 2);
        uint8_t* redRow = red + size_t(y / 2) * size_t(width / 2);
        for (int x = 0; x + 1 < width; x += 2, top += 6, bottom += 6) {
            const int sumB = top[0] + top[3] + bottom[0] + bottom[3];
            const int sumG = top[1] + top[4] + bottom[1] + bottom[4];
            const int sumR = top[2] + top[5] + bottom[2] + bottom[5];
            const uint8_t* pixels[4] = {top, top + 3, bottom, bottom + 3};
            int fullU = 0, fullV = 0, fullCount = 0;
            // Only a block that holds some full blue and green looks at its pixels one by one.
            if (sumB >= full && sumG >= full) {
                for (const uint8_t* q : pixels) {
                    if (q[0] >= full && q[1] >= full) {
                        fullU += blueDifference(q[0], q[1], q[2]);
                        fullV += redDifference(q[0], q[1], q[2]);
                        ++fullCount;
                    }
                }
            }
            if (fullCount) {
                blueRow[x / 2] = chromaOf(fullU, fullCount);
                redRow[x / 2] = chromaOf(fullV, fullCount);
            } else {
                // The block's mean colour: the differences are linear, so those of the sums serve.
                blueRow[x / 2] = chromaOf(kTables.uB[sumB] + kTables.uG[sumG] + kTables.uR[sumR], 4);
                redRow[x / 2] = chromaOf(kTables.vB[sumB] + kTables.vG[sumG] + kTables.vR[sumR], 4);
            }
        }
    }
}
