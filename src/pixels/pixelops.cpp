#include "pixels/pixelops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// This file is compiled once per SIMD target: foreach_target.h includes it again for each of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixels/pixelops.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "hwy/cache_control.h"

#ifndef PLINDO_APP_PIXELOPS_SHARED
#define PLINDO_APP_PIXELOPS_SHARED
namespace pixelkernels {

using pixellayout::kBlue;
using pixellayout::kBytesPerPixel;
using pixellayout::kGreen;
using pixellayout::kRed;

// The filter's mark colour, magenta.
constexpr uint8_t kMarkBlue = 255;
constexpr uint8_t kMarkGreen = 0;
constexpr uint8_t kMarkRed = 255;

// The collision test samples the first pixel of every group of four.
constexpr size_t kGroupPixels = 4;
constexpr size_t kGroupBytes = kGroupPixels * kBytesPerPixel;

// The keys the filter marks, inclusive at both ends; lo <= hi.
struct KeyBand {
    uint8_t lo;
    uint8_t hi;
};

// What one run of pixels gets: the object is tracked first, on the pixels as they come in; then
// the operations in this order.
struct RunWork {
    bool filter;
    KeyBand band;
    bool count;
    bool blend;
    bool track;
    uint8_t full;  // 1..255, for the count and the tracking
};

// Where the rows of a run lie in the picture, for tracking: rowPixels pixels each, one after the
// other in memory, the first of them picture row firstY (from the top) and each next one yStep on.
struct RunRows {
    size_t rowPixels = 0;
    int64_t firstY = 0;
    int64_t yStep = 1;
};

// The object's pixels found along one row, with columns from the row's first pixel.
struct RowHits {
    int64_t pixels = 0;
    int64_t sumX = 0;
};

inline void addRow(ObjectSums& object, const RowHits& hits, int64_t y)
{
    object.pixels += static_cast<int32_t>(hits.pixels);
    object.sumX += hits.sumX;
    object.sumY += y * hits.pixels;
}

inline bool isFull(const uint8_t* p, uint8_t full)
{
    return p[kBlue] >= full && p[kGreen] >= full;
}

// The pixels 0, 4, 8, ... of a span whose blue and green are full; column is that of the span's
// first pixel, itself a sampled one.
inline void trackGroupsScalar(const uint8_t* p, size_t pixels, size_t column, RowHits& hits, uint8_t full)
{
    for (size_t x = 0; x < pixels; x += kGroupPixels, p += kGroupBytes) {
        if (isFull(p, full)) {
            ++hits.pixels;
            hits.sumX += static_cast<int64_t>(column + x);
        }
    }
}

inline void filterPixelsScalar(uint8_t* p, size_t pixels, KeyBand band)
{
    for (size_t i = 0; i < pixels; ++i, p += kBytesPerPixel) {
        const uint8_t key = FilterKey(p[kBlue], p[kGreen], p[kRed]);
        if (key >= band.lo && key <= band.hi) {
            p[kBlue] = kMarkBlue;
            p[kGreen] = kMarkGreen;
            p[kRed] = kMarkRed;
        }
    }
}

// Tests the pixels 0, 4, 8, ... of a span of paired pixels. neighbourBeyond says whether the frame
// has a pixel right after the span, so that a tested last pixel still has a neighbour to clear.
inline int64_t countGroupsScalar(
    uint8_t* frame, const uint8_t* maze, size_t pixels, bool neighbourBeyond, uint8_t full)
{
    int64_t count = 0;
    for (size_t x = 0; x < pixels; x += kGroupPixels) {
        uint8_t* f = frame + x * kBytesPerPixel;
        const uint8_t* m = maze + x * kBytesPerPixel;
        if (!isFull(f, full) || (m[kBlue] & m[kGreen]) != 255)
            continue;
        ++count;
        f[kBlue] = 0;
        f[kGreen] = 0;
        if (x + 1 < pixels || neighbourBeyond) {
            f[kBytesPerPixel + kGreen] = 0;
            f[kBytesPerPixel + kRed] = 0;
        }
    }
    return count;
}

// The highest min(blue, green) over a span of pixels, and best.
inline uint8_t brightestScalar(const uint8_t* p, size_t pixels, uint8_t best)
{
    for (size_t i = 0; i < pixels; ++i, p += kBytesPerPixel)
        best = std::max(best, std::min(p[kBlue], p[kGreen]));
    return best;
}

inline void addBytesScalar(uint8_t* frame, const uint8_t* maze, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned sum = unsigned{frame[i]} + maze[i];
        frame[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
}

// The work on a run as whole passes one after the other. src may be dst. With hits, the object is
// tracked too, from the run's first pixel at that column of its row.
inline int64_t processRunScalar(uint8_t* dst, const uint8_t* src, const uint8_t* maze, size_t pixels,
    const RunWork& work, bool neighbourBeyond, RowHits* hits = nullptr, size_t column = 0)
{
    if (hits)
        trackGroupsScalar(src, pixels, column, *hits, work.full);
    if (src != dst)
        std::memcpy(dst, src, pixels * kBytesPerPixel);
    if (work.filter)
        filterPixelsScalar(dst, pixels, work.band);
    const int64_t count = work.count ? countGroupsScalar(dst, maze, pixels, neighbourBeyond, work.full) : 0;
    if (work.blend)
        addBytesScalar(dst, maze, pixels * kBytesPerPixel);
    return count;
}

// A step of the vector kernels is three vectors of one or two 16-byte blocks: 48 or 96 bytes, 16 or
// 32 pixels. The filter works on stretches of 48 bytes (16 pixels, four collision groups), with each
// block of the three vectors holding the same part of a stretch: part 0 its bytes 0-15, part 1 bytes
// 16-31, part 2 bytes 32-47. No pixel straddles a stretch, so every byte shuffle stays inside a
// block, where it is cheap on every target.
constexpr size_t kBlockBytes = 16;
constexpr size_t kMaxBlocks = 2;
constexpr size_t kParts = 3;
constexpr size_t kMaxStepBytes = kParts * kMaxBlocks * kBlockBytes;
// AVX-512 takes whole vectors of four blocks instead (see processRunWide).
constexpr size_t kWideBytes = 4 * kBlockBytes;

// Lane i of a block holds channel c of a pixel in exactly one part, since 16 = 1 (mod 3); gathering
// each lane from that part puts channel c of the pixel channelPixel(c, i) there.
constexpr size_t channelPart(size_t channel, size_t lane)
{
    return (channel + 3 - lane % 3) % 3;
}
constexpr size_t channelPixel(size_t channel, size_t lane)
{
    return (kBlockBytes * channelPart(channel, lane) + lane) / kBytesPerPixel;
}
// The lane at which gathering channel c puts pixel k.
constexpr size_t channelLane(size_t channel, size_t pixel)
{
    for (size_t lane = 0; lane < kBlockBytes; ++lane) {
        if (channelPixel(channel, lane) == pixel)
            return lane;
    }
    return kBlockBytes;
}

// Byte tables: the per-block ones are repeated in every block of a vector.
struct alignas(kBlockBytes) StretchTables {
    uint8_t lanesMod3[3][kBlockBytes];    // 0xFF where lane % 3 is the index
    uint8_t toBlueOrder[3][kBlockBytes];  // moves a gathered channel into the pixel order of blue
    // In the memory order of a step:
    uint8_t spread[kMaxStepBytes];     // where a byte's pixel has its value in the gathered order
    uint8_t magenta[kMaxStepBytes];    // the mark colour
    uint8_t clearOwn[kMaxStepBytes];   // a byte a hit clears, from the hit in its own block
    uint8_t clearNext[kMaxStepBytes];  // the same from the block before, moved under this one
    uint8_t blueBytes[kMaxStepBytes];  // 0xFF on each pixel's blue
    uint8_t wideMagenta[kParts * kWideBytes];  // the mark colour over a wide step
};

// Indices at or above 0x80 make a byte shuffle give 0.
constexpr uint8_t kZeroByte = 0x80;

constexpr StretchTables makeStretchTables()
{
    StretchTables t{};
    for (size_t lane = 0; lane < kBlockBytes; ++lane) {
        for (size_t r = 0; r < 3; ++r)
            t.lanesMod3[r][lane] = lane % 3 == r ? 0xFF : 0;
        for (size_t c = 0; c < 3; ++c)
            t.toBlueOrder[c][lane] = static_cast<uint8_t>(channelLane(c, channelPixel(kBlue, lane)));
    }
    for (size_t byte = 0; byte < kMaxStepBytes; ++byte) {
        const size_t inStretch = byte % (kParts * kBlockBytes);
        t.spread[byte] = static_cast<uint8_t>(channelLane(kBlue, inStretch / kBytesPerPixel));
        const int channel = static_cast<int>(byte % kBytesPerPixel);
        t.magenta[byte] = channel == kBlue ? kMarkBlue : channel == kGreen ? kMarkGreen : kMarkRed;
        t.blueBytes[byte] = channel == kBlue ? 0xFF : 0;
        // A hit is the blue and green of a group's first pixel; it clears those bytes and the green and
        // red of the next pixel, 4 bytes on. Only the groups at byte 12 of a block reach into the next
        // block.
        const size_t inGroup = byte % kGroupBytes;
        const size_t inBlock = byte % kBlockBytes;
        const bool own = inGroup < 2 || (inGroup >= 4 && inGroup < 6 && inBlock >= 4);
        t.clearOwn[byte] = own ? static_cast<uint8_t>(inGroup < 2 ? inBlock : inBlock - 4) : kZeroByte;
        const bool next = inGroup >= 4 && inGroup < 6 && inBlock < 4;
        t.clearNext[byte] = next ? static_cast<uint8_t>(inBlock + kBlockBytes - 4) : kZeroByte;
    }
    for (size_t byte = 0; byte < kParts * kWideBytes; ++byte) {
        const int channel = static_cast<int>(byte % kBytesPerPixel);
        t.wideMagenta[byte] = channel == kBlue ? kMarkBlue : channel == kGreen ? kMarkGreen : kMarkRed;
    }
    return t;
}
inline constexpr StretchTables kStretch = makeStretchTables();

// Tracking gathers the tested blue and green bytes of a step's three vectors into one: each group's
// first pixel starts at a multiple of 12 bytes, so at the start of a 32-bit lane, and no two of a
// step's groups share a lane, whether vectors hold one, two or four blocks.
struct TrackTables {
    uint8_t tested[kParts][kWideBytes];  // 0xFF on those bytes, for each vector of a step
    uint16_t groups[kWideBytes / 2];     // 0xFFFF on the lanes they gather on
    uint16_t column[kWideBytes / 2];     // the pixel of the step a lane holds, 0 if none
    uint64_t groupBits;                  // the mask bits of those lanes' blue bytes
};

constexpr TrackTables makeTrackTables(size_t vectorBytes)
{
    TrackTables t{};
    for (size_t vector = 0; vector < kParts; ++vector) {
        for (size_t byte = 0; byte < vectorBytes; ++byte) {
            const size_t inStep = vector * vectorBytes + byte;
            const size_t inGroup = inStep % kGroupBytes;
            if (inGroup == kBlue || inGroup == kGreen)
                t.tested[vector][byte] = 0xFF;
            if (inGroup == kBlue) {
                t.groupBits |= uint64_t{1} << byte;
                t.groups[byte / 2] = 0xFFFF;
                t.column[byte / 2] = static_cast<uint16_t>(inStep / kBytesPerPixel);
            }
        }
    }
    return t;
}

// No 32-bit lane holds tested bytes of two of the three vectors.
constexpr bool lanesApart(size_t vectorBytes)
{
    const TrackTables t = makeTrackTables(vectorBytes);
    for (size_t lane = 0; lane < vectorBytes; lane += 4) {
        int users = 0;
        for (size_t vector = 0; vector < kParts; ++vector) {
            bool uses = false;
            for (size_t byte = lane; byte < lane + 4; ++byte)
                uses = uses || t.tested[vector][byte] != 0;
            users += uses;
        }
        if (users > 1)
            return false;
    }
    return true;
}
static_assert(lanesApart(kBlockBytes) && lanesApart(kMaxBlocks * kBlockBytes) && lanesApart(kWideBytes));

// The lanes of laneBytes bytes at which vector 1 or 2 of a step holds a group's first pixel, as the
// bits of a blend's immediate.
constexpr int blendLanes(size_t vectorBytes, size_t vector, size_t laneBytes)
{
    const TrackTables t = makeTrackTables(vectorBytes);
    int bits = 0;
    for (size_t lane = 0; lane * laneBytes < vectorBytes; ++lane) {
        if (t.tested[vector][lane * laneBytes] != 0)
            bits |= 1 << lane;
    }
    return bits;
}

// For vectors of one, two and four blocks.
inline constexpr TrackTables kTrackTables[3]
    = {makeTrackTables(kBlockBytes), makeTrackTables(2 * kBlockBytes), makeTrackTables(kWideBytes)};

constexpr const TrackTables& trackTables(size_t vectorBytes)
{
    return kTrackTables[vectorBytes == kWideBytes ? 2 : vectorBytes / kBlockBytes - 1];
}

// The wide steps' bits: for vector j of a step, its bytes that hold a pixel's blue, and its 16-bit
// lanes that hold the blue and green of a group's first pixel.
constexpr uint64_t wideBlueBits(size_t vector)
{
    uint64_t bits = 0;
    for (size_t byte = 0; byte < kWideBytes; ++byte) {
        if ((vector * kWideBytes + byte) % kBytesPerPixel == kBlue)
            bits |= uint64_t{1} << byte;
    }
    return bits;
}
constexpr uint32_t wideGroupLanes(size_t vector)
{
    uint32_t bits = 0;
    for (size_t lane = 0; lane < kWideBytes / 2; ++lane) {
        if ((vector * kWideBytes + 2 * lane) % kGroupBytes == kBlue)
            bits |= uint32_t{1} << lane;
    }
    return bits;
}

// A frame and its mask do not both stay in the core's own cache from one frame to the next, and the
// hardware's prefetching alone leaves the kernels waiting on the shared cache (the blend and the
// count spent a third of their time so): each stream they read is asked for this far ahead, a line
// at a time. Writing needs no such help. Past the end of a buffer a prefetch does nothing.
constexpr size_t kPrefetchAhead = 2048;
constexpr size_t kLineBytes = 64;

// The lines of bytes bytes from p, kPrefetchAhead on. Called for every step, whose bytes follow one
// another, it asks for every line of the stream.
inline void prefetchAhead(const uint8_t* p, size_t bytes)
{
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(p) + kPrefetchAhead;
    for (size_t offset = 0; offset < bytes; offset += kLineBytes)
        hwy::Prefetch(reinterpret_cast<const uint8_t*>(ahead + offset));
}

}  // namespace pixelkernels
#endif  // PLINDO_APP_PIXELOPS_SHARED

// The kernels: each sees one run of pixels (a row, or a whole block whose rows have no gaps).
HWY_BEFORE_NAMESPACE();
namespace pixelkernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Vectors of one or two blocks: wider vectors would need shuffles across more blocks.
using StepTag = hn::CappedTag<uint8_t, kMaxBlocks * kBlockBytes>;
constexpr size_t kStepBlocks = hn::MaxLanes(StepTag()) / kBlockBytes;
static_assert(kStepBlocks == 1 || kStepBlocks == 2, "a step is three vectors of one or two blocks");

// From the memory order of a step's blocks, 0 1 | 2 3 | 4 5, to stretch parts, 0 3 | 1 4 | 2 5: one
// shuffle across blocks and two blends.
template <class D, class V>
HWY_INLINE void toStretchParts(D d, V v0, V v1, V v2, V& part0, V& part1, V& part2)
{
    if constexpr (kStepBlocks == 2) {
        part0 = hn::ConcatUpperLower(d, v1, v0);
        part1 = hn::ConcatLowerUpper(d, v2, v0);
        part2 = hn::ConcatUpperLower(d, v2, v1);
    } else {
        part0 = v0;
        part1 = v1;
        part2 = v2;
    }
}

// A value per pixel, gathered in blue's order (one stretch a block), onto the three bytes of its
// pixel in memory order: the blocks of vector j come from stretches 0 0 | 0 1 | 1 1.
template <class D, class V>
HWY_INLINE void spreadToMemoryOrder(D d, V perPixel, const uint8_t* table, V& v0, V& v1, V& v2)
{
    const size_t lanes = hn::Lanes(d);
    V from0 = perPixel, from2 = perPixel;
    if constexpr (kStepBlocks == 2) {
        from0 = hn::ConcatLowerLower(d, perPixel, perPixel);
        from2 = hn::ConcatUpperUpper(d, perPixel, perPixel);
    }
    v0 = hn::TableLookupBytesOr0(from0, hn::LoadU(d, table));
    v1 = hn::TableLookupBytesOr0(perPixel, hn::LoadU(d, table + lanes));
    v2 = hn::TableLookupBytesOr0(from2, hn::LoadU(d, table + 2 * lanes));
}

// One bit per lane, lane 0 in bit 0. On x86 one instruction: AVX-512 keeps the bits in a mask
// register already, the others take the bytes' top bits; storing the bits and reading them back
// byte by byte cost more than the test they serve.
template <class D, class M>
HWY_INLINE uint64_t maskBits(D d, M mask)
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    (void)d;
    return static_cast<uint64_t>(mask.raw);
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
    if constexpr (hn::MaxLanes(D()) == 2 * kBlockBytes)
        return static_cast<uint32_t>(_mm256_movemask_epi8(hn::VecFromMask(d, mask).raw));
    else
        return static_cast<uint32_t>(_mm_movemask_epi8(hn::VecFromMask(d, mask).raw));
#else
    constexpr size_t kBytes = (hn::MaxLanes(D()) + 7) / 8;
    uint8_t bytes[kBytes];
    hn::StoreMaskBits(d, mask, bytes);
    uint64_t bits = 0;
    for (size_t i = 0; i < kBytes; ++i)
        bits |= uint64_t{bytes[i]} << (8 * i);
    return bits;
#endif
}

