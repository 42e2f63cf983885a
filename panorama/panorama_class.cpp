// The CPU panorama class.
#include "panorama/panorama_class.h"

#include <cstring>

#include "foundation/tez_internal.h"
#include "panorama/pano_img.h"
#include "panorama/panorama_class_ops.h"

// Collapses the engine's codes into the few tez_err values callers see: the codes about state all
// become tez_err_invalid_status, and a code without a case of its own becomes tez_err_general.
tez_err panorama_convert_error(int32_t code)
{
    switch (code) {
    case PANO_OK: return tez_success;
    case PANO_ERR_NULL:
    case PANO_ERR_ARGUMENT: return tez_err_invalid_argument;
    case PANO_ERR_FORMAT: return tez_err_not_supported;
    case PANO_ERR_NOMEM: return tez_err_nomem;
    case PANO_ERR_TOO_MANY_FRAMES: return tez_err_out_of_bound;
    case PANO_ERR_CANCELLED:
    case PANO_ERR_STATUS:
    case PANO_ERR_FRAME_STATE:
    case PANO_ERR_SYNTHESIS_PENDING:
    case PANO_ERR_CORE_NOT_PREPARED:
    case PANO_ERR_PREVIOUS_FRAME:
    case PANO_ERR_FRAME_NOT_READY: return tez_err_invalid_status;
    default: return tez_err_general;
    }
}

tez_err panorama_image_to_pano(const tez_image* image, PanoImg* out)
{
    // The size limit keeps the cast to int32_t below from wrapping.
    if (!image || !tez_image_is_readable(image) || image->size > INT32_MAX) return tez_err_invalid_argument;
    std::memset(out, 0, sizeof *out);
    switch (image->format) {
    case tez_image_format_nv12: out->format = PANOIMG_FORMAT_NV12; break;
    case tez_image_format_nv21: out->format = PANOIMG_FORMAT_NV21; break;
    case tez_image_format_rgba32: out->format = PANOIMG_FORMAT_RGBA; break;
    case tez_image_format_yuy2: out->format = PANOIMG_FORMAT_YUYV; break;
    default: out->format = PANOIMG_FORMAT_GRAY; break;  // gray, and the luma plane of yv12
    }
    out->width = image->width;
    out->height = image->height;
    out->stride = image->stride;
    out->size = static_cast<int32_t>(image->size);
    out->data = image->data;
    return tez_success;
}

// Without its engine the object stays usable only for deletion.
panorama_t::panorama_t(const tez_config* cfg)
{
    config = static_cast<tez_config*>(tez_malloc(sizeof(tez_config)));
    params = static_cast<panorama_param_block_t*>(tez_calloc(1, sizeof(panorama_param_block_t)));
    // PANO_ERR_NOMEM stands in for the engine's code when either block is missing, so both
    // failures share the clean-up below.
    const int32_t code = config && params ? panorama_engine_create(&engine) : PANO_ERR_NOMEM;
    if (code == PANO_OK) {
        std::memcpy(config, cfg, sizeof *config);
        // Reads the fresh engine's defaults into the block (overlap 0.7 becomes ratio 70), so
        // set_parameters compares against what the engine uses.
        get_parameters(params);
        return;
    }
    TEZ_LOG_EXCEPTION(panorama_convert_error(code));
    char name[64];
    tez_log_debug("error:(%d:%s) @ %s():%d", code, "error_string", tez_log_site_name(TEZ_HERE, name, sizeof name),
                  __LINE__);
    // The destructor still runs on this object and frees both blocks, so the pointers must be
    // cleared after this.
    tez_free(config);
    tez_free(params);
    config = nullptr;
    params = nullptr;
    engine = nullptr;
}

panorama_t::~panorama_t()
{
    // The wait comes before the engine is freed, because work in progress uses its frames and
    // core.
    if (engine && cancel_processes() != tez_success) tez_log_error("Failed to cancel jobs");
    panorama_engine_destroy(engine);
    tez_free(config);
    tez_free(params);
}

// A ratio of 50 gives an overlap of 0.5 and 2.734 / 0.5 + 1.5 = 6.97, so at most 6 images; a ratio
// of 70 gives 10.
void panorama_t::apply_ratio(int32_t ratio) { pano_class::apply_ratio(engine, ratio); }

tez_err panorama_t::set_parameters(const panorama_param_block_t* p)
{
    if (tez_err err = pano_class::set_parameters(engine, params, p)) TEZ_RAISE(err);
    return tez_success;
}

tez_err panorama_t::get_parameters(panorama_param_block_t* p)
{
    pano_class::get_parameters(engine, p);
    return tez_success;
}

