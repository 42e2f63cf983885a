// MLBP map of a 640 x 480 gray image: the converter (vector kernel) and the
// scalar rule alone.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "face_detection/image2mlbp_converter.h"

namespace {

// Measures the MLBP map of one fixed noise image twice: through the converter object, which holds
// its own result, and through the bare map function with a chosen row kernel. Both count pixels as
// items, so the two rates compare directly.
constexpr int kWidth = 640, kHeight = 480;

std::vector<uint8_t> random_gray()
{
    // The fixed seed gives both benchmarks the same bytes on every run; the cast keeps the low 8
    // bits of each draw.
    std::mt19937 rng(1);
    std::vector<uint8_t> v(size_t(kWidth) * kHeight);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void BM_MlbpConverterRun(benchmark::State& state)
{
    const std::vector<uint8_t> gray = random_gray();
    tez_config config{};
    image2feature_converter_t* converter = image2mlbp_converter_create(&config);
    for (auto _ : state) {
        image2mlbp_converter_run(converter, gray.data(), kWidth, kHeight, kWidth);
        benchmark::DoNotOptimize(image2mlbp_converter_get_result(converter)->data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    image2mlbp_converter_destroy(converter);
}
BENCHMARK(BM_MlbpConverterRun)->Unit(benchmark::kMicrosecond);

void BM_MlbpMap(benchmark::State& state)
{
    const std::vector<uint8_t> gray = random_gray();
    std::vector<uint8_t> map(gray.size());
    const bool vector = state.range(0) != 0;
    for (auto _ : state) {
        mlbp_compute_map(map.data(), gray.data(), kWidth, kHeight, kWidth, vector ? mlbp_row : mlbp_row_scalar);
        // Nothing reads map afterwards, so this barrier keeps its writes from being treated as
        // dead.
        benchmark::ClobberMemory();
    }
    state.SetLabel(vector ? "sse2" : "scalar");
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_MlbpMap)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
