// The eye and mouth-corner tables over their embedded model files.
#include "models/facial_features_models.h"

namespace {

using namespace ffd_layout;

// Fills a model table from fixed layout constants and an embedded payload. The two public
// functions pass the constants with null pointers, and table_over sets the prior and the pointers
// by walking the payload in its stored order. The trained arrays are not copied, so the table is
// usable only as long as the payload.
ffd_model_table_t table_over(const uint8_t* payload, int32_t features, ffd_model_table_t t)
{
    const int32_t* prior = reinterpret_cast<const int32_t*>(payload);
    t.prior_x = prior[0];
    t.prior_y = prior[1];
    const uint8_t* p = payload + kPriorBytes;
    t.features = reinterpret_cast<const ffd_feature_entry_t*>(p);
    p += size_t(features) * sizeof(ffd_feature_entry_t);
    t.weights = reinterpret_cast<const int32_t*>(p);
    // For the eye's 420 features the weights start at byte 8 + 420 * 12 = 5048 and the look-up
    // tables at 5048 + 420 * 4 = 6728.
    p += size_t(features) * sizeof(int32_t);
    t.luts = p;
    return t;
}

}  // namespace

ffd_model_table_t ffd_eye_model_table()
{
    return table_over(tez_model_embedded_payload(tez_model_facial_features_eye_file), kEyeFeatures,
                      {kEyeHeight, kEyeWidth, kEyeAnchorX, kEyeAnchorY, kEyeYMin, kEyeYMax, kEyeXMin, kEyeXMax,
                       kEyeStages, kEyeStageFeatures, kEyeStageThresholds, kEyeBufferWidth, nullptr, nullptr,
                       nullptr, 0, 0});
}

ffd_model_table_t ffd_mouth_corner_model_table()
{
    return table_over(tez_model_embedded_payload(tez_model_facial_features_mouth_file), kMouthFeatures,
                      {kMouthHeight, kMouthWidth, kMouthAnchorX, kMouthAnchorY, kMouthYMin, kMouthYMax, kMouthXMin,
                       kMouthXMax, kMouthStages, kMouthStageFeatures, kMouthStageThresholds, kMouthBufferWidth,
                       nullptr, nullptr, nullptr, 0, 0});
}
