// The GPU panorama class.
#include "panorama/panorama_krd_class.h"

#include "panorama/panorama_class_ops.h"
#include "panorama/pano_trace.h"

panorama_krd_t::panorama_krd_t(const tez_config* config) : panorama_t(config)
{
    if (!params) return;
    const int32_t code = PanoramaEngine_Create(&krd);
    if (code == 0) {
        pano_class::get_parameters(krd, params);
        return;
    }
    tez_log_exception(panorama_convert_error(code), "", "panorama_krd_t::panorama_krd_t", __LINE__);
    tez_log_debug("error(%s):(%d:%s) @ %s():%d", "panorama_krd_t", code, "error_string", "panorama_krd_t::panorama_krd_t",
                  __LINE__);
    PanoramaEngine_Destroy(krd);
    krd = nullptr;
}

panorama_krd_t::~panorama_krd_t()
{
    if (krd && cancel_processes() != tez_success) tez_log_error("Failed to cancel jobs");
    PanoramaEngine_Destroy(krd);
}

tez_err panorama_krd_t::cancel_processes()
{
    PANO_TRACE("PanoramaEngine_CancelProcess() status = %d", krd->status);
    const int32_t pending = pano_class::cancel(krd);
    if (pending == PANO_OK) return tez_success;
    tez_log_exception(panorama_convert_error(pending), "", "panorama_krd_t::cancel_processes", __LINE__);
    return panorama_convert_error(pending);
}

// A new capture keeps the parameters, as on the CPU path.
tez_err panorama_krd_t::reset()
{
    tez_err err = cancel_processes();
    if (err != tez_success) {
        tez_log_exception(err, "from cancel_processes()", "panorama_krd_t::reset", __LINE__);
        return err;
    }
    if (int32_t code = PanoramaEngine_Init(krd)) {
        tez_log_exception(panorama_convert_error(code), "", "panorama_krd_t::reset", __LINE__);
        return panorama_convert_error(code);
    }
    pano_class::apply_ratio(krd, params->overlapping_ratio);
    frames_detected = 0;
    frames_stitched = 0;
    return tez_success;
}

tez_err panorama_krd_t::set_parameters(const panorama_param_block_t* p)
{
    if (tez_err err = pano_class::set_parameters(krd, params, p)) {
        tez_log_exception(err, "", "panorama_krd_t::set_parameters", __LINE__);
        return err;
    }
    return tez_success;
}

tez_err panorama_krd_t::get_parameters(panorama_param_block_t* p)
{
    pano_class::get_parameters(krd, p);
    return tez_success;
}

void panorama_krd_t::set_direction(int32_t direction) { krd->direction = pano_class::valid_direction(direction); }

int32_t panorama_krd_t::get_direction() { return pano_class::valid_direction(krd->direction); }

int32_t panorama_krd_t::detect_frame_to_stitch(const tez_image* image, tez_point* offset, int32_t* direction)
{
    if (!image || !offset) {
        tez_log_exception(tez_err_invalid_argument, "", "panorama_krd_t::detect_frame_to_stitch", __LINE__);
        return tez_err_invalid_argument;
    }
    const int32_t result = PanoramaEngine_ProcessFrame(krd, image);
    if (result < 0) {
        tez_log_exception(panorama_convert_error(result), "", "panorama_krd_t::detect_frame_to_stitch", __LINE__);
        return panorama_convert_error(result);
    }
    return pano_class::detect_result(krd, result, offset, direction, &frames_detected, params->max_images);
}

tez_err panorama_krd_t::stitch_one_image(const tez_image* image, const tez_point* offset)
{
    const char* name = "panorama_krd_t::stitch_one_image";
    if (!image) {
        tez_log_exception(tez_err_invalid_argument, "", name, __LINE__);
        return tez_err_invalid_argument;
    }
    tez_log_debug("width(%d)xheight(%d), stride(%d) rotation(%d) @ %s():%d", image->width, image->height,
                  image->stride, image->rotation, name, __LINE__);
    int32_t code = 0;
    if (frames_stitched == 0) {
        if ((code = PanoramaEngine_Start(krd, image)) != 0) {
            tez_log_exception(panorama_convert_error(code), "", name, __LINE__);
            return panorama_convert_error(code);
        }
        set_direction(params->direction);
    } else if (get_direction() == PANO_DIR_NONE) {
        tez_log_exception(tez_err_invalid_status, "", name, __LINE__);
        return tez_err_invalid_status;
    }
    if ((code = pano_class::queue_frame(krd)) != 0) {
        tez_log_exception(panorama_convert_error(code), "", name, __LINE__);
        return panorama_convert_error(code);
    }
    krd->offset_x = krd->offset_y = 0;
    tez_point at = {0, 0};
    if (frames_stitched > 0)
        at = offset ? *offset
                    : pano_class::default_offset(get_direction(), params->overlapping_ratio, image->width, image->height);
    code = PanoramaEngine_StitchFrame(krd, image, frames_stitched, &at);
    if (code < 0) {
        tez_log_exception(panorama_convert_error(code), "", name, __LINE__);
        return panorama_convert_error(code);
    }
    frames_stitched += 1;
    return tez_success;
}

tez_err panorama_krd_t::run(tez_image* output_image)
{
    const char* name = "panorama_krd_t::run";
    if (!output_image) {
        tez_log_exception(tez_err_invalid_argument, "", name, __LINE__);
        return tez_err_invalid_argument;
    }
    if (krd->status == PANO_STATUS_CAPTURING) krd->status = PANO_STATUS_CAPTURED;
    int32_t code = krd->status == PANO_STATUS_CAPTURED ? PanoramaEngine_ProcessSynthesis(krd) : PANO_ERR_STATUS;
    if (code < 0) {
        tez_log_exception(panorama_convert_error(code), "", name, __LINE__);
        return panorama_convert_error(code);
    }
    *output_image = krd->output;
    return tez_success;
}
