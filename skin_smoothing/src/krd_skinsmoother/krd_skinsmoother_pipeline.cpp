// Frame pipelines of the GPU skin smoother: filter parameters from the frame
// size and strength, the skin map, the domain-transform filter and the skin
// blend, each on the GPU or the CPU as the params choose.
#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform_steps.h"
#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"

namespace {

// Filter settings derived per call. The sigmas go to the domain-transform filter, while radius
// goes to the skin map functions.
struct filter_parameters_t {
    float sigma_s;
    float sigma_r;
    int32_t radius;
};

// The longer side sets the spatial scale: 1920 x 1080 gives sigma_s 37.5. The radius is a
// truncated square root, here 4 for a preview (root of 18.75) and 8 for an image (root of 75). At
// strength 5, sigma_r is 0.143 for a preview and 0.5 for an image.
filter_parameters_t compute_parameters(int32_t width, int32_t height, int32_t strength, bool preview)
{
    filter_parameters_t p;
    p.sigma_s = float(width > height ? width : height) * 0.01953125f;
    p.sigma_r = float(strength) * (preview ? 0.0286f : 0.1f);
    p.radius = int32_t(sqrtf((preview ? 0.5f : 2.0f) * p.sigma_s));
    return p;
}

// A missing surface yields a null index instead of a crash here, and the status of GetIndex is
// ignored; blend_gpu checks both itself.
KxIndex* index_of(KxSurface2DUP* s)
{
    KxIndex* i = nullptr;
    if (s) s->GetIndex(&i);
    return i;
}

KxIndex* index_of(KxSurface2D* s)
{
    KxIndex* i = nullptr;
    if (s) s->GetIndex(&i);
    return i;
}

// The kernel receives the KxIndex object itself, so the pointer is passed directly, not its
// address.
void set_index(KxKernel* k, uint32_t arg, KxIndex* index) { k->SetKernelArg(arg, sizeof(KxIndex), index); }
// The argument size follows from T, which is why callers cast dimensions to int32_t: the kernel
// then gets exactly four bytes.
template <typename T>
void set_scalar(KxKernel* k, uint32_t arg, T value) { k->SetKernelArg(arg, sizeof value, &value); }

// Refills the task with one kernel and submits it.
int enqueue(krd_skinsmoother_t* ctx, KxKernel* kernel, KxEvent** event, KxThreadSpace* space)
{
    // One task object serves all passes, so it must be emptied first; otherwise the kernel of the
    // previous pass would still be in it.
    ctx->task->Reset();
    ctx->task->AddKernel(kernel);
    return ctx->queue->Enqueue(ctx->task, event, space);
}

// Local events of the image filter: released at once, the queue keeps the order.
int enqueue_released(krd_skinsmoother_t* ctx, KxKernel* kernel, KxThreadSpace* space)
{
    KxEvent* event = nullptr;
    const int r = enqueue(ctx, kernel, &event, space);
    // The event is destroyed whether or not the submission succeeded, so callers have nothing to
    // clean up on an error.
    if (event) ctx->queue->DestroyEvent(&event);
    return r;
}

// Blocks until the work is done. A null event means nothing was submitted or kept, and the call
// returns at once.
void wait_and_release(krd_skinsmoother_t* ctx, KxEvent** event)
{
    if (!*event) return;
    (*event)->Wait(KX_WAIT_FOREVER);
    ctx->queue->DestroyEvent(event);
}

// Copies whole planes, row padding included, so both frames need the same pitch. The smaller plane
// size limits each copy, and chroma starts at each frame's own y_size.
void copy_nv12(const krd_nv12_image_t* from, krd_nv12_image_t* to)
{
    const size_t luma = size_t(to->y_size < from->y_size ? to->y_size : from->y_size);
    const size_t chroma = size_t(to->uv_size < from->uv_size ? to->uv_size : from->uv_size);
    std::memcpy(to->data, from->data, luma);
    std::memcpy(to->data + to->y_size, from->data + from->y_size, chroma);
}

// CPU blend of a preview frame; the smoothed values in `result` are replaced.
void blend_preview_cpu(const krd_nv12_image_t* input, const krd_image_t* map, krd_nv12_image_t* result)
{
    // Input and result may have different pitches. The map must cover the input size, which the
    // caller checks with map_covers.
    const int32_t p = input->pitch, rp = result->pitch;
    for (int32_t y = 0; y < input->height; ++y)
        for (int32_t x = 0; x < input->width; ++x) {
            uint8_t* r = result->data + result->y_offset + size_t(y) * rp + x;
            *r = krd_dt::blend_q7(input->data[input->y_offset + size_t(y) * p + x], *r,
                                  map->data[size_t(y) * map->pitch + x]);
        }
    for (int32_t j = 0; j < input->chroma_height; ++j)
        for (int32_t i = 0; i < input->chroma_width; ++i) {
            // A chroma pair takes the map value of the top left pixel of its 2 x 2 luma block, not
            // a mean: pair (3, 1) reads map column 6, row 2. U and V share it.
            const int s = map->data[size_t(2 * j) * map->pitch + 2 * i];
            for (int c = 0; c < 2; ++c) {
                const uint32_t in_off = c ? input->v_offset : input->u_offset;
                const uint32_t out_off = c ? result->v_offset : result->u_offset;
                uint8_t* r = result->data + out_off + size_t(j) * rp + 2 * i;
                *r = krd_dt::blend_q7(input->data[in_off + size_t(j) * p + 2 * i], *r, s);
            }
        }
}

// Blend mode 0: the frame shows the skin map as a gray picture.
void show_skinmap(const krd_image_t* map, krd_nv12_image_t* result)
{
    // Each row copies the full result width, so the map must be at least that wide; only the
    // height is limited here.
    for (int32_t y = 0; y < result->height && y < map->height; ++y)
        std::memcpy(result->data + size_t(y) * result->pitch, map->data + size_t(y) * map->pitch, size_t(result->width));
    // 128 is the neutral chroma value, which leaves just the luma visible.
    for (int32_t j = 0; j < result->chroma_height; ++j)
        std::memset(result->data + result->y_size + size_t(j) * result->pitch, 128, size_t(result->width));
}

// On entry result holds the smoothed picture, which is replaced pixel by pixel.
void blend_image_cpu(const krd_image_t* input, const krd_image_t* map, krd_image_t* result)
{
    for (int32_t y = 0; y < input->height; ++y)
        for (int32_t x = 0; x < input->width; ++x) {
            const int s = map->data[size_t(y) * map->pitch + x];
            const uint8_t* in = input->data + size_t(y) * input->pitch + size_t(x) * input->channels;
            uint8_t* r = result->data + size_t(y) * result->pitch + size_t(x) * result->channels;
            // The channel offsets of input are applied to both images, so their channel order must
            // match. Only three channels are blended; a fourth keeps what result already holds.
            for (int c = 0; c < 3; ++c) r[input->channel_offset[c]] = krd_dt::blend_q7(in[input->channel_offset[c]], r[input->channel_offset[c]], s);
        }
}

// Guards the CPU readers of the map, which index it by frame coordinates without bounds checks. A
// null map or a map without data counts as not covering.
bool map_covers(const krd_image_t* map, int32_t width, int32_t height)
{
    return map && map->data && map->width >= width && map->height >= height;
}

}  // namespace

