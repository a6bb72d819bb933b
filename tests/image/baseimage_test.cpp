/*
 * Exercises the picture buffer of tbw32image: how a size becomes a row pitch, a block of storage
 * and row addresses, and what resizing, clearing, copying and refused sizes do to them. Rows hold
 * three bytes a pixel, padded to four bytes, and are reached as TopRow + y * RowPitch. The pitch
 * is negative for bottom-up storage and positive for top-down, so the same expression serves both.
 * The orientation takes effect when the row addresses are computed, which is why the tests set
 * TopDown before the size.
 */
#include "image/baseimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Neighbouring columns, rows and channels differ by 7, 13 and 31, so a shifted, flipped or
// channel-swapped copy gives other bytes. Pixel (1, 2), channel 1 is 7 + 26 + 31 = 64. In the 7 x
// 5 picture used below the largest value is 156, so nothing wraps.
uint8_t pixelByte(int x, int y, int channel)
{
    return static_cast<uint8_t>(x * 7 + y * 13 + channel * 31);
}

void paint(tbw32image& image)
{
    // y counts from the top of the picture in both orientations. Padding bytes are left alone.
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            for (int c = 0; c < 3; ++c)
                image.TopRow[y * image.RowPitch + 3 * x + c] = pixelByte(x, y, c);
}

bool holdsPaintedPicture(const tbw32image& image)
{
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            for (int c = 0; c < 3; ++c)
                if (image.TopRow[y * image.RowPitch + 3 * x + c] != pixelByte(x, y, c))
                    return false;
    // An image without pixels also ends here, so the caller checks width and height as well.
    return true;
}

}  // namespace

TEST(ImageBuffer, StartsEmpty)
{
    tbw32image image;
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Height, 0);
    EXPECT_EQ(image.RowPitch, 0);
    EXPECT_FALSE(image.TopDown);
    EXPECT_EQ(image.RowAlign, 4);
    EXPECT_EQ(image.Bits, nullptr);
    EXPECT_EQ(image.RawBlock, nullptr);
    EXPECT_EQ(image.TopRow, nullptr);
    EXPECT_EQ(image.HighRow, nullptr);
    EXPECT_EQ(image.BufferSize, 0);
}

// With only the height known a row has no bytes, so nothing is allocated until the width arrives.
// Then 640 x 3 = 1920 needs no padding, and 1920 x 480 = 921600.
TEST(ImageBuffer, CameraBufferIsSizedHeightFirst)
{
    tbw32image image;
    image.SetHeight(480);
    EXPECT_EQ(image.RowPitch, 0);
    EXPECT_EQ(image.BufferSize, 0);
    EXPECT_EQ(image.TopRow, nullptr);

    image.SetWidth(640);
    EXPECT_EQ(image.RowPitch, -1920);
    EXPECT_EQ(image.BufferSize, 921600);
    ASSERT_NE(image.Bits, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Bits) % 64, 0u);
    // Bits is moved up to a 64-byte boundary and lies 1 to 64 bytes into the block, so it never
    // equals RawBlock.
    EXPECT_GT(image.Bits, image.RawBlock);
    EXPECT_LE(image.Bits, image.RawBlock + 64);
    // Bottom-up storage puts the top row last: 479 x 1920 = 919680. HighRow is the row at the
    // highest address, here the same one.
    EXPECT_EQ(image.TopRow, image.Bits + 919680);
    EXPECT_EQ(image.HighRow, image.TopRow);
    EXPECT_EQ(image.GetBits(), image.Bits);
}

// A row is 3 x width rounded up to a multiple of 4: width 5 needs 15 bytes and takes 16, width 127
// needs 381 and takes 384.
TEST(ImageBuffer, RowsArePaddedToFourBytes)
{
    const struct {
        int32_t width, rowBytes;
    } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {127, 384}};
    for (const auto& c : cases) {
        tbw32image image;
        image.SetSize(c.width, 3);
        EXPECT_EQ(image.RowPitch, -c.rowBytes) << "width " << c.width;
        EXPECT_EQ(image.BufferSize, c.rowBytes * 3) << "width " << c.width;
    }
}

TEST(ImageBuffer, BlockIsKeptWhileTheByteSizeStays)
{
    tbw32image image;
    image.SetSize(640, 480);
    uint8_t* block = image.RawBlock;

    image.SetWidth(640);  // same width: row addresses recomputed, block kept
    EXPECT_EQ(image.RawBlock, block);

    // Turned on its side the picture needs the same bytes, 1440 x 640 = 1920 x 480 = 921600, so
    // only the geometry changes.
    image.SetSize(480, 640);
    EXPECT_EQ(image.RawBlock, block);
    EXPECT_EQ(image.RowPitch, -1440);
    EXPECT_EQ(image.TopRow, image.Bits + 1440 * 639);

    // SetSize with the current size does not even recompute: the new orientation waits.
    image.TopDown = true;
    image.SetSize(480, 640);
    EXPECT_EQ(image.RowPitch, -1440);
    // SetWidth recomputes even for an unchanged width, and so applies the waiting orientation.
    image.SetWidth(480);
    EXPECT_EQ(image.RowPitch, 1440);
}

