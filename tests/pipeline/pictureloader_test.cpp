// Maze and simulation pictures of every kind: made by Qt's own writer or taken from the public BMP
// suites, loaded into the 24-bit bottom-up layout and compared pixel for pixel with the picture the
// file holds.
#include "pipeline/pictureloader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

#include <malloc.h>
#include <unistd.h>
#include <string>

namespace {

constexpr int kBlue = 0, kGreen = 1, kRed = 2;

const QString kCorpus = PLINDO_BMP_CORPUS;

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The picture as Qt's image reader decodes the file's bytes, with no help from us. From memory, as
// the loader reads them: for an offset past the end, the decoder reads on where a file seeks, and
// from memory it cannot seek.
QImage decodedByQt(const QString& path)
{
    QByteArray bytes = bytesOf(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

const uint8_t* pixelOf(const tbw32image& image, int x, int y)
{
    return image.TopRow + y * image.RowPitch + 3 * x;
}

// The image is 24 bits a pixel, bottom row first with rows padded to 4 bytes, and shows expected's
// colours at every pixel.
// Where blackForUndefined, a black pixel may stand for one the decoder left undefined.
::testing::AssertionResult showsPicture(const tbw32image& image, const QImage& expected, bool blackForUndefined = false)
{
    if (expected.isNull())
        return ::testing::AssertionFailure() << "there is no picture to compare with";
    if (image.Width != expected.width() || image.Height != expected.height())
        return ::testing::AssertionFailure()
            << image.Width << " x " << image.Height << " instead of " << expected.width() << " x " << expected.height();
    const int rowBytes = (3 * image.Width + 3) / 4 * 4;
    if (image.TopDown || image.RowPitch != -rowBytes || image.TopRow != image.Bits + rowBytes * (image.Height - 1))
        return ::testing::AssertionFailure() << "not bottom-up with 4-byte rows: pitch " << image.RowPitch;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const uint8_t* p = pixelOf(image, x, y);
            const QRgb want = expected.pixel(x, y);
            if (blackForUndefined && p[kRed] == 0 && p[kGreen] == 0 && p[kBlue] == 0)
                continue;
            if (p[kRed] != qRed(want) || p[kGreen] != qGreen(want) || p[kBlue] != qBlue(want))
                return ::testing::AssertionFailure()
                    << "pixel (" << x << ", " << y << ") is " << int(p[kRed]) << "," << int(p[kGreen]) << ","
                    << int(p[kBlue]) << " instead of " << qRed(want) << "," << qGreen(want) << "," << qBlue(want);
        }
    return ::testing::AssertionSuccess();
}

// A picture whose every pixel differs from its neighbours, in the given number of colours.
QImage pattern(int width, int height, int colours)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = (x * 7 + y * 13) % colours;
            image.setPixel(x, y, qRgb((n * 37) & 255, (n * 91 + 40) & 255, (n * 53 + 7) & 255));
        }
    return image;
}

uint16_t bitCountOf(const QByteArray& bmp)
{
    uint16_t bits = 0;
    std::memcpy(&bits, bmp.constData() + 28, sizeof bits);
    return bits;
}

// The kind our own reader has always read: "BM", an info header of 40 bytes or more, 24 bits a
// pixel, uncompressed.
bool isPlainTrueColour(const QByteArray& bytes)
{
    if (bytes.size() < 54 || !bytes.startsWith("BM"))
        return false;
    uint32_t infoSize = 0, compression = 0;
    std::memcpy(&infoSize, bytes.constData() + 14, 4);
    std::memcpy(&compression, bytes.constData() + 30, 4);
    return infoSize >= 40 && bitCountOf(bytes) == 24 && compression == 0;
}

QStringList corpusFiles(const QString& under = {})
{
    QStringList files;
    QDirIterator it(kCorpus + "/" + under, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!file.endsWith("INDEX.txt") && !file.endsWith("README.md"))
            files << file;
    }
    files.sort();
    return files;
}

// The suite's reference checksums: MD5 of the picture's rows, top row first, blue-green-red, no padding.
std::map<QString, QByteArray> referenceChecksums()
{
    std::map<QString, QByteArray> sums;
    const QString index = QString::fromUtf8(bytesOf(kCorpus + "/INDEX.txt"));
    static const QRegularExpression line(
        R"(^\s+(\S+)\t\d+x\d+\tRGB-md5=[0-9a-f]+\tBGR-md5=([0-9a-f]+))", QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(index); match.hasNext();) {
        const auto m = match.next();
        sums[kCorpus + "/" + m.captured(1)] = m.captured(2).toLatin1();
    }
    return sums;
}

