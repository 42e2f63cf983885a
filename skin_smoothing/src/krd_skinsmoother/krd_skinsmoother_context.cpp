// GPU context of the skin smoother: the device and program per engine, the
// queue, task and kernels per frame kind, and the skin map, surfaces, thread
// spaces and skin-map resources per frame size.
#include <cstring>
#include <initializer_list>

#include "foundation/tez_internal.h"
#include "foundation/tez_krd.h"
#include "skin_smoothing/skin_smoothing_krd_program.h"
#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"

// Builds and releases what the GPU skin smoother runs on, at three lifetimes that share one
// context. create_device loads the runtime, opens the device and loads the kernel program;
// create_kernels adds the queue, the task and the kernels of one frame kind; init_resources adds
// the skin map, surfaces and thread spaces of one frame size. The order matters, since kernels
// come from the program and the other runtime objects from the device. In the last two a negative
// status undoes the work, apart from the queue, while a positive runtime result is passed on
// without cleanup. The destroy functions find what exists by testing fields for null, so a context
// has to start zeroed.
const char* krd_skinsmoother_runtime_file = nullptr;

namespace {

// Status of create_device for a null context; init_resources, and create_kernels with the GPU
// enabled, answer -1 there instead.
constexpr int32_t kNullContext = -100;
// Byte length handed to LoadProgram together with the embedded program array, so the two have to
// change together.
constexpr uint32_t kProgramSize = 128212;
// Alignment in bytes of pixel blocks made for a device. Such blocks come from tez_malloc_aligned
// and have to go back through tez_free_aligned.
constexpr uint32_t kFrameAlignment = 4096;

// Call-site lines of the runtime-call failures.
enum : int {
    kLineCreateDevice = 2157,
    kLineVersion = 2159,
    kLineLoadProgram = 2172,
    kLineCreateQueue = 2698,
    kLineCreateTask = 2702,
    kLineSurfaceInPreview = 2244,
    kLineSurfaceOutPreview = 2245,
    kLineSurfaceY = 2257,
    kLineSurfaceUV = 2258,
    kLineSurfaceYT = 2259,
    kLineSurfaceUVT = 2260,
    kLineSurfaceInImage = 2267,
    kLineSurfaceOutImage = 2268,
    kLineSurfaceRGB = 2276,
    kLineSurfaceRGBT = 2277,
    kLineSurfaceSkinmap = 2284,
    kLineThreadSpacePreview = 2330,
    kLineThreadSpaceImage = 2340,
    kLineScalerKernel = 2455,
    kLineScalerSampler = 2463,
    kLineQuarterInfo = 2465,
    kLineQuarterSurface = 2467,
    kLineQuvoBuffer = 2514,
    kLineQuvoSurface = 2525,
    kLineQuvo = 2531,
};

// A runtime call whose non-zero result is logged at its call site.
int32_t kx_call(int result, int line)
{
    // Negative and positive results are both logged, and the value is returned unchanged, so
    // callers can chain calls with || and stop at the first non-zero one.
    if (result != 0) krd_skinsmoother_log_kx_failure(line, result);
    return result;
}

// Rounds up, so that a partly filled last block still gets a thread: 1080 rows in blocks of 32
// give (1080 + 31) / 32 = 34, where plain division would give 33 and leave 24 rows out. Meant for
// positive a and b.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Takes the address of the field because DestroyKernel does; a null field is skipped, which lets
// cleanup run over a partly built set.
void destroy_kernel(KxDevice* device, KxKernel** kernel)
{
    if (*kernel) device->DestroyKernel(kernel);
}

// Needs ctx->program, so create_device must have succeeded before. The name has to match a kernel
// in the embedded program.
int32_t create_kernel(krd_skinsmoother_t* ctx, const char* name, KxKernel** field, int line)
{
    return kx_call(ctx->device->CreateKernel(ctx->program, name, field, nullptr), line);
}

// Creates the kernels of one frame kind in order and stops at the first non-zero result, leaving
// those already made in their fields for the caller to release. A mode other than 0 or 1 creates
// none and returns 0.
int32_t create_mode_kernels(krd_skinsmoother_t* ctx, const krd_skinsmoother_params_t& params)
{
    int32_t status = 0;
    if (params.mode == 0) {
        // Preview needs three filter kernels, because one kernel does both vertical directions;
        // image mode below has a separate kernel per direction and so needs four.
        if ((status = create_kernel(ctx, "skinSmoothHorizontalFwd_Fixed_Stripe_Transpose", &ctx->kernel_horizontal_fwd, 2398)) ||
            (status = create_kernel(ctx, "skinSmoothHorizontalBwd_Fixed_Stripe_Transpose", &ctx->kernel_horizontal_bwd, 2399)) ||
            (status = create_kernel(ctx, "skinSmoothing_verticalFwdBwd", &ctx->kernel_vertical_fwd_bwd, 2400)))
            return status;
        // The blender is created only when blend_on_gpu is exactly 1; otherwise kernel_blender
        // keeps the null that create_kernels stored.
        if (params.blend_on_gpu == 1) status = create_kernel(ctx, "skinBlender", &ctx->kernel_blender, 2403);
    } else if (params.mode == 1) {
        if ((status = create_kernel(ctx, "skinSmoothVerticalFwd_Fixed_Stripe_Transpose_RGB", &ctx->kernel_vertical_fwd, 2408)) ||
            (status = create_kernel(ctx, "skinSmoothVerticalBwd_Fixed_Stripe_Transpose_RGB", &ctx->kernel_vertical_bwd, 2409)) ||
            (status = create_kernel(ctx, "skinSmoothHorizontalFwd_Fixed_Stripe_Transpose_RGB", &ctx->kernel_horizontal_fwd, 2410)) ||
            (status = create_kernel(ctx, "skinSmoothHorizontalBwd_Fixed_Stripe_Transpose_RGB", &ctx->kernel_horizontal_bwd, 2411)))
            return status;
        if (params.blend_on_gpu == 1) status = create_kernel(ctx, "skinBlender_RGB", &ctx->kernel_blender, 2414);
    }
    return status;
}

void destroy_task(krd_skinsmoother_t* ctx)
{
    if (ctx->task && ctx->device) ctx->device->DestroyTask(&ctx->task);
}

// The frame surfaces of one mode; the first non-zero result stops.
int32_t create_surfaces(int32_t width, int32_t height, int32_t pitch, uint8_t* input_data, uint8_t* output_data,
                        krd_skinsmoother_t* ctx, const krd_skinsmoother_params_t& params)
{
    KxDevice* d = ctx->device;
    int32_t r = 0;
    // Cleared before the first call, so that after a failure midway destroy_surfaces sees null for
    // whatever was not reached.
    ctx->surface_in = ctx->surface_out = nullptr;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    if (params.mode == 0) {
        // Chroma intermediates hold every chroma row and pair, odd sizes included.
        const uint32_t cw2 = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
        // The transposed pair swaps the sizes: a 640 x 480 frame gets a 480 x 640 luma
        // intermediate. Chroma width counts U and V samples, so a 641 x 481 frame gives cw2 = 2 *
        // 321 = 642 and ch = 241. Plain halving would drop the last pair and the last row.
        ctx->surface_y = ctx->surface_uv = ctx->surface_y_t = ctx->surface_uv_t = nullptr;
        if ((r = kx_call(d->CreateSurface2DUP(w, h, KX_FORMAT_NV12, input_data, &ctx->surface_in), kLineSurfaceInPreview)) ||
            (r = kx_call(d->CreateSurface2DUP(w, h, KX_FORMAT_NV12, output_data, &ctx->surface_out), kLineSurfaceOutPreview)) ||
            (r = kx_call(d->CreateSurface2D(w, h, KX_FORMAT_INTERMEDIATE, &ctx->surface_y), kLineSurfaceY)) ||
            (r = kx_call(d->CreateSurface2D(cw2, ch, KX_FORMAT_INTERMEDIATE, &ctx->surface_uv), kLineSurfaceUV)) ||
            (r = kx_call(d->CreateSurface2D(h, w, KX_FORMAT_INTERMEDIATE, &ctx->surface_y_t), kLineSurfaceYT)) ||
            (r = kx_call(d->CreateSurface2D(ch, cw2, KX_FORMAT_INTERMEDIATE, &ctx->surface_uv_t), kLineSurfaceUVT)))
            return r;
    } else if (params.mode == 1) {
        // Image surfaces are as wide as the row pitch in bytes, not as the pixel count, so the
        // three interleaved channels and the row padding lie inside them. Preview mode does not
        // use the pitch.
        const uint32_t p = uint32_t(pitch);
        ctx->surface_rgb = ctx->surface_rgb_t = nullptr;
        if ((r = kx_call(d->CreateSurface2DUP(p, h, KX_FORMAT_PACKED8, input_data, &ctx->surface_in), kLineSurfaceInImage)) ||
            (r = kx_call(d->CreateSurface2DUP(p, h, KX_FORMAT_PACKED8, output_data, &ctx->surface_out), kLineSurfaceOutImage)) ||
            (r = kx_call(d->CreateSurface2D(p, h, KX_FORMAT_INTERMEDIATE, &ctx->surface_rgb), kLineSurfaceRGB)) ||
            (r = kx_call(d->CreateSurface2D(h, p, KX_FORMAT_INTERMEDIATE, &ctx->surface_rgb_t), kLineSurfaceRGBT)))
            return r;
    }
    // Only the enlargement on the GPU (method 3) and the GPU blend use the map as a surface. It is
    // created from ctx->skinmap->data, which is why init_resources makes the skin map before it
    // calls this function.
    ctx->surface_skinmap = nullptr;
    if (params.skinmap_method == 3 || params.blend_on_gpu == 1)
        r = kx_call(d->CreateSurface2DUP(w, h, KX_FORMAT_PLANE8, ctx->skinmap->data, &ctx->surface_skinmap),
                    kLineSurfaceSkinmap);
    return r;
}

// Makes one thread space for the whole frame and three one-dimensional ones for the vertical and
// the two horizontal passes. Also stores the grid size and thread count, which enable_upscaling
// reads later.
int32_t create_threadspaces(int32_t width, int32_t height, int32_t pitch, krd_skinsmoother_t* ctx,
                            const krd_skinsmoother_params_t& params)
{
    ctx->thread_space = ctx->thread_space_vertical = nullptr;
    ctx->thread_space_horizontal_fwd = ctx->thread_space_horizontal_bwd = nullptr;
    int32_t tw, th, ty, line;
    if (params.mode == 0) {
        // A preview thread of the full grid covers 32 x 8 pixels. For 1920 x 1080 this gives tw =
        // 60, th = 135 and ty = 34, hence a thread_count of 60 * 135 = 8100. The horizontal passes
        // use stripes of 32 rows.
        tw = ceil_div(width, 32), th = ceil_div(height, 8), ty = ceil_div(height, 32), line = kLineThreadSpacePreview;
    } else if (params.mode == 1) {
        // The width is divided in bytes here: 24 bytes hold eight three-channel pixels. A pitch of
        // 5760 and 1080 rows give 240 x 135 = 32400 threads, and the horizontal passes use stripes
        // of 8 rows.
        tw = ceil_div(pitch, 24), th = ceil_div(height, 8), ty = th, line = kLineThreadSpaceImage;
    } else {
        // An unknown mode leaves the thread spaces null and the stored grid size and thread count
        // as they were.
        return 0;
    }
    ctx->thread_space_width = uint32_t(tw);
    ctx->thread_space_height = uint32_t(th);
    ctx->thread_count = uint32_t(tw) * uint32_t(th);
    KxDevice* d = ctx->device;
    int32_t r;
    // The forward horizontal space is a column of ty threads and the backward one a row of ty
    // threads. The offsets added to line tell the four calls apart in the log, 2330 to 2333 for
    // preview.
    if ((r = kx_call(d->CreateThreadSpace(tw, th, &ctx->thread_space), line)) ||
        (r = kx_call(d->CreateThreadSpace(tw, 1, &ctx->thread_space_vertical), line + 1)) ||
        (r = kx_call(d->CreateThreadSpace(1, ty, &ctx->thread_space_horizontal_fwd), line + 2)) ||
        (r = kx_call(d->CreateThreadSpace(ty, 1, &ctx->thread_space_horizontal_bwd), line + 3)))
        return r;
    return 0;
}

// Method 3: the quarter map's device surface and the kernel that enlarges it.
int32_t enable_upscaling(int32_t width, int32_t height, krd_skinsmoother_t* ctx)
{
    KxDevice* d = ctx->device;
    // Cleared first so that disable_upscaling, which init_resources calls on a negative status,
    // releases only what was created here.
    ctx->surface_quarter = nullptr;
    ctx->scaler_kernel = nullptr;
    ctx->scaler_sampler = nullptr;
    const KxSamplerState state = {2, 2, 3, 3, 3};
    // Integer division drops up to three columns and rows: a width of 1922 gives a quarter width
    // of 480, the same as 1920.
    const uint32_t qw = uint32_t(width / 4), qh = uint32_t(height / 4);
    uint32_t qpitch = 0, qsize = 0;
    int32_t r;
    // GetSurface2DInfo has to come before CreateSurface2D, because the surface is made qpitch wide
    // rather than qw wide, so that its rows include the device's padding.
    if ((r = kx_call(d->CreateKernel(ctx->program, "weightScaler", &ctx->scaler_kernel, nullptr), kLineScalerKernel)) ||
        (r = kx_call(d->CreateSampler(&state, &ctx->scaler_sampler), kLineScalerSampler)) ||
        (r = kx_call(d->GetSurface2DInfo(qw, qh, KX_FORMAT_PLANE8, &qpitch, &qsize), kLineQuarterInfo)) ||
        (r = kx_call(d->CreateSurface2D(qpitch, qh, KX_FORMAT_PLANE8, &ctx->surface_quarter), kLineQuarterSurface)))
        return r;
    KxIndex* sampler = nullptr;
    KxIndex* sampler_surface = nullptr;
    KxIndex* quarter = nullptr;
    KxIndex* skinmap = nullptr;
    ctx->scaler_sampler->GetIndex(&sampler);
    d->CreateSamplerSurface2D(ctx->surface_quarter, &sampler_surface);
    ctx->surface_quarter->GetIndex(&quarter);
    // create_surfaces makes this surface for method 3, the only method that leads here.
    if (ctx->surface_skinmap) ctx->surface_skinmap->GetIndex(&skinmap);
    // Step in normalised coordinates per skin map pixel, measured over the padded surface. With a
    // map width of 1920, qw = 480 and a qpitch of 512, the divisor is 512 * 1920 / 480 = 2048, so
    // 1920 steps reach 0.9375, which is 480 / 512. Using 1 / 1920 would sample into the padding.
    const float delta_u = 1.0f / (float(qpitch) * float(ctx->skinmap->width) / float(qw));
    const float delta_v = 1.0f / float(ctx->skinmap->height);
    KxKernel* k = ctx->scaler_kernel;
    // The argument numbers follow the parameter order of weightScaler and have to change together
    // with that kernel.
    k->SetKernelArg(0, sizeof(KxIndex), sampler);
    k->SetKernelArg(1, sizeof(KxIndex), sampler_surface);
    k->SetKernelArg(2, sizeof(KxIndex), quarter);
    k->SetKernelArg(3, sizeof(KxIndex), skinmap);
    k->SetKernelArg(4, sizeof delta_u, &delta_u);
    k->SetKernelArg(5, sizeof delta_v, &delta_v);
    // Uses the count stored by create_threadspaces, which therefore has to run first.
    k->SetThreadCount(ctx->thread_count);
    return 0;
}

// Works on a partly built set. The buffer pointer is cleared because init_resources can come
// through here more than once on a failure, and the block must not be freed twice.
void destroy_quvo(krd_skinsmoother_t* ctx)
{
    tez_free(ctx->quvo_buffer);
    ctx->quvo_buffer = nullptr;
    for (KxSurface2D*& s : ctx->quvo_surface)
        if (s) ctx->device->DestroySurface2D(&s);
    if (ctx->quvo) ctx->device->DestroyQuvo(&ctx->quvo);
}

// Method 4: the video-enhancement unit, its six frame surfaces and read-back buffer.
int32_t enable_quvo(int32_t width, int32_t height, krd_skinsmoother_t* ctx)
{
    ctx->quvo_buffer = nullptr;
    ctx->quvo = nullptr;
    // Room for a tightly packed NV12 frame, one and a half bytes per pixel: 1920 x 1080 takes
    // 3110400 bytes. The first factor is widened to size_t, so the product is not computed in 32
    // bits.
    ctx->quvo_buffer = static_cast<uint8_t*>(tez_malloc(size_t(width) * 3 * size_t(height) / 2));
    if (!ctx->quvo_buffer) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLineQuvoBuffer);
        return -1;
    }
    int32_t r = 0;
    // Stops at the first non-zero result; the index added to the call-site number shows in the log
    // which surface failed.
    for (int i = 0; i < kKrdQuvoSurfaces && r == 0; ++i)
        r = kx_call(ctx->device->CreateSurface2D(uint32_t(width), uint32_t(height), KX_FORMAT_NV12, &ctx->quvo_surface[i]),
                    kLineQuvoSurface + i);
    if (r == 0) r = kx_call(ctx->device->CreateQuvo(&ctx->quvo), kLineQuvo);
    // Only a negative result releases the set. After a positive one the objects made so far stay
    // in the context until destroy_detection runs.
    if (r < 0) destroy_quvo(ctx);
    return r;
}

}  // namespace

