// What eye detection and mouth detection share: the handle layout, the
// creation of the detector, the status check and the run up to the detector's
// per-slot results.
#ifndef TEZ_FACIAL_FEATURES_FFD_ENGINE_H
#define TEZ_FACIAL_FEATURES_FFD_ENGINE_H

#include "facial_features/ffd.h"
#include "foundation/tez_engine.h"
#include "models/model_tables.h"

struct tez_eye_detection_internal_t {
    tez_eye_detection pub;
    ffd_t* ffd;
};

struct tez_mouth_detection_internal_t {
    tez_mouth_detection pub;
    ffd_t* ffd;
};

constexpr float FFD_FACE_WIDTH_RATIO = 3.5f;
constexpr float FFD_RIP_TOLERANCE = 27.5f;

// Checks the config (version 1.0.1, no request without its capability) and
// makes the detector with the engines' face-box adjustment.
tez_err create_face_feature_detector(const tez_config* config, ffd_t** ffd);


// The face rectangle's corners (left, top) and (right, bottom), rotated about
// its centre by `angle` degrees when that is not 0.
void rotate_face_corners(const tez_rect& face, int64_t angle, int32_t corners[4]);

// Steps shared by both runs: the gray plane of `image`, the face corners
// rotated by the image's rotation plus `rip`, and the detector run with the
// slots of `mask`. *no_face is set for an all-zero rectangle, which runs
// nothing. Failures are logged as `site`, the run.
tez_err locate_face_features(ffd_t* ffd, const tez_image* image, const tez_rect* face, int32_t rip, uint32_t mask,
                             tez_log_site site, bool* no_face);

// After a detector run: each slot of `mask` whose cascade is unsure (its
// kept group never exceeded 10 windows) takes its trained prior place in
// the face box instead of its group mean; the confidence stays as the run
// gave it.
void settle_unsure_landmarks(ffd_t* ffd, uint32_t mask);
// Slot k's prior place in the last run's face box, in the image; and slot
// k's point set to it.
tez_point ffd_prior_point(const ffd_t* ffd, int32_t k);
void ffd_place_prior(ffd_t* ffd, int32_t k);

// An image record the engines can read: a known format with a block that
// covers a non-empty geometry (unknown formats are left to the gray sampler,
// which refuses them as not supported).
bool feature_image_ok(const tez_image* image);

// The last step of the eye run: the result from the two eye slots, its
// confidence set to -1 (with a debug line) when the face is too wide for the
// eye distance or the eye line's angle leaves the face's angle by more than
// the tolerance.
struct eye_pair_t {
    tez_point left, right;
    int32_t left_confidence, right_confidence;
};
// False for a found pair far from the prior pair's shape: its distance
// under 0.75 or over 1.3 times the prior pair's (unless the prior pair is
// under 2 pixels apart), or its eye line (less the image's rotation) more
// than 20 degrees from `rip`. The eye run then returns the prior pair.
bool eye_pair_fits_prior(const eye_pair_t& found, const tez_point& prior_left, const tez_point& prior_right,
                         int32_t rip, int32_t rotation);
void judge_eye_pair(const tez_eye_detection& pub, const tez_rect& face, int32_t rip, int32_t rotation, bool no_face,
                    const eye_pair_t& pair, tez_eye_detection_result* result);

TEZ_ENGINE_HANDLE(tez_eye_detection, tez_eye_detection_internal_t);
TEZ_ENGINE_HANDLE(tez_mouth_detection, tez_mouth_detection_internal_t);

// The templates below serve both engines' exports; their failures are logged
// as `site`, the export.

// Logs its own line too, under its name.
template <typename Internal>
tez_err check_core_status(const Internal* self)
{
    if (tez_err err = tez_engine_status(self->ffd)) TEZ_RAISE(err);
    return tez_success;
}

// Frees the detector and the handle of either engine; null is ignored.
template <typename Public>
void destroy_face_feature_engine(Public* handle)
{
    if (!handle) return;
    ffd_destroy(tez_internal(handle)->ffd);
    tez_free(tez_internal(handle));
}

// Reset of both engines: checks the handle; there is no state to reset.
template <typename Public>
tez_err reset_face_feature_engine(tez_log_site site, Public* handle)
{
    if (!handle) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    tez_err err = check_core_status(tez_internal(handle));
    if (err != tez_success) TEZ_LOG_EXCEPTION_AT(site, err, "from check_core_status(self)");
    return err;
}

// The first steps of both runs: the argument and status checks, then the
// detector run with the slots of `mask`. On success *ffd is the handle's
// detector, holding the per-slot results unless *no_face is set.
template <typename Public, typename Result>
tez_err run_face_feature_engine(tez_log_site site, Public* handle, const tez_image* image, const tez_rect* face,
                                int32_t rip, const Result* result, uint32_t mask, ffd_t** ffd, bool* no_face)
{
    if (!handle || !image || !face || !result || !feature_image_ok(image)) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    auto* self = tez_internal(handle);
    tez_err err = check_core_status(self);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_AT(site, err, "from check_core_status(self)");
        return err;
    }
    err = locate_face_features(self->ffd, image, face, rip, mask, site, no_face);
    *ffd = self->ffd;
    return err;
}

// Create of both engines: `rules` holds the engine's built-in config, and
// `alloc_from` is the allocation as the engine's failure line gives it.
template <typename Public>
tez_err create_face_feature_engine(tez_log_site site, const tez_engine_rules& rules, const tez_config* config,
                                   Public** out, const char* alloc_from)
{
    using Internal = typename tez_engine_handle<Public>::internal;
    if (!out) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_invalid_argument, "");
        return tez_err_invalid_argument;
    }
    *out = nullptr;
    // Both engines run both cascades (the mouth's search follows the eyes).
    static const tez_model_table kTables[] = {tez_model_table::facial_features_eye,
                                              tez_model_table::facial_features_mouth};
    for (tez_model_table table : kTables) {
        const tez_err err = tez_model_check(table, site);
        if (err != tez_success) return err;
    }
    Internal* self = static_cast<Internal*>(tez_calloc(1, sizeof(Internal)));
    if (!self) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_nomem, alloc_from);
        return tez_err_nomem;
    }
    tez_engine_partial partial(&self->pub, destroy_face_feature_engine<Public>);
    const tez_config* self_config = tez_engine_config(rules, config);
    tez_err err = create_face_feature_detector(self_config, &self->ffd);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_AT(site, err, "from create_face_feature_detector(self_config, &self->ffd)");
        return err;
    }
    self->pub.face_width_ratio = FFD_FACE_WIDTH_RATIO;
    self->pub.rip_tolerance = FFD_RIP_TOLERANCE;
    return partial.deliver(rules, self_config, out);
}

#endif
