// Skin detector: table look-ups, the box mean and the enlargement of the RGBA32 map.
#include <gtest/gtest.h>

#include <cstring>

#include "models/skin_models.h"
#include "skin_smoothing/skin_detector.h"
#include "skin_test_util.h"
#include "test_util.h"

namespace {

using skin_test::Frame;

// Tests the detector that turns a frame into a map of skin weights, and the pieces it is built
// from. A frame's colours are looked up in a table indexed by five-bit Y, U and V, the result is
// smoothed with a box mean, and for RGBA32 a half-size map is doubled to the frame's size.
// Expected values come from the table itself, from means worked out in the test or from a scalar
// version of the filter. The fixture owns one detector per test, and map() refers to storage that
// the next detection or a reset can replace.
struct DetectorFixture : ::testing::Test {
    tez_config config{};
    skin_detector_t* detector = nullptr;
    // A failed ASSERT here skips the test body, but TearDown still runs and then destroys a null
    // detector.
    void SetUp() override { ASSERT_NE(detector = skin_detector_create(&config), nullptr); }
    void TearDown() override { skin_detector_destroy(detector); }
    const tez_image& map() { return skin_detector_get_result(detector)->skin_map; }
};

uint8_t entry_of_rgb(int r, int g, int b)
{
    // Integer BT.601 conversion and the cut to five bits in one shift: 8 bits of scale plus 3
    // dropped bits. 4224 is 16 * 256 + 128 and 32896 is 128 * 256 + 128, the offsets with
    // rounding. Black gives 4224 >> 11 = 2 and 32896 >> 11 = 16.
    const int y5 = (66 * r + 128 * g + 25 * b + 4224) >> 11;
    const int u5 = (-38 * r - 74 * g + 112 * b + 32896) >> 11;
    const int v5 = (112 * r - 94 * g - 18 * b + 32896) >> 11;
    return skin_color_table()[skin_layout::index(y5, u5, v5)];
}

Frame rgba_frame(int w, int h, int r, int g, int b, int stride = 0)
{
    Frame f(w, h, tez_image_format_rgba32, stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f.row(y) + 4 * x;
            // Alpha varies from pixel to pixel, so a map that let it in would not come out
            // uniform.
            p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b), p[3] = uint8_t(x * 7 + y);
        }
    return f;
}

Frame gray_map(int w, int h, uint32_t seed)
{
    Frame f(w, h, tez_image_format_gray);
    skin_test::fill_noise(&f.pixels, seed, 0, 128);
    return f;
}

bool all_equal(const tez_image& m, uint8_t v)
{
    // Compares the visible width of each row; padding up to the stride is not looked at.
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.data[size_t(y) * m.stride + x] != v) return false;
    return true;
}

TEST(SkinColorTable, HoldsNineQ7LevelsWithSkinAndNonSkin)
{
    int nonzero = 0, full = 0;
    for (int i = 0; i < skin_layout::kEntries; ++i) {
        // Multiples of 16 up to 128 leave nine possible values: 0, 16 and so on to 128.
        ASSERT_EQ(skin_color_table()[i] % 16, 0) << i;
        ASSERT_LE(skin_color_table()[i], 128) << i;
        nonzero += skin_color_table()[i] != 0;
        full += skin_color_table()[i] == 128;
    }
    // A table of zeros passes the checks in the loop, so these lower bounds are what rejects it.
    EXPECT_GT(nonzero, 200);
    EXPECT_GT(full, 20);
    // A typical light skin tone is skin; saturated blue and green are not.
    EXPECT_GE(entry_of_rgb(224, 172, 140), 96);
    EXPECT_EQ(entry_of_rgb(30, 60, 200), 0);
    EXPECT_EQ(entry_of_rgb(40, 200, 40), 0);
}

