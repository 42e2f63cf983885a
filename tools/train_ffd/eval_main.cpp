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

#include "common/parallel.h"
#include "box_spread.h"
#include "diagnose.h"
#include "fallback_curve.h"
#include "marks_check.h"
#include "validation_split.h"
#include "support/face_samples.h"
#include "facial_features/ffd_engine.h"
#include "support/small_faces.h"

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

// The face detector's result for the face with these eyes: of the
// detections whose centre lies in the face's reference box, at 0.5 to 2
// times its side, the one whose centre lies nearest the reference box's.
bool detected_box(tez_face_detection* fd, const tez_image& img, const FaceSample& s, FaceBox* out)
{
    tez_face_detection_result found[32];
    int32_t n = tez_face_detection_run_in_image(fd, &img, found, 32);
    FaceBox ref = face_box_from_eyes(s.eye_left, s.eye_right);
    const double side = ref.rect.right - ref.rect.left;
    const double rx = (ref.rect.left + ref.rect.right) / 2.0, ry = (ref.rect.top + ref.rect.bottom) / 2.0;
    double best = -1;
    for (int32_t i = 0; i < n; ++i) {
        const tez_rect& r = found[i].rect;
        double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0, sz = r.right - r.left;
        if (cx >= ref.rect.left && cx <= ref.rect.right && cy >= ref.rect.top && cy <= ref.rect.bottom &&
            sz >= 0.5 * side && sz <= 2 * side) {
            const double d = std::hypot(cx - rx, cy - ry);
            if (best >= 0 && d >= best) continue;
            best = d;
            *out = {r, found[i].rip_angle};
        }
    }
    return best >= 0;
}

enum class Boxes { from_eyes, jittered, detector };

// `fine`: also the eye pairs' shares within 0.05 and 0.075 and their mean
// error, for sets where nearly every pair lies within 0.10 (BioID at its own
// size), so that tables can be told apart below that bar.
void measure(const char* name, const std::vector<FaceSample>& faces, Boxes boxes, uint32_t seed, bool fine = false)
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
    int eye_le05 = 0, eye_le075 = 0;
    double eye_sum = 0;
    std::vector<std::string> beyond;  // `fine`: the frames beyond 0.10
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
        const double eye_error = relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                                {double(er.right_eye.x), double(er.right_eye.y)}, s.eye_left,
                                                s.eye_right, d);
        eye_s.add(eye_error);
        if (fine && eye_error > 0.10) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "%s %.4f, box side %.2f eye distances, left (%+.3f, %+.3f) right (%+.3f, %+.3f)",
                          s.path.substr(s.path.rfind('/') + 1).c_str(), eye_error,
                          (box.rect.right - box.rect.left) / d, (er.left_eye.x - s.eye_left.x) / d,
                          (er.left_eye.y - s.eye_left.y) / d, (er.right_eye.x - s.eye_right.x) / d,
                          (er.right_eye.y - s.eye_right.y) / d);
            beyond.push_back(line);
        }
        eye_le05 += eye_error <= 0.05;
        eye_le075 += eye_error <= 0.075;
        eye_sum += eye_error;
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
        if (fine)
            std::printf("  %-14s <=0.05: %5.1f%%  <=0.075: %5.1f%%  mean error %.4f eye distances\n", "eyes finer",
                        100.0 * eye_le05 / eye_s.n, 100.0 * eye_le075 / eye_s.n, eye_sum / eye_s.n);
        for (const std::string& b : beyond) std::printf("  %-14s %s\n", "beyond 0.10", b.c_str());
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

// One face of the benchmark under four kinds of box: the reference box (the
// box face detection would report for the true eyes; the prior is then the
// truth up to the box's rounding: shown for the record), that box with the
// spread the issue states (centre 2 to 4% of the side up and +-3% across,
// side 1 to 10% smaller), that box with the face detector's spread as
// measured on these faces per bin and the face turned in it by up to +-15
// degrees (what a detector reporting 30-degree steps misses), and the face
// detector's own box.
constexpr int kBoxKinds = 5;
const char* const kBoxKindNames[kBoxKinds] = {"reference", "stated spread", "measured spread", "face detector",
                                              "lower, smaller"};
