// The exported mouth detection engine: the mouth centre of one detected face
// as the midpoint of its two corners.
#include "facial_features/ffd_engine.h"

// Reports the point halfway between the two mouth corners, with the lower of their confidences.
// The life-cycle calls and the search for the corners go to the shared face-feature engine, which
// hands the run its ffd and a no-face flag. The run builds its answer in a local struct and copies
// it out at the end.
static_assert(sizeof(tez_mouth_detection) == 24, "version block, then two f32 constants");
static_assert(sizeof(tez_mouth_detection_result) == 12, "a point and a confidence");

namespace {

const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Mouth Detection 1.0.0-OPT1.0"),
                                  tez_engine_logs::on_success, true};

}  // namespace

tez_err tez_mouth_detection_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

tez_err tez_mouth_detection_create(const tez_config* config, tez_mouth_detection** handle)
{
    return create_face_feature_engine(
        TEZ_HERE, kRules, config, handle,
        "from self = (tez_mouth_detection_internal_t *)tez_calloc(1, sizeof(tez_mouth_detection_internal_t))");
}

// The same operation as destroying an eye detection handle.
void tez_mouth_detection_destroy(tez_mouth_detection* handle)
{
    destroy_face_feature_engine(handle);
}

tez_err tez_mouth_detection_reset(tez_mouth_detection* handle)
{
    return reset_face_feature_engine(TEZ_HERE, handle);
}

tez_err tez_mouth_detection_run(tez_mouth_detection* handle, const tez_image* image, const tez_rect* face,
                                int32_t rip, tez_mouth_detection_result* result)
{
    ffd_t* ffd = nullptr;
    bool no_face = false;
    tez_err err = run_face_feature_engine(TEZ_HERE, handle, image, face, rip, result, FFD_MOUTH_MASK, &ffd, &no_face);
    if (err != tez_success) return err;
    // Starts zeroed, so a run without a face still succeeds, with the mouth at (0, 0) and
    // confidence 0.
    tez_mouth_detection_result r = {};
    if (!no_face) {
        const int32_t a = ffd_slot_mouth_corner, b = ffd_slot_mirrored_mouth_corner;
        // The sum is taken in 64 bits because two large 32-bit coordinates could overflow; the
        // halving drops the fraction, so corners at x 101 and 104 give 102.
        r.mouth = {int32_t((int64_t(ffd->x[a]) + ffd->x[b]) / 2), int32_t((int64_t(ffd->y[a]) + ffd->y[b]) / 2)};
        // The midpoint depends on both corners, so the weaker one sets the confidence.
        r.confidence = ffd->confidence[a] < ffd->confidence[b] ? ffd->confidence[a] : ffd->confidence[b];
    }
    *result = r;
    return tez_success;
}