// Uniform frames: the box mean and the enlargement keep a constant map, so
// every map byte is the colour's table entry (odd sizes and padded strides too).
TEST_F(DetectorFixture, UniformFramesGiveTheirTableEntryEverywhere)
{
    const int colours[][3] = {{0, 0, 0}, {255, 255, 255}, {224, 172, 140}, {190, 120, 90}, {30, 60, 200}};
    for (const auto& c : colours) {
        for (int w : {40, 41}) {
            // The 41-pixel frame has 12 bytes of padding per row, a stride of 176 instead of 164.
            Frame f = rgba_frame(w, 31, c[0], c[1], c[2], w == 41 ? 4 * w + 12 : 0);
            ASSERT_EQ(skin_detector_detect_skin(detector, 2, &f.image), tez_success);
            EXPECT_TRUE(all_equal(map(), entry_of_rgb(c[0], c[1], c[2]))) << c[0] << "," << c[1] << "," << c[2];
            EXPECT_EQ(map().width, w);
            // The map is packed whatever the frame's stride.
            EXPECT_EQ(map().stride, w);
        }
    }
    // Black and white look up [2][16][16] and [29][16][16].
    EXPECT_EQ(entry_of_rgb(0, 0, 0), skin_color_table()[skin_layout::index(2, 16, 16)]);
    // For white, (219 * 255 + 4224) >> 11 = 60069 >> 11 = 29; the chroma weights cancel for any
    // gray, leaving 16.
    EXPECT_EQ(entry_of_rgb(255, 255, 255), skin_color_table()[skin_layout::index(29, 16, 16)]);

    // Each number packs one colour as 0xYYUUVV. Its bytes are written straight to the planes, so
    // no RGB conversion is involved.
    for (int yuv : {0x10'80'80, 0xA0'70'98, 0x90'68'A0}) {
        Frame f(30, 20, tez_image_format_nv12);
        std::memset(f.row(0), yuv >> 16, 30 * 20);
        for (int c = 0; c < 10; ++c)
            for (int x = 0; x < 30; x += 2) {
                f.chroma_row(c)[x] = uint8_t(yuv >> 8);
                f.chroma_row(c)[x + 1] = uint8_t(yuv);
            }
        ASSERT_EQ(skin_detector_detect_skin(detector, 3, &f.image), tez_success);
        // The shifts take the top five bits of each byte: 0xA0'70'98 looks up [20][14][19].
        EXPECT_TRUE(all_equal(map(), skin_color_table()[skin_layout::index((yuv >> 19) & 31, (yuv >> 11) & 31,
                                                                         (yuv >> 3) & 31)]));
    }
}

TEST_F(DetectorFixture, Nv12PaddedStrideGivesThePackedFramesMap)
{
    Frame packed(36, 24, tez_image_format_nv12), padded(36, 24, tez_image_format_nv12, 48);
    skin_test::fill_noise(&packed.pixels, 7, 60, 200);
    for (int y = 0; y < 36; ++y) std::memcpy(padded.row(y), packed.row(y), 36);  // 24 luma + 12 chroma rows
    ASSERT_EQ(skin_detector_detect_skin(detector, 2, &packed.image), tez_success);
    // Copied out because the second detection has the same size and writes into the same block.
    std::vector<uint8_t> expected(map().data, map().data + 36 * 24);
    ASSERT_EQ(skin_detector_detect_skin(detector, 2, &padded.image), tez_success);
    EXPECT_EQ(std::vector<uint8_t>(map().data, map().data + 36 * 24), expected);
    EXPECT_EQ(map().stride, 36);
}

// Odd NV12 frames whose block is exactly what their geometry needs: the last
// row and column take the last complete chroma sample instead of reading past it.
TEST_F(DetectorFixture, OddNv12FrameStaysInsideItsBlock)
{
    Frame f(5, 5, tez_image_format_nv12);
    // 25 luma bytes leave 12 for chroma: two rows of 5 with 2 over, where a third row would need
    // 15.
    ASSERT_EQ(f.pixels.size(), 37u);
    std::memset(f.pixels.data(), 0xA0, 25);
    // Each row reads U V U V U, so its third sample lacks a V. Taking the byte after row 0 as that
    // V would pick up the next row's U, 0x70, and change the look-up.
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < 5; ++x) f.chroma_row(c)[x] = x % 2 ? 0x98 : 0x70;  // U at even, V at odd bytes
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &f.image), tez_success);
    const uint8_t uniform = skin_color_table()[skin_layout::index(0xA0 >> 3, 0x70 >> 3, 0x98 >> 3)];
    EXPECT_TRUE(all_equal(map(), uniform));
}

TEST_F(DetectorFixture, OddRgbaFramesIgnoreLastColumnAndRowAndRepeatTheEdges)
{
    Frame f = rgba_frame(41, 31, 224, 172, 140);
    // A non-skin last column and row must not reach the map.
    for (int y = 0; y < 31; ++y) std::memset(f.row(y) + 4 * 40, 0, 4);
    std::memset(f.row(30), 0, 4 * 41);
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &f.image), tez_success);
    EXPECT_TRUE(all_equal(map(), entry_of_rgb(224, 172, 140)));

    // A varied frame: columns from 2 (W>>1) - 1 repeat column 2 (W>>1) - 2.
    Frame g(41, 31, tez_image_format_rgba32);
    skin_test::fill_noise(&g.pixels, 3, 90, 240);
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &g.image), tez_success);
    for (int y = 0; y < 31; ++y) {
        const uint8_t* row = map().data + y * 41;
        // W = 41 halves to 20, so columns 39 and 40 repeat column 38.
        EXPECT_EQ(row[39], row[38]);
        EXPECT_EQ(row[40], row[38]);
    }
    // Rows follow the same rule: 31 halves to 15, and the repeats start at row 29.
    EXPECT_EQ(std::memcmp(map().data + 29 * 41, map().data + 30 * 41, 41), 0);
}