int32_t krd_skinsmoother_run_preview(const krd_nv12_image_t* input, int32_t strength, int32_t half_resolution,
                                     krd_nv12_image_t* output, krd_skinsmoother_t* ctx,
                                     krd_skinsmoother_params_t* params)
{
    if (!input || !output || !ctx || !params || !input->data || !output->data) return -1;
    const filter_parameters_t fp = compute_parameters(input->width, input->height, strength, true);
    // Compares the frame structs, not their data pointers: in-place work is recognised only when
    // the caller passes the same struct twice.
    const bool same = input == output;
    // Strength 0 is a plain copy that needs neither filter nor map. It copies input->total_size
    // bytes, so output must have the same layout.
    if (strength == 0) {
        if (!same) std::memcpy(output->data, input->data, input->total_size);
        return 0;
    }
    // A shallow copy: unless the frames are the same, writes to result_frame go straight into the
    // output buffer.
    krd_nv12_image_t result_frame = *output;
    const bool aligned = params->gpu_enabled != 0;
    // The blend needs the unfiltered input after filtering, so in-place work uses a temporary
    // frame. The copied header is cleared first because it still points at the caller's buffer,
    // which the failure path must not free.
    if (same) {
        krd_nv12_image_clear(&result_frame);
        if (krd_nv12_image_create(&result_frame, input->width, input->height, output->format,
                                  aligned ? ctx->device : nullptr) != 0) {
            krd_nv12_image_free(&result_frame, aligned && ctx->device);
            return -1;
        }
    }
    // Half resolution takes precedence over filter_on_gpu and runs on the CPU, so in that case
    // there are no filter events to wait for.
    const bool gpu_filter = !half_resolution && params->filter_on_gpu == 1;
    auto filter = [&]() {
        if (half_resolution)
            krd_skinsmoother_filter_preview_half(input, input, fp.sigma_s, fp.sigma_r, &result_frame);
        else if (params->filter_on_gpu == 0)
            krd_domain_transform_filter_preview(input, input, fp.sigma_s, fp.sigma_r, &result_frame);
        else if (params->filter_on_gpu == 1) {
            if (params->skinmap_method != 3) tez_log_error("-------------------");
            // No result frame is passed: the GPU filter works on the surfaces in ctx and returns
            // once its passes are queued, so wait_filter has to follow.
            krd_skinsmoother_filter_preview_gpu(input, input, fp.sigma_s, fp.sigma_r, ctx);
        }
    };
    auto skinmap = [&]() {
        // A negative strength skips the map and, further down, the blend, which leaves the bare
        // filter result.
        if (strength < 0) return;
        switch (params->skinmap_method) {
        case 0: krd_skinsmoother_skinmap_preview_full(input, fp.radius, ctx->skinmap); break;
        case 1: krd_skinsmoother_skinmap_preview_half(input, fp.radius, ctx->skinmap); break;
        case 2:
        case 3: krd_skinsmoother_skinmap_preview_quarter(input, fp.radius, ctx, params); break;
        case 4:
            // The second step turns the result of the first into the skin map, so it runs only if
            // the first succeeded.
            if (krd_skinsmoother_skinmap_preview_quvo(input, ctx) == 0) krd_skinsmoother_skinmap_from_quvo(input, ctx);
            break;
        default: break;
        }
    };
    auto wait_filter = [&]() {
        if (!gpu_filter) return;
        // Waiting for the vertical pass is enough: it was queued last and the queue keeps the
        // order, so the horizontal events can be destroyed without a wait of their own.
        wait_and_release(ctx, &ctx->event_vertical);
        if (ctx->event_horizontal_bwd) ctx->queue->DestroyEvent(&ctx->event_horizontal_bwd);
        if (ctx->event_horizontal_fwd) ctx->queue->DestroyEvent(&ctx->event_horizontal_fwd);
    };
    // Method 3 finishes the map before the filter starts. The other methods start the filter first
    // and wait after the map, so a GPU filter can run while the CPU computes the map. Either way
    // both are done before blending.
    if (params->skinmap_method == 3) {
        skinmap();
        filter();
        wait_filter();
    } else {
        filter();
        skinmap();
        wait_filter();
    }
    // Mode 2 blends by the map and mode 0 shows it; other modes leave the filtered frame as it is.
    if (strength > 0) {
        if (params->blend_mode == 2 && params->blend_on_gpu == 1) {
            krd_skinsmoother_blend_preview_gpu(ctx);
        } else if (params->blend_mode == 2) {
            // Without a usable map the frame stays fully smoothed, and the call still returns 0.
            if (!map_covers(ctx->skinmap, input->width, input->height))
                tez_log_error("blending map is null\n");
            else
                blend_preview_cpu(input, ctx->skinmap, &result_frame);
        } else if (params->blend_mode == 0 && map_covers(ctx->skinmap, input->width, input->height)) {
            show_skinmap(ctx->skinmap, &result_frame);
        }
    }
    // The input is overwritten only now, after the blend has read it. The free flag repeats the
    // condition under which the frame was created with a device.
    if (same) {
        copy_nv12(&result_frame, output);
        krd_nv12_image_free(&result_frame, aligned && ctx->device);
    }
    return 0;
}

