// Bilateral filter blender: weight table, filter passes, regions and blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skin_smoothing/bilateral_filter_blender.h"
#include "skin_test_util.h"
#include "test_util.h"

namespace {

using skin_test::Frame;

// Gives each test a fresh blender and a short call for one filter run. The default scales are
// those of the first worked table, 1000 * 0.01953125 = 19.53125 and 5 * 0.1 = 0.5, so with them a
// colour difference of 494 or more has no weight.
struct BlenderFixture : ::testing::Test {
    tez_config config{};
    bilateral_filter_blender_t* blender = nullptr;
    void SetUp() override { ASSERT_NE(blender = bilateral_filter_blender_create(&config), nullptr); }
    // Runs after a failed SetUp too; destroying a null blender is allowed, as the errors test
    // checks.
    void TearDown() override { bilateral_filter_blender_destroy(blender); }
    tez_err run(Frame& in, Frame& map, Frame& out, std::vector<tez_rect> rects, float sigma_s = 19.53125f,
                float sigma_r = 0.5f)
    {
        return bilateral_filter_blender_filter_and_blend(blender, &in.image, &map.image, int32_t(rects.size()),
                                                         rects.data(), sigma_s, sigma_r, &out.image);
    }
};

// A map with one skin weight everywhere: 128 takes the filtered pixel in full, 0 keeps the input.
Frame skin(int w, int h, uint8_t value) { return Frame(w, h, tez_image_format_gray, 0, value); }

TEST_F(BlenderFixture, WeightTablesOfTheWorkedExamples)
{
    ASSERT_EQ(bilateral_filter_blender_make_weight_lut(blender, 1000 * 0.01953125f, 5 * 0.1f), tez_success);
    // The pointer is read again after the second call, so the table has to be refilled in place.
    const int32_t* lut = blender->weight_lut;
    // The index d is the sum of the three absolute channel differences, 0 to 765. The expected
    // entries agree with 128 * exp(-√2 / sigma_s) * exp(-√2 * d / (255 * sigma_r)), rounded:
    // 119.06 gives 119 at d = 0, and 0.502 still gives 1 at d = 493.
    EXPECT_EQ(std::vector<int32_t>(lut, lut + 6), (std::vector<int32_t>{119, 118, 116, 115, 114, 113}));
    EXPECT_EQ(lut[10], 107);
    EXPECT_EQ(lut[50], 68);
    EXPECT_EQ(lut[100], 39);
    EXPECT_GT(lut[493], 0);
    EXPECT_EQ(lut[494], 0);
    EXPECT_EQ(lut[765], 0);
    // Agrees with exp(-2√2 / 19.53125), the square of the spatial factor in the luma table.
    EXPECT_NEAR(blender->uv_weight_rate, 0.86518, 1e-5);

    // A smaller range scale, 0.143 against 0.5, makes the weights fall faster: they reach 0 at 143
    // instead of 494.
    ASSERT_EQ(bilateral_filter_blender_make_weight_lut(blender, 1920 * 0.01953125f, 5 * 0.0286f), tez_success);
    EXPECT_EQ(std::vector<int32_t>(lut, lut + 6), (std::vector<int32_t>{123, 119, 114, 110, 106, 102}));
    EXPECT_EQ(lut[10], 84);
    EXPECT_EQ(lut[50], 18);
    EXPECT_EQ(lut[100], 3);
    EXPECT_GT(lut[142], 0);
    EXPECT_EQ(lut[143], 0);
    // A larger colour difference must not pull harder than a smaller one.
    for (int d = 1; d < kWeightLutSize; ++d) ASSERT_LE(lut[d], lut[d - 1]);
}

// The filter of one channel written straight from its formulas, for a region
// at (rx, ry) of view w x h in a frame whose pixel (x, y) channel value is v(x, y).
struct ChannelReference {
    int w, h;
    std::vector<int> q;  // Q6 states of the view
    std::vector<int> gy;  // vertical weights of the view
    // Moves state a towards its neighbour b by g / 128, rounded. With a = 6400 (value 100), b =
    // 12800 (value 200) and g = 119 the result is 12350, which rounds to 193; g = 0 returns a
    // unchanged.
    static int f(int a, int b, int g) { return ((128 - g) * a + g * b + 64) >> 7; }
    template <typename V, typename D>
    ChannelReference(int w_, int h_, V v, D diff, const int32_t* lut)
        : w(w_), h(h_), q(size_t(w_) * h_), gy(size_t(w_) * h_)
    {
        // The weight at x belongs to the edge between x - 1 and x, which is why the backward pass
        // below reads gx(x + 1).
        auto gx = [&](int x, int y) { return x ? lut[diff(x, y, x - 1, y)] : lut[0]; };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                at(x, y) = 64 * v(x, y);
                // Vertical weights come from the input pixels, so they must not be recomputed from
                // the states that the horizontal passes change.
                gy[size_t(y) * w + x] = y ? lut[diff(x, y, x, y - 1)] : lut[0];
            }
            // Works in place: the left neighbour is already filtered, so a value can travel along
            // the whole row. The backward pass then starts from these results.
            for (int x = 1; x < w; ++x) at(x, y) = f(at(x, y), at(x - 1, y), gx(x, y));
            for (int x = w - 2; x >= 0; --x) at(x, y) = f(at(x, y), at(x + 1, y), gx(x + 1, y));
        }
        vertical();
    }
    // Filters whatever states q holds, down and then up, with the stored weights. The constructor
    // calls it once, and a second call gives the result of a repeated rect.
    void vertical()
    {
        for (int x = 0; x < w; ++x) {
            for (int y = 1; y < h; ++y) at(x, y) = f(at(x, y), at(x, y - 1), gy[size_t(y) * w + x]);
            for (int y = h - 2; y >= 0; --y) at(x, y) = f(at(x, y), at(x, y + 1), gy[size_t(y + 1) * w + x]);
        }
    }
    int& at(int x, int y) { return q[size_t(y) * w + x]; }
    // Rounds a Q6 state to its byte: 6431 gives 100 and 6432 gives 101, while the largest state,
    // 16320, gives 255.
    int byte(int x, int y) { return (at(x, y) + 32) >> 6; }
};