// All ones on the lanes where a equals b. AVX-512 would compare into a mask register and move it back
// into a vector; the AVX2 compare gives the vector at once.
template <class D, class V>
HWY_INLINE V equalLanes(D d, V a, V b)
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    if constexpr (hn::MaxLanes(D()) * sizeof(hn::TFromD<D>) == kWideBytes) {
        return hn::VecFromMask(d, hn::Eq(a, b));
    } else {
        static_assert(hn::MaxLanes(D()) * sizeof(hn::TFromD<D>) == 2 * kBlockBytes);
        if constexpr (sizeof(hn::TFromD<D>) == 1)
            return V{_mm256_cmpeq_epi8(a.raw, b.raw)};
        else
            return V{_mm256_cmpeq_epi16(a.raw, b.raw)};
    }
#else
    return hn::VecFromMask(d, hn::Eq(a, b));
#endif
}

// The top bit of each byte of a vector of bytes that are all ones or all zeros, lane 0 in bit 0.
template <class D, class V>
HWY_INLINE uint64_t byteBits(D d, V v)
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    (void)d;
    return static_cast<uint32_t>(_mm256_movemask_epi8(v.raw));
#else
    return maskBits(d, hn::MaskFromVec(v));
#endif
}

// Whether a vector holds no set bit.
template <class D, class V>
HWY_INLINE bool noneSet(D d, V v)
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    (void)d;
    return _mm256_testz_si256(v.raw, v.raw) != 0;