int32_t krd_skinsmoother_run_image(const krd_image_t* input, int32_t strength, int32_t unused, krd_image_t* output,
                                   krd_skinsmoother_t* ctx, krd_skinsmoother_params_t* params)
{
    (void)unused;
    if (!input || !output || !ctx || !params || !input->data || !output->data) return -1;
    const filter_parameters_t fp = compute_parameters(input->width, input->height, strength, false);
    const bool same = input == output;
    if (strength == 0) {
        // Copied as one block with the input's pitch, so output needs the same row layout.
        if (!same) std::memcpy(output->data, input->data, size_t(input->pitch) * size_t(input->height));
        return 0;
    }
    krd_image_t result_frame = *output;
    if (same) {
        krd_image_clear(&result_frame);
        // The height comes before the width here, the reverse of krd_nv12_image_create.
        if (krd_image_create(&result_frame, input->height, input->width, input->channels, 1, output->channel_offset,
                             ctx->device) != 0) {
            krd_image_free(&result_frame, ctx->device != nullptr);
            return -1;
        }
    }
    // Zero has already returned, so this means a positive strength. The map is built before the
    // filter for every method, and methods other than 3 use the half-size version.
    if (strength >= 0) {
        if (params->skinmap_method == 3)
            krd_skinsmoother_skinmap_image_quarter(input, fp.radius, ctx, params);
        else
            krd_skinsmoother_skinmap_image_half(input, fp.radius, ctx->skinmap);
    }
    if (params->filter_on_gpu == 0)
        krd_domain_transform_filter_image(input, input, fp.sigma_s, fp.sigma_r, &result_frame);
    else if (params->filter_on_gpu == 1)
        krd_skinsmoother_filter_image_gpu(input, fp.sigma_s, fp.sigma_r, ctx);
    // Unlike the preview, an image has no mode that shows the map, and a missing map leaves the
    // smoothed picture without a log message.
    if (strength > 0 && params->blend_mode == 2) {
        if (params->blend_on_gpu == 1)
            krd_skinsmoother_blend_image_gpu(ctx);
        else if (map_covers(ctx->skinmap, input->width, input->height))
            blend_image_cpu(input, ctx->skinmap, &result_frame);
    }
    if (same) {
        std::memcpy(output->data, result_frame.data, size_t(input->pitch) * size_t(input->height));
        krd_image_free(&result_frame, ctx->device != nullptr);
    }
    return 0;
}