const char* const kBoxKindTags[kBoxKinds] = {"reference", "stated", "spread", "detector", "lower"};
constexpr double kMissedTilt = 15;

struct SmallResult {
    int bin = 0;
    bool have[kBoxKinds] = {};
    FaceBox box[kBoxKinds];
    Point2 truth[kBoxKinds][3];  // left eye, right eye, mouth centre in box units
    double eye[kBoxKinds] = {-1, -1, -1, -1, -1}, mouth[kBoxKinds] = {-1, -1, -1, -1, -1};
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

// The face detector's box for each face (its still-image result matched as
// detected_box matches it, and turned less than 45 degrees from the face).
struct Detection {
    bool found = false, sideways = false;
    FaceBox box;
};

std::vector<Detection> detect_faces(const std::vector<SmallFace>& set, int threads)
{
    std::vector<Detection> out(set.size());
    const int nt = std::max(1, threads);
    tez_tools::parallel_for(nt, nt, [&](int t) {
            tez_face_detection* fd = nullptr;
            if (tez_face_detection_create(nullptr, &fd) != tez_success) {
                std::fprintf(stderr, "face detection create failed\n");
                std::exit(1);
            }
            for (size_t i = t; i < set.size(); i += nt) {
                const SmallFace& f = set[i];
                tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()),
                                 f.image.width, f.image.height, tez_image_format_gray, f.image.width, 0};
                Detection& d = out[i];
                d.found = detected_box(fd, img, f.sample, &d.box);
                if (d.found && std::fabs(box_offset(d.box, f.sample.eye_left, f.sample.eye_right).tilt) > 45) {
                    d.found = false;
                    d.sideways = true;
                }
            }
            tez_face_detection_destroy(fd);
        });
    return out;
}

double quantile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t i = size_t(at);
    const double f = at - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

// The core of a spread with a long tail of gross misses: median and sigma
// (1.4826 x the median absolute deviation) of the values within 3 sigma of
// the median, refitted until the kept values no longer change.
SpreadPart spread_part(const std::vector<double>& v, double* share_kept = nullptr)
{
    SpreadPart p;
    std::vector<double> kept = v;
    size_t last = 0;
    for (int it = 0; it < 50 && !kept.empty() && kept.size() != last; ++it) {
        last = kept.size();
        p.median = quantile(kept, 0.5);
        std::vector<double> dev;
        for (double x : kept) dev.push_back(std::fabs(x - p.median));
        p.sigma = 1.4826 * quantile(dev, 0.5);
        kept.clear();
        for (double x : v)
            if (std::fabs(x - p.median) <= 3 * p.sigma) kept.push_back(x);
    }
    if (share_kept) *share_kept = v.empty() ? 0 : double(kept.size()) / double(v.size());
    return p;
}

// The detector's spread per bin over the small faces of both lists (bins 0
// to 2) and the BioID frames at their own size (bin 3).
struct SpreadSamples {
    std::vector<double> across[kSpreadBins], down[kSpreadBins], log_side[kSpreadBins], tilt[kSpreadBins];
    int found[kSpreadBins] = {}, faces[kSpreadBins] = {};
    void add(int b, bool found_it, const FaceBox& box, const FaceSample& s)
    {
        ++faces[b];
        if (!found_it) return;
        ++found[b];
        const BoxOffset o = box_offset(box, s.eye_left, s.eye_right);
        across[b].push_back(o.across);
        down[b].push_back(o.down);
        log_side[b].push_back(o.log_side);
        tilt[b].push_back(o.tilt);
    }
    mutable double core_down[kSpreadBins] = {};
    DetectorSpread spread() const
    {
        DetectorSpread s;
        for (int b = 0; b < kSpreadBins; ++b) {
            BinSpread& x = s.bin[b];
            x.across = spread_part(across[b]);
            x.down = spread_part(down[b], &core_down[b]);
            x.log_side = spread_part(log_side[b]);
            x.tilt = spread_part(tilt[b]);
            x.found = found[b];
            x.faces = faces[b];
        }
        s.measured = true;
        return s;
    }
};