#else
    return hn::AllFalse(d, hn::MaskFromVec(v));
#endif
}

// The set bits of a vector's hits: at most three, one per group that starts in it.
HWY_INLINE size_t hitsIn(uint64_t bits)
{
#if HWY_TARGET == HWY_SSSE3
    // No population count instruction before SSE4.
    size_t n = bits != 0;
    bits &= bits - 1;
    n += bits != 0;
    bits &= bits - 1;
    return n + (bits != 0);
#else
    return hwy::PopCount(bits);
#endif
}

// Bits for the bytes of vector j of a step that hold the blue of a group's first pixel.
constexpr uint64_t firstBlueBits(size_t vector, size_t lanes)
{
    uint64_t bits = 0;
    for (size_t lane = 0; lane < lanes; ++lane) {
        if ((vector * lanes + lane) % kGroupBytes == kBlue)
            bits |= uint64_t{1} << lane;
    }
    return bits;
}

// Clears what the hits of a step clear: the blue and green of a group's first pixel and the green
// and red of the next. Each cleared byte takes the hit from its own block, or for the second pixel of
// a group at byte 12 of a block, from the block before: block 1 from block 0, and block 4 (the first
// of the third vector) from block 3.
template <class D, class V>
HWY_INLINE void clearHits(D d, V full0, V full1, V full2, V& p0, V& p1, V& p2)
{
    const StretchTables& t = kStretch;
    const size_t lanes = hn::Lanes(d);
    V clear0 = hn::TableLookupBytesOr0(full0, hn::LoadU(d, t.clearOwn));
    V clear1 = hn::TableLookupBytesOr0(full1, hn::LoadU(d, t.clearOwn + lanes));
    V clear2 = hn::TableLookupBytesOr0(full2, hn::LoadU(d, t.clearOwn + 2 * lanes));
    if constexpr (kStepBlocks == 2) {
        clear0
            = hn::Or(clear0, hn::TableLookupBytesOr0(hn::ConcatLowerLower(d, full0, full0), hn::LoadU(d, t.clearNext)));
        clear2 = hn::Or(clear2,
            hn::TableLookupBytesOr0(hn::ConcatUpperUpper(d, full1, full1), hn::LoadU(d, t.clearNext + 2 * lanes)));
    } else {
        clear1 = hn::Or(clear1, hn::TableLookupBytesOr0(full0, hn::LoadU(d, t.clearNext + lanes)));
    }
    p0 = hn::AndNot(clear0, p0);
    p1 = hn::AndNot(clear1, p1);
    p2 = hn::AndNot(clear2, p2);
}

// The object's pixels along one row, a step at a time. The blue and green of each group's first
// pixel are gathered into one vector, lifted by 255 - full with saturation so that a full byte
// becomes 255, and compared; each 16-bit lane keeps how often it was hit and
// the running sum of those counts over the steps. The columns follow from the two when the lanes are
// summed, every 256 steps at most so that no lane overflows, and at the end of the row.
template <class D>
class RowTracker {
public:
    using V = hn::Vec<D>;
    using D16 = hn::Repartition<uint16_t, D>;
    using V16 = hn::Vec<D16>;

    HWY_INLINE explicit RowTracker(uint8_t full)
    {
        const D d;
        const D16 d16;
        const TrackTables& t = trackTables(hn::MaxLanes(d));
        from1_ = hn::LoadU(d, t.tested[1]);
        from2_ = hn::LoadU(d, t.tested[2]);
        lift_ = hn::Set(d, static_cast<uint8_t>(255 - full));
        full_ = hn::Set(d16, 0xFFFF);
        hits_ = running_ = hn::Zero(d16);
    }

