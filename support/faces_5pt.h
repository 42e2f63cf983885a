// faces_5pt/attributes.txt: per crop `path gender smile glasses headpose
// split`, with gender 1 male / 2 female, smile and glasses 1 yes / 2 no, and
// head pose 1 left profile, 2 left, 3 frontal, 4 right, 5 right profile.
#ifndef TEZ_SUPPORT_FACES_5PT_H
#define TEZ_SUPPORT_FACES_5PT_H

#include <map>
#include <string>

namespace tez_support {

struct Faces5ptAttributes {
    int gender, smile, glasses, head_pose;
};

// The attributes by crop path (as the lists name it, e.g. "lfw_5590/x.jpg");
// empty when the file is missing. `faces_5pt_dir` is the faces_5pt folder.
std::map<std::string, Faces5ptAttributes> read_faces_5pt_attributes(const std::string& faces_5pt_dir);

}  // namespace tez_support

#endif
