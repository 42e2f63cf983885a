// Loaders of the landmark sets and the face-detection box geometry.
#include "support/face_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/bioid.h"
#include "support/faces_5pt.h"
#include "support/files.h"
#include "support/imageio.h"

namespace ffd_train {

// Read afresh for every list line, so it has to be set before load_faces_5pt runs; samples already
// loaded keep their points.
double aflw_origin = 0;

std::vector<FaceSample> load_faces_5pt(const std::string& data_dir, const std::string& list)
{
    std::vector<FaceSample> out;
    const auto attributes = tez_support::read_faces_5pt_attributes(data_dir + "/faces_5pt");
    std::ifstream in(data_dir + "/faces_5pt/" + list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        FaceSample s;
        std::string path;
        double x[5], y[5];
        if (!(ss >> path)) continue;
        for (double& v : x) ss >> v;
        for (double& v : y) ss >> v;
        // A line with fewer than ten readable numbers leaves the stream failed and is dropped
        // whole.
        if (!ss) continue;
        // Slashes are unified first, since both the AFLW/ prefix test and the attribute lookup
        // below compare this text.
        std::replace(path.begin(), path.end(), '\\', '/');
        s.path = data_dir + "/faces_5pt/" + path;
        // With aflw_origin 1, an AFLW point at (40, 52) becomes (39, 51), while points of other
        // crops stay put.
        const double o = path.compare(0, 5, "AFLW/") == 0 ? aflw_origin : 0;
        s.eye_left = {x[0] - o, y[0] - o};
        s.eye_right = {x[1] - o, y[1] - o};
        s.has_mouth = true;
        s.mouth_left = {x[3] - o, y[3] - o};
        s.mouth_right = {x[4] - o, y[4] - o};
        const auto a = attributes.find(path);
        if (a != attributes.end()) s.head_pose = a->second.head_pose;
        out.push_back(s);
    }
    return out;
}

std::vector<FaceSample> load_bioid(const std::string& data_dir, bool held_out)
{
    const std::string dir = data_dir + "/bioid";
    std::vector<FaceSample> out;
    for (const std::string& name : tez_support::list_dir(dir, tez_support::Entries::files, {".eye"})) {
        const std::string n = name.substr(0, name.size() - 4);
        int frame = std::atoi(n.c_str() + 6);  // BioID_NNNN
        // Keeps one side of the split: frame 1199 loads only with held_out false, frame 1200 only
        // with it true.
        if ((frame >= kBioIdHeldOutFrom) != held_out) continue;
        tez_support::BioidEyes eyes;
        if (!tez_support::read_bioid_eyes(dir + "/" + name, &eyes)) continue;
        FaceSample s;
        s.path = dir + "/" + n + ".jpg";
        s.eye_left = {eyes.image_left_x, eyes.image_left_y};
        s.eye_right = {eyes.image_right_x, eyes.image_right_y};
        out.push_back(s);
    }
    return out;
}

namespace {

// The pupil near (x0..x1, y0..y1): the 5 x 5 spot darkest against the
// 15 x 11 block around it.
Point2 find_pupil(const Gray& g, int x0, int x1, int y0, int y1)
{
    const int W = g.width;
    // Summed-area table with an extra zero row and column, so sums touching the top or left border
    // need no special case.
    std::vector<int64_t> I(size_t(W + 1) * (g.height + 1), 0);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < W; ++x)
            I[size_t(y + 1) * (W + 1) + x + 1] = I[size_t(y) * (W + 1) + x + 1] + I[size_t(y + 1) * (W + 1) + x] -
                                                 I[size_t(y) * (W + 1) + x] + g.pixels[size_t(y) * W + x];
    // Sum over columns ax to bx - 1 and rows ay to by - 1, in four lookups whatever the block's
    // size.
    auto sum = [&](int ax, int ay, int bx, int by) {
        return I[size_t(by) * (W + 1) + bx] - I[size_t(ay) * (W + 1) + bx] - I[size_t(by) * (W + 1) + ax] +
               I[size_t(ay) * (W + 1) + ax];
    };
    double best = 1e18;
    Point2 at;
    // The block reaches 7 columns and 5 rows from its centre with no bounds check, so the caller's
    // ranges must stay that far inside the image.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double c = sum(x - 2, y - 2, x + 3, y + 3) / 25.0;
            // Mean of the 140 surrounding pixels, the spot itself taken out. Comparing against it
            // finds a locally dark spot rather than a broad shadow.
            double o = (sum(x - 7, y - 5, x + 8, y + 6) - sum(x - 2, y - 2, x + 3, y + 3)) / double(15 * 11 - 25);
            if (c - o < best) {
                best = c - o;
                at = {double(x), double(y)};
            }
        }
    return at;
}

}  // namespace

std::vector<FaceSample> load_yale_b(const std::string& data_dir, int* used, int* left_out)
{
    const std::string root = data_dir + "/identities/yaleB";
    std::vector<FaceSample> out;
    *used = *left_out = 0;
    std::vector<std::string> persons = tez_support::list_dir(root, tez_support::Entries::folders);
    for (size_t p = 0; p < persons.size(); p += 2) {
        const std::string dir = root + "/" + persons[p];
        Gray frontal;
        // The size is checked before the search because the pupil ranges below are fixed positions
        // in a 168 x 192 crop.
        if (!load_gray(dir + "/" + persons[p] + "_P00A+000E+00.png", &frontal) || frontal.width != 168 ||
            frontal.height != 192) {
            ++*left_out;
            continue;
        }
        // The two column ranges mirror each other about the crop's centre: 167 - 34 = 133 and 167
        // - 55 = 112.
        Point2 l = find_pupil(frontal, 34, 55, 36, 63), r = find_pupil(frontal, 112, 133, 36, 63);
        const double d = std::hypot(r.x - l.x, r.y - l.y);
        // The ranges alone allow horizontal distances from 57 to 99 pixels, so a spot that is no
        // pupil often fails here.
        if (d < 78 || d > 92 || std::fabs(r.y - l.y) > 6) {
            ++*left_out;
            continue;
        }
        ++*used;
        // Every PNG of the folder gets the eyes found on the frontal crop, however dark it is
        // itself.
        for (const std::string& f : tez_support::list_dir(dir)) {
            if (f.size() < 4 || f.compare(f.size() - 4, 4, ".png") != 0) continue;
            FaceSample s;
            s.path = dir + "/" + f;
            s.eye_left = l;
            s.eye_right = r;
            out.push_back(s);
        }
    }
    return out;
}

bool load_gray(const std::string& path, Gray* out)
{
    return tezio::read_gray(path, &out->width, &out->height, &out->pixels);
}

void mirror(Gray* image, FaceSample* s)
{
    for (int y = 0; y < image->height; ++y) {
        uint8_t* row = image->pixels.data() + static_cast<size_t>(y) * image->width;
        std::reverse(row, row + image->width);
    }
    // Points count from pixel centres, so column 0 maps to width - 1; in a 168-pixel row, x = 34
    // becomes 133.
    const double m = image->width - 1;
    auto flip = [m](Point2 p) { return Point2{m - p.x, p.y}; };
    // Flipping puts the former right eye on the left, so the names swap too. All four points are
    // computed before any is stored, as each pair reads the other's old value.
    Point2 el = flip(s->eye_right), er = flip(s->eye_left);
    Point2 ml = flip(s->mouth_right), mr = flip(s->mouth_left);
    s->eye_left = el;
    s->eye_right = er;
    s->mouth_left = ml;
    s->mouth_right = mr;
}

}  // namespace ffd_train