    // Each lane from the one vector that holds a group's first pixel there. Blends with an immediate
    // where there are any: the filter already keeps the units that take variable blends busy.
    HWY_INLINE V gather(V v0, V v1, V v2) const
    {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
        if constexpr (hn::MaxLanes(D()) == kWideBytes) {
            constexpr __mmask16 k1 = blendLanes(kWideBytes, 1, 4), k2 = blendLanes(kWideBytes, 2, 4);
            return V{_mm512_mask_blend_epi32(k2, _mm512_mask_blend_epi32(k1, v0.raw, v1.raw), v2.raw)};
        } else {
            constexpr int k1 = blendLanes(2 * kBlockBytes, 1, 4), k2 = blendLanes(2 * kBlockBytes, 2, 4);
            return V{_mm256_blend_epi32(_mm256_blend_epi32(v0.raw, v1.raw, k1), v2.raw, k2)};
        }
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
        static_assert(kStepBlocks == 2);
        constexpr int k1 = blendLanes(2 * kBlockBytes, 1, 4), k2 = blendLanes(2 * kBlockBytes, 2, 4);
        return V{_mm256_blend_epi32(_mm256_blend_epi32(v0.raw, v1.raw, k1), v2.raw, k2)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_SSE4
        static_assert(kStepBlocks == 1);
        constexpr int k1 = blendLanes(kBlockBytes, 1, 2), k2 = blendLanes(kBlockBytes, 2, 2);
        return V{_mm_blend_epi16(_mm_blend_epi16(v0.raw, v1.raw, k1), v2.raw, k2)};
#else
        return hn::IfThenElse(hn::MaskFromVec(from1_), v1, hn::IfThenElse(hn::MaskFromVec(from2_), v2, v0));
#endif
    }

    // One step of the row, as it came in; returns all ones on the lanes of its bright pixels. The
    // lanes that hold no group's first pixel count too, and are dropped when summed.
    HWY_INLINE V16 step(V p0, V p1, V p2)
    {
        const D16 d16;
        const V16 bright = equalLanes(d16, hn::BitCast(d16, hn::SaturatedAdd(gather(p0, p1, p2), lift_)), full_);
        hits_ = hn::Sub(hits_, bright);
        running_ = hn::Add(running_, hits_);
        if (++held_ == kHeldSteps)
            flush();
        return bright;
    }

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    // The same for vectors of four blocks, counting under the compare's mask instead of subtracting
    // its vector; returns that mask.
    HWY_INLINE __mmask32 stepWide(V p0, V p1, V p2)
    {
        const __m512i lifted = hn::SaturatedAdd(gather(p0, p1, p2), lift_).raw;
        const __mmask32 bright = _mm512_cmpeq_epi16_mask(lifted, full_.raw);
        hits_ = V16{_mm512_mask_sub_epi16(hits_.raw, bright, hits_.raw, full_.raw)};
        running_ = hn::Add(running_, hits_);
        if (++held_ == kHeldSteps)
            flush();
        return bright;
    }
#endif

    // The row's hits so far, from its first pixel; the next step starts a new row.
    HWY_INLINE RowHits endRow()
    {
        flush();
        const RowHits row = row_;
        row_ = {};
        steps_ = 0;
        return row;
    }

private:
    HWY_INLINE void flush()
    {
        if (held_ == 0)
            return;
        const D16 d16;
        if (hn::AllTrue(d16, hn::Eq(hits_, hn::Zero(d16)))) {
            // No hit since the last flush, and so no running sum: nothing to add.
            steps_ += held_;
            held_ = 0;
            return;
        }
        const hn::Repartition<uint32_t, D> d32;
        const TrackTables& t = trackTables(hn::MaxLanes(D()));
        // The groups' lanes are even: with the others cleared, 32-bit lanes sum them.
        const V16 groups = hn::LoadU(d16, t.groups);
        const auto sum = [&](V16 v) {
            return static_cast<int64_t>(hn::GetLane(hn::SumOfLanes(d32, hn::BitCast(d32, hn::And(v, groups)))));
        };
        // Over the steps t = 0 .. n-1 since the last flush, a lane's hits h(t) leave count C = sum h(t)
        // and running sum R = sum (n - t) h(t): its hits lie at steps sum (s + t) h(t) = (s + n) C - R
        // from the row's start, s being the steps before these.
        const int64_t hits = sum(hits_);
        const int64_t inStep = sum(hn::Mul(hits_, hn::LoadU(d16, t.column)));
        const int64_t running = sum(running_);
        steps_ += held_;
        row_.pixels += hits;
        row_.sumX += inStep + static_cast<int64_t>(hn::Lanes(D())) * (static_cast<int64_t>(steps_) * hits - running);
        hits_ = running_ = hn::Zero(d16);
        held_ = 0;
    }

    // A lane's running sum stays below n (n + 1) / 2 after n steps: 32896 for 256.
    static constexpr size_t kHeldSteps = 256;
    V from1_, from2_, lift_;
    V16 full_, hits_, running_;
    size_t held_ = 0;
    size_t steps_ = 0;
    RowHits row_;
};

// Tracks, copies in, filters, counts and blends over one run, one step at a time, everything of a
// step in registers. src may be dst; maze is only read when counting or blending. Tracking takes
// the run a row at a time (no step straddles two rows); without it the run is one row.
template <bool kFilter, bool kCount, bool kBlend, bool kTrack>
int64_t processRunVector(uint8_t* dst, const uint8_t* src, const uint8_t* maze, size_t pixels, const RunWork& work,
    bool neighbourBeyond, const RunRows& rows, ObjectSums* object)
{
    const StepTag d;
    const hn::RepartitionToWide<decltype(d)> d16;
    using V = hn::Vec<decltype(d)>;
    using V16 = hn::Vec<decltype(d16)>;
    const size_t lanes = hn::Lanes(d);  // bytes of a vector and pixels of a step
    const StretchTables& t = kStretch;

    const V mod0 = hn::LoadDup128(d, t.lanesMod3[0]);
    const V mod1 = hn::LoadDup128(d, t.lanesMod3[1]);
    const V mod2 = hn::LoadDup128(d, t.lanesMod3[2]);
    const V greenToBlue = hn::LoadDup128(d, t.toBlueOrder[kGreen]);
    const V redToBlue = hn::LoadDup128(d, t.toBlueOrder[kRed]);
    // The key is 255 - s below, so the band is tested on s, mirrored.
    const V sLo = hn::Set(d, static_cast<uint8_t>(255 - work.band.hi));
    const V sHi = hn::Set(d, static_cast<uint8_t>(255 - work.band.lo));
    const V16 blueGreen = hn::Set(d16, 0xFFFF);
    // Adding 255 - full with saturation makes a full byte 255 and leaves every other below it.
    const V lift = hn::Set(d, static_cast<uint8_t>(255 - work.full));
    // The bits of the group's first blue bytes in each vector's mask bits.
    const uint64_t first0 = firstBlueBits(0, lanes);
    const uint64_t first1 = firstBlueBits(1, lanes);
    const uint64_t first2 = firstBlueBits(2, lanes);
    // Alone and in place, the filter leaves the steps it marks nothing in unwritten: most of a
    // camera picture lies outside the band.
    const bool skipUnmarked = kFilter && !kCount && !kBlend && src == dst;
    // Tracking alone in place only reads.
    const bool unchanged = !kFilter && !kCount && !kBlend && src == dst;
    size_t hitCount = 0;
    int64_t tailCount = 0;
    [[maybe_unused]] RowTracker<decltype(d)> tracker(work.full);
    [[maybe_unused]] const uint64_t groupBits = kTrackTables[kStepBlocks - 1].groupBits;
    // A pixel whose blue and green are both full has a key of at most 255 - full, 0 at the level 255:
    // the filter then paints all of them or none, and the count can take its hits from the tracking.
    // Below a band that starts higher it paints none.
    const bool paintsNoFull = !kFilter || work.band.lo > 255 - work.full;
    [[maybe_unused]] const bool hitsFromTracking = paintsNoFull || work.full == 255;
    [[maybe_unused]] const uint64_t unpainted = paintsNoFull ? ~uint64_t{0} : 0;
    const size_t rowPixels = kTrack ? rows.rowPixels : pixels;
    const size_t rowCount = kTrack ? pixels / rowPixels : 1;
    // Collisions are rare in most pictures: steps without one skip the clearing, and the count alone
    // in place leaves them unwritten. Only the count alone with vectors of two blocks clears without
    // asking, since hits that scatter at random would keep a branch guessing wrong, and it has the
    // time to spare.
    constexpr bool kAsk = kFilter || kBlend || kStepBlocks == 1;
    // Asking on the groups' first pixels gathered into one vector, where gathering is two blends
    // with an immediate.
    constexpr bool kGatheredCount = kCount && kAsk && HWY_ARCH_X86 && HWY_TARGET <= HWY_SSE4;

    for (size_t row = 0; row < rowCount; ++row) {
        const size_t rowStart = row * rowPixels;
        const size_t rowEnd = rowStart + rowPixels;
        size_t i = rowStart;
        for (; i + lanes <= rowEnd; i += lanes) {
            const size_t at = i * kBytesPerPixel;
            prefetchAhead(src + at, 3 * lanes);
            if constexpr (kCount || kBlend)
                prefetchAhead(maze + at, 3 * lanes);
            V p0 = hn::LoadU(d, src + at);
            V p1 = hn::LoadU(d, src + at + lanes);
            V p2 = hn::LoadU(d, src + at + 2 * lanes);
            [[maybe_unused]] V16 bright;
            if constexpr (kTrack)
                bright = tracker.step(p0, p1, p2);
            if (unchanged)
                continue;
            V m0, m1, m2;
            if constexpr (kCount || kBlend) {
                m0 = hn::LoadU(d, maze + at);
                m1 = hn::LoadU(d, maze + at + lanes);
                m2 = hn::LoadU(d, maze + at + 2 * lanes);
            }

            // A 16-bit lane of frame AND mask all at 1; it is a hit where it holds the blue and green
            // of a group's first pixel.
            [[maybe_unused]] const auto bothFull = [&](V f, V m) {
                return hn::BitCast(
                    d, equalLanes(d16, hn::BitCast(d16, hn::And(hn::SaturatedAdd(f, lift), m)), blueGreen));
            };
            // The filter only takes pixels out (its mark has no green), so the pixels as they came in
            // tell whether a step can hold a hit: a test on the filtered pixels would hold the branch
            // until the whole filter is done. The groups' first pixels are tested gathered into one
            // vector, as the tracking gathers them, and so is the mask.
            [[maybe_unused]] uint64_t candidates = 0;
            [[maybe_unused]] V wallGathered, bothIn;
            [[maybe_unused]] bool painted = false;
            if (kGatheredCount && !(kTrack && hitsFromTracking)) {
                wallGathered = tracker.gather(m0, m1, m2);
                bothIn = bothFull(tracker.gather(p0, p1, p2), wallGathered);
                candidates = byteBits(d, bothIn) & groupBits;
            }

            if constexpr (kFilter) {
                // Only the key needs the channels apart. Channel c of each lane comes from part
                // (c - lane) mod 3, green and red complemented on the way; they then move into blue's
                // pixel order.
                V q0, q1, q2;
                toStretchParts(d, p0, p1, p2, q0, q1, q2);
                V blue, notGreen, notRed;
                if constexpr (kCount || kBlend || (HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2)) {
                    // Selects are fewer instructions. The filter alone uses ANDs and ORs instead where
                    // its magenta blends keep the one unit that runs selects busy; AVX2 processors run
                    // byte blends on more units than the filter can keep busy.
                    const auto is0 = hn::MaskFromVec(mod0), is1 = hn::MaskFromVec(mod1), is2 = hn::MaskFromVec(mod2);
                    blue = hn::IfThenElse(is0, q0, hn::IfThenElse(is2, q1, q2));
                    notGreen = hn::Not(
                        hn::TableLookupBytes(hn::IfThenElse(is1, q0, hn::IfThenElse(is0, q1, q2)), greenToBlue));
                    notRed = hn::Not(
                        hn::TableLookupBytes(hn::IfThenElse(is2, q0, hn::IfThenElse(is1, q1, q2)), redToBlue));
                } else {
                    blue = hn::Or(hn::Or(hn::And(q0, mod0), hn::And(q1, mod2)), hn::And(q2, mod1));
                    notGreen = hn::TableLookupBytes(
                        hn::Or(hn::Or(hn::AndNot(q0, mod1), hn::AndNot(q1, mod0)), hn::AndNot(q2, mod2)), greenToBlue);
                    notRed = hn::TableLookupBytes(
                        hn::Or(hn::Or(hn::AndNot(q0, mod2), hn::AndNot(q1, mod1)), hn::AndNot(q2, mod0)), redToBlue);
                }
                // (3R + G) >> 2 is floor((R + floor((R + G) / 2)) / 2), exact in 8 bits, and a rounding-up
                // average of complements is the complement of the rounding-down one: the nested average
                // comes out as x = 255 - ((3R + G) >> 2). Then key = max(255 - x - B, 0) = 255 - s with
                // s = min(x + B, 255).
                const V x = hn::AverageRound(notRed, hn::AverageRound(notRed, notGreen));
                const V s = hn::SaturatedAdd(x, blue);
                const V marked = equalLanes(d, hn::Min(hn::Max(s, sLo), sHi), s);
                if (!noneSet(d, marked)) {
                    // Each pixel's mark onto its three bytes, then magenta into the marked bytes.
                    V mark0, mark1, mark2;
                    spreadToMemoryOrder(d, marked, t.spread, mark0, mark1, mark2);
                    painted = true;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
                    // A bitwise select is one ternary logic instruction on any vector port, where a byte
                    // blend would first move each mark into a mask register on the one port that can.
                    p0 = hn::IfVecThenElse(mark0, hn::LoadU(d, t.magenta), p0);
                    p1 = hn::IfVecThenElse(mark1, hn::LoadU(d, t.magenta + lanes), p1);
                    p2 = hn::IfVecThenElse(mark2, hn::LoadU(d, t.magenta + 2 * lanes), p2);
#else
                    p0 = hn::IfThenElse(hn::MaskFromVec(mark0), hn::LoadU(d, t.magenta), p0);
                    p1 = hn::IfThenElse(hn::MaskFromVec(mark1), hn::LoadU(d, t.magenta + lanes), p1);
                    p2 = hn::IfThenElse(hn::MaskFromVec(mark2), hn::LoadU(d, t.magenta + 2 * lanes), p2);
#endif
                } else if (skipUnmarked) {
                    continue;
                }
            }

            if constexpr (kCount) {
                // Without tracking, or with a filter that may paint some full pixels and not others,
                // the hits are found on the pixels as they are after the filter.
                bool counted = false;
                if constexpr (kTrack && kAsk) {
                    counted = hitsFromTracking;
                    if (counted) {
                        // The object's pixels as they came in are the only candidates: the filter paints
                        // all of them or none here, and leaves no other pixel with a full blue and green.
                        // A hit is one of them over a mask pixel whose blue and green are 255, found on the
                        // tracking's gathered lanes with fewer instructions than on the three vectors. A
                        // gathered lane lies where its group's first pixel does in its own vector, so the
                        // clearing takes the hits of all three from it.
                        const V16 wall = equalLanes(d16, hn::BitCast(d16, tracker.gather(m0, m1, m2)), blueGreen);
                        const V both = hn::BitCast(d, hn::And(bright, wall));
                        const uint64_t hits = byteBits(d, both) & groupBits & unpainted;
                        if (hits == 0) {
                            if (!(kFilter || kBlend) && src == dst)
                                continue;
                        } else {
                            hitCount += hwy::PopCount(hits);
                            clearHits(d, both, both, both, p0, p1, p2);
                        }
                    }
                }
                if (!counted && kGatheredCount) {
                    if (!kFilter || !painted) {
                        // Nothing painted: the hits are the candidates. Where the work stores every
                        // step anyway the clearing costs less than a branch that hits scattered at
                        // random keep guessing wrong.
                        if (candidates != 0 || kFilter || kBlend) {
                            hitCount += hwy::PopCount(candidates);
                            clearHits(d, bothIn, bothIn, bothIn, p0, p1, p2);
                        } else if (src == dst) {
                            continue;
                        }
                    } else if (candidates != 0) {
                        // The hits on the filtered pixels, gathered the same way; a gathered lane lies
                        // where its group's first pixel does in its own vector, so the clearing takes
                        // the hits of all three from it.
                        const V both = bothFull(tracker.gather(p0, p1, p2), wallGathered);
                        hitCount += hwy::PopCount(byteBits(d, both) & groupBits);
                        clearHits(d, both, both, both, p0, p1, p2);
                    }
                } else if (!counted) {
                    const V full0 = bothFull(p0, m0);
                    const V full1 = bothFull(p1, m1);
                    const V full2 = bothFull(p2, m2);
                    const uint64_t hit0 = byteBits(d, full0) & first0;
                    const uint64_t hit1 = byteBits(d, full1) & first1;
                    const uint64_t hit2 = byteBits(d, full2) & first2;
                    if (kAsk && (hit0 | hit1 | hit2) == 0) {
                        if (!(kFilter || kBlend) && src == dst)
                            continue;
                    } else {
                        hitCount += hitsIn(hit0) + hitsIn(hit1) + hitsIn(hit2);
                        clearHits(d, full0, full1, full2, p0, p1, p2);
                    }
                }
            }

            if constexpr (kBlend) {
                p0 = hn::SaturatedAdd(p0, m0);
                p1 = hn::SaturatedAdd(p1, m1);
                p2 = hn::SaturatedAdd(p2, m2);
            }

            hn::StoreU(p0, d, dst + at);
            hn::StoreU(p1, d, dst + at + lanes);
            hn::StoreU(p2, d, dst + at + 2 * lanes);
        }

        // The rest of the row, fewer pixels than a step. A row other than the last has the next one's
        // first pixel after it in the run.
        RowHits tail;
        if (i < rowEnd) {
            const size_t at = i * kBytesPerPixel;
            tailCount += processRunScalar(dst + at, src + at, maze ? maze + at : nullptr, rowEnd - i, work,
                neighbourBeyond || row + 1 < rowCount, kTrack ? &tail : nullptr, i - rowStart);
        }
        if constexpr (kTrack) {
            const RowHits steps = tracker.endRow();
            const int64_t y = rows.firstY + static_cast<int64_t>(row) * rows.yStep;
            addRow(*object, {steps.pixels + tail.pixels, steps.sumX + tail.sumX}, y);
        }
    }
    return static_cast<int64_t>(hitCount) + tailCount;
}

// The object over the rows of an image, which it only reads: height rows of width pixels, row y
// (from the top) at topRow + y * pitch.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
using TrackTag = hn::ScalableTag<uint8_t>;
#else
using TrackTag = StepTag;
#endif

void trackRowsVector(
    const uint8_t* topRow, ptrdiff_t pitch, size_t width, size_t height, uint8_t full, ObjectSums& object)
{
    const TrackTag d;
    const size_t lanes = hn::Lanes(d);
    RowTracker<decltype(d)> tracker(full);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = topRow + static_cast<ptrdiff_t>(y) * pitch;
        size_t i = 0;
        for (; i + lanes <= width; i += lanes) {
            const uint8_t* p = row + i * kBytesPerPixel;
            prefetchAhead(p, 3 * lanes);
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
            tracker.stepWide(hn::LoadU(d, p), hn::LoadU(d, p + lanes), hn::LoadU(d, p + 2 * lanes));
#else
            tracker.step(hn::LoadU(d, p), hn::LoadU(d, p + lanes), hn::LoadU(d, p + 2 * lanes));
#endif
        }
        RowHits tail;
        trackGroupsScalar(row + i * kBytesPerPixel, width - i, i, tail, full);
        const RowHits steps = tracker.endRow();
        addRow(object, {steps.pixels + tail.pixels, steps.sumX + tail.sumX}, static_cast<int64_t>(y));
    }
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// AVX-512: steps of three whole vectors, 192 bytes, 64 pixels, sixteen groups. Byte shuffles across
// four blocks would cost more than they save, so the filter does not gather the channels: each vector
// shifted by one and two bytes (taking the first bytes of the next) puts every pixel's green and red
// under its blue, and the key is worked out on every byte and kept on the blue ones, as a mask bit.
// (Loading the vectors again one and two bytes on instead left the loads waiting behind the frame's
// stores at the same page offsets.) The marks move onto the green and red bytes as bits, carried from
// one vector into the next where a pixel straddles them. The count tests the groups' first pixels on
// their 16-bit lanes and clears through masks. Everything else is as in processRunVector.
template <bool kFilter, bool kCount, bool kBlend, bool kTrack>
int64_t processRunWide(uint8_t* dst, const uint8_t* src, const uint8_t* maze, size_t pixels, const RunWork& work,
    bool neighbourBeyond, const RunRows& rows, ObjectSums* object)
{
    const hn::ScalableTag<uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    static_assert(hn::MaxLanes(d) == kWideBytes);
    constexpr size_t lanes = kWideBytes;  // bytes of a vector and pixels of a step
    const StretchTables& t = kStretch;

    const V sLo = hn::Set(d, static_cast<uint8_t>(255 - work.band.hi));
    const V width = hn::Set(d, static_cast<uint8_t>(work.band.hi - work.band.lo));
    const V lift = hn::Set(d, static_cast<uint8_t>(255 - work.full));
    const __m512i allOnes = _mm512_set1_epi8(-1);
    const hn::Repartition<uint16_t, decltype(d)> d16;
    using V16 = hn::Vec<decltype(d16)>;
    const V groups0 = hn::BitCast(d, V16{_mm512_movm_epi16(wideGroupLanes(0))});
    const V groups1 = hn::BitCast(d, V16{_mm512_movm_epi16(wideGroupLanes(1))});
    const V groups2 = hn::BitCast(d, V16{_mm512_movm_epi16(wideGroupLanes(2))});
    const V magenta0 = hn::LoadU(d, t.wideMagenta);
    const V magenta1 = hn::LoadU(d, t.wideMagenta + lanes);
    const V magenta2 = hn::LoadU(d, t.wideMagenta + 2 * lanes);
    constexpr __mmask64 kBlue0 = wideBlueBits(0), kBlue1 = wideBlueBits(1), kBlue2 = wideBlueBits(2);
    const bool skipUnmarked = kFilter && !kCount && !kBlend && src == dst;
    const bool unchanged = !kFilter && !kCount && !kBlend && src == dst;
    int64_t hitCount = 0;
    int64_t tailCount = 0;
    [[maybe_unused]] RowTracker<decltype(d)> tracker(work.full);
    const size_t rowPixels = kTrack ? rows.rowPixels : pixels;
    const size_t rowCount = kTrack ? pixels / rowPixels : 1;

    // The blue bytes of a vector whose key lies in the band; next is the vector after it, whose first
    // bytes complete the pixels that straddle the two.
    const auto marks = [&](__m512i blue, __m512i next, __mmask64 blues) {
        // Each block followed by the one after it, one and two bytes on.
        const __m512i after = _mm512_alignr_epi64(next, blue, 2);
        const __m512i green = _mm512_alignr_epi8(after, blue, 1);
        const __m512i red = _mm512_alignr_epi8(after, blue, 2);
        // As in processRunVector: x = 255 - ((3R + G) >> 2), s = min(x + B, 255), key = 255 - s.
        const V notGreen{_mm512_xor_si512(green, allOnes)};
        const V notRed{_mm512_xor_si512(red, allOnes)};
        const V x = hn::AverageRound(notRed, hn::AverageRound(notRed, notGreen));
        const V s = hn::SaturatedAdd(x, V{blue});
        return static_cast<uint64_t>(_mm512_mask_cmple_epu8_mask(blues, hn::Sub(s, sLo).raw, width.raw));
    };

    for (size_t row = 0; row < rowCount; ++row) {
        const size_t rowStart = row * rowPixels;
        const size_t rowEnd = rowStart + rowPixels;
        size_t i = rowStart;
        for (; i + lanes <= rowEnd; i += lanes) {
            const size_t at = i * kBytesPerPixel;
            prefetchAhead(src + at, 3 * lanes);
            if constexpr (kCount || kBlend)
                prefetchAhead(maze + at, 3 * lanes);
            V p0 = hn::LoadU(d, src + at);
            V p1 = hn::LoadU(d, src + at + lanes);
            V p2 = hn::LoadU(d, src + at + 2 * lanes);
            [[maybe_unused]] __mmask32 bright = 0;
            if constexpr (kTrack)
                bright = tracker.stepWide(p0, p1, p2);
            if (unchanged)
                continue;

            V m0, m1, m2;
            if constexpr (kCount) {
                m0 = hn::LoadU(d, maze + at);
                m1 = hn::LoadU(d, maze + at + lanes);
                m2 = hn::LoadU(d, maze + at + 2 * lanes);
            }

            // The groups' first pixels whose blue and green are full over a mask pixel whose blue and
            // green are 255, on the groups' 16-bit lanes (the others are 0, never all ones). The filter
            // only takes pixels out (its mark has no green), so the pixels as they came in tell
            // whether a step can hold a hit, with one compare for the three vectors: a test on the
            // filtered pixels would wait for the whole filter, and steps are held up until their
            // branches are settled.
            const auto groupLanes = [&](V f, V m, V groups) {
                return hn::BitCast(d16, hn::And(hn::And(hn::SaturatedAdd(f, lift), m), groups));
            };
            [[maybe_unused]] bool candidates = false;
            if constexpr (kCount && kTrack) {
                // The tracking has compared the groups' first pixels already, gathered into one vector:
                // the mask's pixels gathered alike are compared with them.
                constexpr uint32_t kGathered = wideGroupLanes(0) | wideGroupLanes(1) | wideGroupLanes(2);
                const __mmask32 wall = _mm512_cmpeq_epi16_mask(tracker.gather(m0, m1, m2).raw, allOnes);
                candidates = (bright & wall & kGathered) != 0;
            } else if constexpr (kCount) {
                const V16 highest = hn::Max(groupLanes(p0, m0, groups0),
                    hn::Max(groupLanes(p1, m1, groups1), groupLanes(p2, m2, groups2)));
                candidates = _mm512_cmpeq_epi16_mask(highest.raw, allOnes) != 0;
            }

            if constexpr (kFilter) {
                // A step ends with a whole pixel: nothing comes after its last vector.
                const uint64_t b0 = marks(p0.raw, p1.raw, kBlue0);
                const uint64_t b1 = marks(p1.raw, p2.raw, kBlue1);
                const uint64_t b2 = marks(p2.raw, _mm512_setzero_si512(), kBlue2);
                if ((b0 | b1 | b2) != 0) {
                    // A mark on a blue byte covers it and the next two; the pixel that starts on the
                    // last byte or the one before of a vector ends in the next.
                    const uint64_t mark0 = b0 | (b0 << 1) | (b0 << 2);
                    const uint64_t mark1 = b1 | (b1 << 1) | (b1 << 2) | (b0 >> 63) | (b0 >> 62);
                    const uint64_t mark2 = b2 | (b2 << 1) | (b2 << 2) | (b1 >> 63) | (b1 >> 62);
                    p0 = V{_mm512_mask_mov_epi8(p0.raw, mark0, magenta0.raw)};
                    p1 = V{_mm512_mask_mov_epi8(p1.raw, mark1, magenta1.raw)};
                    p2 = V{_mm512_mask_mov_epi8(p2.raw, mark2, magenta2.raw)};
                } else if (skipUnmarked) {
                    continue;
                }
            }

            if constexpr (kBlend && !kCount) {
                m0 = hn::LoadU(d, maze + at);
                m1 = hn::LoadU(d, maze + at + lanes);
                m2 = hn::LoadU(d, maze + at + 2 * lanes);
            }

            if constexpr (kCount) {
                if (!candidates) {
                    if (!(kFilter || kBlend) && src == dst)
                        continue;
                } else {
                    const uint32_t h0 = _mm512_cmpeq_epi16_mask(groupLanes(p0, m0, groups0).raw, allOnes);
                    const uint32_t h1 = _mm512_cmpeq_epi16_mask(groupLanes(p1, m1, groups1).raw, allOnes);
                    const uint32_t h2 = _mm512_cmpeq_epi16_mask(groupLanes(p2, m2, groups2).raw, allOnes);
                    hitCount += hwy::PopCount(h0) + hwy::PopCount(h1) + hwy::PopCount(h2);
                    // A hit clears its own 16-bit lane and the one two on, the green and red of the next
                    // pixel, which for the last groups of a vector lies in the next.
                    const uint32_t c0 = h0 | (h0 << 2);
                    const uint32_t c1 = h1 | (h1 << 2) | (h0 >> 30);
                    const uint32_t c2 = h2 | (h2 << 2) | (h1 >> 30);
                    p0 = V{_mm512_maskz_mov_epi16(~c0, p0.raw)};
                    p1 = V{_mm512_maskz_mov_epi16(~c1, p1.raw)};
                    p2 = V{_mm512_maskz_mov_epi16(~c2, p2.raw)};
                }
            }

            if constexpr (kBlend) {
                p0 = hn::SaturatedAdd(p0, m0);
                p1 = hn::SaturatedAdd(p1, m1);
                p2 = hn::SaturatedAdd(p2, m2);
            }

            hn::StoreU(p0, d, dst + at);
            hn::StoreU(p1, d, dst + at + lanes);
            hn::StoreU(p2, d, dst + at + 2 * lanes);
        }

        RowHits tail;
        if (i < rowEnd) {
            const size_t at = i * kBytesPerPixel;
            tailCount += processRunScalar(dst + at, src + at, maze ? maze + at : nullptr, rowEnd - i, work,
                neighbourBeyond || row + 1 < rowCount, kTrack ? &tail : nullptr, i - rowStart);
        }
        if constexpr (kTrack) {
            const RowHits steps = tracker.endRow();
            const int64_t y = rows.firstY + static_cast<int64_t>(row) * rows.yStep;
            addRow(*object, {steps.pixels + tail.pixels, steps.sumX + tail.sumX}, y);
        }
    }
    return hitCount + tailCount;
}
#endif  // AVX-512

#endif  // HWY_TARGET != HWY_SCALAR

// The work on a run; with tracking, the object's pixels are added to object, row by row as rows
// describes them.
int64_t processRun(uint8_t* dst, const uint8_t* src, const uint8_t* maze, size_t pixels, const RunWork& work,
    bool neighbourBeyond, const RunRows& rows, ObjectSums* object)
{
#if HWY_TARGET == HWY_SCALAR
    // Without SSSE3 a plain loop beats one-lane vectors.
    if (!work.track)
        return processRunScalar(dst, src, maze, pixels, work, neighbourBeyond);
    int64_t count = 0;
    int64_t y = rows.firstY;
    for (size_t at = 0; at < pixels; at += rows.rowPixels, y += rows.yStep) {
        const size_t offset = at * kBytesPerPixel;
        RowHits hits;
        count += processRunScalar(dst + offset, src + offset, maze ? maze + offset : nullptr, rows.rowPixels, work,
            neighbourBeyond || at + rows.rowPixels < pixels, &hits, 0);
        addRow(*object, hits, y);
    }
    return count;
#else
    using Kernel = int64_t (*)(
        uint8_t*, const uint8_t*, const uint8_t*, size_t, const RunWork&, bool, const RunRows&, ObjectSums*);
    // AVX-512 has kernels of its own, but for the count alone: with the mask's compare and the
    // clearing through mask registers, the whole vectors lose to two blocks at a time.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    static constexpr Kernel kernels[16] = {
        processRunWide<false, false, false, false>,
        processRunWide<false, false, false, true>,
        processRunWide<false, false, true, false>,
        processRunWide<false, false, true, true>,
        processRunVector<false, true, false, false>,
        processRunWide<false, true, false, true>,
        processRunWide<false, true, true, false>,
        processRunWide<false, true, true, true>,
        processRunWide<true, false, false, false>,
        processRunWide<true, false, false, true>,
        processRunWide<true, false, true, false>,
        processRunWide<true, false, true, true>,
        processRunWide<true, true, false, false>,
        processRunWide<true, true, false, true>,
        processRunWide<true, true, true, false>,
        processRunWide<true, true, true, true>,
    };
#else
    static constexpr Kernel kernels[16] = {
        processRunVector<false, false, false, false>,
        processRunVector<false, false, false, true>,
        processRunVector<false, false, true, false>,
        processRunVector<false, false, true, true>,
        processRunVector<false, true, false, false>,
        processRunVector<false, true, false, true>,
        processRunVector<false, true, true, false>,
        processRunVector<false, true, true, true>,
        processRunVector<true, false, false, false>,
        processRunVector<true, false, false, true>,
        processRunVector<true, false, true, false>,
        processRunVector<true, false, true, true>,
        processRunVector<true, true, false, false>,
        processRunVector<true, true, false, true>,
        processRunVector<true, true, true, false>,
        processRunVector<true, true, true, true>,
    };
#endif
    const size_t which = (work.filter ? 8 : 0) | (work.count ? 4 : 0) | (work.blend ? 2 : 0) | (work.track ? 1 : 0);
    return kernels[which](dst, src, maze, pixels, work, neighbourBeyond, rows, object);
#endif
}