void krd_skinsmoother_log_kx_failure(int line, int result)
{
    tez_log_error("Invalid KX call at %s:%d. Error %d: ", KRD_SKINSMOOTHER_SOURCE, line, result);
}

// Loads the runtime, opens the device and loads the program, returning a status >= 0 from the
// program load as 0. On failure it releases the program before the device. ctx->device and
// ctx->program may be read before they are written here, so both have to be null on entry.
int32_t krd_skinsmoother_create_device(krd_skinsmoother_t* ctx)
{
    if (!ctx) {
        tez_log_error("invalid krd obj handle");
        return kNullContext;
    }
    // Holds the message for the step in progress; it is replaced as the work advances and logged
    // once at the common exit below.
    const char* failure = "Failed to create device\n";
    int32_t status;
    const tez_err loaded = krd_skinsmoother_runtime_file
                               ? tez_krd_load_library(&ctx->loader, krd_skinsmoother_runtime_file)
                               : tez_krd_load(&ctx->loader);
    if (loaded != tez_success) {
        tez_log_error("krd DLL loading failed(%d).\n", loaded);
        status = loaded;
    } else {
        uint32_t version = 0;
        status = kx_call(ctx->loader.create_device(&ctx->device, &version, 0), kLineCreateDevice);
        // The runtime reports its version through the second argument, and one older than the
        // headers this code is built with is refused with -1. The device is already open at this
        // point and is closed at the common exit.
        if (status == 0 && version < KX_API_VERSION) {
            tez_log_error("The runtime API version is later than runtime DLL version at %s:%d.\n",
                          KRD_SKINSMOOTHER_SOURCE, kLineVersion);
            status = -1;
        }
        // A device handed back with a failing result is not used.
        if (status != 0 && !ctx->device) status = status < 0 ? status : -1;
    }
    // A positive result together with a device still goes on; a positive one without a device was
    // turned into -1 above, so it cannot pass for success.
    if (status >= 0 && ctx->device) {
        uint64_t size = sizeof(uint32_t);
        uint32_t frequency = 0;
        status = ctx->device->GetCapability(KX_CAP_CURRENT_GPU_FREQUENCY, &size, &frequency);
        tez_log_debug("Current GPU Frequency: %u MHz\n", frequency);
        // The frequency serves only the debug line, yet a negative result of the query ends the
        // creation of the device.
        if (status < 0) {
            failure = "Failed to print GPU Freq\n";
        } else {
            ctx->program_data = skin_smoothing_krd_program;
            // Cleared so that the exit path does not destroy a stale program when LoadProgram
            // fails.
            ctx->program = nullptr;
            status = kx_call(ctx->device->LoadProgram(ctx->program_data, kProgramSize, &ctx->program, nullptr),
                             kLineLoadProgram);
            if (status >= 0) return 0;
            failure = "Failed to load program\n";
        }
    }
    tez_log_error("%s", failure);
    if (ctx->device) {
        if (ctx->program) ctx->device->DestroyProgram(&ctx->program);
        ctx->loader.destroy_device(&ctx->device);
        ctx->device = nullptr;
    }
    return status;
}

