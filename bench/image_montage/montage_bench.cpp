// Image montage at photo sizes: a person from the Essex photos enlarged so the
// face is a few hundred pixels wide, in a 1920 x 1080 and a 4000 x 3000 frame;
// the second shot is moved, brighter and carries another person's face. The
// whole run, and its two heavy steps on their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image_montage/image_montage_blending.h"
#include "image_montage/image_montage_boundary_cut.h"
#include "image_montage/image_montage_engine.h"
#include "support/imageio.h"

namespace {

// Two RGBA frames of equal size with one face rectangle each. The rectangles include their right
// and bottom edges, so a width is right - left + 1. The other fields are meaningful only when ok
// is true.
struct Shots {
    int width = 0, height = 0;
    std::vector<uint8_t> main, second;
    tez_rect main_face{}, sub_face{};
    bool ok = false;
};

// Nearest-neighbour enlargement of `src` by `k` into `dst` at (x0, y0).
void place(std::vector<uint8_t>& dst, int width, const tezio::Image& src, double k, int x0, int y0, int sx0, int sy0,
           int sw, int sh)
{
    // The caller must choose k and (x0, y0) so that this w x h target lies inside dst, as the copy
    // below does no clipping on that side.
    const int w = int(sw * k), h = int(sh * k);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Walks the target and looks back into the source, which leaves no holes when
            // enlarging. With k = 3.75, column 299 reads source column 79. The min keeps a rounded
            // quotient from stepping past the last column or row of the chosen part.
            const int sx = sx0 + std::min(sw - 1, int(x / k)), sy = sy0 + std::min(sh - 1, int(y / k));
            std::memcpy(&dst[(size_t(y0 + y) * width + x0 + x) * 4], &src.pixels[(size_t(sy) * src.width + sx) * 4], 4);
        }
}

Shots make_shots(int width, int height, int face_width)
{
    Shots s;
    const std::string dir = std::string(TEZ_DATA_DIR) + "/identities/essex/faces94/female/";
    tezio::Image a, c;
    // Asks for four channels because place copies four bytes per pixel. If either photo can't be
    // read, ok stays false and the benchmarks skip instead of timing an empty frame.
    if (!tezio::read_image(dir + "anpage/anpage.1.jpg", a, 4) || !tezio::read_image(dir + "asamma/asamma.1.jpg", c, 4))
        return s;
    s.width = width;
    s.height = height;
    // Filling with 255 sets alpha to opaque; the gradient below writes just the three colour
    // bytes.
    s.main.assign(size_t(width) * height * 4, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &s.main[(size_t(y) * width + x) * 4];
            // Red runs from 90 at the left to 189 at the right edge of a 1920-pixel frame, and
            // green does the same downwards from 80. The smooth slope gives the area around the
            // photo some variation.
            p[0] = uint8_t(90 + 100 * x / width);
            p[1] = uint8_t(80 + 100 * y / height);
            p[2] = 120;
        }
    // The face of the photo is about (50, 45) - (129, 154).
    const double k = face_width / 80.0;
    // Centres the enlarged 180 x 200 part of the photo. A face_width of 300 gives k = 3.75, a 675
    // x 750 picture and the corner (622, 165) in a 1920 x 1080 frame.
    const int x0 = (width - int(180 * k)) / 2, y0 = (height - int(200 * k)) / 2;
    place(s.main, width, a, k, x0, y0, 0, 0, 180, 200);
    // Scales the face box and subtracts 1 to make the far edges inclusive. Continuing the example
    // gives (809, 333) to (1108, 745), a face of 300 x 413.
    s.main_face = {x0 + int(50 * k), y0 + int(45 * k), x0 + int(130 * k) - 1, y0 + int(155 * k) - 1};
    const int dx = 6, dy = 4;
    // The second shot is the first one moved right by dx and down by dy. The max calls repeat the
    // first column and row in the strip that the move uncovers.
    s.second.resize(s.main.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&s.second[(size_t(y) * width + x) * 4],
                        &s.main[(size_t(std::max(0, y - dy)) * width + std::max(0, x - dx)) * 4], 4);
    s.sub_face = {s.main_face.left + dx, s.main_face.top + dy, s.main_face.right + dx, s.main_face.bottom + dy};
    // Pastes the face part of the other photo over the moved face, so it must come after the
    // shift, which rewrites the whole frame.
    place(s.second, width, c, k, s.sub_face.left, s.sub_face.top, 50, 45, 80, 110);
    // Brightens last so that the pasted face gets the same offset as its surroundings. Every
    // fourth byte is alpha and stays as it is; the min stops bright values from wrapping round to
    // dark ones.
    for (size_t i = 0; i < s.second.size(); ++i)
        if (i % 4 != 3) s.second[i] = uint8_t(std::min(255, s.second[i] + 12));
    s.ok = true;
    return s;
}

