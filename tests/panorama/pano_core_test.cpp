/*
 * Tests the core that places panorama frames next to each other. A core is prepared for one frame
 * size and direction, then frames are added by index, and each one after the first is aligned with
 * the frame before it. The tests read the core's own fields for pyramids, search window and
 * alignments, and also call the correlation functions directly. Drawn textures give exact
 * expectations, while crops of a photograph give an offset known within a few pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "panorama/cylindrical_projection.h"
#include "panorama/pano_core.h"
#include "panorama/pano_img.h"
#include "pano_test_scenes.h"
#include "test_util.h"

namespace {

// A core as the engine's initialisation leaves it, released on scope exit.
struct Core {
    // Starts zeroed. The destructor also meets cores that were never prepared or whose preparation
    // failed, so the release has to accept both.
    panorama_core_t c{};
    Core()
    {
        c.ratio = 70;
        c.order = 0xFF;
    }
    ~Core() { panorama_core_release(&c); }
};

// Owns one NV12 image, so hand it on by pointer or reference. The destructor frees the block when
// an ASSERT leaves the test early.
struct Frame {
    PanoImg img{};
    Frame(int w, int h) { PanoImg_Create(&img, w, h, PANOIMG_FORMAT_NV12); }
    ~Frame() { PanoImg_Destroy(&img); }
    uint8_t& at(int x, int y) { return img.data[y * img.stride + x]; }
    // The chroma starts right after height * stride bytes of luma and runs to the end of the
    // block. The value 128 means no colour.
    void chroma(uint8_t v) { std::memset(img.data + img.height * img.stride, v, img.size - img.height * img.stride); }
};

double texture(double x, double y)
{
    // The values stay between 128 - 90 = 38 and 128 + 90 = 218, so the casts to a byte lose only
    // the fraction. The slower second wave keeps the pattern from repeating exactly at the period
    // of the first.
    return 128 + 50 * std::sin(x * 0.09) * std::cos(y * 0.11) + 40 * std::cos(x * 0.031 + y * 0.017);
}

TEST(PanoCorePrepare, PyramidDepthMarginAndSearchWindow)
{
    // The columns depend on one another: the level size is the frame size shifted right by s, and
    // levels is n - s + 1, so 1280 × 720 with n = 4 and s = 1 starts at 640 × 360 and has 4
    // levels. The margin equals w / 40 in whole numbers: 1280 gives 32 and 96 gives 2.
    const struct { int w, h, n, s, levels, lw, lh, margin; } table[] = {
        {1280, 720, 4, 1, 4, 640, 360, 32},
        {1920, 1080, 4, 1, 4, 960, 540, 48},
        {640, 480, 3, 1, 3, 320, 240, 16},
        {96, 64, 0, 0, 1, 96, 64, 2},
    };
    for (const auto& t : table) {
        Core core;
        ASSERT_EQ(panorama_core_prepare(&core.c, 1, t.w, t.h, t.w), PANO_OK) << t.w;
        EXPECT_EQ(core.c.prepared, 1);
        EXPECT_EQ(core.c.order, 1);
        EXPECT_EQ(core.c.halvings, t.n) << t.w;
        EXPECT_EQ(core.c.base_shift, t.s) << t.w;
        EXPECT_EQ(core.c.levels, t.levels) << t.w;
        EXPECT_EQ(core.c.level_width, t.lw) << t.w;
        EXPECT_EQ(core.c.level_height, t.lh) << t.w;
        EXPECT_EQ(core.c.margin, t.margin) << t.w;
        // The window is not centred on zero: a width of 1280 allows -128 to 384. The division
        // truncates towards zero, so 96 gives -9.
        EXPECT_EQ(core.c.search_x_min, -t.w / 10);
        EXPECT_EQ(core.c.search_x_max, static_cast<int>(t.w * 0.3f));
        EXPECT_EQ(core.c.search_y_max, static_cast<int>(t.h * 0.1f));
    }
    // The coarsest of 1920 × 1080 is 120 × 67; of 1280 × 720, 80 × 45.
    EXPECT_EQ((960 >> 3), 120);
    Core small;
    EXPECT_EQ(panorama_core_prepare(&small.c, 0, 16, 16, 16), PANO_ERR_ARGUMENT);  // no cylinder that narrow
    // A refused size must leave the core unprepared, since panorama_core_add_frame depends on that
    // flag.
    EXPECT_EQ(small.c.prepared, 0);
}

TEST(PanoCorePyramid, LevelsHalveAndIntegralsSumThem)
{
    Core core;
    ASSERT_EQ(panorama_core_prepare(&core.c, 1, 1280, 720, 1280), PANO_OK);
    Frame f(1280, 720);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) f.at(x, y) = static_cast<uint8_t>(texture(x, y));
    f.chroma(128);
    ASSERT_EQ(panorama_core_add_frame(&core.c, 0, &f.img, 0, 0), PANO_OK);
    // The first frame has no neighbour to be compared with, yet it counts as aligned, which lets
    // frame 1 build on it.
    EXPECT_EQ(core.c.aligned[0], 1);
    const panorama_pyramid_t& p = core.c.pyramids[0];
    ASSERT_EQ(p.num_levels, 4);
    const int sizes[4][2] = {{640, 360}, {320, 180}, {160, 90}, {80, 45}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p.level[k].width, sizes[k][0]);
        EXPECT_EQ(p.level[k].height, sizes[k][1]);
        uint64_t sum = 0;
        for (int i = 0; i < sizes[k][0] * sizes[k][1]; ++i) sum += p.level[k].data[i];
        // The last entry of an integral image is the sum of the whole level. The table has no
        // extra zero row or column, so its index is width * height - 1. The largest level sums to
        // at most 640 * 360 * 255 = 58752000, well within 32 bits.
        EXPECT_EQ(p.integral[k][sizes[k][0] * sizes[k][1] - 1], static_cast<uint32_t>(sum)) << k;
    }
    // A pixel of the next level is the mean of a 2 × 2 block, rounded down; 640 and 641 are the
    // two pixels one row below in level 0.
    EXPECT_EQ(p.level[1].data[0],
              (p.level[0].data[0] + p.level[0].data[1] + p.level[0].data[640] + p.level[0].data[641]) >> 2);
    EXPECT_EQ(panorama_core_add_frame(&core.c, 0, &f.img, 0, 0), PANO_ERR_FORMAT);  // the slot is in use
}

TEST(PanoCoreNcc, BoxSumsAndVectorSumsMatchTheirReferences)
{
    std::mt19937 rng(11);
    PanoImg a{}, b{};
    ASSERT_EQ(PanoImg_Create(&a, 37, 23, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&b, 29, 23, PANOIMG_FORMAT_GRAY), PANO_OK);
    for (int i = 0; i < a.size; ++i) a.data[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < b.size; ++i) b.data[i] = static_cast<uint8_t>(rng());
    uint32_t* ia = panorama_integral_image(&a);
    uint32_t* ib = panorama_integral_image(&b);
    ASSERT_TRUE(ia && ib);
    for (int x0 = 0; x0 < 37; x0 += 5)
        for (int y0 = 0; y0 < 23; y0 += 4) {
            // Both ends are inclusive and clipped to the image, so the last boxes are smaller: x0
            // = 35 gives columns 35 to 36. Boxes at x0 = 0 or y0 = 0 have no entry to their left
            // or above to subtract.
            int x1 = std::min(36, x0 + 9), y1 = std::min(22, y0 + 7);
            uint32_t brute = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) brute += a.data[y * 37 + x];
            ASSERT_EQ(integral_image_box_sum(ia, 37, x0, x1, y0, y1), brute);
        }
#if TEZ_HAVE_SSE2
    for (int x = -3; x < 12; ++x)
        for (int y = -4; y <= 4; ++y) {
            // The overlap of b, placed at (x, y), in the coordinates of a, less 2 columns on
            // either side. It is 22 to 25 columns wide, so a 16-byte step always leaves some over.
            // At x = -3 it runs from 2 to 23.
            int xa0 = std::max(x, 0) + 2, xa1 = std::min(36, x + 28) - 2;
            int ya0 = std::max(y, 0), ya1 = std::min(22, y + 22);
            panorama_ncc_sums_t s = panorama_core_ncc_sums_scalar(&a, &b, x, y, xa0, xa1, ya0, ya1, 120.5f, 131.25f);
            panorama_ncc_sums_t v = panorama_core_ncc_sums_sse2(&a, &b, x, y, xa0, xa1, ya0, ya1, 120.5f, 131.25f);
            // The bytes are compared, so the vector sums have to equal the scalar ones exactly;
            // being close is not enough.
            ASSERT_EQ(std::memcmp(&s, &v, sizeof s), 0) << x << "," << y;
        }
#endif
    // The tables come from panorama_integral_image and belong to the caller, separately from the
    // images.
    tez_free(ia);
    tez_free(ib);
    PanoImg_Destroy(&a);
    PanoImg_Destroy(&b);
}

TEST(PanoCoreNcc, ScoreIsASignedSquaredCorrelation)
{
    PanoImg a{}, inv{}, flat{};
    ASSERT_EQ(PanoImg_Create(&a, 40, 30, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&inv, 40, 30, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&flat, 40, 30, PANOIMG_FORMAT_GRAY), PANO_OK);
    for (int i = 0; i < 1200; ++i) {
        a.data[i] = static_cast<uint8_t>(texture(i % 40, i / 40));
        inv.data[i] = static_cast<uint8_t>(255 - a.data[i]);
        flat.data[i] = 90;
    }
    uint32_t* ia = panorama_integral_image(&a);
    uint32_t* ii = panorama_integral_image(&inv);
    uint32_t* iflat = panorama_integral_image(&flat);
    // 1 << 28 stands for a perfect match. The correlation is squared but keeps its sign, so the
    // inverted image scores the same amount below zero. The small tolerance absorbs rounding.
    EXPECT_NEAR(panorama_core_compute_ncc(&a, &a, ia, ia, 0, 0, 2), 1 << 28, 64);
    EXPECT_NEAR(panorama_core_compute_ncc(&a, &inv, ia, ii, 0, 0, 2), -(1 << 28), 64);
    // A flat image has no variance to divide by; the score is then 0.
    EXPECT_EQ(panorama_core_compute_ncc(&a, &flat, ia, iflat, 3, 1, 2), 0);
    // Placed at 38 the images share only columns 38 and 39, and a margin of 2 on each side takes
    // both. In the next case row 31 lies below the last row, 29, so nothing is shared even without
    // margins.
    EXPECT_EQ(panorama_core_compute_ncc(&a, &a, ia, ia, 38, 0, 2), 0);   // the margins leave nothing
    EXPECT_EQ(panorama_core_compute_ncc(&a, &a, ia, ia, -30, 31, 0), 0);
    tez_free(ia);
    tez_free(ii);
    tez_free(iflat);
    PanoImg_Destroy(&a);
    PanoImg_Destroy(&inv);
    PanoImg_Destroy(&flat);
}

// Two crops of one scene, the second `shift` pixels further right.
void crop_pair(int w, int h, int shift_x, int shift_y, const std::vector<uint8_t>& scene, int scene_w, Frame* first,
               Frame* second)
{
    // The scene must hold at least w + shift_x columns and h + shift_y rows. What the first crop
    // shows at x, the second shows at x - shift_x.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            first->at(x, y) = scene[y * scene_w + x];
            second->at(x, y) = scene[(y + shift_y) * scene_w + x + shift_x];
        }
    first->chroma(128);
    second->chroma(128);
}

TEST(PanoCoreAlign, IdenticalFramesAlignAtZeroAndAMissedWindowGivesTheFullSize)
{
    Core core;
    ASSERT_EQ(panorama_core_prepare(&core.c, 1, 640, 480, 640), PANO_OK);
    Frame a(640, 480), b(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) a.at(x, y) = b.at(x, y) = static_cast<uint8_t>(texture(x, y));
    a.chroma(128);
    b.chroma(128);
    ASSERT_EQ(panorama_core_add_frame(&core.c, 0, &a.img, 0, 0), PANO_OK);
    ASSERT_EQ(panorama_core_add_frame(&core.c, 1, &b.img, 0, 0), PANO_OK);
    // Only the second frame yields an alignment against a neighbour, stored under its own index.
    EXPECT_EQ(core.c.results[1].dx, 0);
    EXPECT_EQ(core.c.results[1].dy, 0);
    EXPECT_GT(core.c.results[1].score, 0);
    EXPECT_EQ(core.c.pyramids[0].level, nullptr);  // the previous frame's levels are freed
    EXPECT_EQ(core.c.aligned[1], 1);

    Frame c(640, 480);
    std::memcpy(c.img.data, a.img.data, static_cast<size_t>(a.img.size));
    // The position hint lies so far out that the search finds no candidate. This is no error: the
    // call succeeds, and the stored result is the full frame size with a score of -1, so callers
    // have to look at the score before using the offsets.
    ASSERT_EQ(panorama_core_add_frame(&core.c, 2, &c.img, 100000, 0), PANO_OK);
    EXPECT_EQ(core.c.results[2].dx, 640);
    EXPECT_EQ(core.c.results[2].dy, 480);
    EXPECT_EQ(core.c.results[2].score, -1);
}

TEST(PanoCoreAlign, RealSceneFramesAlignNearTheirOffsetInBothOrders)
{
    const std::string rel = "panorama/Xue-Mountain-Enterance/DSC_0171.jpg";
    TEZ_NEED_DATA(rel);
    tez_image scene{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &scene));
    std::vector<uint8_t> pixels(static_cast<size_t>(scene.width) * scene.height);
    // The loaded image may pad its rows, while crop_pair expects them packed. Copying row by row
    // removes the padding and lets the scene be released before the asserts on the core.
    for (int y = 0; y < scene.height; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * scene.width], scene.data + static_cast<size_t>(y) * scene.stride,
                    static_cast<size_t>(scene.width));
    const int w = 480, h = 360, shift_x = 120, shift_y = 6;
    ASSERT_GE(scene.width, w + shift_x);
    ASSERT_GE(scene.height, h + shift_y);
    Frame left(w, h), right(w, h);
    crop_pair(w, h, shift_x, shift_y, pixels, scene.width, &left, &right);
    tez_image_destroy(&scene);

    // The core compares frames after bending them onto a cylinder, so the expected offset is not
    // the plain 120 but a larger value worked out for this size.
    const int expected_dx = pano_test::projected_offset(w, h, shift_x);
    EXPECT_GT(expected_dx, shift_x);
    // Panning right: the right crop is frame 1. Panning left: it is frame 0,
    // and the stored alignment still places the right one after the left one.
    for (int order = 1; order >= 0; --order) {
        Core core;
        ASSERT_EQ(panorama_core_prepare(&core.c, static_cast<uint8_t>(order), w, h, w), PANO_OK);
        const Frame& f0 = order ? left : right;
        const Frame& f1 = order ? right : left;
        ASSERT_EQ(panorama_core_add_frame(&core.c, 0, &f0.img, 0, 0), PANO_OK);
        // The hint is only near the true offset, so the search has to do the rest. Its sign
        // follows the panning direction.
        ASSERT_EQ(panorama_core_add_frame(&core.c, 1, &f1.img, order ? 110 : -110, 0), PANO_OK);
        // The alignment is kept with the right-hand frame: index 1 when panning right, index 0
        // when panning left. Its dx is positive both times.
        const panorama_alignment_t& r = core.c.results[order ? 1 : 0];
        EXPECT_NEAR(r.dx, expected_dx, 4) << order;
        EXPECT_NEAR(r.dy, shift_y, 4) << order;
        // 1 << 27 is half of a perfect score, that is a squared correlation of 0.5.
        EXPECT_GT(r.score, 1 << 27) << order;
    }
}

TEST(PanoCoreAddFrame, RefusesOutOfOrderAndCancelledWork)
{
    Core core;
    Frame f(96, 64);
    f.chroma(128);
    EXPECT_EQ(panorama_core_add_frame(&core.c, 0, &f.img, 0, 0), PANO_ERR_CORE_NOT_PREPARED);
    ASSERT_EQ(panorama_core_prepare(&core.c, 1, 96, 64, 96), PANO_OK);
    EXPECT_EQ(panorama_core_add_frame(&core.c, 10, &f.img, 0, 0), PANO_ERR_ARGUMENT);
    EXPECT_EQ(panorama_core_add_frame(&core.c, 0, nullptr, 0, 0), PANO_ERR_NULL);
    // Frame 2 needs frame 1, which was never added.
    EXPECT_EQ(panorama_core_add_frame(&core.c, 2, &f.img, 0, 0), PANO_ERR_PREVIOUS_FRAME);
    core.c.cancel = 1;
    // Frame 3 has no predecessor either, so this also fixes the precedence: a cancel request is
    // reported before the missing frame. Nothing may have been projected into the slot.
    EXPECT_EQ(panorama_core_add_frame(&core.c, 3, &f.img, 0, 0), PANO_ERR_CANCELLED);
    EXPECT_EQ(core.c.pProject[3].data, nullptr);
    core.c.cancel = 0;
    // A copy of the record only: it shares the block of f, which alone frees it. The format is
    // rejected ahead of the missing frame 3.
    PanoImg nv21 = f.img;
    nv21.format = PANOIMG_FORMAT_NV21;
    EXPECT_EQ(panorama_core_add_frame(&core.c, 4, &nv21, 0, 0), PANO_ERR_FORMAT);
}

}  // namespace
