/*
 * Checks the gray and RGB resamplers: plain resize, crop and resize, eighth turns, and rotation
 * with crop and zoom. A typical test builds a synthetic source, fills the destination with a
 * marker byte, calls the function and compares pixels with a hand-written expectation or with the
 * formula worked out again in 64 bits. Sources mostly avoid the value 0, because 0 is what the
 * cropping and rotating functions write where a sample falls outside the source. Positions are
 * fixed point, mostly with 1024 as one source pixel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/tez_math_tables.h"
#include "foundation/tez_resample_internal.h"
#include "tez.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A w x h plane whose pixel (x, y) is 16 y + x + 1 (distinct and non-zero
// for the small planes here).
Bytes ramp(int w, int h, int stride = 0)
{
    if (stride == 0) stride = w;
    Bytes p(static_cast<size_t>(stride) * h, 0xEE);
    // Values stay distinct and non-zero while w is at most 16 and the last value stays below 256.
    // The 10 x 8 plane ends at 16 * 7 + 9 + 1 = 122. A larger plane would wrap through 0 and break
    // the tests that read 0 as outside.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * stride + x] = static_cast<uint8_t>((16 * y + x + 1) & 255);
    return p;
}

uint8_t at(const Bytes& p, int stride, int x, int y) { return p[y * stride + x]; }

TEST(Resize, NearestTakesEverySecondPixel)
{
    Bytes src = ramp(4, 4), dst(4, 0);
    // A stride of 0 stands for the width. The step is 4 / 2 = 2 source pixels, so the four samples
    // are 1, 3, 33 and 35.
    ASSERT_EQ(resize_grayimage_nn(dst.data(), 2, 2, 0, src.data(), 4, 4, 0), tez_success);
    EXPECT_EQ(dst, (Bytes{at(src, 4, 0, 0), at(src, 4, 2, 0), at(src, 4, 0, 2), at(src, 4, 2, 2)}));
}

TEST(Resize, BadArgumentsWriteNothing)
{
    Bytes src = ramp(4, 4), dst(16, 0x77);
    // Both resizers share one signature, so one loop covers them. Each call has a single bad
    // argument: zero destination width, zero destination height, zero source width, negative
    // destination height, null destination, null source.
    for (auto fn : {resize_grayimage_nn, resize_grayimage_bi}) {
        EXPECT_EQ(fn(dst.data(), 0, 2, 2, src.data(), 4, 4, 4), tez_err_invalid_argument);
        EXPECT_EQ(fn(dst.data(), 2, 0, 2, src.data(), 4, 4, 4), tez_err_invalid_argument);
        EXPECT_EQ(fn(dst.data(), 2, 2, 2, src.data(), 0, 4, 4), tez_err_invalid_argument);
        EXPECT_EQ(fn(dst.data(), 2, -1, 2, src.data(), 4, 4, 4), tez_err_invalid_argument);
        EXPECT_EQ(fn(nullptr, 2, 2, 2, src.data(), 4, 4, 4), tez_err_invalid_argument);
        EXPECT_EQ(fn(dst.data(), 2, 2, 2, nullptr, 4, 4, 4), tez_err_invalid_argument);
    }
    // Checked once after all the calls, so a write by any rejected call would show up here.
    EXPECT_EQ(dst, Bytes(16, 0x77));
}

TEST(Resize, BilinearOfConstantIsConstantAndEdgesRepeat)
{
    // The sizes don't divide evenly in either direction, so fractional weights are in play. The
    // weights must add up to exactly one pixel, or truncation would pull 93 down.
    Bytes flat(7 * 5, 93), out(11 * 13, 0);
    ASSERT_EQ(resize_grayimage_bi(out.data(), 11, 13, 11, flat.data(), 7, 5, 7), tez_success);
    EXPECT_EQ(out, Bytes(11 * 13, 93));

    // 2 x 1 -> 4 x 1: steps of 512; the last column repeats its own pixel.
    Bytes two = {0, 100}, four(4, 0);
    // The four samples sit at 0, 512, 1024 and 1536. The second lies halfway between 0 and 100 and
    // gives 50, and the last has no right neighbour to blend with.
    ASSERT_EQ(resize_grayimage_bi(four.data(), 4, 1, 4, two.data(), 2, 1, 2), tez_success);
    EXPECT_EQ(four, (Bytes{0, 50, 100, 100}));
    // 1 x 2 -> 1 x 4 on a column: the lower neighbour past the last row is
    // that row, and the last output row takes its own row only.
    Bytes col = {0, 200}, tall(4, 0);
    ASSERT_EQ(resize_grayimage_bi(tall.data(), 1, 4, 1, col.data(), 1, 2, 1), tez_success);
    EXPECT_EQ(tall, (Bytes{0, 100, 200, 200}));
}

TEST(Resize, SeparableBilinearEqualsTheDirectBlend)
{
    // The cases mix enlarging and shrinking, padded source and destination rows, a single-pixel
    // source, a single-pixel destination and a source stride of 0.
    const struct { int sw, sh, stride, dw, dh, dst_stride; } cases[] = {
        {64, 48, 64, 51, 38, 51}, {64, 48, 70, 128, 96, 130}, {37, 23, 40, 9, 31, 9},
        {5, 3, 5, 17, 2, 17}, {300, 2, 301, 1, 1, 1}, {1, 1, 1, 4, 4, 4}, {33, 20, 0, 12, 7, 12},
    };
    for (const auto& c : cases) {
        // The buffer size has to resolve stride 0 to the width itself, or the last case would
        // allocate nothing.
        Bytes src(size_t(c.stride ? c.stride : c.sw) * c.sh);
        for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>((k * 89 + k / 7) % 256);
        // Both outputs start as zeros, so whole buffers can be compared, padding included. If only
        // one of the two wrote into the padding, the comparison would fail.
        Bytes direct(size_t(c.dst_stride) * c.dh, 0), separable(direct.size(), 0);
        tez_resize_bi_direct(direct.data(), c.dw, c.dh, c.dst_stride, src.data(), c.sw, c.sh, c.stride);
        ASSERT_TRUE(tez_resize_bi_separable(separable.data(), c.dw, c.dh, c.dst_stride, src.data(), c.sw, c.sh,
                                            c.stride));
        EXPECT_EQ(direct, separable) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(CropResize, NearestHalfOutsideOnTheLeftLeavesZeros)
{
    Bytes src = ramp(8, 8), dst(8 * 8, 0x55);
    // The rectangle is as large as the destination, so the scale is 1 and destination column x
    // reads source column x - 4. Columns 0 to 3 fall outside, and since dst starts as 0x55 their
    // zeros must really be written.
    tez_rect rect = {-4, 0, 4, 8};
    ASSERT_EQ(crop_resize_grayimage_nn(src.data(), 8, 8, 8, &rect, dst.data(), 8, 8, 8), tez_success);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(dst, 8, x, y), x < 4 ? 0 : at(src, 8, x - 4, y)) << x << "," << y;
}

TEST(CropResize, RectanglesBeyondTheSourceReadNothingOutside)
{
    // An exactly sized source: anything read outside it trips the sanitizer.
    const int w = 6, h = 5;
    Bytes src = ramp(w, h);
    // In order: starting at the right edge, wholly beyond, wholly before, surrounding the source,
    // overlapping its lower right corner, and covering it exactly.
    const tez_rect rects[] = {
        {6, 0, 10, 5}, {10, 10, 20, 20}, {-10, -10, -2, -2}, {-3, -3, 9, 8}, {4, 3, 12, 11}, {0, 0, 6, 5},
    };
    for (const auto& r : rects) {
        Bytes nn(8 * 8, 0x55), bi(8 * 8, 0x55);
        ASSERT_EQ(crop_resize_grayimage_nn(src.data(), w, h, w, &r, nn.data(), 8, 8, 8), tez_success);
        ASSERT_EQ(crop_resize_grayimage_bi(src.data(), w, h, w, &r, bi.data(), 8, 8, 8), tez_success);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Pixels whose sample lies outside the source are 0.
                int64_t sx = r.left + ((x * ((int64_t(r.right - r.left) << 10) / 8)) >> 10);
                // For {-3, -3, 9, 8} the height 11 gives a step of 11 * 1024 / 8 = 1408. Row y = 2
                // lands on 2816 >> 10 = 2, which is source row -1 and outside, while y = 3 lands
                // on source row 1.
                int64_t sy = r.top + ((y * ((int64_t(r.bottom - r.top) << 10) / 8)) >> 10);
                // Testing for non-zero is enough to show that a pixel was sampled, since the ramp
                // holds no 0 and a blend of values of at least 1 can't reach 0.
                if (sx < 0 || sx >= w || sy < 0 || sy >= h) EXPECT_EQ(at(bi, 8, x, y), 0) << x << "," << y;
                else EXPECT_NE(at(bi, 8, x, y), 0) << x << "," << y;
            }
        }
        // Only the first three rectangles miss the source entirely, and for them the nearest-pixel
        // output must be zero throughout.
        if (r.left >= w || r.top >= h || r.right <= 0 || r.bottom <= 0) {
            EXPECT_EQ(nn, Bytes(64, 0));
        }
    }
}

TEST(CropResize, InsideRectangleBilinearAndBadArguments)
{
    Bytes src = ramp(8, 8), dst(4 * 4, 0);
    tez_rect rect = {2, 2, 6, 6};
    // A 4 x 4 rectangle into 4 x 4 pixels has a step of exactly 1024, so the blend weights are 0
    // and bilinear reduces to a copy shifted by (2, 2).
    ASSERT_EQ(crop_resize_grayimage_bi(src.data(), 8, 8, 8, &rect, dst.data(), 4, 4, 4), tez_success);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(dst, 4, x, y), at(src, 8, x + 2, y + 2));

    // Left equals right, so the width is 0 although the height is 3; one empty side is enough to
    // be refused.
    tez_rect empty = {3, 3, 3, 6};
    EXPECT_EQ(crop_resize_grayimage_nn(src.data(), 8, 8, 8, &empty, dst.data(), 4, 4, 4), tez_err_invalid_argument);
    EXPECT_EQ(crop_resize_grayimage_bi(src.data(), 8, 8, 8, &empty, dst.data(), 4, 4, 4), tez_err_invalid_argument);
    EXPECT_EQ(crop_resize_grayimage_nn(src.data(), 8, 8, 8, &rect, dst.data(), 0, 4, 4), tez_err_invalid_argument);
    EXPECT_EQ(crop_resize_grayimage_bi(src.data(), 8, 8, 8, &rect, dst.data(), 4, 0, 4), tez_err_invalid_argument);
    EXPECT_EQ(crop_resize_grayimage_nn(src.data(), 8, 8, 8, &rect, nullptr, 4, 4, 4), tez_err_invalid_argument);
    EXPECT_EQ(crop_resize_grayimage_nn(src.data(), 8, 8, 8, nullptr, dst.data(), 4, 4, 4), tez_err_invalid_argument);
}

TEST(CropResizeRGB, RgbaKeepsTheFourthByteAndGrayGivesThePlane)
{
    tez_test::OwnedImage src(4, 2, tez_image_format_rgba32), dst(2, 1, tez_image_format_rgba32);
    // The values run from 0 to 93, so none equals the marker 0xAB and a copied fourth byte would
    // be noticed.
    for (int i = 0; i < 4 * 2 * 4; ++i) src.image.data[i] = static_cast<uint8_t>(i * 3);
    std::memset(dst.image.data, 0xAB, dst.image.size);
    tez_rect rect = {0, 0, 4, 2};
    ASSERT_EQ(crop_resize_RGB(dst.get(), src.get(), &rect), tez_success);
    // Steps of 2048: whole source pixels (0, 0) and (2, 0), weights 0.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst.image.data[c], src.image.data[c]);
        EXPECT_EQ(dst.image.data[4 + c], src.image.data[8 + c]);
    }
    // The fourth byte of a destination pixel keeps what the caller had there; only the first three
    // are written.
    EXPECT_EQ(dst.image.data[3], 0xAB);
    EXPECT_EQ(dst.image.data[7], 0xAB);

    // Gray: exactly sized rows, nothing written past them.
    tez_test::OwnedImage g(4, 4, tez_image_format_gray), gd(2, 2, tez_image_format_gray);
    Bytes plane = ramp(4, 4);
    // Copied row by row because the image has its own stride, while plane is packed at 4 bytes a
    // row.
    for (int y = 0; y < 4; ++y) std::memcpy(g.image.data + y * g.image.stride, &plane[y * 4], 4);
    tez_rect all = {0, 0, 4, 4};
    ASSERT_EQ(crop_resize_RGB(gd.get(), g.get(), &all), tez_success);
    EXPECT_EQ(gd.image.data[0], at(plane, 4, 0, 0));
    EXPECT_EQ(gd.image.data[1], at(plane, 4, 2, 0));
    EXPECT_EQ(gd.image.data[gd.image.stride], at(plane, 4, 0, 2));
}

TEST(CropResizeRGB, RejectsRecordsAndFormats)
{
    tez_test::OwnedImage src(4, 4, tez_image_format_rgba32), dst(2, 2, tez_image_format_rgba32);
    tez_test::OwnedImage nv12(4, 4, tez_image_format_nv12);
    uint8_t bytes[4];
    // Four bytes are enough for 2 x 2 gray pixels, but the same size in rgba would need 16.
    tez_image small = {bytes, 4, 2, 2, tez_image_format_gray, 2, 0};
    tez_rect rect = {0, 0, 4, 4};
    EXPECT_EQ(crop_resize_RGB(nullptr, src.get(), &rect), tez_err_invalid_argument);
    EXPECT_EQ(crop_resize_RGB(dst.get(), src.get(), nullptr), tez_err_invalid_argument);
    // An unsupported format has its own error code, distinct from the one for a malformed record
    // or rectangle.
    EXPECT_EQ(crop_resize_RGB(dst.get(), nv12.get(), &rect), tez_err_not_supported);
    // A source record whose size does not cover its rows.
    tez_image lying = src.image;
    // Four rows of four rgba pixels take 64 bytes, so a stated size of 16 covers only the first
    // row.
    lying.size = 16;
    EXPECT_EQ(crop_resize_RGB(dst.get(), &lying, &rect), tez_err_invalid_argument);
    // A gray destination too small for rgba pixels.
    EXPECT_EQ(crop_resize_RGB(&small, src.get(), &rect), tez_err_invalid_argument);
    tez_rect empty = {2, 2, 2, 4};
    EXPECT_EQ(crop_resize_RGB(dst.get(), src.get(), &empty), tez_err_invalid_argument);
    // A destination without pixels would be divided by.
    tez_image no_width = dst.image;
    no_width.width = 0;
    EXPECT_EQ(crop_resize_RGB(&no_width, src.get(), &rect), tez_err_invalid_argument);
}

TEST(CropResizeRGB, OutsideTheSourceIsZero)
{
    tez_test::OwnedImage src(4, 4, tez_image_format_rgba32), dst(4, 4, tez_image_format_rgba32);
    std::memset(src.image.data, 200, src.image.size);
    std::memset(dst.image.data, 0xAB, dst.image.size);
    tez_rect rect = {-4, 2, 4, 10};  // left half and lower part outside
    ASSERT_EQ(crop_resize_RGB(dst.get(), src.get(), &rect), tez_success);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint8_t* px = dst.image.data + y * dst.image.stride + 4 * x;
            // The 8 x 8 rectangle shrinks to 4 x 4, so the step is 2. Source x is -4 + 2x, which
            // is inside from x = 2 on, and source y is 2 + 2y, which is inside only for y = 0.
            // That leaves two sampled pixels.
            bool inside = x >= 2 && 2 + 2 * y < 4;
            EXPECT_EQ(px[0], inside ? 200 : 0) << x << "," << y;
            // The fourth byte is kept for pixels outside the source too, where the colour bytes
            // are set to 0.
            EXPECT_EQ(px[3], 0xAB);
        }
    }
}

TEST(RotateEighth, QuarterAndHalfTurns)
{
    // 4 x 2 source into 2 x 4: the top row is the left column read upwards.
    Bytes src = ramp(4, 2), dst(8, 0);
    // The destination takes no stride and is packed. With this ramp the top row becomes 17, 1.
    ASSERT_EQ(rotate_grayimage_eighth(dst.data(), 2, 4, src.data(), 4, 2, 4, 90), tez_success);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(at(dst, 2, i, j), at(src, 4, j, 1 - i)) << i << "," << j;
    // The opposite turn reads the right column downwards into the top row, giving 4, 20.
    ASSERT_EQ(rotate_grayimage_eighth(dst.data(), 2, 4, src.data(), 4, 2, 4, -90), tez_success);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(at(dst, 2, i, j), at(src, 4, 3 - j, i)) << i << "," << j;
    ASSERT_EQ(rotate_grayimage_eighth(dst.data(), 4, 2, src.data(), 4, 2, 4, 180), tez_success);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(at(dst, 4, i, j), at(src, 4, 3 - i, 1 - j));
    ASSERT_EQ(rotate_grayimage_eighth(dst.data(), 4, 2, src.data(), 4, 2, 4, 0), tez_success);
    EXPECT_EQ(dst, src);
}

TEST(RotateEighth, QuarterTurnsMatchTheirDefinitionOnLargerPlanes)
{
    const int sw = 150, sh = 70, stride = 160;
    Bytes src(size_t(stride) * sh);
    for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>((k * 131) % 251);
    // The sizes cover a one-to-one turn, an enlargement and a reduction. The source stride of 160
    // exceeds its width of 150, so mixing up the two would show.
    const struct { int dw, dh; } sizes[] = {{70, 150}, {100, 200}, {33, 129}};
    for (const auto& d : sizes) {
        // A quarter turn swaps the axes, so the source width is spread over the destination height
        // and the source height over its width. For 100 x 200 the steps are 150 * 1024 / 200 = 768
        // and 70 * 1024 / 100 = 716.
        const int64_t sx = (int64_t(sw) << 10) / d.dh, sy = (int64_t(sh) << 10) / d.dw;
        for (int angle : {90, -90}) {
            Bytes dst(size_t(d.dw) * d.dh);
            ASSERT_EQ(rotate_grayimage_eighth(dst.data(), d.dw, d.dh, src.data(), sw, sh, stride, angle), tez_success);
            // Mismatches are counted and checked once, so a failure prints one line rather than
            // thousands.
            int mismatches = 0;
            for (int j = 0; j < d.dh; ++j)
                for (int i = 0; i < d.dw; ++i) {
                    int64_t x = (j * sx) >> 10, y = (i * sy) >> 10;
                    if (angle == 90) y = sh - 1 - y;
                    else x = sw - 1 - x;
                    mismatches += dst[j * d.dw + i] != src[y * stride + x];
                }
            EXPECT_EQ(mismatches, 0) << angle << " " << d.dw << "x" << d.dh;
        }
    }
}

TEST(RotateEighth, OtherAnglesAndEmptyDestinations)
{
    Bytes src = ramp(4, 2), dst(8, 0x33);
    EXPECT_EQ(rotate_grayimage_eighth(dst.data(), 2, 4, src.data(), 4, 2, 4, 30), tez_err_invalid_argument);
    // A zero destination size writes nothing (and divides by nothing).
    for (int angle : {0, 90, -90, 180, 45}) {
        // An empty destination counts as success here, whereas the resize functions reject a zero
        // size.
        EXPECT_EQ(rotate_grayimage_eighth(dst.data(), 2, 0, src.data(), 4, 2, 4, angle), tez_success);
        EXPECT_EQ(rotate_grayimage_eighth(dst.data(), 0, 4, src.data(), 4, 2, 4, angle), tez_success);
    }
    EXPECT_EQ(dst, Bytes(8, 0x33));
}

// The 45-degree sample position, straight from its definition.
bool sample_45(int angle, int sw, int sh, int dw, int dh, int i, int j, int64_t* sx, int64_t* sy)
{
    // Offsets are counted back from the last row and column. One pixel is 1024, and 724 is 1024
    // times the cosine of 45 degrees, rounded. For 13 x 9 into 13 x 9 at 45 degrees, the middle
    // pixel (6, 4) has r = 4 and c = 6, so X = 6144 + 7240 - 7240 = 6144 and Y = 4096 - 1448 +
    // 1448 = 4096: source pixel (6, 4).
    int64_t r = dh - 1 - j, c = dw - 1 - i, X, Y;
    if (angle < 0) {
        X = (int64_t(sw >> 1) << 10) - ((dh >> 1) - (dw >> 1)) * 724 + 724 * r - 724 * c;
        Y = (int64_t(sh >> 1) << 10) + ((dw >> 1) + (dh >> 1)) * 724 - 724 * r - 724 * c;
    } else {
        X = (int64_t(sw >> 1) << 10) + ((dw >> 1) + (dh >> 1)) * 724 - 724 * r - 724 * c;
        Y = (int64_t(sh >> 1) << 10) + ((dh >> 1) - (dw >> 1)) * 724 - 724 * r + 724 * c;
    }
    *sx = X >> 10;
    *sy = Y >> 10;
    // The shifts above round towards minus infinity, so a position just below 0 becomes -1 and
    // counts as outside. A division would turn it into 0 and let it in.
    return *sx >= 0 && *sx < sw && *sy >= 0 && *sy < sh;
}

TEST(RotateEighth, FortyFiveDegreesZeroExactlyWhereOutside)
{
    const struct { int sw, sh, dw, dh; } sizes[] = {{13, 9, 13, 9}, {9, 13, 17, 17}, {20, 6, 7, 25}, {5, 5, 40, 3},
                                                 {1, 1, 3, 3},   {64, 64, 1, 1},  {2, 300, 50, 7},
                                                 {150, 100, 130, 140}, {70, 200, 200, 70}};
    for (const auto& s : sizes) {
        Bytes src(size_t(s.sw) * s.sh);
        // Values run from 1 to 250, so a 0 in the destination can only mean outside.
        for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(1 + k % 250);
        for (int angle : {45, -45}) {
            Bytes dst(size_t(s.dw) * s.dh, 0x99);
            ASSERT_EQ(rotate_grayimage_eighth(dst.data(), s.dw, s.dh, src.data(), s.sw, s.sh, s.sw, angle), tez_success);
            int inside = 0;
            for (int j = 0; j < s.dh; ++j) {
                for (int i = 0; i < s.dw; ++i) {
                    int64_t x, y;
                    bool in = sample_45(angle, s.sw, s.sh, s.dw, s.dh, i, j, &x, &y);
                    inside += in;
                    EXPECT_EQ(dst[j * s.dw + i], in ? src[y * s.sw + x] : 0) << angle << " " << i << "," << j;
                }
            }
            // Guards against a size for which no sample hits the source, since the comparison
            // would then test nothing but zeros.
            EXPECT_GT(inside, 0);
        }
    }
}

TEST(RotateCropResize, CopyAndFiveDegreeSteps)
{
    Bytes src = ramp(10, 8);
    Bytes dst(4 * 4, 0x11);
    tez_rect rect = {3, 2, 7, 6};
    ASSERT_EQ(rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, dst.data(), 4, 4, 4, &rect, 0, 1024), tez_success);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(dst, 4, x, y), at(src, 10, x + 3, y + 2));

    // Angle 7 takes the entry for -5 degrees (k = -7 / 5 = -1), as -5 does.
    auto reference = [&](int k, Bytes* out, int dw, int dh, const tez_rect& r, int zoom) {
        // A smaller zoom takes longer steps over the source: 1024 gives f = 1024 and 900 gives
        // 1165. Positions carry 20 fraction bits.
        int64_t f = 1048576 / zoom, C = tez_math_cos5(k) * f, S = tez_math_sin5(k) * f;
        // Multiplying the sum of two edges by 2^19 gives their midpoint times 2^20, which keeps a
        // half pixel: -2 and 9 give 3.5. Only the rectangle's centre enters the mapping; its size
        // plays no part, and zoom alone sets the scale.
        int64_t cx = int64_t(r.left + r.right) * 524288, cy = int64_t(r.top + r.bottom) * 524288;
        for (int j = 0; j < dh; ++j)
            for (int i = 0; i < dw; ++i) {
                int64_t u = i - (dw >> 1), v = j - (dh >> 1);
                // Adding 2^19 before the shift rounds to the nearest source pixel instead of down.
                int64_t X = (cx + u * C - v * S + 524288) >> 20, Y = (cy + u * S + v * C + 524288) >> 20;
                (*out)[j * dw + i] = X >= 0 && X < 10 && Y >= 0 && Y < 8 ? src[Y * 10 + X] : 0;
            }
    };
    tez_rect wide = {-2, -1, 9, 9};
    for (int angle : {7, -5, 30, -90, 184, -184}) {
        Bytes got(12 * 10, 0), want(12 * 10, 0);
        ASSERT_EQ(rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, got.data(), 12, 10, 12, &wide, angle, 900),
                  tez_success);
        // The division truncates towards zero: 7 gives -1, -5 gives 1, 30 gives -6, and 184 and
        // -184 give -36 and 36.
        reference(-angle / 5, &want, 12, 10, wide, 900);
        EXPECT_EQ(got, want) << angle;
    }
    Bytes seven(16), minus5(16);
    rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, seven.data(), 4, 4, 4, &rect, 7, 1024);
    rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, minus5.data(), 4, 4, 4, &rect, -5, 1024);
    // The two angles select opposite turns of 5 degrees, yet the outputs agree. Offsets from the
    // centre are at most 2 pixels, so such a turn shifts a sample by less than 0.2 pixel and it
    // rounds to the same source pixel.
    EXPECT_EQ(seven, minus5);
}

TEST(RotateCropResize, MendedInputs)
{
    Bytes src = ramp(10, 8), dst(16, 0x11);
    tez_rect rect = {3, 2, 7, 6};
    // Zoom 0 would divide by zero.
    EXPECT_EQ(rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, dst.data(), 4, 4, 4, &rect, 0, 0),
              tez_err_invalid_argument);
    EXPECT_EQ(dst, Bytes(16, 0x11));
    // Angles beyond the tables are taken modulo a whole turn: 185 is -175.
    Bytes a(16), b(16);
    rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, a.data(), 4, 4, 4, &rect, 185, 1024);
    rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, b.data(), 4, 4, 4, &rect, -175, 1024);
    EXPECT_EQ(a, b);
    // 3605 is ten whole turns and 5 degrees. It equals the result for 0 because a 5 degree turn
    // moves no sample of this 4 x 4 output to another source pixel.
    rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, a.data(), 4, 4, 4, &rect, 3605, 1024);
    rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, b.data(), 4, 4, 4, &rect, 0, 1024);
    EXPECT_EQ(a, b);
    // Coordinates of 4096 and more overflowed the 32-bit centre; now a
    // rectangle near x = 4100 of a wide plane is copied like any other.
    Bytes wide(4200 * 8);
    for (size_t k = 0; k < wide.size(); ++k) wide[k] = static_cast<uint8_t>(k % 253);
    // The centre x is 4102, and 4102 * 2^20 is about 4.3 * 10^9, more than 32 bits can hold.
    tez_rect right_end = {4100, 2, 4104, 6};
    ASSERT_EQ(rotate_crop_resize_grayimage_nn(wide.data(), 4200, 8, 4200, a.data(), 4, 4, 4, &right_end, 0, 1024),
              tez_success);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(a[y * 4 + x], wide[(y + 2) * 4200 + 4100 + x]) << x << "," << y;
    // Rectangles far beyond the source: all outside, all 0.
    tez_rect far = {5000, 5000, 5004, 5004};
    ASSERT_EQ(rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, a.data(), 4, 4, 4, &far, 0, 1024), tez_success);
    EXPECT_EQ(a, Bytes(16, 0));
    // A zero destination height is accepted as nothing to do, unlike a zero zoom.
    EXPECT_EQ(rotate_crop_resize_grayimage_nn(src.data(), 10, 8, 10, a.data(), 4, 0, 4, &rect, 0, 1024), tez_success);
}

}  // namespace
