/*
 * Checks an estimator that reports how far the content moved between two gray frames of one size.
 * Most tests draw a pair with a shift known beforehand, pass it through estimate and compare the
 * two results; others call the window and cost functions directly. A positive dx or dy means that
 * the content moved right or down from prev to cur. Several tests start the results at values that
 * would fail the check, so an output left unwritten is noticed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "panorama/motion_estimate.h"
#include "test_util.h"

namespace {

// Gray pixels, one byte each, in rows packed without padding. The block goes to the estimator with
// only w and h, so the rows must stay packed.
struct Frame {
    int w, h;
    std::vector<uint8_t> px;
    Frame(int width, int height) : w(width), h(height), px(size_t(width) * height, 0) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

// Round soft spots on a grid: the cost grows with the distance from the true
// shift alike in every direction, so that the two axes, searched one at a
// time, each find their own part of it.
double smooth(double x, double y)
{
    // fmod keeps the sign of its first argument, so adding cell and taking it again brings
    // negative positions into 0 to 24. For x = -3 this goes -3, 21, 21, and fx is 9. The brightest
    // value is 230, which still fits a byte.
    const double cell = 24, sigma2 = 2 * 5.0 * 5.0;
    double fx = std::fmod(std::fmod(x, cell) + cell, cell) - cell / 2;
    double fy = std::fmod(std::fmod(y, cell) + cell, cell) - cell / 2;
    return 30 + 200 * std::exp(-(fx * fx + fy * fy) / sigma2);
}

// prev shows the texture at (x, y); cur shows it moved by (dx, dy).
void shifted_pair(int w, int h, int dx, int dy, Frame* prev, Frame* cur)
{
    // Both frames are sampled from the formula, not copied from one another, so a shift leaves no
    // blank strip at the border that could disturb the match.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            prev->at(x, y) = static_cast<uint8_t>(smooth(x, y));
            cur->at(x, y) = static_cast<uint8_t>(smooth(x - dx, y - dy));
        }
}

// The size is taken from prev alone; cur must have the same one.
void estimate(const Frame& prev, const Frame& cur, int* dx, int* dy)
{
    MotionEstimate(prev.px.data(), cur.px.data(), prev.w, prev.h, dx, dy);
}

TEST(MotionEstimate, WindowCoversTheCentre)
{
    motion_window_t w = motion_estimate_window(320, 240);
    // The bounds leave equal strips on both sides: 17 columns on the left and 320 - 303 = 17 on
    // the right, 13 rows above and below. A frame one pixel wide gets 0 to 0, not a negative
    // range.
    EXPECT_EQ(w.x0, 17);
    EXPECT_EQ(w.x1, 303);
    EXPECT_EQ(w.y0, 13);
    EXPECT_EQ(w.y1, 227);
    motion_window_t one = motion_estimate_window(1, 5);
    EXPECT_EQ(one.x0, 0);
    EXPECT_EQ(one.x1, 0);
}

TEST(MotionEstimate, IdenticalAndFlatFramesDoNotMove)
{
    Frame prev(320, 240), cur(320, 240);
    shifted_pair(320, 240, 0, 0, &prev, &cur);
    int dx = 9, dy = 9;
    estimate(prev, cur, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    Frame flat_a(320, 240), flat_b(320, 240);
    // With one gray value everywhere each shift costs the same, so this pins the tie: no movement
    // wins.
    std::fill(flat_a.px.begin(), flat_a.px.end(), 77);
    std::fill(flat_b.px.begin(), flat_b.px.end(), 77);
    estimate(flat_a, flat_b, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST(MotionEstimate, FindsOddShiftsAndOnlyOddOnes)
{
    // Each component here is odd or zero, the shifts that can be met exactly. An even shift is
    // tried separately below.
    const struct { int dx, dy, want_dx, want_dy; } cases[] = {
        {-3, 0, -3, 0}, {3, 0, 3, 0}, {0, 5, 0, 5}, {-7, -3, -7, -3}, {11, 9, 11, 9}, {-1, 1, -1, 1},
    };
    for (const auto& c : cases) {
        Frame prev(320, 240), cur(320, 240);
        shifted_pair(320, 240, c.dx, c.dy, &prev, &cur);
        int dx = 0, dy = 0;
        estimate(prev, cur, &dx, &dy);
        EXPECT_EQ(dx, c.want_dx) << c.dx << "," << c.dy;
        EXPECT_EQ(dy, c.want_dy) << c.dx << "," << c.dy;
    }
    Frame prev(320, 240), cur(320, 240);
    shifted_pair(320, 240, 2, -4, &prev, &cur);
    int dx = 0, dy = 0;
    estimate(prev, cur, &dx, &dy);
    // An even shift lies between two candidates, and either neighbour is accepted: 1 or 3 for 2,
    // -3 or -5 for -4.
    EXPECT_TRUE(dx == 1 || dx == 3) << dx;
    EXPECT_TRUE(dy == -3 || dy == -5) << dy;
}

TEST(MotionEstimate, TiesGoDownAndRight)
{
    // Rows (or columns) alternate between two values and cur is prev moved by
    // one: both directions of that axis match exactly.
    for (bool rows : {true, false}) {
        Frame prev(64, 48), cur(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Swapping the two values in cur equals a move by one row or column either way.
                // The other axis has no detail at all, so it must stay at 0 while the striped one
                // settles on +1.
                int odd = (rows ? y : x) & 1;
                prev.at(x, y) = odd ? 200 : 20;
                cur.at(x, y) = odd ? 20 : 200;
            }
        int dx = 5, dy = 5;
        estimate(prev, cur, &dx, &dy);
        EXPECT_EQ(dx, rows ? 0 : 1);
        EXPECT_EQ(dy, rows ? 1 : 0);
    }
}

TEST(MotionEstimate, MissingFramesOrSizesMeasureNoShift)
{
    Frame a(8, 8), b(8, 8);
    int dx = 7, dy = 7;
    MotionEstimate(nullptr, b.px.data(), 8, 8, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // Set again because the call before has zeroed them; otherwise the zero-width case would prove
    // nothing.
    dx = dy = 7;
    MotionEstimate(a.px.data(), b.px.data(), 0, 8, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // No value is checked here: the test only needs the call to return when one of the result
    // pointers is null.
    MotionEstimate(a.px.data(), b.px.data(), 8, 8, nullptr, &dy);
}

TEST(MotionEstimate, OneColumnFrameClampsHorizontalShifts)
{
    Frame prev(1, 240), cur(1, 240);
    // With one column there is no detail to compare sideways, yet the vertical search must still
    // find 7.
    shifted_pair(1, 240, 0, 7, &prev, &cur);
    int dx = 9, dy = 0;
    estimate(prev, cur, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 7);
}

TEST(MotionEstimate, StopsAtTwentyOneWhileTheCostStillFalls)
{
    // A ramp moved 40 pixels right: every further step still lowers the cost.
    Frame prev(100, 60), cur(100, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            // The largest value is 2 * 99 = 198, so the ramp does not wrap in a byte. It has no
            // vertical detail, hence dy stays 0.
            prev.at(x, y) = static_cast<uint8_t>(2 * x);
            cur.at(x, y) = static_cast<uint8_t>(x >= 40 ? 2 * (x - 40) : 0);
        }
    int dx = 0, dy = 0;
    estimate(prev, cur, &dx, &dy);
    EXPECT_EQ(dx, 21);
    EXPECT_EQ(dy, 0);
}

#if TEZ_HAVE_SSE2
TEST(MotionEstimate, VectorSadEqualsScalar)
{
    std::mt19937 rng(7);
    // Widths 1, 2, 17 and 33 leave columns over after whole 16-byte registers. The fixed seed
    // repeats the same pixels on each run.
    const int sizes[][2] = {{320, 240}, {320, 180}, {1, 9}, {17, 3}, {33, 31}, {180, 320}, {2, 2}};
    for (const auto& s : sizes) {
        Frame a(s[0], s[1]), b(s[0], s[1]);
        for (auto& p : a.px) p = static_cast<uint8_t>(rng());
        for (auto& p : b.px) p = static_cast<uint8_t>(rng());
        motion_window_t win = motion_estimate_window(s[0], s[1]);
        // The shifts reach past the 21 at which the search stops and, for the small frames, past
        // the frame itself, so the handling of borders is compared too.
        for (int dy = -23; dy <= 23; dy += 2)
            for (int dx = -25; dx <= 25; ++dx)
                ASSERT_EQ(motion_estimate_sad_sse2(a.px.data(), b.px.data(), s[0], s[1], win, dx, dy),
                          motion_estimate_sad_scalar(a.px.data(), b.px.data(), s[0], s[1], win, dx, dy))
                    << s[0] << "x" << s[1] << " " << dx << "," << dy;
    }
}
#endif

// Crops of a real panorama frame, the second taken so that its content has
// moved by a known shift.
TEST(MotionEstimate, RealFramesGiveTheirKnownShift)
{
    const std::string rel = "panorama/parrington/prtn03.jpg";
    TEZ_NEED_DATA(rel);
    tez_image img{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &img));
    const int w = 320, h = 240, x0 = (img.width - w) / 2, y0 = (img.height - h) / 2;
    const struct { int dx, dy; } shifts[] = {{-3, 0}, {5, -1}, {0, 7}, {-11, 3}, {-9, 0}, {0, -1}};
    for (const auto& s : shifts) {
        Frame prev(w, h), cur(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                prev.at(x, y) = img.data[size_t(y0 + y) * img.stride + x0 + x];
                // Subtracting the shift moves the content the other way: for dx = -3 the crop
                // starts 3 columns further right, so what prev shows at x appears in cur at x - 3.
                cur.at(x, y) = img.data[size_t(y0 - s.dy + y) * img.stride + x0 - s.dx + x];
            }
        int dx = 0, dy = 0;
        estimate(prev, cur, &dx, &dy);
        // EXPECT rather than ASSERT, since an early return would skip the release of img below.
        EXPECT_EQ(dx, s.dx) << s.dx << "," << s.dy;
        EXPECT_EQ(dy, s.dy) << s.dx << "," << s.dy;
    }
    tez_image_destroy(&img);
}

}  // namespace
