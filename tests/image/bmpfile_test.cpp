/*
 * Checks how tbw32image reads and writes BMP files, through streams and by name. The reading tests
 * describe a file in BmpFields, makeBmp turns that into bytes, and load hands them to the reader.
 * Results are compared either as raw storage with bitsOf or row by row from the top with rowOf.
 * The tests of refused files first fill a small picture with a known byte, because a refusal must
 * leave picture and geometry as they were. The writing tests read their own output back or look at
 * its size and headers.
 */
#include "image/baseimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A BMP assembled field by field, so each test states only what it changes.
struct BmpFields {
    // The defaults describe a plain 24-bit file of 4 x 2 pixels, which takes 24 bytes of pixel
    // data. pixels starts empty, so a test that wants a complete file has to fill it.
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t infoSize = 40;
    std::string type = "BM";
    std::string betweenHeaderAndPixels;  // colour table, masks or skipped bytes
    std::string pixels;
};

// Appends the value's bytes as they lie in memory, which gives BMP's little-endian order on a
// little-endian machine. Callers name T, so that the width of the field does not follow from the
// argument.
template <typename T>
void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The fields are written in file order, and the offsets follow from the parts: with a 40-byte info
// header and 8 bytes of palette the pixels start at 14 + 40 + 8 = 62.
std::string makeBmp(const BmpFields& f)
{
    std::string out = f.type.substr(0, 2);
    const uint32_t offBits = 14 + f.infoSize + static_cast<uint32_t>(f.betweenHeaderAndPixels.size());
    put<uint32_t>(out, offBits + static_cast<uint32_t>(f.pixels.size()));
    put<uint16_t>(out, 0);
    put<uint16_t>(out, 0);
    put<uint32_t>(out, offBits);
    put<uint32_t>(out, f.infoSize);
    put<int32_t>(out, f.width);
    put<int32_t>(out, f.height);
    put<uint16_t>(out, 1);
    put<uint16_t>(out, f.bitCount);
    put<uint32_t>(out, f.compression);
    put<uint32_t>(out, static_cast<uint32_t>(f.pixels.size()));
    put<int32_t>(out, 2835);
    put<int32_t>(out, 2835);
    put<uint32_t>(out, f.clrUsed);
    put<uint32_t>(out, 0);
    // A longer header is filled up to its stated size. A shorter one, such as 12, changes only the
    // size field and the offset, with the 40 bytes still written; without this condition the
    // unsigned subtraction would wrap to a huge count.
    if (f.infoSize > 40)
        out.append(f.infoSize - 40, '\x55');
    return out + f.betweenHeaderAndPixels + f.pixels;
}

// Multiples of 31 alone would repeat after 256 bytes; the i / 251 term shifts the sequence, so
// byte 0 is 0 but byte 256 is 1. Data that lands at a wrong offset therefore shows. The seed moves
// the whole pattern.
std::string patternBytes(size_t count, int seed = 0)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

void load(tbw32image& image, const std::string& file)
{
    std::istringstream stream(file);
    image.LoadFromStream(stream);
}

// Fields of the packed headers may sit unaligned: compare copies, never references.
template <typename T>
T copied(T value)
{
    return value;
}

// Storage order, padding included. Two images compare equal this way only when they share an
// orientation.
std::string bitsOf(const tbw32image& image)
{
    return std::string(reinterpret_cast<const char*>(image.Bits), static_cast<size_t>(image.BufferSize));
}

// Picture order without padding, so rows can be compared between bottom-up and top-down images.
std::string rowOf(const tbw32image& image, int y)
{
    return std::string(reinterpret_cast<const char*>(image.TopRow + y * image.RowPitch), 3 * image.Width);
}

}  // namespace

TEST(BmpRead, CameraSizedFileLandsInBitsInOneBlock)
{
    BmpFields f;
    f.width = 640;
    f.height = 480;
    f.pixels = patternBytes(921600);
    tbw32image image;
    load(image, makeBmp(f));
    EXPECT_EQ(image.Width, 640);
    EXPECT_EQ(image.Height, 480);
    EXPECT_FALSE(image.TopDown);
    EXPECT_EQ(image.RowPitch, -1920);
    // A bottom-up file and a bottom-up buffer have the same layout, row for row, so the bytes
    // match without reordering.
    EXPECT_EQ(bitsOf(image), f.pixels);
    EXPECT_EQ(copied(image.FileHeader.bfOffBits), 54u);
    EXPECT_EQ(copied(image.InfoHeader.biHeight), 480);
}

