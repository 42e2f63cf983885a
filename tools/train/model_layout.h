// The five independent cascades as the library lays them out: pose, stage
// sizes and thresholds are fixed; only the feature points and cost tables are
// trained.
#ifndef TEZ_TOOLS_TRAIN_MODEL_LAYOUT_H
#define TEZ_TOOLS_TRAIN_MODEL_LAYOUT_H

#include <cstdint>
#include <vector>

namespace train {

constexpr int kStages = 5;

struct ModelSpec {
    const char* name;       // identifier stem in the generated source
    const char* enum_name;  // face_cascade_model_id value
    int rip;
    int rop;
    int num_features[kStages];
    int thresholds[kStages];
};

inline const ModelSpec kModelSpecs[5] = {
    {"frontal_0", "face_cascade_frontal_0", 0, 0, {16, 30, 56, 96, 216}, {1170, 2326, 4543, 6078, 13325}},
    {"frontal_m30", "face_cascade_frontal_m30", -30, 0, {12, 28, 52, 80, 176}, {889, 2005, 4086, 5191, 10478}},
    {"left_profile_0", "face_cascade_left_profile_0", 0, -90, {18, 36, 72, 112, 288},
     {1278, 3162, 5153, 7160, 16130}},
    {"left_profile_m30", "face_cascade_left_profile_m30", -30, -90, {16, 36, 68, 96, 280},
     {1308, 3134, 4995, 7142, 12819}},
    {"left_profile_p30", "face_cascade_left_profile_p30", 30, -90, {14, 32, 64, 96, 272},
     {1061, 2469, 4768, 6103, 12846}},
};

inline int total_features(const ModelSpec& spec) {
    int n = 0;
    for (int s = 0; s < kStages; ++s) n += spec.num_features[s];
    return n;
}

// One trained cascade: features of all stages in stage order.
struct TrainedModel {
    std::vector<uint8_t> feature_x;
    std::vector<uint8_t> feature_y;
    std::vector<uint8_t> luts;  // [N][256]
};

}  // namespace train

#endif
