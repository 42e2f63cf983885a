// Face detection through the public interface on real content: BioID faces
// over a real scene, as NV12 frames. Still images at three sizes; preview per
// frame over a sequence of moving faces (median and worst frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "support/face_scenes.h"
#include "tez.h"

namespace {

const std::string kData = TEZ_DATA_DIR;

// An NV12 frame holding `luma` with neutral chroma.
struct Nv12Frame {
    std::vector<uint8_t> pixels;
    tez_image image{};
    explicit Nv12Frame(const fd_scenes::Plane& luma)
    {
        const size_t plane = size_t(luma.width) * luma.height;
        pixels.assign(plane * 3 / 2, 128);
        std::memcpy(pixels.data(), luma.pixels.data(), plane);
        image = {pixels.data(), uint32_t(pixels.size()), luma.width, luma.height, tez_image_format_nv12, luma.width, 0};
    }
};

struct Scene {
    fd_scenes::Plane background;
    fd_scenes::FaceSprite faces[3];
    bool ok = false;
    Scene()
    {
        ok = fd_scenes::load_plane(kData + "/negatives/UMD_001.jpg", &background) &&
             fd_scenes::load_sprite(kData, 1011, &faces[0]) && fd_scenes::load_sprite(kData, 1027, &faces[1]) &&
             fd_scenes::load_sprite(kData, 1040, &faces[2]);
    }
    // The scene at width x height with three faces of about a fifth, a
    // seventh and a tenth of the shorter side; `t` moves them.
    fd_scenes::Plane frame(int width, int height, double t) const
    {
        fd_scenes::Plane p = fd_scenes::resized(background, width, height);
        const double s = std::min(width, height);
        const double sizes[3] = {s / 5, s / 7, s / 10};
        const double xs[3] = {0.25, 0.55, 0.8}, ys[3] = {0.55, 0.35, 0.6};
        for (int k = 0; k < 3; ++k) {
            fd_scenes::Placement at = {width * (xs[k] + 0.05 * t), height * ys[k], sizes[k] / faces[k].box.side,
                                       6.0 * t - 3.0};
            fd_scenes::paste_face(p.pixels.data(), width, height, width, faces[k], at);
        }
        return p;
    }
};

const Scene& scene()
{
    static const Scene s;
    return s;
}

void BM_RunInImage(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    if (!scene().ok) {
        state.SkipWithError("no data");
        return;
    }
    Nv12Frame frame(scene().frame(width, height, 0.0));
    tez_log_disable();
    tez_face_detection* h = nullptr;
    tez_face_detection_create(nullptr, &h);
    tez_face_detection_result faces[32];
    int n = 0;
    for (auto _ : state) {
        n = tez_face_detection_run_in_image(h, &frame.image, faces, 32);
        benchmark::DoNotOptimize(n);
    }
    state.counters["faces"] = n;
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(width) * height * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    tez_face_detection_destroy(h);
    tez_log_enable();
}
BENCHMARK(BM_RunInImage)->Args({640, 480})->Args({1280, 720})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

// One iteration is a whole sequence on a fresh engine, so that every
// iteration sees the same frames: first detections, tracking, and the
// incremental scan throughout.
void BM_RunInPreview(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    constexpr int kFrames = 60;
    if (!scene().ok) {
        state.SkipWithError("no data");
        return;
    }
    std::vector<Nv12Frame> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) frames.emplace_back(scene().frame(width, height, double(i) / (kFrames - 1)));
    tez_log_disable();
    std::vector<double> frame_ms;
    int tracked = 0;
    for (auto _ : state) {
        tez_face_detection* h = nullptr;
        tez_face_detection_create(nullptr, &h);
        tez_face_detection_result faces[32];
        for (Nv12Frame& f : frames) {
            auto t0 = std::chrono::steady_clock::now();
            tracked = tez_face_detection_run_in_preview(h, &f.image, faces, 32);
            auto t1 = std::chrono::steady_clock::now();
            frame_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        tez_face_detection_destroy(h);
    }
    std::sort(frame_ms.begin(), frame_ms.end());
    state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
    state.counters["worst_ms"] = frame_ms.back();
    state.counters["tracked_last"] = tracked;
    state.counters["frames"] = kFrames;
    tez_log_enable();
}
BENCHMARK(BM_RunInPreview)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace
