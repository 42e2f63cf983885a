/*
 * Checks the cylindrical projection on the CPU, from the sample position of one pixel up to whole
 * NV12 frames. A small holder sets the frame geometry, builds the maps for it and frees everything
 * at the end; a test then fills the frame and projects it. The maps hold one base offset and 128
 * weights for eight neighbouring luma pixels, and some tests read them directly. Flat and ramp
 * images give results that can be predicted without a reference picture, and the vector kernel is
 * compared with the scalar one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "panorama/cylindrical_projection.h"
#include "panorama/pano_img.h"

namespace {

// A core prepared for one frame geometry, with the frame itself.
struct Projection {
    panorama_core_t core{};
    PanoImg frame{};
    PanoImg out{};
    // Must succeed before fill or a projection. Returns -100 when the frame cannot be made,
    // otherwise the status of the map builder. Call it once for each holder, since a second call
    // would overwrite the frame and the maps.
    int32_t build(int w, int h, int stride)
    {
        core.width = w;
        core.height = h;
        core.stride = stride;
        // With a null pointer the record gets a block of its own, laid out with the given stride.
        if (PanoImg_CreateRef(&frame, nullptr, w, h, stride, PANOIMG_FORMAT_NV12) != PANO_OK) return -100;
        return panorama_core_build_projection_maps(&core.maps, w, h, stride);
    }
    ~Projection()
    {
        panorama_core_free_projection_maps(&core.maps);
        PanoImg_Destroy(&frame);
        PanoImg_Destroy(&out);
    }
    void fill(uint8_t luma, uint8_t u, uint8_t v)
    {
        std::memset(frame.data, luma, static_cast<size_t>(frame.height) * frame.stride);
        uint8_t* chroma = frame.data + frame.height * frame.stride;
        // Fills the row padding too, in whole pairs: with a stride of 65 the last pair is bytes 62
        // and 63, and byte 64 stays as it was.
        for (int r = 0; r < frame.height / 2; ++r)
            for (int x = 0; x + 1 < frame.stride; x += 2) {
                chroma[r * frame.stride + x] = u;
                chroma[r * frame.stride + x + 1] = v;
            }
    }
};

TEST(CylindricalProjection, CylinderOfA1920Frame)
{
    // With 1920 / 32 = 60, the radius is 60 * 418 / 10 = 2508. The focal length is 60 * 345 / 10 =
    // 2070, held in sixteenths of a pixel as 33120. Positions use the same sixteenths.
    EXPECT_EQ(panorama_projection_radius(1920), 2508);
    EXPECT_EQ(panorama_projection_focal(1920), 33120);
    int32_t X0, Y0, X1, Y1;
    // The centre pair samples one pixel apart, about the source centre.
    panorama_projection_position(1920, 1080, 959, 539, &X0, &Y0);
    panorama_projection_position(1920, 1080, 960, 540, &X1, &Y1);
    EXPECT_EQ(X0, 16 * 960 - 16);
    EXPECT_EQ(X1, 16 * 960);
    EXPECT_EQ(Y0, 16 * 540 - 16);
    EXPECT_EQ(Y1, 16 * 540);
    // The outermost column samples about 857 pixels from the centre.
    panorama_projection_position(1920, 1080, 1919, 540, &X1, &Y1);
    // 959.5 columns off the centre the cylinder's depth is sqrt(2508² - 959.5²), about 2317, and
    // 959.5 * 2070 / 2317 is about 857.
    EXPECT_NEAR(X1 / 16.0 - 960, 857, 1);
    for (int x : {0, 17, 480, 958}) {
        int32_t Xa, Ya, Xb, Yb;
        panorama_projection_position(1920, 1080, x, 100, &Xa, &Ya);
        panorama_projection_position(1920, 1080, 1919 - x, 1079 - 100, &Xb, &Yb);
        // Mirrored pixels sample mirrored positions, so their sum is twice the centre (1920 - 1) /
        // 2, in sixteenths: 16 * 1919.
        EXPECT_EQ(Xa + Xb, 16 * 1920 - 16) << x;
        EXPECT_EQ(Ya + Yb, 16 * 1080 - 16) << x;
    }
}

TEST(CylindricalProjection, WidthIsRoundedDownToEight)
{
    Projection p;
    // The source keeps its stride of 1925, while the output is packed at the rounded width, 240
    // groups of eight.
    ASSERT_EQ(p.build(1925, 8, 1925), PANO_OK);
    EXPECT_EQ(p.core.maps.width, 1920);
    p.fill(60, 1, 2);
    ASSERT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, &p.out), PANO_OK);
    EXPECT_EQ(p.out.width, 1920);
    EXPECT_EQ(p.out.stride, 1920);
    EXPECT_EQ(p.out.height, 8);
}

TEST(CylindricalProjection, FlatFrameStaysFlatWithoutBorder)
{
    Projection p;
    ASSERT_EQ(p.build(640, 480, 640), PANO_OK);
    p.fill(100, 50, 200);
    ASSERT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, &p.out), PANO_OK);
    for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(p.out.data[i], 100) << i % 640 << "," << i / 640;
    for (int i = 640 * 480; i < p.out.size; i += 2) {
        ASSERT_EQ(p.out.data[i], 50);
        ASSERT_EQ(p.out.data[i + 1], 200);
    }
    // Every pixel's 16 weights make one bilinear sample.
    for (int64_t g = 0; g < 480 * 80; ++g)
        for (int j = 0; j < 8; ++j) {
            int sum = 0;
            // Weights are interleaved: tap tc of pixel j lies at tc * 8 + j within the group's
            // 128. A sum of 256 is one in fixed point, which is why a flat frame keeps its exact
            // value.
            for (int tc = 0; tc < 16; ++tc) sum += p.core.maps.luma_weights[g * 128 + tc * 8 + j];
            ASSERT_EQ(sum, 256) << g << " " << j;
        }
}

TEST(CylindricalProjection, CentreIsMagnifiedAndMirrored)
{
    // A horizontal ramp: the centre's slope falls by the magnification, and
    // mirrored columns read mirrored values.
    Projection p;
    ASSERT_EQ(p.build(640, 64, 640), PANO_OK);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 640; ++x) p.frame.data[y * 640 + x] = static_cast<uint8_t>(x * 255 / 639);
    ASSERT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, &p.out), PANO_OK);
    const uint8_t* row = p.out.data + 32 * 640;
    // Whole grey levels over 40 columns can shift the slope by 1 / 40 = 0.025, hence the tolerance
    // of 0.03. The magnification 1.21 is 836 / 690, the radius over the focal length for a width
    // of 640.
    double slope = (row[340] - row[300]) / 40.0;
    EXPECT_NEAR(slope, (255.0 / 639) / 1.21, 0.03);
    for (int x : {5, 100, 250}) EXPECT_NEAR(row[x] + row[639 - x], 255, 2) << x;
}

#if TEZ_HAVE_SSE2
TEST(CylindricalProjection, VectorGroupsEqualScalar)
{
    Projection p;
    // The stride is larger than the width, so mixing up the two would show.
    ASSERT_EQ(p.build(320, 96, 336), PANO_OK);
    std::mt19937 rng(3);
    for (int i = 0; i < p.frame.size; ++i) p.frame.data[i] = static_cast<uint8_t>(rng());
    const int groups = 40;
    std::vector<uint8_t> a(320), b(320);
    int compared = 0;
    for (int y = 0; y < 96; ++y) {
        const uint32_t* base = p.core.maps.luma_base + y * groups;
        const uint16_t* w = p.core.maps.luma_weights + y * groups * 128;
        // Only groups whose 4 × 16-byte window lies in the block go the vector way.
        bool inside = true;
        for (int g = 0; g < groups; ++g) {
            // Bases are stored unsigned but can lie before the block, so they are read back as
            // signed.
            int64_t b0 = static_cast<int32_t>(base[g]);
            inside = inside && b0 >= 0 && b0 + 3 * 336 + 16 <= p.frame.size;
        }
        // The kernels take a whole row of groups at once, so one group outside the block rules out
        // the row.
        if (!inside) continue;
        panorama_project_luma_groups_scalar(p.frame.data, 336, base, w, groups, a.data());
        panorama_project_luma_groups_sse2(p.frame.data, 336, base, w, groups, b.data());
        ASSERT_EQ(a, b) << y;
        ++compared;
    }
    // Keeps the test from passing with hardly any of the 96 rows compared.
    EXPECT_GT(compared, 80);
    ASSERT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, &p.out), PANO_OK);
}
#endif

TEST(CylindricalProjection, OddStrideKeepsChromaPairsInOrder)
{
    Projection p;
    // Chroma starts at byte 65 * 32 = 2080, so its second row starts at the odd byte 2145. Which
    // byte of a pair comes first has to be counted from the row's start, not from the address.
    ASSERT_EQ(p.build(64, 32, 65), PANO_OK);
    p.fill(10, 50, 200);
    ASSERT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, &p.out), PANO_OK);
    for (int i = 64 * 32; i < p.out.size; i += 2) {
        ASSERT_EQ(p.out.data[i], 50) << i;
        ASSERT_EQ(p.out.data[i + 1], 200) << i;
    }
}

TEST(CylindricalProjection, OddHeightLastRowSamplesTheFirstPixelWithinTheBlock)
{
    // Its positions are all (0, 0), so each group's base lies before the
    // block: only the taps with weight are read.
    Projection p;
    ASSERT_EQ(p.build(64, 33, 64), PANO_OK);
    p.fill(0, 128, 128);
    // The only luma byte that is not zero, so a 90 in the output proves that this pixel was
    // sampled.
    p.frame.data[0] = 90;
    ASSERT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, &p.out), PANO_OK);
    const uint8_t* last = p.out.data + 32 * 64;
    for (int x = 0; x < 64; ++x) EXPECT_EQ(last[x], (x % 8) >= 4 ? 90 : 0) << x;
}

TEST(CylindricalProjection, RefusesWhatItCannotProject)
{
    panorama_projection_maps_t maps{};
    EXPECT_EQ(panorama_core_build_projection_maps(nullptr, 64, 8, 64), PANO_ERR_NULL);
    EXPECT_EQ(panorama_core_build_projection_maps(&maps, 0, 8, 64), PANO_ERR_ARGUMENT);
    EXPECT_EQ(panorama_core_build_projection_maps(&maps, 64, 8, 0), PANO_ERR_ARGUMENT);
    EXPECT_EQ(panorama_core_build_projection_maps(&maps, 24, 8, 24), PANO_ERR_ARGUMENT);  // radius 0
    EXPECT_EQ(panorama_core_build_projection_maps(&maps, 64, 8, 63), PANO_ERR_ARGUMENT);
    EXPECT_EQ(maps.luma_base, nullptr);
    panorama_core_free_projection_maps(nullptr);

    Projection p;
    ASSERT_EQ(p.build(64, 8, 64), PANO_OK);
    EXPECT_EQ(panorama_core_project_cylindrical(nullptr, &p.frame, &p.out), PANO_ERR_NULL);
    EXPECT_EQ(panorama_core_project_cylindrical(&p.core, &p.frame, nullptr), PANO_ERR_NULL);
    // A shallow copy that shares the frame's block; it must not be destroyed.
    PanoImg other = p.frame;
    other.format = PANOIMG_FORMAT_NV21;
    EXPECT_EQ(panorama_core_project_cylindrical(&p.core, &other, &p.out), PANO_ERR_FORMAT);
    other = p.frame;
    other.size -= 1;
    EXPECT_EQ(panorama_core_project_cylindrical(&p.core, &other, &p.out), PANO_ERR_ARGUMENT);
    other = p.frame;
    other.height = 6;
    EXPECT_EQ(panorama_core_project_cylindrical(&p.core, &other, &p.out), PANO_ERR_ARGUMENT);
    // Shares its map pointers with p.core, which remains the one to free them.
    panorama_core_t bare = p.core;
    bare.width = 7;
    EXPECT_EQ(panorama_core_project_cylindrical(&bare, &p.frame, &p.out), PANO_ERR_ARGUMENT);
    bare = p.core;
    bare.maps.luma_weights = nullptr;
    EXPECT_EQ(panorama_core_project_cylindrical(&bare, &p.frame, &p.out), PANO_ERR_NULL);
    EXPECT_EQ(p.out.data, nullptr);
}

}  // namespace
