#include "pipeline/pictureloader.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace {

constexpr qsizetype kFileHeaderSize = sizeof(TBitmapFileHeader);
constexpr qsizetype kHeadersSize = sizeof(TBitmapFileHeader) + sizeof(TBitmapInfoHeader);
constexpr uint32_t kSmallestOwnInfoHeader = sizeof(TBitmapInfoHeader);
constexpr uint16_t kTrueColourBits = 24;
constexpr uint32_t kUncompressed = 0;
constexpr qint64 kDecodeLimitBytes = qint64{kPictureDecodeLimitMiB} << 20;
constexpr qint64 kBytesPerDecodedPixel = 4;
// Our reader holds at most kMaxPicturePixels of 3 bytes (plus row padding); headers and a colour
// table come on top.
constexpr qint64 kLargestFile = kMaxPicturePixels * 4 + (qint64{1} << 20);
// Both readers allow the same pictures.
static_assert(kMaxPicturePixels == kDecodeLimitBytes / kBytesPerDecodedPixel || PLINDO_PICTURE_DECODE_LIMIT_MIB != 128);

bool startsAsBmp(const QByteArray& data)
{
    return data.startsWith("BM");
}

// The size of the info header, when the data are long enough to hold that field.
std::optional<uint32_t> infoHeaderSize(const QByteArray& data)
{
    uint32_t size = 0;
    if (data.size() < kFileHeaderSize + qsizetype{sizeof size})
        return std::nullopt;
    std::memcpy(&size, data.constData() + kFileHeaderSize, sizeof size);
    return size;
}

// The kind our own reader has always read: a "BM" file with an info header of at least 40 bytes
// that says 24 bits a pixel, uncompressed, bottom-up or top-down.
bool isOwnKind(const QByteArray& data)
{
    if (!startsAsBmp(data) || data.size() < kHeadersSize)
        return false;
    TBitmapInfoHeader info;
    std::memcpy(&info, data.constData() + kFileHeaderSize, sizeof info);
    return info.biSize >= kSmallestOwnInfoHeader && info.biBitCount == kTrueColourBits
        && info.biCompression == kUncompressed;
}

void readOwn(const QByteArray& data, tbw32image& picture)
{
    std::istringstream stream(std::string(data.constData(), static_cast<size_t>(data.size())));
    picture.LoadFromStream(stream);
}

// Our reader's top-down rows, bottom row first, as the view and the pixel operations take them. The
// reader fills its buffer from the start with at most the file's bytes: a header may claim far more
// rows, which are zero, and they stay untouched rather than cost memory and time.
void turnBottomUp(const tbw32image& topDown, qsizetype fileBytes, tbw32image& bottomUp)
{
    bottomUp.RowAlign = topDown.RowAlign;
    bottomUp.TopDown = false;
    bottomUp.SetSize(topDown.Width, topDown.Height);
    if (!topDown.TopRow)
        return;
    const qsizetype rowBytes = std::abs(topDown.RowPitch);
    const qsizetype filled = std::min<qsizetype>(topDown.Height, fileBytes / rowBytes + 1);
    for (qsizetype y = 0; y < filled; ++y)
        std::memcpy(bottomUp.TopRow + y * bottomUp.RowPitch, topDown.TopRow + y * topDown.RowPitch, size_t(rowBytes));
}

bool tooLargeToDecode(const QSize& size)
{
    return qint64{size.width()} * size.height() * kBytesPerDecodedPixel > kDecodeLimitBytes;
}

std::string tooLargeReason(const QSize& size)
{
    return QString("The picture is %1 x %2 pixels; at most %3 million pixels are decoded")
        .arg(size.width())
        .arg(size.height())
        .arg(kDecodeLimitBytes / kBytesPerDecodedPixel / (1 << 20))
        .toStdString();
}

// The reason a file the image reader cannot decode is refused: our reader's, where it refuses the
// file too and knows the kind of header (it does not take the short OS/2 ones), else the image
// reader's.
std::string refusal(const QByteArray& data, const QByteArray& format, const QString& readerReason)
{
    const std::string reason = readerReason.toStdString();
    if (!startsAsBmp(data)) {
        if (format.isEmpty())
            return "Not a BMP file, nor a picture of another kind that the image reader knows: " + reason;
        return "Not a BMP file, and as a " + format.toUpper().toStdString() + " picture it cannot be read: " + reason;
    }
    const std::optional<uint32_t> infoSize = infoHeaderSize(data);
    if (!infoSize || *infoSize >= kSmallestOwnInfoHeader) {
        try {
            tbw32image trial;
            readOwn(data, trial);
        } catch (const TImageError& e) {
            return e.what();
        }
    }
    return "Bad BMP file: " + reason;
}