// Call once per frame kind, after create_device. The task and kernel fields are overwritten
// without a look at their old values, so those of the former kind have to be destroyed first; the
// queue is reused.
int32_t krd_skinsmoother_create_kernels(krd_skinsmoother_t* ctx, krd_skinsmoother_params_t params)
{
    // Tested before the context, so a CPU-only caller gets 0 even without a context or device.
    if (!params.gpu_enabled) return 0;
    if (!ctx || !ctx->device) return -1;
    // The runtime offers no way to destroy a queue, and a queue holds no
    // state of a frame kind: one made earlier is kept, so that alternating
    // frame kinds do not pile up queues in the device.
    int32_t status = ctx->queue ? 0 : kx_call(ctx->device->CreateQueue(&ctx->queue), kLineCreateQueue);
    if (status == 0) {
        ctx->task = nullptr;
        status = kx_call(ctx->device->CreateTask(&ctx->task), kLineCreateTask);
    }
    if (status == 0) {
        ctx->kernel_vertical_fwd = ctx->kernel_vertical_bwd = nullptr;
        ctx->kernel_horizontal_fwd = ctx->kernel_horizontal_bwd = nullptr;
        ctx->kernel_vertical_fwd_bwd = ctx->kernel_blender = nullptr;
        status = create_mode_kernels(ctx, params);
        if (status < 0) {
            krd_skinsmoother_destroy_kernels(&ctx);
            tez_log_error("Failed to create kernel\n");
        }
    }
    // Covers a failed queue, task or kernel step alike. The queue is left in the context for the
    // next attempt.
    if (status < 0) {
        krd_skinsmoother_destroy_kernels(&ctx);
        destroy_task(ctx);
    }
    return status;
}

