// Feeds arbitrary bytes to the loading a maze or a simulation image goes through: our BMP reader for
// a 24-bit uncompressed file, Qt's image reader for any other. Each input must give a bottom-up
// 24-bit image whose geometry matches its storage, or a refusal that says why; never a crash, a read
// outside a buffer or undefined behaviour.
#include "app/pictureloader.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Up to this many bytes every pixel is touched; of a larger picture (a header may claim up to 2 GiB,
// which costs no memory until touched) both ends of evenly spaced rows, and the last row.
constexpr int32_t kSmallPicture = 1 << 18;
constexpr int32_t kSampledRows = 1024;
constexpr int64_t kSampledEnd = 256;

volatile uint32_t touchedSum;  // keeps the touching loads

// Its loads are checked by AddressSanitizer; its comparisons are not traced for coverage, which would
// make each touched byte cost as much as a run of the loader.
__attribute__((noinline, no_sanitize("coverage"))) uint32_t touch(const uint8_t* row, int64_t bytes, bool whole)
{
    uint32_t sum = 0;
    for (int64_t i = 0; i < bytes; ++i) {
        if (!whole && i == kSampledEnd && bytes > 2 * kSampledEnd)
            i = bytes - kSampledEnd;
        sum += row[i];
    }
    return sum;
}

uint32_t touchPixels(const tbw32image& image)
{
    if (!image.TopRow)
        return 0;
    const int64_t rowBytes = 3 * int64_t{image.Width};
    const bool small = image.BufferSize <= kSmallPicture;
    const int32_t step = small ? 1 : std::max(1, image.Height / kSampledRows);
    uint32_t sum = 0;
    for (int32_t y = 0; y < image.Height; y += step)
        sum += touch(image.TopRow + int64_t{y} * image.RowPitch, rowBytes, small);
    if (!small)
        sum += touch(image.TopRow + int64_t{image.Height - 1} * image.RowPitch, rowBytes, false);
    return sum;
}

// Qt tells the console why it rejects a hostile file; at thousands of inputs a second that says nothing.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input reaches the loader: memory is bounded by its own limits and the fuzzer's.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    tbw32image image;
    try {
        LoadPicture(bytes, image);
    } catch (const TImageError& e) {
        if (*e.what() == '\0')
            std::abort();  // a refusal always says why
        if (image.Bits || image.Width || image.Height)
            std::abort();  // and leaves the image as it was
        return 0;
    }
    const int64_t rowBytes = (3 * int64_t{image.Width} + 3) / 4 * 4;
    if (image.TopDown || image.RowPitch != -rowBytes || rowBytes * image.Height != image.BufferSize
        || (image.TopRow == nullptr) != (image.Width == 0 || image.Height == 0)
        || (image.TopRow && image.TopRow != image.Bits + rowBytes * (image.Height - 1)))
        std::abort();
    touchedSum = touchPixels(image);
    return 0;
}
