// The GPU stitching core on the CPU runtime: device, kernels, shared
// memories and the shift of one frame against the previous one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "panorama/cylindrical_projection.h"
#include "panorama/pano_krd_core.h"
#include "pano_test_scenes.h"
#include "test_util.h"

namespace {

double scene(double x, double y)
{
    return 128 + 40 * std::sin(x * 0.013) + 30 * std::sin(x * 0.047 + 1) + 20 * std::cos(y * 0.021) +
           15 * std::sin(y * 0.067 + 2) + 10 * std::sin((x + y) * 0.09);
}

TEST(PanoKrdCore, CandidatesOfTheShiftSearches)
{
    const struct { int lo, hi, start, step, count; } table[] = {
        {192, 704, 193, 1, 511},   // a 1280-wide frame: exactly 512 loses one
        {600, 2200, 600, 4, 400},  // a 4000-wide frame
        {144, 288, 144, 1, 144},   // vertical, 720 rows: dy = k - 72
        {10, 10, 10, 1, 0},
    };
    for (const auto& t : table) {
        int32_t start, step, count;
        pano_krd_candidates(t.lo, t.hi, &start, &step, &count);
        EXPECT_EQ(start, t.start) << t.lo;
        EXPECT_EQ(step, t.step) << t.lo;
        EXPECT_EQ(count, t.count) << t.lo;
    }
}

struct Core {
    PanoCore* core = nullptr;
    tez_image work{};
    Core() { EXPECT_EQ(_panoKRDCreateDevice(&core), 0); }
    ~Core()
    {
        _panoKRDDestroyContext(core);
        tez_free_aligned(work.data);
    }
};

TEST(PanoKrdCore, WithoutTheRuntimeNoCoreIsMade)
{
    tez_test::LogCapture capture;
    PanoCore* core = reinterpret_cast<PanoCore*>(1);
    EXPECT_EQ(pano_krd_create_device_from(&core, "kxrt64-missing.dll"), tez_err_not_supported);
    EXPECT_EQ(core, nullptr);
    EXPECT_TRUE(capture.has_error("tez_krd_load(-2)"));
    EXPECT_TRUE(capture.has_error("KRD device creation error"));
}

TEST(PanoKrdCore, PreparesItsKernelsForEachCapture)
{
    Core c;
    ASSERT_NE(c.core, nullptr);
    ASSERT_NE(c.core->device, nullptr);
    ASSERT_NE(c.core->program, nullptr);
    ASSERT_EQ(PanoCore_Prepare(c.core, PANO_DIR_RIGHT, 1280, 720), 0);
    EXPECT_EQ(c.core->kernels_ready, 1);
    EXPECT_EQ(c.core->proj_width, 1280);
    EXPECT_EQ(c.core->seam_margin, 32);
    EXPECT_NE(c.core->projection_space, nullptr);
    ASSERT_EQ(PanoCore_Prepare(c.core, PANO_DIR_DOWN, 1280, 720), 0);
    EXPECT_EQ(c.core->proj_width, 720);
    EXPECT_EQ(c.core->proj_height, 1280);
    EXPECT_EQ(c.core->kernels_ready, 1);
    _panoKRDReleaseResources(c.core);
    _panoKRDReleaseResources(c.core);  // each pointer is left null: a second release does nothing
    EXPECT_EQ(c.core->align_kernel, nullptr);
    EXPECT_EQ(c.core->kernels_ready, 0);
    _panoKRDDestroyContext(nullptr);
}

// A core prepared for 1280 × 720 RIGHT captures with its memories made.
struct Prepared : Core {
    uint32_t pitch = 0, size = 0;
    explicit Prepared(int w = 1280, int h = 720)
    {
        EXPECT_EQ(PanoCore_Prepare(core, PANO_DIR_RIGHT, w, h), 0);
        EXPECT_EQ(core->device->GetSurface2DInfo(w, h, KX_FORMAT_NV12, &pitch, &size), 0);
        work = {static_cast<uint8_t*>(tez_calloc_aligned(1, size, 4096)), size, w, h, tez_image_format_nv12,
                static_cast<int32_t>(pitch), 0};
        EXPECT_EQ(_panoInitializeMemories(core, &work), 0);
    }
    // The seam frame 0 leaves: zero positions over the whole height.
    void first_seam(int slot)
    {
        core->seams[slot] = {static_cast<int32_t*>(tez_calloc(720, sizeof(int32_t))), 720};
        core->shifts[slot] = {0, 0};
    }
};

// The shift the searches find for two projected frames of `picture`: slot 0
// holds the previous frame, slot 1 the newest, which lies at (dx, dy) in the
// previous one.
pano_shift_t measure(Prepared& p, double (*picture)(double, double), int dx, int dy, const pano_shift_t* expected)
{
    const int w = p.work.width, h = p.work.height;
    for (int s = 0; s < 2; ++s) {
        tez_image& img = p.core->projected[s];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.data[y * img.stride + x] = static_cast<uint8_t>(s ? picture(x + dx, y + dy) : picture(x, y));
    }
    p.core->cur = 0;
    EXPECT_EQ(_panoKRDRunHorizontalProfiler(p.core), 0);
    p.core->cur = 1;
    p.core->prev = 0;
    pano_shift_t shift{0, 0};
    EXPECT_EQ(_panoKRDRun1DAlignment(p.core, &shift, expected), 0);
    EXPECT_EQ(_panoKRDRunVertical1DAlignment(p.core, &shift, expected), 0);
    return shift;
}

TEST(PanoKrdCore, MeasuresTheShiftOfTheNewestFrame)
{
    Prepared p;
    EXPECT_EQ(p.core->canvas.width, static_cast<int32_t>(1280 * 4.5f));
    EXPECT_EQ(p.core->projected[0].stride, static_cast<int32_t>(p.pitch));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.core->half[1].data) % 4096, 0u);
    const pano_shift_t shift = measure(p, scene, 300, 6, nullptr);
    EXPECT_EQ(shift.dx, 300);
    EXPECT_EQ(shift.dy, 6);
}

