// tez-eval-ffd: measures eye and mouth detection with the built-in tables on
// held-out faces (faces_5pt testing.txt and the held-out BioID frames). Face
// boxes are derived from the true eyes the way face detection reports them;
// --jitter adds the spread of a real detector (centre, scale, angle);
// --detector takes the boxes from the library's face detector instead (the
// detection that matches the true face; faces it misses are counted apart).
// --small runs the small-face benchmark (small_faces.h) on both lists, per
// eye-distance bin, beside the box prior, with boxes from the true eyes and
// from the face detector; --plot DIR writes its error distributions there.
//
// Eye error: the larger of the two eye errors over the true eye distance.
// Mouth-corner error: the larger of the two corner errors over the same
// distance; mouth-centre error: the centre's error over it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "face_samples.h"
#include "facial_features/ffd_engine.h"
#include "small_faces.h"

using namespace ffd_train;

namespace {

struct Shares {
    int n = 0, le10 = 0, le25 = 0;
    void add(double e)
    {
        ++n;
        le10 += e <= 0.10;
        le25 += e <= 0.25;
    }
    void print(const char* what) const
    {
        if (n) std::printf("  %-14s n=%4d  <=0.10: %5.1f%%  <=0.25: %5.1f%%\n", what, n, 100.0 * le10 / n,
                           100.0 * le25 / n);
    }
};

// The face detector's result for the face with these eyes: the detection
// whose centre lies in the face's reference box, at 0.5 to 2 times its side.
bool detected_box(tez_face_detection* fd, const tez_image& img, const FaceSample& s, FaceBox* out)
{
    tez_face_detection_result found[32];
    int32_t n = tez_face_detection_run_in_image(fd, &img, found, 32);
    FaceBox ref = face_box_from_eyes(s.eye_left, s.eye_right);
    const double side = ref.rect.right - ref.rect.left;
    for (int32_t i = 0; i < n; ++i) {
        const tez_rect& r = found[i].rect;
        double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0, sz = r.right - r.left;
        if (cx >= ref.rect.left && cx <= ref.rect.right && cy >= ref.rect.top && cy <= ref.rect.bottom &&
            sz >= 0.5 * side && sz <= 2 * side) {
            *out = {r, found[i].rip_angle};
            return true;
        }
    }
    return false;
}

enum class Boxes { from_eyes, jittered, detector };

void measure(const char* name, const std::vector<FaceSample>& faces, Boxes boxes, uint32_t seed)
{
    const bool jitter = boxes == Boxes::jittered;
    tez_face_detection* fd = nullptr;
    if (boxes == Boxes::detector && tez_face_detection_create(nullptr, &fd) != tez_success) {
        std::fprintf(stderr, "face detection create failed\n");
        std::exit(1);
    }
    int missed = 0;
    tez_eye_detection* eyes = nullptr;
    tez_mouth_detection* mouth = nullptr;
    if (tez_eye_detection_create(nullptr, &eyes) != tez_success ||
        tez_mouth_detection_create(nullptr, &mouth) != tez_success) {
        std::fprintf(stderr, "create failed\n");
        std::exit(1);
    }
    ffd_t* corners_ffd = nullptr;
    tez_config config;
    tez_mouth_detection_get_default_config(&config);
    create_face_feature_detector(&config, &corners_ffd);
    Shares eye_s, corner_s, centre_s;
    double bias[4] = {};  // mean signed eye offsets over the eye distance: left x, y, right x, y
    int dropped = 0;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const FaceSample& s : faces) {
        Gray g;
        if (!load_gray(s.path, &g)) continue;
        tez_image img = {g.pixels.data(), uint32_t(g.pixels.size()), g.width, g.height, tez_image_format_gray,
                         g.width, 0};
        FaceBox box = jitter ? face_box_from_eyes(s.eye_left, s.eye_right, 0.05 * u(rng), 0.05 * u(rng),
                                                  std::exp(0.1 * u(rng)), 10 * u(rng))
                             : face_box_from_eyes(s.eye_left, s.eye_right);
        if (fd && !detected_box(fd, img, s, &box)) {
            ++missed;
            continue;
        }
        const double d = std::hypot(s.eye_right.x - s.eye_left.x, s.eye_right.y - s.eye_left.y);
        tez_eye_detection_result er;
        if (tez_eye_detection_run(eyes, &img, &box.rect, box.rip, &er) != tez_success) continue;
        dropped += er.confidence < 0;
        bias[0] += (er.left_eye.x - s.eye_left.x) / d;
        bias[1] += (er.left_eye.y - s.eye_left.y) / d;
        bias[2] += (er.right_eye.x - s.eye_right.x) / d;
        bias[3] += (er.right_eye.y - s.eye_right.y) / d;
        eye_s.add(relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                 {double(er.right_eye.x), double(er.right_eye.y)}, s.eye_left, s.eye_right, d));
        if (!s.has_mouth) continue;
        tez_mouth_detection_result mr;
        if (tez_mouth_detection_run(mouth, &img, &box.rect, box.rip, &mr) != tez_success) continue;
        Point2 tc = {(s.mouth_left.x + s.mouth_right.x) / 2, (s.mouth_left.y + s.mouth_right.y) / 2};
        centre_s.add(std::hypot(mr.mouth.x - tc.x, mr.mouth.y - tc.y) / d);
        bool no_face = false;
        if (locate_face_features(corners_ffd, &img, &box.rect, box.rip, FFD_MOUTH_MASK, "measure", &no_face) ==
            tez_success) {
            corner_s.add(relative_error({double(corners_ffd->x[2]), double(corners_ffd->y[2])},
                                        {double(corners_ffd->x[3]), double(corners_ffd->y[3])}, s.mouth_left,
                                        s.mouth_right, d));
        }
    }
    std::printf("%s%s:\n", name, jitter ? " (jittered boxes)" : fd ? " (face detector boxes)" : "");
    if (fd) std::printf("  %-14s %d of %zu faces\n", "not detected", missed, faces.size());
    tez_face_detection_destroy(fd);
    eye_s.print("eyes");
    if (eye_s.n) {
        std::printf("  %-14s %.1f%% of eye results\n", "confidence -1", 100.0 * dropped / eye_s.n);
        std::printf("  %-14s left (%+.3f, %+.3f) right (%+.3f, %+.3f) eye distances\n", "mean offset",
                    bias[0] / eye_s.n, bias[1] / eye_s.n, bias[2] / eye_s.n, bias[3] / eye_s.n);
    }
    corner_s.print("mouth corners");
    centre_s.print("mouth centre");
    ffd_destroy(corners_ffd);
    tez_eye_detection_destroy(eyes);
    tez_mouth_detection_destroy(mouth);
}


