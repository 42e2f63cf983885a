// The GPU skin smoothing engine and its frame pipelines: the GPU class from
// create, agreement of the GPU and CPU variants of every step, frame kinds
// and sizes, and the pipelines' blend modes.
#include <gtest/gtest.h>

#include <vector>

#include "krd_test_util.h"
#include "skin_smoothing/skin_smoothing_krd.h"
#include "test_util.h"

namespace {

using skin_test::Frame;

struct GpuHandle {
    tez_skin_smoothing* h = nullptr;
    GpuHandle()
    {
        tez_config config;
        EXPECT_EQ(tez_skin_smoothing_get_default_config(&config), tez_success);
        config.gpu_requested = 1;
        EXPECT_EQ(tez_skin_smoothing_create(&config, &h), tez_success);
    }
    ~GpuHandle() { tez_skin_smoothing_destroy(h); }
    skin_smoothing_krd_t* engine() const
    {
        return dynamic_cast<skin_smoothing_krd_t*>(reinterpret_cast<tez_skin_smoothing_internal_t*>(h)->skin_smoothing);
    }
    tez_err run(const Frame& in, Frame* out) { return tez_skin_smoothing_run(h, &in.image, 0, nullptr, &out->image); }
};

Frame nv12_frame(int32_t w, int32_t h, int32_t stride = 0)
{
    Frame f(w, h, tez_image_format_nv12, stride);
    krd_nv12_image_t view{0, w, h, (w + 1) / 2, (h + 1) / 2, f.image.stride, 0, uint32_t(f.image.stride * h),
                          uint32_t(f.image.stride * h + 1), uint32_t(f.image.stride * h),
                          uint32_t(f.image.stride * ((h + 1) / 2)),
                          uint32_t(f.image.stride * (h + (h + 1) / 2)), f.pixels.data()};
    krd_test::fill_nv12(&view, 21);
    return f;
}

Frame rgba_frame(int32_t w, int32_t h)
{
    Frame f(w, h, tez_image_format_rgba32);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    krd_image_t view{h, w, 3, 3 * w, 1, {0, 1, 2}, rgb.data(), rgb.data()};
    krd_test::fill_rgb(&view, 22);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        std::memcpy(&f.pixels[4 * i], &rgb[3 * i], 3);
        f.pixels[4 * i + 3] = uint8_t(i);
    }
    return f;
}

// The all-CPU pipeline over the same frame: skin map, filter and blend.
std::vector<uint8_t> cpu_nv12(const Frame& in, int32_t strength)
{
    krd_test::Module m(0, in.image.width, in.image.height, krd_test::cpu_params(0));
    EXPECT_TRUE(m.ok);
    const int32_t h = in.image.height;
    for (int32_t r = 0; r < h + (h + 1) / 2; ++r)
        std::memcpy(m.nv12_in.data + size_t(r) * m.nv12_in.pitch, in.pixels.data() + size_t(r) * in.image.stride, size_t(in.image.width));
    m.run(strength);
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < h + (h + 1) / 2; ++r)
        out.insert(out.end(), m.nv12_out.data + size_t(r) * m.nv12_out.pitch, m.nv12_out.data + size_t(r) * m.nv12_out.pitch + in.image.width);
    return out;
}

std::vector<uint8_t> packed(const Frame& f)
{
    std::vector<uint8_t> out;
    const int32_t rows = f.image.format == tez_image_format_nv12 ? f.image.height * 3 / 2 : f.image.height;
    const int32_t bytes = f.image.format == tez_image_format_nv12 ? f.image.width : 4 * f.image.width;
    for (int32_t r = 0; r < rows; ++r) out.insert(out.end(), f.pixels.begin() + size_t(r) * f.image.stride, f.pixels.begin() + size_t(r) * f.image.stride + bytes);
    return out;
}

TEST(KrdEngine, GpuEngineSmoothsNv12LikeTheCpuVariants)
{
    GpuHandle g;
    ASSERT_NE(g.h, nullptr);
    ASSERT_NE(g.engine(), nullptr);
    EXPECT_EQ(g.engine()->params()->skinmap_method, 3u);
    const Frame in = nv12_frame(160, 96);
    Frame out(160, 96, tez_image_format_nv12);
    ASSERT_EQ(g.run(in, &out), tez_success);
    const std::vector<uint8_t> expected = cpu_nv12(in, 5);
    EXPECT_EQ(packed(out), expected);
    EXPECT_NE(packed(out), packed(in));

    // A stride beyond the width gives the same result, copied row by row.
    Frame wide(160, 96, tez_image_format_nv12, 200);
    for (int32_t r = 0; r < 96 * 3 / 2; ++r) std::memcpy(wide.row(r), in.pixels.data() + r * 160, 160);
    Frame wide_out(160, 96, tez_image_format_nv12, 200);
    ASSERT_EQ(g.run(wide, &wide_out), tez_success);
    EXPECT_EQ(packed(wide_out), expected);
}

