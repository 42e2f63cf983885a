// Layout of the built-in face feature models: the eye and the mouth-corner
// cascades. The window, search range and stage structure are fixed here; the
// trained values (feature cells, look-up tables, weights, prior place) are the
// model files facial_features_eye.bin and facial_features_mouth.bin
// (model_tables.h), written by tools/train_ffd and never edited by hand. Only
// the image-left eye and the image-left mouth corner are stored; the detector
// mirrors them for the other side.
#ifndef TEZ_MODELS_FACIAL_FEATURES_MODELS_H
#define TEZ_MODELS_FACIAL_FEATURES_MODELS_H

#include <cstddef>
#include <cstdint>

#include "models/model_tables.h"

// One stored feature: its cell in the model window (row * width + column),
// the same cell as an offset into a work buffer of `reference_buffer_width`
// (recomputed by the detector for its own buffer), and the code plane it
// reads (0 to 3: block sizes 1, 3, 5, and 5 again).
struct ffd_feature_entry_t {
    int32_t pos;
    int32_t buffer_offset;
    int32_t scale;
};

struct ffd_model_table_t {
    int32_t height, width;       // model window, rows by columns
    int32_t anchor_x, anchor_y;  // the landmark inside the window
    int32_t y_min, y_max;        // landmark rows searched in the 160 x 160 face frame, inclusive
    int32_t x_min, x_max;        // landmark columns searched, inclusive
    int32_t num_stages;
    const int32_t* stage_num_features;  // [num_stages]
    const int32_t* stage_thresholds;    // [num_stages], Q10 fraction of the stage's weight sum
    int32_t reference_buffer_width;
    const ffd_feature_entry_t* features;  // [sum of stage_num_features], stage after stage
    const uint8_t* luts;                  // [features][256], each 0 or 1, indexed by the LBP code
    const int32_t* weights;               // [features], positive
    // The landmark's mean place in the 160 x 160 face frame over the
    // training boxes: where the point goes when the cascade is unsure.
    int32_t prior_x, prior_y;
};

// Window, search range and stage structure of the two stored models.
namespace ffd_layout {
constexpr int32_t kEyeStages = 3;
constexpr int32_t kEyeStageFeatures[kEyeStages] = {22, 98, 300};
constexpr int32_t kEyeStageThresholds[kEyeStages] = {406, 424, 440};
constexpr int32_t kEyeHeight = 32, kEyeWidth = 24, kEyeAnchorX = 12, kEyeAnchorY = 18;
constexpr int32_t kEyeXMin = 56, kEyeXMax = 75, kEyeYMin = 53, kEyeYMax = 74;
constexpr int32_t kEyeMaxScale = 3;
constexpr int32_t kEyeBufferWidth = 73;  // eye slots alone

constexpr int32_t kMouthStages = 4;
constexpr int32_t kMouthStageFeatures[kMouthStages] = {5, 10, 40, 100};
constexpr int32_t kMouthStageThresholds[kMouthStages] = {311, 337, 437, 438};
constexpr int32_t kMouthHeight = 17, kMouthWidth = 17, kMouthAnchorX = 8, kMouthAnchorY = 6;
constexpr int32_t kMouthXMin = 48, kMouthXMax = 77, kMouthYMin = 89, kMouthYMax = 112;
constexpr int32_t kMouthMaxScale = 2;
constexpr int32_t kMouthBufferWidth = 81;  // mouth slots alone

constexpr int32_t kEyeFeatures = 22 + 98 + 300;
constexpr int32_t kMouthFeatures = 5 + 10 + 40 + 100;
}  // namespace ffd_layout

// The payload of both model files, read in place (N features):
//   int32 prior_x, prior_y             the landmark's mean place in the face frame
//   ffd_feature_entry_t features[N]    stage after stage
//   int32 weights[N]
//   uint8 luts[N][256]
// Dimensions: N, window height, window width, reference buffer width.
namespace ffd_layout {
constexpr size_t kPriorBytes = 2 * sizeof(int32_t);
constexpr size_t kFeatureBytes = sizeof(ffd_feature_entry_t) + sizeof(int32_t) + 256;
constexpr size_t payload_bytes(int32_t features) { return kPriorBytes + size_t(features) * kFeatureBytes; }
}  // namespace ffd_layout
static_assert(sizeof(ffd_feature_entry_t) == 12, "three i32 words");

// The two tables over their embedded files, read in place once
// tez_model_check has passed for them.
ffd_model_table_t ffd_eye_model_table();
ffd_model_table_t ffd_mouth_corner_model_table();

#endif