// The box prior: a point's mean place in its face box, in box sides along
// the box's own axes (turned by its angle), over a set of boxes.
struct BoxFrame {
    double cx, cy, side, c, s;
    explicit BoxFrame(const FaceBox& b)
    {
        cx = (b.rect.left + b.rect.right) / 2.0;
        cy = (b.rect.top + b.rect.bottom) / 2.0;
        side = b.rect.right - b.rect.left;
        c = std::cos(b.rip * 3.14159265358979323846 / 180);
        s = std::sin(b.rip * 3.14159265358979323846 / 180);
    }
    Point2 to_box(Point2 p) const
    {
        double x = (p.x - cx) / side, y = (p.y - cy) / side;
        return {c * x + s * y, -s * x + c * y};
    }
    Point2 to_image(Point2 u) const { return {cx + side * (c * u.x - s * u.y), cy + side * (s * u.x + c * u.y)}; }
};

Point2 mouth_centre(const FaceSample& s) { return {(s.mouth_left.x + s.mouth_right.x) / 2, (s.mouth_left.y + s.mouth_right.y) / 2}; }

// One face of the benchmark under the three kinds of box: the reference
// box (the box face detection would report for the true eyes; the prior is
// then the truth up to the box's rounding), that box with the face
// detector's measured spread, and the face detector's own box.
constexpr int kBoxKinds = 3;
const char* const kBoxKindNames[kBoxKinds] = {"reference", "detector spread", "face detector"};

