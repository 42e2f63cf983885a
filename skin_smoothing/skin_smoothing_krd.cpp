// The GPU skin smoothing engine: kernels per frame kind, frame buffers and
// device resources per frame size, frames copied into and out of the buffers
// that the GPU reads and writes in place.
#include "skin_smoothing/skin_smoothing_krd.h"

#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Smooths whole frames on the GPU: run checks the arguments, then sends NV12 frames to run_nv12
// and RGBA32 frames to run_rgba32. Both follow the same path: get the kernels of their mode, get
// buffers of the frame's size, copy the frame in, run the smoother and copy the result out.
// Kernels are kept until the mode changes and buffers until the size changes, so a steady stream
// of like frames pays for neither again. Most failures drop the buffers through
// release_krd_context, and the next run builds them anew. Regions are checked for a matching count
// and pointer but do not limit what is filtered.
constexpr uint32_t kRgbOffsets[3] = {0, 1, 2};

// Rows of `bytes` bytes between two pitches, bounded by both blocks.
void copy_rows(const uint8_t* src, size_t src_pitch, size_t src_size, uint8_t* dst, size_t dst_pitch,
               size_t dst_size, size_t rows, size_t bytes)
{
    // With equal pitches one copy takes all the rows and their padding, cut to the smaller block:
    // 3 rows of pitch 16 make 48 bytes, but a 40-byte source gives 40.
    if (src_pitch == dst_pitch) {
        size_t n = rows * src_pitch;
        n = n < src_size ? n : src_size;
        std::memcpy(dst, src, n < dst_size ? n : dst_size);
        return;
    }
    for (size_t r = 0; r < rows; ++r) {
        // Only the `bytes` of a row have to fit, not its full pitch, so a block that ends without
        // padding after its last row is still copied whole. The first row that does not fit ends
        // the copy.
        if (r * src_pitch + bytes > src_size || r * dst_pitch + bytes > dst_size) break;
        std::memcpy(dst + r * dst_pitch, src + r * src_pitch, bytes);
    }
}

}  // namespace

skin_smoothing_krd_t::skin_smoothing_krd_t(const tez_config* config) : skin_smoothing_t(config)
{
    // The base constructor has already logged the error and released its members. The GPU pointers
    // stay null, which run and release_krd_context test for.
    if (construct_status_ != tez_success) return;
    tez_err err = tez_success;
    // The chain stops at the first failure. The comma expression fills the parameters before the
    // context is allocated, and the context is zeroed so that its device, program and task
    // pointers start as null for the tests in the destructor.
    if (!(krd_params = (krd_skinsmoother_params_t*)tez_malloc(sizeof *krd_params))) {
        TEZ_LOG_EXCEPTION(err = tez_err_nomem);
    } else if (*krd_params = {1, 3, 1, 1, 2, 1, 0},
               !(krd_context = (krd_skinsmoother_t*)tez_calloc(1, sizeof *krd_context))) {
        TEZ_LOG_EXCEPTION(err = tez_err_nomem);
    } else if (krd_skinsmoother_create_device(krd_context) < 0) {
        TEZ_LOG_EXCEPTION(err = tez_err_general);
    }
    // Only the GPU blocks are undone here; the base members wait for the base destructor. With
    // both pointers null, the destructor skips its GPU work.
    if (err != tez_success) {
        char name[64];
        tez_log_debug("error:(%d:%s) @ %s():%d", int(err), "error_string",
                      tez_log_site_name(TEZ_HERE, name, sizeof name), __LINE__);
        tez_free(krd_context);
        tez_free(krd_params);
        krd_context = nullptr;
        krd_params = nullptr;
        construct_status_ = err;
    }
}

skin_smoothing_krd_t::~skin_smoothing_krd_t()
{
    // Teardown goes from dependent to owner: buffers and resources, then kernels and task, then
    // the program, and the device last, because the earlier steps still use it.
    release_krd_context();
    if (krd_context && krd_params) {
        if (krd_params->gpu_enabled) destroy_kernels_and_task();
        if (krd_context->device) {
            if (krd_context->program) krd_context->device->DestroyProgram(&krd_context->program);
            krd_context->loader.destroy_device(&krd_context->device);
            krd_context->device = nullptr;
        }
    }
    tez_free(krd_context);
    tez_free(krd_params);
}

// Keeps kernels, buffers and strength, so the next run of the same kind and size reuses them.
tez_err skin_smoothing_krd_t::reset() { return tez_success; }

void skin_smoothing_krd_t::destroy_kernels_and_task()
{
    krd_skinsmoother_destroy_kernels(&krd_context);
    if (krd_context->task && krd_context->device) krd_context->device->DestroyTask(&krd_context->task);
}