TEST(SkinBoxMean, ConstantStaysAndWindowsAreClippedMeans)
{
    Frame m(20, 13, tez_image_format_gray, 0, 128);
    ASSERT_EQ(average_filter_sse(&m.image, 3, &m.image), tez_success);
    EXPECT_TRUE(all_equal(m.image, 128));

    // a is filtered in place, so b keeps the input that px reads.
    Frame a = gray_map(20, 13, 11), b = a;
    ASSERT_EQ(average_filter_sse(&a.image, 1, &a.image), tez_success);
    auto px = [&](int x, int y) { return int(b.pixels[y * 20 + x]); };
    const int corner = px(0, 0) + px(1, 0) + px(0, 1) + px(1, 1);
    // A corner window of radius 1 is cut to 4 pixels and divides by 4, not 9.
    EXPECT_EQ(a.pixels[0], (corner * 16 / 4 + 8) >> 4);
    int inner = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) inner += px(7 + dx, 5 + dy);
    EXPECT_EQ(a.pixels[5 * 20 + 7], (inner * 16 / 9 + 8) >> 4);
}

// The vector kernel against the scalar reference: wide, narrow (below 2r + 2)
// and padded maps, full byte range, and bright maps (the largest sums) at the
// largest radius the vector rows take (31) and the first they leave (32).
TEST(SkinBoxMean, VectorKernelEqualsReference)
{
    // Width, height, radius and the lowest noise value. 9 wide with radius 6 falls below 2r + 2 =
    // 14, 40 x 3 is lower than its window of 5 rows, and 100 x 70 leaves room for whole windows of
    // 63 and 65 pixels.
    const int sizes[][4] = {{64, 48, 1, 0},   {101, 37, 5, 0},  {9, 40, 6, 0},     {40, 3, 2, 0},
                            {333, 120, 8, 0}, {17, 17, 31, 0},  {70, 70, 33, 0},   {100, 70, 31, 250},
                            {100, 70, 32, 250}};
    for (const auto& s : sizes) {
        Frame a(s[0], s[1], tez_image_format_gray);
        skin_test::fill_noise(&a.pixels, uint32_t(s[0] * 31 + s[2]), s[3]);
        // Both filters write over their input, so each gets its own copy and clipped keeps the
        // original.
        Frame b = a, clipped = a;
        ASSERT_EQ(average_filter_sse(&a.image, s[2], &a.image), tez_success);
        ASSERT_EQ(average_filter_scalar(&b.image, s[2], &b.image), tez_success);
        EXPECT_EQ(a.pixels, b.pixels) << s[0] << "x" << s[1] << " r" << s[2];
        // And the reference is the clipped-window mean at a few pixels.
        const int w = s[0], h = s[1], r = s[2];
        for (int y : {0, h / 2, h - 1})
            for (int x : {0, w / 3, w - 1}) {
                int64_t sum = 0, n = 0;
                for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                        sum += clipped.pixels[yy * w + xx], ++n;
                EXPECT_EQ(b.pixels[y * w + x], (sum * 16 / n + 8) >> 4) << x << "," << y;
            }
    }
}

// Windows of over half a million bright pixels: S << 4 no longer fits 32 bits.
TEST(SkinBoxMean, LargeWindowsDoNotOverflow)
{
    // Near the centre a window of radius 600 takes in the whole map: 1,210,000 * 255 = 308,550,000
    // still fits 32 bits, but sixteen times that is 4,936,800,000 and does not.
    Frame m(1100, 1100, tez_image_format_gray, 0, 255);
    ASSERT_EQ(average_filter_sse(&m.image, 600, &m.image), tez_success);
    EXPECT_TRUE(all_equal(m.image, 255));
}