void trackRows(
    const uint8_t* topRow, ptrdiff_t pitch, size_t width, size_t height, uint8_t full, ObjectSums& object)
{
#if HWY_TARGET == HWY_SCALAR
    for (size_t y = 0; y < height; ++y) {
        RowHits hits;
        trackGroupsScalar(topRow + static_cast<ptrdiff_t>(y) * pitch, width, 0, hits, full);
        addRow(object, hits, static_cast<int64_t>(y));
    }
#else
    trackRowsVector(topRow, pitch, width, height, full, object);
#endif
}

// The highest min(blue, green) over the rows of an image. Each byte is paired with the one after it,
// shifted under it from the step's vectors; only the pairs at a pixel's blue, its blue and green, are
// kept at the end.
uint8_t brightestRows(const uint8_t* topRow, ptrdiff_t pitch, size_t width, size_t height)
{
    uint8_t best = 0;
#if HWY_TARGET == HWY_SCALAR
    for (size_t y = 0; y < height; ++y)
        best = brightestScalar(topRow + static_cast<ptrdiff_t>(y) * pitch, width, best);
#else
    const StepTag d;
    using V = hn::Vec<decltype(d)>;
    const size_t lanes = hn::Lanes(d);
    // A vector's bytes each with the next one's under it; a step ends with a whole pixel, so nothing
    // after its last vector is needed.
    const auto pairs = [&](V v, V next) {
        V after = next;
        if constexpr (kStepBlocks == 2)
            after = hn::ConcatLowerUpper(d, next, v);
        return hn::Min(v, hn::CombineShiftRightBytes<1>(d, after, v));
    };
    V best0 = hn::Zero(d), best1 = hn::Zero(d), best2 = hn::Zero(d);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = topRow + static_cast<ptrdiff_t>(y) * pitch;
        size_t i = 0;
        for (; i + lanes <= width; i += lanes) {
            const uint8_t* p = row + i * kBytesPerPixel;
            const V p0 = hn::LoadU(d, p), p1 = hn::LoadU(d, p + lanes), p2 = hn::LoadU(d, p + 2 * lanes);
            best0 = hn::Max(best0, pairs(p0, p1));
            best1 = hn::Max(best1, pairs(p1, p2));
            best2 = hn::Max(best2, pairs(p2, hn::Zero(d)));
        }
        best = brightestScalar(row + i * kBytesPerPixel, width - i, best);
    }
    const uint8_t* blue = kStretch.blueBytes;
    const V kept = hn::Max(hn::And(best0, hn::LoadU(d, blue)),
        hn::Max(hn::And(best1, hn::LoadU(d, blue + lanes)), hn::And(best2, hn::LoadU(d, blue + 2 * lanes))));
    // Once a frame: no byte reduction on every target.
    uint8_t bytes[kMaxBlocks * kBlockBytes];
    hn::StoreU(kept, d, bytes);
    best = std::max(best, *std::max_element(bytes, bytes + lanes));