QByteArray checksumOf(const tbw32image& image)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int y = 0; y < image.Height; ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(pixelOf(image, 0, y)), 3 * image.Width));
    return hash.result().toHex();
}

class PictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path(const char* name) const { return folder.filePath(name); }
    static bool haveCorpus() { return QFileInfo::exists(kCorpus + "/bmpsuite/g/rgb24.bmp"); }

    QTemporaryDir folder;
};

}  // namespace

// Each kind of picture a user's editor may save under the maze's name.
TEST_F(PictureLoaderTest, EachKindLoadsAsThePictureItShows)
{
    struct Case {
        const char* what;
        std::function<QString()> make;    // returns the file to load
        std::function<QImage()> picture;  // what it must show
        uint16_t bitCount = 0;            // for a BMP, the kind it must really be
    };
    const QImage many = pattern(37, 23, 200);
    const QImage few = pattern(37, 23, 12);
    QImage two(37, 23, QImage::Format_Mono);
    two.setColorTable({qRgb(200, 30, 60), qRgb(10, 220, 90)});
    for (int y = 0; y < two.height(); ++y)
        for (int x = 0; x < two.width(); ++x)
            two.setPixel(x, y, (x * 3 + y) % 5 < 2);
    auto writtenByQt = [&](const QImage& image, const char* name, const char* format) {
        QImageWriter writer(path(name), format);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path(name);
    };
    auto corpus = [](const char* name) { return kCorpus + "/" + name; };
    const Case cases[] = {
        {"8-bit palette", [&] { return writtenByQt(many.convertToFormat(QImage::Format_Indexed8), "pal8.bmp", "bmp"); },
            [&] { return many; }, 8},
        {"4-bit palette", [&] { return writtenByQt(few.convertToFormat(QImage::Format_Indexed8), "pal4.bmp", "bmp"); },
            [&] { return few; }, 4},
        {"1-bit", [&] { return writtenByQt(two, "pal1.bmp", "bmp"); }, [&] { return two; }, 1},
        {"PNG under the .bmp name", [&] { return writtenByQt(many, "png.bmp", "png"); }, [&] { return many; }},
        {"JPEG under the .bmp name", [&] { return writtenByQt(many, "jpeg.bmp", "jpeg"); },
            [&] { return decodedByQt(path("jpeg.bmp")); }},
        {"4-bit run-length", [&] { return corpus("bmpsuite/g/pal4rle.bmp"); },
            [&] { return decodedByQt(corpus("bmpsuite/g/pal4.bmp")); }, 4},
        {"8-bit run-length", [&] { return corpus("bmpsuite/g/pal8rle.bmp"); },
            [&] { return decodedByQt(corpus("bmpsuite/g/pal8.bmp")); }, 8},
        {"16-bit bit fields 5-6-5", [&] { return corpus("bmpsuite/g/rgb16-565.bmp"); },
            [&] { return decodedByQt(corpus("bmpsuite/g/rgb16-565.bmp")); }, 16},
        {"32-bit with alpha", [&] { return corpus("bmpsuite/q/rgba32-1.bmp"); },
            [&] { return decodedByQt(corpus("bmpsuite/q/rgba32-1.bmp")); }, 32},
        {"OS/2 header", [&] { return corpus("bmpsuite/g/pal8os2.bmp"); },
            [&] { return decodedByQt(corpus("bmpsuite/g/pal8.bmp")); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = c.make();
        if (file.startsWith(kCorpus) && !haveCorpus()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no corpus at " << kCorpus.toStdString() << "\n";
            continue;
        }
        if (c.bitCount) {
            ASSERT_EQ(bitCountOf(bytesOf(file)), c.bitCount);
        }
        tbw32image image;
        ASSERT_NO_THROW(LoadPictureFile(file, image));
        EXPECT_TRUE(showsPicture(image, c.picture()));
    }
}

// Alpha never dims a colour: a fully transparent pixel keeps the colour the file stores.
TEST_F(PictureLoaderTest, AlphaIsIgnored)
{
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(200, 100, 50, 0));
    image.setPixel(1, 0, qRgba(200, 100, 50, 128));
    image.setPixel(2, 0, qRgba(255, 255, 255, 255));
    ASSERT_TRUE(image.save(path("alpha.png"), "png"));
    tbw32image loaded;
    LoadPictureFile(path("alpha.png"), loaded);
    ASSERT_EQ(loaded.Width, 3);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(pixelOf(loaded, x, 0)[kRed], 200);
        EXPECT_EQ(pixelOf(loaded, x, 0)[kGreen], 100);
        EXPECT_EQ(pixelOf(loaded, x, 0)[kBlue], 50);
    }
}

