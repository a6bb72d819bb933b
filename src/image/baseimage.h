#pragma once
// Image buffer of 24-bit blue-green-red pixels with rows padded to 4 bytes, bottom row first by
// default: byte for byte the layout of the camera frames, the texture upload and 24-bit BMP files.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

// The most pixels a picture read from a file may have: 32 Mi (8192 x 4096, say), the limit the
// picture decoder has too (128 MiB at 4 bytes a pixel), far above a maze's 640 x 480. A header that
// claims more is refused before anything is allocated, so the reader's largest block is 128 MiB.
inline constexpr int64_t kMaxPicturePixels = int64_t{32} << 20;

// Every failure of the image unit: what() is the message shown to the user.
class TImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#pragma pack(push, 1)
struct TBitmapFileHeader {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct TBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(TBitmapFileHeader) == 14, "BMP file header is 14 bytes on disk");
static_assert(sizeof(TBitmapInfoHeader) == 40, "BMP info header is 40 bytes on disk");

// What the view layer reads of an image: geometry, orientation and the operations in slot order.
class TBaseImage {
public:
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RowPitch = 0;  // bytes from one row to the row shown below it; negative when bottom-up
    bool TopDown = false;

    virtual ~TBaseImage() = default;

    virtual void Reallocate() = 0;
    virtual uint8_t* GetBits() = 0;
    virtual void CopyFrom(const TBaseImage& source) = 0;
    virtual void LoadFromStream(std::istream& stream) = 0;
    virtual void SaveToStream(std::ostream& stream) = 0;
    virtual void Clear() = 0;
    virtual void ClearRows(int32_t first, int32_t last) = 0;

    // Each runs Reallocate, even when the value is unchanged.
    void SetWidth(int32_t w);
    void SetHeight(int32_t h);
    // Does nothing when the size is unchanged.
    void SetSize(int32_t w, int32_t h);

protected:
    TBaseImage() = default;
    TBaseImage(const TBaseImage&) = default;
    TBaseImage& operator=(const TBaseImage&) = default;
};

class tbw32image : public TBaseImage {
public:
    uint8_t* Bits = nullptr;      // first byte of the pixel block, on a 64-byte boundary
    uint8_t* RawBlock = nullptr;  // the heap block holding the pixel block
    int32_t RowAlign = 4;
    uint8_t* TopRow = nullptr;   // row 0; null while Width or Height is 0
    uint8_t* HighRow = nullptr;  // the row at the highest address
    int32_t BufferSize = 0;
    TBitmapInfoHeader InfoHeader{};
    TBitmapFileHeader FileHeader{};

    tbw32image() = default;
    ~tbw32image() override;
    // An image owns its block: it is copied with CopyFrom, never by value.
    tbw32image(const tbw32image&) = delete;
    tbw32image& operator=(const tbw32image&) = delete;

    void Reallocate() override;
    uint8_t* GetBits() override;
    // The source must be a tbw32image.
    void CopyFrom(const TBaseImage& source) override;
    void LoadFromStream(std::istream& stream) override;
    void SaveToStream(std::ostream& stream) override;
    void Clear() override;
    void ClearRows(int32_t first, int32_t last) override;
    virtual void ReadColorTable(std::istream& stream, int32_t paletteEntries);

    void LoadFromFile(const std::string& name);
    void SaveToFile(const std::string& name);
    bool ReadFileHeader(std::istream& stream);
    void WriteHeaders(std::ostream& stream);

private:
    // Geometry of the last successful Reallocate, put back when one fails.
    int32_t lastWidth_ = 0;
    int32_t lastHeight_ = 0;
    bool lastTopDown_ = false;
};

// Where a pixel's bytes and a picture's rows lie: the one description of the layout shared by every
// piece of code that walks pixels.
namespace pixellayout {

// Byte offsets within a pixel, in the buffers' own order.
inline constexpr int kBlue = 0;
inline constexpr int kGreen = 1;
inline constexpr int kRed = 2;
inline constexpr int kBytesPerPixel = 3;

// Row y, counted from the top of the picture, of an image with pixel storage.
inline uint8_t* rowAddress(const tbw32image& image, int32_t y)
{
    return image.TopRow + static_cast<ptrdiff_t>(y) * image.RowPitch;
}

// Pixel x of row y.
inline uint8_t* pixelAddress(const tbw32image& image, int32_t x, int32_t y)
{
    return rowAddress(image, y) + static_cast<ptrdiff_t>(x) * kBytesPerPixel;
}

// The row at the lowest address, where the pixel storage and a camera frame begin: the bottom row of
// a bottom-up image, the top row of a top-down one. Null without pixel storage.
inline uint8_t* lowestRow(const tbw32image& image)
{
    if (!image.TopRow)
        return nullptr;
    return image.RowPitch < 0 ? rowAddress(image, image.Height - 1) : image.TopRow;
}

}  // namespace pixellayout
