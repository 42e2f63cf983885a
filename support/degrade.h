// Small, degraded faces as real photographs give them: a face shrunk to a
// chosen eye distance by area averaging, then some of side light, gamma,
// contrast, a gray scan's look, blur, sensor noise and JPEG, each drawn
// from a seeded generator so that the same seed gives the same pixels.
#ifndef TEZ_SUPPORT_DEGRADE_H
#define TEZ_SUPPORT_DEGRADE_H

#include <cstdint>
#include <random>
#include <string>

#include "support/face_samples.h"

namespace ffd_train {

// The image shrunk by `factor` (0 < factor <= 1) with area averaging, and
// the sample's points moved with it.
void shrink(const Gray& in, double factor, Gray* out, FaceSample* sample);

// The image grown by `margin` pixels on every side, the border pixels
// repeated (a face at a crop's edge then lies inside a scene), points moved.
void pad_edges(Gray* image, FaceSample* sample, int margin);

// Which degradations were applied, for the figures.
struct Degradation {
    bool side_light = false, gamma = false, contrast = false, scan = false, blur = false, noise = false,
         jpeg = false;
    std::string describe() const;
};

// Applies a random mix of degradations around the face centre (cx, cy)
// whose eye distance is `eye_distance` pixels.
Degradation degrade(Gray* image, double cx, double cy, double eye_distance, std::mt19937& rng);

// Individual steps, exposed for the trainer's side-light copies.
void apply_side_light(Gray* image, double cx, double width, double strength);
void gaussian_blur(Gray* image, double sigma);
void jpeg_round_trip(Gray* image, int quality);

}  // namespace ffd_train

#endif
