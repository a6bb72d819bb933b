#include "image/baseimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>

namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM" read as a little-endian 16-bit number
constexpr int32_t kBlockAlign = 64;
constexpr uint32_t kInfoHeaderSize = sizeof(TBitmapInfoHeader);
constexpr uint32_t kHeadersSize = sizeof(TBitmapFileHeader) + sizeof(TBitmapInfoHeader);
constexpr int32_t kClearValue = 128;

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// Reads up to count bytes; a short or failed read is not an error here. Returns the bytes read.
int64_t readSome(std::istream& stream, void* dest, int64_t count)
{
    if (count <= 0 || !stream.good())
        return 0;
    stream.read(static_cast<char*>(dest), count);
    return stream.gcount();
}

// Moves the read position by offset bytes. Past the end of a file the following reads come up short.
void skipBytes(std::istream& stream, int64_t offset)
{
    if (offset == 0 || !stream.good())
        return;
    stream.seekg(offset, std::ios_base::cur);
}

// The exact product of a row's byte count and a height, either of which a caller or a file may make
// negative or huge: 128 bits hold it whatever the two are.
struct ProductOf {
    bool negative;
    unsigned __int128 magnitude;

    ProductOf(int64_t row, int32_t height)
        : negative(row != 0 && height != 0 && (row < 0) != (height < 0)),
          magnitude(static_cast<unsigned __int128>(unsignedAbs(row)) * unsignedAbs(height))
    { }
    static uint64_t unsignedAbs(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
    bool fitsInt32() const { return !negative && magnitude <= uint64_t{std::numeric_limits<int32_t>::max()}; }
    // Only for products already known to fit in 32 bits.
    int32_t value() const { return static_cast<int32_t>(magnitude); }
    std::string text() const
    {
        std::string digits;
        unsigned __int128 rest = magnitude;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
            rest /= 10;
        } while (rest != 0);
        return negative ? "-" + digits : digits;
    }
};

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

}  // namespace

void TBaseImage::SetWidth(int32_t w)
{
    Width = w;
    Reallocate();
}

void TBaseImage::SetHeight(int32_t h)
{
    Height = h;
    Reallocate();
}

void TBaseImage::SetSize(int32_t w, int32_t h)
{
    if (w == Width && h == Height)
        return;
    Width = w;
    Height = h;
    Reallocate();
}

tbw32image::~tbw32image()
{
    std::free(RawBlock);
}

void tbw32image::Reallocate()
{
    // A hostile bitmap or a caller can claim a geometry whose byte count overflows 32 bits, and
    // even 64: rows and pitch in 64 bits, the byte count exact, so the refusal names the true size.
    const int64_t sign = TopDown ? 1 : -1;
    const int64_t align = RowAlign;
    const int64_t rowBytes = (3 * int64_t{Width} + align - 1) & ~(align - 1);
    const int64_t pitch = sign * rowBytes;
    const ProductOf size(rowBytes, Height);
    bool representable
        = Width >= 0 && Height >= 0 && rowBytes <= std::numeric_limits<int32_t>::max() && size.fitsInt32();

    if (representable && size.value() != BufferSize) {
        // A new block rather than realloc: the alignment offset may differ, and the old block must
        // survive a failure untouched.
        // Zeroed by the allocator, so no stale heap content reaches a snapshot file, and pages a
        // hostile header claims but the file never fills cost no memory.
        auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size.value()) + kBlockAlign, 1));
        if (block) {
            uint8_t* bits = block + kBlockAlign - (reinterpret_cast<uintptr_t>(block) % kBlockAlign);
            const int32_t kept = std::min(size.value(), BufferSize);
            if (kept > 0)
                std::memcpy(bits, Bits, static_cast<size_t>(kept));
            std::free(RawBlock);
            RawBlock = block;
            Bits = bits;
            BufferSize = size.value();
        } else {
            representable = false;
        }
    }
    if (!representable) {
        // Put the last good geometry back, so that no later access reaches beyond BufferSize.
        const std::string message = "Error reallocating size=" + size.text() + " rowpitch=" + std::to_string(pitch)
            + " imageheight=" + std::to_string(Height);
        Width = lastWidth_;
        Height = lastHeight_;
        TopDown = lastTopDown_;
        throw TImageError(message);
    }

    RowPitch = static_cast<int32_t>(pitch);
    TopRow = nullptr;
    HighRow = nullptr;
    if (Height > 0 && Width > 0) {
        HighRow = Bits + rowBytes * (Height - 1);
        TopRow = TopDown ? Bits : HighRow;
    }
    lastWidth_ = Width;
    lastHeight_ = Height;
    lastTopDown_ = TopDown;
}

