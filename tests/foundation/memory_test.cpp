#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tez.h"

namespace {

uint16_t header_of(const void* p)
{
    uint16_t distance;
    std::memcpy(&distance, static_cast<const uint8_t*>(p) - 2, sizeof distance);
    return distance;
}

TEST(AlignedMemory, PointerIsAlignedAndHeaderWithinAlignment)
{
    for (size_t alignment : {size_t(1), size_t(2), size_t(16), size_t(64), size_t(4096), size_t(32768)}) {
        for (int i = 0; i < 8; ++i) {
            void* p = tez_malloc_aligned(100 + i, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
            EXPECT_GE(header_of(p), 1u);
            EXPECT_LE(header_of(p), alignment);
            std::memset(p, 0xAB, 100 + i);  // the whole size is usable
            tez_free_aligned(p);
        }
    }
    tez_free_aligned(nullptr);
}

TEST(AlignedMemory, CallocIsZeroedAndAligned)
{
    auto* p = static_cast<uint8_t*>(tez_calloc_aligned(10, 50, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(p[i], 0);
    tez_free_aligned(p);
}

// A size near SIZE_MAX would wrap size + alignment + 2 to a tiny block, and an
// alignment that is not a power of two up to 32768 cannot be held by the u16.
TEST(AlignedMemory, WrappingSizesAndBadAlignmentsGiveNull)
{
    const struct { size_t size, alignment; } cases[] = {
        {SIZE_MAX, 16},      {SIZE_MAX - 17, 16}, {SIZE_MAX - 4096, 4096}, {16, 0},
        {16, 3},             {16, 48},            {16, 65536},             {16, size_t(1) << 40},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tez_malloc_aligned(c.size, c.alignment), nullptr) << c.size << " " << c.alignment;
        EXPECT_EQ(tez_calloc_aligned(1, c.size, c.alignment), nullptr) << c.size << " " << c.alignment;
    }
}

TEST(BoundedCopy, MemcpyCopiesOrClearsAndReturnsDestination)
{
    std::vector<uint8_t> dst(8, 0xEE);
    const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(tez_memcpy_s(dst.data(), 8, src, 8), dst.data());
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(tez_memcpy_s(dst.data(), 8, src, 9), dst.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 0));
    dst.assign(8, 0xEE);
    EXPECT_EQ(tez_memcpy_s(dst.data(), 8, nullptr, 4), dst.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(tez_memcpy_s(nullptr, 8, src, 4), nullptr);
}

TEST(BoundedCopy, StrncpyTerminatesEmptiesOrCuts)
{
    char buf[6];
    EXPECT_STREQ(tez_strncpy_s(buf, sizeof buf, "hello", 5), "hello");
    EXPECT_STREQ(tez_strncpy_s(buf, sizeof buf, "hello world", 3), "hel");
    EXPECT_STREQ(tez_strncpy_s(buf, sizeof buf, "hello world", 11), "");      // does not fit
    EXPECT_STREQ(tez_strncpy_s(buf, sizeof buf, "hello world", SIZE_MAX), "hello");  // as much as fits
}

// With a destination size of 0 there is no room even for the terminator, so
// nothing at all may be written.
TEST(BoundedCopy, StrncpyWithZeroSizeWritesNothing)
{
    char guard[4] = {'x', 'y', 'z', 'w'};
    EXPECT_EQ(tez_strncpy_s(guard, 0, "abc", 3), guard);
    EXPECT_EQ(tez_strncpy_s(guard, 0, "abc", SIZE_MAX), guard);
    EXPECT_EQ(tez_strncpy_s(guard, 0, nullptr, 3), guard);
    EXPECT_EQ(std::memcmp(guard, "xyzw", 4), 0);
}

}  // namespace

namespace {

// A zero count must still give a block that holds its own header.
TEST(AlignedMemory, CallocWithZeroCountStaysInsideItsAllocation)
{
    for (size_t alignment : {size_t(16), size_t(4096)}) {
        void* p = tez_calloc_aligned(0, 8, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        EXPECT_LE(header_of(p), alignment);
        tez_free_aligned(p);
    }
}

}  // namespace
