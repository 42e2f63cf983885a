/*
 * Tests warps defined by two point pairs: the mapping that carries the destination points onto the
 * source points gives each destination pixel its source position, which is sampled bilinearly. The
 * same mapping is exercised through two image functions, one taking row pointers and one for
 * single points. Expected values come from simple mappings such as identity and half scale, or
 * from reference_sample, which works the formula out independently. The last test covers rotating
 * a point and moving a point pair by a strength.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tez.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packed plane (stride = width) with its record; the block is exactly
// the record's size, so any read outside it trips the sanitizer.
struct Plane {
    // image.data points into this vector, so a copied Plane would still refer to the original's
    // block. Pass planes by reference.
    Bytes bytes;
    tez_image image{};
    // bytes_per_pixel must suit the format, as nothing here derives one from the other: 2 for
    // yuy2, 4 for rgba32.
    Plane(int w, int h, int format = tez_image_format_gray, int bytes_per_pixel = 1)
        : bytes(size_t(w) * h * bytes_per_pixel)
    {
        // Values run from 7 to 247, so 0 in an output can only come from a pixel outside the
        // source.
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(7 + (k * 37) % 241);
        image = {bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, format, w * bytes_per_pixel, 0};
    }
    // x counts bytes, so it is a pixel column only in planes with one byte per pixel.
    uint8_t at(int x, int y) const { return bytes[size_t(y) * image.stride + x]; }
};

using ImageWarp = tez_err (*)(const tez_image*, int32_t, int32_t, int32_t, int32_t, tez_image*, int32_t, int32_t,
                              int32_t, int32_t);

TEST(TwoPointWarp, CoincidingDestinationPoints)
{
    Plane src(8, 8), dst(4, 4);
    // The squared distance of the destination points is the divisor of the mapping, so it may not
    // be 0. This function reports that as an invalid status, the other two as an invalid argument.
    EXPECT_EQ(tez_image_warp_by_2points(&src.image, 1, 1, 5, 5, &dst.image, 2, 2, 2, 2), tez_err_invalid_status);
    EXPECT_EQ(warp_image_by_2points(&src.image, 1, 1, 5, 5, &dst.image, 2, 2, 2, 2), tez_err_invalid_argument);
    uint8_t* rows[4] = {&dst.bytes[0], &dst.bytes[4], &dst.bytes[8], &dst.bytes[12]};
    EXPECT_EQ(tez_warp_image_by_2points_uc_scale(src.bytes.data(), 8, 8, 1, 1, 5, 5, rows, 4, 4, 2, 2, 2, 2),
              tez_err_invalid_argument);
}

TEST(TwoPointWarp, IdentityCopiesAndRepeatsTheLastColumnAndRow)
{
    const int W = 9, H = 7;
    Plane src(W, H);
    for (ImageWarp warp : {tez_image_warp_by_2points, warp_image_by_2points}) {
        Plane dst(W + 3, H + 2);
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0x5A);
        ASSERT_EQ(warp(&src.image, 2, 1, 6, 5, &dst.image, 2, 1, 6, 5), tez_success);
        for (int y = 0; y < H + 2; ++y)
            for (int x = 0; x < W + 3; ++x) {
                // A position on the last column or row is sampled one pixel earlier, so with W = 9
                // column 8 repeats column 7. Beyond the source the 0x5A filling must be replaced
                // by 0.
                int want = x < W && y < H ? src.at(std::min(x, W - 2), std::min(y, H - 2)) : 0;
                EXPECT_EQ(dst.at(x, y), want) << x << "," << y;
            }
    }
}

TEST(TwoPointWarp, HalfScaleSamplesEverySecondPixel)
{
    Plane src(16, 12), dst(6, 5);
    // D1 (0, 0) -> S1 (0, 0), D2 (4, 0) -> S2 (8, 0): (i, j) -> (2i, 2j).
    ASSERT_EQ(warp_image_by_2points(&src.image, 0, 0, 8, 0, &dst.image, 0, 0, 4, 0), tez_success);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.at(x, y), src.at(2 * x, 2 * y)) << x << "," << y;
}

TEST(TwoPointWarp, Yuy2ReadsTheLumaBytes)
{
    const int W = 6, H = 4;
    Plane src(W, H, tez_image_format_yuy2, 2), luma(W, H), out(W, H), ref(W, H);
    // In yuy2 the luma of pixel x is byte 2x of its row. Warping this extracted plane must give
    // the same result as warping the yuy2 image directly.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) luma.bytes[y * W + x] = src.bytes[y * 2 * W + 2 * x];
    ASSERT_EQ(tez_image_warp_by_2points(&src.image, 1, 1, 4, 2, &out.image, 0, 0, 5, 3), tez_success);
    ASSERT_EQ(tez_image_warp_by_2points(&luma.image, 1, 1, 4, 2, &ref.image, 0, 0, 5, 3), tez_success);
    EXPECT_EQ(out.bytes, ref.bytes);
}

TEST(TwoPointWarp, RecordChecks)
{
    Plane src(8, 8), dst(4, 4), rgba(4, 4, tez_image_format_rgba32, 4);
    EXPECT_EQ(tez_image_warp_by_2points(nullptr, 0, 0, 4, 4, &dst.image, 0, 0, 3, 3), tez_err_invalid_argument);
    EXPECT_EQ(warp_image_by_2points(&src.image, 0, 0, 4, 4, nullptr, 0, 0, 3, 3), tez_err_invalid_argument);
    // The two image functions differ on rgba: this one refuses the format, the other accepts it.
    EXPECT_EQ(tez_image_warp_by_2points(&rgba.image, 0, 0, 4, 4, &dst.image, 0, 0, 3, 3), tez_err_not_supported);
    EXPECT_EQ(warp_image_by_2points(&rgba.image, 0, 0, 4, 4, &dst.image, 0, 0, 3, 3), tez_success);
    // Records whose size does not cover their rows are rejected.
    for (ImageWarp warp : {tez_image_warp_by_2points, warp_image_by_2points}) {
        tez_image short_src = src.image, short_dst = dst.image;
        // One byte short is the tightest failing size: 63 where 8 rows of 8 need 64, and 15 where
        // 4 rows of 4 need 16.
        short_src.size -= 1;
        short_dst.size -= 1;
        EXPECT_EQ(warp(&short_src, 0, 0, 4, 4, &dst.image, 0, 0, 3, 3), tez_err_invalid_argument);
        EXPECT_EQ(warp(&src.image, 0, 0, 4, 4, &short_dst, 0, 0, 3, 3), tez_err_invalid_argument);
        // A zero stride stands for the width.
        tez_image zero_stride = src.image;
        zero_stride.stride = 0;
        EXPECT_EQ(warp(&zero_stride, 0, 0, 4, 4, &dst.image, 0, 0, 3, 3), tez_success);
    }
}

TEST(TwoPointWarp, ShortAndLongPointPairs)
{
    // dd below 4: (dd * dd) >> 4 is 0; no division by zero.
    Plane src(8, 8), dst(4, 4);
    ASSERT_EQ(warp_image_by_2points(&src.image, 0, 0, 2, 0, &dst.image, 0, 0, 1, 0), tez_success);
    // Midpoints (1, 0) and (1, 0) after rounding: (i, j) -> (2i - 1, 2j).
    EXPECT_EQ(dst.at(1, 1), src.at(1, 2));
    EXPECT_EQ(dst.at(3, 2), src.at(5, 4));
    // dd = 180000: its square is beyond 32 bits, and the copy stays exact.
    Plane big(320, 320), copy(320, 320);
    ASSERT_EQ(tez_image_warp_by_2points(&big.image, 0, 0, 300, 300, &copy.image, 0, 0, 300, 300), tez_success);
    // 318 is the last coordinate that maps to itself; 319 would repeat its neighbour.
    for (int y : {0, 5, 150, 318})
        for (int x : {0, 7, 200, 318}) EXPECT_EQ(copy.at(x, y), big.at(x, y)) << x << "," << y;
}

TEST(TwoPointWarp, UcScaleMatchesTheImageWarpAndShrinksLongPairs)
{
    Plane src(40, 30);
    Plane a(20, 16), b(20, 16);
    std::vector<uint8_t*> rows;
    for (int y = 0; y < 16; ++y) rows.push_back(&a.bytes[y * 20]);
    // A short pair is warped as it is.
    ASSERT_EQ(tez_warp_image_by_2points_uc_scale(src.bytes.data(), 40, 30, 10, 12, 25, 9, rows.data(), 20, 16, 5, 6,
                                                 14, 6),
              tez_success);
    ASSERT_EQ(warp_image_by_2points(&src.image, 10, 12, 25, 9, &b.image, 5, 6, 14, 6), tez_success);
    EXPECT_EQ(a.bytes, b.bytes);
    // An identity with dd = 2 * 39^2 = 3042 is shrunk first and stays an identity.
    Plane same(40, 30);
    // The list still holds the 16 row pointers of the previous destination and has to be emptied
    // first.
    rows.clear();
    for (int y = 0; y < 30; ++y) rows.push_back(&same.bytes[y * 40]);
    // The point (39, 39) lies below the 30 rows of both planes: the points only define the mapping
    // and needn't be inside an image.
    ASSERT_EQ(tez_warp_image_by_2points_uc_scale(src.bytes.data(), 40, 30, 0, 0, 39, 39, rows.data(), 40, 30, 0, 0,
                                                 39, 39),
              tez_success);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_EQ(same.at(x, y), src.at(std::min(x, 38), std::min(y, 28))) << x << "," << y;
    // A single missing row pointer is enough for the whole call to be refused.
    rows[3] = nullptr;
    EXPECT_EQ(tez_warp_image_by_2points_uc_scale(src.bytes.data(), 40, 30, 0, 0, 39, 39, rows.data(), 40, 30, 0, 0,
                                                 39, 39),
              tez_err_invalid_argument);
}

// The warp straight from its definition, in 64 bits.
uint8_t reference_sample(const Plane& s, int s1x, int s1y, int s2x, int s2y, int d1x, int d1y, int d2x, int d2y, int i,
                         int j)
{
    // dx and dy run from the second destination point to the first, ex and ey from the first
    // source point to the second, hence the minus sign in a. For D (0, 0), (4, 0) and S (0, 0),
    // (8, 0): dx = -4, ex = 8, dd = 16, a = 32, b = 0, so a / dd is 2 source pixels per
    // destination pixel.
    int64_t dx = d1x - d2x, dy = d1y - d2y, ex = s2x - s1x, ey = s2y - s1y;
    int64_t dd = dx * dx + dy * dy, a = -(dx * ex + dy * ey), b = dx * ey - dy * ex;
    // Midpoints are rounded up to whole pixels, so an odd sum shifts the mapping by up to half a
    // pixel.
    int64_t csx = (s1x + s2x + 1) >> 1, csy = (s1y + s2y + 1) >> 1, cdx = (d1x + d2x + 1) >> 1,
            cdy = (d1y + d2y + 1) >> 1;
    // Positions stay multiplied by dd. In the half-scale example the midpoints are 4 and 2, so i =
    // 3 gives X = 4 * 16 + 32 * 1 = 96, and 96 / 16 is column 6.
    int64_t X = csx * dd + a * (i - cdx) + b * (j - cdy), Y = csy * dd - b * (i - cdx) + a * (j - cdy);
    // The remainder is the blend weight out of dd. Division truncates towards zero, so an X
    // between -dd and 0 yields column 0 with a negative weight and isn't treated as outside.
    int64_t x0 = X / dd, rx = X % dd, y0 = Y / dd, ry = Y % dd;
    const int64_t W = s.image.width, H = s.image.height;
    if (x0 < 0 || x0 >= W || y0 < 0 || y0 >= H) return 0;
    // Steps back so that x0 + 1 stays inside, while the weight is left as it was. This needs a
    // source at least 2 pixels wide and high.
    if (x0 == W - 1) --x0;
    if (y0 == H - 1) --y0;
    int64_t p00 = s.at(x0, y0), p01 = s.at(x0 + 1, y0), p10 = s.at(x0, y0 + 1), p11 = s.at(x0 + 1, y0 + 1);
    int64_t v = p00 + (rx * (p01 - p00) + ry * (p10 - p00)) / dd;
    // The cross term is divided on its own, with both products cut by 4 bits. Merging it with the
    // line above would change the truncation and so some pixels. The divisor is non-zero only from
    // dd = 4 on.
    v += ((p11 - p10 - p01 + p00) * ((rx * ry) >> 4)) / ((dd * dd) >> 4);
    return static_cast<uint8_t>(v);
}

TEST(TwoPointWarp, MatchesItsDefinitionForShortAndLongPairs)
{
    Plane src(300, 220);
    // Rotated, scaled and mirrored mappings; dd from 85 to well past 8000,
    // where the products need more than 32 bits.
    const struct { int s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y, w, h; } rows[] = {
        {120, 100, 170, 110, 10, 12, 19, 14, 30, 30},     {40, 30, 260, 190, 0, 0, 60, 70, 64, 80},
        {250, 20, 30, 200, 5, 5, 95, 5, 100, 40},         {100, 100, 140, 100, 10, 10, 150, 90, 200, 120},
        {10, 200, 290, 10, -20, 300, 400, -10, 60, 60},
    };
    for (const auto& r : rows) {
        Plane dst(r.w, r.h);
        ASSERT_EQ(warp_image_by_2points(&src.image, r.s1x, r.s1y, r.s2x, r.s2y, &dst.image, r.d1x, r.d1y, r.d2x, r.d2y),
                  tez_success);
        int mismatches = 0;
        for (int j = 0; j < r.h; ++j)
            for (int i = 0; i < r.w; ++i)
                mismatches += dst.at(i, j) !=
                              reference_sample(src, r.s1x, r.s1y, r.s2x, r.s2y, r.d1x, r.d1y, r.d2x, r.d2y, i, j);
        // d2x differs in all five rows, so it tells which mapping failed.
        EXPECT_EQ(mismatches, 0) << r.d2x;
    }
}

TEST(TwoPointWarp, OnePixelWideSourceStaysInside)
{
    Plane column(1, 5), dst(3, 5);
    ASSERT_EQ(warp_image_by_2points(&column.image, 0, 0, 0, 4, &dst.image, 0, 0, 0, 4), tez_success);
    // The last row is left out because it repeats the one before it.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.at(0, y), column.at(0, y)) << y;
}

TEST(WarpPoint, MapsDestinationPointsOntoSourcePoints)
{
    const struct { int s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y; } rows[] = {
        {30, 40, 70, 42, 16, 24, 48, 24}, {100, 80, 60, 120, 10, 10, 50, 10}, {5, 5, 6, 9, 0, 0, 3, 0},
        {-20, 300, 400, -10, 20, 20, 90, 70},
    };
    for (const auto& r : rows) {
        int32_t x, y;
        ASSERT_EQ(tez_warp_point_by_2points(r.d1x, r.d1y, r.s1x, r.s1y, r.s2x, r.s2y, &x, &y, r.d1x, r.d1y, r.d2x, r.d2y),
                  tez_success);
        // One pixel of tolerance covers the rounded midpoints and the truncation. In the third row
        // the midpoints become (6, 7) and (2, 0); by the formula in reference_sample, D1 then has
        // Y = 63 - 24 = 39, and 39 / 9 is 4 where S1 has 5.
        EXPECT_NEAR(x, r.s1x, 1);
        EXPECT_NEAR(y, r.s1y, 1);
        ASSERT_EQ(tez_warp_point_by_2points(r.d2x, r.d2y, r.s1x, r.s1y, r.s2x, r.s2y, &x, &y, r.d1x, r.d1y, r.d2x, r.d2y),
                  tez_success);
        EXPECT_NEAR(x, r.s2x, 1);
        EXPECT_NEAR(y, r.s2y, 1);
    }
    int32_t x, y;
    EXPECT_EQ(tez_warp_point_by_2points(0, 0, 0, 0, 1, 1, nullptr, &y, 0, 0, 1, 1), tez_err_invalid_argument);
    EXPECT_EQ(tez_warp_point_by_2points(0, 0, 0, 0, 1, 1, &x, &y, 3, 3, 3, 3), tez_err_invalid_argument);
}

TEST(WarpRotation, AxisNotFlippedAndStrength)
{
    // A positive angle turns (100, 0) towards positive y, the opposite sense to tez_point_rotate.
    // Fractions are lost: 86.6 becomes 86, and the exact 50 comes out as 49.
    const struct { tez_point in; int deg; tez_point out; } rows[] = {
        {{100, 0}, 90, {0, 100}}, {{100, 0}, 180, {-100, 0}}, {{0, 100}, 90, {-100, 0}}, {{100, 0}, 30, {86, 49}},
    };
    for (const auto& r : rows) {
        tez_point out;
        tez_warp_rotation_degree(&r.in, &out, r.deg);
        EXPECT_EQ(out.x, r.out.x) << r.deg;
        EXPECT_EQ(out.y, r.out.y) << r.deg;
    }

    tez_point p1 = {10, 20}, p2 = {30, 60}, o1, o2;
    // The sum of the two points stays (40, 80) in each row, so their midpoint (20, 40) is fixed.
    // 1024 leaves the pair alone, 0 doubles its spread and 2048 collapses it onto the midpoint.
    const struct { int strength; tez_point o1, o2; } strengths[] = {
        {1024, {10, 20}, {30, 60}}, {0, {0, 0}, {40, 80}}, {2048, {20, 40}, {20, 40}},
    };
    for (const auto& s : strengths) {
        ASSERT_EQ(tez_warp_strength_by_2points_i(&p1, &p2, &o1, &o2, s.strength), tez_success);
        EXPECT_EQ(o1.x, s.o1.x);
        EXPECT_EQ(o1.y, s.o1.y);
        EXPECT_EQ(o2.x, s.o2.x);
        EXPECT_EQ(o2.y, s.o2.y);
    }
    EXPECT_EQ(tez_warp_strength_by_2points_i(&p1, nullptr, &o1, &o2, 0), tez_err_invalid_argument);
}

}  // namespace
