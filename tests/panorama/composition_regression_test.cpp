// A seam lying past the part of a frame the output still holds once made
// the chroma ramp write beyond its stretch, into the next chroma row and past
// the output's block on the last one (found by fuzzing).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "panorama/pano_composition.h"
#include "panorama/pano_img.h"

namespace {

TEST(PanoramaCompositionRegression, SeamPastTheOutputsEndBlendsOnlyInsideIt)
{
    const int w = 64, h = 16, out_w = 40, dx = 12;
    panorama_core_t core{};
    core.order = 1;
    core.width = w;
    core.half_width = w / 2;
    core.height = h;
    core.half_height = h / 2;
    core.margin = 1;
    core.g_nCount = 2;
    const uint8_t chroma[2] = {100, 200};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(PanoImg_Create(&core.pProject[k], w, h, PANOIMG_FORMAT_NV12), PANO_OK);
        std::memset(core.pProject[k].data, 50 + 100 * k, size_t(w) * h);
        std::memset(core.pProject[k].data + w * h, chroma[k], size_t(w) * (h / 2));
        core.aligned[k] = core.projected[k] = 1;
    }
    core.results[1] = {dx, 0, 1};
    // The overlap is 52 columns wide; the output keeps only 28 of frame 1's.
    std::vector<uint32_t> path(h, 40);
    panorama_seam_t seams[PANO_MAX_FRAMES] = {};
    seams[1] = {path.data(), h};
    PanoImg out{};
    ASSERT_EQ(PanoImg_Create(&out, out_w, h, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(panorama_core_blend_seams(&core, core.pProject, &out, core.results, seams, 0), PANO_OK);
    // Left of frame 1 every chroma byte is frame 0's.
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < dx; ++c) EXPECT_EQ(out.data[out_w * h + r * out_w + c], chroma[0]) << r << "," << c;
    PanoImg_Destroy(&out);
    for (int k = 0; k < 2; ++k) PanoImg_Destroy(&core.pProject[k]);
}

}  // namespace