uint8_t* tbw32image::GetBits()
{
    return Bits;
}

void tbw32image::CopyFrom(const TBaseImage& source)
{
    const auto* src = dynamic_cast<const tbw32image*>(&source);
    if (!src)
        throw TImageError("CopyFrom needs a 24-bit image as its source");
    if (src == this)
        return;
    SetSize(src->Width, src->Height);
    if (Width == 0 || Height == 0 || !TopRow || !src->TopRow)
        return;
    const uint8_t* s = src->TopRow;
    uint8_t* d = TopRow;
    const size_t rowBytes = 3 * static_cast<size_t>(Width);
    for (int32_t y = 0; y < Height; ++y) {
        std::memcpy(d, s, rowBytes);
        s += src->RowPitch;
        d += RowPitch;
    }
}

void tbw32image::Clear()
{
    if (BufferSize > 0)
        std::memset(Bits, kClearValue, static_cast<size_t>(BufferSize));
}

void tbw32image::ClearRows(int32_t first, int32_t last)
{
    if (Width <= 0 || Height <= 0 || !TopRow || last < first)
        return;
    // Rows outside the picture are a caller's slip; they are ignored rather than written.
    first = std::max(first, 0);
    last = std::min(last, Height - 1);
    for (int32_t y = first; y <= last; ++y)
        std::memset(TopRow + int64_t{y} * RowPitch, kClearValue, 3 * static_cast<size_t>(Width));
}

bool tbw32image::ReadFileHeader(std::istream& stream)
{
    FileHeader = {};
    if (readSome(stream, &FileHeader, sizeof FileHeader) != sizeof FileHeader)
        return false;
    return FileHeader.bfType == kBmpType;
}

void tbw32image::ReadColorTable(std::istream& stream, int32_t paletteEntries)
{
    // Neither masks nor palette are applied: the pixel bytes are stored as they stand.
    if (InfoHeader.biCompression == kBitFields) {
        uint32_t masks[3];
        readSome(stream, masks, sizeof masks);
    } else if (paletteEntries > 0) {
        const int64_t entries = InfoHeader.biClrUsed > 0 ? int64_t{InfoHeader.biClrUsed} : paletteEntries;
        if (stream.good())
            stream.ignore(entries * 4);
    } else if (InfoHeader.biClrUsed > 0) {
        skipBytes(stream, int64_t{InfoHeader.biClrUsed} * 4);
    }
}

