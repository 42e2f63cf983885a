// The GPU stitching core's device, kernels and shared memories, and the GPU
// steps of a frame: profiles of the projected luma and the 1-D searches for
// the horizontal and vertical shift against the previous frame.
#include "panorama/pano_krd_core.h"

#include <cstdio>
#include <cstring>

#include "foundation/tez_krd.h"
#include "panorama/panorama_krd_program.h"

namespace {

constexpr uint32_t kPageAlignment = 4096;
constexpr uint32_t kProfileEntry = 16;
constexpr uint32_t kResultEntry = 16;
constexpr int32_t kMaxCandidates = 512;
constexpr int32_t kCostCeiling = 10000000;
const KxSamplerState kSamplerState = {2, 2, 3, 3, 3};

uint8_t* aligned_block(size_t bytes) { return static_cast<uint8_t*>(tez_calloc_aligned(1, bytes, kPageAlignment)); }

void free_block(uint8_t** block)
{
    tez_free_aligned(*block);
    *block = nullptr;
}

void free_image_block(tez_image* img)
{
    tez_free_aligned(img->data);
    std::memset(img, 0, sizeof *img);
}

// A record laid out as the device lays out a surface of this size and
// format, on a 4096-aligned block.
int32_t surface_image(PanoCore* core, int32_t w, int32_t h, uint32_t kx_format, int32_t format, tez_image* img)
{
    uint32_t pitch = 0, size = 0;
    if (int32_t r = core->device->GetSurface2DInfo(static_cast<uint32_t>(w), static_cast<uint32_t>(h), kx_format,
                                                   &pitch, &size))
        return r;
    uint8_t* block = aligned_block(size);
    if (!block) return PANO_ERR_NOMEM;
    *img = {block, size, w, h, format, static_cast<int32_t>(pitch), 0};
    return 0;
}

void set_index(KxKernel* k, uint32_t i, KxIndex* index) { k->SetKernelArg(i, sizeof(KxIndex), index); }
void set_i32(KxKernel* k, uint32_t i, int32_t v) { k->SetKernelArg(i, sizeof v, &v); }

// The candidate with the smallest cost below the ceiling, the first on ties,
// and its cost (the ceiling when none is below it).
int32_t best_candidate(const uint8_t* results, int32_t count, int32_t* best_cost)
{
    int32_t best = 0;
    *best_cost = kCostCeiling;
    for (int32_t k = 0; k < count; ++k) {
        int32_t cost;
        std::memcpy(&cost, results + static_cast<size_t>(k) * kResultEntry, sizeof cost);
        if (cost < *best_cost) *best_cost = cost, best = k;
    }
    return best;
}

// A 4096-aligned block of `bytes` with a user-memory buffer over it.
int32_t make_buffer(PanoCore* core, uint32_t bytes, uint8_t** block, KxBufferUP** buffer, KxIndex** index,
                    const char* failure)
{
    *block = aligned_block(bytes);
    if (!*block) return PANO_ERR_NULL;
    if (int32_t r = core->device->CreateBufferUP(bytes, *block, buffer)) {
        tez_log_error(failure, r);
        return r;
    }
    return (*buffer)->GetIndex(index);
}

// One kernel as one task, waited for.
int32_t run_kernel(PanoCore* core, KxTask* task, KxKernel* kernel, const KxThreadSpace* space, const char* add_failure)
{
    task->Reset();
    if (int32_t r = task->AddKernel(kernel)) {
        tez_log_error("%s", add_failure);
        return r;
    }
    KxEvent* event = nullptr;
    if (int32_t r = core->queue->Enqueue(task, &event, space)) {
        tez_log_error("KxDevice enqueue error");
        return r;
    }
    int32_t r = event->Wait(KX_WAIT_FOREVER);
    core->queue->DestroyEvent(&event);
    return r;
}

void release_pair_surfaces(PanoCore* core)
{
    for (int i = 0; i < 2; ++i) {
        core->device->DestroySurface2DUP(&core->projected_surfaces[i]);
        core->device->DestroySurface2DUP(&core->half_surfaces[i]);
        core->device->DestroyBufferUP(&core->profile_buffers[i]);
        core->projected_indices[i] = core->half_indices[i] = core->profile_indices[i] = nullptr;
    }
}

void free_memories(PanoCore* core)
{
    for (int i = 0; i < 2; ++i) {
        free_image_block(&core->projected[i]);
        free_image_block(&core->half[i]);
        free_block(&core->profile_blocks[i]);
        tez_free(core->seams[i].positions);
        core->seams[i] = {nullptr, 0};
    }
}

// One launch of the alignment kernel: candidates start, start + step, ...
// (count of them) in the previous frame's profile. `outer` is the candidate
// at the end away from the fixed window (-1 for the fixed window itself).
struct pano_grid_t {
    int32_t start, step, count, outer;
};

// The fixed window of one axis, then the candidates that a wider window adds
// below and above it, each in a launch of its own so that the fixed window's
// candidates and costs stay what they are without the wider one.
struct pano_search_t {
    pano_grid_t grids[3];
    int32_t n;
};

struct pano_window_t {
    int32_t lo, hi;  // [lo, hi); empty when lo >= hi
};

pano_grid_t grid_of(int32_t lo, int32_t hi)
{
    pano_grid_t g;
    pano_krd_candidates(lo, hi, &g.start, &g.step, &g.count);
    g.outer = -1;
    return g;
}

// The window around an expected shift (none without one), in profile
// positions: origin + expected + from up to origin + expected + to, kept
// within [min, max).
pano_window_t expected_window(const int32_t* expected, int32_t origin, int32_t from, int32_t to, int32_t min,
                              int32_t max)
{
    if (!expected) return {0, 0};
    const int64_t at = static_cast<int64_t>(origin) + *expected;
    const int64_t lo = at + from < min ? min : at + from, hi = at + to > max ? max : at + to;
    return lo < hi ? pano_window_t{static_cast<int32_t>(lo), static_cast<int32_t>(hi)} : pano_window_t{0, 0};
}

// The fixed window [lo, hi) widened to cover `want` as well.
pano_search_t widened_search(int32_t lo, int32_t hi, pano_window_t want)
{
    pano_search_t s{{grid_of(lo, hi)}, 1};
    if (want.lo >= want.hi) return s;
    if (want.lo < lo) {
        s.grids[s.n] = grid_of(want.lo, lo);
        s.grids[s.n++].outer = 0;
    }
    if (want.hi > hi) {
        s.grids[s.n] = grid_of(hi, want.hi);
        s.grids[s.n].outer = s.grids[s.n].count - 1;
        ++s.n;
    }
    return s;
}

// One launch over a grid: arguments 3 to 7 are the grid's start, `from` in
// the newest profile, the entries compared, the profiles' length and the
// grid's step. The best candidate and its cost come back.
int32_t align_grid(PanoCore* core, KxIndex* prev, KxIndex* cur, const pano_grid_t& g, int32_t from, int32_t length,
                   int32_t entries, const char* space_failure, int32_t* best, int32_t* cost)
{
    KxDevice* d = core->device;
    uint8_t* results = nullptr;
    KxBufferUP* buffer = nullptr;
    KxIndex* index = nullptr;
    KxTask* task = nullptr;
    KxThreadSpace* space = nullptr;
    int32_t r = make_buffer(core, kResultEntry * static_cast<uint32_t>(g.count), &results, &buffer, &index,
                            "KX CreateBuffer(_panoKRDRun1DAlignment) error - %d\n");
    if (!r && (r = d->CreateTask(&task)) != 0) tez_log_error("KxDevice CreateTask error");
    if (!r && (r = d->CreateThreadSpace(static_cast<uint32_t>(g.count), 1, &space)) != 0)
        tez_log_error("%s", space_failure);
    if (!r) {
        KxKernel* k = core->align_kernel;
        k->SetThreadCount(static_cast<uint32_t>(g.count));
        set_index(k, 0, prev);
        set_index(k, 1, cur);
        set_index(k, 2, index);
        set_i32(k, 3, g.start);
        set_i32(k, 4, from);
        set_i32(k, 5, length);
        set_i32(k, 6, entries);
        set_i32(k, 7, g.step);
        r = run_kernel(core, task, k, space, "KxDevice AddKernel error");
    }
    if (!r) *best = best_candidate(results, g.count, cost);
    d->DestroyThreadSpace(&space);
    d->DestroyTask(&task);
    d->DestroyBufferUP(&buffer);
    free_block(&results);
    return r;
}

// The best position of a search: the fixed window's, unless a widened part
// has a strictly lower cost at one of its candidates but the outer one (a
// cost still falling at the end of the search has not found the shift).
int32_t run_search(PanoCore* core, KxIndex* prev, KxIndex* cur, const pano_search_t& s, int32_t from,
                   int32_t length, int32_t entries, const char* space_failure, int32_t* position)
{
    int32_t best_cost = 0;
    for (int32_t k = 0; k < s.n; ++k) {
        const pano_grid_t& g = s.grids[k];
        if (g.count < 1) continue;
        int32_t best = 0, cost = 0;
        if (int32_t r = align_grid(core, prev, cur, g, from, length, entries, space_failure, &best, &cost)) return r;
        if (k == 0 || (cost < best_cost && best != g.outer)) *position = g.start + best * g.step, best_cost = cost;
    }
    return 0;
}

}  // namespace