// Goes through the kernels of both frame kinds, so it needs no mode. The context itself is neither
// freed nor changed to null, and the scaler kernel is left to disable_upscaling.
void krd_skinsmoother_destroy_kernels(krd_skinsmoother_t** ctx)
{
    if (!ctx || !*ctx || !(*ctx)->device) return;
    krd_skinsmoother_t* c = *ctx;
    for (KxKernel** k : {&c->kernel_vertical_fwd, &c->kernel_vertical_bwd, &c->kernel_horizontal_fwd,
                         &c->kernel_horizontal_bwd, &c->kernel_vertical_fwd_bwd, &c->kernel_blender})
        destroy_kernel(c->device, k);
}

// Builds in order of dependence: the skin map, the surfaces (one is made from the map's pixels),
// the thread spaces (which set thread_count), then the resources of method 3 or 4. The pitch
// matters only in image mode. A negative status releases what was built.
int32_t krd_skinsmoother_init_resources(int32_t width, int32_t height, int32_t pitch, uint8_t* input_data,
                                        uint8_t* output_data, krd_skinsmoother_t* ctx,
                                        krd_skinsmoother_params_t params)
{
    if (!ctx) return -1;
    int32_t status = 0;
    ctx->skinmap = static_cast<krd_image_t*>(tez_malloc(sizeof(krd_image_t)));
    if (!ctx->skinmap) {
        tez_log_error("Failed to allocate memory\n");
        status = -1;
    } else {
        // tez_malloc is not relied on to zero the record. Without this, a rejected
        // krd_image_create would leave a random allocation pointer for destroy_skinmap to free.
        krd_image_clear(ctx->skinmap);
        status = krd_image_create(ctx->skinmap, height, width, 1, 1, nullptr, ctx->device);
    }
    if (status != 0) {
        tez_log_error("Failed to create skinmap\n");
        status = -1;
    } else if (params.gpu_enabled != 1) {
        // Without the GPU the skin map is the only resource needed. It still gets the device's
        // pitch and alignment if a device is open.
        return 0;
    } else if (!ctx->device) {
        status = -1;
    } else {
        status = create_surfaces(width, height, pitch, input_data, output_data, ctx, params);
        if (status < 0) {
            krd_skinsmoother_destroy_surfaces(params, &ctx);
            tez_log_error(" err on creating surfaces (%d)", status);
            tez_log_error("Failed to create surface\n");
            tez_log_error("Failed to init skinmap, threadspace, detection\n");
        } else {
            status = create_threadspaces(width, height, pitch, ctx, params);
            if (status < 0) {
                krd_skinsmoother_destroy_threadspaces(&ctx);
                tez_log_error("Failed to create thread space\n");
            } else {
                // Preserves a positive thread space result: if that step gave 3 and the skin map
                // step then gives 0, the function returns 3. A non-zero result of the later step
                // takes precedence.
                const int32_t kept = status;
                if (params.skinmap_method == 3) {
                    status = enable_upscaling(width, height, ctx);
                    if (status < 0) {
                        krd_skinsmoother_disable_upscaling(&ctx);
                        tez_log_error("Failed to enable upscaling\n");
                    }
                } else if (params.skinmap_method == 4) {
                    status = enable_quvo(width, height, ctx);
                    if (status < 0) tez_log_error("Failed to enable quvo\n");
                }
                if (status == 0) status = kept;
            }
            if (status < 0) {
                krd_skinsmoother_destroy_detection(ctx, params);
                tez_log_error("Failed to init skinmap, threadspace, detection\n");
            }
        }
    }
    // Common cleanup for each negative outcome. It has to cope with stages that were not reached,
    // which the null tests in the destroy functions take care of.
    if (status < 0) {
        krd_skinsmoother_destroy_skinmap(&ctx, ctx->device);
        krd_skinsmoother_destroy_detection(ctx, params);
        if (params.gpu_enabled == 1) krd_skinsmoother_destroy_surfaces(params, &ctx);
    }
    return status;
}

