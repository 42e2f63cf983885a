// The boundary cut: seams along known cheapest paths, tie rules, protection,
// bands at the face's edges, the traced outline and the differences on it.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "image_montage/image_montage_boundary_cut.h"
#include "montage_fixtures.h"

namespace {

using montage_test::Rgba;
using montage_test::textured;

// The part of `src` at (x0, y0) of w x h, as a crop the cut can take.
Rgba cut_out(const Rgba& src, int x0, int y0, int w, int h)
{
    Rgba out(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(out.at(0, y), src.at(x0, y0 + y), size_t(w) * 4);
    return out;
}

std::vector<std::pair<int, int>> points_of(const MVCBoundaryInfo& info)
{
    std::vector<std::pair<int, int>> pts;
    for (int i = 0; i < info.num_points; ++i) pts.emplace_back(info.points[2 * i], info.points[2 * i + 1]);
    return pts;
}

// The outer ring of a w x h box in tracing order: right along the top row,
// down the last column, left along the bottom row, up the first column.
std::vector<std::pair<int, int>> ring(int w, int h)
{
    std::vector<std::pair<int, int>> pts;
    for (int x = 0; x < w; ++x) pts.emplace_back(x, 0);
    for (int y = 1; y < h; ++y) pts.emplace_back(w - 1, y);
    for (int x = w - 2; x >= 0; --x) pts.emplace_back(x, h - 1);
    for (int y = h - 2; y >= 1; --y) pts.emplace_back(0, y);
    return pts;
}

struct Cut {
    MVCBoundaryInfo info;
    Cut() { MVCBoundaryInfo_Init(&info); }
    ~Cut() { MVCBoundaryInfo_Release(&info); }
};

TEST(BoundaryCut, IdenticalPhotosCutTheWholeRegionAlongItsRing)
{
    Rgba main = textured(20, 16, 1);
    const tez_rect region{3, 2, 14, 11};  // 12 x 10
    Rgba crop = cut_out(main, 3, 2, 12, 10);
    const tez_rect face{4, 3, 7, 6};
    image_handle_t m = main.handle(), c = crop.handle();
    Cut cut;
    ASSERT_EQ(BoundaryCut(&m, &c, nullptr, &region, &face, 0, &cut.info), 0);
    EXPECT_EQ(cut.info.x, 0);
    EXPECT_EQ(cut.info.y, 0);
    EXPECT_EQ(cut.info.width, 12);
    EXPECT_EQ(cut.info.height, 10);
    ASSERT_EQ(cut.info.num_points, 2 * (12 + 10) - 4);
    EXPECT_EQ(points_of(cut.info), ring(12, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool edge = x == 0 || y == 0 || x == 11 || y == 9;
            EXPECT_EQ(cut.info.mask[y * 12 + x], edge ? 0 : 1) << x << "," << y;
        }
    for (int i = 0; i < 3 * cut.info.num_points; ++i) ASSERT_EQ(cut.info.diffs[i], 0);
}

// Main and crop differ by 40 gray levels everywhere but on one designed
// 8-connected path, so that path is the one cheapest seam of its band.
class KnownPath : public ::testing::TestWithParam<int> {};

TEST_P(KnownPath, SeamFollowsTheOnlyFreePath)
{
    const int w = 16, h = 14;
    const int direction = GetParam();
    // Left band: columns 0..5, top: rows 0..4, right: columns 10..15, bottom: rows 9..13.
    const std::vector<int> lr = {3, 4, 4, 5, 4, 3, 2, 1, 1, 2, 3, 3, 4, 5};
    const std::vector<int> tb = {2, 1, 0, 1, 2, 3, 4, 4, 3, 2, 2, 1, 0, 0, 1, 2};
    const int offset[4] = {0, 0, 10, 9};
    Rgba main = textured(w, h, 7);
    Rgba crop = montage_test::shifted_colour(main, 40);
    std::vector<int> expected;
    const bool vertical = direction == kSeamLeft || direction == kSeamRight;
    for (int i = 0; i < (vertical ? h : w); ++i) {
        const int v = (vertical ? lr[i] : tb[i]) + offset[direction];
        expected.push_back(v);
        const int x = vertical ? v : i, y = vertical ? i : v;
        std::memcpy(crop.at(x, y), main.at(x, y), 4);
    }
    const tez_rect region{0, 0, w - 1, h - 1};
    const tez_rect face{6, 5, 9, 8};
    image_handle_t m = main.handle(), c = crop.handle();
    boundary_seam_t seams[4] = {};
    ASSERT_EQ(BoundaryCut_FindSeams(&m, &c, nullptr, &region, &face, seams), 0);
    const std::vector<int> path(seams[direction].path, seams[direction].path + seams[direction].length);
    EXPECT_EQ(path, expected);
    tez_free(seams[kSeamLeft].path);
}

INSTANTIATE_TEST_SUITE_P(EachBand, KnownPath, ::testing::Values(kSeamLeft, kSeamTop, kSeamRight, kSeamBottom));

TEST(BoundaryCut, ProtectedPixelTurnsTheSeamAside)
{
    // All costs 0: the left seam would run down column 0; one protected pixel
    // at (0, 5) costs 65535, so the seam steps to column 1 above it and back
    // (straight predecessors win ties, the end goes to the outer edge).
    const int w = 12, h = 10;
    Rgba main = textured(w, h, 3);
    Rgba crop = cut_out(main, 0, 0, w, h);
    std::vector<int32_t> map(size_t(w) * h, 0);
    map[5 * w + 0] = 1;
    WeightInfo weight{w, h, w, map.data()};
    const tez_rect region{0, 0, w - 1, h - 1};
    const tez_rect face{4, 3, 7, 6};
    image_handle_t m = main.handle(), c = crop.handle();
    boundary_seam_t seams[4] = {};
    ASSERT_EQ(BoundaryCut_FindSeams(&m, &c, &weight, &region, &face, seams), 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(seams[kSeamLeft].path[y], y <= 5 ? 1 : 0) << y;
    // The other bands take the free edges of the region.
    for (int x = 0; x < w; ++x) EXPECT_EQ(seams[kSeamTop].path[x], 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(seams[kSeamRight].path[y], w - 1);
    for (int x = 0; x < w; ++x) EXPECT_EQ(seams[kSeamBottom].path[x], h - 1);
    tez_free(seams[kSeamLeft].path);
}

TEST(BoundaryCut, FaceEdgesDecideTheBands)
{
    const int w = 12, h = 10;
    Rgba main = textured(w, h, 5);
    Rgba crop = cut_out(main, 0, 0, w, h);
    const tez_rect region{0, 0, w - 1, h - 1};
    image_handle_t m = main.handle(), c = crop.handle();
    struct Case {
        tez_rect face;
        int32_t result;
    };
    const Case cases[] = {
        {{0, 3, 7, 6}, tez_err_invalid_status},   // on the region's left edge: no left band
        {{4, 0, 7, 6}, tez_err_invalid_status},   // on its top edge
        {{1, 1, 7, 6}, 0},                        // bands of two columns and rows
        {{4, 3, w - 1, h - 1}, 0},                // right and bottom bands are the last two
        {{4, 3, 4, 6}, tez_err_invalid_status},   // one column wide
        {{4, 3, 7, 3}, tez_err_invalid_status},   // one row high
        {{w, 3, w + 4, 6}, tez_err_invalid_status},  // left of the face past the region
    };
    for (const Case& k : cases) {
        Cut cut;
        EXPECT_EQ(BoundaryCut(&m, &c, nullptr, &region, &k.face, 0, &cut.info), k.result)
            << k.face.left << "," << k.face.top << "," << k.face.right << "," << k.face.bottom;
    }
    Cut cut;
    const tez_rect face{4, 3, 7, 6};
    EXPECT_EQ(BoundaryCut(nullptr, &c, nullptr, &region, &face, 0, &cut.info), tez_err_invalid_argument);
    EXPECT_EQ(BoundaryCut(&m, nullptr, nullptr, &region, &face, 0, &cut.info), tez_err_invalid_argument);
    EXPECT_EQ(BoundaryCut(&m, &c, nullptr, &region, &face, 0, nullptr), tez_err_invalid_argument);
    const tez_rect small{0, 0, 2, 9};  // three columns
    Rgba crop3 = cut_out(main, 0, 0, 3, h);
    image_handle_t c3 = crop3.handle();
    const tez_rect f3{1, 3, 2, 6};
    EXPECT_EQ(BoundaryCut(&m, &c3, nullptr, &small, &f3, 0, &cut.info), tez_err_invalid_status);
}

TEST(BoundaryCut, BorderPointsKeepZeroDifferences)
{
    // The region touches the photo's left and top borders; the crop is 10
    // levels darker, so every point off the border differs by +10.
    Rgba main = textured(24, 20, 9);
    const tez_rect region{0, 0, 13, 11};
    Rgba crop = montage_test::shifted_colour(cut_out(main, 0, 0, 14, 12), -10);
    const tez_rect face{4, 3, 8, 7};
    image_handle_t m = main.handle(), c = crop.handle();
    for (int use_border = 0; use_border <= 1; ++use_border) {
        Cut cut;
        ASSERT_EQ(BoundaryCut(&m, &c, nullptr, &region, &face, use_border, &cut.info), 0);
        for (int i = 0; i < cut.info.num_points; ++i) {
            const bool border = cut.info.points[2 * i] == 0 || cut.info.points[2 * i + 1] == 0;
            for (int k = 0; k < 3; ++k) {
                const int d = cut.info.diffs[3 * i + k];
                const int expected = main.at(cut.info.points[2 * i], cut.info.points[2 * i + 1])[k] -
                                     crop.at(cut.info.points[2 * i], cut.info.points[2 * i + 1])[k];
                EXPECT_EQ(d, border && !use_border ? 0 : expected);
            }
        }
    }
}

MVCBoundaryInfo mask_info(const std::vector<int32_t>& mask, int w, int h, int x0, int y0)
{
    MVCBoundaryInfo info;
    MVCBoundaryInfo_Init(&info);
    info.x = x0;
    info.y = y0;
    info.width = w;
    info.height = h;
    info.mask = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * mask.size()));
    std::memcpy(info.mask, mask.data(), sizeof(int32_t) * mask.size());
    return info;
}

TEST(BoundaryTrace, RemovesLonePixelsBeforeTheStartAndDeadEnds)
{
    const int w = 8, h = 5;
    const std::vector<int32_t> mask = {
        1,  -1, -1, -1, -1, -1, -1, -1,  //
        -1, 1,  1,  1,  1,  -1, -1, -1,  //
        -1, 1,  1,  1,  1,  1,  1,  -1,  // a tail of two pixels to the right
        -1, 1,  1,  1,  1,  -1, -1, -1,  //
        -1, -1, -1, -1, -1, -1, -1, -1,
    };
    MVCBoundaryInfo info = mask_info(mask, w, h, 2, 3);
    ASSERT_EQ(MVCBoundary_Trace(&info), 0);
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2},
                                                       {4, 3}, {3, 3}, {2, 3}, {1, 3}, {1, 2}};
    std::vector<std::pair<int, int>> got;
    for (auto p : points_of(info)) got.emplace_back(p.first - 2, p.second - 3);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(info.mask[0], -1);          // lone pixel before the start
    EXPECT_EQ(info.mask[2 * w + 6], -1);  // the dead end of the tail
    EXPECT_EQ(info.mask[2 * w + 5], 0);
    EXPECT_EQ(info.mask[1 * w + 1], 0);   // the start ends as a boundary point
    for (int x = 2; x <= 4; ++x) EXPECT_EQ(info.mask[2 * w + x], 1);
    MVCBoundaryInfo_Release(&info);
}

TEST(BoundaryTrace, AWalkWithNowhereToGoKeepsItsStart)
{
    // One lone inside pixel is removed before any start is found; the walk
    // from (0, 0) cannot move and would have to drop its only point.
    const std::vector<int32_t> mask = {-1, -1, -1, -1, 1, -1, -1, -1, -1};
    MVCBoundaryInfo info = mask_info(mask, 3, 3, 0, 0);
    ASSERT_EQ(MVCBoundary_Trace(&info), 0);
    EXPECT_EQ(info.num_points, 1);
    EXPECT_EQ(info.points[0], 0);
    EXPECT_EQ(info.points[1], 0);
    EXPECT_EQ(info.mask[4], -1);
    MVCBoundaryInfo_Release(&info);
}

TEST(BoundaryTrace, RaggedOutlineLongerThanTheFirstBlockFits)
{
    // Teeth two pixels wide hanging from a bar: the outline runs down and up
    // every tooth, far more than 2 x (w + h) points.
    const int w = 61, h = 40;
    std::vector<int32_t> mask(size_t(w) * h, -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y < 2 || x % 3 != 2) mask[size_t(y) * w + x] = 1;
    MVCBoundaryInfo info = mask_info(mask, w, h, 0, 0);
    ASSERT_EQ(MVCBoundary_Trace(&info), 0);
    EXPECT_GT(info.num_points, 2 * (w + h));
    std::set<std::pair<int, int>> seen;
    for (auto p : points_of(info)) {
        EXPECT_TRUE(seen.insert(p).second) << "visited twice: " << p.first << "," << p.second;
        EXPECT_EQ(info.mask[size_t(p.second) * w + p.first], 0);
    }
    MVCBoundaryInfo_Release(&info);
}

}  // namespace