// Queues three passes and returns without waiting. Their events stay in ctx, and the caller must
// wait for the vertical one and destroy all three, also after an error, since earlier passes may
// already have left theirs.
int32_t krd_skinsmoother_filter_preview_gpu(const krd_nv12_image_t* input, const krd_nv12_image_t* unused,
                                            float sigma_s, float sigma_r, krd_skinsmoother_t* ctx)
{
    (void)unused;
    if (!input || !ctx || !ctx->queue || !ctx->task || !ctx->kernel_horizontal_fwd || !ctx->kernel_horizontal_bwd ||
        !ctx->kernel_vertical_fwd_bwd)
        return -1;
    const float a = krd_dt::weight_param_a(sigma_s), b = krd_dt::weight_param_b(sigma_r);
    const float rate = krd_dt::uv_weight_rate(a);
    KxIndex* in = index_of(ctx->surface_in);
    KxIndex* out = index_of(ctx->surface_out);
    KxIndex* y = index_of(ctx->surface_y);
    KxIndex* uv = index_of(ctx->surface_uv);
    KxIndex* y_t = index_of(ctx->surface_y_t);
    KxIndex* uv_t = index_of(ctx->surface_uv_t);
    // Thread counts round up so that a partial strip gets a thread too: a height of 1080 gives 34
    // and a width of 1920 gives 60.
    const uint32_t ty = uint32_t((input->height + 31) / 32), tw = uint32_t((input->width + 31) / 32);
    KxKernel* passes[2] = {ctx->kernel_horizontal_fwd, ctx->kernel_horizontal_bwd};
    KxThreadSpace* spaces[2] = {ctx->thread_space_horizontal_fwd, ctx->thread_space_horizontal_bwd};
    KxEvent** events[2] = {&ctx->event_horizontal_fwd, &ctx->event_horizontal_bwd};
    // Both horizontal kernels take the same arguments in the same slots and share y_t and uv_t, so
    // forward has to be queued before backward.
    for (int p = 0; p < 2; ++p) {
        KxKernel* k = passes[p];
        k->SetThreadCount(ty);
        set_index(k, 0, in);
        set_index(k, 1, y_t);
        set_index(k, 2, uv_t);
        set_scalar(k, 3, a);
        set_scalar(k, 4, b);
        set_scalar(k, 5, rate);
        set_scalar(k, 6, int32_t(input->width));
        const int r = enqueue(ctx, k, events[p], spaces[p]);
        if (r != 0) {
            // The same text serves both horizontal passes; the log does not tell which one failed.
            tez_log_error("KX Enqueue error - pass 3");
            return r;
        }
    }
    // The vertical kernel covers both directions in one pass. It takes y_t and uv_t from the
    // horizontal passes, and also y, uv and the output surface.
    KxKernel* k = ctx->kernel_vertical_fwd_bwd;
    k->SetThreadCount(tw);
    set_index(k, 0, in);
    set_index(k, 1, out);
    set_index(k, 2, y_t);
    set_index(k, 3, uv_t);
    set_index(k, 4, y);
    set_index(k, 5, uv);
    set_scalar(k, 6, a);
    set_scalar(k, 7, b);
    set_scalar(k, 8, rate);
    set_scalar(k, 9, int32_t(input->height));
    // This event is the one the preview waits for, so the pass must stay last in the queue.
    const int r = enqueue(ctx, k, &ctx->event_vertical, ctx->thread_space_vertical);
    if (r != 0) {
        tez_log_error("KX Enqueue error - pass 2");
        return r;
    }
    return 0;
}

