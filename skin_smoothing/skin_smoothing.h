// Skin smoothing engines behind a tez_skin_smoothing handle: the CPU class
// here; the GPU class derives from it and overrides the same virtual operations.
#ifndef TEZ_SKIN_SMOOTHING_SKIN_SMOOTHING_H
#define TEZ_SKIN_SMOOTHING_SKIN_SMOOTHING_H

#include "foundation/tez_internal.h"
#include "skin_smoothing/bilateral_filter_blender.h"
#include "skin_smoothing/skin_detector.h"
#include "tez.h"

struct skin_smoothing_parameter_t {
    int32_t default_strength;  // seeds the strength at create
    int32_t strength;
};

class skin_smoothing_t {
public:
    TEZ_LOG_SCOPE(skin_smoothing_t)

    // A failed construction leaves construct_status() non-zero with every member null.
    explicit skin_smoothing_t(const tez_config* config);
    virtual ~skin_smoothing_t();
    virtual tez_err reset();
    virtual tez_err run(const tez_image* input_image, int32_t num_rois, const tez_rect* rois,
                        tez_image* result_image);
    tez_err set_parameters(const skin_smoothing_parameter_t* parameter);
    tez_err get_parameters(skin_smoothing_parameter_t* parameter);
    tez_err construct_status() const { return construct_status_; }

    skin_smoothing_t(const skin_smoothing_t&) = delete;
    skin_smoothing_t& operator=(const skin_smoothing_t&) = delete;

protected:
    // Argument and image checks every engine's run shares (logged as `site`,
    // the run).
    static tez_err check_run_arguments(tez_log_site site, const tez_image* input_image, int32_t num_rois,
                                       const tez_rect* rois, const tez_image* result_image);
    // The smallest NV12 or RGBA32 frame either engine smooths: 4 pixels on
    // each side (the GPU path's quarter-size maps) and 26 on the longer side
    // (where the filter's radius reaches 1). Smaller frames give
    // tez_err_invalid_argument, logged as `site`; strength 0 copies any.
    static tez_err check_frame_size(tez_log_site site, const tez_image* input_image);
    // Strength 0: the result is a copy of the input.
    static void copy_input(const tez_image* input_image, tez_image* result_image);
    void release();
    // A failed construction: the debug line of the constructor at `site`,
    // every member released, the code kept for create.
    void fail_construction(tez_log_site site, tez_err err);

    tez_config* config = nullptr;
    skin_smoothing_parameter_t* parameter = nullptr;
    skin_detector_t* skin_detector = nullptr;
    bilateral_filter_blender_t* bilateral_filter_blender = nullptr;
    tez_err construct_status_ = tez_success;
};

struct tez_skin_smoothing_internal_t {
    tez_skin_smoothing pub;
    skin_smoothing_t* skin_smoothing;
};

// Builds the engine the config asks for (CPU, or GPU with gpu_supported and
// gpu_requested both 1); a failed constructor's engine is destroyed here.
tez_err create_skin_smoothing(const tez_config* config, skin_smoothing_t** skin_smoothing);

#endif