TEST(BmpRead, TopDownFileGivesTheSamePictureAndKeepsTheBlock)
{
    BmpFields bottomUp;
    bottomUp.width = 5;  // 15 pixel bytes + 1 padding a row
    bottomUp.height = 3;
    bottomUp.pixels = patternBytes(48);
    // The copy takes over the pixels too, so they are cleared and rebuilt with the 16-byte rows in
    // reverse order. Both files then show the same picture.
    BmpFields topDown = bottomUp;
    topDown.height = -3;
    topDown.pixels.clear();
    for (int row = 2; row >= 0; --row)
        topDown.pixels += bottomUp.pixels.substr(row * 16, 16);

    tbw32image reference;
    load(reference, makeBmp(bottomUp));
    tbw32image image;
    // Loading the bottom-up file first gives the image a block of 48 bytes. The top-down file
    // needs the same size, so that block must be reused.
    load(image, makeBmp(bottomUp));
    uint8_t* block = image.RawBlock;
    load(image, makeBmp(topDown));

    EXPECT_TRUE(image.TopDown);
    EXPECT_EQ(image.RowPitch, 16);
    EXPECT_EQ(image.TopRow, image.Bits);
    EXPECT_EQ(image.RawBlock, block);
    // The header in memory holds the height without its sign; the orientation has moved to
    // TopDown.
    EXPECT_EQ(copied(image.InfoHeader.biHeight), 3);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(rowOf(image, y), rowOf(reference, y)) << "row " << y;
}

// What lies between the header and the pixels is consumed, never applied.
TEST(BmpRead, ColourDescriptionsAreSkippedNotApplied)
{
    const std::string pixels = patternBytes(24);
    // The between sizes follow from 4 bytes an entry: 2 entries make 8, the default 256 make 1024,
    // three masks make 12. The 124-byte header brings 84 extra bytes, which makeBmp adds itself.
    struct Case {
        const char* what;
        uint16_t bitCount;
        uint32_t compression, clrUsed, infoSize;
        size_t between;
    };
    const Case cases[] = {
        {"24-bit with two palette entries", 24, 0, 2, 40, 8},
        {"24-bit with a 124-byte header", 24, 0, 0, 124, 0},
        {"32-bit bit fields: three masks", 32, 3, 0, 40, 12},
        {"8-bit with the default 256 entries", 8, 0, 0, 40, 1024},
        {"8-bit run-length with 3 entries, copied undecoded", 8, 1, 3, 40, 12},
        {"4-bit: nothing consumed", 4, 0, 16, 40, 0},
    };
    for (const Case& c : cases) {
        BmpFields f;
        f.bitCount = c.bitCount;
        f.compression = c.compression;
        f.clrUsed = c.clrUsed;
        f.infoSize = c.infoSize;
        f.betweenHeaderAndPixels = std::string(c.between, '\xEE');
        // The same 24 bytes serve every row, since the 4 x 2 buffer takes 24 whatever the bit
        // count says.
        f.pixels = pixels;
        tbw32image image;
        load(image, makeBmp(f));
        // Skipping too little would let the 0xEE or 0x55 filler into the picture; skipping too
        // much would lose the first pixels.
        EXPECT_EQ(bitsOf(image), pixels) << c.what;
    }
}

TEST(BmpRead, ShortPixelDataFillsTheStartAndKeepsTheRest)
{
    // An 8-bit 640 x 480 file holds 307200 pixel bytes; the 24-bit buffer wants 921600.
    tbw32image image;
    // The image has the file's size beforehand, so loading keeps the block, and the filler shows
    // which bytes were not written.
    image.SetSize(640, 480);
    std::memset(image.Bits, 0xAB, image.BufferSize);
    BmpFields f;
    f.width = 640;
    f.height = 480;
    f.bitCount = 8;
    f.betweenHeaderAndPixels = std::string(1024, '\x01');
    f.pixels = patternBytes(307200);
    load(image, makeBmp(f));
    const std::string bits = bitsOf(image);
    EXPECT_EQ(bits.substr(0, 307200), f.pixels);
    // The remaining 921600 - 307200 = 614400 bytes keep the filler: a short file is accepted and
    // does not clear the rest.
    EXPECT_EQ(bits.substr(307200), std::string(921600 - 307200, '\xAB'));
}

