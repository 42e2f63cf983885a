// The GPU stitching core on the CPU runtime: device, kernels, shared
// memories and the shift of one frame against the previous one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "panorama/pano_krd_core.h"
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

TEST(PanoKrdCore, MeasuresTheShiftOfTheNewestFrame)
{
    Core c;
    const int w = 1280, h = 720, dx = 300, dy = 6;
    ASSERT_EQ(PanoCore_Prepare(c.core, PANO_DIR_RIGHT, w, h), 0);
    uint32_t pitch = 0, size = 0;
    ASSERT_EQ(c.core->device->GetSurface2DInfo(w, h, KX_FORMAT_NV12, &pitch, &size), 0);
    c.work = {static_cast<uint8_t*>(tez_calloc_aligned(1, size, 4096)), size, w, h, tez_image_format_nv12,
              static_cast<int32_t>(pitch), 0};
    ASSERT_EQ(_panoInitializeMemories(c.core, &c.work), 0);
    EXPECT_EQ(c.core->canvas.width, static_cast<int32_t>(w * 4.5f));
    EXPECT_EQ(c.core->projected[0].stride, static_cast<int32_t>(pitch));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.core->half[1].data) % 4096, 0u);
    // Slot 0 holds the previous frame, slot 1 the newest, which lies at
    // (dx, dy) in the previous one.
    for (int s = 0; s < 2; ++s) {
        tez_image& img = c.core->projected[s];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.data[y * img.stride + x] = static_cast<uint8_t>(s ? scene(x + dx, y + dy) : scene(x, y));
    }
    c.core->cur = 0;
    ASSERT_EQ(_panoKRDRunHorizontalProfiler(c.core), 0);
    c.core->cur = 1;
    c.core->prev = 0;
    pano_shift_t shift{0, 0};
    ASSERT_EQ(_panoKRDRun1DAlignment(c.core, &shift), 0);
    EXPECT_EQ(shift.dx, dx);
    ASSERT_EQ(_panoKRDRunVertical1DAlignment(c.core, &shift), 0);
    EXPECT_EQ(shift.dy, dy);
}

}  // namespace
