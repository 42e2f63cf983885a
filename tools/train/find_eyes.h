// Eye points of the identity sets from the library's own detectors.
#ifndef TEZ_TOOLS_TRAIN_FIND_EYES_H
#define TEZ_TOOLS_TRAIN_FIND_EYES_H

#include <string>

namespace train {

// Writes "path lx ly rx ry" (path relative to identities/, the image's left
// eye first) for every identity image whose eyes were found; 0 on success.
int find_identity_eyes(const std::string& out_path);

}  // namespace train

#endif