// Also with the rect given twice: the second vertical passes run on the Q6
// states the first left, so the region is filtered vertically twice.
class RgbaRegionTest : public BlenderFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RgbaRegionTest, FollowsTheFilterAndBlendFormulas)
{
    const int W = 23, H = 17, copies = GetParam();
    // Rows carry 8 bytes of padding, so code that takes the stride for 4 * W would read the wrong
    // pixels.
    Frame in(W, H, tez_image_format_rgba32, 4 * W + 8), out(W, H, tez_image_format_rgba32, 4 * W + 8);
    skin_test::fill_noise(&in.pixels, 5, 80, 200);
    Frame map(W, H, tez_image_format_gray);
    skin_test::fill_noise(&map.pixels, 9, 0, 128);
    const tez_rect rect{3, 2, 20, 15};  // view 16 x 12 (odd sizes round down)
    ASSERT_EQ(run(in, map, out, std::vector<tez_rect>(size_t(copies), rect)), tez_success);
    auto px = [&](int x, int y) { return in.row(y) + 4 * x; };
    // Takes view coordinates and adds the rect's origin; alpha does not count towards the
    // difference.
    auto diff = [&](int x0, int y0, int x1, int y1) {
        const uint8_t *a = px(rect.left + x0, rect.top + y0), *b = px(rect.left + x1, rect.top + y1);
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    for (int c = 0; c < 3; ++c) {
        ChannelReference ref(16, 12, [&](int x, int y) { return int(px(rect.left + x, rect.top + y)[c]); }, diff,
                             blender->weight_lut);
        for (int k = 1; k < copies; ++k) ref.vertical();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The view covers columns 3 to 18 and rows 2 to 13, so the rect's odd last column
                // and row keep the input.
                const int inside = x >= 3 && x < 19 && y >= 2 && y < 14;
                const int s = map.pixels[y * W + x];
                // The blend cuts off where the filter rounds: filtered 193 and input 100 with s =
                // 64 give 146.5, stored as 146.
                const int expected =
                    inside ? (ref.byte(x - 3, y - 2) * s + px(x, y)[c] * (128 - s)) >> 7 : px(x, y)[c];
                ASSERT_EQ(out.row(y)[4 * x + c], expected) << x << "," << y << " c" << c;
            }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(out.row(y)[4 * x + 3], px(x, y)[3]);  // alpha kept
}
INSTANTIATE_TEST_SUITE_P(OnceAndTwice, RgbaRegionTest, ::testing::Values(1, 2));

TEST_F(BlenderFixture, Nv12LumaAndChromaFollowTheFormulas)
{
    // 19 x 13 rounds down to 18 x 12, leaving two columns and two rows of the frame that must come
    // out unchanged.
    const int W = 20, H = 14, w = 18, h = 12;  // the rect {0, 0, W-1, H-1} gives an 18 x 12 view
    Frame in(W, H, tez_image_format_nv12), out(W, H, tez_image_format_nv12);
    skin_test::fill_noise(&in.pixels, 21, 40, 220);
    Frame map(W, H, tez_image_format_gray);
    skin_test::fill_noise(&map.pixels, 8, 0, 128);
    ASSERT_EQ(run(in, map, out, {{0, 0, W - 1, H - 1}}, 37.5f, 0.143f), tez_success);
    const int32_t* lut = blender->weight_lut;
    auto Y = [&](int x, int y) { return int(in.row(y)[x]); };
    // Luma is a single channel, so its difference counts three times to cover the same 0 to 765
    // range of the weight table.
    auto diff = [&](int x0, int y0, int x1, int y1) { return 3 * std::abs(Y(x0, y0) - Y(x1, y1)); };
    auto s = [&](int x, int y) { return int(map.pixels[y * W + x]); };
    auto blend = [&](int filtered, int input, int sv) { return (input * (128 - sv) + filtered * sv) >> 7; };
    ChannelReference ref(w, h, Y, diff, lut);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(out.row(y)[x], x < w && y < h ? blend(ref.byte(x, y), Y(x, y), s(x, y)) : Y(x, y))
                << x << "," << y;

    // Chroma: the luma weights at the pair's column, vertical ones scaled by
    // uv_weight_rate; the backward vertical pass goes to the output only.
    auto f = [](int a, int b, int g) { return ((128 - g) * a + g * b + 64) >> 7; };
    // Both chroma weights compare neighbouring luma pixels, not luma two pixels apart as the
    // spacing of the pairs might suggest.
    auto gx = [&](int x, int y) { return x ? lut[diff(x, y, x - 1, y)] : lut[0]; };
    auto gy = [&](int x, int y) { return y ? lut[diff(x, y, x, y - 1)] : lut[0]; };
    for (int lane = 0; lane < 2; ++lane) {
        std::vector<std::vector<int>> q(h / 2, std::vector<int>(w / 2));
        for (int c = 0; c < h / 2; ++c) {
            for (int p = 0; p < w / 2; ++p) q[c][p] = 64 * in.chroma_row(c)[2 * p + lane];
            // The forward and backward passes both use the weight at the pair's own column. This
            // differs from the luma reference, whose backward pass takes the weight of the column
            // to the right.
            for (int p = 1; p < w / 2; ++p) q[c][p] = f(q[c][p], q[c][p - 1], gx(2 * p, 2 * c));
            for (int p = w / 2 - 2; p >= 0; --p) q[c][p] = f(q[c][p], q[c][p + 1], gx(2 * p, 2 * c));
        }
        // The scaled weight is cut to an integer, not rounded: with the first worked table, 119 *
        // 0.86518 = 102.96 would give 102.
        auto wv = [&](int p, int c) { return int(float(gy(2 * p, 2 * c)) * blender->uv_weight_rate); };
        // The forward pass is kept in q, so row c - 1 is already filtered when row c reads it.
        for (int c = 1; c < h / 2; ++c)
            for (int p = 0; p < w / 2; ++p) q[c][p] = f(q[c][p], q[c - 1][p], wv(p, c));
        // Walks the whole chroma plane, 10 pairs by 7 rows, though just 9 by 6 are filtered; the
        // rest must equal the input.
        for (int c = 0; c < H / 2; ++c)
            for (int p = 0; p < W / 2; ++p) {
                const int input = in.chroma_row(c)[2 * p + lane];
                int expected = input;
                if (c < h / 2 && p < w / 2) {
                    // Reads the forward state of the row below, not its backward result, so the
                    // upward pull reaches one row. The last row has none below and keeps its
                    // forward state.
                    const int q6 = c == h / 2 - 1 ? q[c][p] : f(q[c][p], q[c + 1][p], wv(p, c));
                    // A pair takes the skin weight of its top left luma pixel, not a mean of four.
                    expected = blend((q6 + 32) >> 6, input, s(2 * p, 2 * c));
                }
                ASSERT_EQ(out.chroma_row(c)[2 * p + lane], expected)
                    << "pair " << p << " row " << c << " lane " << lane;
            }
    }
}

// A flat region stays: every state is 64 v and (64 v + 32) >> 6 = v.
TEST_F(BlenderFixture, FlatRegionsAndZeroSkinLeaveTheInput)
{
    for (int format : {tez_image_format_rgba32, tez_image_format_nv12}) {
        Frame flat(32, 24, format, 0, 173), out(32, 24, format);
        Frame full = skin(32, 24, 128);
        ASSERT_EQ(run(flat, full, out, {{0, 0, 31, 23}}), tez_success);
        EXPECT_EQ(out.pixels, flat.pixels) << format;

        Frame noisy(32, 24, format), out2(32, 24, format);
        skin_test::fill_noise(&noisy.pixels, 77);
        Frame none = skin(32, 24, 0);
        // The rects overlap, so this also covers a region filtered again with nothing blended in.
        ASSERT_EQ(run(noisy, none, out2, {{0, 0, 31, 23}, {4, 4, 20, 20}}), tez_success);
        EXPECT_EQ(out2.pixels, noisy.pixels) << format;

        // Full skin changes a noisy frame inside the region only.
        Frame out3(32, 24, format);
        ASSERT_EQ(run(noisy, full, out3, {{4, 4, 20, 20}}), tez_success);
        EXPECT_NE(out3.pixels, noisy.pixels);
        // The rect starts at row 4, so the four rows above it must be byte for byte the input.
        EXPECT_EQ(std::memcmp(out3.row(0), noisy.row(0), 4 * size_t(noisy.image.stride)), 0);
    }
}

TEST_F(BlenderFixture, OnePixelWideRegionChangesNothing)
{
    Frame in(16, 16, tez_image_format_rgba32), out(16, 16, tez_image_format_rgba32);
    skin_test::fill_noise(&in.pixels, 3);
    Frame full = skin(16, 16, 128);
    // The first rect is one pixel wide and the second one pixel high; rounding down to even sizes
    // leaves 0, so neither has anything to filter. They must still be accepted without an error.
    ASSERT_EQ(run(in, full, out, {{5, 0, 6, 15}, {0, 7, 15, 8}}), tez_success);
    EXPECT_EQ(out.pixels, in.pixels);
}

// d = 510 has weight 0 in the 1000 x 1000 table: no pull across the step.
TEST_F(BlenderFixture, ColourStepWithZeroWeightGetsNoPull)
{
    Frame in(40, 8, tez_image_format_rgba32), out(40, 8, tez_image_format_rgba32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = in.row(y) + 4 * x;
            // Two channels jump by 255 between columns 16 and 17, which gives the difference of
            // 510. On either side the colour is flat, so filtering there changes nothing either.
            p[0] = p[1] = x < 17 ? 0 : 255, p[2] = 90, p[3] = 255;
        }
    Frame full = skin(40, 8, 128);
    ASSERT_EQ(run(in, full, out, {{0, 0, 39, 7}}), tez_success);
    EXPECT_EQ(out.pixels, in.pixels);
}

TEST_F(BlenderFixture, Nv12PaddedStrideFiltersLikeThePackedFrame)
{
    Frame packed(30, 20, tez_image_format_nv12), padded(30, 20, tez_image_format_nv12, 44);
    skin_test::fill_noise(&packed.pixels, 12);
    // 30 rows are the 20 luma rows and the 10 chroma rows that follow them at the same stride.
    for (int y = 0; y < 30; ++y) std::memcpy(padded.row(y), packed.row(y), 30);
    Frame map(30, 20, tez_image_format_gray);
    skin_test::fill_noise(&map.pixels, 4, 0, 128);
    Frame out_packed(30, 20, tez_image_format_nv12), out_padded(30, 20, tez_image_format_nv12, 44);
    ASSERT_EQ(run(packed, map, out_packed, {{1, 1, 29, 19}}, 11.0f, 0.2f), tez_success);
    ASSERT_EQ(run(padded, map, out_padded, {{1, 1, 29, 19}}, 11.0f, 0.2f), tez_success);
    // Compares the 30 picture bytes of a row and leaves out the 14 bytes of padding.
    for (int y = 0; y < 30; ++y) ASSERT_EQ(std::memcmp(out_packed.row(y), out_padded.row(y), 30), 0) << y;
}

TEST_F(BlenderFixture, ErrorsTable)
{
    tez_test::LogCapture log;
    Frame in(16, 16, tez_image_format_rgba32), out(16, 16, tez_image_format_rgba32);
    Frame map = skin(16, 16, 64), small_map = skin(8, 16, 64);
    Frame nv21(16, 16, tez_image_format_nv21), nv21_out(16, 16, tez_image_format_nv21);
    Frame gray(16, 16, tez_image_format_gray), gray_out(16, 16, tez_image_format_gray);
    struct Case {
        const char* name;
        Frame *in, *map, *out;
        tez_rect rect;
        float sigma_r;
        tez_err expected;
    } cases[] = {
        {"rect past the frame", &in, &map, &out, {0, 0, 17, 8}, 0.5f, tez_err_invalid_argument},
        {"negative rect", &in, &map, &out, {8, 0, 2, 8}, 0.5f, tez_err_invalid_argument},
        {"map of another size", &in, &small_map, &out, {0, 0, 8, 8}, 0.5f, tez_err_invalid_argument},
        {"zero range scale", &in, &map, &out, {0, 0, 8, 8}, 0.0f, tez_err_invalid_argument},
        {"NaN range scale", &in, &map, &out, {0, 0, 8, 8}, std::nanf(""), tez_err_invalid_argument},
        {"nv21", &nv21, &map, &nv21_out, {0, 0, 8, 8}, 0.5f, tez_err_not_supported},
        {"gray", &gray, &map, &gray_out, {0, 0, 8, 8}, 0.5f, tez_err_not_supported},
    };
    // Runs before the output's size is changed below, so the refusals come from the listed cases
    // themselves.
    for (const Case& c : cases)
        EXPECT_EQ(run(*c.in, *c.map, *c.out, {c.rect}, 10.0f, c.sigma_r), c.expected) << c.name;
    EXPECT_TRUE(log.has_error("bilateral_filter_blender_horizontal_filter"));  // nv21 passes the weights
    // One byte short of what the format and stride need.
    out.image.size -= 1;
    EXPECT_EQ(run(in, map, out, {{0, 0, 8, 8}}), tez_err_invalid_argument);
    // Output and input are the same image, which is refused even with no rect to filter.
    EXPECT_EQ(run(in, map, in, {}), tez_err_invalid_argument);
    tez_rect r{0, 0, 8, 8};
    EXPECT_EQ(bilateral_filter_blender_filter_and_blend(nullptr, &in.image, &map.image, 1, &r, 1, 1, &out.image),
              tez_err_invalid_argument);
    EXPECT_EQ(bilateral_filter_blender_create(nullptr), nullptr);
    // Has no result to check: it passes by returning.
    bilateral_filter_blender_destroy(nullptr);
}

#if TEZ_HAVE_SSE2
// The vector row step against its scalar reference, odd widths and full ranges.
TEST(BlenderRowKernel, VectorPullEqualsReference)
{
    for (int w : {1, 2, 3, 8, 37}) {
        // Noise is shared out by offset: 4 * w bytes for a, the next 4 * w for b, then w for the
        // weights.
        std::vector<uint8_t> bytes(size_t(w) * 20);
        skin_test::fill_noise(&bytes, uint32_t(w));
        std::vector<int16_t> a(4 * size_t(w)), b(4 * size_t(w)), g(static_cast<size_t>(w));
        for (size_t i = 0; i < a.size(); ++i) a[i] = int16_t(64 * bytes[i]), b[i] = int16_t(64 * bytes[a.size() + i]);
        // The remainder by 129 keeps weights within 0 to 128, both ends included.
        for (int x = 0; x < w; ++x) g[x] = int16_t(bytes[8 * w + x] % 129);
        // Makes sure the full weight is met at every width; there the pixel's colour becomes b's
        // exactly.
        g[0] = 128;
        std::vector<int16_t> vec = a, ref = a;
        // Both forms change their first argument in place, so each gets its own copy of a and a
        // itself stays for the alpha check.
        pull_row_rgba32_sse2(vec.data(), b.data(), g.data(), w);
        pull_row_rgba32_scalar(ref.data(), b.data(), g.data(), w);
        EXPECT_EQ(vec, ref) << w;
        for (int x = 0; x < w; ++x) EXPECT_EQ(vec[4 * x + 3], a[4 * x + 3]);  // alpha untouched
    }
}

// The vector row write against its scalar form: widths around the 4-pixel
// blocks, Q6 states over their whole range (0 to 255 x 64) with the rounding
// edges, alpha states of any value, and bytes past the row that must stay.
TEST(BlenderRowKernel, VectorWriteEqualsScalar)
{
    // States on either side of a rounding step: 31 gives 0 and 32 gives 1, while 16287 gives 254
    // and 16288 gives 255.
    const int16_t edges[] = {0, 31, 32, 95, 16287, 16288, 16320};
    for (int w : {0, 1, 3, 4, 5, 7, 8, 9, 37}) {
        std::vector<uint8_t> bytes(size_t(w) * 12 + 16);
        skin_test::fill_noise(&bytes, uint32_t(w + 100));
        std::vector<int16_t> f(4 * size_t(w));
        // Alpha lanes span the whole 16-bit range, since 0 * 257 - 32768 = -32768 and 255 * 257 -
        // 32768 = 32767. The remainder by 16321 holds the colour states within 0 to 16320.
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = i % 4 == 3 ? int16_t(bytes[i] * 257 - 32768)  // alpha lanes are never written
                   : i < 7    ? edges[i]
                              : int16_t((bytes[i] * 64 + bytes[f.size() + i]) % 16321);
        // The destination starts as noise: 4 * w bytes of row and 16 more behind it, so a stray
        // write of a vector block shows up.
        const std::vector<uint8_t> before(bytes.begin() + 8 * w, bytes.end());
        std::vector<uint8_t> vec = before, ref = before;
        write_row_rgba32_sse2(f.data(), vec.data(), w);
        write_row_rgba32_scalar(f.data(), ref.data(), w);
        EXPECT_EQ(vec, ref) << w;
        for (int x = 0; x < w; ++x) EXPECT_EQ(vec[4 * x + 3], before[4 * x + 3]) << x;
        // At width 0 this covers the whole buffer, so nothing at all may be written.
        EXPECT_TRUE(std::equal(vec.begin() + 4 * w, vec.end(), before.begin() + 4 * w)) << "wrote past the row";
    }
}
#endif

// Work planes of 8 bytes per pixel would need a stride past 32 bits: refused
// before anything is read (the record's block is not that large).
TEST_F(BlenderFixture, FrameTooWideForTheWorkPlanesIsRefused)
{
    tez_test::LogCapture log;
    std::vector<uint8_t> bytes(64);
    // 8 * 300,000,000 = 2.4 billion passes the largest signed 32-bit value, 2,147,483,647, while
    // the image's own stride of 1.2 billion still fits.
    const int32_t w = 300'000'000;
    tez_image in{bytes.data(), uint32_t(4u * uint32_t(w)), w, 1, tez_image_format_rgba32, 4 * w, 0};
    tez_image map{bytes.data(), uint32_t(w), w, 1, tez_image_format_gray, w, 0};
    // A separate buffer, because an output that is the input would be refused for that reason
    // instead.
    std::vector<uint8_t> other(64);
    tez_image out = in;
    out.data = other.data();
    const tez_rect r{0, 0, 8, 1};
    EXPECT_EQ(bilateral_filter_blender_filter_and_blend(blender, &in, &map, 1, &r, 10.0f, 0.5f, &out),
              tez_err_invalid_argument);
    // The refusal leaves no work plane behind.
    EXPECT_EQ(blender->result.gradient_x.data, nullptr);
}

TEST_F(BlenderFixture, WorkPlanesAreKeptForOneSizeAndFreedByReset)
{
    Frame in(16, 16, tez_image_format_rgba32), out(16, 16, tez_image_format_rgba32);
    Frame map = skin(16, 16, 64);
    ASSERT_EQ(run(in, map, out, {{0, 0, 8, 8}}), tez_success);
    const uint8_t* planes[3] = {blender->result.gradient_x.data, blender->result.gradient_y.data,
                                blender->result.filtered_image.data};
    // The rect differs but the frame size does not, so the planes of the first run must be used
    // again at the same addresses.
    ASSERT_EQ(run(in, map, out, {{2, 2, 12, 12}}), tez_success);
    EXPECT_EQ(blender->result.gradient_x.data, planes[0]);
    EXPECT_EQ(blender->result.gradient_y.data, planes[1]);
    EXPECT_EQ(blender->result.filtered_image.data, planes[2]);
    // The blender itself stays valid after a reset, and TearDown still destroys it.
    EXPECT_EQ(bilateral_filter_blender_reset(blender), tez_success);
    EXPECT_EQ(blender->result.filtered_image.data, nullptr);
}

}  // namespace
