// One tracking step per frame on the Crossing sequence (360 x 240) and on the
// same frames enlarged to 1280 x 720, for one object and for 30.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/nv12_frames.h"

namespace {

using tez_test::Nv12Frame;
using tez_test::Sequence;

// Loads the sequence on the first call and hands out the same object afterwards. Nothing is
// reported from here when loading fails, so callers test truth or frames for being empty before
// they index them.
const Sequence& crossing()
{
    static Sequence seq = [] {
        Sequence s;
        tez_test::load_sequence(std::string(TEZ_DATA_DIR) + "/tracking/Crossing", s);
        return s;
    }();
    return seq;
}

// Nearest-neighbour enlargement of both planes.
Nv12Frame enlarge(const Nv12Frame& src, int width, int height)
{
    Nv12Frame dst(width, height, {0, 128, 128});
    tez_image d = dst.image();
    const uint8_t* s = src.data();
    for (int r = 0; r < height; ++r) {
        // Integer scaling stays inside the source: row 719 of 720 maps to row 239 of 240, and
        // column 1279 of 1280 to column 359 of 360.
        const int sr = r * src.height() / height;
        for (int c = 0; c < width; ++c) {
            const int sc = c * src.width() / width;
            d.data[size_t(r) * d.stride + c] = s[size_t(sr) * src.stride() + sc];
            // NV12 holds one chroma pair per 2 x 2 luma block, so the pair is written just at the
            // even row and column.
            if ((r & 1) == 0 && (c & 1) == 0) {
                // The chroma plane follows stride * height bytes of luma and has half the rows.
                // Clearing the low bit of sc lands on the first byte of a pair: c = 12 gives sc =
                // 3 and offset 2. An odd offset would swap the two chroma components.
                const uint8_t* uv = s + size_t(src.stride()) * src.height() + size_t(sr / 2) * src.stride() + (sc & ~1);
                uint8_t* out = dst.chroma(r, c);
                out[0] = uv[0];
                out[1] = uv[1];
            }
        }
    }
    return dst;
}

const std::vector<Nv12Frame>& crossing_720p()
{
    // Built once and shared by both 1280 x 720 benchmarks. They fetch it before entering track, so
    // the enlargement isn't timed.
    static std::vector<Nv12Frame> frames = [] {
        std::vector<Nv12Frame> out;
        for (const Nv12Frame& f : crossing().frames) out.push_back(enlarge(f, 1280, 720));
        return out;
    }();
    return frames;
}

tez_rect scaled(const tez_rect& r, double sx, double sy)
{
    return {int(r.left * sx), int(r.top * sy), int(r.right * sx), int(r.bottom * sy)};
}

// Steps `objects` trackers through the frames, starting over with fresh
// objects at the end of the sequence (outside the timing).
void track(benchmark::State& state, const std::vector<Nv12Frame>& frames, const std::vector<tez_rect>& objects)
{
    if (frames.empty()) {
        state.SkipWithError("no Crossing data");
        return;
    }
    std::vector<Nv12Frame> local;  // images() needs non-const frames
    for (const Nv12Frame& f : frames) local.push_back(f);
    tez_object_tracking* ot = nullptr;
    tez_object_tracking_create(nullptr, &ot);
    // Puts the tracker back to the start of the sequence. The reset comes first so that the
    // objects are added anew and don't pile up on those of the last pass; they are registered on
    // frame 0.
    auto start = [&] {
        tez_object_tracking_reset(ot);
        tez_image first = local[0].image();
        for (const tez_rect& r : objects) tez_object_tracking_add_object(ot, &first, &r);
    };
    start();
    std::vector<tez_object_tracking_result> results(objects.size());
    // Frame 0 was used to add the objects, so tracking begins with frame 1. The sequence therefore
    // needs at least two frames.
    size_t i = 1;
    for (auto _ : state) {
        tez_image img = local[i].image();
        benchmark::DoNotOptimize(tez_object_tracking_run(ot, &img, results.data(), int32_t(results.size())));
        // Restarting here keeps the trackers from seeing a jump from the last frame back to an
        // early one.
        if (++i == local.size()) {
            state.PauseTiming();
            start();
            i = 1;
            state.ResumeTiming();
        }
    }
    // An item is one object in one frame, so 30 objects count 30 items per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(objects.size()));
    tez_object_tracking_destroy(ot);
}

void BM_TrackOneObject_360x240(benchmark::State& state)
{
    if (crossing().truth.empty()) return state.SkipWithError("no Crossing data");
    track(state, crossing().frames, {crossing().truth[0]});
}

void BM_TrackOneObject_1280x720(benchmark::State& state)
{
    if (crossing().truth.empty()) return state.SkipWithError("no Crossing data");
    // The enlargement isn't uniform, about 3.56 across and 3 down, so the start box needs a factor
    // for each axis.
    track(state, crossing_720p(), {scaled(crossing().truth[0], 1280.0 / 360, 720.0 / 240)});
}

// 30 objects of the walker's enlarged size (60 x 150) on a 6 x 5 grid.
void BM_TrackThirtyObjects_1280x720(benchmark::State& state)
{
    if (crossing().truth.empty()) return state.SkipWithError("no Crossing data");
    std::vector<tez_rect> objects;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            // Columns start at 40 to 1040 and end by 1100. Rows start at 10 to 570, and since they
            // are 140 apart and 150 high, neighbours overlap by 10 pixels. The last row ends
            // exactly at 720, so the limit takes effect only if the grid is changed.
            const int x = 40 + c * 200, y = 10 + r * 140;
            objects.push_back({x, y, x + 60, y + 150 > 720 ? 720 : y + 150});
        }
    track(state, crossing_720p(), objects);
}

BENCHMARK(BM_TrackOneObject_360x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackOneObject_1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackThirtyObjects_1280x720)->Unit(benchmark::kMillisecond);

}  // namespace
