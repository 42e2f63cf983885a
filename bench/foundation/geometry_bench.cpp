// Resamplers, rotations and the two-point warp on camera-sized gray planes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/tez_resample_internal.h"
#include "tez.h"

namespace {

// Returns a tightly packed w x h plane of pseudo-random bytes. The seed is fixed, so equal sizes
// give equal content and the variants of one operation are timed on identical input.
std::vector<uint8_t> gray_plane(int w, int h)
{
    std::vector<uint8_t> p(size_t(w) * h);
    uint32_t s = 12345;
    for (auto& v : p) {
        s = s * 1103515245u + 12345u;
        // Takes the top byte because the low bits of a generator that wraps at 2^32 repeat after
        // very short cycles; the lowest one simply alternates.
        v = static_cast<uint8_t>(s >> 24);
    }
    return p;
}

// Passed to Apply so that the resamplers are registered with the same two frame sizes.
void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({1920, 1080})->Args({640, 480});
}

// Half-size resizes (the detector's scan pyramid steps are of this kind).
template <tez_err (*Resize)(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t)>
void BM_Resize(benchmark::State& state)
{
    // The output is four fifths of the source on both sides: 1920 x 1080 becomes 1536 x 864 and
    // 640 x 480 becomes 512 x 384. Both planes are packed, which is why dw and w are also passed
    // as strides.
    const int w = state.range(0), h = state.range(1), dw = w * 4 / 5, dh = h * 4 / 5;
    auto src = gray_plane(w, h);
    std::vector<uint8_t> dst(size_t(dw) * dh);
    for (auto _ : state) {
        Resize(dst.data(), dw, dh, dw, src.data(), w, h, w);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK_TEMPLATE(BM_Resize, resize_grayimage_nn)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Resize, resize_grayimage_bi)->Apply(sizes);

// The bilinear resize's direct four-pixel blend, which the separable form replaces.
tez_err resize_bi_direct(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                         int32_t src_w, int32_t src_h, int32_t src_stride)
{
    // BM_Resize takes a function returning tez_err as its template argument. This wrapper supplies
    // that signature and reports a constant success, so the direct blend runs in the same harness
    // as the other two resizers.
    tez_resize_bi_direct(dst, dst_w, dst_h, dst_stride, src, src_w, src_h, src_stride);
    return tez_success;
}
BENCHMARK_TEMPLATE(BM_Resize, resize_bi_direct)->Apply(sizes);

// The centre half of the frame cropped and resized to a quarter of the frame.
template <tez_err (*Crop)(const uint8_t*, int32_t, int32_t, int32_t, const tez_rect*, uint8_t*, int32_t, int32_t,
                          int32_t)>
void BM_CropResize(benchmark::State& state)
{
    const int w = state.range(0), h = state.range(1), dw = w / 2, dh = h / 2;
    auto src = gray_plane(w, h);
    std::vector<uint8_t> dst(size_t(dw) * dh);
    // For 640 x 480 this is {160, 120, 480, 360}. Its edges lie 320 and 240 apart, the same as dw
    // and dh, so the resize ratio is at or close to 1 and the timing is mostly that of the
    // sampling loop itself.
    tez_rect rect = {w / 4, h / 4, w * 3 / 4, h * 3 / 4};
    for (auto _ : state) {
        Crop(src.data(), w, h, w, &rect, dst.data(), dw, dh, dw);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK_TEMPLATE(BM_CropResize, crop_resize_grayimage_nn)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_CropResize, crop_resize_grayimage_bi)->Apply(sizes);

void BM_RotateEighth(benchmark::State& state)
{
    const int w = state.range(0), h = state.range(1), angle = state.range(2);
    // A quarter turn swaps the sides, so 1920 x 1080 at 90 degrees needs a 1080 x 1920 output. At
    // 45 degrees the output keeps the source size.
    const bool quarter = angle == 90 || angle == -90;
    const int dw = quarter ? h : w, dh = quarter ? w : h;
    auto src = gray_plane(w, h);
    std::vector<uint8_t> dst(size_t(dw) * dh);
    for (auto _ : state) {
        rotate_grayimage_eighth(dst.data(), dw, dh, src.data(), w, h, w, angle);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK(BM_RotateEighth)->Args({1920, 1080, 90})
    ->Args({640, 480, 90})->Args({1920, 1080, 45})->Args({640, 480, 45});

// A 200 x 200 face region rotated by 20 degrees into the detector's window size.
void BM_RotateCropResize(benchmark::State& state)
{
    const int w = 640, h = 480, dw = state.range(0);
    auto src = gray_plane(w, h);
    std::vector<uint8_t> dst(size_t(dw) * dw);
    tez_rect rect = {220, 140, 420, 340};
    // Ratio of the output side to the 200-pixel side of rect, in units of 1/1024 and rounded down:
    // dw = 24 gives 122 and dw = 128 gives 655. It has to change together with rect, or the region
    // no longer fills the window.
    const int zoom = 1024 * dw / 200;
    for (auto _ : state) {
        rotate_crop_resize_grayimage_nn(src.data(), w, h, w, dst.data(), dw, dw, dw, &rect, 20, zoom);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * dw * dw);
}
BENCHMARK(BM_RotateCropResize)->Arg(24)->Arg(128);

// A face of about 200 x 200 pixels (eyes 70 apart, tilted) normalised to
// 128 x 128 with the eyes at fixed spots.
void BM_TwoPointWarp(benchmark::State& state)
{
    const int w = 640, h = 480, d = 128;
    auto src = gray_plane(w, h);
    std::vector<uint8_t> dst(size_t(d) * d);
    // Both images borrow the vectors' memory, so the vectors must stay alive and keep their size
    // during the loop, and neither image is passed to tez_image_destroy.
    tez_image in = {src.data(), static_cast<uint32_t>(src.size()), w, h, tez_image_format_gray, w, 0};
    tez_image out = {dst.data(), static_cast<uint32_t>(dst.size()), d, d, tez_image_format_gray, d, 0};
    for (auto _ : state) {
        // The source points are 70 across and 10 down from each other, a distance of about 70.7
        // and a tilt of about 8 degrees. They map to a level pair 52 apart, so the warp shrinks by
        // about 0.74 while it rotates.
        tez_image_warp_by_2points(&in, 285, 215, 355, 225, &out, 38, 51, 90, 51);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * d * d);
}
BENCHMARK(BM_TwoPointWarp);

void BM_TwoPointWarpUcScale(benchmark::State& state)
{
    const int w = 640, h = 480, d = 128;
    auto src = gray_plane(w, h);
    std::vector<uint8_t> dst(size_t(d) * d);
    std::vector<uint8_t*> rows;
    // This entry point takes the output as an array of row pointers. They point into dst, so dst
    // must not be resized once they are collected. Points and sizes match BM_TwoPointWarp, which
    // makes the two timings comparable.
    for (int y = 0; y < d; ++y) rows.push_back(&dst[size_t(y) * d]);
    for (auto _ : state) {
        tez_warp_image_by_2points_uc_scale(src.data(), w, h, 285, 215, 355, 225, rows.data(), d, d, 38, 51, 90, 51);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * d * d);
}
BENCHMARK(BM_TwoPointWarpUcScale);

}  // namespace
