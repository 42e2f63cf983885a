// Held-out data of the blink and smile tables, read as the trainer splits
// and frames it (tools/train_blink_smile), for the accuracy tests.
#ifndef TEZ_TESTS_FACIAL_FEATURES_BLINK_SMILE_REAL_DATA_H
#define TEZ_TESTS_FACIAL_FEATURES_BLINK_SMILE_REAL_DATA_H

#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/faces_5pt.h"
#include "support/files.h"
#include "support/imageio.h"
#include "test_util.h"

namespace blink_smile_data {

// Colour files as rgba32 (the engines sample them to gray); files whose
// channels are all equal as gray.
inline bool load(const std::string& path, tez_image* out)
{
    tezio::Image img;
    if (!tezio::read_image(path, img, 4)) return false;
    bool colour = false;
    for (size_t i = 0; i + 3 < img.pixels.size() && !colour; i += 4)
        colour = img.pixels[i] != img.pixels[i + 1] || img.pixels[i] != img.pixels[i + 2];
    std::memset(out, 0, sizeof *out);
    const int format = colour ? tez_image_format_rgba32 : tez_image_format_gray, bpp = colour ? 4 : 1;
    if (tez_image_create(out, img.width, img.height, 0, format, 0) != tez_success) return false;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            std::memcpy(out->data + y * out->stride + x * bpp, &img.pixels[(size_t(y) * img.width + x) * 4], bpp);
    return true;
}

inline std::vector<std::string> files_in(const std::string& dir)
{
    return tez_support::list_dir(dir, tez_support::Entries::files, {".jpg"});
}

// eyes_open_closed: one face in five is held out by the FNV-1a hash of its
// key ("o:" or "c:" and the file name without "_L.jpg" / "_R.jpg").
inline bool eye_held_out(const std::string& key)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return h % 5 == 0;
}

struct Face {
    std::string path;
    tez_point left, right;
    bool smile;
};

// faces_5pt `list` joined with the smile column of attributes.txt.
inline std::vector<Face> faces_5pt(const std::string& list)
{
    const std::string root = tez_test::data_dir() + "/faces_5pt/";
    const auto attributes = tez_support::read_faces_5pt_attributes(root);
    std::vector<Face> out;
    std::ifstream in(root + list);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ss(line);
        std::string path;
        double x[5], y[5];
        ss >> path;
        for (double& v : x) ss >> v;
        for (double& v : y) ss >> v;
        auto it = attributes.find(path);
        if (!ss || it == attributes.end()) continue;
        out.push_back({root + path, {int(std::lround(x[0])), int(std::lround(y[0]))},
                       {int(std::lround(x[1])), int(std::lround(y[1]))}, it->second.smile == 1});
    }
    return out;
}

}  // namespace blink_smile_data

#endif
