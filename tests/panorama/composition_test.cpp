/*
 * Stitches small synthetic frames and compares single output pixels with values worked out by
 * hand. Most tests fill a core with flat projected frames and their offsets, then either run the
 * whole composition or call seam preparation and blending on their own, in that order, since
 * blending reads the seam paths. Flat frames make seam costs tie, which puts the seams at known
 * columns and lets the ramp weights be read straight from the result. The seam search, its row
 * kernels and the refusals are also tested directly, and the last test runs crops of a photograph
 * through the per-frame steps first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "panorama/pano_composition.h"
#include "panorama/pano_img.h"
#include "test_util.h"

namespace {

// A core holding `n` projected frames of one size, each flat at its own
// luma value, aligned by the given offsets, as the per-frame steps leave it.
struct Composed {
    // Value-initialised, so what the constructor leaves alone, such as cancel and g_nCount, starts
    // at zero. Tests that call seam preparation or blending directly have to set g_nCount
    // themselves.
    panorama_core_t core{};
    PanoImg out{};
    // Each entry of results is an offset from the neighbouring frame, not from the first one: {0,
    // 100, 300} downwards puts the frames at rows 0, 100 and 400.
    Composed(int w, int h, std::vector<uint8_t> luma, std::vector<panorama_alignment_t> results, uint8_t order = 1)
    {
        core.order = order;
        core.width = w;
        core.half_width = w / 2;
        core.height = h;
        core.half_height = h / 2;
        // Truncated, not rounded: 1280 gives 32, 1920 gives 48, and 256 gives 6 from 6.4. The
        // expected seam columns and ramp widths below depend on these values.
        core.margin = static_cast<int32_t>(w * 0.025);
        for (size_t k = 0; k < luma.size(); ++k) {
            PanoImg_Create(&core.pProject[k], w, h, PANOIMG_FORMAT_NV12);
            std::memset(core.pProject[k].data, luma[k], static_cast<size_t>(w) * h);
            // Neutral chroma, directly after w * h luma bytes, because the frames have no row
            // padding.
            std::memset(core.pProject[k].data + w * h, 128, static_cast<size_t>(w) * (h / 2));
            core.aligned[k] = 1;
            core.projected[k] = 1;
            core.results[k] = k < results.size() ? results[k] : panorama_alignment_t{0, 0, 0};
        }
    }
    ~Composed()
    {
        // The output is not part of the core, so it needs its own destroy call.
        panorama_core_release(&core);
        PanoImg_Destroy(&out);
    }
    uint8_t at(int x, int y) const { return out.data[y * out.stride + x]; }
};

TEST(PanoramaComposition, TwoFramesRampAcrossAStraightSeam)
{
    // The frames share 1280 - 900 = 380 columns. Together they span 2180 columns, which the
    // composition cuts to 2176, a multiple of 16.
    Composed c(1280, 64, {100, 200}, {{0, 0, 0}, {900, 0, 1}});
    // The seam of a uniform overlap runs down column m = 32, the first one the
    // edge band leaves free.
    c.core.g_nCount = 2;
    panorama_seam_t seams[PANO_MAX_FRAMES] = {};
    ASSERT_EQ(panorama_core_prepare_seams(&c.core, c.core.pProject, c.core.pyramids, c.core.results, seams), PANO_OK);
    ASSERT_EQ(seams[1].length, 64);
    // Paths count columns from the left edge of the new frame, so 32 here is output column 932.
    for (int r = 0; r < 64; ++r) ASSERT_EQ(seams[1].path[r], 32u) << r;
    panorama_core_free_seams(seams);

    ASSERT_EQ(panorama_core_panorama(&c.core, 2, &c.out), PANO_OK);
    EXPECT_EQ(c.out.width, 2176);
    EXPECT_EQ(c.out.height, 64);
    // Table ramp (m = 32, step 2) over the 64 frame columns around the seam.
    for (int r : {0, 31, 63}) {
        EXPECT_EQ(c.at(899, r), 100);
        // The table ramp adds 128 before the shift by 7, a whole unit and not a half: 12900 + 128
        // = 13028 gives 101, where the plain quotient is 100.78.
        EXPECT_EQ(c.at(900, r), (200 * 1 + 100 * 127 + 128) >> 7);
        EXPECT_EQ(c.at(931, r), (200 * 63 + 100 * 65 + 128) >> 7);
        EXPECT_EQ(c.at(963, r), 200);
        EXPECT_EQ(c.at(964, r), 200);
        EXPECT_EQ(c.at(2175, r), 200);
    }
    EXPECT_EQ(c.out.data[c.out.width * c.out.height + 1000], 128);
}

TEST(PanoramaComposition, GeneralRampWeightsForA1920Frame)
{
    // m = 48: weights (2m + 2t + 1) / 4m of the new frame, t = -48 ... 47
    // around a seam at frame column 100.
    Composed c(1920, 32, {0, 255}, {{0, 0, 0}, {1000, 0, 1}});
    // The ramp is 2m = 96 columns wide and divides by 4m = 192, with 96 added to round to nearest.
    // The seam lies at output column 1000 + 100 = 1100, so the ramp covers 1052 to 1147 and yields
    // 1, 129 and 254 at the three columns checked.
    ASSERT_EQ(c.core.margin, 48);
    c.core.g_nCount = 2;
    std::vector<uint32_t> path(32, 100);
    panorama_seam_t seams[PANO_MAX_FRAMES] = {};
    // The seam borrows the vector's memory, so the vector must outlive the blend and the seam must
    // not go to panorama_core_free_seams. Entry 1 is the seam between frames 0 and 1.
    seams[1] = {path.data(), 32};
    // Blending alone writes into an output that the caller has made: 1000 + 1920 = 2920 columns,
    // cut to 2912.
    ASSERT_EQ(PanoImg_Create(&c.out, 2912, 32, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(panorama_core_blend_seams(&c.core, c.core.pProject, &c.out, c.core.results, seams, 0), PANO_OK);
    EXPECT_EQ(c.at(1051, 5), 0);  // left of the ramp the earlier frame stays
    EXPECT_EQ(c.at(1052, 5), (255 * 1 + 96) / 192);
    EXPECT_EQ(c.at(1100, 5), (255 * 97 + 96) / 192);
    EXPECT_EQ(c.at(1147, 5), (255 * 191 + 96) / 192);
    EXPECT_EQ(c.at(1148, 5), 255);
    EXPECT_EQ(panorama_core_blend_seams_ramp(&c.core, c.core.pProject, &c.out, c.core.results, seams, 0),
              PANO_ERR_STATUS);  // no table for m = 48
}

TEST(PanoramaComposition, IdenticalFramesTableRampRaisesByOneGeneralKeeps)
{
    // Inside the table ramp equal pixels give (100 * 128 + 128) >> 7 = 101, while the general ramp
    // gives (100 * 192 + 96) / 192 = 100. The table ramp ends at column 663, so column 664 is a
    // plain copy again.
    Composed table(1280, 32, {100, 100}, {{0, 0, 0}, {600, 0, 1}});
    ASSERT_EQ(panorama_core_panorama(&table.core, 2, &table.out), PANO_OK);
    EXPECT_EQ(table.at(600 + 10, 3), 101);
    EXPECT_EQ(table.at(599, 3), 100);
    EXPECT_EQ(table.at(600 + 64, 3), 100);
    Composed general(1920, 32, {100, 100}, {{0, 0, 0}, {600, 0, 1}});
    ASSERT_EQ(panorama_core_panorama(&general.core, 2, &general.out), PANO_OK);
    for (int x = 590; x < 720; ++x) ASSERT_EQ(general.at(x, 3), 100) << x;
}

TEST(PanoramaComposition, DriftCutDropsFramesThatLeaveTooNarrowABand)
{
    // Cumulative vertical offsets 0, 100, 400 of 720-row frames.
    Composed c(64, 720, {10, 20, 30}, {{0, 0, 0}, {32, 100, 1}, {32, 300, 1}});
    ASSERT_EQ(panorama_core_panorama(&c.core, 3, &c.out), PANO_OK);
    EXPECT_EQ(c.core.g_nCount, 2);
    EXPECT_EQ(c.out.height, 608);
    EXPECT_EQ(c.out.width, 96);
    EXPECT_EQ(c.at(95, 0), 20);
}

TEST(PanoramaComposition, OneSurvivingFrameIsTheFirstCapturedProjection)
{
    for (uint8_t order : {1, 0}) {
        // An offset of 400 rows leaves 320 in common, so the second frame is dropped. The width of
        // 1000 is not a multiple of 16, so a cut would show as 992.
        Composed c(1000, 720, {10, 20}, {{0, 0, 0}, {300, 400, 1}}, order);
        // With order 0 the offset belongs to the other entry. The comma keeps both assignments
        // under the if.
        if (!order) c.core.results[0] = {300, 400, 1}, c.core.results[1] = {0, 0, 0};
        ASSERT_EQ(panorama_core_panorama(&c.core, 2, &c.out), PANO_OK) << int(order);
        EXPECT_EQ(c.core.g_nCount, 1);
        EXPECT_EQ(c.out.width, 1000);  // not cut to a multiple of 16
        EXPECT_EQ(c.out.height, 720);
        EXPECT_EQ(c.at(0, 0), 10) << int(order);
    }
}

TEST(PanoramaComposition, ASeamStaysRightOfThePreviousOne)
{
    // The frames start at columns 0, 100 and 102. On its own the second seam would also settle at
    // 6, only two columns right of the first; pushed to 11 it lies at 113, seven columns right of
    // 106.
    Composed c(256, 32, {50, 50, 50}, {{0, 0, 0}, {100, 0, 1}, {2, 0, 1}});
    ASSERT_EQ(c.core.margin, 6);
    c.core.g_nCount = 3;
    panorama_seam_t seams[PANO_MAX_FRAMES] = {};
    ASSERT_EQ(panorama_core_prepare_seams(&c.core, c.core.pProject, c.core.pyramids, c.core.results, seams), PANO_OK);
    for (int r = 0; r < 32; ++r) {
        ASSERT_EQ(seams[1].path[r], 6u);
        // The previous seam, 6 - 2 in this overlap, plus m + 1.
        ASSERT_EQ(seams[2].path[r], 11u);
    }
    panorama_core_free_seams(seams);
}

TEST(PanoramaComposition, SeamSearchFollowsTheCheapestPathAndKeepsStraightOnTies)
{
    const int w = 8, h = 6;
    PanoImg a{}, b{};
    ASSERT_EQ(PanoImg_Create(&a, w, h, PANOIMG_FORMAT_GRAY), PANO_OK);
    ASSERT_EQ(PanoImg_Create(&b, w, h, PANOIMG_FORMAT_GRAY), PANO_OK);
    // Pixels of a that equal 40 cost nothing, so the valley is the cheapest way down. It shifts by
    // at most one column per row, a step the path can follow.
    std::memset(b.data, 40, static_cast<size_t>(w * h));
    // A valley of equal pixels on a diagonal: column 1 + row / 2.
    for (int y = 0; y < h; ++y) a.data[y * w + 1 + y / 2] = 40;
    std::vector<uint8_t> mask(w * h, 0);
    uint32_t path[h];
    panorama_region_t ra{&a, 0, 0, w, h}, rb{&b, 0, 0, w, h};
    ASSERT_EQ(panorama_core_find_seam(path, mask.data(), &ra, &rb), PANO_OK);
    for (int y = 0; y < h; ++y) EXPECT_EQ(path[y], static_cast<uint32_t>(1 + y / 2)) << y;

    // Now the images agree everywhere, and the columns clear of the barrier tie at zero. The
    // leftmost one wins and the path never leaves it.
    std::memset(a.data, 40, static_cast<size_t>(w * h));
    std::memset(mask.data(), 0, mask.size());
    mask[3] = 255;  // a soft barrier: discouraged pixels cost exactly 255
    ASSERT_EQ(panorama_core_find_seam(path, mask.data(), &ra, &rb), PANO_OK);
    for (int y = 0; y < h; ++y) EXPECT_EQ(path[y], 0u);

    // Two empty regions agree in size, so they get past the size comparison and are refused for
    // having no columns. The outside region would end at column 4 + 8 = 12 of an image 8 wide.
    panorama_region_t narrow{&b, 0, 0, w - 1, h}, empty{&a, 0, 0, 0, h}, empty_b{&b, 0, 0, 0, h},
        outside{&b, 4, 0, w, h};
    EXPECT_EQ(panorama_core_find_seam(nullptr, mask.data(), &ra, &rb), PANO_ERR_NULL);
    EXPECT_EQ(panorama_core_find_seam(path, mask.data(), &ra, &narrow), PANO_ERR_ARGUMENT);
    EXPECT_EQ(panorama_core_find_seam(path, mask.data(), &empty, &empty_b), PANO_ERR_FORMAT);
    EXPECT_EQ(panorama_core_find_seam(path, mask.data(), &ra, &outside), PANO_ERR_ARGUMENT);
    PanoImg_Destroy(&a);
    PanoImg_Destroy(&b);
}

TEST(PanoramaComposition, ASeamBeyondTheOutputsEndBlendsOnlyWhatTheOutputHolds)
{
    // Three 256-wide frames at x = 0, 10, 13: the output is 256 wide, so the
    // last frame shows only 243 columns, while its seam is drawn to column
    // 245, the one place its overlap matches. Its chroma ramp must end with
    // the output row, not spill into the start of the next one.
    Composed c(256, 32, {0, 0, 200}, {{0, 0, 0}, {10, 0, 1}, {3, 0, 1}});
    // The matching column gives the last frame its zero-cost seam. The ramp around it spans frame
    // columns 239 to 250, across the output's end at 243. Chroma of 60 against 128 would make a
    // spill visible.
    PanoImg& last = c.core.pProject[2];
    for (int y = 0; y < 32; ++y) last.data[y * 256 + 245] = 0;
    std::memset(last.data + 256 * 32, 60, 256 * 16);
    ASSERT_EQ(panorama_core_panorama(&c.core, 3, &c.out), PANO_OK);
    ASSERT_EQ(c.out.width, 256);
    const uint8_t* chroma = c.out.data + 256 * 32;
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(chroma[r * 256 + 0], 128) << r;  // only frame 0 reaches the first columns
        EXPECT_EQ(chroma[r * 256 + 1], 128) << r;
    }
}

#if TEZ_HAVE_SSE2
TEST(PanoramaComposition, VectorSeamRowsEqualScalar)
{
    std::mt19937 rng(5);
    // Widths just below, at and above 16 exercise full vectors and the leftover columns; widths 1
    // and 2 leave pixels without a neighbour on one or both sides.
    for (int w : {1, 2, 5, 6, 7, 15, 16, 17, 33, 380, 577}) {
        std::vector<uint8_t> a(w), b(w), m(w);
        std::vector<uint32_t> above(w), c1(w), c2(w);
        for (int x = 0; x < w; ++x) {
            a[x] = static_cast<uint8_t>(rng());
            b[x] = static_cast<uint8_t>(rng());
            m[x] = (rng() % 4 == 0) ? 255 : 0;
            above[x] = rng() % 300000;
        }
        panorama_seam_costs_scalar(a.data(), b.data(), m.data(), w, c1.data());
        panorama_seam_costs_sse2(a.data(), b.data(), m.data(), w, c2.data());
        ASSERT_EQ(c1, c2) << w;
        // Accumulation updates the cost row in place, so both versions start from the rows just
        // found equal.
        panorama_seam_accumulate_scalar(above.data(), c1.data(), w);
        panorama_seam_accumulate_sse2(above.data(), c2.data(), w);
        ASSERT_EQ(c1, c2) << w;
    }
}
#endif

TEST(PanoramaComposition, RefusesUnalignedFramesAndHonoursCancel)
{
    Composed c(256, 32, {50, 60}, {{0, 0, 0}, {100, 0, 1}});
    EXPECT_EQ(panorama_core_panorama(&c.core, -1, &c.out), PANO_OK);
    c.core.aligned[1] = 0;
    EXPECT_EQ(panorama_core_panorama(&c.core, 2, &c.out), PANO_ERR_FRAME_NOT_READY);
    c.core.aligned[1] = 1;
    c.core.cancel = 1;
    EXPECT_EQ(panorama_core_panorama(&c.core, 2, &c.out), PANO_ERR_CANCELLED);
    // A cancelled call clears the flag, so the calls below report their own errors instead of
    // another cancel.
    EXPECT_EQ(c.core.cancel, 0);
    // None of the calls so far, not even the accepted count of -1, has created an output.
    EXPECT_EQ(c.out.data, nullptr);
    EXPECT_EQ(panorama_core_panorama(&c.core, 2, nullptr), PANO_ERR_ARGUMENT);
    c.core.results[1] = {256, 0, -1};  // no column in common
    EXPECT_EQ(panorama_core_panorama(&c.core, 2, &c.out), PANO_ERR_FORMAT);
}

// Overlapping crops of one real scene go through the core's per-frame steps
// and the composition: the output starts with frame 0 and ends with the
// last frame, each as projected.
TEST(PanoramaComposition, RealSceneCropsComposeIntoOnePanorama)
{
    const std::string rel = "panorama/Xue-Mountain-Enterance/DSC_0175.jpg";
    TEZ_NEED_DATA(rel);
    tez_image scene{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &scene));
    const int w = 320, h = 240, step = 96, frames = 4;
    ASSERT_GE(scene.width, w + (frames - 1) * step);
    panorama_core_t core{};
    core.ratio = 70;
    ASSERT_EQ(panorama_core_prepare(&core, 1, w, h, w), PANO_OK);
    for (int k = 0; k < frames; ++k) {
        PanoImg f{};
        ASSERT_EQ(PanoImg_Create(&f, w, h, PANOIMG_FORMAT_NV12), PANO_OK);
        // Crop k starts at scene column 96 * k and scene row 100. The scene has its own stride,
        // while the frame is packed at w.
        for (int y = 0; y < h; ++y) std::memcpy(f.data + y * w, scene.data + (y + 100) * scene.stride + k * step, w);
        std::memset(f.data + w * h, 128, static_cast<size_t>(w * h / 2));
        ASSERT_EQ(panorama_core_add_frame(&core, k, &f, step, 0), PANO_OK) << k;
        // The core keeps its own projection, so the source frame can go at once.
        PanoImg_Destroy(&f);
    }
    tez_image_destroy(&scene);
    int x_last = 0, cy_last = 0, hi = 0;
    for (int k = 1; k < frames; ++k) {
        EXPECT_GT(core.results[k].dx, step) << k;  // the projection magnifies the centre
        EXPECT_LT(core.results[k].dx, step * 13 / 10) << k;
        EXPECT_GT(core.results[k].score, 1 << 27) << k;
        x_last += core.results[k].dx;
        cy_last += core.results[k].dy;
        // The output's first row is the lowest top edge among the frames, with frame 0 at 0.
        // Cumulative offsets 2, 1, 4 give hi = 4: output row 0 is then row 4 of frame 0 and row 0
        // of the last frame.
        hi = std::max(hi, cy_last);
    }
    PanoImg out{};
    ASSERT_EQ(panorama_core_panorama(&core, frames, &out), PANO_OK);
    EXPECT_EQ(core.g_nCount, frames);
    EXPECT_EQ(out.width, (w + x_last) & 0xFFF0);
    EXPECT_EQ(out.height % 16, 0);
    const PanoImg& first = core.pProject[0];
    const PanoImg& last = core.pProject[frames - 1];
    for (int r = 0; r < out.height; r += 17) {
        EXPECT_EQ(out.data[r * out.stride + 10], first.data[(r + hi) * first.stride + 10]) << r;
        // The width is cut to a multiple of 16, so the output's last column need not be the last
        // frame's. This maps it back into that frame.
        const int c = out.width - 1 - x_last;
        EXPECT_EQ(out.data[r * out.stride + out.width - 1], last.data[(r + hi - cy_last) * last.stride + c]) << r;
    }
    PanoImg_Destroy(&out);
    panorama_core_release(&core);
}

}  // namespace
