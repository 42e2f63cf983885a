// Layout of the built-in face detection cascades. Pose, stage sizes and
// thresholds are fixed here; the trained feature points and cost tables are
// the model file face_detection_cascades.bin (model_tables.h), written by
// tools/train and never edited by hand. Only the five independent poses are
// stored, the other four are their mirrors.
#ifndef TEZ_MODELS_FACE_DETECTION_MODELS_H
#define TEZ_MODELS_FACE_DETECTION_MODELS_H

#include <cstdint>

enum face_cascade_model_id {
    face_cascade_frontal_0 = 0,
    face_cascade_frontal_m30 = 1,
    face_cascade_left_profile_0 = 2,
    face_cascade_left_profile_m30 = 3,
    face_cascade_left_profile_p30 = 4,
    face_cascade_model_count = 5
};

struct face_cascade_model_t {
    int16_t rip;                 // in-plane angle in degrees
    int16_t rop;                 // out-of-plane angle: 0 frontal, -90 left profile
    int32_t num_stages;          // 5
    int32_t num_features[5];     // per stage
    int32_t thresholds[5];       // a stage passes when its cost sum is at most this
    int32_t total_features;      // N, the sum of num_features
    const uint8_t* feature_x;    // [N], 2..29, stage after stage
    const uint8_t* feature_y;    // [N], 2..29
    const uint8_t* luts;         // [N][256] u8 costs indexed by the MLBP code
};

namespace face_cascade_layout {
// The model file's payload: per model in face_cascade_model_id order its
// feature_x[N], feature_y[N] and luts[N][256], back to back (258 bytes per
// feature, no padding).
constexpr int32_t kModels = face_cascade_model_count;
constexpr int32_t kLutSize = 256;
constexpr int32_t kWindow = 32;
constexpr int32_t kFeatures[kModels] = {414, 348, 526, 496, 478};
constexpr int32_t kTotalFeatures = 414 + 348 + 526 + 496 + 478;
constexpr int32_t kBytesPerFeature = 2 + kLutSize;
constexpr int32_t kPayloadBytes = kTotalFeatures * kBytesPerFeature;
}  // namespace face_cascade_layout

// Indexed by face_cascade_model_id; the tables point into the embedded model
// file, read in place once tez_model_check has passed for it.
extern const face_cascade_model_t face_cascade_models[face_cascade_model_count];

#endif
