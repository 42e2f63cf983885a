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

// A scene, perhaps with one face (box centre and side, source pixels).
// Only the windows that the evaluation would count as finding that face are
// kept out of the negatives: windows on a part of it, or holding it among
// much surrounding, are false detections like any other.
struct Scene {
    const GrayImage* image = nullptr;
    bool has_face = false;
    double face_cx = 0, face_cy = 0, face_side = 0;
    // Keeps out every window that reaches into the face box grown by a
    // quarter either way: only the background around the face is negative.
    bool clear_of_face = false;
};

// Whether the square [x, x + side) x [y, y + side) comes near to matching the
// scene's face (centre within the box grown by a quarter, side 0.4 to 2.5
// times the box's), given the face as it lies in the scene's variant.
bool near_face(double face_cx, double face_cy, double face_side, double x, double y, double side);
// Whether the square is kept out of the scene's negatives (near_face, or for
// a scene clear_of_face any overlap with the grown face box).
bool kept_out(const Scene& sc, double face_cx, double face_cy, double x, double y, double side);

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
