// CPU domain-transform filter of the GPU skin smoother, the runtime's filter
// kernels held to it, and the half-resolution NV12 filtering.
#include <gtest/gtest.h>

#include <vector>

#include "krd_test_util.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform_steps.h"

namespace {

// Holds the filter to known results at several levels: single weights, flat and noisy frames, and
// exact equality between the GPU kernels and the CPU code. The CPU drivers serve as the reference,
// so their own behaviour is tested on plain records before the kernels are compared with them. The
// half-resolution tests check the two resizing steps alone and then the filter as a whole. Records
// made here without a device are freed with a false flag, and a module cleans up its own frames.
TEST(KrdFilter, WeightsAt1080p)
{
    // The value equals -sqrt(2) / 37.5.
    const float a = krd_dt::weight_param_a(37.5f);
    EXPECT_NEAR(a, -0.0377124f, 1e-6f);
    // This weight is inversely proportional to its argument: 0.143 * 0.0387828 and 0.5 * 0.0110919
    // both give 0.005546.
    EXPECT_NEAR(krd_dt::weight_param_b(5 * 0.0286f), -0.0387828f, 1e-6f);
    EXPECT_NEAR(krd_dt::weight_param_b(5 * 0.1f), -0.0110919f, 1e-6f);
    // The expected rate agrees with exp(2a) = exp(-0.0754248).
    EXPECT_NEAR(krd_dt::uv_weight_rate(a), 0.92735f, 1e-5f);
    int16_t table[krd_dt::kImageTableSize];
    krd_dt::image_table(a, krd_dt::weight_param_b(0.5f), table);
    // Entry 0 agrees with 128 * exp(a) = 123.26, cut to 123.
    EXPECT_EQ(table[0], 123);
}

krd_image_t rgb_frame(int32_t w, int32_t h)
{
    static const uint32_t offsets[3] = {0, 1, 2};
    krd_image_t f{};
    // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a frame. Height is passed before width.
    EXPECT_EQ(krd_image_create(&f, h, w, 3, 1, offsets, nullptr), 0);
    return f;
}

TEST(KrdFilter, ImageDriver)
{
    krd_image_t in = rgb_frame(40, 30), out = rgb_frame(40, 30);
    std::memset(in.data, 77, size_t(in.pitch) * 30);
    ASSERT_EQ(krd_domain_transform_filter_image(&in, &in, 1.0f, 0.5f, &out), 0);
    for (int i = 0; i < in.pitch * 30; ++i) ASSERT_EQ(out.data[i], 77);

    // An edge survives while the noise beside it is smoothed.
    krd_test::fill_rgb(&in, 5);
    ASSERT_EQ(krd_domain_transform_filter_image(&in, &in, 5.0f, 0.5f, &out), 0);
    // Range of the first channel over columns x0 to x1 - 1, leaving out five rows at the top and
    // bottom.
    auto spread = [](const krd_image_t& f, int x0, int x1) {
        int lo = 255, hi = 0;
        for (int y = 5; y < 25; ++y)
            for (int x = x0; x < x1; ++x) lo = std::min<int>(lo, f.data[y * f.pitch + 3 * x]), hi = std::max<int>(hi, f.data[y * f.pitch + 3 * x]);
        return hi - lo;
    };
    EXPECT_LT(spread(out, 4, 22), spread(in, 4, 22));
    // Columns 10 and 35 lie on opposite sides of the edge, so a filter that blurred across it
    // would shrink this difference.
    EXPECT_GT(out.data[15 * out.pitch + 3 * 10] - out.data[15 * out.pitch + 3 * 35], 60);

    // Another size or channel count: -1, nothing written.
    krd_image_t small = rgb_frame(39, 30);
    // The value 9 is a marker that shows any write to the refused output, which is one column
    // narrower than the input.
    std::memset(small.data, 9, size_t(small.pitch) * 30);
    EXPECT_EQ(krd_domain_transform_filter_image(&in, &in, 5.0f, 0.5f, &small), -1);
    for (int i = 0; i < small.pitch * 30; ++i) ASSERT_EQ(small.data[i], 9);
    for (krd_image_t* f : {&in, &out, &small}) krd_image_free(f, false);
}

TEST(KrdFilter, PreviewDriverOnFlatAndNarrowFrames)
{
    // The odd size rounds its chroma up; the other two have a single column or row, so one pass
    // has no neighbour to work with.
    for (const auto& size : {std::pair<int, int>{33, 17}, {1, 9}, {9, 1}}) {
        krd_nv12_image_t in{}, out{};
        ASSERT_EQ(krd_nv12_image_create(&in, size.first, size.second, 0, nullptr), 0);
        ASSERT_EQ(krd_nv12_image_create(&out, size.first, size.second, 0, nullptr), 0);
        std::memset(in.data, 90, in.y_size);
        std::memset(in.data + in.y_size, 120, in.uv_size);
        ASSERT_EQ(krd_domain_transform_filter_preview(&in, &in, 2.0f, 0.2f, &out), 0);
        // (1 - w) v + w v stays v for every weight.
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) ASSERT_EQ(out.data[y * out.pitch + x], 90);
        // Chroma rows are counted in pairs, because with 33 columns they hold 17 pairs, 34 bytes,
        // one more than the luma width.
        for (int j = 0; j < in.chroma_height; ++j)
            for (int i = 0; i < 2 * in.chroma_width; ++i) ASSERT_EQ(out.data[out.y_size + j * out.pitch + i], 120);
        krd_nv12_image_free(&in, false);
        krd_nv12_image_free(&out, false);
    }
}