#endif
    return best;
}

// Frame and mask may be the same image.
void addBytes(uint8_t* frame, const uint8_t* maze, size_t bytes)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + 4 * lanes <= bytes; i += 4 * lanes) {
#if HWY_TARGET != HWY_SCALAR
        prefetchAhead(frame + i, 4 * lanes);
        prefetchAhead(maze + i, 4 * lanes);
#endif
        const auto a = hn::SaturatedAdd(hn::LoadU(d, frame + i), hn::LoadU(d, maze + i));
        const auto b = hn::SaturatedAdd(hn::LoadU(d, frame + i + lanes), hn::LoadU(d, maze + i + lanes));
        const auto c = hn::SaturatedAdd(hn::LoadU(d, frame + i + 2 * lanes), hn::LoadU(d, maze + i + 2 * lanes));
        const auto e = hn::SaturatedAdd(hn::LoadU(d, frame + i + 3 * lanes), hn::LoadU(d, maze + i + 3 * lanes));
        hn::StoreU(a, d, frame + i);
        hn::StoreU(b, d, frame + i + lanes);
        hn::StoreU(c, d, frame + i + 2 * lanes);
        hn::StoreU(e, d, frame + i + 3 * lanes);
    }
    for (; i + lanes <= bytes; i += lanes) {
        hn::StoreU(hn::SaturatedAdd(hn::LoadU(d, frame + i), hn::LoadU(d, maze + i)), d, frame + i);
    }
    addBytesScalar(frame + i, maze + i, bytes - i);
}

}  // namespace HWY_NAMESPACE
}  // namespace pixelkernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixelkernels {

