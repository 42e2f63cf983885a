// tez-eval-facerec: measures face recognition with the built-in tables on the
// held-out persons of the identity sets (see facerec_bench.h), and makes the
// reference eye points those measurements start from.
//
//   tez-eval-facerec [--data DIR] [--threads N] [--seed N] [--curve FILE] [--plot PNG [--plot-before FILE]]
//                    [--diag] [--quick] [--exact-eyes] [--crop-fill none|mean|scene]
//   tez-eval-facerec refiner [--data DIR] [--threads N] [--seed N]
//   tez-eval-facerec light [--data DIR] [--threads N] [--seed N] [--crop-fill none|mean|scene]
//   tez-eval-facerec eyes OUT_FILE [--data DIR] [--threads N]
//
// The reference eyes of an identity image are those the library's face and
// eye detectors find in it (in a copy with a replicated border when the face
// fills the image); the Yale B crops are aligned, so theirs are the eye
// places of the set's mean frontal image; images without a detection get
// their set's median eye places.
//
// light studies Yale B's held-out persons under its lights (see
// report_yale_light): the eye refiner's drift by light, recognition with the
// eyes from a detector, from the reference and given to the warp without the
// refiner, and galleries registered under each light group.
//
// --crop-fill sets every tight Yale B crop into a larger frame (of its mean
// gray, or of a scene without faces) before anything is measured, so that
// the warp reads surroundings instead of repeating the crop's edge: what the
// crops' tightness costs, apart from the light.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "facerec_bench.h"
#include "facerec_data.h"

using namespace facerec;

