// MVC blending: the fixed-point tables, the membrane at a sample by hand, and
// whole blends whose result is known exactly: zero differences give the crop,
// a constant difference d on the outline gives crop + d at every interior pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "image_montage/image_montage_blending.h"
#include "image_montage/image_montage_boundary_cut.h"
#include "montage_fixtures.h"

namespace {

using montage_test::Rgba;
using montage_test::textured;

TEST(MvcTables, FollowTheirRules)
{
    const mvc_tables_t& t = mvc_tables();
    EXPECT_EQ(t.atan[0], 0);
    EXPECT_EQ(t.atan[2048], 1608);  // 2048 x pi / 4
    EXPECT_EQ(t.tanhalf[0], 0);
    EXPECT_EQ(t.tanhalf[3217], 4096);
    EXPECT_EQ(t.sqrt[2], 1448);
    EXPECT_EQ(t.sqrt[2500], 51200);
    for (int i = 1; i <= 2048; ++i) ASSERT_GE(t.atan[i], t.atan[i - 1]);
    for (int i = 1; i <= 3217; ++i) ASSERT_GE(t.tanhalf[i], t.tanhalf[i - 1]);
}

struct Outline {
    std::vector<int32_t> points, diffs;
    MVCBoundaryInfo info{};
    void add(int x, int y, int d)
    {
        points.insert(points.end(), {x, y});
        diffs.insert(diffs.end(), {d, d, d});
    }
    const MVCBoundaryInfo* get()
    {
        info.num_points = static_cast<int32_t>(points.size() / 2);
        info.points = points.data();
        info.diffs = diffs.data();
        return &info;
    }
};

TEST(MvcMembrane, FarOutlineNeedsNoWrapRound)
{
    // Points 2000 pixels away: C x 2048 = 8.2e9 does not fit 32 bits. The
    // length is 256 x 8001 (8001^2 > 16 x 2000^2), each weight
    // 268435456 / 2048256 = 131, and the membrane (3 x 10 x 131) / (393 >> 7).
    Outline o;
    o.add(2000, 0, 10);
    o.add(0, 2000, 10);
    o.add(-2000, 0, 10);
    o.add(0, -2000, 10);
    int32_t m[3];
    MVC_MembraneAt(o.get(), 0, 0, m);
    EXPECT_EQ(m[0], 1310);
}

TEST(MvcMembrane, VectorLengthIsTheLeastRootAboveSixteenSquares)
{
    // The definition: 256 x the least v in 1 .. 65536 with v^2 > 16 q, by
    // binary search, against the fast form for many lengths.
    const auto reference = [](int64_t dx, int64_t dy) {
        const uint64_t q16 = 16 * uint64_t(dx * dx + dy * dy);
        uint64_t lo = 1, hi = 65536;
        while (lo < hi) {
            const uint64_t mid = (lo + hi) / 2;
            if (mid * mid > q16)
                hi = mid;
            else
                lo = mid + 1;
        }
        return int64_t(256 * lo);
    };
    for (int64_t dx = 0; dx < 400; dx += 3) {
        for (int64_t dy = -200; dy < 5000; dy += 7) {
            if (dx * dx + dy * dy > 2500) {
                ASSERT_EQ(MVC_VectorLength(dx, dy), reference(dx, dy)) << dx << "," << dy;
            }
        }
    }
    EXPECT_EQ(MVC_VectorLength(30, 40), mvc_tables().sqrt[2500]);
    EXPECT_EQ(MVC_VectorLength(20000, 0), 256 * 65536);
    EXPECT_EQ(MVC_VectorLength(16383, 0), reference(16383, 0));
}

TEST(MvcMembrane, FourPointsByHand)
{
    // Four points at distance 10, a right angle apart: every weight is
    // ((4096 + 4096) x 32768) / 10240 = 26214, the last point adds none, so
    // the membrane is (3 x 10 x 26214) / ((3 x 26214) >> 7) = 1280.
    Outline o;
    o.add(10, 0, 10);
    o.add(0, 10, 10);
    o.add(-10, 0, 10);
    o.add(0, -10, 99);
    int32_t m[3];
    MVC_MembraneAt(o.get(), 0, 0, m);
    EXPECT_EQ(m[0], 1280);
    EXPECT_EQ(m[2], 1280);

    // A point within about 5 degrees of the reference is skipped, and the next
    // one is compared with the reference, not with the skipped point.
    Outline s;
    s.add(10, 0, 10);
    s.add(20, 1, 200);
    s.add(0, 10, 10);
    s.add(-10, 0, 10);
    s.add(0, -10, 99);
    int32_t k[3];
    MVC_MembraneAt(s.get(), 0, 0, k);
    EXPECT_EQ(k[0], 1280);

    // Seen from a point on their line, no pair is accepted: no weight at all.
    Outline line;
    for (int i = 1; i <= 4; ++i) line.add(3 * i, 0, 50);
    int32_t z[3] = {7, 7, 7};
    MVC_MembraneAt(line.get(), 0, 0, z);
    EXPECT_EQ(z[0], 0);
}

// A photo with a box cut region: the ring of a w x h box at (bx, by) of the
// search region is the outline, in tracing order, everything inside interior.
struct RingCut {
    MVCBoundaryInfo info;
    RingCut(int bx, int by, int w, int h)
    {
        MVCBoundaryInfo_Init(&info);
        info.x = bx;
        info.y = by;
        info.width = w;
        info.height = h;
        info.mask = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) info.mask[y * w + x] = 1;
        info.points = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * 4 * (w + h)));
        int n = 0;
        auto add = [&](int x, int y) {
            info.points[2 * n] = x + bx;
            info.points[2 * n + 1] = y + by;
            info.mask[y * w + x] = 0;
            ++n;
        };
        for (int x = 0; x < w; ++x) add(x, 0);
        for (int y = 1; y < h; ++y) add(w - 1, y);
        for (int x = w - 2; x >= 0; --x) add(x, h - 1);
        for (int y = h - 2; y >= 1; --y) add(0, y);
        info.num_points = n;
    }
    ~RingCut() { MVCBoundaryInfo_Release(&info); }
};