// The runtime's filter kernels compute the CPU filter's values exactly.
TEST(KrdFilter, GpuFilterEqualsCpuFilter)
{
    for (const auto& size : {std::pair<int, int>{100, 60}, {67, 45}}) {
        krd_test::Module m(0, size.first, size.second, krd_test::gpu_params(0));
        ASSERT_TRUE(m.ok);
        krd_test::fill_nv12(&m.nv12_in, 11);
        const float sigma_s = 1.95f, sigma_r = 0.143f;
        // No output is passed: the kernels write to the surface bound when the module was set up,
        // which is the memory of m.nv12_out.
        ASSERT_EQ(krd_skinsmoother_filter_preview_gpu(&m.nv12_in, &m.nv12_in, sigma_s, sigma_r, &m.ctx), 0);
        // The call returns with work still queued. Reading the output before the vertical pass
        // ends could give unfinished pixels.
        m.ctx.event_vertical->Wait(KX_WAIT_FOREVER);
        // The events are left to the caller and are destroyed only after the wait.
        for (KxEvent** e : {&m.ctx.event_horizontal_bwd, &m.ctx.event_horizontal_fwd, &m.ctx.event_vertical})
            m.ctx.queue->DestroyEvent(e);
        krd_nv12_image_t cpu{};
        ASSERT_EQ(krd_nv12_image_create(&cpu, size.first, size.second, 0, nullptr), 0);
        ASSERT_EQ(krd_domain_transform_filter_preview(&m.nv12_in, &m.nv12_in, sigma_s, sigma_r, &cpu), 0);
        int changed = 0;
        for (int y = 0; y < size.second; ++y)
            for (int x = 0; x < size.first; ++x) {
                // Each side is indexed with its own pitch, since the CPU record is made without a
                // device and its rows may be shorter.
                ASSERT_EQ(m.nv12_out.data[y * m.nv12_out.pitch + x], cpu.data[y * cpu.pitch + x]) << x << "," << y;
                changed += cpu.data[y * cpu.pitch + x] != m.nv12_in.data[y * m.nv12_in.pitch + x];
            }
        for (int j = 0; j < cpu.chroma_height; ++j)
            for (int i = 0; i < 2 * cpu.chroma_width; ++i)
                ASSERT_EQ(m.nv12_out.data[m.nv12_out.y_size + j * m.nv12_out.pitch + i], cpu.data[cpu.y_size + j * cpu.pitch + i]) << i << "," << j;
        // Equality alone would also hold if neither side filtered anything, so over half of the
        // luma must change.
        EXPECT_GT(changed, size.first * size.second / 2);
        krd_nv12_image_free(&cpu, false);
    }
    // Three-byte frames whose rows fill the device pitch.
    krd_test::Module m(1, 128, 40, krd_test::gpu_params(1));
    ASSERT_TRUE(m.ok);
    // 128 * 3 = 384 is already a multiple of 64, so rows have no padding. Padding would be
    // filtered by the kernels too and exact equality could not be expected.
    ASSERT_EQ(m.rgb_in.pitch, 384);
    krd_test::fill_rgb(&m.rgb_in, 12);
    ASSERT_EQ(krd_skinsmoother_filter_image_gpu(&m.rgb_in, 2.5f, 0.5f, &m.ctx), 0);
    krd_image_t cpu = rgb_frame(128, 40);
    ASSERT_EQ(krd_domain_transform_filter_image(&m.rgb_in, &m.rgb_in, 2.5f, 0.5f, &cpu), 0);
    for (int y = 0; y < 40; ++y)
        for (int i = 0; i < 384; ++i) ASSERT_EQ(m.rgb_out.data[y * 384 + i], cpu.data[y * cpu.pitch + i]) << i << "," << y;
    krd_image_free(&cpu, false);
}