// Pass the same params as to init_resources. Frame surfaces of both modes are found by their
// non-null fields, but the skin map surface is released only if skinmap_method or blend_on_gpu
// says it was made.
void krd_skinsmoother_destroy_surfaces(krd_skinsmoother_params_t params, krd_skinsmoother_t** ctx)
{
    if (!ctx || !*ctx || !(*ctx)->device) return;
    krd_skinsmoother_t* c = *ctx;
    KxDevice* d = c->device;
    if (c->surface_in) d->DestroySurface2DUP(&c->surface_in);
    if (c->surface_out) d->DestroySurface2DUP(&c->surface_out);
    for (KxSurface2D** s : {&c->surface_y, &c->surface_uv, &c->surface_y_t, &c->surface_uv_t, &c->surface_rgb,
                            &c->surface_rgb_t})
        if (*s) d->DestroySurface2D(s);
    if ((params.skinmap_method == 3 || params.blend_on_gpu == 1) && c->surface_skinmap)
        d->DestroySurface2DUP(&c->surface_skinmap);
}

void krd_skinsmoother_destroy_threadspaces(krd_skinsmoother_t** ctx)
{
    if (!ctx || !*ctx || !(*ctx)->device) return;
    krd_skinsmoother_t* c = *ctx;
    for (KxThreadSpace** s : {&c->thread_space, &c->thread_space_vertical, &c->thread_space_horizontal_fwd,
                              &c->thread_space_horizontal_bwd})
        if (*s) c->device->DestroyThreadSpace(s);
}