TEST(Blending, ZeroDifferencesPasteTheCropExactly)
{
    Rgba main = textured(40, 30, 1);
    const tez_rect region{5, 4, 30, 24};  // 26 x 21
    Rgba crop = textured(26, 21, 2);
    RingCut cut(2, 3, 19, 15);
    // The crop agrees with the main photo on the ring.
    for (int i = 0; i < cut.info.num_points; ++i) {
        const int px = cut.info.points[2 * i], py = cut.info.points[2 * i + 1];
        std::memcpy(crop.at(px, py), main.at(region.left + px, region.top + py), 4);
    }
    image_handle_t m = main.handle(), c = crop.handle();
    const tez_rect face{8, 8, 14, 14};
    ASSERT_EQ(MVCBoundary_ComputeDiffs(&m, &c, &region, &face, 1, &cut.info), 0);
    Rgba out(40, 30);
    image_handle_t o = out.handle();
    ASSERT_EQ(Blending(&m, &c, &region, &cut.info, 1, &o), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const int bx = x - region.left - 2, by = y - region.top - 3;
            const bool interior = bx > 0 && by > 0 && bx < 18 && by < 14;
            for (int k = 0; k < 4; ++k) {
                const uint8_t want =
                    interior && k < 3 ? crop.at(x - region.left, y - region.top)[k] : main.at(x, y)[k];
                ASSERT_EQ(out.at(x, y)[k], want) << x << "," << y << " channel " << k;
            }
        }
}

// Main = crop + d on the search region: every outline difference is d, and
// the result must be the main photo itself, alpha included.
void expect_constant_difference_reproduced(int w, int h, const tez_rect& face, int d, uint32_t seed)
{
    Rgba crop = textured(w, h, seed);
    // Keep crop + d inside 0..255 so that main - crop is d everywhere.
    for (size_t i = 0; i < crop.pixels.size(); ++i)
        if (i % 4 != 3) crop.pixels[i] = uint8_t(40 + crop.pixels[i] % 170);
    Rgba main = montage_test::shifted_colour(crop, d);
    for (size_t i = 3; i < main.pixels.size(); i += 4) main.pixels[i] = uint8_t(main.pixels[i] ^ 0x55);
    const tez_rect region{0, 0, w - 1, h - 1};
    image_handle_t m = main.handle(), c = crop.handle();
    MVCBoundaryInfo cut;
    MVCBoundaryInfo_Init(&cut);
    ASSERT_EQ(BoundaryCut(&m, &c, nullptr, &region, &face, 1, &cut), 0);
    Rgba out(w, h);
    image_handle_t o = out.handle();
    const int32_t err = Blending(&m, &c, &region, &cut, 1, &o);
    MVCBoundaryInfo_Release(&cut);
    ASSERT_EQ(err, 0) << w << "x" << h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(out.at(x, y)[k], main.at(x, y)[k])
                    << w << "x" << h << " d " << d << " at " << x << "," << y << " channel " << k;
}