// A 24-bit uncompressed file takes our reader's path: byte for byte what the reader gives, turned
// bottom-up, padding included.
TEST_F(PictureLoaderTest, TrueColourCorpusFilesGiveOurReadersBytes)
{
    if (!haveCorpus())
        GTEST_FAIL() << "no corpus at " << kCorpus.toStdString() << " (the shared BMP suites belong beside the project)";
    int files = 0, loaded = 0, likeQt = 0;
    for (const QString& file : corpusFiles()) {
        if (!isPlainTrueColour(bytesOf(file)))
            continue;
        SCOPED_TRACE(file.toStdString());
        ++files;
        tbw32image direct;
        std::string directFailure;
        try {
            direct.LoadFromFile(file.toStdString());
        } catch (const TImageError& e) {
            directFailure = e.what();
        }
        tbw32image image;
        std::string failure;
        try {
            LoadPictureFile(file, image);
        } catch (const TImageError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, directFailure);
        if (!failure.empty())
            continue;
        ++loaded;
        ASSERT_EQ(image.Width, direct.Width);
        ASSERT_EQ(image.Height, direct.Height);
        ASSERT_FALSE(image.TopDown);
        const size_t rowBytes = size_t(std::abs(direct.RowPitch));
        ASSERT_EQ(size_t(-image.RowPitch), rowBytes);
        for (int y = 0; y < image.Height; ++y)
            ASSERT_EQ(std::memcmp(image.TopRow + y * image.RowPitch, direct.TopRow + y * direct.RowPitch, rowBytes), 0)
                << "row " << y;
        const auto same = showsPicture(image, decodedByQt(file));
        likeQt += bool(same);
        if (!same)
            std::cout << "unlike Qt's decoding: " << file.toStdString() << ": " << same.message() << "\n";
    }
    EXPECT_GE(files, 15);
    std::cout << "24-bit uncompressed corpus files: " << files << ", loaded: " << loaded
              << ", the same picture as Qt's reader decodes: " << likeQt << "\n";
    RecordProperty("files", files);
    RecordProperty("loaded", loaded);
    RecordProperty("likeQt", likeQt);
}

// Every file the suite calls good loads, and as the picture Qt's reader decodes.
TEST_F(PictureLoaderTest, EveryGoodSuiteFileLoadsAsQtDecodesIt)
{
    if (!haveCorpus())
        GTEST_FAIL() << "no corpus at " << kCorpus.toStdString() << " (the shared BMP suites belong beside the project)";
    const QStringList files = corpusFiles("bmpsuite/g");
    EXPECT_GE(files.size(), 27);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        tbw32image image;
        ASSERT_NO_THROW(LoadPictureFile(file, image));
        EXPECT_TRUE(showsPicture(image, decodedByQt(file)));
    }
}

// The suite's own checksums of the pictures, found without Qt: every listed file that loads gives them.
TEST_F(PictureLoaderTest, CorpusFilesGiveTheIndexChecksums)
{
    if (!haveCorpus())
        GTEST_FAIL() << "no corpus at " << kCorpus.toStdString() << " (the shared BMP suites belong beside the project)";
    int listed = 0, loaded = 0;
    for (const auto& [file, sum] : referenceChecksums()) {
        if (!QFileInfo::exists(file))
            continue;
        SCOPED_TRACE(file.toStdString());
        ++listed;
        tbw32image image;
        try {
            LoadPictureFile(file, image);
        } catch (const TImageError& e) {
            std::cout << "not loaded: " << file.toStdString() << ": " << e.what() << "\n";
            continue;
        }
        ++loaded;
        EXPECT_EQ(checksumOf(image), sum);
    }
    EXPECT_GE(listed, 25);
    EXPECT_GE(loaded, listed - 4);  // Qt reads no 2-bit palettes, none over 256 colours, no 52-byte headers
    std::cout << "files with a reference checksum: " << listed << ", loaded (and matching it): " << loaded << "\n";
}