struct SmallResult {
    int bin = 0;
    bool have[kBoxKinds] = {};
    FaceBox box[kBoxKinds];
    Point2 truth[kBoxKinds][3];  // left eye, right eye, mouth centre in box units
    double eye[kBoxKinds] = {-1, -1, -1}, mouth[kBoxKinds] = {-1, -1, -1};
};

void add_share(const std::vector<double>& e, double* s10, double* s25)
{
    size_t a = 0, b = 0;
    for (double v : e) {
        a += v <= 0.10;
        b += v <= 0.25;
    }
    *s10 = e.empty() ? 0 : 100.0 * a / e.size();
    *s25 = e.empty() ? 0 : 100.0 * b / e.size();
}

// The share of faces within each error from 0 to 0.5 (a cumulative error
// distribution), as `dir/name.dat` for the plot; nothing without a dir.
void write_curve(const std::string& dir, const std::string& name, std::vector<double> v)
{
    if (dir.empty() || v.empty()) return;
    std::sort(v.begin(), v.end());
    std::ofstream out(dir + "/" + name + ".dat");
    for (int t = 0; t <= 100; ++t) {
        double x = 0.005 * t;
        size_t n = size_t(std::upper_bound(v.begin(), v.end(), x) - v.begin());
        out << x << " " << 100.0 * n / v.size() << "\n";
    }
}