TEST(Blending, ConstantDifferenceIsReproducedExactly)
{
    expect_constant_difference_reproduced(60, 48, {15, 12, 44, 35}, 17, 3);
    expect_constant_difference_reproduced(60, 48, {15, 12, 44, 35}, -23, 4);
}

TEST(Blending, ConstantDifferenceOverManyBoxSizes)
{
    // Odd and even boxes of many sizes exercise every edge case of the
    // quadtree: leftover columns and rows, centres near the box's edge.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 60; ++trial) {
        const int w = 6 + int(rng() % 70), h = 6 + int(rng() % 70);
        const int l = 1 + int(rng() % (w / 3)), t = 1 + int(rng() % (h / 3));
        const int r = l + 1 + int(rng() % (w - l - 2)), b = t + 1 + int(rng() % (h - t - 2));
        const int d = int(rng() % 61) - 30;
        expect_constant_difference_reproduced(w, h, {l, t, r, b}, d, trial);
        if (HasFatalFailure()) return;
    }
}

TEST(Blending, ConstantDifferenceOnRaggedCuts)
{
    // Unrelated photos give ragged seams; with every outline difference set
    // to d, each interior pixel must come out as crop + d.
    std::mt19937 rng(99);
    int ragged = 0, centre_outside = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int w = 8 + int(rng() % 80), h = 8 + int(rng() % 80);
        const int l = 2 + int(rng() % (w / 3)), t = 2 + int(rng() % (h / 3));
        const int r = l + 1 + int(rng() % (w - l - 3)), b = t + 1 + int(rng() % (h - t - 3));
        const int d = int(rng() % 61) - 30;
        Rgba main = textured(w, h, 1000 + trial);
        Rgba crop = textured(w, h, 2000 + trial);
        for (size_t i = 0; i < crop.pixels.size(); ++i)
            if (i % 4 != 3) crop.pixels[i] = uint8_t(40 + (crop.pixels[i] * 7) % 170);
        const tez_rect region{0, 0, w - 1, h - 1}, face{l, t, r, b};
        image_handle_t m = main.handle(), c = crop.handle();
        MVCBoundaryInfo cut;
        MVCBoundaryInfo_Init(&cut);
        ASSERT_EQ(BoundaryCut(&m, &c, nullptr, &region, &face, 1, &cut), 0);
        ragged += cut.num_points != 2 * (cut.width + cut.height) - 4;
        for (int i = 0; i < 3 * cut.num_points; ++i) cut.diffs[i] = d;
        Rgba out(w, h);
        image_handle_t o = out.handle();
        const int32_t err = Blending(&m, &c, &region, &cut, 1, &o);
        if (err != 0) {
            // The one failure a cut of this kind may meet: the quadtree's
            // centre falls outside the region.
            MVCMembraneInfo ctx = {0, 0, 0, &cut, nullptr, nullptr};
            EXPECT_EQ(MVCSample_BuildLevels(&ctx), tez_err_not_supported) << "trial " << trial;
            tez_free(ctx.levels);
            MVCBoundaryInfo_Release(&cut);
            ++centre_outside;
            continue;
        }
        std::vector<int32_t> mask(cut.mask, cut.mask + size_t(cut.width) * cut.height);
        const int bx = cut.x, by = cut.y, bw = cut.width, bh = cut.height;
        MVCBoundaryInfo_Release(&cut);
        ASSERT_EQ(err, 0) << w << "x" << h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= bx && y >= by && x < bx + bw && y < by + bh &&
                                    mask[size_t(y - by) * bw + (x - bx)] == 1;
                for (int k = 0; k < 4; ++k) {
                    const int want = inside && k < 3 ? crop.at(x, y)[k] + d : main.at(x, y)[k];
                    ASSERT_EQ(out.at(x, y)[k], want) << "trial " << trial << " " << w << "x" << h << " at " << x
                                                     << "," << y << " channel " << k;
                }
            }
    }
    EXPECT_GT(ragged, 40);
    EXPECT_LT(centre_outside, 5);
}