TEST(ImageBuffer, TopDownRowsStartAtBits)
{
    tbw32image image;
    image.TopDown = true;
    image.SetSize(5, 4);
    EXPECT_EQ(image.RowPitch, 16);
    EXPECT_EQ(image.TopRow, image.Bits);
    // The bottom row is now the highest in memory: 3 x 16 = 48.
    EXPECT_EQ(image.HighRow, image.Bits + 48);
}

TEST(ImageBuffer, GrowingKeepsTheBytesAlreadyThereAndZeroesTheRest)
{
    tbw32image image;
    image.SetSize(4, 1);
    std::memset(image.Bits, 9, 12);
    image.SetSize(4, 2);
    // The first 12 bytes survive by address, not by place in the picture: in this bottom-up buffer
    // they become the bottom row.
    EXPECT_EQ(image.Bits[11], 9);
    EXPECT_EQ(image.Bits[12], 0);
    EXPECT_EQ(image.Bits[23], 0);
}

TEST(ImageBuffer, ClearFillsEverythingClearRowsOnlyPixels)
{
    // An image that was never sized has no storage, and clearing it must do nothing.
    tbw32image never;
    never.Clear();
    never.ClearRows(0, 0);
    EXPECT_EQ(never.Bits, nullptr);

    tbw32image image;
    image.SetSize(5, 4);  // 15 pixel bytes, 1 padding byte a row
    std::memset(image.Bits, 0, image.BufferSize);
    // Row 5 lies past the last row, 3, so nothing may be written.
    image.ClearRows(5, 4);
    EXPECT_EQ(std::vector<uint8_t>(image.Bits, image.Bits + image.BufferSize), std::vector<uint8_t>(64, 0));

    image.ClearRows(1, 2);
    for (int y = 0; y < 4; ++y) {
        const uint8_t* row = image.TopRow + y * image.RowPitch;
        const uint8_t expected = (y == 1 || y == 2) ? 128 : 0;
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(row[i], expected) << "row " << y;
        EXPECT_EQ(row[15], 0) << "padding of row " << y;
    }

    image.Clear();
    for (int i = 0; i < image.BufferSize; ++i)
        EXPECT_EQ(image.Bits[i], 128);
}

TEST(ImageBuffer, CopyFromKeepsThePictureAcrossOrientations)
{
    for (bool sourceTopDown : {false, true}) {
        for (bool destTopDown : {false, true}) {
            tbw32image source;
            source.TopDown = sourceTopDown;
            source.SetSize(7, 5);
            paint(source);

            tbw32image dest;
            dest.TopDown = destTopDown;
            // A different size to begin with, so CopyFrom has to resize before it copies.
            dest.SetSize(2, 2);
            dest.CopyFrom(source);
            EXPECT_EQ(dest.Width, 7);
            EXPECT_EQ(dest.Height, 5);
            EXPECT_EQ(dest.TopDown, destTopDown);
            // A row takes 24 bytes, so bottom-up puts the top row at Bits + 96; only top-down
            // makes the two addresses equal.
            EXPECT_EQ(dest.TopRow == dest.Bits, destTopDown);
            EXPECT_TRUE(holdsPaintedPicture(dest)) << sourceTopDown << destTopDown;
        }
    }
}

// A geometry whose byte size does not fit in 32 bits, or even in 64, is refused with its true size,
// and the image keeps the geometry that matches its storage.
TEST(ImageBuffer, OversizedOrNegativeGeometryIsRefusedAndTheOldOneKept)
{
    // The messages carry the full values. Width -5 gives -15 bytes, rounded to -12; the bottom-up
    // pitch negates that to 12, and three rows make -36. In the rows with INT32_MIN the size
    // passes the range of a signed 64-bit number.
    const struct {
        int32_t width, height;
        const char* message;
    } cases[] = {
        {0x40000000, 1, "Error reallocating size=3221225472 rowpitch=-3221225472 imageheight=1"},
        {0x7FFFFFFF, 2, "Error reallocating size=12884901888 rowpitch=-6442450944 imageheight=2"},
        {30000, 30000, "Error reallocating size=2700000000 rowpitch=-90000 imageheight=30000"},
        {-5, 3, "Error reallocating size=-36 rowpitch=12 imageheight=3"},
        {4, -1, "Error reallocating size=-12 rowpitch=-12 imageheight=-1"},
        {1701017701, 1869182064,
            "Error reallocating size=9538535333636326656 rowpitch=-5103053104 imageheight=1869182064"},
        {INT32_MIN, INT32_MIN,
            "Error reallocating size=13835058055282163712 rowpitch=6442450944 imageheight=-2147483648"},
        {INT32_MAX, INT32_MIN,
            "Error reallocating size=-13835058055282163712 rowpitch=-6442450944 imageheight=-2147483648"},
    };
    for (const auto& c : cases) {
        tbw32image image;
        image.SetSize(640, 480);
        uint8_t* bits = image.Bits;
        try {
            image.SetSize(c.width, c.height);
            ADD_FAILURE() << "no error for " << c.width << " x " << c.height;
        } catch (const TImageError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(image.Width, 640);
        EXPECT_EQ(image.Height, 480);
        EXPECT_EQ(image.RowPitch, -1920);
        EXPECT_EQ(image.BufferSize, 921600);
        // The same address shows that the refusal came before the storage was touched.
        EXPECT_EQ(image.Bits, bits);
        EXPECT_EQ(image.TopRow, bits + 919680);
    }
}
