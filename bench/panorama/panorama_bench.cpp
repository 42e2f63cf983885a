// Per-frame costs of the panorama building blocks at real frame sizes: the
// motion search on 320-pixel preview frames, the projection of a captured
// 1920 × 1080 frame and the record operations the engines run per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "panorama/cylindrical_projection.h"
#include "panorama/motion_estimate.h"
#include "panorama/pano_composition.h"
#include "panorama/pano_krd_core.h"
#include "panorama/pano_img.h"

namespace {

// A repeatable pattern of two waves. The amplitudes add up to 90 around 128, so values stay
// between 38 and 218 and the cast can't wrap.
uint8_t texture(int x, int y)
{
    return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + 30 * std::sin((x ^ y) * 0.3));
}

// Round soft spots, on which the greedy search finds the true shift.
uint8_t spots(int x, int y)
{
    // The remainder of a negative number is negative in C++, so 24 is added and the remainder
    // taken again: x = -3 gives 21 and fx = 9. This keeps the pattern seamless for the shifted
    // frame, which asks for negative coordinates.
    double fx = ((x % 24) + 24) % 24 - 12.0, fy = ((y % 24) + 24) % 24 - 12.0;
    return static_cast<uint8_t>(30 + 200 * std::exp(-(fx * fx + fy * fy) / 50));
}

struct Nv12 {
    PanoImg img{};
    // Fills luma with the texture and everything after it with 128, the neutral chroma value. Both
    // steps take the luma rows to be w bytes apart.
    Nv12(int w, int h)
    {
        PanoImg_Create(&img, w, h, PANOIMG_FORMAT_NV12);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.data[y * w + x] = texture(x, y);
        std::memset(img.data + w * h, 128, static_cast<size_t>(img.size - w * h));
    }
    ~Nv12() { PanoImg_Destroy(&img); }
};

void BM_MotionEstimate(benchmark::State& state)
{
    const int w = 320, h = 180, dx = -7, dy = 3;
    std::vector<uint8_t> prev(w * h), cur(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            prev[y * w + x] = spots(x, y);
            // A spot at (x, y) in prev appears at (x + dx, y + dy) in cur, here 7 to the left and
            // 3 down. The pattern repeats every 24 pixels, so test shifts should stay well below
            // 12 to remain unambiguous.
            cur[y * w + x] = spots(x - dx, y - dy);
        }
    int32_t rx = 0, ry = 0;
    for (auto _ : state) {
        MotionEstimate(prev.data(), cur.data(), w, h, &rx, &ry);
        benchmark::DoNotOptimize(rx);
    }
    // Publishes the shift from the last search beside the timing, so a fast but wrong search shows
    // up in the report.
    state.counters["dx"] = rx;
    state.counters["dy"] = ry;
}
BENCHMARK(BM_MotionEstimate);

