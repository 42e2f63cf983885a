/*
 * Builds the path of a numbered BioID file and reads a face's two eye centres, swapping them from
 * the person's sides to the image's.
 */
#include "support/bioid.h"

#include <cstdio>
#include <fstream>

namespace tez_support {

std::string bioid_path(const std::string& bioid_dir, int number, const char* ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "/BioID_%04d.%s", number, ext);
    return bioid_dir + name;
}

bool read_bioid_eyes(const std::string& eye_file, BioidEyes* out)
{
    std::ifstream in(eye_file);
    std::string header;
    double person_left_x, person_left_y, person_right_x, person_right_y;
    // The header line is skipped, and nothing is stored unless all four numbers parse.
    if (!std::getline(in, header) || !(in >> person_left_x >> person_left_y >> person_right_x >> person_right_y))
        return false;
    *out = {person_right_x, person_right_y, person_left_x, person_left_y};
    return true;
}

}  // namespace tez_support
