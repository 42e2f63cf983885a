// Skin-map builders of the GPU skin smoother: enlargement by 4 on the CPU
// and through the runtime's kernel, the box mean, the builders' coverage and
// the video enhancer's map.
#include <gtest/gtest.h>

#include <vector>

#include "krd_test_util.h"
#include "models/skin_models.h"

namespace {

// Checks maps that hold one skin weight from 0 to 128 per pixel, by comparing the builders with
// small hand-worked results or with each other. A Map owns its bytes and an image record that
// points into them; the builders are given the record and the tests read the bytes. Copying a Map
// copies the bytes but leaves the record's pointers on the source Map, so a copy serves as a
// snapshot. Tests that need a device build a krd_test::Module and read the map from its context,
// where a second build replaces the first.
struct Map {
    std::vector<uint8_t> bytes;
    krd_image_t image{};
    Map(int32_t w, int32_t h, int32_t pitch = 0)
    {
        if (!pitch) pitch = w;
        bytes.assign(size_t(pitch) * size_t(h), 0);
        image = {h, w, 1, pitch, 1, {0, 0, 0}, bytes.data(), bytes.data()};
    }
    uint8_t& at(int32_t x, int32_t y) { return bytes[size_t(y) * image.pitch + x]; }
};

TEST(KrdSkinmap, UpsizeBy4)
{
    Map q(2, 2);
    q.at(0, 0) = 0, q.at(1, 0) = 128, q.at(0, 1) = 128, q.at(1, 1) = 128;
    Map m(10, 10);
    krd_skinsmoother_upsize_by_4(&q.image, &m.image);
    // Samples four pixels apart are blended linearly: 0 to 128 climbs by 32 along row 0. One row
    // down, x = 1 lies a quarter of the way from 32 to 128, which gives 56.
    const uint8_t row0[] = {0, 32, 64, 96, 128, 128, 128, 128, 128, 128};
    const uint8_t row1[] = {32, 56, 80, 104, 128, 128, 128, 128, 128, 128};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(m.at(x, 0), row0[x]) << x;
        EXPECT_EQ(m.at(x, 1), row1[x]) << x;
        // Rows from 4 (sh - 1) on repeat row 4 sh - 5.
        for (int y = 4; y < 10; ++y) EXPECT_EQ(m.at(x, y), m.at(x, 3)) << x << "," << y;
    }
}

TEST(KrdSkinmap, BoxFilter)
{
    Map m(9, 8);
    for (size_t i = 0; i < m.bytes.size(); ++i) m.bytes[i] = uint8_t((i * 37) % 129);
    const Map before = m;
    EXPECT_EQ(krd_skinsmoother_box_filter(&m.image, 0, &m.image), 0);
    EXPECT_EQ(m.bytes, before.bytes);
    Map src = m;
    // src.image still points at m's bytes, so this filters m in place while src.bytes keeps the
    // unfiltered values that mean() reads.
    ASSERT_EQ(krd_skinsmoother_box_filter(&src.image, 1, &m.image), 0);
    auto mean = [&](int x0, int y0, int x1, int y1) {
        int s = 0, n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) s += src.at(x, y), ++n;
        // Four fraction bits give round-half-up: a sum of 10 over 4 pixels is 160 / 4 + 8 = 48,
        // and 48 >> 4 is 3.
        return ((s << 4) / n + 8) >> 4;
    };
    EXPECT_EQ(m.at(0, 0), mean(0, 0, 1, 1));
    EXPECT_EQ(m.at(4, 3), mean(3, 2, 5, 4));
    EXPECT_EQ(m.at(8, 7), mean(7, 6, 8, 7));
}