// The context holds kernels for one mode at a time, so a caller that alternates NV12 and RGBA32
// frames pays for a rebuild at each change.
bool skin_smoothing_krd_t::set_up_kernels(uint32_t mode)
{
    // Both tests are needed. A failed build puts mode back to 1 with ready 0, so a later RGBA32
    // frame, also mode 1, matches the mode but still has to build its kernels.
    if (krd_params->mode == mode && krd_params->ready) return true;
    if (krd_params->gpu_enabled) destroy_kernels_and_task();
    krd_params->mode = mode;
    if (krd_skinsmoother_create_kernels(krd_context, *krd_params) < 0) {
        if (krd_params->gpu_enabled) destroy_kernels_and_task();
        krd_params->mode = 1;
        krd_params->ready = 0;
        return false;
    }
    krd_params->ready = 1;
    return true;
}

// Drops everything tied to a frame size, for both frame kinds, and keeps the device, program and
// kernels. It returns success even when construction failed and there is nothing to release.
tez_err skin_smoothing_krd_t::release_krd_context()
{
    if (!krd_context || !krd_params) return tez_success;
    krd_nv12_image_free(&preview_input, true);
    krd_nv12_image_free(&preview_output, true);
    krd_image_free(&image_input, true);
    krd_image_free(&image_output, true);
    krd_nv12_image_clear(&preview_input);
    krd_nv12_image_clear(&preview_output);
    krd_image_clear(&image_input);
    krd_image_clear(&image_output);
    krd_skinsmoother_destroy_skinmap(&krd_context, krd_context->device);
    krd_skinsmoother_destroy_detection(krd_context, *krd_params);
    if (krd_params->gpu_enabled == 1) krd_skinsmoother_destroy_surfaces(*krd_params, &krd_context);
    return tez_success;
}

tez_err skin_smoothing_krd_t::prepare_krd_context_with_size_preview(int32_t width, int32_t height)
{
    KxDevice* device = krd_context->device;
    krd_nv12_image_t* records[2] = {&preview_input, &preview_output};
    bool made = true;
    // A record that already fits is kept; the loop ends at the first one that cannot be made.
    for (int i = 0; i < 2 && made; ++i) {
        krd_nv12_image_t* r = records[i];
        if (r->data && r->width == width && r->height == height && r->format == 0) continue;
        krd_nv12_image_free(r, device != nullptr);
        krd_nv12_image_clear(r);
        made = krd_nv12_image_create(r, width, height, 0, device) == 0;
    }
    // The resources are set up on the two buffers themselves and receive only the input's pitch,
    // so both records must share one pitch. They are created with the same size and device for
    // that.
    if (made && krd_skinsmoother_init_resources(width, height, preview_input.pitch, preview_input.data,
                                                preview_output.data, krd_context, *krd_params) >= 0)
        return tez_success;
    // A half-made set is never kept: any failure releases all of it and is reported as out of
    // memory, whatever the cause.
    release_krd_context();
    TEZ_RAISE(tez_err_nomem);
}

tez_err skin_smoothing_krd_t::prepare_krd_context_with_size_image(int32_t width, int32_t height)
{
    KxDevice* device = krd_context->device;
    krd_image_t* records[2] = {&image_input, &image_output};
    bool made = true;
    for (int i = 0; i < 2 && made; ++i) {
        krd_image_t* r = records[i];
        if (r->data && r->width == width && r->height == height && r->channels == 3 && r->element_size == 1) continue;
        krd_image_free(r, device != nullptr);
        krd_image_clear(r);
        // Height comes before width in this call, the reverse of krd_nv12_image_create.
        made = krd_image_create(r, height, width, 3, 1, kRgbOffsets, device) == 0;
    }
    if (made && krd_skinsmoother_init_resources(width, height, image_input.pitch, image_input.data,
                                                image_output.data, krd_context, *krd_params) >= 0)
        return tez_success;
    release_krd_context();
    TEZ_RAISE(tez_err_nomem);
}

