// The landmark lists against their images (see marks_check.h).
#include "marks_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "support/face_samples.h"

namespace ffd_train {

namespace {

// Bilinear sample, the border repeated.
double sample(const Gray& g, double x, double y)
{
    // Floor, not a cast alone, keeps fx and fy in [0, 1) left of or above the image: x = -0.25
    // gives x0 = -1 and fx = 0.75, and both neighbours clamp to column 0.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto p = [&](int a, int b) {
        a = std::clamp(a, 0, g.width - 1);
        b = std::clamp(b, 0, g.height - 1);
        return double(g.pixels[size_t(b) * g.width + a]);
    };
    return (1 - fx) * (1 - fy) * p(x0, y0) + fx * (1 - fy) * p(x0 + 1, y0) + (1 - fx) * fy * p(x0, y0 + 1) +
           fx * fy * p(x0 + 1, y0 + 1);
}

// The column about which the band from 0.3 eye distances above the eyes to
// just below the mouth, 0.9 eye distances either side, best matches its
// mirror image (least absolute difference), searched within 3 pixels of
// the eye midpoint in eighths of a pixel.
double mirror_axis(const Gray& g, const FaceSample& f)
{
    // The horizontal gap alone serves as the eye distance because check_marks passes only faces
    // whose eyes are level within a pixel.
    const double d = f.eye_right.x - f.eye_left.x, mx = (f.eye_left.x + f.eye_right.x) / 2;
    const double ey = (f.eye_left.y + f.eye_right.y) / 2, my = (f.mouth_left.y + f.mouth_right.y) / 2;
    double best = 1e18, axis = mx;
    for (double a = mx - 3; a <= mx + 3; a += 0.125) {
        double sad = 0;
        int n = 0;
        // Neither loop bound depends on a, so every candidate column is scored over the same
        // number of pairs. u starts at 1 because a column compared with itself adds nothing.
        for (double y = ey - 0.3 * d; y <= my + 0.1 * d; y += 1)
            for (double u = 1; u <= 0.9 * d; u += 1) {
                sad += std::fabs(sample(g, a - u, y) - sample(g, a + u, y));
                ++n;
            }
        // An empty band leaves n at 0 and the axis at the eye midpoint; on equal scores the
        // leftmost candidate stays.
        if (n && sad / n < best) {
            best = sad / n;
            axis = a;
        }
    }
    return axis;
}

// The centroid of darkness within 0.15 eye distances of p: weights
// ((max - v) / (max - min))^6 over that disc.
Point2 dark_centroid(const Gray& g, Point2 p, double r)
{
    const int x0 = int(std::floor(p.x - r)), x1 = int(std::ceil(p.x + r));
    const int y0 = int(std::floor(p.y - r)), y1 = int(std::ceil(p.y + r));
    // The darkest and brightest values come from the whole clipped square, corners included, while
    // the weights below stop at radius r.
    int lo = 255, hi = 0;
    for (int y = std::max(0, y0); y <= std::min(g.height - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(g.width - 1, x1); ++x) {
            const int v = g.pixels[size_t(y) * g.width + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    double sw = 0, sx = 0, sy = 0;
    for (int y = std::max(0, y0); y <= std::min(g.height - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(g.width - 1, x1); ++x) {
            if (std::hypot(x - p.x, y - p.y) > r) continue;
            // The + 1 avoids dividing by zero on a flat patch. The sixth power lets the darkest
            // pixels dominate: with lo 50 and hi 200, a value of 50 weighs about 0.96 and 125
            // about 0.015.
            const double w = std::pow((hi - g.pixels[size_t(y) * g.width + x]) / double(hi - lo + 1), 6);
            sw += w;
            sx += w * x;
            sy += w * y;
        }
    // A flat patch has zero weight everywhere, so the mark itself is returned and counts as offset
    // 0.
    return sw > 0 ? Point2{sx / sw, sy / sw} : p;
}

// Totals of one folder: the axis sums are divided by level_frontal, the dark sums by eyes.
struct Sums {
    double axis = 0, axis_sq = 0, dark_x = 0, dark_y = 0;
    int level_frontal = 0, eyes = 0;
};

}  // namespace

void check_marks(const std::string& data_dir)
{
    const double loader_shift = aflw_origin;
    // This global must be zeroed before the lists are loaded and put back afterwards, as it
    // outlives this call.
    aflw_origin = 0;  // the points as listed
    std::printf("faces_5pt points as listed against their crops (pixels of the 80 x 80 crop):\n");
    for (const char* list : {"training.txt", "testing.txt"}) {
        std::map<std::string, Sums> by_folder;
        for (const FaceSample& f : load_faces_5pt(data_dir, list)) {
            Gray g;
            // Skipped before the folder's entry is made, so a folder without a readable image
            // prints no line.
            if (!load_gray(f.path, &g)) continue;
            // 11 is the length of "/faces_5pt/"; the folder name runs from there to the next
            // slash, so the path must contain that part.
            const size_t at = f.path.find("/faces_5pt/") + 11;
            Sums& s = by_folder[f.path.substr(at, f.path.find('/', at) - at)];
            const double d = std::hypot(f.eye_right.x - f.eye_left.x, f.eye_right.y - f.eye_left.y);
            for (const Point2& e : {f.eye_left, f.eye_right}) {
                const Point2 c = dark_centroid(g, e, 0.15 * d);
                s.dark_x += c.x - e.x;
                s.dark_y += c.y - e.y;
                ++s.eyes;
            }
            // The eye sums above already include this face; only the mirror axis needs a level
            // face of pose 3.
            if (f.head_pose != 3 || std::fabs(f.eye_right.y - f.eye_left.y) > 1) continue;
            const double off = (f.eye_left.x + f.eye_right.x) / 2 - mirror_axis(g, f);
            s.axis += off;
            s.axis_sq += off * off;
            ++s.level_frontal;
        }
        for (const auto& [folder, s] : by_folder) {
            const double m = s.level_frontal ? s.axis / s.level_frontal : 0;
            // Mean square less squared mean, held at 0 against rounding: offsets 0.5 and 1.5 give
            // 1.25 - 1 = 0.25, so sd 0.5.
            const double sd = s.level_frontal ? std::sqrt(std::max(0.0, s.axis_sq / s.level_frontal - m * m)) : 0;
            std::printf("  %-12s %-10s eye midpoint - mirror axis %+.2f px (sd %.2f, %d level frontal faces); dark "
                        "blob - eye (%+.2f, %+.2f) px over %d eyes\n",
                        list, folder.c_str(), m, sd, s.level_frontal, s.dark_x / std::max(1, s.eyes),
                        s.dark_y / std::max(1, s.eyes), s.eyes);
        }
    }
    // Restored before the last line prints it.
    aflw_origin = loader_shift;
    std::printf("the loader moves the AFLW points %.1f px left and up\n", aflw_origin);
}

}  // namespace ffd_train
