// The exported smile detection engine: life cycle, the threshold parameter,
// still-image scoring and the per-face debouncing of preview frames.
#include <cstring>

#include "facial_features/tez_smile_detection_internal.h"
#include "facial_features/blink_smile_engine.h"
#include "foundation/tez_internal.h"

static_assert(sizeof(tez_smile_detection) == 24, "version block, then two i32 words");
static_assert(sizeof(tez_smile_detection_result) == 8, "two i32 words");

namespace {

constexpr int32_t kRipTolerance = 45;

const tez_config kDefaultConfig = {
    {1, 0, 1, 0, "TEZ 1.0.1-314 - Smile Detection 1.8.2-OPT2.0"}, 0, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr,
    {}};

tez_smile_detection_internal_t* internal_of(tez_smile_detection* handle)
{
    return reinterpret_cast<tez_smile_detection_internal_t*>(handle);
}

tez_err check_core_status(const tez_smile_detection_internal_t* self)
{
    return self->sd_core ? tez_success : tez_err_invalid_status;
}

tez_err create_smile_detection_core(const tez_config* config, smile_detection_core_t** sd_core)
{
    if (!blink_smile_config_supported(config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK_ALLOC(*sd_core = smile_detection_core_create(config));
    return tez_success;
}

void destroy_handle(tez_smile_detection_internal_t* self)
{
    if (!self) return;
    smile_detection_core_destroy(self->sd_core);
    tez_image_destroy(&self->preview_image_buffer);
    tez_free(self);
}

// The luma planes of nv12, gray and nv21 serve as they are; any other format
// is sampled to gray into `dst_buffer`.
tez_err convert_to_gray_or_use_as_is(const tez_image* src, const tez_image** gray, tez_image* dst_buffer)
{
    if (!tez_image_has_pixels(src)) TEZ_RAISE(tez_err_invalid_argument);
    if (src->format == tez_image_format_nv12 || src->format == tez_image_format_gray ||
        src->format == tez_image_format_nv21) {
        *gray = src;
        return tez_success;
    }
    TEZ_CHECK(tez_image_sample_gray(dst_buffer, src, 1));
    *gray = dst_buffer;
    return tez_success;
}

// The core's score and the still-image decision: at or above the threshold.
void fill_result(const tez_smile_detection_internal_t* self, tez_smile_detection_result* result)
{
    result->score = self->sd_core->score;
    result->smile = result->score >= self->threshold ? 1 : 0;
}

// The face's entry: its own, else the first free one, else the least
// recently updated one from an earlier frame, started afresh. When no entry
// is older than this frame (only after the frame counter wraps), the history
// starts over.
smile_history_entry_t* find_history_entry(tez_smile_detection_internal_t* self, int32_t tracking_id)
{
    smile_history_entry_t* h = self->history;
    for (int32_t k = 0; k < kSmileHistorySize; ++k)
        if (h[k].tracking_id == tracking_id) return &h[k];
    smile_history_entry_t* entry = nullptr;
    for (int32_t k = 0; k < kSmileHistorySize && !entry; ++k)
        if (h[k].tracking_id == 0) entry = &h[k];
    for (int32_t k = 0; k < kSmileHistorySize && !entry; ++k) {
        if (h[k].last_frame >= self->frame_counter) continue;
        smile_history_entry_t* oldest = &h[k];
        for (int32_t m = k + 1; m < kSmileHistorySize; ++m)
            if (h[m].last_frame < oldest->last_frame) oldest = &h[m];
        entry = oldest;
    }
    if (!entry) {
        std::memset(h, 0, sizeof(self->history));
        entry = &h[0];
    }
    entry->tracking_id = tracking_id;
    entry->consecutive_smiles = 0;
    entry->last_frame = 0;
    return entry;
}

// A face smiles in preview only from its fourth smiling frame in a row.
void debounce_smile(tez_smile_detection_internal_t* self, int32_t tracking_id, tez_smile_detection_result* result)
{
    smile_history_entry_t* entry = find_history_entry(self, tracking_id);
    entry->last_frame = self->frame_counter;
    if (self->sd_core->smile) {
        entry->consecutive_smiles += 1;
        result->smile = entry->consecutive_smiles >= kSmileConsecutiveFrames ? 1 : 0;
    } else {
        entry->consecutive_smiles = 0;
        result->smile = 0;
    }
}

}  // namespace

extern "C" {

TEZ_API tez_err tez_smile_detection_get_default_config(tez_config* config)
{
    if (!config) return tez_err_invalid_argument;
    *config = kDefaultConfig;
    return tez_success;
}

TEZ_API tez_err tez_smile_detection_create(const tez_config* config, tez_smile_detection** handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    *handle = nullptr;
    tez_smile_detection_internal_t* self;
    TEZ_CHECK_ALLOC(self = (tez_smile_detection_internal_t*)tez_calloc(1, sizeof(tez_smile_detection_internal_t)));
    const tez_config* self_config = config ? config : &kDefaultConfig;
    tez_err err = create_smile_detection_core(self_config, &self->sd_core);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "create_smile_detection_core(self_config, &self->sd_core)");
        destroy_handle(self);
        return err;
    }
    self->pub.version = self_config->version;
    self->pub.default_threshold = kSmileDefaultThreshold;
    self->pub.rip_tolerance = kRipTolerance;
    self->threshold = kSmileDefaultThreshold;
    self->sd_core->threshold = kSmileDefaultThreshold;
    tez_log_set_externals_from_config(self_config);
    *handle = &self->pub;
    return tez_success;
}

TEZ_API void tez_smile_detection_destroy(tez_smile_detection* handle) { destroy_handle(internal_of(handle)); }

TEZ_API tez_err tez_smile_detection_reset(tez_smile_detection* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    std::memset(self->history, 0, sizeof(self->history));
    self->frame_counter = 0;
    return tez_success;
}

TEZ_API tez_err tez_smile_detection_get_parameters(tez_smile_detection* handle, tez_smile_detection_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    params->threshold = self->threshold;
    return tez_success;
}

TEZ_API tez_err tez_smile_detection_set_parameters(tez_smile_detection* handle,
                                                   const tez_smile_detection_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    if (params->threshold < 1) TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    if (params->threshold == self->threshold) return tez_success;
    self->threshold = params->threshold;
    self->sd_core->threshold = params->threshold;
    return tez_success;
}

TEZ_API tez_err tez_smile_detection_run_in_image(tez_smile_detection* handle, const tez_image* image,
                                                 const tez_point* left_eye, const tez_point* right_eye,
                                                 tez_smile_detection_result* result)
{
    if (!handle || !image || !left_eye || !right_eye || !result) TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    if (!blink_smile_eyes_near_image(image, *left_eye, *right_eye)) TEZ_RAISE(tez_err_invalid_argument);
    tez_image gray_image_buffer;
    std::memset(&gray_image_buffer, 0, sizeof(gray_image_buffer));
    blink_smile_gray_guard guard{&gray_image_buffer};
    const tez_image* gray_image = nullptr;
    TEZ_CHECK(convert_to_gray_or_use_as_is(image, &gray_image, &gray_image_buffer));
    TEZ_CHECK(smile_detection_core_run(self->sd_core, (tez_image*)gray_image, (tez_point*)left_eye, (tez_point*)right_eye, DEFAULT_AVG_OP));
    fill_result(self, result);
    return tez_success;
}

TEZ_API tez_err tez_smile_detection_run_in_preview(tez_smile_detection* handle, const tez_image* image,
                                                   const tez_point* left_eye, const tez_point* right_eye,
                                                   int32_t tracking_id, tez_smile_detection_result* result)
{
    if (!handle || !image || !left_eye || !right_eye || !result || tracking_id == 0)
        TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = internal_of(handle);
    TEZ_CHECK(check_core_status(self));
    if (!blink_smile_eyes_near_image(image, *left_eye, *right_eye)) TEZ_RAISE(tez_err_invalid_argument);
    const tez_image* gray_image = nullptr;
    TEZ_CHECK(convert_to_gray_or_use_as_is(image, &gray_image, &self->preview_image_buffer));
    self->frame_counter += 1;
    TEZ_CHECK(smile_detection_core_run(self->sd_core, (tez_image*)gray_image, (tez_point*)left_eye, (tez_point*)right_eye, DEFAULT_AVG_OP));
    fill_result(self, result);
    if (tracking_id < 0) return tez_success;
    debounce_smile(self, tracking_id, result);
    return tez_success;
}

}  // extern "C"