// A header of a few bytes may claim any size. The size is checked before anything is allocated: a
// picture at the limit loads, cut short, as a black one that costs no memory until something writes
// it; one pixel more is refused and leaves the image as it was.
TEST(BmpRead, ClaimedSizeIsBoundedBeforeAnythingIsAllocated)
{
    // The second number in /proc/self/statm is the count of resident pages, on Linux. It covers
    // memory really in use, not address space merely reserved.
    auto residentBytes = [] {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return int64_t{resident} * sysconf(_SC_PAGESIZE);
    };
    // The message gives the height without its sign, so a top-down file reads the same as a
    // bottom-up one.
    auto tooLarge = [](const std::string& size) {
        return "Picture too large: " + size + " pixels, more than the 33554432 pixels a picture may have";
    };
    const struct {
        const char* what;
        int32_t width, height;
        size_t pixelBytes;  // what the file holds after its 54 bytes of headers
        std::string error;  // empty: loads
        // Used only for rows that load; the refused ones leave it at 0.
        int64_t bufferSize;
    } cases[] = {
        {"78 bytes claiming 1 x 486539265", 1, 486539265, 24, tooLarge("1 x 486539265"), 0},
        {"54 bytes claiming 200 million rows", 1, 200000000, 0, tooLarge("1 x 200000000"), 0},
        {"the same top-down", 1, -200000000, 0, tooLarge("1 x 200000000"), 0},
        {"one pixel above the limit", 1, 33554433, 24, tooLarge("1 x 33554433"), 0},
        {"one row above 8192 x 4096, top-down", 8192, -4097, 24, tooLarge("8192 x 4097"), 0},
        {"width 2^30, two rows", 0x40000000, 2, 24, tooLarge("1073741824 x 2"), 0},
        {"width times height past 2^32", 65536, 65536, 24, tooLarge("65536 x 65536"), 0},
        {"row bytes times height past 2^63", 1701017701, 1869182064, 24, tooLarge("1701017701 x 1869182064"), 0},
        // The reader's largest block: one pixel padded to 4 bytes in each of 32 Mi rows.
        {"at the limit, one column", 1, 33554432, 24, "", int64_t{128} << 20},
        {"at the limit, 8192 x 4096 top-down", 8192, -4096, 3000, "", int64_t{96} << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmpFields f;
        f.width = c.width;
        f.height = c.height;
        f.pixels = patternBytes(c.pixelBytes);
        const std::string file = makeBmp(f);
        // Confirms that the file really is as small as the row claims, however large the picture
        // its header describes.
        ASSERT_EQ(file.size(), 54 + c.pixelBytes);
        tbw32image image;
        // Three pixels need 9 bytes, padded to 12, so this picture takes 36 bytes, which a refusal
        // must leave in place.
        image.SetSize(3, 3);
        std::memset(image.Bits, 7, image.BufferSize);
        const uint8_t* block = image.RawBlock;
        const int64_t before = residentBytes();
        if (!c.error.empty()) {
            try {
                load(image, file);
                ADD_FAILURE() << "it loaded";
            } catch (const TImageError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
            // An unchanged address shows that the block was neither freed nor replaced.
            EXPECT_EQ(image.RawBlock, block);
            EXPECT_EQ(image.Width, 3);
            EXPECT_EQ(image.Height, 3);
            EXPECT_EQ(image.RowPitch, -12);
            EXPECT_FALSE(image.TopDown);
            EXPECT_EQ(bitsOf(image), std::string(36, '\x07'));
            continue;
        }
        load(image, file);
        // The blocks take 128 and 96 MiB, yet less than 16 MiB may become resident. Memory is
        // measured before the checks below read from the block, as reading could itself bring
        // pages in.
        EXPECT_LT(residentBytes() - before, int64_t{16} << 20);
        EXPECT_EQ(image.Width, c.width);
        EXPECT_EQ(image.Height, std::abs(c.height));
        EXPECT_EQ(image.TopDown, c.height < 0);
        // One column needs 3 bytes, padded to 4, times 33554432 rows: 128 MiB. At 8192 x 4096 a
        // row takes 24576 bytes, which makes 96 MiB.
        ASSERT_EQ(image.BufferSize, c.bufferSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Bits), c.pixelBytes), f.pixels);
        // Past what the file and the old picture filled, the new block is black.
        const uint8_t* end = image.Bits + image.BufferSize;
        // Starting at 4096 leaves out the at most 3000 bytes from the file and the 36 of the old
        // picture.
        EXPECT_EQ(std::count(image.Bits + 4096, image.Bits + 8192, 0), 4096);
        EXPECT_EQ(std::count(end - 4096, end, 0), 4096);
    }
}

