// Faces with landmarks for training and measuring the eye and mouth-corner
// models, and the face box that face detection reports for them.
//
// Point conventions: every FaceSample holds the image's left eye first.
// faces_5pt lists its points that way already; BioID's .eye files give the
// person's left eye first (on the image's right) and are swapped on loading.
#ifndef TEZ_SUPPORT_FACE_SAMPLES_H
#define TEZ_SUPPORT_FACE_SAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/face_box.h"

namespace ffd_train {

struct FaceSample {
    std::string path;
    Point2 eye_left, eye_right;      // image's left and right
    bool has_mouth = false;
    Point2 mouth_left, mouth_right;  // image's left and right mouth corner
    // faces_5pt's head pose (attributes.txt): 1 left profile, 2 left, 3
    // frontal, 4 right, 5 right profile (profiles: turns of about 45 to 60
    // degrees); 0 when not known.
    int head_pose = 0;
};

// faces_5pt list (training.txt or testing.txt): `path x1..x5 y1..y5`, the
// points as listed. The AFLW crops' points may count pixels from 1, the
// others' from 0: on level frontal faces the AFLW eye midpoint lies 1.01
// pixels right of the crop's mirror axis (0.06 and 0.20 on the LFW and web
// crops; tez-eval-ffd --marks). aflw_origin (default 0) moves the AFLW points
// by that many pixels left and up (tez-eval-ffd --aflw-origin). Head poses
// come from faces_5pt/attributes.txt.
extern double aflw_origin;
std::vector<FaceSample> load_faces_5pt(const std::string& data_dir, const std::string& list);
// BioID frames; frames numbered from 1200 on are held out for measuring.
constexpr int kBioIdHeldOutFrom = 1200;
std::vector<FaceSample> load_bioid(const std::string& data_dir, bool held_out);

// Extended Yale B crops of the persons at even places of the sorted folder
// names (those at odd places are held out). The crops are aligned per
// person, so one person's eyes sit at the same place under every light: it
// is found once on the frontally lit crop (the darkest pupil-sized spot
// against its surround near the set's typical places); persons where that
// fails the check of a level eye pair of typical width are left out.
std::vector<FaceSample> load_yale_b(const std::string& data_dir, int* persons_used, int* persons_left_out);

// A gray image as packed rows.
struct Gray {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
bool load_gray(const std::string& path, Gray* out);
// Left-right mirror of the image and of the sample's points (sides swap).
void mirror(Gray* image, FaceSample* sample);

}  // namespace ffd_train

#endif
