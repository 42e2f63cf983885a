// The exported smile detection engine: life cycle, the threshold parameter,
// still-image scoring and the per-face debouncing of preview frames.
#include <cstring>

#include "facial_features/tez_smile_detection_internal.h"
#include "facial_features/blink_smile_engine.h"
#include "models/model_tables.h"

// Scores a face for a smile in still images and in preview frames, using one core for both. Each
// run obtains a luma image, runs the core and applies the threshold; a preview run with a positive
// tracking id then replaces that flag with one based on the face's recent frames. This memory is
// the handle's history table and frame counter, which belong together and are cleared together.
// The remaining exported calls go to the shared blink_smile templates, with smile_engine supplying
// the types, constants and hooks.
static_assert(sizeof(tez_smile_detection) == 24, "version block, then two i32 words");
static_assert(sizeof(tez_smile_detection_result) == 8, "two i32 words");

namespace {

// Declared ahead because smile_engine calls it, while its body needs smile_engine::rules.
tez_err create_smile_detection_core(const tez_config* config, smile_detection_core_t** sd_core);

struct smile_engine {
    using handle = tez_smile_detection;
    using internal = tez_smile_detection_internal_t;
    using params = tez_smile_detection_parameters;
    static constexpr tez_engine_rules rules = {
        tez_engine_default_config("TEZ 1.0.1-314 - Smile Detection 1.8.2-OPT2.0"), tez_engine_logs::on_success, true};
    static constexpr int32_t default_threshold = kSmileDefaultThreshold;
    static constexpr bool threshold_checked_first = true;
    static constexpr const char* alloc_from =
        "from self = (tez_smile_detection_internal_t*)tez_calloc(1, sizeof(tez_smile_detection_internal_t))";
    static constexpr const char* create_from = "from create_smile_detection_core(self_config, &self->sd_core)";
    static tez_err create_core(const tez_config* config, smile_detection_core_t** core)
    {
        return create_smile_detection_core(config, core);
    }
    static smile_detection_core_t*& core(internal* self) { return self->sd_core; }
    static const smile_detection_core_t* core(const internal* self) { return self->sd_core; }
    static void destroy_parts(internal* self)
    {
        smile_detection_core_destroy(self->sd_core);
        // The gray copy of preview frames lives in the handle between runs, so it is released here
        // and not by the run.
        tez_image_destroy(&self->preview_image_buffer);
    }
    // The handle's threshold and the core's are kept equal.
    static void set_threshold(internal* self, int32_t threshold)
    {
        self->threshold = threshold;
        // Writes through sd_core, so the core must exist before a threshold is set. The core's
        // copy decides the flag that debouncing counts, the handle's copy the still-image flag; if
        // they differed, the two modes would disagree on the same score.
        self->sd_core->threshold = threshold;
    }
    static void clear_preview(internal* self)
    {
        // A tracking_id of 0 marks a free entry, so zeroing the bytes frees the whole table. The
        // counter restarts with it because last_frame values only have meaning against the same
        // count.
        std::memset(self->history, 0, sizeof(self->history));
        self->frame_counter = 0;
    }
};

tez_err create_smile_detection_core(const tez_config* config, smile_detection_core_t** sd_core)
{
    // Both checks come before the allocation, so *sd_core is written only once the configuration
    // and the model have passed.
    if (!tez_engine_config_supported(smile_engine::rules, config)) TEZ_RAISE(tez_err_not_supported);
    TEZ_CHECK(tez_model_check(tez_model_table::smile_classifier, TEZ_HERE));
    TEZ_CHECK_ALLOC(*sd_core = smile_detection_core_create(config));
    return tez_success;
}

// The luma planes of nv12, gray and nv21 serve as they are; any other format
// is sampled to gray into `dst_buffer`.
tez_err convert_to_gray_or_use_as_is(const tez_image* src, const tez_image** gray, tez_image* dst_buffer)
{
    if (!tez_image_has_pixels(src)) TEZ_RAISE(tez_err_invalid_argument);
    // Here *gray borrows the caller's image and dst_buffer stays untouched.
    if (tez_image_format_is_luma_first(src->format)) {
        *gray = src;
        return tez_success;
    }
    // From here on *gray points at dst_buffer, so the caller must keep the buffer alive for as
    // long as it uses the gray image.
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
    // A known face gets its entry back unchanged, with its count of smiles; only the paths below
    // reset one.
    for (int32_t k = 0; k < kSmileHistorySize; ++k)
        if (h[k].tracking_id == tracking_id) return &h[k];
    smile_history_entry_t* entry = nullptr;
    for (int32_t k = 0; k < kSmileHistorySize && !entry; ++k)
        if (h[k].tracking_id == 0) entry = &h[k];
    for (int32_t k = 0; k < kSmileHistorySize && !entry; ++k) {
        // The search for the oldest starts at the first entry older than the current count. With
        // the counter at 50 and last_frame values 40, 12 and 31, it starts at 40 and settles on
        // 12; on a tie the earlier entry stays.
        if (h[k].last_frame >= self->frame_counter) continue;
        smile_history_entry_t* oldest = &h[k];
        for (int32_t m = k + 1; m < kSmileHistorySize; ++m)
            if (h[m].last_frame < oldest->last_frame) oldest = &h[m];
        entry = oldest;
    }
    // With a full table, a counter that has wrapped to 0 gets here, since no unsigned last_frame
    // is below 0.
    if (!entry) {
        // The size comes from the array member, as sizeof(h) would give only the size of a
        // pointer.
        std::memset(h, 0, sizeof(self->history));
        entry = &h[0];
    }
    entry->tracking_id = tracking_id;
    entry->consecutive_smiles = 0;
    // Only a placeholder: debounce_smile stores the current count right after the entry is
    // returned.
    entry->last_frame = 0;
    return entry;
}

// A face smiles in preview only from its fourth smiling frame in a row.
void debounce_smile(tez_smile_detection_internal_t* self, int32_t tracking_id, tez_smile_detection_result* result)
{
    smile_history_entry_t* entry = find_history_entry(self, tracking_id);
    entry->last_frame = self->frame_counter;
    if (self->sd_core->smile) {
        // Counts this face's own calls, so calls for other ids in between do not break the row
        // unless they take over its entry.
        entry->consecutive_smiles += 1;
        result->smile = entry->consecutive_smiles >= kSmileConsecutiveFrames ? 1 : 0;
    } else {
        // One frame without a smile starts the count again: after smiles in frames 1 to 3 and a
        // miss in frame 4, the flag can be 1 at frame 8 at the earliest. The score is left as the
        // current frame's.
        entry->consecutive_smiles = 0;
        result->smile = 0;
    }
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_smile_detection, tez_smile_detection_internal_t);

extern "C" {

TEZ_API tez_err tez_smile_detection_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(smile_engine::rules, config);
}

TEZ_API tez_err tez_smile_detection_create(const tez_config* config, tez_smile_detection** handle)
{
    return blink_smile_create<smile_engine>(TEZ_HERE, config, handle);
}

TEZ_API void tez_smile_detection_destroy(tez_smile_detection* handle) { blink_smile_destroy<smile_engine>(handle); }

TEZ_API tez_err tez_smile_detection_reset(tez_smile_detection* handle)
{
    return blink_smile_reset<smile_engine>(TEZ_HERE, handle);
}

TEZ_API tez_err tez_smile_detection_get_parameters(tez_smile_detection* handle, tez_smile_detection_parameters* params)
{
    return blink_smile_get_parameters<smile_engine>(TEZ_HERE, handle, params);
}

TEZ_API tez_err tez_smile_detection_set_parameters(tez_smile_detection* handle,
                                                   const tez_smile_detection_parameters* params)
{
    return blink_smile_set_parameters<smile_engine>(TEZ_HERE, handle, params);
}

TEZ_API tez_err tez_smile_detection_run_in_image(tez_smile_detection* handle, const tez_image* image,
                                                 const tez_point* left_eye, const tez_point* right_eye,
                                                 tez_smile_detection_result* result)
{
    if (!handle || !image || !left_eye || !right_eye || !result) TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK_FROM(check_core_status<smile_engine>(self), "check_core_status(self)");
    if (!blink_smile_eyes_near_image(image, *left_eye, *right_eye)) TEZ_RAISE(tez_err_invalid_argument);
    // A still run samples into a buffer of its own and leaves the preview buffer, history and
    // frame counter alone, so it can come between preview frames without disturbing them.
    tez_image gray_image_buffer = {};
    tez_image_guard guard{&gray_image_buffer};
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
    // An id of 0 is refused because it would match a free history entry as if it were a known
    // face.
    if (!handle || !image || !left_eye || !right_eye || !result || tracking_id == 0)
        TEZ_RAISE(tez_err_invalid_argument);
    tez_smile_detection_internal_t* self = tez_internal(handle);
    TEZ_CHECK_FROM(check_core_status<smile_engine>(self), "check_core_status(self)");
    if (!blink_smile_eyes_near_image(image, *left_eye, *right_eye)) TEZ_RAISE(tez_err_invalid_argument);
    const tez_image* gray_image = nullptr;
    // Samples into the handle's buffer, which outlives the call, so no guard is used here.
    TEZ_CHECK(convert_to_gray_or_use_as_is(image, &gray_image, &self->preview_image_buffer));
    // Counted after the checks and the conversion, so a refused image does not advance it, and
    // before the history is used, so the first frame is number 1 and entries from earlier calls
    // compare as older.
    self->frame_counter += 1;
    TEZ_CHECK(smile_detection_core_run(self->sd_core, (tez_image*)gray_image, (tez_point*)left_eye, (tez_point*)right_eye, DEFAULT_AVG_OP));
    fill_result(self, result);
    // A negative id asks for no tracking: the plain threshold decision stands and no history entry
    // is used, though the frame has been counted.
    if (tracking_id < 0) return tez_success;
    debounce_smile(self, tracking_id, result);
    return tez_success;
}

}  // extern "C"
