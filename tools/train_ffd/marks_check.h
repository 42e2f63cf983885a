// Where each landmark list puts its points against the image itself, free
// of any trained model (tez-eval-ffd --marks): on level frontal faces the
// eye midpoint against the face's mirror axis (the column about which the
// band from the eyes to the mouth best matches its own mirror image), and
// each eye against the centroid of the dark blob around it. A list whose
// points count pixels from 1 shows both about one pixel right (and the
// second one pixel down) of the others.
#ifndef TEZ_TOOLS_TRAIN_FFD_MARKS_CHECK_H
#define TEZ_TOOLS_TRAIN_FFD_MARKS_CHECK_H

#include <string>

namespace ffd_train {

void check_marks(const std::string& data_dir);

}  // namespace ffd_train

#endif
