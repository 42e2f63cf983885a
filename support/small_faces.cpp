// The small-face benchmark set (see small_faces.h).
#include "support/small_faces.h"

#include <cmath>
#include <thread>

namespace ffd_train {

// Neighbouring bins share an edge, but draws come from [lo, hi), so a target of 14 belongs to the
// second bin.
const EyeDistanceBin kSmallFaceBins[3] = {{10, 14, "10-14 px"}, {14, 20, "14-20 px"}, {20, 30, "20-30 px"}};

double eye_distance(const FaceSample& s) { return std::hypot(s.eye_right.x - s.eye_left.x, s.eye_right.y - s.eye_left.y); }

SmallFace make_small_face(const Gray& image, const FaceSample& s, double target, std::mt19937& rng, bool degraded)
{
    SmallFace f;
    f.sample = s;
    const double d0 = eye_distance(s);
    // A face with 80 px between the eyes and a target of 20 gets factor 0.25; one already at or
    // below the target keeps its size.
    const double factor = std::min(1.0, target / d0);
    if (factor < 1) shrink(image, factor, &f.image, &f.sample);
    else f.image = image;
    // Measured again on the shrunk points, since the padding and the degradation are sized by it.
    f.eye_distance = eye_distance(f.sample);
    // Room around the face (a box is about 2.5 eye distances a side), so
    // that the face lies inside a scene as in a group photo.
    pad_edges(&f.image, &f.sample, int(std::ceil(1.5 * f.eye_distance)));
    if (degraded) {
        // The midpoint is taken after pad_edges, which may move the points along with the image.
        const double cx = (f.sample.eye_left.x + f.sample.eye_right.x) / 2;
        const double cy = (f.sample.eye_left.y + f.sample.eye_right.y) / 2;
        f.degradation = degrade(&f.image, cx, cy, f.eye_distance, rng);
    }
    return f;
}

std::vector<SmallFace> make_small_faces(const std::vector<FaceSample>& faces, uint32_t seed, uint32_t salt,
                                        int threads)
{
    const int nb = 3;
    std::vector<std::vector<SmallFace>> per(faces.size());
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Thread t takes faces t, t + threads and so on, so each per[i] has a single writer
            // and needs no lock. `threads` must be at least 1: with 0 no worker starts and the
            // result is empty.
            for (size_t i = t; i < faces.size(); i += threads) {
                Gray img;
                if (!load_gray(faces[i].path, &img)) continue;
                const double d0 = eye_distance(faces[i]);
                for (int b = 0; b < nb; ++b) {
                    // A generator per face and bin makes the draws independent of scheduling. i *
                    // 3 + b differs for each pair within a list: face 2, bin 1 gives 7. The target
                    // is drawn first and the degradation goes on from there, so changing that
                    // order changes the images.
                    std::mt19937 rng(seed * 2654435761u ^ (salt * 97u + uint32_t(i) * 3u + uint32_t(b)));
                    std::uniform_real_distribution<double> u(kSmallFaceBins[b].lo, kSmallFaceBins[b].hi);
                    const double target = u(rng);
                    if (d0 < target) continue;
                    SmallFace f = make_small_face(img, faces[i], target, rng, true);
                    f.bin = b;
                    per[i].push_back(std::move(f));
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    std::vector<SmallFace> out;
    for (auto& v : per)
        for (SmallFace& f : v) out.push_back(std::move(f));
    return out;
}

}  // namespace ffd_train