tez_image image_of(std::vector<uint8_t>& pixels, int width, int height)
{
    // Describes the vector's memory without copying it. The vector must outlive the returned image
    // and must not be reallocated meanwhile.
    tez_image im{};
    im.data = pixels.data();
    im.size = uint32_t(pixels.size());
    im.width = width;
    im.height = height;
    im.format = tez_image_format_rgba32;
    im.stride = 4 * width;
    return im;
}

image_handle_t handle_of(std::vector<uint8_t>& pixels, int width, int height, tez_rect* face)
{
    // As in image_of, the pixels are borrowed, and so is the rectangle behind face: the handle
    // keeps the pointer, so both must outlive it.
    image_handle_t h{};
    h.data = pixels.data();
    h.size = uint32_t(pixels.size());
    h.width = width;
    h.height = height;
    h.stride = 4 * width;
    h.objects = face;
    h.num_objects = 1;
    return h;
}

void BM_MontageRun(benchmark::State& state)
{
    Shots s = make_shots(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s.ok) {
        state.SkipWithError("Essex photos not available");
        return;
    }
    tez_image_montage* im = nullptr;
    tez_image_montage_create(nullptr, &im);
    tez_image m = image_of(s.main, s.width, s.height), sub = image_of(s.second, s.width, s.height);
    // Both shots are set before the loop, so the timing covers tez_image_montage_run alone.
    tez_image_montage_set_main_image(im, &m, &s.main_face, 1);
    tez_image_montage_set_sub_image(im, &sub, &s.sub_face, 1);
    std::vector<uint8_t> out(s.main.size());
    for (auto _ : state) {
        // The descriptor is rebuilt per iteration, while the pixel buffer behind it is allocated
        // once, outside the timing.
        tez_image r = image_of(out, s.width, s.height);
        if (tez_image_montage_run(im, 0, 0, &r) != tez_success) {
            state.SkipWithError("montage failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    tez_image_montage_destroy(im);
    state.SetLabel(std::to_string(s.main_face.right - s.main_face.left + 1) + "x" +
                   std::to_string(s.main_face.bottom - s.main_face.top + 1) + " face");
}

// The cut and the blend of one run, each timed alone.
void BM_MontageSteps(benchmark::State& state)
{
    Shots s = make_shots(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s.ok) {
        state.SkipWithError("Essex photos not available");
        return;
    }
    // The fourth argument chooses the timed step: 0 for the cut, 1 for the blend.
    const bool blend = state.range(3) != 0;
    image_handle_t mh = handle_of(s.main, s.width, s.height, &s.main_face);
    image_handle_t sh = handle_of(s.second, s.width, s.height, &s.sub_face);
    // The margin is applied to both faces separately, giving a region in each shot. The main
    // shot's region sets the working size w x h, with + 1 because the edges are inclusive.
    const tez_rect mr = compute_search_region(&s.main_face, s.width, s.height, kDefaultSearchRegionMargin);
    const tez_rect sr = compute_search_region(&s.sub_face, s.width, s.height, kDefaultSearchRegionMargin);
    const int w = mr.right - mr.left + 1, h = mr.bottom - mr.top + 1;
    std::vector<uint8_t> crop_pixels(size_t(w) * h * 4);
    image_handle_t crop = handle_of(crop_pixels, w, h, nullptr);
    // Brings the second shot's region to the size of the main one, so that both steps below
    // receive a crop that matches mr pixel for pixel.
    resize_cropped_image(&crop, &sh, &sr);
    // Moves the face from frame coordinates into those of the crop by subtracting the region's
    // origin.
    const tez_rect face{s.main_face.left - mr.left, s.main_face.top - mr.top, s.main_face.right - mr.left,
                        s.main_face.bottom - mr.top};
    std::vector<uint8_t> out(s.main.size());
    image_handle_t oh = handle_of(out, s.width, s.height, nullptr);
    MVCBoundaryInfo cut;
    MVCBoundaryInfo_Init(&cut);
    // This untimed cut is needed even when the blend is measured, since Blending takes the
    // boundary as input.
    BoundaryCut(&mh, &crop, nullptr, &mr, &face, 0, &cut);
    for (auto _ : state) {
        const int32_t err = blend ? Blending(&mh, &crop, &mr, &cut, 1, &oh)
                                  : BoundaryCut(&mh, &crop, nullptr, &mr, &face, 0, &cut);
        if (err != 0) {
            state.SkipWithError("step failed");
            break;
        }
    }
    state.SetLabel(std::string(blend ? "blend" : "cut") + ", " + std::to_string(cut.num_points) + " boundary points");
    MVCBoundaryInfo_Release(&cut);
}

}  // namespace

BENCHMARK(BM_MontageRun)->Args({1920, 1080, 300})->Args({4000, 3000, 500})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MontageSteps)
    ->Args({1920, 1080, 300, 0})
    ->Args({1920, 1080, 300, 1})
    ->Args({4000, 3000, 500, 0})
    ->Args({4000, 3000, 500, 1})
    ->Unit(benchmark::kMillisecond);