// Every corpus file and fuzz finding loads or is refused with a reason; what loads is the picture
// Qt decodes, unless our own reader took it, with black where the file leaves pixels undefined (Qt's
// own decoding leaves stale memory there).
TEST_F(PictureLoaderTest, EveryCorpusFileLoadsOrSaysWhy)
{
    if (!haveCorpus())
        GTEST_FAIL() << "no corpus at " << kCorpus.toStdString() << " (the shared BMP suites belong beside the project)";
    QStringList files = corpusFiles();
    for (QDirIterator it(PLINDO_FUZZ_REGRESSIONS, QDir::Files); it.hasNext();)
        files << it.next();
    int loaded = 0, matching = 0, ours = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        tbw32image image;
        try {
            LoadPictureFile(file, image);
        } catch (const TImageError& e) {
            EXPECT_STRNE(e.what(), "");
            EXPECT_EQ(image.Bits, nullptr);
            continue;
        }
        ++loaded;
        const bool own = isPlainTrueColour(bytesOf(file));
        ours += own;
        const QImage decoded = decodedByQt(file);
        if (!decoded.isNull() && showsPicture(image, decoded)) {
            ++matching;
        } else if (!own) {
            EXPECT_TRUE(showsPicture(image, decoded, true));
        }
    }
    std::cout << "corpus and fuzz findings: " << files.size() << " files, " << loaded << " load (" << ours
              << " by our reader), " << matching << " exactly as Qt's reader decodes them\n";
    RecordProperty("files", int(files.size()));
    RecordProperty("loaded", loaded);
    RecordProperty("matching", matching);
}

// Pixels a file leaves undefined (a short file, a run-length jump) are black, whatever the heap held:
// every allocation comes from a heap that malloc fills with a pattern of its own.
TEST_F(PictureLoaderTest, PixelsTheFileLeavesUndefinedAreBlack)
{
    const QImage picture = pattern(40, 20, 200);
    ASSERT_TRUE(picture.convertToFormat(QImage::Format_Indexed8).save(path("whole.bmp"), "bmp"));
    const QByteArray whole = bytesOf(path("whole.bmp"));
    ASSERT_EQ(bitCountOf(whole), 8);
    const qsizetype rowBytes = 40;
    // The file stores the bottom row first: half the pixel rows are the bottom half of the picture.
    writeBytes(path("cut.bmp"), whole.left(whole.size() - 10 * rowBytes));
    QImage expected = picture.copy();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            expected.setPixel(x, y, qRgb(0, 0, 0));

    const QStringList corpusFiles = {"bmptestsuite/valid/rle4-delta-320x240.bmp",
        "bmptestsuite/valid/rle8-delta-320x240.bmp", "bmpsuite/q/pal4rlecut.bmp", "bmpsuite/b/shortfile.bmp",
        "bmptestsuite/corrupt/32bpp-pixeldata-cropped.bmp"};
    std::vector<std::string> runs[2];
    for (int run = 0; run < 2; ++run) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_PERTURB, run == 0 ? 0x5A : 0xC3);
        tbw32image cut;
        LoadPictureFile(path("cut.bmp"), cut);
        EXPECT_TRUE(showsPicture(cut, expected)) << "run " << run;
        for (const QString& name : corpusFiles) {
            tbw32image image;
            if (haveCorpus())
                LoadPictureFile(kCorpus + "/" + name, image);
            runs[run].emplace_back(reinterpret_cast<const char*>(image.Bits), image.BufferSize);
        }
        mallopt(M_PERTURB, 0);
        mallopt(M_MMAP_MAX, 65536);
    }
    for (qsizetype i = 0; i < corpusFiles.size(); ++i)
        EXPECT_EQ(runs[0][i], runs[1][i]) << corpusFiles[i].toStdString();
}