// On 640 x 480 frames the fixed windows hold dx 96 ... 351 and dy -48 ... 47.
// A shift outside them is found where the expected shift says it is; one
// inside them is found there whatever the expected shift.
TEST(PanoKrdCore, SearchesCoverTheExpectedShift)
{
    Prepared p(640, 480);
    const struct {
        int dx, dy;
        pano_shift_t expected;
    } cases[] = {
        {200, 6, {200, 6}},     // inside: the widened parts lose
        {200, 6, {0, 0}},       // widened below
        {200, 6, {500, 40}},    // widened above on both axes
        {450, 0, {450, 0}},     // 70 % of the width: beyond the fixed window
        {400, 4, {330, 0}},     // the caller's offset somewhat short
        {60, 0, {60, 0}},       // under 15 %
        {200, 80, {200, 80}},   // a sixth of the height
        {200, -80, {200, -80}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.dx) + ", " + std::to_string(t.dy) + " expected " +
                     std::to_string(t.expected.dx) + ", " + std::to_string(t.expected.dy));
        const pano_shift_t found = measure(p, scene, t.dx, t.dy, &t.expected);
        EXPECT_EQ(found.dx, t.dx);
        EXPECT_EQ(found.dy, t.dy);
        const pano_shift_t fixed = measure(p, scene, t.dx, t.dy, nullptr);
        const bool inside = t.dx >= 96 && t.dx < 352 && t.dy >= -48 && t.dy < 48;
        if (inside) {
            EXPECT_EQ(fixed.dx, found.dx);
            EXPECT_EQ(fixed.dy, found.dy);
        } else {
            EXPECT_TRUE(fixed.dx != t.dx || fixed.dy != t.dy) << "the fixed windows alone cannot reach it";
        }
    }
}

// A horizontal ramp: the profile cost grows with the distance from the true
// shift, so a search that stops short of it ends at a falling cost.
double ramp(double x, double) { return x / 6; }

// The true shift (560) lies beyond the window an expected shift of 250 asks
// for (186 ... 441): the widened part's cost is lowest at its outer end, which
// finds nothing, and the fixed window's shift stands, as without it.
TEST(PanoKrdCore, AWidenedSearchThatEndsOnAFallingCostKeepsTheFixedWindowsShift)
{
    Prepared p(640, 480);
    const pano_shift_t expected{250, 0};
    EXPECT_EQ(measure(p, ramp, 560, 0, &expected).dx, measure(p, ramp, 560, 0, nullptr).dx);
    EXPECT_EQ(measure(p, ramp, 560, 0, nullptr).dx, 351);
    const pano_shift_t near{520, 0};  // the window reaches past 560: found
    EXPECT_EQ(measure(p, ramp, 560, 0, &near).dx, 560);
}

