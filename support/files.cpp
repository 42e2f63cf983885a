/*
 * Lists a folder's entries for callers that need a stable order, filtered by kind, hidden name and
 * suffix. An unreadable folder gives an empty list.
 */
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tez_support {

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> list_dir(const std::string& dir, Entries kind, std::initializer_list<const char*> suffixes)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        // Each entry gets its own error code: one whose type cannot be read makes is_directory
        // return false, so it counts as a file.
        std::error_code type_ec;
        if (kind != Entries::all && e.is_directory(type_ec) != (kind == Entries::folders)) continue;
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.') continue;
        bool wanted = suffixes.size() == 0;
        for (const char* s : suffixes) wanted = wanted || ends_with(n, s);
        if (wanted) names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tez_support
