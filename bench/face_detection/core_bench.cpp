// Detector core: a full pyramid scan with nine classifiers of the built-in
// sizes (random cost tables whose stage sums straddle the thresholds, or the
// built-in tables themselves), on a 640x480 scene and on the same scene
// scaled to 1920x1080.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "face_detection/face_detector_core.h"
#include "support/imageio.h"
#include "support/files.h"

namespace {

const tez_config kConfig = {{1, 0, 1, 0, "bench"}, 0, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr, {}};

struct StageShape {
    int32_t features[5];
    int32_t thresholds[5];
};

// Frontal 0, frontal -30, left profile 0, -30 and +30.
const StageShape kShapes[face_cascade_model_count] = {
    {{16, 30, 56, 96, 216}, {1170, 2326, 4543, 6078, 13325}},
    {{12, 28, 52, 80, 176}, {889, 2005, 4086, 5191, 10478}},
    {{18, 36, 72, 112, 288}, {1278, 3162, 5153, 7160, 16130}},
    {{16, 36, 68, 96, 280}, {1308, 3134, 4995, 7142, 12819}},
    {{14, 32, 64, 96, 272}, {1061, 2469, 4768, 6103, 12846}},
};

// Costs uniform in [0, 2kT / N], k chosen per stage so that its sum (mean kT,
// deviation kT / sqrt(3N)) stays at or below T for 30, 20, 10, 5 and 2 % of
// the windows that reach it, the shape of a trained cascade on a scene
// without faces.
struct RandomModels {
    std::vector<uint8_t> x[face_cascade_model_count], y[face_cascade_model_count], luts[face_cascade_model_count];
    face_cascade_model_t views[face_cascade_model_count] = {};
    RandomModels()
    {
        std::mt19937 rng(2024);
        std::uniform_int_distribution<int> coord(2, 29);
        for (int m = 0; m < face_cascade_model_count; ++m) {
            face_cascade_model_t& v = views[m];
            v.num_stages = 5;
            for (int s = 0; s < 5; ++s) {
                const int32_t n = kShapes[m].features[s];
                v.num_features[s] = n;
                v.thresholds[s] = kShapes[m].thresholds[s];
                static const double kPassQuantile[5] = {-0.524, -0.842, -1.282, -1.645, -2.054};
                const double k = 1.0 / (1.0 + kPassQuantile[s] / std::sqrt(3.0 * n));
                std::uniform_int_distribution<int> cost(0, std::min(255, (int)(2.0 * k * v.thresholds[s] / n)));
                for (int32_t i = 0; i < n; ++i) {
                    x[m].push_back((uint8_t)coord(rng));
                    y[m].push_back((uint8_t)coord(rng));
                    for (int c = 0; c < 256; ++c) luts[m].push_back((uint8_t)cost(rng));
                }
                v.total_features += n;
            }
            v.feature_x = x[m].data();
            v.feature_y = y[m].data();
            v.luts = luts[m].data();
        }
    }
};

// The first gray scene of the negatives set, or noise when the data is absent.
tezio::Image scene_640x480()
{
    tezio::Image img;
    const std::string dir = std::string(TEZ_DATA_DIR) + "/negatives";
    for (const std::string& name : tez_support::list_dir(dir, tez_support::Entries::files, {".jpg"})) {
        tezio::Image candidate;
        if (tezio::read_image(dir + "/" + name, candidate, 1) && candidate.width >= 640 && candidate.height >= 480) {
            img = candidate;
            break;
        }
    }
    if (img.width == 0) {
        img.width = 640;
        img.height = 480;
        img.channels = 1;
        img.pixels.resize(640 * 480);
        std::mt19937 rng(7);
        for (uint8_t& p : img.pixels) p = (uint8_t)(rng() & 255);
    }
    return img;
}

struct Scene {
    int w, h;
    std::vector<uint8_t> pixels;
};

Scene make_scene(int w, int h)
{
    static const tezio::Image base = scene_640x480();
    Scene s{w, h, std::vector<uint8_t>((size_t)w * h)};
    resize_grayimage_bi(s.pixels.data(), w, h, w, base.pixels.data(), 640, 480, base.width);
    return s;
}

// Window positions of all pyramid levels, each seen by every classifier.
double pyramid_windows(int w, int h)
{
    const int64_t long_side = std::max(w, h), aspect = ((int64_t)std::min(w, h) * 32768) / long_side;
    double windows = 0;
    for (int32_t L = (int32_t)long_side;;) {
        const int32_t s = (int32_t)((aspect * L) >> 15);
        if (s < 32) break;
        windows += (double)(L - 31) * (s - 31);
        L = (int32_t)(L / 1.259921 + 0.5);
    }
    return windows;
}

void BM_ScanAllScales(benchmark::State& state)
{
    static const RandomModels models;
    const int w = (int)state.range(0), h = (int)state.range(1);
    const lut_sum_kernel_t kernel = (lut_sum_kernel_t)state.range(2);
    if (kernel > lut_best_sum_kernel()) {
        state.SkipWithError("kernel not supported here");
        return;
    }
    const bool built_in = state.range(3) != 0;
    const Scene scene = make_scene(w, h);
    face_detector_core_t* core = face_detector_core_create_with_models(&kConfig, 0, 0, 32,
                                                                       built_in ? face_cascade_models : models.views);
    if (!core) {
        state.SkipWithError("core creation failed");
        return;
    }
    for (int i = 0; i < core->num_classifiers; ++i)
        static_cast<lut_cascade_classifier_ox_t*>(core->lut_classifiers[i])->set_kernel(kernel);
    face_detector_core_result_t out{};
    int64_t faces = 0;
    for (auto _ : state) {
        faces = face_detector_core_scan_all_scales(core, scene.pixels.data(), w, h, w, 0, 32, &out);
        benchmark::DoNotOptimize(out.faces);
    }
    const double windows = pyramid_windows(w, h);
    state.counters["faces"] = (double)faces;
    state.counters["Mwindows"] = windows / 1e6;
    // Seconds per million window positions (nine classifiers each).
    state.counters["s_per_Mwindow"] =
        benchmark::Counter(windows / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    face_detector_core_destroy(core);
}

BENCHMARK(BM_ScanAllScales)
    ->ArgNames({"w", "h", "kernel", "built_in"})
    ->ArgsProduct({{640}, {480}, {0, 1, 2}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// One built-in frontal classifier on the MLBP map of the scene: the coarse
// scan on the full map, the exhaustive scan on a 34-pixel-wide strip, each
// with each kernel of the stage sums (0 scalar, 1 SSE2, 2 AVX-512 VBMI).
void BM_ClassifierRun(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    const lut_sum_kernel_t kernel = (lut_sum_kernel_t)state.range(2);
    if (kernel > lut_best_sum_kernel()) {
        state.SkipWithError("kernel not supported here");
        return;
    }
    const Scene scene = make_scene(1920, 1080);
    image2feature_converter_t* conv = image2mlbp_converter_create(&kConfig);
    image2mlbp_converter_run(conv, scene.pixels.data(), w, h, scene.w);
    const face_cascade_model_t& m = face_cascade_models[face_cascade_frontal_0];
    lut_cascade_classifier_ox_t* c = create_lut_cascade_classifier_ox(&kConfig, m.rip, m.rop, m.num_features,
                                                                      m.thresholds, m.feature_x, m.feature_y, m.luts);
    if (!conv || !c) {
        state.SkipWithError("creation failed");
        return;
    }
    c->set_kernel(kernel);
    const uint8_t* map = image2mlbp_converter_get_result(conv)->data;
    for (auto _ : state) benchmark::DoNotOptimize(c->run(map, w, h));
    state.counters["windows"] = (double)(w - 31) * (h - 31);
    delete c;
    image2mlbp_converter_destroy(conv);
}

BENCHMARK(BM_ClassifierRun)
    ->ArgNames({"w", "h", "kernel"})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}})
    ->ArgsProduct({{34}, {1080}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
