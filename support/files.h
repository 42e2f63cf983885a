// Folder listings for the readers of the data sets. Names come sorted byte-wise
// so that every split by position (held-out frames, bootstrapping scenes) is
// the same on any file system.
#ifndef TEZ_SUPPORT_FILES_H
#define TEZ_SUPPORT_FILES_H

#include <initializer_list>
#include <string>
#include <vector>

namespace tez_support {

enum class Entries { files, folders, all };

// The names in `dir` of one kind (or all), hidden ones (".name") left out; with
// `suffixes`, only the names that end in one of them. Empty if `dir` cannot
// be read.
std::vector<std::string> list_dir(const std::string& dir, Entries kind = Entries::files,
                                  std::initializer_list<const char*> suffixes = {});

bool ends_with(const std::string& s, const std::string& suffix);

}  // namespace tez_support

#endif
