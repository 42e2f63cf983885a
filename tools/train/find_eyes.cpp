// Eye points for the identity sets, which carry none: the library's own face
// detector finds the face (or, where it finds none, the portrait's usual
// place is tried), its eye detector the eyes, and a pair is kept only when
// it is plausible for the face found. Run once; its output is committed so
// that training never depends on the tables being trained.
#include "find_eyes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "benchmarks.h"
#include "parallel.h"

namespace train {
namespace {

bool plausible(const tez_rect& face, const tez_eye_detection_result& r) {
    if (r.confidence < 0) return false;
    const double w = face.right - face.left;
    const double dx = r.right_eye.x - r.left_eye.x, dy = r.right_eye.y - r.left_eye.y;
    const double d = std::hypot(dx, dy);
    const double my = (r.left_eye.y + r.right_eye.y) / 2.0 - face.top;
    const double mx = (r.left_eye.x + r.right_eye.x) / 2.0 - face.left;
    // The detector's window puts the eyes 13/32 of its side apart, at 12.5/32
    // of its height, centred: allow a generous margin around that.
    return dx > 0 && d > 0.28 * w && d < 0.58 * w && std::abs(dy) < 0.36 * dx && my > 0.2 * w && my < 0.6 * w &&
           mx > 0.3 * w && mx < 0.7 * w;
}

}  // namespace

int find_identity_eyes(const std::string& out_path) {
    std::vector<IdentityImage> images = identity_images(Split::training);
    for (const IdentityImage& im : identity_images(Split::held_out)) images.push_back(im);
    // Yale B crops are aligned and have fixed eye points.
    images.erase(std::remove_if(images.begin(), images.end(),
                                [](const IdentityImage& im) { return im.path.compare(0, 6, "yaleB/") == 0; }),
                 images.end());
    std::sort(images.begin(), images.end(), [](const IdentityImage& a, const IdentityImage& b) { return a.path < b.path; });
    std::vector<std::string> lines(images.size());
    parallel_for(static_cast<int>(images.size()), [&](int i) {
        GrayImage g;
        if (!read_gray(data_root() + "/identities/" + images[i].path, g)) return;
        EngineSettings s;
        s.min_face_ratio = 0.25f;
        s.rip_range = 45;
        s.rop_range = 0;
        std::vector<tez_rect> faces;
        for (const Detection& d : detect(g, s))
            if (d.rop == 0 && std::abs(d.rip) <= 30) faces.push_back(d.rect);
        std::sort(faces.begin(), faces.end(), [](const tez_rect& a, const tez_rect& b) {
            return (a.right - a.left) > (b.right - b.left);
        });
        if (faces.size() > 1) faces.resize(1);
        // Portraits: the face about the middle, 0.6 to 0.8 of the shorter side.
        const int sh = std::min(g.width, g.height);
        for (double f : {0.7, 0.6, 0.8}) {
            const int side = static_cast<int>(sh * f);
            const int l = (g.width - side) / 2, t = static_cast<int>(g.height * 0.45) - side / 2;
            faces.push_back({l, std::max(0, t), l + side, std::max(0, t) + side});
        }
        tez_eye_detection* eh = nullptr;
        if (tez_eye_detection_create(nullptr, &eh) != tez_success) return;
        tez_image img = gray_view(g);
        for (const tez_rect& f : faces) {
            tez_eye_detection_result r{};
            if (tez_eye_detection_run(eh, &img, &f, 0, &r) != tez_success || !plausible(f, r)) continue;
            char line[256];
            std::snprintf(line, sizeof line, "%s %d %d %d %d", images[i].path.c_str(), r.left_eye.x, r.left_eye.y,
                          r.right_eye.x, r.right_eye.y);
            lines[i] = line;
            break;
        }
        tez_eye_detection_destroy(eh);
    });
    std::FILE* f = std::fopen(out_path.c_str(), "w");
    if (!f) return 1;
    int n = 0;
    for (const std::string& l : lines)
        if (!l.empty()) std::fprintf(f, "%s\n", l.c_str()), ++n;
    std::fclose(f);
    std::printf("eye points for %d of %zu identity images -> %s\n", n, images.size(), out_path.c_str());
    return 0;
}

}  // namespace train
