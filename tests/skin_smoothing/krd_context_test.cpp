// GPU context of the skin smoother: device set-up and its failures, kernels
// per frame kind, per-size resources and their release, frame records.
#include <gtest/gtest.h>

#include "krd_test_util.h"
#include "test_util.h"

namespace {

// Checks which pointers the GPU context holds after each set-up step, each release and each
// failure. Work runs in one order: the device brings the loader and program, kernels are made on
// top of it, and frame resources come last. Release runs the other way, because tasks and programs
// are destroyed through the device and the device through the loader. A scoped guard redirects the
// process-wide runtime file name to a DLL that cannot load, which drives the failure paths. The
// per-size test leaves most of this to a helper module, while the other tests that make a device
// release it by hand.
struct MissingRuntime {
    MissingRuntime() { krd_skinsmoother_runtime_file = "kxrt64-missing.dll"; }
    // Writes null instead of a saved value, so a nested guard would lift the outer one when it
    // ends.
    ~MissingRuntime() { krd_skinsmoother_runtime_file = nullptr; }
};

TEST(KrdContext, DeviceSetUpAndItsFailures)
{
    tez_test::LogCapture log;
    EXPECT_EQ(krd_skinsmoother_create_device(nullptr), -100);
    EXPECT_TRUE(log.has_error("invalid krd obj handle"));
    {
        // The block limits the guard: it must be gone before the second create below, which has to
        // find the runtime.
        MissingRuntime missing;
        krd_skinsmoother_t ctx{};
        EXPECT_EQ(krd_skinsmoother_create_device(&ctx), tez_err_not_supported);
        EXPECT_TRUE(log.has_error("krd DLL loading failed(-2)."));
        EXPECT_TRUE(log.has_error("Failed to create device"));
        // A failed create leaves the context as empty as it began, so this one needs no release.
        EXPECT_EQ(ctx.device, nullptr);
        EXPECT_EQ(ctx.loader.library, nullptr);
        EXPECT_EQ(ctx.loader.create_device, nullptr);
    }
    krd_skinsmoother_t ctx{};
    ASSERT_EQ(krd_skinsmoother_create_device(&ctx), 0);
    EXPECT_NE(ctx.device, nullptr);
    EXPECT_NE(ctx.program, nullptr);
    EXPECT_NE(ctx.program_data, nullptr);

    // gpu_enabled 0 makes nothing; preview without the GPU blend three kernels.
    krd_skinsmoother_params_t off = krd_test::cpu_params(0);
    // The same context is used for the next create, which works because this call leaves queue and
    // task null.
    off.gpu_enabled = 0;
    EXPECT_EQ(krd_skinsmoother_create_kernels(&ctx, off), 0);
    EXPECT_EQ(ctx.queue, nullptr);
    EXPECT_EQ(ctx.task, nullptr);
    krd_skinsmoother_params_t preview = krd_test::gpu_params(0);
    preview.blend_on_gpu = 0;
    EXPECT_EQ(krd_skinsmoother_create_kernels(&ctx, preview), 0);
    EXPECT_NE(ctx.kernel_horizontal_fwd, nullptr);
    EXPECT_NE(ctx.kernel_horizontal_bwd, nullptr);
    EXPECT_NE(ctx.kernel_vertical_fwd_bwd, nullptr);
    EXPECT_EQ(ctx.kernel_blender, nullptr);
    // The destroy call takes the address of a context pointer, so a local pointer is passed and
    // ctx stays reachable by name.
    krd_skinsmoother_t* c = &ctx;
    krd_skinsmoother_destroy_kernels(&c);
    krd_skinsmoother_destroy_kernels(&c);  // repeatable
    EXPECT_EQ(ctx.kernel_horizontal_fwd, nullptr);
    // The device goes last: the two calls before it are made on the device itself.
    ctx.device->DestroyTask(&ctx.task);
    ctx.device->DestroyProgram(&ctx.program);
    ctx.loader.destroy_device(&ctx.device);
}

TEST(KrdContext, MissingRuntimeFailsTheGpuEngineCreate)
{
    MissingRuntime missing;
    tez_test::LogCapture log;
    tez_config config;
    ASSERT_EQ(tez_skin_smoothing_get_default_config(&config), tez_success);
    config.gpu_requested = 1;
    // Any non-null value would do. Starting from one proves that the failing create writes null
    // into the handle; it is never dereferenced here.
    tez_skin_smoothing* h = reinterpret_cast<tez_skin_smoothing*>(&config);
    // The engine reports a general error here, while the direct device call gives not supported
    // for the same missing DLL.
    EXPECT_EQ(tez_skin_smoothing_create(&config, &h), tez_err_general);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(log.has_error("skin_smoothing_krd_t::skin_smoothing_krd_t"));
}

TEST(KrdContext, ThreadSpacesAndSurfacesPerFrameSize)
{
    {
        krd_test::Module m(0, 100, 60, krd_test::gpu_params(0));
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.ctx.thread_space_width, 4u);
        EXPECT_EQ(m.ctx.thread_space_height, 8u);
        // The count is the product of the two sides, 4 * 8 = 32.
        EXPECT_EQ(m.ctx.thread_count, 32u);
        // The casts give the list a single element type, which a braced list in a range-for needs.
        for (const void* p : {(const void*)m.ctx.surface_in, (const void*)m.ctx.surface_out, (const void*)m.ctx.surface_y,
                              (const void*)m.ctx.surface_uv, (const void*)m.ctx.surface_y_t, (const void*)m.ctx.surface_uv_t,
                              (const void*)m.ctx.surface_skinmap, (const void*)m.ctx.surface_quarter,
                              (const void*)m.ctx.scaler_kernel, (const void*)m.ctx.thread_space_horizontal_bwd})
            EXPECT_NE(p, nullptr);
        // The skin map has the full frame size, unlike the quarter surface checked above.
        EXPECT_EQ(m.ctx.skinmap->width, 100);
        EXPECT_EQ(m.ctx.skinmap->height, 60);
    }
    krd_test::Module m(1, 100, 60, krd_test::gpu_params(1));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.rgb_in.pitch, 320);  // 300 bytes at the device's 64-byte pitch
    EXPECT_EQ(m.ctx.thread_space_width, 14u);
    EXPECT_EQ(m.ctx.thread_space_height, 8u);
    EXPECT_NE(m.ctx.surface_rgb, nullptr);
    EXPECT_NE(m.ctx.surface_rgb_t, nullptr);

    // Releasing the frame resources leaves none behind, whichever mode made them.
    krd_skinsmoother_t* c = &m.ctx;
    krd_skinsmoother_params_t other = m.params;
    // The resources were made in mode 1 but are released with mode 0. Release that chose by mode
    // would leave the RGB surfaces set and fail the checks below.
    other.mode = 0;
    krd_skinsmoother_destroy_skinmap(&c, m.ctx.device);
    krd_skinsmoother_destroy_detection(&m.ctx, other);
    krd_skinsmoother_destroy_surfaces(other, &c);
    EXPECT_EQ(m.ctx.skinmap, nullptr);
    for (const void* p : {(const void*)m.ctx.surface_in, (const void*)m.ctx.surface_out, (const void*)m.ctx.surface_rgb,
                          (const void*)m.ctx.surface_rgb_t, (const void*)m.ctx.surface_skinmap,
                          (const void*)m.ctx.surface_quarter, (const void*)m.ctx.thread_space})
        EXPECT_EQ(p, nullptr);
}

