// The exported blink detection engine: life cycle, the threshold parameter
// and the run that scores both eyes and flags blinks.
#include <cstring>

#include "facial_features/tez_blink_detection_internal.h"
#include "facial_features/blink_smile_engine.h"
#include "models/model_tables.h"

// Serves the exported blink calls: the life-cycle and parameter calls go to the shared blink_smile
// templates, with blink_engine supplying the types, constants and hooks. Its create_core hook
// leads to create_blink_detector, which checks the configuration and the model before it builds
// the core. A run checks its arguments and the core, obtains an image with luma first, lets the
// core score both eyes, and turns each score into a flag with the threshold held in the handle.
static_assert(sizeof(tez_blink_detection) == 24, "version block, then two i32 words");
static_assert(sizeof(tez_blink_detection_result) == 16, "four i32 words");

namespace {

constexpr int32_t kDefaultThreshold = 50;

// Declared ahead because blink_engine calls it, while its body needs blink_engine::rules.
tez_err create_blink_detector(const tez_config* config, blink_detection_core_t** bd_core);

struct blink_engine {
    using handle = tez_blink_detection;
    using internal = tez_blink_detection_internal_t;
    using params = tez_blink_detection_parameters;
    static constexpr tez_engine_rules rules = {
        tez_engine_default_config("TEZ 1.0.1-314 - Blink Detection 1.4.2-OPT1.0"), tez_engine_logs::on_success, true};
    static constexpr int32_t default_threshold = kDefaultThreshold;
    static constexpr bool threshold_checked_first = false;
    static constexpr const char* alloc_from =
        "from self = (tez_blink_detection_internal_t *)tez_calloc(1, sizeof(tez_blink_detection_internal_t))";
    static constexpr const char* create_from = "from create_blink_detector(self_config, &self->bd_core)";
    static tez_err create_core(const tez_config* config, blink_detection_core_t** core)
    {
        return create_blink_detector(config, core);
    }
    // Returns a reference to the handle's own pointer, so a caller can store or clear the core
    // through it; the const form only reads it.
    static blink_detection_core_t*& core(internal* self) { return self->bd_core; }
    static const blink_detection_core_t* core(const internal* self) { return self->bd_core; }
    static void destroy_parts(internal* self) { blink_detection_core_destroy(self->bd_core); }
    // The run compares the scores with this copy, so a new value takes effect at the next run
    // without touching the core.
    static void set_threshold(internal* self, int32_t threshold) { self->threshold = threshold; }
    // The handle has no preview buffer or history, unlike the smile handle, so this hook has
    // nothing to do.
    static void clear_preview(internal*) {}
};

tez_err create_blink_detector(const tez_config* config, blink_detection_core_t** bd_core)
{
    // Both checks come before the allocation, so *bd_core is written only once the configuration
    // and the model have passed.
    if (!tez_engine_config_supported(blink_engine::rules, config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK(tez_model_check(tez_model_table::blink_classifier, TEZ_HERE));
    TEZ_CHECK_ALLOC(*bd_core = blink_detection_core_create(config));
    return tez_success;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_blink_detection, tez_blink_detection_internal_t);

extern "C" {

TEZ_API tez_err tez_blink_detection_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(blink_engine::rules, config);
}

TEZ_API tez_err tez_blink_detection_create(const tez_config* config, tez_blink_detection** handle)
{
    return blink_smile_create<blink_engine>(TEZ_HERE, config, handle);
}

TEZ_API void tez_blink_detection_destroy(tez_blink_detection* handle) { blink_smile_destroy<blink_engine>(handle); }

TEZ_API tez_err tez_blink_detection_reset(tez_blink_detection* handle)
{
    return blink_smile_reset<blink_engine>(TEZ_HERE, handle);
}

TEZ_API tez_err tez_blink_detection_get_parameters(tez_blink_detection* handle, tez_blink_detection_parameters* params)
{
    return blink_smile_get_parameters<blink_engine>(TEZ_HERE, handle, params);
}

TEZ_API tez_err tez_blink_detection_set_parameters(tez_blink_detection* handle,
                                                   const tez_blink_detection_parameters* params)
{
    return blink_smile_set_parameters<blink_engine>(TEZ_HERE, handle, params);
}

TEZ_API tez_err tez_blink_detection_run(tez_blink_detection* handle, const tez_image* image, const tez_point* left_eye,
                                        const tez_point* right_eye, tez_blink_detection_result* result)
{
    if (!handle || !image || !left_eye || !right_eye || !result) TEZ_RAISE(tez_err_invalid_argument);
    tez_blink_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK_FROM(check_core_status<blink_engine>(self), "check_core_status(self)");
    if (!tez_image_has_pixels(image) || !blink_smile_eyes_near_image(image, *left_eye, *right_eye))
        TEZ_RAISE(tez_err_invalid_argument);

    tez_image gray_image_buffer = {};
    // The guard takes the buffer's address before any sampling, so the early returns below are
    // covered too; the buffer starts zeroed for the case where nothing is sampled into it.
    tez_image_guard guard{&gray_image_buffer};
    const tez_image* gray_image = image;
    // Luma-first formats are read in place from the caller's image; only the others cost a gray
    // copy.
    if (!tez_image_format_is_luma_first(image->format)) {
        TEZ_CHECK(tez_image_sample_gray(&gray_image_buffer, image, 1));
        gray_image = &gray_image_buffer;
    }
    TEZ_CHECK(blink_detection_core_run(self->bd_core, gray_image, left_eye, right_eye, BlinkD_OP_Avg5));

    // The result is filled only after the core has succeeded, so an error return above leaves the
    // caller's struct unwritten.
    result->left_score = self->bd_core->score[0];
    result->right_score = self->bd_core->score[1];
    // Strictly above, unlike the smile test: at the default 50, a score of 50 is no blink and 51
    // is one.
    result->left_blink = result->left_score > self->threshold ? 1 : 0;
    result->right_blink = result->right_score > self->threshold ? 1 : 0;
    return tez_success;
}

}  // extern "C"