TEST(Blending, LinearDifferenceIsFollowedInside)
{
    // Mean-value coordinates reproduce linear functions: with main - crop a
    // ramp in x and y, the blended interior follows the ramp to within the
    // fixed-point rounding, across samples and the cells filled between them.
    const int w = 150, h = 120;
    Rgba crop = textured(w, h, 21);
    for (size_t i = 0; i < crop.pixels.size(); ++i)
        if (i % 4 != 3) crop.pixels[i] = uint8_t(60 + crop.pixels[i] % 130);
    Rgba main = crop;
    const auto ramp = [](int x, int y, int k) { return (x - 75) / 5 + (k - 1) * (y - 60) / 6; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) main.at(x, y)[k] = uint8_t(crop.at(x, y)[k] + ramp(x, y, k));
    const tez_rect region{0, 0, w - 1, h - 1};
    RingCut cut(3, 2, w - 6, h - 5);
    image_handle_t m = main.handle(), c = crop.handle();
    const tez_rect face{40, 30, 100, 90};
    ASSERT_EQ(MVCBoundary_ComputeDiffs(&m, &c, &region, &face, 1, &cut.info), 0);
    Rgba out(w, h);
    image_handle_t o = out.handle();
    ASSERT_EQ(Blending(&m, &c, &region, &cut.info, 1, &o), 0);
    int worst = 0;
    for (int y = 3; y < h - 4; ++y)
        for (int x = 4; x < w - 4; ++x)
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(out.at(x, y)[k] - main.at(x, y)[k]));
    EXPECT_LE(worst, 2);
}

TEST(Blending, CentreOutsideTheRegionFailsAndWritesNothing)
{
    // A ring-shaped region: the box's centre lies in the hole.
    const int w = 24, h = 24;
    Rgba main = textured(w, h, 6);
    Rgba crop = textured(w, h, 8);
    RingCut cut(0, 0, w, h);
    // Every centre the quadtree can choose for this box lies in 12..16.
    for (int y = 9; y <= 17; ++y)
        for (int x = 9; x <= 17; ++x) cut.info.mask[y * w + x] = -1;
    image_handle_t m = main.handle(), c = crop.handle();
    const tez_rect region{0, 0, w - 1, h - 1};
    const tez_rect face{4, 4, 19, 19};
    ASSERT_EQ(MVCBoundary_ComputeDiffs(&m, &c, &region, &face, 1, &cut.info), 0);
    Rgba out(w, h);
    std::memset(out.pixels.data(), 0xA5, out.pixels.size());
    const std::vector<uint8_t> before = out.pixels;
    image_handle_t o = out.handle();
    EXPECT_EQ(Blending(&m, &c, &region, &cut.info, 1, &o), tez_err_invalid_status);
    EXPECT_EQ(out.pixels, before);
}

TEST(Blending, RejectsMismatchedSizes)
{
    Rgba main = textured(20, 20, 1);
    Rgba crop = textured(10, 10, 2);
    RingCut cut(0, 0, 10, 10);
    image_handle_t m = main.handle(), c = crop.handle();
    Rgba out(20, 20);
    image_handle_t o = out.handle();
    const tez_rect fits{2, 2, 11, 11}, wider{2, 2, 12, 11}, past{15, 15, 24, 24};
    EXPECT_EQ(Blending(nullptr, &c, &fits, &cut.info, 1, &o), tez_err_invalid_argument);
    EXPECT_EQ(Blending(&m, &c, &fits, &cut.info, 1, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(Blending(&m, &c, &wider, &cut.info, 1, &o), tez_err_invalid_argument);
    EXPECT_EQ(Blending(&m, &c, &past, &cut.info, 1, &o), tez_err_invalid_argument);
    // Too few boundary points: a failed step.
    const tez_rect face{3, 3, 6, 6};
    ASSERT_EQ(MVCBoundary_ComputeDiffs(&m, &c, &fits, &face, 1, &cut.info), 0);
    cut.info.num_points = 3;
    EXPECT_EQ(Blending(&m, &c, &fits, &cut.info, 1, &o), tez_err_invalid_status);
}

}  // namespace