TEST(KrdEngine, GpuEngineOnRgba32)
{
    GpuHandle g;
    const Frame in = rgba_frame(128, 64);
    Frame out(128, 64, tez_image_format_rgba32);
    ASSERT_EQ(g.run(in, &out), tez_success);
    // The CPU filter and blend on the same three-byte frame (image frames
    // build their quarter map only for the GPU enlargement).
    krd_skinsmoother_params_t cpu = krd_test::cpu_params(1);
    cpu.skinmap_method = 3;
    krd_test::Module m(1, 128, 64, cpu);
    ASSERT_TRUE(m.ok);
    for (int i = 0; i < 128 * 64; ++i) std::memcpy(m.rgb_in.data + (i / 128) * m.rgb_in.pitch + 3 * (i % 128), &in.pixels[4 * i], 3);
    m.run(5);
    int changed = 0;
    for (int i = 0; i < 128 * 64; ++i) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out.pixels[4 * i + c], m.rgb_out.data[(i / 128) * m.rgb_out.pitch + 3 * (i % 128) + c]) << i;
        ASSERT_EQ(out.pixels[4 * i + 3], 255);
        changed += out.pixels[4 * i] != in.pixels[4 * i];
    }
    EXPECT_GT(changed, 0);
}

TEST(KrdEngine, FrameKindsSizesAndFormats)
{
    GpuHandle g;
    const Frame a = nv12_frame(96, 64), b = rgba_frame(64, 48), c = nv12_frame(50, 30);
    Frame a_out(96, 64, tez_image_format_nv12), b_out(64, 48, tez_image_format_rgba32), c_out(50, 30, tez_image_format_nv12);
    ASSERT_EQ(g.run(a, &a_out), tez_success);
    const std::vector<uint8_t> first = packed(a_out);
    const KxQueue* queue = g.engine()->context()->queue;
    ASSERT_NE(queue, nullptr);
    // Kind and size changes set the kernels and resources up again each time.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(g.run(b, &b_out), tez_success);
        EXPECT_EQ(g.engine()->params()->mode, 1u);
        ASSERT_EQ(g.run(c, &c_out), tez_success);
        EXPECT_EQ(packed(c_out), cpu_nv12(c, 5));
        ASSERT_EQ(g.run(a, &a_out), tez_success);
        EXPECT_EQ(packed(a_out), first);
        EXPECT_EQ(g.engine()->context()->queue, queue);  // one queue for every kind
    }
    // Of the rects only their presence counts.
    const tez_rect outside{-50, -50, 5000, 5000};
    ASSERT_EQ(tez_skin_smoothing_run(g.h, &a.image, 1, &outside, &a_out.image), tez_success);
    EXPECT_EQ(packed(a_out), first);
    EXPECT_EQ(tez_skin_smoothing_reset(g.h), tez_success);

    tez_test::LogCapture log;
    Frame yv12(32, 16, tez_image_format_yv12, 0, 50), yv12_out(32, 16, tez_image_format_yv12);
    EXPECT_EQ(g.run(yv12, &yv12_out), tez_err_not_supported);
    // A failed run releases the frame resources; the kernels stay.
    const krd_skinsmoother_t* ctx = g.engine()->context();
    for (const void* p : {(const void*)ctx->skinmap, (const void*)ctx->surface_in, (const void*)ctx->surface_out,
                          (const void*)ctx->surface_skinmap, (const void*)ctx->surface_quarter,
                          (const void*)ctx->thread_space, (const void*)ctx->event_vertical})
        EXPECT_EQ(p, nullptr);
    EXPECT_NE(ctx->kernel_horizontal_fwd, nullptr);
    const tez_skin_smoothing_parameters zero{0};
    ASSERT_EQ(tez_skin_smoothing_set_parameters(g.h, &zero), tez_success);
    EXPECT_EQ(g.run(yv12, &yv12_out), tez_success);
    EXPECT_EQ(yv12_out.pixels, yv12.pixels);
    EXPECT_EQ(tez_skin_smoothing_run(g.h, &a.image, 0, nullptr, const_cast<tez_image*>(&a.image)), tez_err_invalid_argument);
}