// Runs four passes and, unlike the preview filter, waits for the last one, so the work is complete
// when 0 is returned.
int32_t krd_skinsmoother_filter_image_gpu(const krd_image_t* input, float sigma_s, float sigma_r,
                                          krd_skinsmoother_t* ctx)
{
    if (!input || !ctx || !ctx->queue || !ctx->task || !ctx->kernel_horizontal_fwd || !ctx->kernel_horizontal_bwd ||
        !ctx->kernel_vertical_fwd || !ctx->kernel_vertical_bwd)
        return -1;
    const float a = krd_dt::weight_param_a(sigma_s), b = krd_dt::weight_param_b(sigma_r);
    KxIndex* in = index_of(ctx->surface_in);
    KxIndex* out = index_of(ctx->surface_out);
    KxIndex* rgb = index_of(ctx->surface_rgb);
    KxIndex* rgb_t = index_of(ctx->surface_rgb_t);
    // The horizontal count follows the rows and the vertical count the bytes of a row: height 1080
    // gives 135 threads, and a pitch of 5760 gives 240.
    const uint32_t th = uint32_t((input->height + 7) / 8), tw = uint32_t((input->pitch + 23) / 24);
    static const char* const kFailures[4] = {
        "KX Enqueue error - pass 3, 1st result(%d)\n", "KX Enqueue error - pass 3, 2nd result(%d)\n",
        "KX Enqueue error - pass 3, 3rd result(%d)\n", "KX Enqueue error - pass 3, 4th result(%d)\n"};
    KxKernel* horizontal[2] = {ctx->kernel_horizontal_fwd, ctx->kernel_horizontal_bwd};
    KxThreadSpace* horizontal_spaces[2] = {ctx->thread_space_horizontal_fwd, ctx->thread_space_horizontal_bwd};
    for (int p = 0; p < 2; ++p) {
        KxKernel* k = horizontal[p];
        k->SetThreadCount(th);
        set_index(k, 0, in);
        set_index(k, 1, rgb_t);
        set_scalar(k, 2, a);
        set_scalar(k, 3, b);
        // The row length is passed as the pitch in bytes, not as a width in pixels.
        set_scalar(k, 4, int32_t(input->pitch));
        const int r = enqueue_released(ctx, k, horizontal_spaces[p]);
        if (r != 0) {
            tez_log_error(kFailures[p], r);
            return r;
        }
    }
    KxKernel* vertical[2] = {ctx->kernel_vertical_fwd, ctx->kernel_vertical_bwd};
    // The vertical passes form a chain, rgb_t to rgb and then rgb to out, so swapping them would
    // read rgb before it is filled.
    KxIndex* sources[2] = {rgb_t, rgb};
    KxIndex* targets[2] = {rgb, out};
    for (int p = 0; p < 2; ++p) {
        KxKernel* k = vertical[p];
        k->SetThreadCount(tw);
        set_index(k, 0, in);
        set_index(k, 1, sources[p]);
        set_index(k, 2, targets[p]);
        set_scalar(k, 3, a);
        set_scalar(k, 4, b);
        set_scalar(k, 5, int32_t(input->height));
        // Only the last pass fills this event. After the first vertical pass it is still null, and
        // the wait below does nothing.
        KxEvent* event = nullptr;
        const int r = p == 0 ? enqueue_released(ctx, k, ctx->thread_space_vertical)
                             : enqueue(ctx, k, &event, ctx->thread_space_vertical);
        if (r != 0) {
            tez_log_error(kFailures[2 + p], r);
            if (event) ctx->queue->DestroyEvent(&event);
            return r;
        }
        wait_and_release(ctx, &event);
    }
    return 0;
}