TEST(SkinUpsize, DoublesWithRoundedAverages)
{
    Frame src(3, 2, tez_image_format_gray), dst(7, 5, tez_image_format_gray);
    const uint8_t v[6] = {10, 20, 41, 100, 0, 255};
    std::memcpy(src.pixels.data(), v, 6);
    ASSERT_EQ(upsize_image_by_2_sse(&src.image, &dst.image), tez_success);
    // Between four samples the sum is rounded once: (20 + 41 + 0 + 255 + 2) / 4 = 79, where
    // averaging the two rounded averages 31 and 128 would give 80. Columns 5 and 6 repeat column
    // 4, rows 3 and 4 repeat row 2.
    const uint8_t expected[5][7] = {{10, 15, 20, 31, 41, 41, 41},
                                    {55, 33, 10, 79, 148, 148, 148},
                                    {100, 50, 0, 128, 255, 255, 255},
                                    {100, 50, 0, 128, 255, 255, 255},
                                    {100, 50, 0, 128, 255, 255, 255}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(dst.pixels[y * 7 + x], expected[y][x]) << x << "," << y;
}

TEST_F(DetectorFixture, MapBlockIsKeptForOneSizeAndReplacedForAnother)
{
    Frame a = rgba_frame(40, 30, 200, 150, 120);
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &a.image), tez_success);
    const uint8_t* block = map().data;
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &a.image), tez_success);
    EXPECT_EQ(map().data, block);
    Frame b = rgba_frame(50, 30, 200, 150, 120);
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &b.image), tez_success);
    // The address is not compared, as the allocator may hand the same block back for the new size.
    EXPECT_EQ(map().width, 50);
    ASSERT_EQ(skin_detector_reset(detector), tez_success);
    // Reset drops the pixels but leaves the detector and its result readable.
    EXPECT_EQ(map().data, nullptr);
}

// A frame one pixel wide has no half-size map; its map says "no skin".
TEST_F(DetectorFixture, RgbaFrameOnePixelWideGivesAnEmptyMap)
{
    // The colour is skin, so a zero map comes from the width alone: 1 >> 1 is 0.
    Frame f = rgba_frame(1, 60, 224, 172, 140);
    ASSERT_EQ(skin_detector_detect_skin(detector, 1, &f.image), tez_success);
    EXPECT_TRUE(all_equal(map(), 0));
}

TEST_F(DetectorFixture, ErrorsTable)
{
    tez_test::LogCapture log;
    Frame rgba = rgba_frame(20, 20, 1, 2, 3);
    Frame nv12(20, 20, tez_image_format_nv12);
    struct Case {
        int32_t radius;
        int32_t format;
        tez_err expected;
    } cases[] = {
        {0, tez_image_format_rgba32, tez_err_invalid_argument}, {0, tez_image_format_nv12, tez_err_invalid_argument},
        {-3, tez_image_format_nv12, tez_err_invalid_argument},  {2, tez_image_format_nv21, tez_err_not_supported},
        {2, tez_image_format_yv12, tez_err_not_supported},      {2, tez_image_format_gray, tez_err_not_supported},
    };
    for (const Case& c : cases) {
        Frame f(20, 20, c.format);
        // Borrows the pixels of rgba, which outlives the loop.
        if (c.format == tez_image_format_rgba32) f.image = rgba.image;
        EXPECT_EQ(skin_detector_detect_skin(detector, c.radius, &f.image), c.expected) << c.format << " r" << c.radius;
    }
    // A gray frame turned into YUY2 by hand: 2 bytes per pixel make a stride of 40 and 40 * 20 =
    // 800 bytes. data is set after resize, which may move the block.
    Frame yuy2(20, 20, tez_image_format_gray);
    yuy2.image.format = tez_image_format_yuy2;
    yuy2.image.stride = 40;
    yuy2.pixels.resize(800);
    yuy2.image.data = yuy2.pixels.data();
    yuy2.image.size = 800;
    EXPECT_EQ(skin_detector_detect_skin(detector, 2, &yuy2.image), tez_err_not_supported);
    // Packed 20 x 20 NV12 takes 600 bytes, so 599 falls one short.
    nv12.image.size -= 1;  // does not cover its geometry
    EXPECT_EQ(skin_detector_detect_skin(detector, 2, &nv12.image), tez_err_invalid_argument);
    EXPECT_EQ(skin_detector_detect_skin(nullptr, 2, &rgba.image), tez_err_invalid_argument);
    EXPECT_EQ(skin_detector_detect_skin(detector, 2, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(skin_detector_get_result(nullptr), nullptr);
    EXPECT_EQ(skin_detector_reset(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(skin_detector_create(nullptr), nullptr);
    EXPECT_EQ(average_filter_sse(&rgba.image, 0, &rgba.image), tez_err_invalid_argument);
    EXPECT_EQ(upsize_image_by_2_sse(nullptr, &rgba.image), tez_err_invalid_argument);
    skin_detector_destroy(nullptr);
    EXPECT_TRUE(log.has_error("average_filter_sse"));
}

}  // namespace
