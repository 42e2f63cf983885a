/*
 * Reads attributes.txt into a map keyed by the path as written there; incomplete lines are
 * skipped, a repeated path keeps its last entry, and an unreadable file gives an empty map.
 */
#include "support/faces_5pt.h"

#include <fstream>
#include <sstream>

namespace tez_support {

std::map<std::string, Faces5ptAttributes> read_faces_5pt_attributes(const std::string& faces_5pt_dir)
{
    std::map<std::string, Faces5ptAttributes> out;
    std::ifstream in(faces_5pt_dir + "/attributes.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string path;
        Faces5ptAttributes a;
        if (ss >> path >> a.gender >> a.smile >> a.glasses >> a.head_pose) out[path] = a;
    }
    return out;
}

}  // namespace tez_support
