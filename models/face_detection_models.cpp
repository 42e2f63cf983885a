// The built-in face cascades: their fixed poses, stage sizes and thresholds,
// and where each one's trained tables lie in the embedded model file.
#include "models/face_detection_models.h"

#include "models/model_tables.h"

namespace {

using namespace face_cascade_layout;

// Builds the table of the five stored cascades, whose pointers lead into one embedded payload.
// kStart counts 258 bytes for each feature of the models before, so model 1 starts at 414 * 258 =
// 106812. x_of, y_of and luts_of then step over the model's own parts in payload order.
constexpr int32_t kStart[kModels] = {0, kFeatures[0] * kBytesPerFeature,
                                     (kFeatures[0] + kFeatures[1]) * kBytesPerFeature,
                                     (kFeatures[0] + kFeatures[1] + kFeatures[2]) * kBytesPerFeature,
                                     (kFeatures[0] + kFeatures[1] + kFeatures[2] + kFeatures[3]) * kBytesPerFeature};

const uint8_t* x_of(int m) { return tez_model_embedded_payload(tez_model_face_detection_cascades_file) + kStart[m]; }
const uint8_t* y_of(int m) { return x_of(m) + kFeatures[m]; }
// For model 0 the x values start at byte 0, the y values at 414 and the cost tables at 828.
const uint8_t* luts_of(int m) { return y_of(m) + kFeatures[m]; }

}  // namespace

// Rows follow face_cascade_model_id, and each row's stage sizes must add up to its kFeatures
// entry: 16 + 30 + 56 + 96 + 216 = 414.
const face_cascade_model_t face_cascade_models[face_cascade_model_count] = {
    // face_cascade_frontal_0
    {0, 0, 5, {16, 30, 56, 96, 216}, {1170, 2326, 4543, 6078, 13325}, kFeatures[0], x_of(0), y_of(0), luts_of(0)},
    // face_cascade_frontal_m30
    {-30, 0, 5, {12, 28, 52, 80, 176}, {889, 2005, 4086, 5191, 10478}, kFeatures[1], x_of(1), y_of(1), luts_of(1)},
    // face_cascade_left_profile_0
    {0, -90, 5, {18, 36, 72, 112, 288}, {1278, 3162, 5153, 7160, 16130}, kFeatures[2], x_of(2), y_of(2), luts_of(2)},
    // face_cascade_left_profile_m30
    {-30, -90, 5, {16, 36, 68, 96, 280}, {1308, 3134, 4995, 7142, 12819}, kFeatures[3], x_of(3), y_of(3), luts_of(3)},
    // face_cascade_left_profile_p30
    {30, -90, 5, {14, 32, 64, 96, 272}, {1061, 2469, 4768, 6103, 12846}, kFeatures[4], x_of(4), y_of(4), luts_of(4)},
};