void pano_krd_candidates(int32_t lo, int32_t hi, int32_t* start, int32_t* step, int32_t* count)
{
    int32_t range = hi - lo;
    *start = lo;
    *step = 1;
    if (range > kMaxCandidates) {
        *step = range / kMaxCandidates + 1;
    } else if (range == kMaxCandidates) {
        range = kMaxCandidates - 1;
        *start = hi - range;
    }
    *count = range > 0 ? range / *step : 0;
}

void _panoKRDReleaseResources(PanoCore* core)
{
    if (!core || !core->device) return;
    KxDevice* d = core->device;
    d->DestroyTask(&core->projection_task);
    d->DestroyKernel(&core->projection_kernel);
    d->DestroyKernel(&core->resize_kernel);
    d->DestroyKernel(&core->hor_profile_kernel);
    d->DestroyKernel(&core->vert_profile_kernel);
    d->DestroyKernel(&core->align_kernel);
    d->DestroySampler(&core->projection_sampler);
    d->DestroySampler(&core->resize_sampler);
    d->DestroyThreadSpace(&core->projection_space);
    d->DestroySurface2DUP(&core->input_surface);
    core->input_index = nullptr;
    release_pair_surfaces(core);
    core->kernels_ready = 0;
}

void _panoKRDDestroyContext(PanoCore* core)
{
    if (!core) return;
    _panoKRDReleaseResources(core);
    free_memories(core);
    tez_image_destroy(&core->canvas);
    if (core->device && core->program) core->device->DestroyProgram(&core->program);
    if (core->device && core->runtime.destroy_device) core->runtime.destroy_device(&core->device);
    tez_free(core);
}