namespace {

// Eye places of the aligned Yale B crops (168 x 192): the dark centres of the
// set's mean frontal image.
const Eyes kYaleEyes = {30.7f, 44.7f, 132.6f, 44.2f};

// The face and eye detectors' eyes for the largest detected face; false when
// nothing plausible is found.
bool detect_eyes(tez_face_detection* fd, tez_eye_detection* ed, const Gray& g, Eyes& out)
{
    tez_image img{const_cast<uint8_t*>(g.px.data()), uint32_t(g.px.size()), g.w, g.h, tez_image_format_gray, g.w, 0};
    tez_face_detection_result found[16];
    const int32_t n = tez_face_detection_run_in_image(fd, &img, found, 16);
    if (n <= 0) return false;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (found[i].rect.right - found[i].rect.left > found[best].rect.right - found[best].rect.left) best = i;
    tez_eye_detection_result e{};
    if (tez_eye_detection_run(ed, &img, &found[best].rect, found[best].rip_angle, &e) != tez_success || e.confidence < 0)
        return false;
    out = {float(e.left_eye.x), float(e.left_eye.y), float(e.right_eye.x), float(e.right_eye.y)};
    return eye_distance(out) >= 8.0f;
}

Gray pad_replicate(const Gray& g, int border)
{
    Gray p;
    p.w = g.w + 2 * border;
    p.h = g.h + 2 * border;
    p.px.resize(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            p.px[size_t(y) * p.w + x] =
                g.px[size_t(std::clamp(y - border, 0, g.h - 1)) * g.w + std::clamp(x - border, 0, g.w - 1)];
    return p;
}

int make_eyes(const std::string& data, const std::string& out_file)
{
    Identities ids;
    if (!load_identities(data + "/identities", "", ids)) return 1;
    tez_log_disable();
    std::vector<int> how(ids.faces.size(), 0);  // 1 detected, 2 detected with a border, 3 aligned set, 0 none
    parallel_for(int(ids.faces.size()), [&](int i) {
        Face& f = ids.faces[i];
        if (f.image.px.empty()) return;
        if (f.dataset == kYaleB) {
            const float sx = f.image.w / 168.0f, sy = f.image.h / 192.0f;
            f.eyes = {kYaleEyes[0] * sx, kYaleEyes[1] * sy, kYaleEyes[2] * sx, kYaleEyes[3] * sy};
            how[i] = 3;
            return;
        }
        tez_face_detection* fd = nullptr;
        tez_eye_detection* ed = nullptr;
        if (tez_face_detection_create(nullptr, &fd) != tez_success || tez_eye_detection_create(nullptr, &ed) != tez_success)
            return;
        Eyes e;
        if (detect_eyes(fd, ed, f.image, e)) {
            f.eyes = e;
            how[i] = 1;
        } else {
            const int border = std::max(f.image.w, f.image.h) / 4;
            if (detect_eyes(fd, ed, pad_replicate(f.image, border), e)) {
                for (float& v : e) v -= float(border);
                f.eyes = e;
                how[i] = 2;
            }
        }
        tez_eye_detection_destroy(ed);
        tez_face_detection_destroy(fd);
    });
    // Detections far from their set's usual eye places (another face or a
    // false one) are dropped; the rest take the median eye places, relative
    // to the image size, of their person when three or more of its images
    // kept theirs, else of their set.
    auto relative = [](const Face& f, int c) { return f.eyes[c] / float(c % 2 ? f.image.h : f.image.w); };
    auto median = [](std::vector<float> v, float none) {
        if (v.empty()) return none;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    int counts[4] = {0, 0, 0, 0}, dropped = 0, person_median = 0, set_median = 0;
    for (int ds = 0; ds < kNumDatasets; ++ds) {
        std::vector<float> mid_x, mid_y, dist;
        for (size_t i = 0; i < ids.faces.size(); ++i) {
            const Face& f = ids.faces[i];
            if (f.dataset != ds || how[i] == 0) continue;
            mid_x.push_back((relative(f, 0) + relative(f, 2)) / 2);
            mid_y.push_back((relative(f, 1) + relative(f, 3)) / 2);
            dist.push_back(eye_distance(f.eyes) / float(f.image.w));
        }
        const float mx = median(mid_x, 0.5f), my = median(mid_y, 0.45f), md = median(dist, 0.3f);
        for (size_t i = 0; i < ids.faces.size(); ++i) {
            const Face& f = ids.faces[i];
            if (f.dataset != ds || how[i] == 0 || how[i] == 3) continue;
            const float x = (relative(f, 0) + relative(f, 2)) / 2, y = (relative(f, 1) + relative(f, 3)) / 2;
            const float d = eye_distance(f.eyes) / float(f.image.w) / md;
            const float angle = std::atan2(std::fabs(f.eyes[3] - f.eyes[1]), f.eyes[2] - f.eyes[0]) * 57.29578f;
            if (std::fabs(x - mx) > 0.3f || std::fabs(y - my) > 0.2f || d < 0.6f || d > 1.6f || angle > 25.0f) {
                how[i] = 0;
                ++dropped;
            }
        }
        std::vector<float> set_rel[4];
        for (size_t i = 0; i < ids.faces.size(); ++i)
            if (ids.faces[i].dataset == ds && how[i] != 0)
                for (int c = 0; c < 4; ++c) set_rel[c].push_back(relative(ids.faces[i], c));
        for (const Person& p : ids.persons) {
            if (p.dataset != ds) continue;
            std::vector<float> rel[4];
            for (int fi : p.faces)
                if (how[fi] != 0)
                    for (int c = 0; c < 4; ++c) rel[c].push_back(relative(ids.faces[fi], c));
            const bool own = rel[0].size() >= 3;
            for (int fi : p.faces) {
                Face& f = ids.faces[fi];
                if (how[fi] != 0 || f.image.px.empty()) continue;
                for (int c = 0; c < 4; ++c)
                    f.eyes[c] = median(own ? rel[c] : set_rel[c], 0.45f) * float(c % 2 ? f.image.h : f.image.w);
                ++(own ? person_median : set_median);
            }
        }
    }
    FILE* out = std::fopen(out_file.c_str(), "w");
    if (!out) return 1;
    for (size_t i = 0; i < ids.faces.size(); ++i) {
        const Face& f = ids.faces[i];
        if (f.image.px.empty()) continue;
        ++counts[how[i]];
        std::fprintf(out, "%s %.1f %.1f %.1f %.1f\n", f.path.c_str(), f.eyes[0], f.eyes[1], f.eyes[2], f.eyes[3]);
    }
    std::fclose(out);
    std::printf("reference eyes of %d images: %d detected, %d detected with a border, %d aligned (yaleB); %d "
                "implausible detections dropped; %d person medians, %d set medians\n",
                counts[0] + counts[1] + counts[2] + counts[3], counts[1], counts[2], counts[3], dropped, person_median,
                set_median);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string data = TEZ_DATA_DIR, curve, plot, before, eyes_file = default_eyes_file();
    BenchOptions opt;
    std::string command;
    std::string eyes_out;
    bool exact_eyes = false;
    CropFill crop_fill = CropFill::kNone;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--data") data = next();
        else if (a == "--threads") g_threads = std::clamp(std::atoi(next().c_str()), 1, 8);
        else if (a == "--seed") opt.seed = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--curve") curve = next();
        else if (a == "--plot") plot = next();
        else if (a == "--plot-before") before = next();
        else if (a == "--diag") opt.diagnose = true;
        else if (a == "--quick") {
            opt.draws = 2;
            opt.smaller_gallery = false;
        } else if (a == "--exact-eyes") exact_eyes = true;
        else if (a == "--crop-fill") {
            const std::string m = next();
            if (m != "none" && m != "mean" && m != "scene") {
                std::fprintf(stderr, "--crop-fill takes none, mean or scene, not %s\n", m.c_str());
                return 2;
            }
            crop_fill = m == "mean" ? CropFill::kMean : m == "scene" ? CropFill::kScene : CropFill::kNone;
        }
        else if (a == "--eyes") eyes_file = next();
        else if ((a == "refiner" || a == "light") && command.empty()) command = a;
        else if (a == "eyes" && command.empty()) {
            command = a;
            eyes_out = next();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (command == "eyes") return make_eyes(data, eyes_out);
    if (command == "refiner") {
        const std::vector<EyeFace> bioid = load_bioid(data + "/bioid"), faces5 = load_faces_5pt(data + "/faces_5pt", true);
        if (bioid.empty() || faces5.empty()) {
            std::fprintf(stderr, "cannot read bioid or faces_5pt under %s\n", data.c_str());
            return 1;
        }
        report_refiner(bioid, faces5, opt.seed);
        return 0;
    }

    Identities ids;
    if (!load_identities(data + "/identities", eyes_file, ids)) {
        std::fprintf(stderr, "cannot read the identity sets under %s/identities with eyes %s\n", data.c_str(),
                     eyes_file.c_str());
        return 1;
    }
    if (!embed_tight_crops(ids, crop_fill, data + "/negatives", opt.seed)) {
        std::fprintf(stderr, "cannot read the scenes under %s/negatives\n", data.c_str());
        return 1;
    }
    tez_log_disable();  // refused faces are counted, not logged
    if (command == "light") {
        report_yale_light(ids, opt.seed, opt.draws);
        return 0;
    }
    const HeldOutFeatures feats = describe_persons(ids, true, opt.seed, exact_eyes);
    if (!plot.empty() && curve.empty()) curve = plot + ".dat";
    opt.curve_file = curve;
    run_benchmark(ids, feats, opt);
    if (!plot.empty()) {
        // The curves of these tables, and dashed those of an earlier build.
        std::string cmd = "gnuplot -e \"set terminal png size 640,440; set output '" + plot +
                          "'; set xlabel 'impostors accepted (%)'; set ylabel 'right person (%)'; set xrange [0:1]; "
                          "set yrange [60:100]; set grid; set key bottom right; plot '" + curve +
                          "' using 2:3 with lines lw 2 lc 1 title 'K=1, equal size', '' using 4:5 with lines lw 2 lc 2 "
                          "title 'K=1, sizes 0.59-1.7', '' using 6:7 with lines lw 2 lc 3 title 'K=3, equal size', '' "
                          "using 8:9 with lines lw 2 lc 4 title 'K=3, sizes 0.59-1.7'";
        if (!before.empty())
            cmd += ", '" + before + "' using 2:3 with lines lw 1 dt 2 lc 2 title 'K=1, sizes 0.59-1.7, before', '' using "
                   "4:5 with lines lw 1 dt 2 lc 4 title 'K=3, sizes 0.59-1.7, before'";
        cmd += "\"";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "gnuplot failed: no %s\n", plot.c_str());
    }
    return 0;
}
