// Point pairs far apart once overflowed the 64-bit mapping of the two-point
// warps (found by fuzzing): they are now refused, and pairs up to the
// largest span still warp exactly.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tez.h"

namespace {

struct Gray {
    std::vector<uint8_t> bytes;
    tez_image image{};
    Gray(int w, int h) : bytes(size_t(w) * h)
    {
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(3 + (k * 29) % 251);
        image = {bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, tez_image_format_gray, w, 0};
    }
};

struct Pairs {
    int32_t s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y;
};

// Each pair spanning more than 16384 on one axis, up to the whole i32 range.
const Pairs kTooLong[] = {
    {0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
    {INT32_MIN, 0, INT32_MAX, 0, 0, 0, 5, 0},
    {0, 0, 10, 0, 0, -8193, 0, 8192},
    {0, 0, 16385, 0, 0, 0, 1, 1},
};

TEST(TwoPointWarpRegression, PairsTooFarApartAreRefusedAndWriteNothing)
{
    Gray src(16, 12);
    for (const Pairs& p : kTooLong) {
        Gray dst(8, 6);
        const std::vector<uint8_t> before = dst.bytes;
        EXPECT_EQ(tez_image_warp_by_2points(&src.image, p.s1x, p.s1y, p.s2x, p.s2y, &dst.image, p.d1x, p.d1y, p.d2x,
                                            p.d2y),
                  tez_err_invalid_argument);
        EXPECT_EQ(warp_image_by_2points(&src.image, p.s1x, p.s1y, p.s2x, p.s2y, &dst.image, p.d1x, p.d1y, p.d2x, p.d2y),
                  tez_err_invalid_argument);
        std::vector<uint8_t*> rows;
        for (int y = 0; y < 6; ++y) rows.push_back(&dst.bytes[size_t(y) * 8]);
        EXPECT_EQ(tez_warp_image_by_2points_uc_scale(src.bytes.data(), 16, 12, p.s1x, p.s1y, p.s2x, p.s2y, rows.data(),
                                                     8, 6, p.d1x, p.d1y, p.d2x, p.d2y),
                  tez_err_invalid_argument);
        EXPECT_EQ(dst.bytes, before);
        int32_t x = -1, y = -1;
        EXPECT_EQ(tez_warp_point_by_2points(3, 4, p.s1x, p.s1y, p.s2x, p.s2y, &x, &y, p.d1x, p.d1y, p.d2x, p.d2y),
                  tez_err_invalid_argument);
        EXPECT_EQ(x, -1);
        EXPECT_EQ(y, -1);
    }
}

TEST(TwoPointWarpRegression, LongestPairsStillMapExactly)
{
    // An identity over spans of 16384 on both axes: dd = 2^29.
    Gray src(16, 12), dst(16, 12);
    ASSERT_EQ(tez_image_warp_by_2points(&src.image, 0, 0, 16384, 16384, &dst.image, 0, 0, 16384, 16384), tez_success);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 15; ++x) EXPECT_EQ(dst.bytes[size_t(y) * 16 + x], src.bytes[size_t(y) * 16 + x]);
    int32_t x = 0, y = 0;
    ASSERT_EQ(tez_warp_point_by_2points(INT32_MAX - 5, 1 << 30, 0, 0, 16384, -16384, &x, &y, 0, 0, 16384, -16384),
              tez_success);
    EXPECT_EQ(x, INT32_MAX - 5);
    EXPECT_EQ(y, 1 << 30);
}

}  // namespace