void tbw32image::LoadFromStream(std::istream& stream)
{
    if (!ReadFileHeader(stream)) {
        throw TImageError(FileHeader.bfType == kBmpType ? "Bad BMP file: the file header is incomplete"
                                                        : "Not a BMP file: it does not start with \"BM\"");
    }
    InfoHeader = {};
    if (readSome(stream, &InfoHeader, kInfoHeaderSize) != kInfoHeaderSize)
        throw TImageError("Bad BMP file: the info header is incomplete");
    if (InfoHeader.biSize < kInfoHeaderSize || InfoHeader.biSize > uint32_t{std::numeric_limits<int32_t>::max()})
        throw TImageError(
            "Bad BMP info header size " + std::to_string(InfoHeader.biSize) + " (this reader needs at least 40 bytes)");
    skipBytes(stream, int64_t{InfoHeader.biSize} - kInfoHeaderSize);

    const uint32_t compression = InfoHeader.biCompression;
    const uint16_t bits = InfoHeader.biBitCount;
    if (compression >= 4 || (compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4)
        || (compression == kBitFields && bits != 16 && bits != 32))
        throw TImageError("Bad BMP compression mode");

    if (InfoHeader.biWidth < 0)
        throw TImageError("Bad BMP width " + std::to_string(InfoHeader.biWidth) + " (it must not be negative)");
    if (InfoHeader.biHeight == std::numeric_limits<int32_t>::min())
        throw TImageError("Bad BMP height " + std::to_string(InfoHeader.biHeight));
    // A header of a few bytes must not cost the memory and the time of the picture it claims.
    const int64_t rows = std::abs(int64_t{InfoHeader.biHeight});
    if (int64_t{InfoHeader.biWidth} * rows > kMaxPicturePixels)
        throw TImageError("Picture too large: " + std::to_string(InfoHeader.biWidth) + " x " + std::to_string(rows)
            + " pixels, more than the " + std::to_string(kMaxPicturePixels) + " pixels a picture may have");

    const bool topDown = InfoHeader.biHeight < 0;
    InfoHeader.biHeight = std::abs(InfoHeader.biHeight);
    // Refused before TopDown changes, so the image keeps a consistent orientation.
    if (topDown && compression != kRgb && compression != kBitFields)
        throw TImageError("Top-down bitmaps cannot be compressed");
    TopDown = topDown;

    if (bits == 8)
        ReadColorTable(stream, 256);
    else if (bits == 24 || bits == 32)
        ReadColorTable(stream, 0);

    Width = InfoHeader.biWidth;
    Height = InfoHeader.biHeight;
    Reallocate();  // on failure it puts the previous geometry and orientation back
    // A file that ends early fills the start of the buffer; the rest keeps its contents.
    readSome(stream, Bits, BufferSize);
}

void tbw32image::WriteHeaders(std::ostream& stream)
{
    FileHeader.bfType = kBmpType;
    FileHeader.bfSize = kHeadersSize + InfoHeader.biSizeImage;
    FileHeader.bfReserved1 = 0;
    FileHeader.bfReserved2 = 0;
    FileHeader.bfOffBits = kHeadersSize;
    InfoHeader.biSize = kInfoHeaderSize;
    InfoHeader.biWidth = Width;
    InfoHeader.biHeight = TopDown ? -Height : Height;
    InfoHeader.biPlanes = 1;
    InfoHeader.biBitCount = 24;
    InfoHeader.biCompression = kRgb;
    InfoHeader.biSizeImage = static_cast<uint32_t>(BufferSize);
    InfoHeader.biXPelsPerMeter = 100;
    InfoHeader.biYPelsPerMeter = 100;
    InfoHeader.biClrUsed = 0;
    InfoHeader.biClrImportant = 0;
    stream.write(reinterpret_cast<const char*>(&FileHeader), sizeof FileHeader);
    stream.write(reinterpret_cast<const char*>(&InfoHeader), sizeof InfoHeader);
}

void tbw32image::SaveToStream(std::ostream& stream)
{
    InfoHeader.biCompression = kRgb;
    InfoHeader.biClrUsed = 0;
    InfoHeader.biSizeImage = static_cast<uint32_t>(BufferSize);
    WriteHeaders(stream);
    if (BufferSize > 0)
        stream.write(reinterpret_cast<const char*>(Bits), BufferSize);
    // A write that stored less (a full disk) must not pass for a saved picture.
    if (!stream.good())
        throw TImageError("Error writing BMP data");
}

void tbw32image::LoadFromFile(const std::string& name)
{
    // A folder opens like a file and reads as nothing, as an empty file does: each gets a reason of
    // its own rather than the one for a file of another kind.
    std::error_code error;
    if (std::filesystem::is_directory(name, error))
        throw TImageError("Not a BMP file: it is a folder, not a file");
    std::ifstream file(name, std::ios::binary);
    if (!file.is_open())
        throw TImageError("Cannot open file " + quoted(name) + ": " + std::strerror(errno));
    if (file.peek() == std::ifstream::traits_type::eof() && file.eof() && !file.bad())
        throw TImageError("Not a BMP file: the file is empty");
    LoadFromStream(file);
}

void tbw32image::SaveToFile(const std::string& name)
{
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        throw TImageError("Cannot create file " + quoted(name) + ": " + std::strerror(errno));
    errno = 0;
    try {
        SaveToStream(file);
        file.close();
        if (file.fail())
            throw TImageError("");
    } catch (const TImageError&) {
        throw TImageError("Cannot write file " + quoted(name) + ": " + std::strerror(errno ? errno : EIO));
    }
}