// Releases the three objects of enable_upscaling; the skin map surface it wrote to belongs to
// destroy_surfaces.
void krd_skinsmoother_disable_upscaling(krd_skinsmoother_t** ctx)
{
    if (!ctx || !*ctx || !(*ctx)->device) return;
    krd_skinsmoother_t* c = *ctx;
    destroy_kernel(c->device, &c->scaler_kernel);
    if (c->scaler_sampler) c->device->DestroySampler(&c->scaler_sampler);
    if (c->surface_quarter) c->device->DestroySurface2D(&c->surface_quarter);
}

// The device is not called, only tested for null to choose the matching free. It has to be
// non-null exactly when the map was created with a device, otherwise the block goes to the wrong
// free function.
void krd_skinsmoother_destroy_skinmap(krd_skinsmoother_t** ctx, KxDevice* device)
{
    if (!ctx || !*ctx || !(*ctx)->skinmap) return;
    krd_image_free((*ctx)->skinmap, device != nullptr);
    // krd_image_free releases the pixels and clears the record, but the record is a heap block of
    // its own and has to be freed separately.
    tez_free((*ctx)->skinmap);
    (*ctx)->skinmap = nullptr;
}

// Releases the skin map resources by method, then the thread spaces. It needs the skinmap_method
// used at creation, since another value would leave the scaler or enhancer objects in place.
void krd_skinsmoother_destroy_detection(krd_skinsmoother_t* ctx, krd_skinsmoother_params_t params)
{
    if (!ctx || params.gpu_enabled != 1 || !ctx->device) return;
    if (params.skinmap_method == 3) krd_skinsmoother_disable_upscaling(&ctx);
    if (params.skinmap_method == 4) destroy_quvo(ctx);
    krd_skinsmoother_destroy_threadspaces(&ctx);
}