// Compression 1 goes with 8 bits, 2 with 4 bits, and 3 with 16 or 32 bits. The two run-length
// kinds are refused for a negative height, while bit fields and uncompressed data may be top-down.
TEST(BmpRead, CompressionIsCheckedAgainstTheBitCount)
{
    const struct {
        uint16_t bitCount;
        uint32_t compression;
        int32_t height;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {4, 1, 2, "Bad BMP compression mode"},
        {24, 3, 2, "Bad BMP compression mode"},
        {8, 2, 2, "Bad BMP compression mode"},
        {24, 4, 2, "Bad BMP compression mode"},
        {24, 0xFFFFFFFF, 2, "Bad BMP compression mode"},
        {8, 1, 2, nullptr},
        {4, 2, 2, nullptr},
        {16, 3, 2, nullptr},
        {32, 3, -2, nullptr},
        {1, 0, -2, nullptr},
        {8, 1, -2, "Top-down bitmaps cannot be compressed"},
        {4, 2, -2, "Top-down bitmaps cannot be compressed"},
    };
    for (const auto& c : cases) {
        BmpFields f;
        f.bitCount = c.bitCount;
        f.compression = c.compression;
        f.height = c.height;
        f.pixels = patternBytes(24);
        tbw32image image;
        // Differs from the file's 4 x 2, so a resize before the compression check would show.
        image.SetSize(3, 3);
        std::memset(image.Bits, 7, image.BufferSize);
        const std::string label = std::to_string(c.bitCount) + " bits, compression " + std::to_string(c.compression);
        if (!c.error) {
            EXPECT_NO_THROW(load(image, makeBmp(f))) << label;
            continue;
        }
        try {
            load(image, makeBmp(f));
            ADD_FAILURE() << label << " was accepted";
        } catch (const TImageError& e) {
            EXPECT_STREQ(e.what(), c.error) << label;
        }
        // The headers show the file; the picture and its geometry are untouched.
        EXPECT_EQ(copied(image.InfoHeader.biCompression), c.compression) << label;
        EXPECT_EQ(image.Width, 3);
        EXPECT_EQ(image.Height, 3);
        EXPECT_EQ(image.RowPitch, -12);
        // Some refused rows have a negative height, so the orientation may be taken over only
        // after the check has passed.
        EXPECT_FALSE(image.TopDown) << label;
        EXPECT_EQ(bitsOf(image), std::string(36, '\x07'));
    }
}