TEST(KrdContext, FailedSurfaceLeavesNothingBehind)
{
    krd_skinsmoother_t ctx{};
    ASSERT_EQ(krd_skinsmoother_create_device(&ctx), 0);
    krd_skinsmoother_params_t params = krd_test::gpu_params(0);
    ASSERT_EQ(krd_skinsmoother_create_kernels(&ctx, params), 0);
    krd_nv12_image_t in{}, out{};
    ASSERT_EQ(krd_nv12_image_create(&in, 64, 32, 0, ctx.device), 0);
    ASSERT_EQ(krd_nv12_image_create(&out, 64, 32, 0, ctx.device), 0);
    // Capture starts after the set-up, so the messages found below come from the resource call.
    // That call gets the input address moved by one byte, which breaks the block's alignment.
    tez_test::LogCapture log;
    // A block the runtime does not take as user memory fails the surfaces.
    EXPECT_LT(krd_skinsmoother_init_resources(64, 32, in.pitch, in.data + 1, out.data, &ctx, params), 0);
    EXPECT_TRUE(log.has_error("Failed to create surface"));
    // Both the inner and the outer message are expected, so the surface error must travel up
    // through the whole set-up.
    EXPECT_TRUE(log.has_error("Failed to init skinmap, threadspace, detection"));
    EXPECT_EQ(ctx.skinmap, nullptr);
    EXPECT_EQ(ctx.surface_in, nullptr);
    EXPECT_EQ(ctx.surface_out, nullptr);
    EXPECT_EQ(ctx.thread_space, nullptr);
    // The frames still belong to the test after the failure. The flag follows how a record was
    // made: true with a device, false with a null one.
    krd_nv12_image_free(&in, true);
    krd_nv12_image_free(&out, true);
    krd_skinsmoother_t* c = &ctx;
    krd_skinsmoother_destroy_kernels(&c);
    ctx.device->DestroyTask(&ctx.task);
    ctx.device->DestroyProgram(&ctx.program);
    ctx.loader.destroy_device(&ctx.device);
}