// Frames of the scene panning right by 200 and drifting down by 60 rows (an
// eighth of the height, beyond the fixed vertical window) each, with expected
// shifts that say so: they are taken while half their rows stay common to
// all, and the first that would leave fewer is refused with the capture left
// as it was, so the output keeps at least half the height.
TEST(PanoKrdCore, AFrameDriftingOutOfTheCommonRowsIsNotTaken)
{
    Prepared p(640, 480);
    p.core->kernels_ready = 1;
    const pano_shift_t expected{200, 60};
    int32_t refused = 0;
    for (int32_t i = 0; i < 8 && !refused; ++i) {
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                p.work.data[y * p.work.stride + x] = static_cast<uint8_t>(scene(x + 200 * i, y + 60 * i));
        std::memset(p.work.data + 480 * p.work.stride, 128, static_cast<size_t>(240) * p.work.stride);
        const PanoCore before = *p.core;
        const int32_t r = PanoCore_AddInput(p.core, &p.work, i, i ? &expected : nullptr);
        if (r == PANO_ERR_TOO_MANY_FRAMES) {
            refused = i;
            EXPECT_EQ(p.core->cur, before.cur);
            EXPECT_EQ(p.core->canvas_x, before.canvas_x);
            EXPECT_EQ(p.core->canvas_y, before.canvas_y);
            EXPECT_EQ(p.core->valid_top, before.valid_top);
            EXPECT_EQ(p.core->seams[before.prev].positions, before.seams[before.prev].positions);
            const int32_t dy = p.core->shifts[p.core->cur].dy;
            EXPECT_LT(p.core->valid_bottom - (p.core->canvas_y + dy), 240) << "refused while half is common";
        } else {
            ASSERT_EQ(r, 0) << i;
        }
    }
    EXPECT_GE(refused, 3);
    EXPECT_GT(p.core->canvas_y, 48 * (refused - 1)) << "the fixed window alone cannot follow the drift";
    tez_image out{};
    ASSERT_EQ(_panoKRDCopyResult(p.core, refused, &out), 0);
    EXPECT_GE(out.height, 240 - 2);
    tez_image_destroy(&out);
}

TEST(PanoKrdCore, SeamOfAUniformOverlapRunsDownItsFirstFreeColumn)
{
    const struct { int dx, dy, count; } cases[] = {
        {384, 0, 720},   // half overlap 448 × 360, margins of 16
        {384, -3, 717},  // an odd overlap height: one entry more than twice 358
        {384, 5, 715},
    };
    for (const auto& t : cases) {
        Prepared p;
        for (int s = 0; s < 2; ++s) std::memset(p.core->half[s].data, 100, p.core->half[s].size);
        p.core->cur = 1;
        p.core->prev = 0;
        p.first_seam(0);
        p.core->shifts[1] = {t.dx, t.dy};
        ASSERT_EQ(_panoKRDPrepareSeamMasks(p.core), 0);
        const pano_krd_seam_t& seam = p.core->seams[1];
        ASSERT_EQ(seam.count, t.count) << t.dy;
        for (int r = 0; r < seam.count; ++r) ASSERT_EQ(seam.positions[r], 32) << r;
    }
}

TEST(PanoKrdCore, SeamSearchRefusesBadRegions)
{
    tez_image a{};
    ASSERT_EQ(tez_image_create(&a, 8, 4, 8, tez_image_format_gray, 0), tez_success);
    int32_t seam[4];
    uint8_t mask[32] = {};
    pano_krd_region_t ra{&a, 0, 0, 8, 4}, narrow{&a, 0, 0, 7, 4}, empty{&a, 0, 0, 0, 4}, outside{&a, 2, 0, 8, 4};
    EXPECT_EQ(_panoKRDFindSeam(nullptr, mask, &ra, &ra), PANO_ERR_NULL);
    EXPECT_EQ(_panoKRDFindSeam(seam, mask, &ra, &narrow), PANO_ERR_ARGUMENT);
    EXPECT_EQ(_panoKRDFindSeam(seam, mask, &empty, &empty), PANO_ERR_FORMAT);
    EXPECT_EQ(_panoKRDFindSeam(seam, mask, &outside, &outside), PANO_ERR_ARGUMENT);
    ASSERT_EQ(_panoKRDFindSeam(seam, mask, &ra, &ra), PANO_OK);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(seam[r], 0);
    tez_image_destroy(&a);
}

