// Feeds arbitrary bytes to the BMP reader, then writes what it read back out: the reader must either
// refuse with an error or leave an image whose geometry matches its storage.
#include "image/baseimage.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {
// Pictures above this many bytes are legal, but would make each run allocate and clear up to
// gigabytes; the unit tests cover those sizes.
constexpr int64_t kLargestFuzzedPicture = int64_t{1} << 18;

bool claimsHugePicture(const uint8_t* data, size_t size)
{
    if (size < 26)
        return false;
    int32_t width, height;
    std::memcpy(&width, data + 18, 4);
    std::memcpy(&height, data + 22, 4);
    const int64_t rows = height < 0 ? -int64_t{height} : height;
    return width > 0 && rows > 0 && 3 * int64_t{width} > kLargestFuzzedPicture / rows;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (claimsHugePicture(data, size))
        return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    tbw32image image;
    try {
        image.LoadFromStream(in);
    } catch (const TImageError&) {
        return 0;
    }
    const int64_t rowBytes = image.RowPitch < 0 ? -int64_t{image.RowPitch} : image.RowPitch;
    if (rowBytes * image.Height != image.BufferSize || rowBytes < 3 * int64_t{image.Width})
        std::abort();
    // Touch every pixel through the row addresses, as the pixel operations and the view do.
    uint32_t sum = 0;
    for (int32_t y = 0; y < image.Height && image.TopRow; ++y)
        for (int32_t i = 0; i < 3 * image.Width; ++i)
            sum += image.TopRow[int64_t{y} * image.RowPitch + i];
    std::ostringstream out;
    image.SaveToStream(out);
    if (out.str().size() != 54 + static_cast<size_t>(image.BufferSize))
        std::abort();
    return static_cast<int>(sum & 0);
}
