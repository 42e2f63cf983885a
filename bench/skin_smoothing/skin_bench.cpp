// Skin smoothing at preview and photo sizes: an Essex portrait enlarged to fill
// 640 x 480 and 1920 x 1080 frames (synthetic skin noise when the photos are
// absent), as RGBA32 and NV12, whole frame at strength 5; and the skin map and
// its box mean on their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/imageio.h"
#include "skin_smoothing/skin_detector.h"
#include "tez.h"

namespace {

// RGBA32 frame of w x h: the portrait enlarged by nearest neighbour.
std::vector<uint8_t> make_rgba(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    tezio::Image photo;
    const std::string path = std::string(TEZ_DATA_DIR) + "/identities/essex/faces94/female/9336923/9336923.1.jpg";
    // Four channels are requested, so the copy below indexes the photo as tightly packed 4-byte
    // pixels. A failed read is no error here: control falls through to the synthetic frame.
    if (tezio::read_image(path, photo, 4)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Integer division rounds down: with a photo 180 pixels wide and a frame of 640,
                // column 639 reads 639 * 180 / 640 = 179, the last one. Width and height scale
                // separately, so the portrait's proportions are not kept.
                const int sx = std::min(photo.width - 1, x * photo.width / w);
                const int sy = std::min(photo.height - 1, y * photo.height / h);
                std::copy_n(&photo.pixels[(size_t(sy) * photo.width + sx) * 4], 4, &px[(size_t(y) * w + x) * 4]);
            }
        return px;
    }
    uint32_t seed = 1;
    for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        static const int base[4] = {210, 160, 130, 255};
        // The top four bits add 0 to 15. The clamp matters for alpha, whose base is already 255:
        // without it 255 + 1 would wrap to 0, while now alpha stays opaque.
        px[i] = uint8_t(std::min(255, base[i % 4] + int(seed >> 28)));
    }
    return px;
}

// Holds the same picture in both formats. rgba is only a view of rgba_pixels, which the vector
// frees, whereas nv12 gets its pixels from the conversion and is released in the destructor. Use
// an instance in place: a copy would hand the same nv12 record to tez_image_destroy twice.
struct Frames {
    std::vector<uint8_t> rgba_pixels;
    tez_image rgba{}, nv12{};
    Frames(int w, int h) : rgba_pixels(make_rgba(w, h))
    {
        rgba = {rgba_pixels.data(), uint32_t(rgba_pixels.size()), w, h, tez_image_format_rgba32, 4 * w, 0};
        tez_image_convert_to_nv12(&rgba, &nv12);
    }
    ~Frames() { tez_image_destroy(&nv12); }
    // A format other than NV12 yields the RGBA32 frame.
    const tez_image& get(int format) const { return format == tez_image_format_nv12 ? nv12 : rgba; }
};

void BM_SkinSmoothingRun(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), format = int(state.range(2));
    Frames frames(w, h);
    const tez_image& in = frames.get(format);
    std::vector<uint8_t> out_pixels(in.size);
    // Copying the input record gives the output the same size, format and stride; only the data
    // pointer is replaced. The separate buffer keeps the source frame unchanged between
    // iterations.
    tez_image out = in;
    out.data = out_pixels.data();
    tez_skin_smoothing* engine = nullptr;
    if (tez_skin_smoothing_create(nullptr, &engine) != tez_success) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state) {
        if (tez_skin_smoothing_run(engine, &in, 0, nullptr, &out) != tez_success) {
            state.SkipWithError("run failed");
            // SkipWithError does not leave a range-based loop by itself. Breaking out, rather than
            // returning, still lets the engine be destroyed below.
            break;
        }
        benchmark::DoNotOptimize(out_pixels.data());
    }
    tez_skin_smoothing_destroy(engine);
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.SetLabel(format == tez_image_format_nv12 ? "nv12" : "rgba32");
}
// The arguments are width, height and format, in the order the function reads them with range(0)
// to range(2).
BENCHMARK(BM_SkinSmoothingRun)
    ->Args({640, 480, tez_image_format_nv12})
    ->Args({640, 480, tez_image_format_rgba32})
    ->Args({1920, 1080, tez_image_format_nv12})
    ->Args({1920, 1080, tez_image_format_rgba32})
    ->Unit(benchmark::kMillisecond);

void BM_SkinMap(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), format = int(state.range(2));
    Frames frames(w, h);
    tez_config config{};
    skin_detector_t* detector = skin_detector_create(&config);
    // The radius grows with the square root of the longer side: for 1920 it is sqrt(2 * 1920 *
    // 0.01953125) = sqrt(75), about 8.66, cut to 8. BM_BoxMean uses that same radius.
    const int radius = int(std::sqrt(2.0f * float(std::max(w, h)) * 0.01953125f));
    for (auto _ : state) benchmark::DoNotOptimize(skin_detector_detect_skin(detector, radius, &frames.get(format)));
    skin_detector_destroy(detector);
    state.SetLabel(format == tez_image_format_nv12 ? "nv12" : "rgba32");
}
BENCHMARK(BM_SkinMap)
    ->Args({1920, 1080, tez_image_format_nv12})
    ->Args({1920, 1080, tez_image_format_rgba32})
    ->Unit(benchmark::kMillisecond);

// The box mean of a full-size map, vector kernel against the scalar reference.
void BM_BoxMean(benchmark::State& state)
{
    const bool vector = state.range(0) != 0;
    std::vector<uint8_t> map(1920 * 1080);
    // The multiplication scatters neighbouring indices over the byte range. With a 64-bit size_t,
    // indices 1 to 4 give 79, 158, 237 and 60, the last being 316 cut to a byte.
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t((i * 2654435761u) >> 25);
    tez_image img{map.data(), uint32_t(map.size()), 1920, 1080, tez_image_format_gray, 1920, 0};
    // The same image is passed in both image arguments, so both kernels are timed working in
    // place.
    for (auto _ : state)
        benchmark::DoNotOptimize(vector ? average_filter_sse(&img, 8, &img) : average_filter_scalar(&img, 8, &img));
    state.SetLabel(vector ? "sse" : "scalar");
}
BENCHMARK(BM_BoxMean)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