const char* const kSpreadBinNames[kSpreadBins] = {"10-14 px", "14-20 px", "20-30 px", "BioID own"};

void print_spread(const DetectorSpread& s, const SpreadSamples& raw)
{
    std::printf("face detector's boxes against the reference boxes, per bin: centre across and down in sides, side "
                "ratio, the face's tilt in the box; the median and sigma of the core (within 3 sigma: the share of "
                "boxes in the core of down is given), and [10%%, 90%%] of all\n");
    for (int b = 0; b < kSpreadBins; ++b) {
        const BinSpread& x = s.bin[b];
        std::printf("  %-9s found %4d of %4d  across %+.3f sd %.3f [%+.3f, %+.3f]  down %+.3f sd %.3f [%+.3f, "
                    "%+.3f] core %.0f%%  side x%.3f sd %.3f [%.3f, %.3f]  tilt %+.1f sd %.1f deg\n",
                    kSpreadBinNames[b], x.found, x.faces, x.across.median, x.across.sigma,
                    quantile(raw.across[b], 0.1), quantile(raw.across[b], 0.9), x.down.median, x.down.sigma,
                    quantile(raw.down[b], 0.1), quantile(raw.down[b], 0.9), 100 * raw.core_down[b], std::exp(x.log_side.median),
                    x.log_side.sigma, std::exp(quantile(raw.log_side[b], 0.1)),
                    std::exp(quantile(raw.log_side[b], 0.9)), x.tilt.median, x.tilt.sigma);
    }
}

// The face detector's spread measured on the held-out faces: the small
// faces of both lists per bin and the BioID frames from 1200 at their size.
DetectorSpread measure_spread(const std::vector<SmallFace>& faces5, const std::vector<Detection>& det5,
                              const std::vector<SmallFace>& bioid, const std::vector<Detection>& detb,
                              const std::vector<FaceSample>& bioid_own, int threads, bool print)
{
    SpreadSamples raw;
    for (size_t i = 0; i < faces5.size(); ++i) raw.add(faces5[i].bin, det5[i].found, det5[i].box, faces5[i].sample);
    for (size_t i = 0; i < bioid.size(); ++i) raw.add(bioid[i].bin, detb[i].found, detb[i].box, bioid[i].sample);
    std::vector<SmallFace> own(bioid_own.size());
    tez_tools::parallel_for(int(bioid_own.size()), threads, [&](size_t i) {
        load_gray(bioid_own[i].path, &own[i].image);
        own[i].sample = bioid_own[i];
    });
    const std::vector<Detection> deto = detect_faces(own, threads);
    for (size_t i = 0; i < own.size(); ++i) raw.add(3, deto[i].found, deto[i].box, own[i].sample);
    const DetectorSpread s = raw.spread();
    if (print) print_spread(s, raw);
    return s;
}