void measure_small(const char* name, const char* tag, const std::vector<SmallFace>& set, bool have_mouth,
                   uint32_t seed, const std::string& plot_dir)
{
    tez_face_detection* fd = nullptr;
    tez_eye_detection* eyes = nullptr;
    tez_mouth_detection* mouth = nullptr;
    if (tez_face_detection_create(nullptr, &fd) != tez_success || tez_eye_detection_create(nullptr, &eyes) != tez_success ||
        tez_mouth_detection_create(nullptr, &mouth) != tez_success) {
        std::fprintf(stderr, "create failed\n");
        std::exit(1);
    }
    std::vector<SmallResult> res(set.size());
    int sideways = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        const SmallFace& f = set[i];
        const FaceSample& s = f.sample;
        SmallResult& r = res[i];
        r.bin = f.bin;
        tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()), f.image.width,
                         f.image.height, tez_image_format_gray, f.image.width, 0};
        std::mt19937 rng(seed ^ (uint32_t(i) * 2246822519u));
        r.box[0] = face_box_from_eyes(s.eye_left, s.eye_right);
        r.box[1] = face_box_with_detector_spread(s.eye_left, s.eye_right, rng);
        r.have[0] = r.have[1] = true;
        r.have[2] = detected_box(fd, img, s, &r.box[2]);
        // A detection turned sideways against the face is not the face found.
        if (r.have[2]) {
            double a = std::atan2(s.eye_right.y - s.eye_left.y, s.eye_right.x - s.eye_left.x) * 180 / 3.14159265358979;
            double off = std::remainder(r.box[2].rip - a, 360.0);
            if (std::fabs(off) > 45) {
                r.have[2] = false;
                ++sideways;
            }
        }
        const Point2 pts[3] = {s.eye_left, s.eye_right, have_mouth ? mouth_centre(s) : Point2{}};
        for (int k = 0; k < kBoxKinds; ++k) {
            if (!r.have[k]) continue;
            const FaceBox& box = r.box[k];
            BoxFrame bf(box);
            for (int p = 0; p < 3; ++p) r.truth[k][p] = bf.to_box(pts[p]);
            tez_eye_detection_result er;
            if (tez_eye_detection_run(eyes, &img, &box.rect, box.rip, &er) != tez_success) continue;
            r.eye[k] = relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                      {double(er.right_eye.x), double(er.right_eye.y)}, s.eye_left, s.eye_right,
                                      f.eye_distance);
            if (!have_mouth) continue;
            tez_mouth_detection_result mr;
            if (tez_mouth_detection_run(mouth, &img, &box.rect, box.rip, &mr) != tez_success) continue;
            r.mouth[k] = std::hypot(mr.mouth.x - pts[2].x, mr.mouth.y - pts[2].y) / f.eye_distance;
        }
    }
    tez_face_detection_destroy(fd);
    tez_eye_detection_destroy(eyes);
    tez_mouth_detection_destroy(mouth);
    // The prior: each point's typical place in its box (the median of each
    // coordinate, which a few far-off detections do not drag along) over
    // every face of the list, per kind of box.
    Point2 mean[kBoxKinds][3] = {};
    for (int k = 0; k < kBoxKinds; ++k)
        for (int p = 0; p < 3; ++p) {
            std::vector<double> xs, ys;
            for (const SmallResult& r : res)
                if (r.have[k]) {
                    xs.push_back(r.truth[k][p].x);
                    ys.push_back(r.truth[k][p].y);
                }
            if (xs.empty()) continue;
            std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
            std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
            mean[k][p] = {xs[xs.size() / 2], ys[ys.size() / 2]};
        }
    std::printf("%s, small-face benchmark (share within 0.10 / 0.25 of the eye distance; box prior = the points' "
                "typical place in the box):\n",
                name);
    std::printf("  %-9s %-16s %9s %17s %17s", "bin", "boxes", "faces", "eyes", "box prior");
    if (have_mouth) std::printf(" %17s %17s", "mouth centre", "box prior");
    std::printf("\n");
    for (int b = 0; b < 3; ++b) {
        int in_bin = 0;
        for (const SmallResult& r : res) in_bin += r.bin == b;
        for (int k = 0; k < kBoxKinds; ++k) {
            std::vector<double> eye, eye_prior, m, m_prior;
            for (size_t i = 0; i < res.size(); ++i) {
                const SmallResult& r = res[i];
                if (r.bin != b || !r.have[k] || r.eye[k] < 0) continue;
                const SmallFace& f = set[i];
                const FaceSample& s = f.sample;
                BoxFrame bf(r.box[k]);
                eye.push_back(r.eye[k]);
                eye_prior.push_back(relative_error(bf.to_image(mean[k][0]), bf.to_image(mean[k][1]), s.eye_left,
                                                   s.eye_right, f.eye_distance));
                if (have_mouth && r.mouth[k] >= 0) {
                    m.push_back(r.mouth[k]);
                    Point2 pm = bf.to_image(mean[k][2]), tm = mouth_centre(s);
                    m_prior.push_back(std::hypot(pm.x - tm.x, pm.y - tm.y) / f.eye_distance);
                }
            }
            double a10, a25, p10, p25, m10, m25, q10, q25;
            add_share(eye, &a10, &a25);
            add_share(eye_prior, &p10, &p25);
            add_share(m, &m10, &m25);
            add_share(m_prior, &q10, &q25);
            char faces[32];
            if (k < 2) std::snprintf(faces, sizeof faces, "%zu", eye.size());
            else std::snprintf(faces, sizeof faces, "%zu/%d", eye.size(), in_bin);
            std::printf("  %-9s %-16s %9s   %5.1f%% / %5.1f%%   %5.1f%% / %5.1f%%", kSmallFaceBins[b].name,
                        kBoxKindNames[k], faces, a10, a25, p10, p25);
            if (have_mouth) std::printf("   %5.1f%% / %5.1f%%   %5.1f%% / %5.1f%%", m10, m25, q10, q25);
            std::printf("\n");
            if (k > 0) {
                const std::string t = std::string(tag) + "_" + (k == 1 ? "spread" : "detector") + "_" +
                                      std::to_string(b);
                write_curve(plot_dir, t + "_eyes", eye);
                write_curve(plot_dir, t + "_eyes_prior", eye_prior);
                write_curve(plot_dir, t + "_mouth", m);
                write_curve(plot_dir, t + "_mouth_prior", m_prior);
            }
        }
    }
    std::printf("  face detector: %d detections turned sideways against the face counted as not found\n", sideways);
    // The detector's boxes against the reference boxes: centre offset in
    // reference sides (across, down) and side ratio, median and the middle
    // 80% of the faces.
    std::vector<double> ox, oy, sr;
    for (const SmallResult& r : res) {
        if (!r.have[2]) continue;
        BoxFrame ref(r.box[0]), det(r.box[2]);
        Point2 o = ref.to_box({det.cx, det.cy});
        ox.push_back(o.x);
        oy.push_back(o.y);
        sr.push_back(det.side / ref.side);
    }
    auto q = [](std::vector<double> v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[size_t(p * (v.size() - 1))];
    };
    std::printf("  face detector boxes against the reference boxes (median [10%%, 90%%]): centre across %+.3f [%+.3f, "
                "%+.3f], down %+.3f [%+.3f, %+.3f] sides; side x%.3f [%.3f, %.3f]\n",
                q(ox, 0.5), q(ox, 0.1), q(ox, 0.9), q(oy, 0.5), q(oy, 0.1), q(oy, 0.9), q(sr, 0.5), q(sr, 0.1),
                q(sr, 0.9));
}