// The quarter map enlarged by the runtime's weightScaler is the CPU's enlargement.
TEST(KrdSkinmap, GpuEnlargementMatchesCpu)
{
    for (const int32_t w : {640, 100}) {
        const int32_t h = w == 640 ? 480 : 60;
        krd_test::Module m(0, w, h, krd_test::gpu_params(0));
        ASSERT_TRUE(m.ok);
        krd_test::fill_nv12(&m.nv12_in, 7);
        ASSERT_EQ(krd_skinsmoother_skinmap_preview_quarter(&m.nv12_in, 3, &m.ctx, &m.params), 0);
        const krd_image_t* map = m.ctx.skinmap;
        // Both runs write to the context's map, so the first result is copied out before the
        // second run.
        std::vector<uint8_t> gpu(map->data, map->data + size_t(map->pitch) * map->height);
        // 170 is above the largest weight, so a byte the second run leaves unwritten fails the
        // comparison.
        std::memset(map->data, 0xAA, gpu.size());
        krd_skinsmoother_params_t cpu = m.params;
        cpu.skinmap_method = 2;
        ASSERT_EQ(krd_skinsmoother_skinmap_preview_quarter(&m.nv12_in, 3, &m.ctx, &cpu), 0);
        int32_t skin = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(gpu[size_t(y) * map->pitch + x], map->data[size_t(y) * map->pitch + x]) << x << "," << y;
                ASSERT_LE(gpu[size_t(y) * map->pitch + x], 128);
                skin += gpu[size_t(y) * map->pitch + x] > 0;
            }
        // Two blank maps would match as well, so some skin has to be present.
        EXPECT_GT(skin, 0) << w;
    }
}

// Every builder fills the whole map, borders and odd sizes included.
TEST(KrdSkinmap, BuildersCoverTheMap)
{
    krd_nv12_image_t f{};
    ASSERT_EQ(krd_nv12_image_create(&f, 37, 23, 0, nullptr), 0);
    krd_test::fill_nv12(&f, 3);
    krd_image_t rgb{};
    static const uint32_t offsets[3] = {0, 1, 2};
    ASSERT_EQ(krd_image_create(&rgb, 23, 37, 3, 1, offsets, nullptr), 0);
    krd_test::fill_rgb(&rgb, 3);
    for (int method = 0; method < 4; ++method) {
        Map m(37, 23);
        // 238 is above 128, so a byte that a builder skips trips the limit check below.
        std::memset(m.bytes.data(), 0xEE, m.bytes.size());
        krd_skinsmoother_t ctx{};
        ctx.skinmap = &m.image;
        krd_skinsmoother_params_t p = krd_test::cpu_params(0);
        // Method 2 enlarges on the CPU, which this context needs because it has no device.
        p.skinmap_method = 2;
        if (method == 0) krd_skinsmoother_skinmap_preview_full(&f, 1, &m.image);
        if (method == 1) { EXPECT_EQ(krd_skinsmoother_skinmap_preview_half(&f, 1, &m.image), 0); }
        if (method == 2) { EXPECT_EQ(krd_skinsmoother_skinmap_preview_quarter(&f, 1, &ctx, &p), 0); }
        if (method == 3) { EXPECT_EQ(krd_skinsmoother_skinmap_image_half(&rgb, 1, &m.image), 0); }
        for (uint8_t b : m.bytes) ASSERT_LE(b, 128) << method;
    }
    krd_nv12_image_free(&f, false);
    krd_image_free(&rgb, false);
}

TEST(KrdSkinmap, VideoEnhancerLumaAsWeights)
{
    krd_test::Module m(0, 64, 16, {0, 4, 0, 0, 2, 1, 0});
    ASSERT_TRUE(m.ok);
    ASSERT_NE(m.ctx.quvo, nullptr);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 64; ++x) m.nv12_in.data[size_t(y) * m.nv12_in.pitch + x] = uint8_t(x < 16 ? 200 : x < 32 ? 127 : x < 48 ? 255 : 20);
    ASSERT_EQ(krd_skinsmoother_skinmap_preview_quvo(&m.nv12_in, &m.ctx), 0);
    krd_skinsmoother_skinmap_from_quvo(&m.nv12_in, &m.ctx);
    const uint8_t* row = m.ctx.skinmap->data + 5 * m.ctx.skinmap->pitch;
    // The weight is luma less 127: 200 gives 73, 127 gives 0 and 255 gives the full 128.
    EXPECT_EQ(row[0], 73);
    EXPECT_EQ(row[20], 0);
    EXPECT_EQ(row[40], 128);
    EXPECT_EQ(row[60], 0);  // below 127: no skin rather than a wrapped weight
    // The whole pipeline runs with the unit's map.
    EXPECT_EQ(m.run(5), 0);
}

}  // namespace