int32_t _panoKRDCreateDevice(PanoCore** out) { return pano_krd_create_device_from(out, TEZ_KRD_LIBRARY_NAME); }

int32_t pano_krd_create_device_from(PanoCore** out, const char* runtime)
{
    if (!out) return PANO_ERR_NULL;
    PanoCore* core = static_cast<PanoCore*>(tez_calloc(1, sizeof(PanoCore)));
    *out = core;
    if (!core) return PANO_ERR_NOMEM;
    int32_t code = tez_krd_load_library(&core->runtime, runtime);
    uint32_t version = 0;
    if (code != tez_success) {
        tez_log_error("tez_krd_load(%d)", code);
    } else if ((code = core->runtime.create_device(&core->device, &version, 0)) != 0) {
        tez_log_error("KxDevice creation error");
    } else if (version < KX_API_VERSION) {
        tez_log_error(" The runtime API version is later than runtime DLL version");
        code = -1;
    } else if ((code = core->device->LoadProgram(panorama_krd_program, panorama_krd_program_size, &core->program,
                                                 nullptr)) != 0) {
        tez_log_error("KX LoadProgram error(%d)", code);
    } else if ((code = core->device->CreateQueue(&core->queue)) != 0) {
        tez_log_error("KX CreateQueue error(%d)", code);
    }
    if (code == 0) return 0;
    tez_log_error("KRD device creation error\n");
    if (core->device && core->program) core->device->DestroyProgram(&core->program);
    if (core->device) core->runtime.destroy_device(&core->device);
    tez_free(core);
    *out = nullptr;
    return code;
}

