// The GPU panorama class.
#include "panorama/panorama_krd_class.h"

#include "panorama/panorama_class_ops.h"
#include "panorama/pano_trace.h"

// Drives a PanoramaEngine through one capture and turns its PANO codes into tez errors. The first
// stitch_one_image starts the engine, detect_frame_to_stitch then follows the preview, further
// stitches add frames, and run composes the result; reset puts the engine back in its initial
// state for the next capture. frames_stitched ties these steps together, as the test for the first
// frame and as the index of the next slot. A constructor that cannot create the engine leaves krd
// null, which has_engine reports.
panorama_krd_t::panorama_krd_t(const tez_config* config) : panorama_t(config)
{
    if (!params) return;
    const int32_t code = PanoramaEngine_Create(&krd);
    if (code == 0) {
        pano_class::get_parameters(krd, params);
        return;
    }
    TEZ_LOG_EXCEPTION(panorama_convert_error(code));
    char name[64];
    tez_log_debug("error(%s):(%d:%s) @ %s():%d", "panorama_krd_t", code, "error_string",
                  tez_log_site_name(TEZ_HERE, name, sizeof name), __LINE__);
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
    if (pending != PANO_OK) TEZ_RAISE(panorama_convert_error(pending));
    return tez_success;
}

// A new capture keeps the parameters, as on the CPU path.
tez_err panorama_krd_t::reset()
{
    // Cancelling has to succeed first, because Init destroys the core and frees the buffers.
    TEZ_CHECK(cancel_processes());
    if (int32_t code = PanoramaEngine_Init(krd)) TEZ_RAISE(panorama_convert_error(code));
    // Init has put the overlap back to 0.7, so the ratio kept in params is applied again.
    pano_class::apply_ratio(krd, params->overlapping_ratio);
    frames_detected = 0;
    frames_stitched = 0;
    return tez_success;
}

tez_err panorama_krd_t::set_parameters(const panorama_param_block_t* p)
{
    if (tez_err err = pano_class::set_parameters(krd, params, p)) TEZ_RAISE(err);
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
    if (!image || !offset) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t result = PanoramaEngine_ProcessFrame(krd, image);
    if (result < 0) TEZ_RAISE(panorama_convert_error(result));
    return pano_class::detect_result(krd, result, offset, direction, &frames_detected, params->max_images);
}

tez_err panorama_krd_t::stitch_one_image(const tez_image* image, const tez_point* offset)
{
    if (!image) TEZ_RAISE(tez_err_invalid_argument);
    char name[64];
    tez_log_debug("width(%d)xheight(%d), stride(%d) rotation(%d) @ %s():%d", image->width, image->height,
                  image->stride, image->rotation, tez_log_site_name(TEZ_HERE, name, sizeof name), __LINE__);
    int32_t code = 0;
    if (frames_stitched == 0) {
        if ((code = PanoramaEngine_Start(krd, image)) != 0) TEZ_RAISE(panorama_convert_error(code));
        set_direction(params->direction);
    } else if (get_direction() == PANO_DIR_NONE) {
        // Without a direction ProcessInput would just store the frame, and the core would not
        // receive it.
        TEZ_RAISE(tez_err_invalid_status);
    }
    // StitchFrame refuses a slot that is not in PANO_FRAME_QUEUED, so queueing comes before it.
    if ((code = pano_class::queue_frame(krd)) != 0) TEZ_RAISE(panorama_convert_error(code));
    // ProcessFrame adds to these, so the next capture decision counts movement from this frame on.
    krd->offset_x = krd->offset_y = 0;
    tez_point at = {0, 0};
    if (frames_stitched > 0)
        at = offset ? *offset
                    : pano_class::default_offset(get_direction(), params->overlapping_ratio, image->width, image->height);
    code = PanoramaEngine_StitchFrame(krd, image, frames_stitched, &at);
    if (code < 0) TEZ_RAISE(panorama_convert_error(code));
    frames_stitched += 1;
    return tez_success;
}

tez_err panorama_krd_t::run(tez_image* output_image)
{
    if (!output_image) TEZ_RAISE(tez_err_invalid_argument);
    // Synthesis accepts only CAPTURED, so run closes an open capture itself. In other states it is
    // not called, since it would mark the engine FAILED: a second run after DONE gets
    // PANO_ERR_STATUS and the status stays DONE.
    if (krd->status == PANO_STATUS_CAPTURING) krd->status = PANO_STATUS_CAPTURED;
    int32_t code = krd->status == PANO_STATUS_CAPTURED ? PanoramaEngine_ProcessSynthesis(krd) : PANO_ERR_STATUS;
    if (code < 0) TEZ_RAISE(panorama_convert_error(code));
    *output_image = krd->output;
    return tez_success;
}