void measure_small(const char* name, const char* tag, const std::vector<SmallFace>& set,
                   const std::vector<Detection>& det, const DetectorSpread& spread, bool have_mouth, uint32_t seed,
                   const std::string& plot_dir, int threads)
{
    std::vector<SmallResult> res(set.size());
    std::vector<tez_eye_detection*> eyes(size_t(std::max(1, threads)));
    std::vector<tez_mouth_detection*> mouths(eyes.size());
    for (size_t t = 0; t < eyes.size(); ++t)
        if (tez_eye_detection_create(nullptr, &eyes[t]) != tez_success ||
            tez_mouth_detection_create(nullptr, &mouths[t]) != tez_success) {
            std::fprintf(stderr, "create failed\n");
            std::exit(1);
        }
    int sideways = 0;
    for (const Detection& d : det) sideways += d.sideways;
    tez_tools::parallel_for(int(eyes.size()), int(eyes.size()), [&](size_t t) {
            for (size_t i = t; i < set.size(); i += eyes.size()) {
                const SmallFace& f = set[i];
                const FaceSample& s = f.sample;
                SmallResult& r = res[i];
                r.bin = f.bin;
                tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()),
                                 f.image.width, f.image.height, tez_image_format_gray, f.image.width, 0};
                std::mt19937 rng(seed ^ (uint32_t(i) * 2246822519u));
                r.box[0] = face_box_from_eyes(s.eye_left, s.eye_right);
                r.box[1] = face_box_with_detector_spread(s.eye_left, s.eye_right, rng);
                std::mt19937 rng2(seed ^ (uint32_t(i) * 3266489917u + 1u));
                r.box[2] = face_box_with_spread(s.eye_left, s.eye_right, spread.bin[f.bin], kMissedTilt, rng2);
                r.have[0] = r.have[1] = r.have[2] = true;
                r.have[3] = det[i].found;
                r.box[3] = det[i].box;
                // A box convention with the eyes nearer its top: the
                // reference box 14% smaller and 0.165 of its side lower.
                r.box[4] = face_box_from_eyes(s.eye_left, s.eye_right, 0, 0.165, 1 / 1.14);
                r.have[4] = true;
                const Point2 pts[3] = {s.eye_left, s.eye_right, have_mouth ? mouth_centre(s) : Point2{}};
                for (int k = 0; k < kBoxKinds; ++k) {
                    if (!r.have[k]) continue;
                    const FaceBox& box = r.box[k];
                    BoxFrame bf(box);
                    for (int p = 0; p < 3; ++p) r.truth[k][p] = bf.to_box(pts[p]);
                    tez_eye_detection_result er;
                    if (tez_eye_detection_run(eyes[t], &img, &box.rect, box.rip, &er) != tez_success) continue;
                    r.eye[k] = relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                              {double(er.right_eye.x), double(er.right_eye.y)}, s.eye_left,
                                              s.eye_right, f.eye_distance);
                    if (!have_mouth) continue;
                    tez_mouth_detection_result mr;
                    if (tez_mouth_detection_run(mouths[t], &img, &box.rect, box.rip, &mr) != tez_success) continue;
                    r.mouth[k] = std::hypot(mr.mouth.x - pts[2].x, mr.mouth.y - pts[2].y) / f.eye_distance;
                }
            }
        });
    for (size_t t = 0; t < eyes.size(); ++t) {
        tez_eye_detection_destroy(eyes[t]);
        tez_mouth_detection_destroy(mouths[t]);
    }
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
            if (k != 3) std::snprintf(faces, sizeof faces, "%zu", eye.size());
            else std::snprintf(faces, sizeof faces, "%zu/%d", eye.size(), in_bin);
            std::printf("  %-9s %-16s %9s   %5.1f%% / %5.1f%%   %5.1f%% / %5.1f%%", kSmallFaceBins[b].name,
                        kBoxKindNames[k], faces, a10, a25, p10, p25);
            if (have_mouth) std::printf("   %5.1f%% / %5.1f%%   %5.1f%% / %5.1f%%", m10, m25, q10, q25);
            std::printf("\n");
            if (k == 2 || k == 3) {
                const std::string t = std::string(tag) + "_" + kBoxKindTags[k] + "_" + std::to_string(b);
                write_curve(plot_dir, t + "_eyes", eye);
                write_curve(plot_dir, t + "_eyes_prior", eye_prior);
                write_curve(plot_dir, t + "_mouth", m);
                write_curve(plot_dir, t + "_mouth_prior", m_prior);
            }
        }
    }
    std::printf("  face detector: %d detections turned sideways against the face counted as not found\n", sideways);
}

