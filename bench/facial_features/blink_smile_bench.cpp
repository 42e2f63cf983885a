// Blink and smile runs on a BioID frame (384 x 286 gray, its annotated eyes)
// and on the frame enlarged to 1280 x 720 as nv12 and rgba32; the
// classifier kernel in its vector and scalar forms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "facial_features/lbp_lut_classifier.h"
#include "support/imageio.h"
#include "tez.h"

namespace {

// Times blink and smile detection on one face in three pixel layouts, and the blink classifier
// alone on a synthetic patch. face() loads the frame and its eyes once and derives the two 720p
// images; input_of then pairs an image with the eye points in its own coordinates. If the data
// cannot be read, ok stays false and the detector benchmarks skip, while the classifier benchmark
// needs no files.
struct Face {
    tez_image gray{}, nv12{}, rgba{};
    tez_point left{}, right{}, left720{}, right720{};
    bool ok = false;
};

// Nearest-neighbour enlargement of the gray frame into the luma (nv12, with
// neutral chroma) or all colour channels (rgba32).
void enlarge(const tez_image& src, tez_image* dst, int format)
{
    tez_image_create(dst, 1280, 720, 0, format, 0);
    // For nv12 this value stays in the chroma, because the loop below writes only the 720 luma
    // rows.
    std::memset(dst->data, 128, dst->size);
    for (int y = 0; y < 720; ++y) {
        // Rounding down keeps the source row in range: for a height of 286, y = 719 gives 205634 /
        // 720 = 285, the last row. Columns work the same way, with x = 1279 and a width of 384
        // giving 383.
        const uint8_t* s = src.data + size_t(y * src.height / 720) * src.stride;
        uint8_t* d = dst->data + size_t(y) * dst->stride;
        for (int x = 0; x < 1280; ++x) {
            uint8_t v = s[x * src.width / 1280];
            if (format == tez_image_format_rgba32) {
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = v;
                d[4 * x + 3] = 255;
            } else {
                d[x] = v;
            }
        }
    }
}

const Face& face()
{
    // The lambda runs once, on the first call. Its early returns hand back a Face with ok still
    // false, which callers must test before using the images.
    static Face f = [] {
        Face f;
        const std::string base = std::string(TEZ_DATA_DIR) + "/bioid/BioID_0000";
        tezio::Image img;
        FILE* eye = std::fopen((base + ".eye").c_str(), "r");
        int lx, ly, rx, ry;
        char header[64];
        if (!eye || !tezio::read_image(base + ".jpg", img, 1)) return f;
        bool parsed = std::fgets(header, sizeof header, eye) && std::fscanf(eye, "%d %d %d %d", &lx, &ly, &rx, &ry) == 4;
        std::fclose(eye);
        if (!parsed) return f;
        tez_image_create(&f.gray, img.width, img.height, 0, tez_image_format_gray, 0);
        // Copied row by row because img is packed at its width, while the stride of f.gray is
        // chosen by tez_image_create.
        for (int y = 0; y < img.height; ++y)
            std::memcpy(f.gray.data + y * f.gray.stride, &img.pixels[size_t(y) * img.width], img.width);
        // The file gives the person's left eye first, on the image's right.
        f.left = {rx, ry};
        f.right = {lx, ly};
        // Both enlargements read f.gray, so they must follow the copy above.
        enlarge(f.gray, &f.nv12, tez_image_format_nv12);
        enlarge(f.gray, &f.rgba, tez_image_format_rgba32);
        // The axes scale differently, as in enlarge: for a 384 x 286 frame the point (100, 100)
        // becomes (333, 251).
        f.left720 = {f.left.x * 1280 / img.width, f.left.y * 720 / img.height};
        f.right720 = {f.right.x * 1280 / img.width, f.right.y * 720 / img.height};
        f.ok = true;
        return f;
    }();
    return f;
}

// Argument 0: the gray frame; 1: nv12 720p; 2: rgba32 720p.
struct Input {
    // Points into the Face given to input_of, so that Face must outlive the Input; the static one
    // from face() does.
    const tez_image* image;
    tez_point left, right;
};
Input input_of(const Face& f, int64_t which)
{
    if (which == 0) return {&f.gray, f.left, f.right};
    // Both enlarged images have the same size and so share one pair of eye points.
    return {which == 1 ? &f.nv12 : &f.rgba, f.left720, f.right720};
}

void BM_BlinkRun(benchmark::State& state)
{
    const Face& f = face();
    if (!f.ok) return state.SkipWithError("BioID data absent");
    const Input in = input_of(f, state.range(0));
    const tez_image* img = in.image;
    const tez_point l = in.left, r = in.right;
    tez_blink_detection* h = nullptr;
    tez_blink_detection_create(nullptr, &h);
    tez_blink_detection_result res;
    for (auto _ : state) {
        tez_blink_detection_run(h, img, &l, &r, &res);
        benchmark::DoNotOptimize(res);
    }
    tez_blink_detection_destroy(h);
}
BENCHMARK(BM_BlinkRun)->ArgName("gray384_nv12_720p_rgba_720p")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SmileRun(benchmark::State& state)
{
    const Face& f = face();
    if (!f.ok) return state.SkipWithError("BioID data absent");
    const Input in = input_of(f, state.range(0));
    const tez_image* img = in.image;
    const tez_point l = in.left, r = in.right;
    tez_smile_detection* h = nullptr;
    tez_smile_detection_create(nullptr, &h);
    tez_smile_detection_result res;
    for (auto _ : state) {
        // The second argument picks the preview or the still call. One detector serves all
        // iterations, so anything it keeps between preview frames carries over.
        if (state.range(1)) tez_smile_detection_run_in_preview(h, img, &l, &r, 1, &res);
        else tez_smile_detection_run_in_image(h, img, &l, &r, &res);
        benchmark::DoNotOptimize(res);
    }
    tez_smile_detection_destroy(h);
}
BENCHMARK(BM_SmileRun)
    ->ArgNames({"gray384_nv12_720p_rgba_720p", "preview"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

// One patch through the 1004 blink records.
void BM_Classify(benchmark::State& state)
{
    lbp_patch_t p;
    lbp_patch_create(&p, 24, 24, 32);
    // A repeatable pattern that needs no data: the product wraps at 256, so i = 7 gives 259 - 256
    // = 3, and any 256 successive bytes are all different.
    for (int i = 0; i < 24 * 32; ++i) p.image.data[i] = uint8_t(i * 37);
    // Has to follow the fill and precede the loop, since the classifiers are given the integral
    // and not the pixels.
    lbp_patch_integral(&p);
    for (auto _ : state) {
        // Both forms get the same records and patch, so their times differ by the kernel alone.
        int32_t s = state.range(0) ? lbp_lut_classify(blink_classifier_records(), 1004, p.integral, 25)
                                   : lbp_lut_classify_scalar(blink_classifier_records(), 1004, p.integral, 25);
        benchmark::DoNotOptimize(s);
    }
    lbp_patch_destroy(&p);
}
BENCHMARK(BM_Classify)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
