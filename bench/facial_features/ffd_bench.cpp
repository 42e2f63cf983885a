// Eye detection and mouth detection on one face box: a BioID frame (or a
// ramp when the data is absent) scaled so that the face box is about 28
// (the eye distance of a small face in a group photo, 11 pixels), 56, 113 and
// 226 pixels wide, in gray and in rgba32 (which adds the gray sampling);
// and eye detection over the held-out BioID frames shrunk into each bin of
// the small-face benchmark, whose cost per face depends on how often the
// cascades relax (one face can take one scan per eye or three).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "support/imageio.h"
#include "tez.h"
#include "support/face_box.h"
#include "support/small_faces.h"

namespace {

struct Scene {
    std::vector<uint8_t> pixels;
    tez_image image{};
    tez_rect face{};
    std::vector<uint8_t> rgba_pixels;
    tez_image rgba{};
};

// The frame scaled by quarters / 4, and the face box face detection would report
// for its eyes (BioID_1200: (169, 65) and (215, 63) on the image's left and right).
Scene make_scene(int quarters)
{
    tezio::Image src;
    int w = 384, h = 286;
    std::vector<uint8_t> base(size_t(w) * h);
    if (tezio::read_image(std::string(TEZ_DATA_DIR) + "/bioid/BioID_1200.jpg", src, 1)) {
        w = src.width;
        h = src.height;
        base = src.pixels;
    } else {
        for (int i = 0; i < w * h; ++i) base[size_t(i)] = uint8_t((i % w + 3 * (i / w)) & 255);
    }
    Scene s;
    const int W = w * quarters / 4, H = h * quarters / 4;
    s.pixels.resize(size_t(W) * H);
    resize_grayimage_bi(s.pixels.data(), W, H, W, base.data(), w, h, w);
    s.image = {s.pixels.data(), uint32_t(s.pixels.size()), W, H, tez_image_format_gray, W, 0};
    const double k = quarters / 4.0;
    s.face = ffd_train::face_box_from_eyes({169 * k, 65 * k}, {215 * k, 63 * k}).rect;
    s.rgba_pixels.resize(size_t(W) * H * 4);
    s.rgba = {s.rgba_pixels.data(), uint32_t(s.rgba_pixels.size()), W, H, tez_image_format_rgba32, 4 * W, 0};
    tez_image_gray_to_rgba(&s.image, &s.rgba);
    return s;
}

void BM_EyeDetection(benchmark::State& state)
{
    Scene s = make_scene(int(state.range(0)));
    const tez_image& img = state.range(1) ? s.rgba : s.image;
    tez_eye_detection* h = nullptr;
    tez_eye_detection_create(nullptr, &h);
    tez_log_disable();
    tez_eye_detection_result r{};
    for (auto _ : state) {
        tez_eye_detection_run(h, &img, &s.face, 0, &r);
        benchmark::DoNotOptimize(r);
    }
    tez_log_enable();
    state.counters["face_px"] = s.face.right - s.face.left;
    tez_eye_detection_destroy(h);
}

void BM_MouthDetection(benchmark::State& state)
{
    Scene s = make_scene(int(state.range(0)));
    const tez_image& img = state.range(1) ? s.rgba : s.image;
    tez_mouth_detection* h = nullptr;
    tez_mouth_detection_create(nullptr, &h);
    tez_mouth_detection_result r{};
    for (auto _ : state) {
        tez_mouth_detection_run(h, &img, &s.face, 0, &r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["face_px"] = s.face.right - s.face.left;
    tez_mouth_detection_destroy(h);
}

// The small-face benchmark's BioID faces (frames from 1200, shrunk to eye
// distances of 10-14, 14-20 and 20-30 pixels and degraded) with the boxes
// face detection would report for their eyes.
struct SmallFaceSet {
    std::vector<ffd_train::SmallFace> faces;
    std::vector<ffd_train::FaceBox> boxes;
};

const SmallFaceSet& small_faces()
{
    static const SmallFaceSet set = [] {
        SmallFaceSet s;
        s.faces = ffd_train::make_small_faces(ffd_train::load_bioid(TEZ_DATA_DIR, true), 20261226, 2, 4);
        for (const ffd_train::SmallFace& f : s.faces)
            s.boxes.push_back(ffd_train::face_box_from_eyes(f.sample.eye_left, f.sample.eye_right));
        return s;
    }();
    return set;
}

// range(0): the bin (0: 10-14, 1: 14-20, 2: 20-30 px); the time is per face.
void BM_EyeDetectionSmallFaces(benchmark::State& state)
{
    const SmallFaceSet& set = small_faces();
    std::vector<size_t> in_bin;
    for (size_t i = 0; i < set.faces.size(); ++i)
        if (set.faces[i].bin == state.range(0)) in_bin.push_back(i);
    if (in_bin.empty()) {
        state.SkipWithError("no BioID frames from 1200 under the data folder");
        return;
    }
    tez_eye_detection* h = nullptr;
    tez_eye_detection_create(nullptr, &h);
    tez_log_disable();
    tez_eye_detection_result r{};
    for (auto _ : state) {
        for (size_t i : in_bin) {
            const ffd_train::SmallFace& f = set.faces[i];
            const tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()),
                                   f.image.width, f.image.height, tez_image_format_gray, f.image.width, 0};
            tez_eye_detection_run(h, &img, &set.boxes[i].rect, set.boxes[i].rip, &r);
            benchmark::DoNotOptimize(r);
        }
    }
    tez_log_enable();
    state.counters["faces"] = double(in_bin.size());
    state.counters["per_face"] = benchmark::Counter(double(in_bin.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    tez_eye_detection_destroy(h);
}

// range(0): frame scale in quarters (1, 2, 4, 8); range(1): 1 for rgba32 input.
BENCHMARK(BM_EyeDetection)->ArgsProduct({{1, 2, 4, 8}, {0}})->Args({4, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MouthDetection)->ArgsProduct({{1, 2, 4, 8}, {0}})->Args({4, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EyeDetectionSmallFaces)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