// Files this reader refuses with a message of its own, leaving the image as it was.
TEST(BmpRead, MalformedHeadersAreRefused)
{
    // Used only as a source of cut files. 9 bytes end inside the 14-byte file header but keep the
    // signature; 30 bytes leave 16 of the info header's 40.
    const std::string good = makeBmp(BmpFields{});
    // Starts from a valid 4 x 2 file and lets the caller spoil one thing, so that the expected
    // message can only come from that change.
    auto with = [](auto change) {
        BmpFields f;
        f.pixels = patternBytes(24);
        change(f);
        return makeBmp(f);
    };
    const struct {
        const char* what;
        std::string file;
        const char* error;
    } cases[] = {
        {"empty", "", "Not a BMP file: it does not start with \"BM\""},
        {"not BM", with([](BmpFields& f) { f.type = "PK"; }), "Not a BMP file: it does not start with \"BM\""},
        {"cut in the file header", good.substr(0, 9), "Bad BMP file: the file header is incomplete"},
        {"cut in the info header", good.substr(0, 30), "Bad BMP file: the info header is incomplete"},
        {"OS/2 12-byte header", with([](BmpFields& f) { f.infoSize = 12; }),
            "Bad BMP info header size 12 (this reader needs at least 40 bytes)"},
        {"negative width", with([](BmpFields& f) { f.width = -4; }), "Bad BMP width -4 (it must not be negative)"},
        {"height of -2^31", with([](BmpFields& f) { f.height = INT32_MIN; }), "Bad BMP height -2147483648"},
        // No pixels, so within the size limit, but a row too long for the buffer's 32-bit pitch.
        {"width 2^30, no rows", with([](BmpFields& f) {
             // No rows means no pixels, and the size limit lets the file through. The row of 3 x
             // 2^30 = 3221225472 bytes is then refused by the buffer itself, which is why this
             // message differs in style from the others.
             f.width = 0x40000000;
             f.height = 0;
         }),
            "Error reallocating size=0 rowpitch=-3221225472 imageheight=0"},
    };
    for (const auto& c : cases) {
        tbw32image image;
        image.SetSize(3, 3);
        std::memset(image.Bits, 7, image.BufferSize);
        try {
            load(image, c.file);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const TImageError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
        EXPECT_EQ(image.Width, 3) << c.what;
        EXPECT_EQ(image.Height, 3) << c.what;
        EXPECT_EQ(image.RowPitch, -12) << c.what;
        EXPECT_FALSE(image.TopDown) << c.what;
        EXPECT_EQ(image.BufferSize, 36) << c.what;
        // The bytes are checked as well as the geometry: a refusal after a partial read would
        // leave the size right and the picture damaged.
        EXPECT_EQ(bitsOf(image), std::string(36, '\x07')) << c.what;
    }
}

TEST(BmpWrite, CameraBufferRoundTrips)
{
    tbw32image image;
    // Height before width, the order in which the camera buffer is sized; storage appears with the
    // second call.
    image.SetHeight(480);
    image.SetWidth(640);
    const std::string pixels = patternBytes(921600, 3);
    std::memcpy(image.Bits, pixels.data(), pixels.size());

    std::ostringstream out;
    image.SaveToStream(out);
    const std::string file = out.str();
    // 54 bytes of headers and 921600 of pixels. The later checks rest on a complete file, so the
    // test stops here if the size is wrong.
    ASSERT_EQ(file.size(), 921654u);

    tbw32image back;
    // The header fields are looked at in the image read back, so they show what was written to the
    // stream.
    load(back, file);
    // The letters B and M, 0x42 and 0x4D, read as one little-endian number.
    EXPECT_EQ(copied(back.FileHeader.bfType), 0x4D42);
    EXPECT_EQ(copied(back.FileHeader.bfSize), 921654u);
    EXPECT_EQ(copied(back.FileHeader.bfOffBits), 54u);
    EXPECT_EQ(copied(back.InfoHeader.biSize), 40u);
    EXPECT_EQ(copied(back.InfoHeader.biWidth), 640);
    EXPECT_EQ(copied(back.InfoHeader.biHeight), 480);
    EXPECT_EQ(copied(back.InfoHeader.biBitCount), 24);
    EXPECT_EQ(copied(back.InfoHeader.biSizeImage), 921600u);
    EXPECT_EQ(copied(back.InfoHeader.biXPelsPerMeter), 100);
    EXPECT_EQ(copied(back.InfoHeader.biYPelsPerMeter), 100);
    EXPECT_EQ(bitsOf(back), pixels);
}

TEST(BmpWrite, TopDownAndEmptyImages)
{
    tbw32image topDown;
    // Set before the size, because the pitch and row addresses are computed with it.
    topDown.TopDown = true;
    topDown.SetSize(5, 2);
    std::memset(topDown.Bits, 1, topDown.BufferSize);
    std::ostringstream out;
    topDown.SaveToStream(out);
    // A row of 5 pixels takes 15 bytes, padded to 16, so two rows add 32 to the headers.
    EXPECT_EQ(out.str().size(), 54u + 32u);
    // Saving fills the image's own header, and the negative height there marks the file as
    // top-down. Reading turns the sign back into TopDown, so the bytes can be compared without
    // reordering.
    EXPECT_EQ(copied(topDown.InfoHeader.biHeight), -2);
    tbw32image back;
    load(back, out.str());
    EXPECT_TRUE(back.TopDown);
    EXPECT_EQ(bitsOf(back), bitsOf(topDown));

    // An image without storage still saves as a file: the two headers with zero sizes and no
    // pixels.
    tbw32image never;
    std::ostringstream empty;
    never.SaveToStream(empty);
    EXPECT_EQ(empty.str().size(), 54u);
    EXPECT_EQ(copied(never.InfoHeader.biWidth), 0);
    EXPECT_EQ(copied(never.InfoHeader.biHeight), 0);
    EXPECT_EQ(copied(never.InfoHeader.biSizeImage), 0u);
}

TEST(BmpFiles, SaveAndLoadByName)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("plindo_bmp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string name = (folder / "snap0.bmp").string();

    tbw32image image;
    image.SetSize(3, 2);
    std::memset(image.Bits, 0x42, image.BufferSize);
    image.SaveToFile(name);
    image.SaveToFile(name);  // an existing file is replaced
    // Two rows of 9 bytes padded to 12 make 24. A second save that appended would give twice the
    // total.
    EXPECT_EQ(std::filesystem::file_size(name), 54u + 24u);

    tbw32image back;
    back.LoadFromFile(name);
    EXPECT_EQ(bitsOf(back), bitsOf(image));
    std::filesystem::remove_all(folder);
}

// What the reader says of a file must read well after the file's name and folder.
TEST(BmpFiles, EmptyFilesAndFoldersHaveReasonsOfTheirOwn)
{
    const auto folder = std::filesystem::temp_directory_path() / ("plindo_bmpkind_" + std::to_string(::getpid()));
    // Creates a folder whose name looks like a picture file, for the second case.
    std::filesystem::create_directories(folder / "maze24.bmp");
    // Opening the stream for output is enough to create the file; nothing is written, so it stays
    // at zero bytes.
    std::ofstream(folder / "empty.bmp", std::ios::binary).flush();
    std::ofstream(folder / "archive.bmp", std::ios::binary) << "PK\x03\x04";
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"empty.bmp", "Not a BMP file: the file is empty"},
        {"maze24.bmp", "Not a BMP file: it is a folder, not a file"},
        {"archive.bmp", "Not a BMP file: it does not start with \"BM\""},
    };
    // A new image for every file, so that its size afterwards shows the effect of that one load.
    for (const auto& c : cases) {
        tbw32image image;
        image.SetSize(3, 2);
        try {
            image.LoadFromFile((folder / c.name).string());
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const TImageError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        EXPECT_EQ(image.Width, 3) << c.name;
        EXPECT_EQ(image.BufferSize, 24) << c.name;
    }
    std::filesystem::remove_all(folder);
}

TEST(BmpFiles, FailuresNameTheFile)
{
    tbw32image image;
    image.SetSize(3, 2);
    // The first two fail on opening, because the folder does not exist. On Linux /dev/full opens
    // normally and refuses the data with "No space left on device", so the third reaches the error
    // path for writing.
    const struct {
        const char* what;
        // Captures the image by reference and runs only inside the try block below, so an
        // exception is caught there and not while the table is built.
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"missing file", [&] { image.LoadFromFile("/nonexistent/maze24.bmp"); },
            "Cannot open file \"/nonexistent/maze24.bmp\": No such file or directory"},
        {"missing folder", [&] { image.SaveToFile("/nonexistent/snap1.bmp"); },
            "Cannot create file \"/nonexistent/snap1.bmp\": No such file or directory"},
        {"full disk", [&] { image.SaveToFile("/dev/full"); },
            "Cannot write file \"/dev/full\": No space left on device"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " passed for a success";
        } catch (const TImageError& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
    }
    // The failed load in the first case must not have changed the picture.
    EXPECT_EQ(image.Width, 3);
}