// Kernels of one capture; a failed creation is reported and the set-up goes
// on, but only a complete set of the alignment kernels makes it ready.
int32_t PanoCore_Prepare(PanoCore* core, int32_t direction, int32_t frame_width, int32_t frame_height)
{
    if (!core || !core->device) return -1;
    const bool turned = direction == PANO_DIR_DOWN || direction == PANO_DIR_UP;
    core->proj_width = turned ? frame_height : frame_width;
    core->proj_height = turned ? frame_width : frame_height;
    core->seam_margin = static_cast<int32_t>(core->proj_width * 0.025);
    // The surfaces go before the blocks they wrap.
    release_pair_surfaces(core);
    _panoKRDReleaseResources(core);
    free_memories(core);
    tez_image_destroy(&core->canvas);
    KxDevice* d = core->device;

    if (d->CreateKernel(core->program, "projectCylindrical_wo_precompute_loop", &core->projection_kernel, nullptr))
        tez_log_error("KX CreateKernel error");
    if (d->CreateSampler(&kSamplerState, &core->projection_sampler)) tez_log_error("KX CreateSampler error");
    const uint32_t tw = static_cast<uint32_t>((core->proj_width + 15) / 16);
    const uint32_t th = static_cast<uint32_t>((core->proj_height + 15) / 16);
    if (core->projection_kernel) core->projection_kernel->SetThreadCount(tw * th);
    if (d->CreateThreadSpace(tw, th, &core->projection_space))
        tez_log_error("_panoKRDSetupKernelProjection_wo_PrecomputedUV:: KX CreateThreadSpace error %d %d\n", tw, th);

    bool ready = !d->CreateKernel(core->program, "generateHorProfile", &core->hor_profile_kernel, nullptr) &&
                 !d->CreateKernel(core->program, "generateVertProfile", &core->vert_profile_kernel, nullptr) &&
                 !d->CreateKernel(core->program, "align1DBuffer", &core->align_kernel, nullptr);
    if (!ready) {
        tez_log_error("_panoKRDSetupKernel1DAlign:: KX CreateKernel error");
    } else if (d->CreateKernel(core->program, "resizeHalf_32", &core->resize_kernel, nullptr)) {
        tez_log_error("_panoKRDSetupKernelResize:: KX CreateKernel error");
        ready = false;
    } else if (d->CreateSampler(&kSamplerState, &core->resize_sampler)) {
        tez_log_error("_panoKRDSetupKernelResize:: KX CreateSampler error");
        ready = false;
    }
    // Under 32 projected columns the cylinder's focal length and radius are 0:
    // no projection can be made, and the capture is not prepared, as on the
    // CPU path.
    core->kernels_ready = ready && (core->proj_width >> 5) >= 1;
    return 0;
}

