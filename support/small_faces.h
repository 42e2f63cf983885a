// The held-out benchmark of small, real faces: each face of a held-out list
// shrunk into each eye-distance bin (only ever shrunk: a face smaller than a
// bin's draw is left out of that bin), set into a scene by repeating its
// border, and degraded (degrade.h); the same seed gives the same images.
#ifndef TEZ_SUPPORT_SMALL_FACES_H
#define TEZ_SUPPORT_SMALL_FACES_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/degrade.h"
#include "support/face_samples.h"

namespace ffd_train {

struct EyeDistanceBin {
    double lo, hi;
    const char* name;
};
// 10-14, 14-20 and 20-30 pixels between the eyes.
extern const EyeDistanceBin kSmallFaceBins[3];

struct SmallFace {
    Gray image;
    FaceSample sample;  // points in the small image
    int bin = 0;
    double eye_distance = 0;
    Degradation degradation;
};

double eye_distance(const FaceSample& s);

// One small face per face and bin (work split by index: the same faces for
// any thread count). `salt` keeps the draws of two lists apart.
std::vector<SmallFace> make_small_faces(const std::vector<FaceSample>& faces, uint32_t seed, uint32_t salt,
                                        int threads);

// One face shrunk to eye distance `target` (at most its own), set into a
// scene and degraded with draws from `rng`.
SmallFace make_small_face(const Gray& image, const FaceSample& s, double target, std::mt19937& rng, bool degraded);

}  // namespace ffd_train

#endif
