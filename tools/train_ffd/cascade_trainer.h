// Boosting of one landmark cascade: discrete AdaBoost over 0/1 look-up
// tables of LBP codes, one stage after another with bootstrapped negatives,
// and a constant feature per stage that puts the stage's fixed threshold at
// the chosen share of positives kept.
#ifndef TEZ_TOOLS_TRAIN_FFD_CASCADE_TRAINER_H
#define TEZ_TOOLS_TRAIN_FFD_CASCADE_TRAINER_H

#include <cstdint>
#include <random>
#include <vector>

namespace ffd_train {

// Number of distinct code planes (block sizes 1, 3 and 5).
constexpr int kPlanes = 3;

// The stored structure of one model and where its windows lie in the work
// buffer of its engine.
struct ModelSpec {
    const char* name;
    int H, W, anchor_x, anchor_y;
    int scan_x0, scan_x1, scan_y0, scan_y1;  // window origins scanned, inclusive
    std::vector<int> stage_sizes, stage_thresholds;
    std::vector<double> keep_rates;  // share of training positives each stage keeps
    int stored_scale[kPlanes];       // scale written for each plane
};

// One warped face: its code planes and the true landmark in buffer pixels.
struct Instance {
    std::vector<uint8_t> planes;  // kPlanes planes of W2 x H2
    double tx = 0, ty = 0;
    bool own_size = false;  // the face at its own size, not shrunk
};

struct InstanceSet {
    int W2 = 0, H2 = 0;
    std::vector<Instance> items;
};

struct TrainOptions {
    int threads = 8;
    size_t max_positives = 80000, max_negatives = 150000;
    double positive_radius = 3.5;    // landmark offsets up to this are positives
    // The same for the copies at their own size; 0: positive_radius.
    double own_size_positive_radius = 0;
    double negative_distance = 5.0;  // offsets from this on (either axis) are negatives
    bool negative_disc = false;      // ... or, when set, offsets of at least this length
    double negative_weight = 0.7;    // the negatives' share of the initial boosting weight
    // The last stage's negatives start this close (the earlier stages' at
    // negative_distance): a last stage that tells windows a few pixels off
    // from those on the point keeps a tight group, whose mean its shape pulls
    // less. 0: as the earlier stages.
    double last_negative_distance = 0;
};

struct TrainedFeature {
    int row = 0, col = 0, plane = 0;
    uint8_t lut[256] = {};
    int32_t weight = 0;
};

struct TrainedStage {
    std::vector<TrainedFeature> features;
    int32_t threshold = 0;
    int64_t weight_sum = 0;
};

struct TrainedModel {
    std::vector<TrainedStage> stages;
};

TrainedModel train_cascade(const ModelSpec& spec, const InstanceSet& set, const TrainOptions& opt, std::mt19937& rng);

}  // namespace ffd_train

#endif
