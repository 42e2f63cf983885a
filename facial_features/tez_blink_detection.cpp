// The exported blink detection engine: life cycle, the threshold parameter
// and the run that scores both eyes and flags blinks.
#include <cstring>

#include "facial_features/tez_blink_detection_internal.h"
#include "facial_features/blink_smile_engine.h"
#include "foundation/tez_internal.h"

static_assert(sizeof(tez_blink_detection) == 24, "version block, then two i32 words");
static_assert(sizeof(tez_blink_detection_result) == 16, "four i32 words");

namespace {

constexpr int32_t kDefaultThreshold = 50;
constexpr int32_t kRipTolerance = 45;

const tez_config kDefaultConfig = {
    {1, 0, 1, 0, "TEZ 1.0.1-314 - Blink Detection 1.4.2-OPT1.0"}, 0, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr,
    {}};

tez_blink_detection_internal_t* internal_of(tez_blink_detection* handle)
{
    return reinterpret_cast<tez_blink_detection_internal_t*>(handle);
}

tez_err check_core_status(const tez_blink_detection_internal_t* self)
{
    return self->bd_core ? tez_success : tez_err_invalid_status;
}

tez_err create_blink_detector(const tez_config* config, blink_detection_core_t** bd_core)
{
    if (!blink_smile_config_supported(config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK_ALLOC(*bd_core = blink_detection_core_create(config));
    return tez_success;
}

void destroy_handle(tez_blink_detection_internal_t* self)
{
    if (!self) return;
    blink_detection_core_destroy(self->bd_core);
    tez_free(self);
}

}  // namespace

extern "C" {

TEZ_API tez_err tez_blink_detection_get_default_config(tez_config* config)
{
    if (!config) return tez_err_invalid_argument;
    *config = kDefaultConfig;
    return tez_success;
}

TEZ_API tez_err tez_blink_detection_create(const tez_config* config, tez_blink_detection** handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    *handle = nullptr;
    tez_blink_detection_internal_t* self;
    TEZ_CHECK_ALLOC(self = (tez_blink_detection_internal_t *)tez_calloc(1, sizeof(tez_blink_detection_internal_t)));
    const tez_config* self_config = config ? config : &kDefaultConfig;
    tez_err err = create_blink_detector(self_config, &self->bd_core);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "create_blink_detector(self_config, &self->bd_core)");
        destroy_handle(self);
        return err;
    }
    self->pub.version = self_config->version;
    self->pub.default_threshold = kDefaultThreshold;
    self->pub.rip_tolerance = kRipTolerance;
    self->threshold = kDefaultThreshold;
    tez_log_set_externals_from_config(self_config);
    *handle = &self->pub;
    return tez_success;
}

TEZ_API void tez_blink_detection_destroy(tez_blink_detection* handle) { destroy_handle(internal_of(handle)); }

TEZ_API tez_err tez_blink_detection_reset(tez_blink_detection* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_blink_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    return tez_success;
}

TEZ_API tez_err tez_blink_detection_get_parameters(tez_blink_detection* handle, tez_blink_detection_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_blink_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    params->threshold = self->threshold;
    return tez_success;
}

TEZ_API tez_err tez_blink_detection_set_parameters(tez_blink_detection* handle,
                                                   const tez_blink_detection_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_blink_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    if (params->threshold < 1) TEZ_RAISE(tez_err_invalid_argument);
    self->threshold = params->threshold;
    return tez_success;
}

TEZ_API tez_err tez_blink_detection_run(tez_blink_detection* handle, const tez_image* image, const tez_point* left_eye,
                                        const tez_point* right_eye, tez_blink_detection_result* result)
{
    if (!handle || !image || !left_eye || !right_eye || !result) TEZ_RAISE(tez_err_invalid_argument);
    tez_blink_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    if (!tez_image_has_pixels(image) || !blink_smile_eyes_near_image(image, *left_eye, *right_eye))
        TEZ_RAISE(tez_err_invalid_argument);

    tez_image gray_image_buffer;
    std::memset(&gray_image_buffer, 0, sizeof(gray_image_buffer));
    blink_smile_gray_guard guard{&gray_image_buffer};
    const tez_image* gray_image = image;
    if (image->format != tez_image_format_nv12 && image->format != tez_image_format_gray &&
        image->format != tez_image_format_nv21) {
        TEZ_CHECK(tez_image_sample_gray(&gray_image_buffer, image, 1));
        gray_image = &gray_image_buffer;
    }
    TEZ_CHECK(blink_detection_core_run(self->bd_core, gray_image, left_eye, right_eye, BlinkD_OP_Avg5));

    result->left_score = self->bd_core->score[0];
    result->right_score = self->bd_core->score[1];
    result->left_blink = result->left_score > self->threshold ? 1 : 0;
    result->right_blink = result->right_score > self->threshold ? 1 : 0;
    return tez_success;
}

}  // extern "C"