int32_t _panoInitializeMemories(PanoCore* core, const tez_image* work)
{
    if (!core || !core->device || !work) return -1;
    KxDevice* d = core->device;
    const int32_t w = core->proj_width, h = core->proj_height;
    // A capture's memories are made once; anything left from before goes.
    d->DestroySurface2DUP(&core->input_surface);
    core->input_index = nullptr;
    release_pair_surfaces(core);
    free_memories(core);
    tez_image_destroy(&core->canvas);
    if (int32_t r = d->CreateSurface2DUP(w, h, KX_FORMAT_NV12, work->data, &core->input_surface)) {
        tez_log_error("KX CreateSurface2D(_panoInitializeMemories) error1 - %d\n", r);
        return r;
    }
    core->input_surface->GetIndex(&core->input_index);
    for (int i = 0; i < 2; ++i) {
        const struct { tez_image* img; KxSurface2DUP** surface; KxIndex** index; int32_t w, h; uint32_t kx; int32_t format; } pairs[2] = {
            {&core->projected[i], &core->projected_surfaces[i], &core->projected_indices[i], w, h, KX_FORMAT_NV12, tez_image_format_nv12},
            {&core->half[i], &core->half_surfaces[i], &core->half_indices[i], w >> 1, h >> 1, KX_FORMAT_PLANE8, tez_image_format_gray},
        };
        for (const auto& p : pairs) {
            if (int32_t r = surface_image(core, p.w, p.h, p.kx, p.format, p.img)) return r;
            if (int32_t r = d->CreateSurface2DUP(p.w, p.h, p.kx, p.img->data, p.surface)) {
                tez_log_error("KX CreateSurface2D(_panoCreateMemSurfacePair) error - %d\n", r);
                return r;
            }
            (*p.surface)->GetIndex(p.index);
        }
    }
    for (int i = 0; i < 2; ++i) {
        const uint32_t bytes = kProfileEntry * static_cast<uint32_t>(w);
        core->profile_blocks[i] = aligned_block(bytes);
        if (!core->profile_blocks[i]) return PANO_ERR_NOMEM;
        if (int32_t r = d->CreateBufferUP(bytes, core->profile_blocks[i], &core->profile_buffers[i])) {
            tez_log_error("KX CreateBuffer(_panoKRDRunHorizontalProfiler) error - %d\n", r);
            return r;
        }
        core->profile_buffers[i]->GetIndex(&core->profile_indices[i]);
    }
    const int32_t canvas_width = static_cast<int32_t>(static_cast<float>(w) * 4.5f);
    if (tez_image_create(&core->canvas, canvas_width, h, canvas_width, tez_image_format_nv12, 0) != tez_success)
        return PANO_ERR_NOMEM;
    // The whole block becomes the output, beyond the cropped planes too:
    // nothing of it is left undefined.
    std::memset(core->canvas.data, 0, core->canvas.size);
    return 0;
}

// The column profile of the newest frame, left on the queue for the
// alignment that follows it.
int32_t _panoKRDRunHorizontalProfiler(PanoCore* core)
{
    KxDevice* d = core->device;
    const uint32_t n = static_cast<uint32_t>((core->proj_width + 23) / 24);
    KxThreadSpace* space = nullptr;
    if (int32_t r = d->CreateThreadSpace(n, 1, &space)) {
        tez_log_error("_panoKRDRunHorizontalProfiler:: KX CreateThreadSpace error");
        return r;
    }
    KxKernel* k = core->hor_profile_kernel;
    k->SetThreadCount(n);
    set_index(k, 0, core->projected_indices[core->cur]);
    set_index(k, 1, core->profile_indices[core->cur]);
    set_i32(k, 2, core->proj_height);
    set_i32(k, 3, static_cast<int32_t>(static_cast<float>(core->proj_height) * 0.2f));
    KxTask* task = nullptr;
    KxEvent* event = nullptr;
    int32_t r = d->CreateTask(&task);
    if (r) {
        tez_log_error("KxDevice CreateTask error");
    } else if ((r = task->AddKernel(k)) != 0) {
        tez_log_error("KxDevice AddKernel error");
    } else if ((r = core->queue->Enqueue(task, &event, space)) != 0) {
        tez_log_error("KxDevice enqueue error");
    }
    d->DestroyTask(&task);
    d->DestroyThreadSpace(&space);
    core->queue->DestroyEvent(&event);
    return r;
}

int32_t _panoKRDRun1DAlignment(PanoCore* core, pano_shift_t* shift, const pano_shift_t* expected)
{
    const int32_t w = core->projected[core->cur].width;
    const pano_search_t search = widened_search(static_cast<int32_t>(0.15f * w), static_cast<int32_t>(0.55f * w),
                                                expected_window(expected ? &expected->dx : nullptr, 0,
                                                                static_cast<int32_t>(-w * 0.1f),
                                                                static_cast<int32_t>(w * 0.3f), 0, w - w / 10));
    if (search.grids[0].count < 1) return PANO_ERR_ARGUMENT;
    int32_t r = _panoKRDRunHorizontalProfiler(core);
    if (!r)
        r = run_search(core, core->profile_indices[core->prev], core->profile_indices[core->cur], search, 0,
                       static_cast<int32_t>(0.5f * w), w,
                       "_panoKRDRun1DAlignment:: KX CreateThreadSpace error - horizontal alignment\n", &shift->dx);
    return r;
}