HWY_EXPORT(processRun);
HWY_EXPORT(trackRows);
HWY_EXPORT(brightestRows);
HWY_EXPORT(addBytes);

namespace {

using pixellayout::lowestRow;
using pixellayout::rowAddress;

bool hasPixels(const tbw32image& image)
{
    return image.TopRow != nullptr && image.Width > 0 && image.Height > 0;
}

// Rows follow each other without padding, so the pixels form one run.
bool isContiguous(const tbw32image& image)
{
    return std::abs(int64_t{image.RowPitch}) == int64_t{kBytesPerPixel} * image.Width;
}

size_t pixelCount(const tbw32image& image)
{
    return static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
}

// Frame and mask store every picture position at the same byte offset.
bool sameLayout(const tbw32image& a, const tbw32image& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.RowPitch == b.RowPitch;
}

// The key is 0..255 and must lie strictly between the thresholds: as an inclusive byte range, in 64
// bits so that extreme thresholds do not wrap. False when no key lies between them.
bool keyBand(int32_t high, int32_t low, KeyBand& band)
{
    const int64_t lo = std::clamp<int64_t>(int64_t{low} + 1, 0, 256);
    const int64_t hi = std::clamp<int64_t>(int64_t{high} - 1, -1, 255);
    if (lo > hi)
        return false;
    band = {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)};
    return true;
}

// rows and object only matter when the work tracks.
int64_t runPixels(uint8_t* dst, const uint8_t* src, const uint8_t* maze, size_t pixels, const RunWork& work,
    bool neighbourBeyond, const RunRows& rows = {}, ObjectSums* object = nullptr)
{
    return HWY_DYNAMIC_DISPATCH(processRun)(dst, src, maze, pixels, work, neighbourBeyond, rows, object);
}

// A full level as the kernels take it.
uint8_t fullLevel(int32_t full)
{
    return static_cast<uint8_t>(std::clamp<int32_t>(full, 1, 255));
}