// One decoding by the image reader. Where the reader announces size and format, it is handed a
// canvas of those, filled with fill: a decoder that draws onto it (the BMP one does) leaves fill
// wherever the file defines no pixel (a short file, a run-length jump) instead of stale heap
// contents. Says whether the picture is that canvas.
bool decodeOnce(const QByteArray& data, uint fill, QImage& picture)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // A process-wide setting of the image reader; this is the only place the program decodes files.
    QImageReader::setAllocationLimit(kPictureDecodeLimitMiB);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // A photograph shows upright, as a viewer shows it.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    const QSize announced = reader.size();
    if (announced.isValid() && tooLargeToDecode(announced))
        throw TImageError(tooLargeReason(announced));
    QImage canvas;
    const QImage::Format layout = reader.imageFormat();
    if (announced.isValid() && layout != QImage::Format_Invalid
        && qint64{announced.width()} * announced.height() * QImage::toPixelFormat(layout).bitsPerPixel() / 8
            <= kDecodeLimitBytes) {
        canvas = QImage(announced, layout);
        if (!canvas.isNull())
            canvas.fill(fill);
    }
    const uchar* canvasBits = canvas.isNull() ? nullptr : canvas.constBits();
    if (!reader.read(&canvas))
        throw TImageError(refusal(data, format, reader.errorString()));
    // A picture of few bits a pixel passes the reader's limit at a size whose conversion would not.
    if (tooLargeToDecode(canvas.size()))
        throw TImageError(tooLargeReason(canvas.size()));
    picture = canvas;
    return canvasBits && picture.constBits() == canvasBits;
}

// Drawn over a canvas of all bits clear, then over one of all bits set: a pixel whose colour differs
// is one the file leaves undefined, and it is black, as the pixels of a short file our reader reads.
void blackenUndefined(QImage& colours, const QImage& check)
{
    const qsizetype rowBytes = qsizetype{colours.width()} * qsizetype{sizeof(QRgb)};
    for (int y = 0; y < colours.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(colours.scanLine(y));
        const auto* other = reinterpret_cast<const QRgb*>(check.constScanLine(y));
        if (std::memcmp(row, other, size_t(rowBytes)) == 0)
            continue;
        for (int x = 0; x < colours.width(); ++x)
            row[x] = row[x] == other[x] ? row[x] : 0;
    }
}

void decodeWithImageReader(const QByteArray& data, tbw32image& picture)
{
    QImage decoded;
    const bool onCanvas = decodeOnce(data, 0u, decoded);
    // Colours as the file gives them: unpremultiplied, so that an alpha channel does not dim them.
    QImage colours = decoded.convertToFormat(QImage::Format_ARGB32);
    if (colours.isNull())
        throw TImageError("Not enough memory to convert the picture");
    if (onCanvas) {
        QImage again;
        if (decodeOnce(data, ~0u, again) && again.size() == decoded.size())
            blackenUndefined(colours, again.convertToFormat(QImage::Format_ARGB32));
    }
    // Read as opaque pixels, whatever their alpha, and laid out blue, green, red by the image unit.
    const QImage opaque(
        colours.constBits(), colours.width(), colours.height(), colours.bytesPerLine(), QImage::Format_RGB32);
    const QImage bgr = opaque.convertToFormat(QImage::Format_BGR888);
    if (bgr.isNull())
        throw TImageError("Not enough memory to convert the picture");
    picture.TopDown = false;
    picture.SetSize(bgr.width(), bgr.height());
    const size_t rowBytes = 3 * size_t(bgr.width());
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(picture.TopRow + qsizetype{y} * picture.RowPitch, bgr.constScanLine(y), rowBytes);
}

// Hands the pixel block of a bottom-up picture to image without copying a byte (pages nobody filled
// stay untouched), in a step that cannot fail. picture keeps image's old block, to be destroyed.
void moveInto(tbw32image& picture, tbw32image& image)
{
    std::swap(picture.RawBlock, image.RawBlock);
    std::swap(picture.Bits, image.Bits);
    std::swap(picture.BufferSize, image.BufferSize);
    image.RowAlign = picture.RowAlign;
    image.TopDown = false;
    image.Width = picture.Width;
    image.Height = picture.Height;
    image.Reallocate();  // the block has the size already: only the row addresses are set
}

}  // namespace

void LoadPicture(const QByteArray& data, tbw32image& image)
{
    if (data.isEmpty())
        throw TImageError("Not a picture: the file is empty");
    tbw32image picture;
    if (isOwnKind(data)) {
        readOwn(data, picture);
        if (picture.TopDown) {
            tbw32image bottomUp;
            turnBottomUp(picture, data.size(), bottomUp);
            moveInto(bottomUp, image);
            return;
        }
    } else {
        decodeWithImageReader(data, picture);
    }
    moveInto(picture, image);
}

void LoadPictureFile(const QString& path, tbw32image& image)
{
    // A folder opens like an empty file, and a device or a pipe may never end: each gets a reason of
    // its own.
    const QFileInfo info(path);
    if (info.isDir())
        throw TImageError("Not a picture: it is a folder, not a file");
    if (info.exists() && !info.isFile())
        throw TImageError("Not a picture: it is not an ordinary file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TImageError(QString("Cannot open file \"%1\": %2").arg(path, file.errorString()).toStdString());
    if (file.size() > kLargestFile)
        throw TImageError(QString("The file is %1 bytes; a picture may take at most %2 bytes")
                              .arg(file.size())
                              .arg(kLargestFile)
                              .toStdString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TImageError(QString("Cannot read file \"%1\": %2").arg(path, file.errorString()).toStdString());
    LoadPicture(data, image);
}
