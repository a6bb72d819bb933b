// Replays every file of the public BMP suites and every input the fuzzer ever crashed on through the
// reader, built with AddressSanitizer and UndefinedBehaviorSanitizer: each must give the picture or a
// clear error, never a crash or a read outside the buffers.
#include "image/baseimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A missing folder gives an empty list, which replay turns into a skip. Directory iteration has no
// fixed order, so the paths are sorted to keep runs comparable.
std::vector<fs::path> filesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "INDEX.txt" && entry.path().filename() != "README.md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Either loaded is set and the picture fields are filled, or message holds the reason; replay
// compares two of these for the same file.
struct Outcome {
    bool loaded = false;
    std::string message;
    int32_t width = 0, height = 0;
    std::string bits;
};

// Only TImageError counts as a clear refusal; another exception leaves this function and fails the
// test.
Outcome readFile(const fs::path& file)
{
    Outcome outcome;
    tbw32image image;
    try {
        image.LoadFromFile(file.string());
        outcome.loaded = true;
        outcome.width = image.Width;
        outcome.height = image.Height;
        outcome.bits.assign(reinterpret_cast<const char*>(image.Bits), static_cast<size_t>(image.BufferSize));
        // Whatever was read, the geometry must describe the storage.
        const int64_t rowBytes = image.RowPitch < 0 ? -int64_t{image.RowPitch} : image.RowPitch;
        // Padding may make a row longer than its pixels, but never shorter.
        EXPECT_GE(rowBytes, 3 * int64_t{image.Width}) << file;
        EXPECT_EQ(rowBytes * image.Height, image.BufferSize) << file;
        EXPECT_EQ(image.TopRow == nullptr, image.Width == 0 || image.Height == 0) << file;
    } catch (const TImageError& e) {
        outcome.message = e.what();
        EXPECT_FALSE(outcome.message.empty()) << file;
    }
    return outcome;
}

// The lower limit on the number of files keeps a half-present corpus from passing unnoticed.
void replay(const fs::path& folder, size_t atLeast)
{
    const auto files = filesUnder(folder);
    if (files.empty())
        GTEST_SKIP() << "no files under " << folder;
    EXPECT_GE(files.size(), atLeast);
    size_t loaded = 0;
    for (const auto& file : files) {
        // Two reads into separate images must agree. Bytes the reader left uninitialised could
        // differ between them and would show in the comparison of bits.
        const Outcome first = readFile(file);
        const Outcome second = readFile(file);
        EXPECT_EQ(first.loaded, second.loaded) << file;
        EXPECT_EQ(first.message, second.message) << file;
        EXPECT_EQ(first.bits, second.bits) << file << ": the outcome depends on the run";
        loaded += first.loaded;
    }
    ::testing::Test::RecordProperty("loaded", static_cast<int>(loaded));
    ::testing::Test::RecordProperty("files", static_cast<int>(files.size()));
}

}  // namespace

TEST(BmpCorpus, EveryPublicSuiteFileHasADefinedOutcome)
{
    replay(PLINDO_BMP_CORPUS, 200);
}

TEST(BmpCorpus, EveryFuzzFindingHasADefinedOutcome)
{
    replay(PLINDO_FUZZ_REGRESSIONS, 1);
}

TEST(BmpCorpus, OrdinaryTrueColourFileGivesItsPixels)
{
    const fs::path file = fs::path(PLINDO_BMP_CORPUS) / "bmpsuite/g/rgb24.bmp";
    if (!fs::exists(file))
        GTEST_SKIP() << "corpus not found";
    const Outcome outcome = readFile(file);
    // The checks below need a picture, so a failed load stops here with its reason.
    ASSERT_TRUE(outcome.loaded) << outcome.message;
    EXPECT_EQ(outcome.width, 127);
    EXPECT_EQ(outcome.height, 64);
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The pixels follow 14 + 40 = 54 bytes of headers. A row of 127 pixels needs 381 bytes and is
    // padded to 384, in the file as in the buffer, so the two match byte for byte.
    EXPECT_EQ(outcome.bits, content.substr(54, 384 * 64));
}