void trackImage(const tbw32image& image, uint8_t full, ObjectSums& object)
{
    if (!hasPixels(image))
        return;
    HWY_DYNAMIC_DISPATCH(trackRows)
    (image.TopRow, image.RowPitch, static_cast<size_t>(image.Width), static_cast<size_t>(image.Height), full,
        object);
}

// Calls run(row, pixels) for every row of the picture, or once for the whole block when its rows
// have no gaps (the camera layout): never over row padding.
template <class Run>
void forEachRun(tbw32image& image, Run run)
{
    if (!hasPixels(image))
        return;
    if (isContiguous(image)) {
        run(lowestRow(image), pixelCount(image));
        return;
    }
    for (int32_t y = 0; y < image.Height; ++y)
        run(rowAddress(image, y), static_cast<size_t>(image.Width));
}

// Calls run(frameRow, mazeRow, pixels, neighbourBeyond) over the picture positions both images have,
// pairing pixels by row (from the top) and column whatever the two orientations and paddings are.
// neighbourBeyond says whether the frame row goes on past the paired pixels. Identical gapless
// layouts are one run; wholeGroups asks that such a run hold only whole groups of four pixels.
template <class Run>
void forEachPairedRun(tbw32image& frame, const tbw32image& maze, bool wholeGroups, Run run)
{
    if (!hasPixels(frame) || !hasPixels(maze))
        return;
    if (sameLayout(frame, maze) && isContiguous(frame)
        && (!wholeGroups || frame.Width % static_cast<int32_t>(kGroupPixels) == 0)) {
        run(lowestRow(frame), lowestRow(maze), pixelCount(frame), false);
        return;
    }
    const int32_t width = std::min(frame.Width, maze.Width);
    const int32_t height = std::min(frame.Height, maze.Height);
    const bool neighbourBeyond = frame.Width > width;
    for (int32_t y = 0; y < height; ++y) {
        run(rowAddress(frame, y), rowAddress(maze, y), static_cast<size_t>(width), neighbourBeyond);
    }
}

// The whole work on row y of the frame, in place. The pixels past the mask's reach are filtered
// first: the count may clear the first of them, and must see it filtered. A row split that way is
// tracked on its own before anything changes it, since the pixels past the mask need not start at a
// sampled column.
int64_t processRow(tbw32image& frame, int32_t y, const tbw32image& maze, RunWork work, ObjectSums* object)
{
    uint8_t* row = rowAddress(frame, y);
    const size_t width = static_cast<size_t>(frame.Width);
    const bool paired = (work.count || work.blend) && y < maze.Height;
    const size_t common = paired ? std::min(width, static_cast<size_t>(maze.Width)) : 0;
    if (work.track && common > 0 && common < width) {
        ObjectSums alone;
        HWY_DYNAMIC_DISPATCH(trackRows)(row, 0, width, 1, work.full, alone);
        object->pixels += alone.pixels;
        object->sumX += alone.sumX;
        object->sumY += int64_t{y} * alone.pixels;
        work.track = false;
    }
    if (common < width && (work.filter || (work.track && common == 0))) {
        uint8_t* rest = row + common * kBytesPerPixel;
        const RunWork restWork{work.filter, work.band, false, false, work.track && common == 0, work.full};
        runPixels(rest, rest, nullptr, width - common, restWork, false, {width - common, y, 1}, object);
    }
    if (common == 0)
        return 0;
    return runPixels(row, row, rowAddress(maze, y), common, work, width > common, {common, y, 1}, object);
}

// The frame's pixel work; source, when given, is copied in first as the pipeline copies a camera
// frame. Gapless frames over a mask of the same layout are one run from the source to the frame;
// any other layout goes a row at a time, each row copied in and worked on while it is in the cache.
int64_t processFrame(tbw32image& frame, const uint8_t* source, size_t bytes, const tbw32image& maze,
    const PixelWork& asked, ObjectSums* object)
{
    if (object)
        *object = {};
    if (!hasPixels(frame))
        return 0;
    RunWork work{asked.filter, {}, asked.count, asked.blend, asked.track && object, fullLevel(asked.full)};
    if (work.filter && !keyBand(asked.high, asked.low, work.band))
        work.filter = false;
    if (!hasPixels(maze))
        work.count = work.blend = false;
    const bool usesMaze = work.count || work.blend;
    const size_t size = static_cast<size_t>(frame.BufferSize);
    uint8_t* lowest = lowestRow(frame);

    if (usesMaze && &maze == &frame) {
        // The mask would change under the pass: the operations one after the other.
        if (source) {
            const size_t copied = std::min(bytes, size);
            std::memcpy(lowest, source, copied);
            std::memset(lowest + copied, 0, size - copied);
        }
        if (work.track)
            trackImage(frame, work.full, *object);
        if (work.filter)
            ApplyKoldisFilter(frame, asked.high, asked.low);
        const int64_t count = work.count ? CountCollisions(frame, maze, work.full) : 0;
        if (work.blend)
            AddMaze(frame, maze);
        return count;
    }

    if (isContiguous(frame) && (!source || bytes >= size)
        && (!usesMaze || (sameLayout(frame, maze) && frame.Width % static_cast<int32_t>(kGroupPixels) == 0))) {
        // Memory order runs from the bottom row of a bottom-up frame.
        const bool bottomUp = frame.RowPitch < 0;
        const RunRows rows{static_cast<size_t>(frame.Width), bottomUp ? frame.Height - 1 : 0, bottomUp ? -1 : 1};
        return runPixels(lowest, source ? source : lowest, usesMaze ? lowestRow(maze) : nullptr, pixelCount(frame),
            work, false, rows, object);
    }

    const size_t rowBytes = static_cast<size_t>(std::abs(frame.RowPitch));
    int64_t count = 0;
    for (int32_t r = 0; r < frame.Height; ++r) {
        const size_t offset = static_cast<size_t>(r) * rowBytes;
        if (source) {
            const size_t copied = offset < bytes ? std::min(rowBytes, bytes - offset) : 0;
            std::memcpy(lowest + offset, source + offset, copied);
            std::memset(lowest + offset + copied, 0, rowBytes - copied);
        }
        const int32_t y = frame.RowPitch < 0 ? frame.Height - 1 - r : r;
        count += processRow(frame, y, maze, work, object);
    }
    return count;
}

}  // namespace
}  // namespace pixelkernels

void ApplyKoldisFilter(tbw32image& image, int32_t high, int32_t low)
{
    using namespace pixelkernels;
    RunWork work{true, {}, false, false, false, kFullLevel};
    if (!keyBand(high, low, work.band))
        return;
    forEachRun(image, [&](uint8_t* row, size_t pixels) { runPixels(row, row, nullptr, pixels, work, false); });
}

int32_t CountCollisions(tbw32image& frame, const tbw32image& maze, int32_t full)
{
    using namespace pixelkernels;
    const RunWork work{false, {}, true, false, false, fullLevel(full)};
    int64_t count = 0;
    forEachPairedRun(frame, maze, true, [&](uint8_t* f, const uint8_t* m, size_t pixels, bool neighbourBeyond) {
        count += runPixels(f, f, m, pixels, work, neighbourBeyond);
    });
    // At most one per twelve bytes of a buffer whose size fits in 32 bits.
    return static_cast<int32_t>(count);
}

void AddMaze(tbw32image& frame, const tbw32image& maze)
{
    using namespace pixelkernels;
    forEachPairedRun(frame, maze, false, [&](uint8_t* f, const uint8_t* m, size_t pixels, bool) {
        HWY_DYNAMIC_DISPATCH(addBytes)(f, m, pixels * kBytesPerPixel);
    });
}

std::optional<PicturePoint> Centroid(const ObjectSums& sums)
{
    if (sums.pixels <= 0)
        return std::nullopt;
    const double pixels = sums.pixels;
    return PicturePoint{static_cast<double>(sums.sumX) / pixels, static_cast<double>(sums.sumY) / pixels};
}

ObjectSums TrackObject(const tbw32image& frame, int32_t full)
{
    ObjectSums object;
    pixelkernels::trackImage(frame, pixelkernels::fullLevel(full), object);
    return object;
}

uint8_t BrightestBlueGreen(const tbw32image& frame)
{
    using namespace pixelkernels;
    if (!hasPixels(frame))
        return 0;
    return HWY_DYNAMIC_DISPATCH(brightestRows)(
        frame.TopRow, frame.RowPitch, static_cast<size_t>(frame.Width), static_cast<size_t>(frame.Height));
}

int32_t copyAndProcessPixels(tbw32image& frame, const uint8_t* source, size_t bytes, const tbw32image& maze,
    const PixelWork& work, ObjectSums* object)
{
    return static_cast<int32_t>(pixelkernels::processFrame(frame, source, bytes, maze, work, object));
}

int32_t processPixelsInPlace(tbw32image& frame, const tbw32image& maze, const PixelWork& work, ObjectSums* object)
{
    return static_cast<int32_t>(pixelkernels::processFrame(frame, nullptr, 0, maze, work, object));
}
#endif  // HWY_ONCE
