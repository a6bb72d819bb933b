// Feeds arbitrary bytes to the loading a maze or a simulation image goes through: our BMP reader for
// a 24-bit uncompressed file, Qt's image reader for any other. Each input must give a bottom-up
// 24-bit image whose geometry matches its storage, or a refusal that says why; never a crash, a read
// outside a buffer or undefined behaviour.
#include "pipeline/pictureloader.h"
#include "touchpixels.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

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
    fuzztouch::touchPixels(image);
    return 0;
}