void BM_MotionSad(benchmark::State& state)
{
    const int w = 320, h = 180;
    std::vector<uint8_t> a(w * h), b(w * h);
    // The second plane is the same texture sampled 3 pixels further right, so the two differ and
    // the sums aren't trivially zero.
    for (int i = 0; i < w * h; ++i) a[i] = texture(i % w, i / w), b[i] = texture(i % w + 3, i / w);
    // Computed once, outside the timing. Both variants get the same window and the same shift (5,
    // -3), so argument 0, the scalar form, compares directly with argument 1.
    motion_window_t win = motion_estimate_window(w, h);
    const bool vector = state.range(0) != 0;
    for (auto _ : state) {
        uint32_t s = vector ? motion_estimate_sad(a.data(), b.data(), w, h, win, 5, -3)
                            : motion_estimate_sad_scalar(a.data(), b.data(), w, h, win, 5, -3);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_MotionSad)->Arg(0)->Arg(1);

void BM_BuildProjectionMaps(benchmark::State& state)
{
    panorama_projection_maps_t maps{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(panorama_core_build_projection_maps(&maps, 1920, 1080, 1920));
        // The maps are released inside the loop because the next pass builds them again; the time
        // therefore covers building and freeing.
        panorama_core_free_projection_maps(&maps);
    }
}
BENCHMARK(BM_BuildProjectionMaps)->Unit(benchmark::kMillisecond);

void BM_ProjectCylindrical(benchmark::State& state)
{
    Nv12 frame(1920, 1080);
    panorama_core_t core{};
    core.width = 1920;
    core.height = 1080;
    core.stride = 1920;
    // The maps are made before the loop, so the timing shows the projection without their cost.
    // The core is otherwise zeroed apart from the frame size and stride.
    if (panorama_core_build_projection_maps(&core.maps, 1920, 1080, 1920) != PANO_OK) {
        state.SkipWithError("maps");
        return;
    }
    for (auto _ : state) {
        // Every pass starts with an empty output and destroys it, so creating and releasing the
        // projected image is part of the measured time.
        PanoImg out{};
        benchmark::DoNotOptimize(panorama_core_project_cylindrical(&core, &frame.img, &out));
        PanoImg_Destroy(&out);
    }
    panorama_core_free_projection_maps(&core.maps);
}
BENCHMARK(BM_ProjectCylindrical)->Unit(benchmark::kMillisecond);

// The engines' per-frame record work on a 1920 × 1080 NV12 frame.
void BM_PreviewToMotionFrame(benchmark::State& state)
{
    Nv12 frame(1920, 1080);
    PanoImg gray{};
    PanoImg_Create(&gray, 320, 180, PANOIMG_FORMAT_GRAY);
    // A copy of the record, not of the pixels: it shares the frame's data and is relabelled as
    // gray so that the resize sees the luma plane. It must not be destroyed, because frame already
    // owns that memory.
    PanoImg luma = frame.img;
    luma.format = PANOIMG_FORMAT_GRAY;
    for (auto _ : state) benchmark::DoNotOptimize(PanoImg_ResizeGray(&gray, &luma));
    PanoImg_Destroy(&gray);
}
BENCHMARK(BM_PreviewToMotionFrame);

void BM_ResizeYUV(benchmark::State& state)
{
    Nv12 frame(1920, 1080);
    PanoImg out{};
    PanoImg_Create(&out, 1280, 720, PANOIMG_FORMAT_NV12);
    for (auto _ : state) benchmark::DoNotOptimize(PanoImg_ResizeYUV(&out, &frame.img));
    PanoImg_Destroy(&out);
}
BENCHMARK(BM_ResizeYUV)->Unit(benchmark::kMillisecond);

void BM_RotateCW90(benchmark::State& state)
{
    Nv12 frame(1920, 1080);
    PanoImg out{};
    // Width and height are swapped to hold the quarter turn.
    PanoImg_Create(&out, 1080, 1920, PANOIMG_FORMAT_NV12);
    for (auto _ : state) benchmark::DoNotOptimize(PanoImg_RotateCW90(&out, &frame.img));
    PanoImg_Destroy(&out);
}
BENCHMARK(BM_RotateCW90)->Unit(benchmark::kMillisecond);

void BM_ConvertYUV2RGBA(benchmark::State& state)
{
    Nv12 frame(1920, 1080);
    PanoImg out{};
    PanoImg_Create(&out, 1920, 1080, PANOIMG_FORMAT_RGBA);
    for (auto _ : state) benchmark::DoNotOptimize(PanoImg_ConvertYUV2RGBA(&out, &frame.img));
    PanoImg_Destroy(&out);
}
BENCHMARK(BM_ConvertYUV2RGBA)->Unit(benchmark::kMillisecond);

// The core's per-frame steps for a 1920 × 1080 capture frame: projection,
// pyramid and alignment against the previous frame.
void BM_CoreAddFrame(benchmark::State& state)
{
    Nv12 frame(1920, 1080);
    panorama_core_t core{};
    core.ratio = 70;
    if (panorama_core_prepare(&core, 1, 1920, 1080, 1920) != PANO_OK) {
        state.SkipWithError("prepare");
        return;
    }
    // Frame 0 is added outside the timing, as the reference that frame 1 is aligned to.
    panorama_core_add_frame(&core, 0, &frame.img, 0, 0);
    for (auto _ : state) {
        // The offset 576 is 30 % of 1920, which matches the ratio of 70 set above.
        benchmark::DoNotOptimize(panorama_core_add_frame(&core, 1, &frame.img, 576, 0));
        state.PauseTiming();
        // The untimed part takes frame 1 out again so that the next pass repeats the same work.
        // The image is destroyed before its record is cleared, since clearing first would lose the
        // pointer. The pyramid of frame 0 is then rebuilt, so the next alignment finds it in
        // place.
        PanoImg_Destroy(&core.pProject[1]);
        std::memset(&core.pProject[1], 0, sizeof core.pProject[1]);
        panorama_core_free_pyramid(&core.pyramids[1]);
        core.projected[1] = core.aligned[1] = 0;
        panorama_core_build_pyramid(&core, 0);
        state.ResumeTiming();
    }
    panorama_core_release(&core);
}
BENCHMARK(BM_CoreAddFrame)->Unit(benchmark::kMillisecond);

// Seams and blending of three aligned 1920 × 1080 frames (its debug trace
// switched off).
void BM_Composition(benchmark::State& state)
{
    tez_log_disable();
    Nv12 frame(1920, 1080);
    for (auto _ : state) {
        state.PauseTiming();
        // The core is filled by hand with what the composition is to work on, bypassing projection
        // and alignment. It is set up and released in every pass with the clock stopped.
        panorama_core_t core{};
        core.order = 1;
        core.width = 1920;
        core.height = 1080;
        core.half_height = 540;
        core.margin = 48;
        for (int k = 0; k < 3; ++k) {
            // The core gets clones because it is released at the end of each pass, while frame has
            // to last for all of them.
            PanoImg_Clone(&frame.img, &core.pProject[k]);
            core.aligned[k] = 1;
            core.results[k] = {k ? 576 : 0, k ? 4 : 0, 1};
        }
        PanoImg out{};
        state.ResumeTiming();
        benchmark::DoNotOptimize(panorama_core_panorama(&core, 3, &out));
        state.PauseTiming();
        PanoImg_Destroy(&out);
        panorama_core_release(&core);
        state.ResumeTiming();
    }
    tez_log_enable();
}
BENCHMARK(BM_Composition)->Unit(benchmark::kMillisecond);

// The GPU path's per-frame step on the CPU runtime for a 1920 × 1080 frame:
// projection, half-size gray, profiles, shift searches, seam and blend, with
// the offset a 70 % overlap gives.
void BM_GpuCoreAddInput(benchmark::State& state)
{
    PanoCore* core = nullptr;
    // The order matters: PanoCore_Prepare needs the core that the first call delivers, and the ||
    // skips it when that call fails.
    if (_panoKRDCreateDevice(&core) != 0 || PanoCore_Prepare(core, PANO_DIR_RIGHT, 1920, 1080) != 0) {
        state.SkipWithError("no runtime");
        _panoKRDDestroyContext(core);
        return;
    }
    uint32_t pitch = 0, size = 0;
    // The device decides the row pitch and the total size, so the luma loop steps by work.stride
    // and doesn't assume rows of 1920 bytes.
    core->device->GetSurface2DInfo(1920, 1080, KX_FORMAT_NV12, &pitch, &size);
    tez_image work = {static_cast<uint8_t*>(tez_calloc_aligned(1, size, 4096)), size, 1920, 1080,
                      tez_image_format_nv12, static_cast<int32_t>(pitch), 0};
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) work.data[y * work.stride + x] = texture(x, y);
    // The first frame has no predecessor, so it is added without an expected shift and outside the
    // timing.
    PanoCore_AddInput(core, &work, 0, nullptr);
    const pano_shift_t expected{576, 0};
    int i = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PanoCore_AddInput(core, &work, i, &expected));
        state.PauseTiming();
        core->canvas_x = 0;  // keep the frames inside the canvas
        // Runs through 1 to 9 and back to 1. Index 0 doesn't come up again, so the timed calls all
        // add a follow-up frame.
        i = i % 9 + 1;
        state.ResumeTiming();
    }
    // work borrows nothing from the core; its buffer came from tez_calloc_aligned and goes back
    // through the matching free.
    tez_free_aligned(work.data);
    _panoKRDDestroyContext(core);
}
BENCHMARK(BM_GpuCoreAddInput)->Unit(benchmark::kMillisecond);

}  // namespace
