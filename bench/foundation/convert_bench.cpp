// Conversions to and from RGBA32 and gray sampling at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <random>

#include "tez.h"

namespace {

// Fixed frame size shared by the benchmarks, so their timings and pixel rates can be compared.
constexpr int kWidth = 1920, kHeight = 1080;

struct Image {
    tez_image image{};
    // Seeding the generator with the format number gives a format the same bytes in every run. The
    // fill covers image.size bytes, so chroma planes get noise as well as luma.
    Image(int format)
    {
        tez_image_create(&image, kWidth, kHeight, 0, format, 0);
        std::mt19937 rng(format);
        for (uint32_t i = 0; i < image.size; ++i) image.data[i] = static_cast<uint8_t>(rng());
    }
    ~Image() { tez_image_destroy(&image); }
};

void run_convert(benchmark::State& state, int from, int to)
{
    Image src(from);
    // Starts zeroed and is destroyed after the loop, so the iterations convert into the same
    // tez_image.
    tez_image dst{};
    for (auto _ : state) {
        if (tez_image_convert(&src.image, &dst, to) != tez_success) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data);
    }
    // The int64_t cast makes the whole product 64-bit. One iteration counts 1920 * 1080 =
    // 2,073,600 pixels.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    tez_image_destroy(&dst);
}

void BM_FromRgba(benchmark::State& state) { run_convert(state, tez_image_format_rgba32, int(state.range(0))); }
void BM_ToRgba(benchmark::State& state) { run_convert(state, int(state.range(0)), tez_image_format_rgba32); }

// Arguments are tez_image_format values: 0 nv12, 1 yv12, 2 gray, 3 rgba32 (the copy), 4 yuy2, 5 nv21.
BENCHMARK(BM_FromRgba)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
// Value 3 is left out because rgba32 to rgba32 is already timed by BM_FromRgba.
BENCHMARK(BM_ToRgba)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// Gray sampling of an nv12 frame (luma plane) and of an rgba32 frame.
void BM_SampleGray(benchmark::State& state)
{
    Image src(int(state.range(0)));
    const int n = int(state.range(1));
    tez_image dst{};
    for (auto _ : state) {
        tez_image_sample_gray(&dst, &src.image, n);
        benchmark::DoNotOptimize(dst.data);
    }
    // Counts output samples, not source pixels: n = 2 gives 960 * 540 = 518,400 per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth / n) * (kHeight / n));
    tez_image_destroy(&dst);
}
BENCHMARK(BM_SampleGray)->Args({0, 1})->Args({0, 2})->Args({3, 1})->Args({3, 2})->Unit(benchmark::kMicrosecond);

void BM_HflipNv12(benchmark::State& state)
{
    Image img(tez_image_format_nv12);
    for (auto _ : state) {
        // The flip works in place, so an iteration starts from the previous one's result. With no
        // separate output to hand to DoNotOptimize, ClobberMemory makes the compiler treat the
        // pixel writes as observed.
        tez_image_hflip(&img.image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HflipNv12)->Unit(benchmark::kMicrosecond);

}  // namespace