// Failures are only logged, so the caller cannot tell them from success. The scaler kernel gets no
// arguments here; they must have been set before the call.
void krd_skinsmoother_upscale_gpu(const krd_image_t* quarter_map, krd_skinsmoother_t* ctx)
{
    if (!quarter_map || !ctx || !ctx->task || !ctx->queue || !ctx->scaler_kernel || !ctx->surface_quarter) return;
    ctx->task->Reset();
    ctx->task->AddKernel(ctx->scaler_kernel);
    KxEvent* copy = nullptr;
    // The upload is queued ahead of the kernel that needs it. The map data must stay valid until
    // the wait below, which also covers the copy because the kernel comes after it.
    int r = ctx->queue->EnqueueCopyCPUToGPU(ctx->surface_quarter, quarter_map->data, &copy);
    if (r != 0) {
        tez_log_error("EnqueueCopyCPUToGPU - Failure: %d\n", r);
        return;
    }
    KxEvent* event = nullptr;
    r = ctx->queue->Enqueue(ctx->task, &event, ctx->thread_space);
    if (r != 0) {
        tez_log_error("KX Enqueue error - upscaling");
        // The copy was already queued when the kernel failed, so its event still has to be
        // released.
        if (copy) ctx->queue->DestroyEvent(&copy);
        return;
    }
    wait_and_release(ctx, &event);
    if (copy) ctx->queue->DestroyEvent(&copy);
}

