// The BioID face set: frames BioID_NNNN.jpg, each with a .eye file whose
// second line holds the eye centres, the person's left eye (on the image's
// right) first.
#ifndef TEZ_SUPPORT_BIOID_H
#define TEZ_SUPPORT_BIOID_H

#include <string>

namespace tez_support {

// Eye centres in pixels, named by the side of the image they are on.
struct BioidEyes {
    double image_left_x, image_left_y;
    double image_right_x, image_right_y;
};

// `bioid_dir`/BioID_NNNN.`ext` (ext "jpg" or "eye").
std::string bioid_path(const std::string& bioid_dir, int number, const char* ext);

// Reads an .eye file; false if it is missing or malformed.
bool read_bioid_eyes(const std::string& eye_file, BioidEyes* out);

}  // namespace tez_support

#endif