// A file neither reader takes is refused with the reason that says what is wrong, and the image
// keeps what it held.
TEST_F(PictureLoaderTest, RefusedFilesSayWhyAndLeaveTheImage)
{
    auto bmpHeader = [](int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
        QByteArray out("BM");
        auto put = [&out](auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
        put(uint32_t(0));
        put(uint32_t(0));
        put(uint32_t(54));
        put(uint32_t(40));
        put(width);
        put(height);
        put(uint16_t(1));
        put(bits);
        put(compression);
        for (int i = 0; i < 5; ++i)
            put(uint32_t(0));
        return out;
    };
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pattern(50, 50, 200).save(&buffer, "png");
    }
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [](const QString&) {}, "Cannot open file"},
        {"empty", [](const QString& p) { writeBytes(p, {}); }, "empty"},
        {"folder", [](const QString& p) { QDir().mkdir(p); }, "folder"},
        {"endless device", [](const QString& p) { QFile::link("/dev/zero", p); }, "not an ordinary file"},
        {"text", [](const QString& p) { writeBytes(p, "just some words, no picture"); },
            "Not a BMP file, nor a picture of another kind that the image reader knows: Unsupported image format"},
        {"cut PNG", [&](const QString& p) { writeBytes(p, png.left(png.size() / 2)); },
            "Not a BMP file, and as a PNG picture it cannot be read: Unable to read image data"},
        {"24-bit, negative width",
            [&](const QString& p) { writeBytes(p, bmpHeader(-4, 2, 24, 0) + QByteArray(64, 0)); },
            "Bad BMP width -4 (it must not be negative)"},
        {"24-bit, header cut short", [&](const QString& p) { writeBytes(p, bmpHeader(4, 2, 24, 0).left(30)); },
            "Bad BMP file: the info header is incomplete"},
        {"8-bit, negative width",
            [&](const QString& p) { writeBytes(p, bmpHeader(-4, 2, 8, 0) + QByteArray(1100, 0)); },
            "Bad BMP width -4 (it must not be negative)"},
        {"PNG inside a BMP", [&](const QString& p) { writeBytes(p, bmpHeader(50, 50, 0, 5) + png); },
            "Bad BMP compression mode"},
        {"too many pixels", [&](const QString& p) { writeBytes(p, bmpHeader(9000, 4000, 8, 0) + QByteArray(1100, 0)); },
            "The picture is 9000 x 4000 pixels; at most 32 million pixels are decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path(c.what);
        c.make(file);
        tbw32image image;
        image.SetSize(3, 2);
        std::memset(image.Bits, 77, image.BufferSize);
        uint8_t* bits = image.Bits;
        try {
            LoadPictureFile(file, image);
            ADD_FAILURE() << "it loaded";
        } catch (const TImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(image.Bits, bits);
        EXPECT_EQ(image.Width, 3);
        EXPECT_EQ(image.Height, 2);
        EXPECT_EQ(image.RowPitch, -12);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.Bits), 24), std::string(24, 77));
    }
}

// A 24-bit header may claim 96 MiB of pixels in a file of a few bytes: the rows the file does not
// fill are black and cost no memory, top-down or bottom-up.
TEST_F(PictureLoaderTest, ClaimedButAbsentRowsCostNoMemory)
{
    auto residentBytes = [] {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return int64_t{resident} * sysconf(_SC_PAGESIZE);
    };
    for (const int32_t height : {4000, -4000}) {
        SCOPED_TRACE(height);
        QByteArray file("BM");
        auto put = [&file](auto value) { file.append(reinterpret_cast<const char*>(&value), sizeof value); };
        for (uint32_t field : {0u, 0u, 54u, 40u})
            put(field);
        put(int32_t{8000});
        put(height);
        put(uint16_t{1});
        put(uint16_t{24});
        for (int i = 0; i < 6; ++i)
            put(uint32_t{0});
        const QByteArray pixels(300, '\x7f');
        file += pixels;
        const int64_t before = residentBytes();
        tbw32image image;
        LoadPicture(file, image);
        EXPECT_LT(residentBytes() - before, int64_t{64} << 20);
        ASSERT_EQ(image.Width, 8000);
        ASSERT_EQ(image.Height, 4000);
        EXPECT_FALSE(image.TopDown);
        // The file's pixels start the bottom row of a bottom-up file, the top row of a top-down one.
        const uint8_t* filled = pixelOf(image, 0, height > 0 ? 3999 : 0);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(filled), 300), pixels);
        EXPECT_EQ(pixelOf(image, 100, height > 0 ? 3999 : 0)[kRed], 0);
        EXPECT_EQ(pixelOf(image, 0, 2000)[kGreen], 0);
    }
}

// A picture replaces a top-down image of the same size: the result is bottom-up all the same.
TEST_F(PictureLoaderTest, LoadedImageIsBottomUpWhateverItWasBefore)
{
    const QImage picture = pattern(5, 3, 200);
    ASSERT_TRUE(picture.save(path("p.png"), "png"));
    tbw32image image;
    image.TopDown = true;
    image.SetSize(5, 3);
    LoadPictureFile(path("p.png"), image);
    EXPECT_TRUE(showsPicture(image, picture));
}

namespace {

// Reading the pixels of Qt's own decodings of broken palettes warns once a pixel.
class QuietPaletteWarnings : public ::testing::Environment {
public:
    void SetUp() override
    {
        static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.startsWith("QImage::pixel: color table index"))
                standard(type, context, message);
        });
    }
};
const auto* const quietPaletteWarnings = ::testing::AddGlobalTestEnvironment(new QuietPaletteWarnings);

}  // namespace