namespace {

// Both blends: the three surfaces, the grid, one wait.
struct blend_lines_t {
    // Numbers that identify the failing call in the log, one per checked step. They are filled by
    // position, so the order of the fields must match the lists in the two callers.
    int in, out, map, count, arg0, arg1, arg2, reset, add, enqueue;
};

int32_t blend_gpu(krd_skinsmoother_t* ctx, const blend_lines_t& lines, bool preview)
{
    if (!ctx || !ctx->kernel_blender || !ctx->task || !ctx->queue) return -1;
    KxIndex* in = nullptr;
    KxIndex* out = nullptr;
    KxIndex* map = nullptr;
    KxKernel* k = ctx->kernel_blender;
    // Logs a failure and passes the code through, so it can sit inside the condition chain below.
    auto check = [](int result, int line) {
        if (result != 0) krd_skinsmoother_log_kx_failure(line, result);
        return result;
    };
    int r;
    // Checked before the chain because GetIndex is called on these pointers directly.
    if (!ctx->surface_in || !ctx->surface_out || !ctx->surface_skinmap) return -1;
    // The chain stops at the first nonzero code, which r then holds; later steps are skipped and
    // nothing is submitted.
    if ((r = check(ctx->surface_in->GetIndex(&in), lines.in)) || (r = check(ctx->surface_out->GetIndex(&out), lines.out)) ||
        (r = check(ctx->surface_skinmap->GetIndex(&map), lines.map)) ||
        (r = check(k->SetThreadCount(ctx->thread_count), lines.count)) ||
        (r = check(k->SetKernelArg(0, sizeof(KxIndex), in), lines.arg0)) ||
        (r = check(k->SetKernelArg(1, sizeof(KxIndex), out), lines.arg1)) ||
        (r = check(k->SetKernelArg(2, sizeof(KxIndex), map), lines.arg2)) ||
        (r = check(ctx->task->Reset(), lines.reset)) || (r = check(ctx->task->AddKernel(k), lines.add)))
        return r;
    KxEvent* local = nullptr;
    // A preview reuses the event slot of the vertical filter pass, so that event must have been
    // released before, as wait_filter does in krd_skinsmoother_run_preview.
    KxEvent** event = preview ? &ctx->event_vertical : &local;
    r = ctx->queue->Enqueue(ctx->task, event, ctx->thread_space);
    if (r != 0) {
        if (preview)
            tez_log_error("KX Enqueue error - blending");
        else
            krd_skinsmoother_log_kx_failure(lines.enqueue, r);
        if (*event) ctx->queue->DestroyEvent(event);
        return r;
    }
    // Both blends block here, so the blended surface is complete on return.
    wait_and_release(ctx, event);
    return 0;
}

}  // namespace

int32_t krd_skinsmoother_blend_preview_gpu(krd_skinsmoother_t* ctx)
{
    // The final 0 is a filler: a preview reports a failed submission with a text and does not read
    // the enqueue number.
    return blend_gpu(ctx, {1632, 1633, 1634, 1637, 1639, 1640, 1641, 1643, 1644, 0}, true);
}

int32_t krd_skinsmoother_blend_image_gpu(krd_skinsmoother_t* ctx)
{
    // Here the last number is used, since an image blend logs a failed submission through
    // krd_skinsmoother_log_kx_failure.
    return blend_gpu(ctx, {1598, 1599, 1600, 1603, 1605, 1606, 1607, 1609, 1610, 1613}, false);
}
