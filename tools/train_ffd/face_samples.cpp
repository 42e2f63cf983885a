// Loaders of the landmark sets and the face-detection box geometry.
#include "face_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "imageio.h"

namespace ffd_train {

// Each list line holds a path, then five x values, then five y values, all separated by white
// space. Blank and incomplete lines are skipped, and a list that cannot be opened gives an empty
// vector, so the caller sees no separate error.
std::vector<FaceSample> load_faces_5pt(const std::string& data_dir, const std::string& list)
{
    std::vector<FaceSample> out;
    std::ifstream in(data_dir + "/faces_5pt/" + list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        FaceSample s;
        std::string path;
        double x[5], y[5];
        if (!(ss >> path)) continue;
        // A failed extraction leaves the stream failed, so the single test after both loops
        // catches a bad number anywhere in the ten.
        for (double& v : x) ss >> v;
        for (double& v : y) ss >> v;
        if (!ss) continue;
        std::replace(path.begin(), path.end(), '\\', '/');
        s.path = data_dir + "/faces_5pt/" + path;
        s.eye_left = {x[0], y[0]};
        s.eye_right = {x[1], y[1]};
        // The point at index 2 is read to keep the columns aligned but is not stored.
        s.has_mouth = true;
        s.mouth_left = {x[3], y[3]};
        s.mouth_right = {x[4], y[4]};
        out.push_back(s);
    }
    return out;
}

std::vector<FaceSample> load_bioid(const std::string& data_dir, bool held_out)
{
    std::vector<std::string> names;
    const std::string dir = data_dir + "/bioid";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eye") == 0) names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps the sample order the same from run to run.
    std::sort(names.begin(), names.end());
    std::vector<FaceSample> out;
    for (const std::string& n : names) {
        // Skips the six characters of the prefix; leading zeros do no harm, so BioID_0012 gives
        // 12.
        int frame = std::atoi(n.c_str() + 6);  // BioID_NNNN
        if ((frame >= kBioIdHeldOutFrom) != held_out) continue;
        std::ifstream in(dir + "/" + n + ".eye");
        std::string header;
        std::getline(in, header);
        double lx, ly, rx, ry;  // the person's left eye first
        if (!(in >> lx >> ly >> rx >> ry)) continue;
        FaceSample s;
        s.path = dir + "/" + n + ".jpg";
        // The annotation names eyes from the person's side, while FaceSample names them by their
        // side in the image, hence the swap.
        s.eye_left = {rx, ry};
        s.eye_right = {lx, ly};
        out.push_back(s);
    }
    return out;
}

bool load_gray(const std::string& path, Gray* out)
{
    tezio::Image img;
    if (!tezio::read_image(path, img, 1)) return false;
    out->width = img.width;
    out->height = img.height;
    out->pixels = std::move(img.pixels);
    return true;
}

// Flips pixels and landmarks together, in place. The point that was on the right ends up on the
// left, so each pair also changes names, which keeps left and right meaning image sides.
void mirror(Gray* image, FaceSample* s)
{
    for (int y = 0; y < image->height; ++y) {
        uint8_t* row = image->pixels.data() + static_cast<size_t>(y) * image->width;
        std::reverse(row, row + image->width);
    }
    // Columns run from 0 to width - 1, so in a row of 100 pixels x = 30 moves to 69, matching
    // std::reverse.
    const double m = image->width - 1;
    auto flip = [m](Point2 p) { return Point2{m - p.x, p.y}; };
    Point2 el = flip(s->eye_right), er = flip(s->eye_left);
    Point2 ml = flip(s->mouth_right), mr = flip(s->mouth_left);
    s->eye_left = el;
    s->eye_right = er;
    s->mouth_left = ml;
    s->mouth_right = mr;
}

}  // namespace ffd_train
