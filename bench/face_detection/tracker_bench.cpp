// Cost of single preview frames: a long sequence of moving BioID faces over a
// real scene, through the public interface with the trained cascades. The
// pixel budget should hold every frame near the median, so the counters are
// the median and worst frame and the most scan regions charged in one frame.
// Arguments: width, height, number of faces (0 or 3), rollover frames (the
// budget is the full search divided by it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "face_detection/face_tracker.h"
#include "face_detection/tez_face_detection_internal.h"
#include "support/face_scenes.h"
#include "tez.h"

namespace {

const std::string kData = TEZ_DATA_DIR;
constexpr int kFrames = 240;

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
};

const Scene& scene()
{
    static const Scene s;
    return s;
}

// Frame i of the sequence: faces of a fifth, a seventh and a tenth of the
// shorter side drifting right and turning a few degrees.
void draw_frame(const fd_scenes::Plane& background, int num_faces, int i, std::vector<uint8_t>* out)
{
    const int w = background.width, h = background.height;
    *out = background.pixels;
    const double t = double(i) / (kFrames - 1), s = std::min(w, h);
    const double sizes[3] = {s / 5, s / 7, s / 10};
    const double xs[3] = {0.2, 0.5, 0.75}, ys[3] = {0.55, 0.35, 0.6};
    for (int k = 0; k < num_faces; ++k) {
        const fd_scenes::FaceSprite& f = scene().faces[k];
        fd_scenes::Placement at = {w * (xs[k] + 0.1 * t), h * ys[k], sizes[k] / f.box.side, 8.0 * t - 4.0};
        fd_scenes::paste_face(out->data(), w, h, w, f, at);
    }
}

void BM_PreviewFrameCost(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const int num_faces = int(state.range(2)), rollover = int(state.range(3));
    if (!scene().ok) {
        state.SkipWithError("no data");
        return;
    }
    const fd_scenes::Plane background = fd_scenes::resized(scene().background, width, height);
    std::vector<uint8_t> pixels;
    tez_log_disable();
    std::vector<double> frame_ms;
    int32_t max_regions = 0;
    int tracked = 0;
    for (auto _ : state) {
        tez_face_detection* h = nullptr;
        tez_face_detection_create(nullptr, &h);
        tez_face_detection_parameters params;
        tez_face_detection_get_parameters(h, &params);
        params.num_rollover_frames = uint32_t(rollover);
        tez_face_detection_set_parameters(h, &params);
        tez_face_detection_result faces[32];
        double total = 0;
        for (int i = 0; i < kFrames; ++i) {
            draw_frame(background, num_faces, i, &pixels);
            tez_image image = {pixels.data(), uint32_t(pixels.size()), width, height, tez_image_format_gray, width, 0};
            auto t0 = std::chrono::steady_clock::now();
            tracked = tez_face_detection_run_in_preview(h, &image, faces, 32);
            auto t1 = std::chrono::steady_clock::now();
            const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            total += ms;
            frame_ms.push_back(ms);
            const face_tracker_t* ft = ((tez_face_detection_internal_t*)h)->fd->ft;
            if (ft->ft_internal->incremental_flag) max_regions = std::max(max_regions, ft->ft_internal->scan_regions);
        }
        state.SetIterationTime(total / 1000.0);
        tez_face_detection_destroy(h);
    }
    std::sort(frame_ms.begin(), frame_ms.end());
    state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
    state.counters["p99_ms"] = frame_ms[frame_ms.size() * 99 / 100];
    state.counters["worst_ms"] = frame_ms.back();
    state.counters["max_regions"] = max_regions;
    state.counters["tracked_last"] = tracked;
    tez_log_enable();
}
BENCHMARK(BM_PreviewFrameCost)
    ->Args({640, 480, 3, 30})
    ->Args({640, 480, 0, 30})
    ->Args({640, 480, 3, 10})
    ->Args({640, 480, 3, 300})
    ->Args({480, 640, 3, 30})
    ->Args({1280, 720, 3, 30})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
