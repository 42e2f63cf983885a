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

// The candidate with the smallest cost below the ceiling, the first on ties.
int32_t best_candidate(const uint8_t* results, int32_t count)
{
    int32_t best = 0, best_cost = kCostCeiling;
    for (int32_t k = 0; k < count; ++k) {
        int32_t cost;
        std::memcpy(&cost, results + static_cast<size_t>(k) * kResultEntry, sizeof cost);
        if (cost < best_cost) best_cost = cost, best = k;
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

int32_t _panoKRDRun1DAlignment(PanoCore* core, pano_shift_t* shift)
{
    KxDevice* d = core->device;
    const int32_t w = core->projected[core->cur].width;
    int32_t start, step, count;
    pano_krd_candidates(static_cast<int32_t>(0.15f * w), static_cast<int32_t>(0.55f * w), &start, &step, &count);
    if (count < 1) return PANO_ERR_ARGUMENT;
    uint8_t* results = nullptr;
    KxBufferUP* buffer = nullptr;
    KxIndex* index = nullptr;
    KxTask* task = nullptr;
    KxThreadSpace* space = nullptr;
    int32_t r = make_buffer(core, kResultEntry * static_cast<uint32_t>(count), &results, &buffer, &index,
                            "KX CreateBuffer(_panoKRDRun1DAlignment) error - %d\n");
    if (!r && (r = d->CreateTask(&task)) != 0) tez_log_error("KxDevice CreateTask error");
    if (!r && (r = d->CreateThreadSpace(static_cast<uint32_t>(count), 1, &space)) != 0)
        tez_log_error("_panoKRDRun1DAlignment:: KX CreateThreadSpace error - horizontal alignment\n");
    if (!r) r = _panoKRDRunHorizontalProfiler(core);
    if (!r) {
        KxKernel* k = core->align_kernel;
        k->SetThreadCount(static_cast<uint32_t>(count));
        set_index(k, 0, core->profile_indices[core->prev]);
        set_index(k, 1, core->profile_indices[core->cur]);
        set_index(k, 2, index);
        set_i32(k, 3, start);
        set_i32(k, 4, 0);
        set_i32(k, 5, static_cast<int32_t>(0.5f * w));
        set_i32(k, 6, w);
        set_i32(k, 7, step);
        r = run_kernel(core, task, k, space, "KxDevice AddKernel error");
    }
    if (!r) shift->dx = best_candidate(results, count) * step + start;
    d->DestroyThreadSpace(&space);
    d->DestroyTask(&task);
    d->DestroyBufferUP(&buffer);
    free_block(&results);
    return r;
}

int32_t _panoKRDRunVertical1DAlignment(PanoCore* core, pano_shift_t* shift)
{
    KxDevice* d = core->device;
    const int32_t h = core->projected[core->cur].height, w = core->projected[core->cur].width;
    const int32_t dx = shift->dx;
    int32_t start, step, count;
    pano_krd_candidates(static_cast<int32_t>(0.2f * h), static_cast<int32_t>(0.4f * h), &start, &step, &count);
    // Frames of 4 rows or fewer leave no vertical shift to try: they stay
    // level, as the CPU path's alignment keeps them when its window is empty.
    if (count < 1) {
        shift->dy = 0;
        return 0;
    }
    uint8_t* blocks[3] = {nullptr, nullptr, nullptr};
    KxBufferUP* buffers[3] = {nullptr, nullptr, nullptr};
    KxIndex* indices[3] = {nullptr, nullptr, nullptr};
    KxTask* tasks[2] = {nullptr, nullptr};
    KxThreadSpace* space = nullptr;
    const uint32_t sizes[3] = {kProfileEntry * static_cast<uint32_t>(h), kProfileEntry * static_cast<uint32_t>(h),
                               kResultEntry * static_cast<uint32_t>(count)};
    int32_t r = 0;
    for (int i = 0; i < 3 && !r; ++i)
        r = make_buffer(core, sizes[i], &blocks[i], &buffers[i], &indices[i],
                        "KX CreateBuffer(_panoKRDRun1DAlignment) error - %d\n");
    for (int i = 0; i < 2 && !r; ++i)
        if ((r = d->CreateTask(&tasks[i])) != 0) tez_log_error("KxDevice CreateTask error");
    if (!r && (r = d->CreateThreadSpace(static_cast<uint32_t>(count), 1, &space)) != 0)
        tez_log_error("_panoKRDRun1DAlignment:: KX CreateThreadSpace error - vertical alignment\n");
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
    if (!r) {
        KxKernel* k = core->align_kernel;
        k->SetThreadCount(static_cast<uint32_t>(count));
        set_index(k, 0, indices[0]);
        set_index(k, 1, indices[1]);
        set_index(k, 2, indices[2]);
        set_i32(k, 3, start);
        set_i32(k, 4, static_cast<int32_t>(0.3f * h));
        set_i32(k, 5, static_cast<int32_t>(0.5f * h));
        set_i32(k, 6, h);
        set_i32(k, 7, step);
        r = run_kernel(core, tasks[0], k, space, "KxDevice AddKernel error");
    }
    if (!r) shift->dy = start - static_cast<int32_t>(0.3f * h) + best_candidate(blocks[2], count) * step;
    d->DestroyThreadSpace(&space);
    for (KxTask*& t : tasks) d->DestroyTask(&t);
    for (int i = 0; i < 3; ++i) {
        d->DestroyBufferUP(&buffers[i]);
        free_block(&blocks[i]);
    }
    return r;
}
