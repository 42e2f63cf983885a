// When the eye points should fall back to the box's prior place
// (tez-eval-ffd --fallback): on small faces of a validation list, each eye
// slot's group mean and prior place beside the statistics of its scan (the
// kept group's size, the level the relaxation stopped at, the distance
// between the group mean and the prior), which of them predict that the
// group mean lies further from the eye than the prior, and the eye pairs'
// share within 0.10 and 0.25 of the eye distance per bin under families of
// fallback rules, one curve per family over its threshold; and the
// engines' figures by head pose.
#ifndef TEZ_TOOLS_TRAIN_FFD_FALLBACK_CURVE_H
#define TEZ_TOOLS_TRAIN_FFD_FALLBACK_CURVE_H

#include <string>
#include <vector>

#include "support/small_faces.h"

namespace ffd_train {

// One kind of face box over a set: box[i] is face i's box when have[i].
struct BoxKindSet {
    std::string name;
    std::vector<FaceBox> box;
    std::vector<char> have;
};

void fallback_curves(const std::vector<SmallFace>& set, const std::vector<BoxKindSet>& kinds, int threads);

}  // namespace ffd_train

#endif