int32_t _panoKRDRunVertical1DAlignment(PanoCore* core, pano_shift_t* shift, const pano_shift_t* expected)
{
    KxDevice* d = core->device;
    const int32_t h = core->projected[core->cur].height, w = core->projected[core->cur].width;
    const int32_t dx = shift->dx;
    // Position p in the previous frame's row profile is the shift p - level;
    // the widened window keeps |shift| within the level, so that p >= 0.
    const int32_t level = static_cast<int32_t>(0.3f * h);
    const pano_search_t search = widened_search(
        static_cast<int32_t>(0.2f * h), static_cast<int32_t>(0.4f * h),
        expected_window(expected ? &expected->dy : nullptr, level, static_cast<int32_t>(-h * 0.1f),
                        static_cast<int32_t>(h * 0.1f), 0, 2 * level + 1));
    // Frames of 4 rows or fewer leave no vertical shift to try: they stay
    // level, as the CPU path's alignment keeps them when its window is empty.
    if (search.grids[0].count < 1) {
        shift->dy = 0;
        return 0;
    }
    uint8_t* blocks[2] = {nullptr, nullptr};
    KxBufferUP* buffers[2] = {nullptr, nullptr};
    KxIndex* indices[2] = {nullptr, nullptr};
    KxTask* tasks[2] = {nullptr, nullptr};
    const uint32_t bytes = kProfileEntry * static_cast<uint32_t>(h);
    int32_t r = 0;
    for (int i = 0; i < 2 && !r; ++i)
        r = make_buffer(core, bytes, &blocks[i], &buffers[i], &indices[i],
                        "KX CreateBuffer(_panoKRDRun1DAlignment) error - %d\n");
    for (int i = 0; i < 2 && !r; ++i)
        if ((r = d->CreateTask(&tasks[i])) != 0) tez_log_error("KxDevice CreateTask error");
    // Row profiles over the columns both frames show: from dx in the previous
    // frame, from 0 in the newest, numbered threads of 24 rows each.
    const uint32_t n = static_cast<uint32_t>(0.9f * static_cast<float>(core->proj_height) + 23) / 24;
    KxKernel* vert = core->vert_profile_kernel;
    const int32_t slots[2] = {core->prev, core->cur};
    for (int i = 0; i < 2 && !r; ++i) {
        vert->SetThreadCount(n);
        set_index(vert, 0, core->projected_indices[slots[i]]);
        set_index(vert, 1, indices[i]);
        set_i32(vert, 2, i ? 0 : dx);
        set_i32(vert, 3, w - dx);
        for (uint32_t t = 0; t < n; ++t) vert->SetThreadArg(t, 4, sizeof t, &t);
        tasks[i]->Reset();
        if ((r = tasks[i]->AddKernel(vert)) != 0) {
            tez_log_error("KxDevice AddKernel error %d : _panoKRDRunVerticalProfiler %d\n", r, slots[i]);
            break;
        }
        KxEvent* event = nullptr;
        if ((r = core->queue->Enqueue(tasks[i], &event, nullptr)) != 0) tez_log_error("KxDevice enqueue error");
        core->queue->DestroyEvent(&event);
    }
    int32_t position = level;
    if (!r)
        r = run_search(core, indices[0], indices[1], search, level, static_cast<int32_t>(0.5f * h), h,
                       "_panoKRDRun1DAlignment:: KX CreateThreadSpace error - vertical alignment\n", &position);
    if (!r) shift->dy = position - level;
    for (KxTask*& t : tasks) d->DestroyTask(&t);
    for (int i = 0; i < 2; ++i) {
        d->DestroyBufferUP(&buffers[i]);
        free_block(&blocks[i]);
    }
    return r;
}