// Fills the record and allocates zeroed pixels, with the device's pitch when there is one and
// tightly packed rows otherwise. Arguments that are refused leave the record untouched; a failed
// allocation leaves the geometry filled in and data null. An earlier block in the record is not
// freed.
int32_t krd_image_create(krd_image_t* rec, int32_t height, int32_t width, int32_t channels, int32_t element_size,
                         const uint32_t* channel_offsets, KxDevice* device)
{
    if (!rec || height < 1 || width < 1 || channels < 1 || element_size < 1) return -1;
    // The device path knows two surface formats, one for a single channel and one for three, so
    // other channel counts work only without a device.
    if (device && channels != 1 && channels != 3) return -1;
    // Computed in 64 bits so that the limit test sees the true value: 715827883 pixels of 3 bytes
    // make 2147483649, just over INT32_MAX, and are refused instead of wrapping negative.
    const int64_t row = int64_t(width) * channels * element_size;
    if (row > INT32_MAX) return -1;
    rec->height = height;
    rec->width = width;
    rec->channels = channels;
    rec->element_size = element_size;
    rec->pitch = int32_t(row);
    for (int i = 0; i < 3; ++i) rec->channel_offset[i] = channel_offsets ? channel_offsets[i] : 0;
    uint8_t* block = nullptr;
    if (device) {
        // Starting from 0 makes the check below fail if the call writes nothing, since a row is at
        // least 1 byte; its result code is not looked at.
        uint32_t pitch = 0, size = 0;
        device->GetSurface2DInfo(uint32_t(row), uint32_t(height), channels == 1 ? KX_FORMAT_PLANE8 : KX_FORMAT_PACKED8,
                                 &pitch, &size);
        // A pitch the device cannot give leaves the record without pixels.
        if (pitch >= uint32_t(row) && uint64_t(size) >= uint64_t(pitch) * uint64_t(height)) {
            rec->pitch = int32_t(pitch);
            // Zeroed, so that pitch padding that kernels read is defined.
            block = static_cast<uint8_t*>(tez_malloc_aligned(size, kFrameAlignment));
            if (block) std::memset(block, 0, size);
        }
    } else {
        block = static_cast<uint8_t*>(tez_calloc(size_t(height), size_t(rec->pitch)));
    }
    rec->data = rec->allocation = block;
    return block ? 0 : -1;
}

