// Negative windows: random squares of the scenes for the first stage, then
// the windows that the cascade trained so far still accepts when it scans
// the scenes with the library's own resampler, MLBP converter and cascade
// classifier (the detector's pyramid), in their upright, mirrored and
// quarter-turned forms.
#ifndef TEZ_TOOLS_TRAIN_BOOTSTRAP_H
#define TEZ_TOOLS_TRAIN_BOOTSTRAP_H

#include <cstdint>
#include <vector>

#include "boost.h"
#include "datasets.h"

namespace train {

// A scene; windows overlapping `exclude` (source pixels) hold a face.
struct Scene {
    const GrayImage* image = nullptr;
    bool has_exclude = false;
    double ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;
};

SampleSet random_negatives(const std::vector<Scene>& scenes, size_t count, uint64_t seed);

struct BootstrapStats {
    double windows_scanned = 0;
    double windows_accepted = 0;
};

// Up to `count` accepted windows (a fixed-seed sample when there are more).
// `phases` pyramids per scene, their first levels 1.26^(1/phases) apart.
SampleSet bootstrap_negatives(const std::vector<Scene>& scenes, const IntCascade& cascade, size_t count,
                              int phases, uint64_t seed, BootstrapStats* stats);

}  // namespace train

#endif
