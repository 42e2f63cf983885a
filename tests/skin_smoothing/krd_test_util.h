// The GPU skin smoother set up for one frame kind and size, as the engine
// prepares it, with NV12 or three-byte frames in the device's buffers.
#ifndef TEZ_TESTS_KRD_TEST_UTIL_H
#define TEZ_TESTS_KRD_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"
#include "skin_test_util.h"

namespace krd_test {

// Params of the engine's GPU configuration, or of the all-CPU one.
inline krd_skinsmoother_params_t gpu_params(uint32_t mode)
{
    // The values follow the field order of krd_skinsmoother_params_t, so a field added in the
    // middle shifts those after it.
    return {mode, 3, 1, 1, 2, 1, 0};
}
inline krd_skinsmoother_params_t cpu_params(uint32_t mode)
{
    return {mode, 2, 0, 0, 2, 1, 0};
}

// Members start zeroed and the destructor runs even when the constructor returns early, so a
// half-built module is torn down through the same code as a complete one. Tests check ok before
// they use the context.
struct Module {
    krd_skinsmoother_t ctx{};
    krd_skinsmoother_params_t params{};
    krd_nv12_image_t nv12_in{}, nv12_out{};
    krd_image_t rgb_in{}, rgb_out{};
    bool ok = false;

    Module(uint32_t mode, int32_t width, int32_t height, krd_skinsmoother_params_t p)
    {
        params = p;
        // The mode argument wins over the one in p, so the frames created below and the choice in
        // run() agree.
        params.mode = mode;
        if (krd_skinsmoother_create_device(&ctx) != 0) return;
        // Negative means failure here and for init_resources; a positive result is accepted.
        if (krd_skinsmoother_create_kernels(&ctx, params) < 0) return;
        static const uint32_t offsets[3] = {0, 1, 2};
        int32_t pitch;
        uint8_t *in, *out;
        if (mode == 0) {
            // NV12 records take width before height, while krd_image_create takes height first.
            if (krd_nv12_image_create(&nv12_in, width, height, 0, ctx.device) || krd_nv12_image_create(&nv12_out, width, height, 0, ctx.device))
                return;
            pitch = nv12_in.pitch, in = nv12_in.data, out = nv12_out.data;
        } else {
            if (krd_image_create(&rgb_in, height, width, 3, 1, offsets, ctx.device) ||
                krd_image_create(&rgb_out, height, width, 3, 1, offsets, ctx.device))
                return;
            pitch = rgb_in.pitch, in = rgb_in.data, out = rgb_out.data;
        }
        // The resources are given the frames' own pixel blocks, so the frames have to exist first.
        // Both frames have the same size, and the input's pitch stands for the two.
        ok = krd_skinsmoother_init_resources(width, height, pitch, in, out, &ctx, params) >= 0;
    }
    ~Module()
    {
        // Several destroy calls take the address of a context pointer, so a local one is needed.
        krd_skinsmoother_t* c = &ctx;
        krd_nv12_image_free(&nv12_in, true);
        krd_nv12_image_free(&nv12_out, true);
        krd_image_free(&rgb_in, true);
        krd_image_free(&rgb_out, true);
        krd_skinsmoother_destroy_skinmap(&c, ctx.device);
        krd_skinsmoother_destroy_detection(&ctx, params);
        krd_skinsmoother_destroy_surfaces(params, &c);
        krd_skinsmoother_destroy_kernels(&c);
        // The device goes last, because the task and the program are destroyed through it. It can
        // be null when the constructor stopped at its first step.
        if (ctx.device) {
            if (ctx.task) ctx.device->DestroyTask(&ctx.task);
            if (ctx.program) ctx.device->DestroyProgram(&ctx.program);
            ctx.loader.destroy_device(&ctx.device);
        }
    }
    // A copy would release the same frames and device a second time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    int32_t run(int32_t strength, int32_t half = 0)
    {
        // half has no effect on image runs.
        return params.mode == 0 ? krd_skinsmoother_run_preview(&nv12_in, strength, half, &nv12_out, &ctx, &params)
                                : krd_skinsmoother_run_image(&rgb_in, strength, 0, &rgb_out, &ctx, &params);
    }
};

// A skin-toned NV12 frame with noise and an edge, into a record's block.
inline void fill_nv12(krd_nv12_image_t* f, uint32_t seed)
{
    std::vector<uint8_t> noise(f->total_size);
    skin_test::fill_noise(&noise, seed, 0, 24);
    // At width 37 the edge falls at 37 * 2 / 3 = 24, so columns 0 to 23 are bright.
    for (int32_t y = 0; y < f->height; ++y)
        for (int32_t x = 0; x < f->width; ++x)
            f->data[size_t(y) * f->pitch + x] = uint8_t((x < f->width * 2 / 3 ? 150 : 60) + noise[size_t(y) * f->pitch + x]);
    for (int32_t j = 0; j < f->chroma_height; ++j)
        for (int32_t i = 0; i < f->chroma_width; ++i) {
            // Chroma rows start y_size bytes in and share the luma pitch, two bytes to a sample: U
            // near 105, V near 155.
            uint8_t* uv = f->data + f->y_size + size_t(j) * f->pitch + 2 * i;
            uv[0] = uint8_t(105 + noise[f->y_size + size_t(j) * f->pitch + 2 * i] / 4);
            uv[1] = uint8_t(155 + noise[f->y_size + size_t(j) * f->pitch + 2 * i + 1] / 4);
        }
}

// A skin-toned R, G, B frame with noise and an edge.
inline void fill_rgb(krd_image_t* f, uint32_t seed)
{
    std::vector<uint8_t> noise(size_t(f->pitch) * size_t(f->height));
    skin_test::fill_noise(&noise, seed, 0, 24);
    for (int32_t y = 0; y < f->height; ++y)
        for (int32_t x = 0; x < f->width; ++x) {
            uint8_t* p = f->data + size_t(y) * f->pitch + 3 * x;
            const uint8_t* n = noise.data() + size_t(y) * f->pitch + 3 * x;
            // The right third is 90 darker; the lowest channel is then 120 - 90 = 30, so no sum
            // goes below zero and wraps.
            const int base = x < f->width * 2 / 3 ? 0 : -90;
            p[0] = uint8_t(200 + base + n[0] / 2), p[1] = uint8_t(150 + base + n[1] / 2), p[2] = uint8_t(120 + base + n[2] / 2);
        }
}

}  // namespace krd_test

#endif
