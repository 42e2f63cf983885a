// The CPU panorama class.
#include "panorama/panorama_class.h"

#include <cstring>

#include "foundation/tez_internal.h"
#include "panorama/pano_img.h"

namespace {

constexpr int32_t kMinRatio = 30;
constexpr int32_t kMaxRatio = 95;
constexpr int32_t kCancelRounds = 10;
constexpr uint32_t kCancelSleepMs = 100;

int32_t valid_direction(int32_t d) { return d >= PANO_DIR_RIGHT && d <= PANO_DIR_UP ? d : PANO_DIR_NONE; }

}  // namespace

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
    const int32_t code = config && params ? panorama_engine_create(&engine) : PANO_ERR_NOMEM;
    if (code == PANO_OK) {
        std::memcpy(config, cfg, sizeof *config);
        get_parameters(params);
        return;
    }
    tez_log_exception(panorama_convert_error(code), "", "panorama_t::panorama_t", __LINE__);
    tez_log_debug("error:(%d:%s) @ %s():%d", code, "error_string", "panorama_t::panorama_t", __LINE__);
    tez_free(config);
    tez_free(params);
    config = nullptr;
    params = nullptr;
    engine = nullptr;
}

panorama_t::~panorama_t()
{
    if (engine && cancel_processes() != tez_success) tez_log_error("Failed to cancel jobs");
    panorama_engine_destroy(engine);
    tez_free(config);
    tez_free(params);
}

// The engine's overlap, image limit and core ratio for a ratio in percent.
void panorama_t::apply_ratio(int32_t ratio)
{
    engine->overlap = static_cast<float>(ratio) / 100.0f;
    const int32_t images = static_cast<int32_t>(2.734f / (1.0f - engine->overlap) + 1.5f);
    engine->max_images = images < PANO_MAX_FRAMES ? images : PANO_MAX_FRAMES;
    engine->core->ratio = ratio;
}

tez_err panorama_t::set_parameters(const panorama_param_block_t* p)
{
    if (engine->status != PANO_STATUS_INIT) TEZ_RAISE(tez_err_invalid_status);
    if (p->overlapping_ratio != params->overlapping_ratio) {
        if (p->overlapping_ratio < kMinRatio || p->overlapping_ratio > kMaxRatio) TEZ_RAISE(tez_err_not_supported);
        apply_ratio(p->overlapping_ratio);
    }
    if (get_direction() != p->direction) set_direction(p->direction);
    *params = *p;
    return tez_success;
}

tez_err panorama_t::get_parameters(panorama_param_block_t* p)
{
    panorama_param_block_t block;
    block.flag = 0;
    block.overlapping_ratio = static_cast<int32_t>(engine->overlap * 100.0f);
    block.max_images = engine->max_images;
    block.direction = get_direction();
    *p = block;
    return tez_success;
}

void panorama_t::set_direction(int32_t direction) { engine->direction = valid_direction(direction); }

int32_t panorama_t::get_direction() { return valid_direction(engine->direction); }

tez_err panorama_t::cancel_processes()
{
    if (engine->status == PANO_STATUS_CAPTURING || engine->status == PANO_STATUS_CAPTURED) {
        engine->cancel = 1;
        engine->core->cancel = 1;
    }
    int32_t pending = PANO_OK;
    for (int32_t round = 0; round < kCancelRounds; ++round) {
        if (engine->status != PANO_STATUS_CAPTURING && engine->status != PANO_STATUS_CAPTURED) return tez_success;
        bool processing = false;
        for (int32_t i = 0; i < engine->num_frames && i < PANO_MAX_FRAMES; ++i)
            processing = processing || engine->frame_state[i] == PANO_FRAME_PROCESSING;
        if (processing)
            pending = PANO_ERR_FRAME_STATE;
        else if (engine->status == PANO_STATUS_CAPTURED)
            pending = PANO_ERR_SYNTHESIS_PENDING;
        else
            return tez_success;
        tez_platform_sleep(kCancelSleepMs);
    }
    TEZ_RAISE(panorama_convert_error(pending));
}

// A new capture keeps the parameters: the engine's fresh defaults are
// replaced by the block's ratio.
tez_err panorama_t::reset()
{
    tez_err err = cancel_processes();
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "cancel_processes()");
        return err;
    }
    if (int32_t code = panorama_engine_init(engine)) TEZ_RAISE(panorama_convert_error(code));
    apply_ratio(params->overlapping_ratio);
    frames_detected = 0;
    frames_stitched = 0;
    return tez_success;
}

int32_t panorama_t::detect_frame_to_stitch(const tez_image* image, tez_point* offset, int32_t* direction)
{
    PanoImg frame;
    if (!image || !offset || panorama_image_to_pano(image, &frame) != tez_success) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t result = panorama_engine_process_frame(engine, &frame);
    if (result < 0) TEZ_RAISE(panorama_convert_error(result));
    *offset = {engine->offset_x, engine->offset_y};
    if (direction) *direction = get_direction();
    if (result == 0) return 0;
    engine->offset_x = engine->offset_y = 0;
    if (frames_detected >= params->max_images - 1) return 0;
    return ++frames_detected;
}

tez_err panorama_t::stitch_one_image(const tez_image* image, const tez_point* offset)
{
    PanoImg frame;
    if (!image || panorama_image_to_pano(image, &frame) != tez_success) TEZ_RAISE(tez_err_invalid_argument);
    if (frames_stitched == 0) {
        if (int32_t code = panorama_engine_start(engine, &frame)) TEZ_RAISE(panorama_convert_error(code));
        set_direction(params->direction);
    } else if (get_direction() == PANO_DIR_NONE) {
        TEZ_RAISE(tez_err_invalid_status);
    }
    if (engine->status != PANO_STATUS_INIT && engine->status != PANO_STATUS_CAPTURING)
        TEZ_RAISE(panorama_convert_error(PANO_ERR_STATUS));
    if (engine->num_frames >= engine->max_images) TEZ_RAISE(panorama_convert_error(PANO_ERR_TOO_MANY_FRAMES));
    engine->frame_state[engine->num_frames] = PANO_FRAME_QUEUED;
    engine->num_frames += 1;

    tez_point at = {0, 0};
    if (frames_stitched > 0) {
        const int32_t r = 100 - params->overlapping_ratio, w = frame.width, h = frame.height;
        switch (get_direction()) {
        case PANO_DIR_RIGHT: at = {(r * w) / 100, 0}; break;
        case PANO_DIR_LEFT: at = {(-w * r) / 100, 0}; break;
        case PANO_DIR_DOWN: at = {0, (r * h) / 100}; break;
        default: at = {0, (-h * r) / 100}; break;
        }
        if (offset) at = *offset;
    }
    const int32_t code = panorama_engine_stitch_frame(engine, &frame, frames_stitched, &at);
    if (code < 0) TEZ_RAISE(panorama_convert_error(code));
    frames_stitched += 1;
    return tez_success;
}

tez_err panorama_t::run(tez_image* output_image)
{
    if (!output_image) TEZ_RAISE(tez_err_invalid_argument);
    if (int32_t code = panorama_engine_finish_capture(engine)) TEZ_RAISE(panorama_convert_error(code));
    if (int32_t code = panorama_engine_process_synthesis(engine)) TEZ_RAISE(panorama_convert_error(code));
    const PanoImg& out = engine->output;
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