TEST(KrdContext, FrameRecords)
{
    krd_image_t rec{};
    // A marker: the rejected create must return before it touches the record.
    rec.width = 7;
    EXPECT_EQ(krd_image_create(&rec, 10, 0, 1, 1, nullptr, nullptr), -1);
    EXPECT_EQ(rec.width, 7);
    EXPECT_EQ(rec.data, nullptr);
    krd_skinsmoother_t ctx{};
    ASSERT_EQ(krd_skinsmoother_create_device(&ctx), 0);
    // Here the sizes are valid and the channel count of 2 is what gets refused.
    EXPECT_EQ(krd_image_create(&rec, 10, 10, 2, 1, nullptr, ctx.device), -1);
    EXPECT_EQ(rec.data, nullptr);
    // Height comes before width, so a row is 25 one-byte pixels, rounded up to the 64-byte pitch.
    ASSERT_EQ(krd_image_create(&rec, 15, 25, 1, 1, nullptr, ctx.device), 0);
    EXPECT_EQ(rec.pitch, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rec.data) % 4096, 0u);
    krd_image_free(&rec, true);
    ctx.device->DestroyProgram(&ctx.program);
    ctx.loader.destroy_device(&ctx.device);

    krd_nv12_image_t f{};
    ASSERT_EQ(krd_nv12_image_create(&f, 101, 51, 0, nullptr), 0);
    // Odd sizes round up to whole chroma pairs: (101 + 1) / 2 = 51 pairs take 102 bytes a row.
    // Luma is then 102 * 51 = 5202 bytes, chroma 102 * 26 = 2652, and V starts one byte after U.
    EXPECT_EQ(f.pitch, 102);
    EXPECT_EQ(f.chroma_width, 51);
    EXPECT_EQ(f.chroma_height, 26);
    EXPECT_EQ(f.y_size, 5202u);
    EXPECT_EQ(f.uv_size, 2652u);
    EXPECT_EQ(f.total_size, 7854u);
    EXPECT_EQ(f.u_offset, 5202u);
    EXPECT_EQ(f.v_offset, 5203u);
    f.data[f.total_size - 1] = 1;  // the block covers total_size bytes
    krd_nv12_image_free(&f, false);
    EXPECT_EQ(f.data, nullptr);
}

}  // namespace