TEST(KrdPipeline, BlendModesAndStrengthZero)
{
    krd_test::Module m(0, 64, 32, krd_test::cpu_params(0));
    ASSERT_TRUE(m.ok);
    krd_test::fill_nv12(&m.nv12_in, 8);
    const std::vector<uint8_t> input(m.nv12_in.data, m.nv12_in.data + m.nv12_in.total_size);
    auto output = [&] { return std::vector<uint8_t>(m.nv12_out.data, m.nv12_out.data + m.nv12_out.total_size); };
    ASSERT_EQ(m.run(0), 0);
    EXPECT_EQ(output(), input);

    m.params.blend_mode = 0;  // the skin map as a gray picture
    ASSERT_EQ(m.run(5), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(m.nv12_out.data[y * m.nv12_out.pitch + x], m.ctx.skinmap->data[y * m.ctx.skinmap->pitch + x]);
    for (uint32_t i = m.nv12_out.y_size; i < m.nv12_out.y_size + m.nv12_out.uv_size; i += 7) ASSERT_EQ(m.nv12_out.data[i], 128);

    m.params.blend_mode = 1;  // the smoothed frame, unblended
    ASSERT_EQ(m.run(5), 0);
    const std::vector<uint8_t> smoothed = output();
    m.params.blend_mode = 2;
    std::memset(m.ctx.skinmap->data, 128, size_t(m.ctx.skinmap->pitch) * 32);
    m.params.skinmap_method = 9;  // keep the map: all 128 takes the smoothed frame
    ASSERT_EQ(m.run(5), 0);
    EXPECT_EQ(output(), smoothed);
    std::memset(m.ctx.skinmap->data, 0, size_t(m.ctx.skinmap->pitch) * 32);
    ASSERT_EQ(m.run(5), 0);
    EXPECT_EQ(output(), input);

    // The same record as input and output matches distinct records.
    m.params.skinmap_method = 2;
    ASSERT_EQ(m.run(5), 0);
    const std::vector<uint8_t> distinct = output();
    ASSERT_EQ(krd_skinsmoother_run_preview(&m.nv12_in, 5, 0, &m.nv12_in, &m.ctx, &m.params), 0);
    EXPECT_EQ(std::vector<uint8_t>(m.nv12_in.data, m.nv12_in.data + m.nv12_in.total_size), distinct);

    // The GPU filter without the GPU enlargement marks the frame in the log.
    {
        krd_skinsmoother_params_t p = krd_test::gpu_params(0);
        p.skinmap_method = 2;
        krd_test::Module g(0, 64, 32, p);
        ASSERT_TRUE(g.ok);
        tez_test::LogCapture log;
        ASSERT_EQ(g.run(5), 0);
        EXPECT_TRUE(log.has_error("-------------------"));
    }

    // The half-resolution filter runs in its place.
    std::memcpy(m.nv12_in.data, input.data(), input.size());
    ASSERT_EQ(m.run(5, 1), 0);
    EXPECT_NE(output(), input);
}

}  // namespace

namespace {

// Device rows longer than the frame: the kernels filter the pitch's padding
// too, which repeats the last pixel, so the right border keeps close to the
// CPU filter of the frame alone (no dark fringe from zero padding).
TEST(KrdEngine, Rgba32RowsWithPitchPadding)
{
    GpuHandle g;
    const Frame in = rgba_frame(100, 40);
    Frame out(100, 40, tez_image_format_rgba32);
    ASSERT_EQ(g.run(in, &out), tez_success);
    krd_skinsmoother_params_t cpu = krd_test::cpu_params(1);
    cpu.skinmap_method = 3;
    krd_test::Module m(1, 100, 40, cpu);
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.rgb_in.pitch, 320);
    for (int i = 0; i < 100 * 40; ++i) std::memcpy(m.rgb_in.data + (i / 100) * m.rgb_in.pitch + 3 * (i % 100), &in.pixels[4 * i], 3);
    m.run(5);
    int worst = 0;
    for (int i = 0; i < 100 * 40; ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(out.pixels[4 * i + c] - m.rgb_out.data[(i / 100) * m.rgb_out.pitch + 3 * (i % 100) + c]));
    EXPECT_LE(worst, 3);
}

}  // namespace

namespace {

// A kernel set-up that fails leaves the kernels unready, and the next frame
// of either kind sets them up again.
TEST(KrdEngine, FailedKernelSetUpIsRetried)
{
    GpuHandle g;
    krd_skinsmoother_t* ctx = const_cast<krd_skinsmoother_t*>(g.engine()->context());
    const Frame in = nv12_frame(64, 32);
    Frame out(64, 32, tez_image_format_nv12);
    KxProgram* program = ctx->program;
    ctx->program = nullptr;  // the runtime refuses kernels of no program
    tez_test::LogCapture log;
    EXPECT_EQ(g.run(in, &out), tez_err_general);
    EXPECT_TRUE(log.has_error("Failed to create kernel"));
    EXPECT_EQ(g.engine()->params()->ready, 0u);
    EXPECT_EQ(g.engine()->params()->mode, 1u);
    EXPECT_EQ(ctx->kernel_horizontal_fwd, nullptr);
    EXPECT_EQ(ctx->task, nullptr);
    ctx->program = program;
    ASSERT_EQ(g.run(in, &out), tez_success);
    EXPECT_EQ(g.engine()->params()->ready, 1u);
    EXPECT_EQ(packed(out), cpu_nv12(in, 5));
}

}  // namespace