tez_err skin_smoothing_krd_t::run_nv12(tez_log_site site, const tez_image* input_image, int32_t strength,
                                       tez_image* result_image)
{
    // Kernels come before buffers, and a failure here also drops the buffers of earlier frames.
    if (!set_up_kernels(0)) {
        release_krd_context();
        TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
        return tez_err_general;
    }
    const int32_t w = input_image->width, h = input_image->height;
    // Testing the input record is enough, because the prepare call either makes both records or
    // releases both.
    if (!preview_input.data || w != preview_input.width || h != preview_input.height) {
        release_krd_context();
        const tez_err err = prepare_krd_context_with_size_preview(w, h);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err,
                                 "from this->prepare_krd_context_with_size_preview(input_image->width, "
                                 "input_image->height)");
            return err;
        }
    }
    // Luma rows, then the chroma rows, of `width` bytes each.
    const size_t rows = size_t(h) + size_t((h + 1) / 2);
    // One copy covers both planes, so chroma must follow the last luma row at the same pitch in
    // each block. A height of 27 gives 27 + 14 = 41 rows.
    copy_rows(input_image->data, size_t(input_image->stride), input_image->size, preview_input.data,
              size_t(preview_input.pitch), preview_input.total_size, rows, size_t(w));
    // The smoother gets a copy, so nothing it changes there reaches the mode and ready values that
    // set_up_kernels relies on.
    krd_skinsmoother_params_t params = *krd_params;
    krd_skinsmoother_run_preview(&preview_input, strength, 0, &preview_output, krd_context, &params);
    copy_rows(preview_output.data, size_t(preview_output.pitch), preview_output.total_size, result_image->data,
              size_t(result_image->stride), result_image->size, rows, size_t(w));
    return tez_success;
}

tez_err skin_smoothing_krd_t::run_rgba32(tez_log_site site, const tez_image* input_image, int32_t strength,
                                         tez_image* result_image)
{
    if (!set_up_kernels(1)) {
        release_krd_context();
        TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
        return tez_err_general;
    }
    const int32_t w = input_image->width, h = input_image->height;
    if (!image_input.data || w != image_input.width || h != image_input.height) {
        release_krd_context();
        const tez_err err = prepare_krd_context_with_size_image(w, h);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err,
                                 "from this->prepare_krd_context_with_size_image(input_image->width, "
                                 "input_image->height)");
            return err;
        }
    }
    // The buffers hold 3 bytes a pixel, so alpha is left behind. Width 26 fills 78 bytes of a row;
    // with a pitch of 80, bytes 78 and 79 repeat bytes 75 and 76.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = input_image->data + size_t(y) * size_t(input_image->stride);
        uint8_t* rgb = image_input.data + size_t(y) * size_t(image_input.pitch);
        for (int32_t x = 0; x < w; ++x) std::memcpy(rgb + 3 * x, in + 4 * x, 3);
        // The kernels filter whole device rows: the pitch's padding repeats
        // the last pixel, so that it pulls the border no way but its own.
        for (int32_t b = 3 * w; b < image_input.pitch; ++b) rgb[b] = rgb[b - 3];
    }
    krd_skinsmoother_params_t params = *krd_params;
    krd_skinsmoother_run_image(&image_input, strength, 0, &image_output, krd_context, &params);
    // Alpha is written as 255 for the whole frame; the input's own alpha is not carried over.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* rgb = image_output.data + size_t(y) * size_t(image_output.pitch);
        uint8_t* out = result_image->data + size_t(y) * size_t(result_image->stride);
        for (int32_t x = 0; x < w; ++x) {
            std::memcpy(out + 4 * x, rgb + 3 * x, 3);
            out[4 * x + 3] = 255;
        }
    }
    return tez_success;
}

tez_err skin_smoothing_krd_t::run(const tez_image* input_image, int32_t num_rois, const tez_rect* rois,
                                  tez_image* result_image)
{
    if (!parameter || !krd_context || !krd_params) TEZ_RAISE(tez_err_invalid_argument);
    tez_err err = check_run_arguments(TEZ_HERE, input_image, num_rois, rois, result_image);
    if (err != tez_success) {
        // A refused frame also gives up the buffers, so the next good frame has to allocate them
        // again.
        release_krd_context();
        return err;
    }
    const int32_t strength = parameter->strength;
    // Tested before size and format, so a frame the GPU cannot smooth is still copied. The buffers
    // stay for the next run.
    if (strength == 0) {
        copy_input(input_image, result_image);
        return tez_success;
    }
    if ((err = check_frame_size(TEZ_HERE, input_image)) != tez_success) {
        release_krd_context();
        return err;
    }
    if (input_image->format == tez_image_format_nv12) return run_nv12(TEZ_HERE, input_image, strength, result_image);
    if (input_image->format == tez_image_format_rgba32)
        return run_rgba32(TEZ_HERE, input_image, strength, result_image);
    // Reached by formats other than NV12 and RGBA32, which check_frame_size lets through without a
    // size test.
    release_krd_context();
    TEZ_RAISE(tez_err_not_supported);
}