// Robustness to the box convention: the reference box moved down by `d` of
// its side and scaled by 1.14^(-d / 0.165) (so that d = 0.165 is a box 14%
// smaller whose centre lies 0.165 of its side lower, a convention with the
// eyes nearer the box's top; negative d: higher and larger), per bin, the
// locator beside the box prior for that convention.
const double kConventionShifts[] = {-0.12, -0.08, -0.04, 0.0, 0.04, 0.08, 0.12, 0.165};

void measure_conventions(const char* name, const char* tag, const std::vector<SmallFace>& set, int threads,
                         const std::string& plot_dir)
{
    const int nd = int(sizeof kConventionShifts / sizeof kConventionShifts[0]);
    std::vector<double> err(set.size() * nd, -1);
    std::vector<Point2> truth(set.size() * nd * 2);
    std::vector<FaceBox> boxes(set.size() * nd);
    tez_tools::parallel_for(std::max(1, threads), threads, [&](size_t t) {
        tez_eye_detection* eyes = nullptr;
        tez_eye_detection_create(nullptr, &eyes);
        for (size_t i = t; i < set.size(); i += size_t(std::max(1, threads))) {
            const SmallFace& f = set[i];
            const FaceSample& s = f.sample;
            tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()),
                             f.image.width, f.image.height, tez_image_format_gray, f.image.width, 0};
            for (int k = 0; k < nd; ++k) {
                const double d = kConventionShifts[k];
                const FaceBox box = face_box_from_eyes(s.eye_left, s.eye_right, 0, d, std::pow(1.14, -d / 0.165));
                boxes[i * nd + k] = box;
                const BoxFrame bf(box);
                truth[(i * nd + k) * 2] = bf.to_box(s.eye_left);
                truth[(i * nd + k) * 2 + 1] = bf.to_box(s.eye_right);
                tez_eye_detection_result er;
                if (tez_eye_detection_run(eyes, &img, &box.rect, box.rip, &er) != tez_success) continue;
                err[i * nd + k] = relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                                 {double(er.right_eye.x), double(er.right_eye.y)}, s.eye_left,
                                                 s.eye_right, f.eye_distance);
            }
        }
        tez_eye_detection_destroy(eyes);
    });
    std::printf("%s, eyes under other box conventions (the reference box moved down by d of its side and "
                "scaled by 1.14^(-d / 0.165); share within 0.10 / 0.25, box prior in brackets):\n",
                name);
    std::printf("  %-9s", "bin");
    for (int k = 0; k < nd; ++k) std::printf("  d=%+.3f              ", kConventionShifts[k]);
    std::printf("\n");
    for (int b = 0; b < 3; ++b) {
        std::printf("  %-9s", kSmallFaceBins[b].name);
        std::ofstream curve;
        if (!plot_dir.empty()) curve.open(plot_dir + "/" + tag + "_conventions_" + std::to_string(b) + ".dat");
        for (int k = 0; k < nd; ++k) {
            // The prior of this convention: each eye's median place in the
            // box over the list.
            Point2 med[2];
            for (int e = 0; e < 2; ++e) {
                std::vector<double> xs, ys;
                for (size_t i = 0; i < set.size(); ++i) {
                    xs.push_back(truth[(i * nd + k) * 2 + e].x);
                    ys.push_back(truth[(i * nd + k) * 2 + e].y);
                }
                med[e] = {quantile(xs, 0.5), quantile(ys, 0.5)};
            }
            std::vector<double> loc, pri;
            for (size_t i = 0; i < set.size(); ++i) {
                if (set[i].bin != b || err[i * nd + k] < 0) continue;
                loc.push_back(err[i * nd + k]);
                const BoxFrame bf(boxes[i * nd + k]);
                pri.push_back(relative_error(bf.to_image(med[0]), bf.to_image(med[1]), set[i].sample.eye_left,
                                             set[i].sample.eye_right, set[i].eye_distance));
            }
            double a10, a25, p10, p25;
            add_share(loc, &a10, &a25);
            add_share(pri, &p10, &p25);
            std::printf("  %4.1f/%5.1f (%4.1f/%5.1f)", a10, a25, p10, p25);
            if (curve) curve << kConventionShifts[k] << " " << a10 << " " << a25 << " " << p10 << " " << p25 << "\n";
        }
        std::printf("\n");
    }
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
    std::string list = "testing.txt", plot_path, spread_path;
    bool small = false, diag = false, marks = false, fallback = false;
    uint32_t seed = 20261226;
    int threads = 8, holdout_every = 0, bioid_holdout_every = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--small")) small = true;
        else if (!std::strcmp(argv[i], "--diagnose")) diag = true;
        else if (!std::strcmp(argv[i], "--marks")) marks = true;
        else if (!std::strcmp(argv[i], "--fallback")) fallback = true;
        else if (!std::strcmp(argv[i], "--plot") && i + 1 < argc) plot_path = argv[++i];
        else if (!std::strcmp(argv[i], "--spread") && i + 1 < argc) spread_path = argv[++i];
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--jitter")) boxes = Boxes::jittered;
        else if (!std::strcmp(argv[i], "--detector")) boxes = Boxes::detector;
        else if (!std::strcmp(argv[i], "--data") && i + 1 < argc) data = argv[++i];
        else if (!std::strcmp(argv[i], "--list") && i + 1 < argc) list = argv[++i];
        else if (!std::strcmp(argv[i], "--holdout-every") && i + 1 < argc) holdout_every = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--bioid-holdout-every") && i + 1 < argc)
            bioid_holdout_every = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--aflw-origin") && i + 1 < argc) aflw_origin = std::atof(argv[++i]);
    }
    // --holdout-every N: only the faces that tez-train-ffd --holdout-every N
    // leaves out of training (index i with i % N == N - 1): a validation set
    // of the training list for choosing the trainer's settings.
    auto list_faces = [&] { return validation_split(load_faces_5pt(data, list), holdout_every, true); };
    tez_log_disable();  // the accuracy drops go to the debug level
    if (marks) {
        check_marks(data);
        return 0;
    }
    if (diag) {
        std::printf("faces_5pt %s, small faces, boxes from the true eyes with the face detector's spread: the image-left eye\n", list.c_str());
        const std::vector<SmallFace> faces5 = make_small_faces(list_faces(), seed, 1, threads);
        diagnose(faces5);
        std::printf("BioID frames from 1200, small faces\n");
        const std::vector<SmallFace> bioid = make_small_faces(load_bioid(data, true), seed, 2, threads);
        diagnose(bioid);
        // The limits in detail, under the reference boxes and under the
        // boxes with the detector's measured spread as the benchmark draws
        // them.
        const std::vector<Detection> det5 = detect_faces(faces5, threads), detb = detect_faces(bioid, threads);
        const DetectorSpread spread = measure_spread(faces5, det5, bioid, detb, load_bioid(data, true), threads, false);
        const BoxFor reference = [](const SmallFace& f, size_t) {
            return face_box_from_eyes(f.sample.eye_left, f.sample.eye_right);
        };
        const BoxFor measured = [&](const SmallFace& f, size_t i) {
            std::mt19937 rng(seed ^ (uint32_t(i) * 3266489917u + 1u));
            return face_box_with_spread(f.sample.eye_left, f.sample.eye_right, spread.bin[f.bin], kMissedTilt, rng);
        };
        std::printf("faces_5pt %s, small faces, reference boxes: what limits the points\n", list.c_str());
        diagnose_small_faces(faces5, reference, true, threads);
        std::printf("faces_5pt %s, small faces, boxes with the measured spread: what limits the points\n", list.c_str());
        diagnose_small_faces(faces5, measured, true, threads);
        std::printf("BioID frames from 1200, small faces, reference boxes: what limits the points\n");
        diagnose_small_faces(bioid, reference, false, threads);
        std::printf("BioID frames from 1200, small faces, boxes with the measured spread: what limits the points\n");
        diagnose_small_faces(bioid, measured, false, threads);
        return 0;
    }
    if (fallback) {
        // The faces_5pt list's small faces under the benchmark's kinds of
        // box, drawn as measure_small draws them.
        const std::vector<SmallFace> faces5 = make_small_faces(list_faces(), seed, 1, threads);
        const std::vector<Detection> det5 = detect_faces(faces5, threads);
        const bool held_out = list == "testing.txt";
        const std::vector<SmallFace> bioid = make_small_faces(load_bioid(data, held_out), seed, 2, threads);
        const DetectorSpread spread =
            measure_spread(faces5, det5, bioid, detect_faces(bioid, threads), load_bioid(data, held_out), threads, false);
        std::vector<BoxKindSet> kinds(4);
        const char* const names[4] = {"reference", "stated spread", "measured spread", "face detector"};
        for (int k = 0; k < 4; ++k) {
            kinds[k].name = names[k];
            kinds[k].box.resize(faces5.size());
            kinds[k].have.assign(faces5.size(), 1);
        }
        for (size_t i = 0; i < faces5.size(); ++i) {
            const FaceSample& s = faces5[i].sample;
            std::mt19937 rng(seed ^ (uint32_t(i) * 2246822519u));
            kinds[0].box[i] = face_box_from_eyes(s.eye_left, s.eye_right);
            kinds[1].box[i] = face_box_with_detector_spread(s.eye_left, s.eye_right, rng);
            std::mt19937 rng2(seed ^ (uint32_t(i) * 3266489917u + 1u));
            kinds[2].box[i] = face_box_with_spread(s.eye_left, s.eye_right, spread.bin[faces5[i].bin], kMissedTilt, rng2);
            kinds[3].box[i] = det5[i].box;
            kinds[3].have[i] = det5[i].found;
        }
        std::printf("faces_5pt %s, small faces: when the eye points should take the prior\n", list.c_str());
        fallback_curves(faces5, kinds, threads);
        return 0;
    }
    if (small || !spread_path.empty()) {
        // On the training list, the BioID frames are the training frames too
        // (the spread the trainer draws its boxes from is measured there).
        const bool held_out = list == "testing.txt";
        const std::vector<SmallFace> faces5 = make_small_faces(list_faces(), seed, 1, threads);
        const std::vector<SmallFace> bioid = make_small_faces(load_bioid(data, held_out), seed, 2, threads);
        const std::vector<Detection> det5 = detect_faces(faces5, threads), detb = detect_faces(bioid, threads);
        const DetectorSpread spread =
            measure_spread(faces5, det5, bioid, detb, load_bioid(data, held_out), threads, true);
        if (!spread_path.empty()) {
            if (!write_detector_spread(spread_path, spread)) {
                std::fprintf(stderr, "cannot write %s\n", spread_path.c_str());
                return 1;
            }
            std::printf("wrote %s\n", spread_path.c_str());
        }
        if (!small) return 0;
        measure_small(("faces_5pt " + list).c_str(), "faces5pt", faces5, det5, spread, true, seed, plot_path, threads);
        measure_small("BioID frames from 1200", "bioid", bioid, detb, spread, false, seed, plot_path, threads);
        measure_conventions(("faces_5pt " + list).c_str(), "faces5pt", faces5, threads, plot_path);
        measure_conventions("BioID frames from 1200", "bioid", bioid, threads, plot_path);
        return 0;
    }
    measure(("faces_5pt " + list).c_str(), list_faces(), boxes, 7);
    if (bioid_holdout_every <= 0) {
        // A validation run (--holdout-every) keeps the held-out frames out.
        if (holdout_every <= 0) measure("BioID frames from 1200 (held out)", load_bioid(data, true), boxes, 7, true);
        return 0;
    }
    // --bioid-holdout-every N: the BioID training frames that tez-train-ffd
    // --bioid-holdout-every N leaves out, in place of the held-out frames.
    measure("BioID training frames left out", validation_split(load_bioid(data, false), bioid_holdout_every, true),
            boxes, 7, true);
    return 0;
}
