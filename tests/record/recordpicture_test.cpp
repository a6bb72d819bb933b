// The recorder's 4:2:0 picture keeps the object: decoded as any player decodes BT.601, with the small
// errors an encoder makes, the object's pixels keep blue and green at or above the full level and
// the pixels beside them stay below it.
#include "pixels/yuvtobgr.h"
#include "record/recordpicture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct Bgr {
    uint8_t b, g, r;
};

constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBackdrop{30, 60, 180};
constexpr Bgr kCyan{255, 255, 0};
constexpr Bgr kDimWhite{234, 234, 234};
constexpr Bgr kNearlyFull{250, 250, 250};

struct Case {
    const char* what;
    std::array<Bgr, 4> block;  // top left, top right, bottom left, bottom right
    int full;
};

TEST(RecordPicture, TheObjectsPixelsStayFullThroughTheEncodersErrorsAndTheirNeighboursDoNot)
{
    const Case cases[] = {
        {"all white", {kWhite, kWhite, kWhite, kWhite}, 255},
        {"one white pixel among the backdrop", {kWhite, kBackdrop, kBackdrop, kBackdrop}, 255},
        {"half white", {kWhite, kWhite, kBackdrop, kBackdrop}, 255},
        {"three white", {kBackdrop, kWhite, kWhite, kWhite}, 255},
        {"a cyan object beside the backdrop", {kCyan, kBackdrop, kCyan, kBackdrop}, 255},
        {"white at 234 with full at 230", {kDimWhite, kBackdrop, kDimWhite, kBackdrop}, 230},
        {"nearly full is no object", {kNearlyFull, kWhite, kBackdrop, kBackdrop}, 255},
    };
    const YuvToBgr matrix = YuvToBgr::fromStandard(0.299, 0.114, 16, 219, 224);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A picture of 2 x 2 pixels, its rows top first.
        std::array<uint8_t, 12> bgr{};
        for (int i = 0; i < 4; ++i) {
            bgr[3 * i] = c.block[i].b;
            bgr[3 * i + 1] = c.block[i].g;
            bgr[3 * i + 2] = c.block[i].r;
        }
        std::array<uint8_t, 6> yuv{};
        recordedPicture(bgr.data(), 2, 2, 6, false, c.full, yuv.data());
        // The encoder's errors on a flat area: a few luma steps and a chroma step or two either way.
        for (int lumaError = -3; lumaError <= 3; ++lumaError) {
            for (int chromaError : {-2, 0, 2}) {
                for (int i = 0; i < 4; ++i) {
                    const Bgr& was = c.block[i];
                    const bool object = was.b >= c.full && was.g >= c.full;
                    uint8_t out[3];
                    YuvPixelToBgr(matrix, uint8_t(yuv[i] + lumaError), uint8_t(yuv[4] + chromaError),
                        uint8_t(yuv[5] - chromaError), out);
                    const bool seenFull = out[0] >= c.full && out[1] >= c.full;
                    EXPECT_EQ(seenFull, object) << "pixel " << i << ", luma error " << lumaError << ", chroma error "
                                                << chromaError << ": " << int(out[0]) << "," << int(out[1]);
                }
            }
        }
    }
}

TEST(RecordPicture, BottomUpRowsComeOutUprightAndTheBackdropKeepsItsColour)
{
    // Two rows of 2 x 2 blocks: a white top and the backdrop below, stored bottom row first.
    constexpr int width = 2, height = 4;
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        const Bgr colour = row < 2 ? kWhite : kBackdrop;  // counted from the top
        for (int x = 0; x < width; ++x) {
            uint8_t* p = bgr.data() + size_t(height - 1 - row) * width * 3 + 3 * x;
            p[0] = colour.b, p[1] = colour.g, p[2] = colour.r;
        }
    }
    std::vector<uint8_t> yuv(size_t(width) * height * 3 / 2);
    recordedPicture(bgr.data(), width, height, width * 3, true, 255, yuv.data());
    EXPECT_EQ(yuv[0], 235 + kObjectLift);
    const YuvToBgr matrix = YuvToBgr::fromStandard(0.299, 0.114, 16, 219, 224);
    uint8_t out[3];
    YuvPixelToBgr(matrix, yuv[size_t(3) * width], yuv[size_t(width) * height + 1], yuv[size_t(width) * height + 3], out);
    EXPECT_NEAR(out[0], kBackdrop.b, 2);
    EXPECT_NEAR(out[1], kBackdrop.g, 2);
    EXPECT_NEAR(out[2], kBackdrop.r, 2);
}

}  // namespace