TEST(PanoKrdCore, TwoFramesJoinInTheCanvasAndCropIntoTheOutput)
{
    Prepared p;
    const int w = 1280, h = 720, sx = 300, sy = 6;
    auto fill = [&](int ox, int oy) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.work.data[y * p.work.stride + x] = static_cast<uint8_t>(scene(x + ox, y + oy));
        std::memset(p.work.data + h * p.work.stride, 128, static_cast<size_t>(h / 2) * p.work.stride);
    };
    fill(0, 0);
    p.core->kernels_ready = 1;
    ASSERT_EQ(PanoCore_AddInput(p.core, &p.work, 0, nullptr), 0);
    fill(sx, sy);
    ASSERT_EQ(PanoCore_AddInput(p.core, &p.work, 1, nullptr), 0);
    const pano_shift_t shift = p.core->shifts[1];
    EXPECT_NEAR(shift.dx, pano_test::projected_offset(w, h, sx), 6);  // the projection magnifies the centre
    EXPECT_NEAR(shift.dy, sy, 3);
    EXPECT_EQ(p.core->canvas_x, shift.dx);
    EXPECT_EQ(p.core->cur, 0);  // the slots switched
    // Right of the seam's ramp the canvas shows the newest frame.
    const tez_image& frame1 = p.core->projected[1];
    const int r = 360, c = 1000;
    EXPECT_EQ(p.core->canvas.data[r * p.core->canvas.stride + shift.dx + c],
              frame1.data[(r - shift.dy) * frame1.stride + c]);

    tez_image out{};
    ASSERT_EQ(_panoKRDCopyResult(p.core, 2, &out), 0);
    EXPECT_EQ(out.width, (shift.dx + w) & ~1);
    EXPECT_EQ(out.stride, out.width);
    EXPECT_EQ(out.height % 2, 0);
    EXPECT_LT(out.height, h - std::abs(shift.dy) + 1);
    EXPECT_EQ(p.core->canvas.data, nullptr);  // the output owns the block
    tez_image_destroy(&out);
}

TEST(PanoKrdCore, FramesDriftingDownRaiseTheCommonTopAndTheCropLosesIt)
{
    Prepared p;
    std::vector<int32_t> zeros(720, 0);
    const pano_krd_seam_t seam{zeros.data(), 710};
    for (int i = 1; i <= 3; ++i) {
        p.core->cur = i & 1;
        p.core->prev = p.core->cur ^ 1;
        p.core->shifts[p.core->cur] = {200, 10};
        ASSERT_EQ(_panoKRDBlendIntoCanvas(p.core, &seam, i), 0);
        EXPECT_EQ(p.core->valid_top, 10 * i);
        EXPECT_EQ(p.core->valid_bottom, 720);
    }
    tez_image out{};
    ASSERT_EQ(_panoKRDCopyResult(p.core, 4, &out), 0);
    EXPECT_EQ(out.height, (720 - 30 - 1) & ~1);
    EXPECT_EQ(out.width, 600 + 1280);
    tez_image_destroy(&out);
}

// A runtime failure (here a projection kernel without threads, which the
// runtime refuses to enqueue) is an error line of the library's log, and
// nothing at all once logging is off.
TEST(PanoKrdCore, RuntimeFailuresGoThroughTheLibrarysLog)
{
    Prepared p(320, 240);
    p.core->kernels_ready = 1;
    p.core->projection_kernel->SetThreadCount(1);  // not the thread space's 20 x 15
    {
        tez_test::LogCapture log;
        tez_test::StdioCapture out;
        EXPECT_LT(PanoCore_AddInput(p.core, &p.work, 0, nullptr), 0);
        EXPECT_EQ(out.text(), "");
        EXPECT_TRUE(log.has_error("KX Enqueue error"));
        EXPECT_TRUE(log.has_error("PanoCore_AddInput_Error_Exit"));
    }
    tez_log_disable();
    tez_test::StdioCapture out;
    EXPECT_LT(PanoCore_AddInput(p.core, &p.work, 0, nullptr), 0);
    tez_log_enable();
    EXPECT_EQ(out.text(), "");
}

TEST(PanoKrdCore, AddInputRefusesWhatItCannotDo)
{
    Core c;
    tez_image work{};
    EXPECT_EQ(PanoCore_AddInput(c.core, &work, 10, nullptr), PANO_ERR_ARGUMENT);
    EXPECT_EQ(PanoCore_AddInput(c.core, &work, 0, nullptr), PANO_ERR_CORE_NOT_PREPARED);
    c.core->cancel = 1;
    EXPECT_EQ(PanoCore_AddInput(c.core, &work, 0, nullptr), PANO_ERR_CANCELLED);
}

}  // namespace