void panorama_t::set_direction(int32_t direction) { engine->direction = pano_class::valid_direction(direction); }

int32_t panorama_t::get_direction() { return pano_class::valid_direction(engine->direction); }

tez_err panorama_t::cancel_processes()
{
    // A nonzero code means that a frame or the synthesis was still unfinished after about one
    // second of waiting.
    if (int32_t pending = pano_class::cancel(engine)) TEZ_RAISE(panorama_convert_error(pending));
    return tez_success;
}

// A new capture keeps the parameters: the engine's fresh defaults are
// replaced by the block's ratio.
tez_err panorama_t::reset()
{
    // Cancelling comes first because init frees the core and the frame copies that running work
    // uses.
    TEZ_CHECK(cancel_processes());
    if (int32_t code = panorama_engine_init(engine)) TEZ_RAISE(panorama_convert_error(code));
    // Has to follow init, which allocates the core this writes the ratio into.
    apply_ratio(params->overlapping_ratio);
    frames_detected = 0;
    frames_stitched = 0;
    return tez_success;
}

// Returns 0 when there is nothing to capture, otherwise the running number of captures found: with
// max_images 3 that is 1, then 2, then 0 until a reset. The engine has to be capturing, so the
// first stitch_one_image must come before.
int32_t panorama_t::detect_frame_to_stitch(const tez_image* image, tez_point* offset, int32_t* direction)
{
    PanoImg frame;
    if (!image || !offset || panorama_image_to_pano(image, &frame) != tez_success) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t result = panorama_engine_process_frame(engine, &frame);
    if (result < 0) TEZ_RAISE(panorama_convert_error(result));
    return pano_class::detect_result(engine, result, offset, direction, &frames_detected, params->max_images);
}

tez_err panorama_t::stitch_one_image(const tez_image* image, const tez_point* offset)
{
    PanoImg frame;
    if (!image || panorama_image_to_pano(image, &frame) != tez_success) TEZ_RAISE(tez_err_invalid_argument);
    if (frames_stitched == 0) {
        if (int32_t code = panorama_engine_start(engine, &frame)) TEZ_RAISE(panorama_convert_error(code));
        // Starting the engine clears the direction, so the configured one is set only now. If that
        // is none, the preview has to find one before the second frame.
        set_direction(params->direction);
    } else if (get_direction() == PANO_DIR_NONE) {
        TEZ_RAISE(tez_err_invalid_status);
    }
    // The engine stitches only a slot in the queued state, so queueing must come first.
    if (int32_t code = pano_class::queue_frame(engine)) TEZ_RAISE(panorama_convert_error(code));
    tez_point at = {0, 0};
    // The first frame stays at {0, 0}. Without an offset, a 1000 pixel wide frame at ratio 70 gets
    // 30 * 1000 / 100 = 300 to the right, or -300 to the left.
    if (frames_stitched > 0)
        at = offset ? *offset
                    : pano_class::default_offset(get_direction(), params->overlapping_ratio, frame.width, frame.height);
    const int32_t code = panorama_engine_stitch_frame(engine, &frame, frames_stitched, &at);
    // Success returns the number of queued frames, so only a negative value is an error.
    if (code < 0) TEZ_RAISE(panorama_convert_error(code));
    frames_stitched += 1;
    return tez_success;
}

tez_err panorama_t::run(tez_image* output_image)
{
    if (!output_image) TEZ_RAISE(tez_err_invalid_argument);
    // Synthesis runs only on a captured engine, so the capture is closed first.
    if (int32_t code = panorama_engine_finish_capture(engine)) TEZ_RAISE(panorama_convert_error(code));
    if (int32_t code = panorama_engine_process_synthesis(engine)) TEZ_RAISE(panorama_convert_error(code));
    const PanoImg& out = engine->output;
    // The caller's image borrows the engine's output block: the pixels last until a reset or the
    // destruction of this object.
    output_image->data = out.data;
    output_image->size = static_cast<uint32_t>(out.size);
    output_image->width = out.width;
    output_image->height = out.height;
    output_image->stride = out.stride;
    output_image->rotation = 0;
    switch (out.format) {
    case PANOIMG_FORMAT_NV12: output_image->format = tez_image_format_nv12; break;
    case PANOIMG_FORMAT_NV21: output_image->format = tez_image_format_nv21; break;
    case PANOIMG_FORMAT_RGBA: output_image->format = tez_image_format_rgba32; break;
    case PANOIMG_FORMAT_YUYV: output_image->format = tez_image_format_yuy2; break;
    default: output_image->format = tez_image_format_gray; break;
    }
    return tez_success;
}