TEST(KrdHalf, DownsizeAndResidualEnlargement)
{
    // A 10-pixel-wide source (5 chroma pairs) gives 3 pairs, the last the
    // vertical mean of source pair 4.
    krd_nv12_image_t src{}, dst{};
    ASSERT_EQ(krd_nv12_image_create(&src, 10, 4, 0, nullptr), 0);
    ASSERT_EQ(krd_nv12_image_create(&dst, 5, 2, 0, nullptr), 0);
    // The product wraps at 256 and makes neighbouring bytes differ, so a wrong source position
    // shows up in the means.
    for (uint32_t i = 0; i < src.total_size; ++i) src.data[i] = uint8_t(i * 7);
    krd_skinsmoother_downsize_nv12_by_2(&src, &dst);
    EXPECT_EQ(dst.chroma_width, 3);
    const uint8_t* c = src.data + src.y_size;
    // Byte 8 is the U of pair 4, which has no right neighbour, so only two rows are averaged: (80
    // + 150 + 1) >> 1 = 115.
    EXPECT_EQ(dst.data[dst.y_size + 4], (c[8] + c[src.pitch + 8] + 1) >> 1);
    // U samples are two bytes apart, hence 0 and 2: (24 + 38 + 94 + 108 + 2) >> 2 = 66.
    EXPECT_EQ(dst.data[dst.y_size + 0], (c[0] + c[2] + c[src.pitch] + c[src.pitch + 2] + 2) >> 2);
    EXPECT_EQ(dst.data[0], (src.data[0] + src.data[1] + src.data[src.pitch] + src.data[src.pitch + 1] + 2) >> 2);

    // Signed means round halves away from zero: avg16(-1, 0) = -1, (1, 0) = 1, (-3, 0) = -2, (3, 0) = 2.
    const int16_t samples[] = {-1, 0, 1, 0, -3, 0, 3, 0};
    krd_nv12_image_t half{}, full{};
    // These records are filled by hand because they carry 16-bit samples: pitch and y_size count
    // samples here, not bytes, and the memory stays with the vectors.
    half.width = 2, half.height = 1, half.pitch = 2, half.chroma_width = 1, half.chroma_height = 1, half.y_size = 2;
    full.width = 4, full.height = 2, full.pitch = 4, full.chroma_width = 2, full.chroma_height = 1, full.y_size = 8;
    std::vector<int16_t> out(12, 99);
    const int16_t expected[] = {-1, 1, -2, 2};
    for (int k = 0; k < 4; ++k) {
        std::vector<int16_t> in = {samples[2 * k], samples[2 * k + 1], 0, 0};
        half.data = reinterpret_cast<uint8_t*>(in.data());
        full.data = reinterpret_cast<uint8_t*>(out.data());
        krd_skinsmoother_upsize_residual_by_2(&half, &full);
        // Sample 1 falls between the two inputs. Plain (a + b + 1) >> 1 would give -1 for (-3, 0),
        // where -2 is expected.
        EXPECT_EQ(out[1], expected[k]) << k;
    }
    krd_nv12_image_free(&src, false);
    krd_nv12_image_free(&dst, false);
}

TEST(KrdHalf, FlatFrameAndWrap)
{
    krd_nv12_image_t in{}, out{};
    ASSERT_EQ(krd_nv12_image_create(&in, 64, 48, 0, nullptr), 0);
    ASSERT_EQ(krd_nv12_image_create(&out, 64, 48, 0, nullptr), 0);
    // 254 is close to the top of a byte, so a residual of only 2 would wrap to 0. A flat frame
    // must come back unchanged in luma and chroma.
    std::memset(in.data, 254, in.total_size);
    ASSERT_EQ(krd_skinsmoother_filter_preview_half(&in, &in, 1.25f, 0.143f, &out), 0);
    for (uint32_t i = 0; i < in.total_size; ++i) ASSERT_EQ(out.data[i], 254);
    // A noisy frame is smoothed through its half-size residual.
    krd_test::fill_nv12(&in, 4);
    ASSERT_EQ(krd_skinsmoother_filter_preview_half(&in, &in, 1.25f, 0.143f, &out), 0);
    int changed = 0;
    for (uint32_t i = 0; i < in.y_size; ++i) changed += out.data[i] != in.data[i];
    EXPECT_GT(changed, int(in.y_size) / 2);
    krd_nv12_image_free(&in, false);
    krd_nv12_image_free(&out, false);
}

}  // namespace
