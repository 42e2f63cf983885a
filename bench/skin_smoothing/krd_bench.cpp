// The GPU skin smoothing engine on the CPU runtime at 1920 x 1080, NV12 and
// RGBA32, beside the module's all-CPU variants of the same pipeline. The
// build puts the runtime module (kxrt64.dll) beside the program.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"
#include "tez.h"

namespace {

// Times skin smoothing of one synthetic 1080p frame along two routes and reports pixels per
// second. The engine route goes through the tez API with a GPU request, in NV12 and RGBA32; the
// CPU route calls the krd_skinsmoother functions on NV12 images. Both create their resources and
// fill the input before the timing loop, so setup stays out of the measured time.
constexpr int32_t kWidth = 1920, kHeight = 1080;

// A skin-toned frame with noise and a few edges.
void fill(std::vector<uint8_t>* bytes, int32_t format)
{
    uint32_t seed = 12345;
    const size_t luma = size_t(kWidth) * kHeight;
    for (size_t i = 0; i < bytes->size(); ++i) {
        // The generator relies on unsigned wraparound at 32 bits. The top byte is used because the
        // low bits of such a generator repeat after short periods; the remainder keeps the noise
        // in 0..19.
        seed = seed * 1664525u + 1013904223u;
        const uint8_t noise = uint8_t((seed >> 24) % 20);
        // Bytes fall into runs of 97, and one run in seven is darkened: bytes 0 to 96, then 679 to
        // 775. As 679 does not divide the row length, the dark runs shift from row to row.
        const bool edge = ((i / 97) % 7) == 0;
        // The sums stay within a byte: RGBA values run from 120 - 80 = 40 to 200 + 19 = 219, luma
        // from 80 to 169. The alpha byte takes the 120 branch and varies too. In NV12 the chroma
        // starts at an even offset, so U gets 108 and V 160.
        if (format == tez_image_format_rgba32)
            (*bytes)[i] = uint8_t((i % 4 == 0 ? 200 : i % 4 == 1 ? 150 : 120) - (edge ? 80 : 0) + noise);
        else
            (*bytes)[i] = i < luma ? uint8_t(150 - (edge ? 70 : 0) + noise) : uint8_t((i & 1) ? 160 : 108);
    }
}

void run_engine(benchmark::State& state, int32_t format)
{
    tez_config config;
    // The defaults come first because config starts uninitialised; the GPU request is then the
    // only field changed.
    tez_skin_smoothing_get_default_config(&config);
    config.gpu_requested = 1;
    tez_skin_smoothing* h = nullptr;
    if (tez_skin_smoothing_create(&config, &h) != tez_success) {
        state.SkipWithError("the GPU runtime could not be set up");
        return;
    }
    const int32_t stride = format == tez_image_format_rgba32 ? 4 * kWidth : kWidth;
    // RGBA32 takes 7680 x 1080 = 8294400 bytes; NV12 takes 1920 x 1080 luma bytes plus half as
    // many for chroma, 3110400.
    const size_t size = format == tez_image_format_rgba32 ? size_t(stride) * kHeight : size_t(stride) * kHeight * 3 / 2;
    std::vector<uint8_t> in(size), out(size);
    fill(&in, format);
    tez_image input{in.data(), uint32_t(size), kWidth, kHeight, format, stride, 0};
    tez_image result{out.data(), uint32_t(size), kWidth, kHeight, format, stride, 0};
    for (auto _ : state) {
        if (tez_skin_smoothing_run(h, &input, 0, nullptr, &result) != tez_success) state.SkipWithError("run failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    tez_skin_smoothing_destroy(h);
}

void BM_KrdEngineNv12(benchmark::State& state) { run_engine(state, tez_image_format_nv12); }
void BM_KrdEngineRgba32(benchmark::State& state) { run_engine(state, tez_image_format_rgba32); }
BENCHMARK(BM_KrdEngineNv12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KrdEngineRgba32)->Unit(benchmark::kMillisecond);

// The module's preview pipeline with every step on the CPU (the filter in
// single precision), and with the half-resolution filter in its place.
void BM_KrdCpuPipelineNv12(benchmark::State& state)
{
    krd_skinsmoother_t ctx{};
    const krd_skinsmoother_params_t params{0, 2, 0, 0, 2, 0, 0};
    krd_nv12_image_t in{}, out{};
    // The order matters: the resources are set up with the pitch and data pointers of both images,
    // so these must exist first.
    if (krd_nv12_image_create(&in, kWidth, kHeight, 0, nullptr) || krd_nv12_image_create(&out, kWidth, kHeight, 0, nullptr) ||
        krd_skinsmoother_init_resources(kWidth, kHeight, in.pitch, in.data, out.data, &ctx, params) != 0) {
        state.SkipWithError("no frame");
        return;
    }
    std::vector<uint8_t> bytes(in.total_size);
    fill(&bytes, tez_image_format_nv12);
    std::memcpy(in.data, bytes.data(), bytes.size());
    krd_skinsmoother_params_t p = params;
    for (auto _ : state) {
        krd_skinsmoother_run_preview(&in, 5, int32_t(state.range(0)), &out, &ctx, &p);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    // The destroy call takes the address of a pointer, so the context on the stack needs a named
    // pointer to it.
    krd_skinsmoother_t* c = &ctx;
    krd_skinsmoother_destroy_skinmap(&c, nullptr);
    krd_nv12_image_free(&in, false);
    krd_nv12_image_free(&out, false);
}
BENCHMARK(BM_KrdCpuPipelineNv12)->Arg(0)->Arg(1)->ArgName("half_resolution")->Unit(benchmark::kMillisecond);

}  // namespace