// Like krd_image_create, but for a luma plane followed by interleaved chroma at the same pitch.
// The size and offset fields are filled in even when the allocation fails, so only the status or a
// null data pointer tells that there are no pixels.
int32_t krd_nv12_image_create(krd_nv12_image_t* rec, int32_t width, int32_t height, int32_t format,
                              KxDevice* device)
{
    if (!rec || width < 1 || height < 1) return -1;
    rec->format = format;
    rec->width = width;
    rec->height = height;
    // Rounded up so that an odd last column or row keeps its chroma: a 5 x 3 frame has 3 x 2
    // chroma pairs.
    rec->chroma_width = (width + 1) >> 1;
    rec->chroma_height = (height + 1) >> 1;
    uint8_t* block = nullptr;
    // An odd width needs one more byte per row for the V of the last pair: width 5 gives a pitch
    // of 6 for three pairs.
    uint32_t pitch = uint32_t(width + (width & 1));
    if (device) {
        uint32_t size = 0, reported = 0;
        device->GetSurface2DInfo(uint32_t(width), uint32_t(height), format == 2 ? KX_FORMAT_PLANE8 : KX_FORMAT_NV12,
                                 &reported, &size);
        // Rows the reported size has to hold: 1080 + 540 = 1620 for a 1080-row NV12 frame, but
        // 1080 for a single plane.
        const uint64_t rows = format == 2 ? uint64_t(height) : uint64_t(height) + uint64_t(rec->chroma_height);
        pitch = reported;
        if (reported >= uint32_t(width) && uint64_t(size) >= rows * reported) {
            block = static_cast<uint8_t*>(tez_malloc_aligned(size, kFrameAlignment));
            if (block) std::memset(block, 0, size);
        }
    } else {
        block = static_cast<uint8_t*>(tez_calloc(size_t(pitch), size_t(height) + size_t(rec->chroma_height)));
    }
    rec->pitch = int32_t(pitch);
    rec->data = block;
    rec->y_size = uint32_t(height) * pitch;
    rec->uv_size = uint32_t(rec->chroma_height) * pitch;
    rec->total_size = pitch * uint32_t(height + rec->chroma_height);
    rec->y_offset = 0;
    // U and V alternate from y_size on, and NV21 puts V first. A 5 x 3 frame at pitch 6 has y_size
    // 18, so U and V start at 18 and 19 for NV12 and at 19 and 18 for NV21.
    rec->u_offset = format == 1 ? rec->y_size + 1 : rec->y_size;
    rec->v_offset = format == 1 ? rec->y_size : rec->y_size + 1;
    return block ? 0 : -1;
}

void krd_image_clear(krd_image_t* rec)
{
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
}

int32_t krd_nv12_image_clear(krd_nv12_image_t* rec)
{
    if (rec) std::memset(rec, 0, sizeof *rec);
    return 0;
}

// The flag has to tell whether the block was made with a device. Clearing the record afterwards
// makes a second call return at the first test; the record itself is not freed.
void krd_image_free(krd_image_t* rec, bool aligned)
{
    if (!rec || !rec->allocation) return;
    if (aligned)
        tez_free_aligned(rec->allocation);
    else
        tez_free(rec->allocation);
    krd_image_clear(rec);
}

// Follows the same rule as krd_image_free, but tests data, as this record has no separate
// allocation field; data must therefore still point to the start of the block.
void krd_nv12_image_free(krd_nv12_image_t* rec, bool aligned)
{
    if (!rec || !rec->data) return;
    if (aligned)
        tez_free_aligned(rec->data);
    else
        tez_free(rec->data);
    krd_nv12_image_clear(rec);
}
