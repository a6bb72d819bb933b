// Feeds arbitrary bytes to the BMP reader, then writes what it read out and reads that again: the
// reader must either refuse with an error or leave an image whose geometry matches its storage, and
// what the writer makes of it must read back as the same picture.
#include "image/baseimage.h"
#include "touchpixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace {
// Up to this many bytes the picture written out is read back, the rest only counted.
constexpr int32_t kSmallPicture = fuzztouch::kSmallPicture;
constexpr size_t kHeadersSize = sizeof(TBitmapFileHeader) + sizeof(TBitmapInfoHeader);

// Keeps the first bytes written and counts the rest without reading them.
class PrefixSink : public std::streambuf {
public:
    explicit PrefixSink(size_t keep) : keep_(keep) { }
    std::string kept;
    int64_t count = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const size_t room = keep_ - kept.size();
        kept.append(s, std::min(room, static_cast<size_t>(n)));
        count += n;
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    size_t keep_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input reaches the reader: memory is bounded by the fuzzer's limits, not by a filter here.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    tbw32image image;
    try {
        image.LoadFromStream(in);
    } catch (const TImageError&) {
        return 0;
    }
    const int64_t rowBytes = image.RowPitch < 0 ? -int64_t{image.RowPitch} : image.RowPitch;
    if (rowBytes * image.Height != image.BufferSize || rowBytes < 3 * int64_t{image.Width}
        || (image.TopRow == nullptr) != (image.Width == 0 || image.Height == 0))
        std::abort();
    fuzztouch::touchPixels(image);

    // What is written must be as long as the picture and describe it. A small picture must read
    // back whole; of a large one the headers and the first pixel bytes are compared, as reading it
    // again would double the cost of every large input.
    const bool small = image.BufferSize <= kSmallPicture;
    const size_t compared = static_cast<size_t>(std::min(image.BufferSize, kSmallPicture));
    PrefixSink sink(kHeadersSize + compared);
    std::ostream out(&sink);
    image.SaveToStream(out);
    if (sink.count != int64_t{kHeadersSize} + image.BufferSize
        || (compared > 0 && std::memcmp(sink.kept.data() + kHeadersSize, image.Bits, compared) != 0))
        std::abort();
    TBitmapFileHeader fileHeader;
    TBitmapInfoHeader infoHeader;
    std::memcpy(&fileHeader, sink.kept.data(), sizeof fileHeader);
    std::memcpy(&infoHeader, sink.kept.data() + sizeof fileHeader, sizeof infoHeader);
    if (fileHeader.bfType != 0x4D42 || fileHeader.bfOffBits != kHeadersSize || fileHeader.bfSize != sink.count
        || infoHeader.biSize != sizeof infoHeader || infoHeader.biWidth != image.Width
        || infoHeader.biHeight != (image.TopDown ? -image.Height : image.Height) || infoHeader.biBitCount != 24
        || infoHeader.biCompression != 0 || infoHeader.biSizeImage != static_cast<uint32_t>(image.BufferSize))
        std::abort();
    if (small) {
        std::istringstream written(sink.kept);
        tbw32image back;
        back.LoadFromStream(written);
        // A picture of no rows has no orientation on disk (its height is 0 either way).
        if (back.Width != image.Width || back.Height != image.Height
            || (image.Height > 0 && back.TopDown != image.TopDown) || back.BufferSize != image.BufferSize
            || (compared > 0 && std::memcmp(back.Bits, image.Bits, compared) != 0))
            std::abort();
    }
    return 0;
}
