// What limits the eye and mouth-corner points on small faces
// (tez-eval-ffd --diagnose): per bin and landmark, how the cascade's stages
// pass windows by their distance from the true point, where the kept group
// lies and how its shape pulls its mean, which code planes carry the signal,
// how the errors split between the two sides, the eye pair's separation, and
// how far the points follow a moved face box rather than the image.
#ifndef TEZ_TOOLS_TRAIN_FFD_DIAGNOSE_H
#define TEZ_TOOLS_TRAIN_FFD_DIAGNOSE_H

#include <functional>
#include <vector>

#include "box_spread.h"
#include "support/small_faces.h"

namespace ffd_train {

// The box a face is measured under (index: the face's place in the set).
using BoxFor = std::function<FaceBox(const SmallFace& face, size_t index)>;

void diagnose_small_faces(const std::vector<SmallFace>& set, const BoxFor& box_for, bool with_mouth, int threads);

}  // namespace ffd_train

#endif