// Why the eye points scatter: per bin, how many windows passed, at which
// relaxation level the scan stopped, what share of the survivors the kept
// group held, how many groups they formed, and the cascade's pass rate at
// windows near the true eye (within 1.5 buffer pixels) and far from it (5 or
// more); for each kind of outcome the share of image-left eyes within 0.10
// of the eye distance ("hit"), by the group mean and by the prior place.
void diagnose(const std::vector<SmallFace>& set)
{
    tez_config config;
    tez_eye_detection_get_default_config(&config);
    ffd_t* ffd = nullptr;
    create_face_feature_detector(&config, &ffd);
    struct Acc {
        int n = 0, hit = 0;
    };
    for (int b = 0; b < 3; ++b) {
        Acc by_level[4], by_level_prior[4], by_groups[4], by_share[5], by_share_prior[5], unsure_group, unsure_prior,
            sure_group, sure_prior;
        long near_pass = 0, near_all = 0, far_pass = 0, far_all = 0;
        double cand_sum = 0;
        int faces = 0;
        for (const SmallFace& f : set) {
            if (f.bin != b) continue;
            const FaceSample& s = f.sample;
            tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()),
                             f.image.width, f.image.height, tez_image_format_gray, f.image.width, 0};
            std::mt19937 rng(uint32_t(&f - set.data()) * 2246822519u + 7u);
            FaceBox box = face_box_with_detector_spread(s.eye_left, s.eye_right, rng);
            bool no_face = false;
            if (locate_face_features(ffd, &img, &box.rect, box.rip, FFD_EYE_MASK, "diagnose", &no_face) != tez_success)
                continue;
            ++faces;
            ffd_model_t* m = ffd->models[0];
            int32_t gx, gy, px, py;
            ffd_buffer_to_image(ffd, m->best_x, m->best_y, &gx, &gy);
            ffd_buffer_to_image(ffd, m->prior_x - ffd->left, m->prior_y - ffd->top, &px, &py);
            const bool hit = std::hypot(gx - s.eye_left.x, gy - s.eye_left.y) <= 0.10 * f.eye_distance;
            const bool prior_hit = std::hypot(px - s.eye_left.x, py - s.eye_left.y) <= 0.10 * f.eye_distance;
            const bool unsure = m->level >= 3;  // as the engines judge a slot
            const int share_bucket = m->num_candidates == 0 ? 0 : 4 * m->count <= m->num_candidates ? 1
                                   : 2 * m->count <= m->num_candidates ? 2 : 4 * m->count <= 3 * m->num_candidates ? 3 : 4;
            by_share[share_bucket].n++;
            by_share[share_bucket].hit += hit;
            by_share_prior[share_bucket].n++;
            by_share_prior[share_bucket].hit += prior_hit;
            (unsure ? unsure_group : sure_group).n++;
            (unsure ? unsure_group : sure_group).hit += hit;
            (unsure ? unsure_prior : sure_prior).n++;
            (unsure ? unsure_prior : sure_prior).hit += prior_hit;
            const int level = m->level, n = m->num_candidates;
            // Groups among the level's candidates: rescan and label them.
            std::vector<int32_t> labels(size_t(ffd->W2) * ffd->H2), sizes(labels.size());
            int groups = 0;
            {
                ffd_model_t one = *m;
                std::vector<ffd_candidate_t> all;
                for (int y = m->scan_y_start; y <= m->scan_y_end; ++y)
                    for (int x = m->scan_x_start; x <= m->scan_x_end; ++x) {
                        one.scan_x_start = one.scan_x_end = x;
                        one.scan_y_start = one.scan_y_end = y;
                        ffd_candidate_t c;
                        ffd_model_scan(&one, &c, ffd->workspace, std::min(level, 2));
                        if (one.num_candidates) all.push_back({0, x, y});
                        // Truth in buffer pixels: the warp's mapping inverted.
                    }
                std::vector<int32_t> lab(all.size() + 1);
                for (size_t i = 0; i < all.size(); ++i) {
                    lab[i] = -1;
                    for (size_t j = 0; j < i; ++j)
                        if (std::abs(all[i].x - all[j].x) <= 1 && std::abs(all[i].y - all[j].y) <= 1) {
                            if (lab[i] < 0) lab[i] = lab[j];
                            else if (lab[j] != lab[i]) {
                                int old = lab[j];
                                for (size_t q = 0; q < i; ++q)
                                    if (lab[q] == old) lab[q] = lab[i];
                            }
                        }
                    if (lab[i] < 0) lab[i] = int32_t(i) + 1000000;
                }
                std::sort(lab.begin(), lab.begin() + all.size());
                groups = int(std::unique(lab.begin(), lab.begin() + all.size()) - lab.begin());
            }
            // Pass rates near and far from the truth, at level 0.
            {
                const int32_t* w = ffd->warp_points;
                // Image -> buffer with the inverse of the back mapping.
                int32_t bx = 0, by = 0;
                tez_warp_point_by_2points(int32_t(std::lround(s.eye_left.x)), int32_t(std::lround(s.eye_left.y)), w[4],
                                          w[5], w[6], w[7], &bx, &by, w[0], w[1], w[2], w[3]);
                ffd_model_t one = *m;
                for (int y = m->scan_y_start; y <= m->scan_y_end; ++y)
                    for (int x = m->scan_x_start; x <= m->scan_x_end; ++x) {
                        double dx = x + m->anchor_x - bx, dy = y + m->anchor_y - by;
                        bool near = dx * dx + dy * dy <= 2.25, far = std::fabs(dx) >= 5 || std::fabs(dy) >= 5;
                        if (!near && !far) continue;
                        one.scan_x_start = one.scan_x_end = x;
                        one.scan_y_start = one.scan_y_end = y;
                        ffd_candidate_t c;
                        ffd_model_scan(&one, &c, ffd->workspace, 0);
                        (near ? near_all : far_all) += 1;
                        (near ? near_pass : far_pass) += one.num_candidates;
                    }
            }
            cand_sum += n;
            by_level[level].n++;
            by_level[level].hit += hit;
            by_level_prior[level].n++;
            by_level_prior[level].hit += prior_hit;
            int gb = groups <= 1 ? 0 : groups <= 3 ? 1 : groups <= 8 ? 2 : 3;
            by_groups[gb].n++;
            by_groups[gb].hit += hit;
        }
        auto pr = [&](const char* what, const Acc* a, const char* const* names, int k) {
            std::printf("    %-22s", what);
            for (int i = 0; i < k; ++i)
                std::printf("  %s: %4.1f%% of faces, %5.1f%% hit", names[i], 100.0 * a[i].n / std::max(1, faces),
                            a[i].n ? 100.0 * a[i].hit / a[i].n : 0.0);
            std::printf("\n");
        };
        std::printf("  bin %s: %d faces, %.1f windows pass on average\n", kSmallFaceBins[b].name, faces,
                    cand_sum / std::max(1, faces));
        static const char* lv[4] = {"level 0", "1", "2", "never"};
        static const char* gp[4] = {"groups 1", "2-3", "4-8", "9+"};
        pr("stopped at: group", by_level, lv, 4);
        const bool has_prior = ffd->models[0]->prior_x != 0 || ffd->models[0]->prior_y != 0;
        if (has_prior) pr("stopped at: prior", by_level_prior, lv, 4);
        static const char* sh[5] = {"none", "kept <=1/4", "<=1/2", "<=3/4", ">3/4"};
        pr("kept share: group", by_share, sh, 5);
        if (has_prior) {
            pr("kept share: prior", by_share_prior, sh, 5);
            std::printf("    unsure (never more than 10 kept) %.1f%% of faces: group mean %.1f%% hit, prior %.1f%%; sure: "
                        "group mean %.1f%%, "
                        "prior %.1f%%\n",
                        100.0 * unsure_group.n / std::max(1, faces),
                        100.0 * unsure_group.hit / std::max(1, unsure_group.n),
                        100.0 * unsure_prior.hit / std::max(1, unsure_prior.n),
                        100.0 * sure_group.hit / std::max(1, sure_group.n),
                        100.0 * sure_prior.hit / std::max(1, sure_prior.n));
        }
        pr("groups at that level", by_groups, gp, 4);
        std::printf("    level-0 pass rate: %.1f%% of windows within 1.5 px of the eye, %.2f%% of those 5+ px away\n",
                    100.0 * near_pass / std::max(1L, near_all), 100.0 * far_pass / std::max(1L, far_all));
    }
    ffd_destroy(ffd);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string data = TEZ_DATA_DIR;
    Boxes boxes = Boxes::from_eyes;
    std::string list = "testing.txt", plot_path;
    bool small = false, diag = false;
    uint32_t seed = 20261226;
    int threads = 8;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--small")) small = true;
        else if (!std::strcmp(argv[i], "--diagnose")) diag = true;
        else if (!std::strcmp(argv[i], "--plot") && i + 1 < argc) plot_path = argv[++i];
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--jitter")) boxes = Boxes::jittered;
        else if (!std::strcmp(argv[i], "--detector")) boxes = Boxes::detector;
        else if (!std::strcmp(argv[i], "--data") && i + 1 < argc) data = argv[++i];
        else if (!std::strcmp(argv[i], "--list") && i + 1 < argc) list = argv[++i];
    }
    tez_log_disable();  // the accuracy drops go to the debug level
    if (diag) {
        std::printf("faces_5pt %s, small faces, boxes from the true eyes with the face detector's spread: the image-left eye\n", list.c_str());
        diagnose(make_small_faces(load_faces_5pt(data, list), seed, 1, threads));
        std::printf("BioID frames from 1200, small faces\n");
        diagnose(make_small_faces(load_bioid(data, true), seed, 2, threads));
        return 0;
    }
    if (small) {
        measure_small(("faces_5pt " + list).c_str(), "faces5pt",
                      make_small_faces(load_faces_5pt(data, list), seed, 1, threads), true, seed, plot_path);
        measure_small("BioID frames from 1200", "bioid", make_small_faces(load_bioid(data, true), seed, 2, threads),
                      false, seed, plot_path);
        return 0;
    }
    measure(("faces_5pt " + list).c_str(), load_faces_5pt(data, list), boxes, 7);
    measure("BioID frames from 1200 (held out)", load_bioid(data, true), boxes, 7);
    return 0;
}
