// tez-train-ffd: trains the eye and mouth-corner cascades of the face feature
// detector and writes them as the model files models/facial_features_{eye,mouth}.bin.
//
// Faces are normalised exactly as the engines do it: the face box that face
// detection would report (from the true eyes, with some jitter), the engines'
// box adjustment and corner rotation, the detector's warp and code planes.
// The image-left eye and mouth corner are trained; mirrored images add the
// other side's landmarks, and the detector mirrors the models at run time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "box_spread.h"
#include "cascade_trainer.h"
#include "validation_split.h"
#include "common/model_file.h"
#include "support/degrade.h"
#include "support/face_samples.h"
#include "support/small_faces.h"
#include "facial_features/ffd_engine.h"
#include "models/facial_features_models.h"

using namespace ffd_train;

// Stand-in tables: the stored structure with placeholder features whose
// scales span 0 to 3, so that the detector computes the same code planes as
// with the trained tables. Only their geometry is used here.
namespace {
ffd_feature_entry_t stub_eye_features[ffd_layout::kEyeFeatures];
ffd_feature_entry_t stub_mouth_features[ffd_layout::kMouthFeatures];
uint8_t stub_luts[ffd_layout::kEyeFeatures * 256];
int32_t stub_weights[ffd_layout::kEyeFeatures];
bool init_stubs()
{
    for (int i = 0; i < ffd_layout::kEyeFeatures; ++i) {
        stub_eye_features[i] = {0, 0, i % 4};
        stub_weights[i] = 1;
    }
    for (int i = 0; i < ffd_layout::kMouthFeatures; ++i) stub_mouth_features[i] = {0, 0, i % 3};
    return true;
}
const bool stubs_ready = init_stubs();
}  // namespace

ffd_model_table_t ffd_eye_model_table()
{
    return {ffd_layout::kEyeHeight, ffd_layout::kEyeWidth, ffd_layout::kEyeAnchorX, ffd_layout::kEyeAnchorY,
            ffd_layout::kEyeYMin, ffd_layout::kEyeYMax, ffd_layout::kEyeXMin, ffd_layout::kEyeXMax,
            ffd_layout::kEyeStages, ffd_layout::kEyeStageFeatures, ffd_layout::kEyeStageThresholds,
            ffd_layout::kEyeBufferWidth, stub_eye_features, stub_luts, stub_weights, 0, 0};
}
ffd_model_table_t ffd_mouth_corner_model_table()
{
    return {ffd_layout::kMouthHeight, ffd_layout::kMouthWidth, ffd_layout::kMouthAnchorX, ffd_layout::kMouthAnchorY,
            ffd_layout::kMouthYMin, ffd_layout::kMouthYMax, ffd_layout::kMouthXMin, ffd_layout::kMouthXMax,
            ffd_layout::kMouthStages, ffd_layout::kMouthStageFeatures, ffd_layout::kMouthStageThresholds,
            ffd_layout::kMouthBufferWidth, stub_mouth_features, stub_luts, stub_weights, 0, 0};
}

namespace {

struct Options {
    std::string data_dir = TEZ_DATA_DIR;
    std::string out_dir = "models";
    int threads = 8;
    uint32_t seed = 20261226;
    int copies = 4, native_copies = 2;
    // Copies of the faces_5pt faces turned to one side and of those turned
    // 45 to 60 degrees (head poses 2 and 4, 1 and 5); 0: `copies`.
    int turned_copies = 0, profile_copies = 0;
    // Whether those turned copies train the mouth corner too (else the eye only).
    bool turned_mouth = true;
    // Copies of the BioID frames, whose marks are pupils (0: `copies`).
    int bioid_copies = 0;
    // Own-size copies of the BioID frames (0: `native_copies`); their shrunk
    // copies stay as many as without it.
    int bioid_native_copies = 0;
    // > 0: boxes under the face detector's spread are never smaller than
    // this many pixels (its window): those of faces below it are drawn with
    // the spread of the next bin, whose boxes the floor does not touch, and
    // then raised to the floor about their centre, as the detector reports
    // them.
    double box_floor = 0;
    // The eye's training point moved this many work-buffer pixels away from
    // the face's middle (to the image's left for the image-left eye), to
    // widen found pairs that come out narrow. The prior stays the true mean
    // place.
    double eye_shift_out = 0;
    // The same upwards, for found points that lie below the marks at every
    // size (the mean offsets tez-eval-ffd prints).
    double eye_shift_up = 0;
    // The faces_5pt training faces' eye marks moved this many eye distances
    // up the face (along the normal of the eye line) for the eye model only:
    // they lie some 0.2-0.35 px (about 0.01 eye distances) below the dark
    // pupil blob (tez-eval-ffd --marks), where BioID marks the pupil. The
    // prior follows the moved marks.
    double faces5pt_eyes_up = 0;
    // The side range of the wide training boxes (+-2.5 sigma of a log-normal
    // draw), whose points may lie anywhere in their search range.
    double wide_side_low = 0.85, wide_side_high = 1.2;
    double degraded_share = 0.8;
    size_t limit = 0;  // first faces only, for a quick trial
    double positive_radius = 3.5, negative_distance = 5.0, last_negative_distance = 0;
    double own_size_positive_radius = 0;  // the positive radius of the own-size copies (0: positive_radius)
    bool negative_disc = false;
    double min_eye_distance = 10, max_eye_distance = 30;  // of the shrunk copies
    double eye_last_keep = 0.85, mouth_last_keep = 0.85;
    size_t max_positives = 80000, max_negatives = 150000;
    int holdout_every = 0;  // > 0: faces_5pt training faces i with i % N == N - 1 are left out (validation)
    int bioid_holdout_every = 0;  // the same for the BioID training frames
    DetectorSpread spread = default_detector_spread();
};

// Source point -> work-buffer point under the mapping that the warp really
// followed (the detector's reduced point pairs, centres rounded as the
// Foundation rounds them), so that the landmark is where the warped pixels
// show it.
Point2 source_to_buffer(const int32_t w[8], Point2 s)
{
    double dx = double(w[4] - w[6]), dy = double(w[5] - w[7]);
    double ex = double(w[2] - w[0]), ey = double(w[3] - w[1]);
    double dd = dx * dx + dy * dy, a = -(dx * ex + dy * ey), b = dx * ey - dy * ex;
    double csx = double((int64_t(w[0]) + w[2] + 1) >> 1), csy = double((int64_t(w[1]) + w[3] + 1) >> 1);
    double cdx = double((int64_t(w[4]) + w[6] + 1) >> 1), cdy = double((int64_t(w[5]) + w[7] + 1) >> 1);
    double k = dd / (a * a + b * b);
    double vx = s.x - csx, vy = s.y - csy;
    return {cdx + k * (a * vx - b * vy), cdy + k * (b * vx + a * vy)};
}

ffd_t* make_detector()
{
    tez_config config = {};
    config.version = {1, 0, 1, 0, nullptr};
    ffd_t* ffd = nullptr;
    if (create_face_feature_detector(&config, &ffd) != tez_success) {
        std::fprintf(stderr, "cannot create the detector\n");
        std::exit(1);
    }
    return ffd;
}

// The box of copy `c` of a face whose eye distance is now `ed`. Copy 0 (the
// face at its own size): the reference box, the box face detection reports
// for the true eyes, within 2% of its side and place, the face turned in it
// by a few degrees. The other copies (a second one at its own size, then the
// shrunk ones), two in three: the face detector's spread as measured for that eye distance
// (tez-eval-ffd --spread: centre and side drawn about their medians with
// their sigma); the third: a wide spread that puts the point anywhere in its
// search range (centre 8% of the side across, 14% up to 6% down, side 0.85
// to 1.2 times), so that the cascades learn the image and not the box. The
// shrunk copies' faces turn in their box by up to 15 degrees either way
// (what a detector that reports 30-degree steps misses).
constexpr double kMissedTilt = 15;

FaceBox training_box(const FaceSample& s, int c, double ed, const Options& opt, std::mt19937& rng)
{
    const DetectorSpread& spread = opt.spread;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> n(0.0, 1.0);
    const double roll =
        std::atan2(s.eye_right.y - s.eye_left.y, s.eye_right.x - s.eye_left.x) * 180 / 3.14159265358979;
    if (c == 0) {
        const double sx = 0.02 * (2 * u(rng) - 1), sy = 0.02 * (2 * u(rng) - 1), scale = 0.98 + 0.04 * u(rng);
        const double tilt = std::clamp(5 * n(rng), -kMissedTilt, kMissedTilt);
        FaceBox box = face_box_from_eyes(s.eye_left, s.eye_right, sx, sy, scale);
        box.rip = int32_t(std::lround(roll - tilt));
        return box;
    }
    if ((c - 1) % 3 != 2) {
        if (opt.box_floor <= 0)
            return face_box_with_spread(s.eye_left, s.eye_right, spread.bin[spread_bin(ed)], kMissedTilt, rng);
        const int bin = std::max(1, spread_bin(ed));
        return face_box_with_spread(s.eye_left, s.eye_right, spread.bin[bin], kMissedTilt, rng, opt.box_floor);
    }
    BinSpread wide;
    wide.across = {0.0, 0.08 / 2.5};
    wide.down = {-0.04, 0.10 / 2.5};
    wide.log_side = {std::log(std::sqrt(opt.wide_side_low * opt.wide_side_high)),
                     std::log(opt.wide_side_high / opt.wide_side_low) / 2 / 2.5};
    return face_box_with_spread(s.eye_left, s.eye_right, wide, kMissedTilt, rng);
}

// Warped faces of one landmark: each face, mirrored too, in `copies`
// copies: the first `face_native_copies` at its own size and clean, the others
// shrunk to an eye distance of 10 to 30 pixels (never grown) and four in five
// degraded (degrade.h), each under its own box (training_box). Work is split by face index and
// every face draws from its own generator, so any thread count gives the
// same instances. The mean landmark place in the frame is the model's prior.
InstanceSet build_instances(const std::vector<FaceSample>& faces, const std::vector<int>& face_copies,
                            const std::vector<int>& face_native_copies, uint32_t mask, bool mouth, const Options& opt,
                            Point2* prior)
{
    std::vector<std::vector<Instance>> per(faces.size());
    std::vector<Point2> frame_sum(faces.size());
    int W2 = 0, H2 = 0, left = 0, top = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < opt.threads; ++t) {
        pool.emplace_back([&, t] {
            ffd_t* ffd = make_detector();
            ffd->active_mask = mask;
            for (size_t i = t; i < faces.size(); i += opt.threads) {
                Gray img;
                if (!load_gray(faces[i].path, &img)) continue;
                std::mt19937 rng(opt.seed * 1000003u + uint32_t(i));
                std::uniform_real_distribution<double> u(0.0, 1.0);
                for (int c = 0; c < face_copies[i]; ++c) {
                    const double target = opt.min_eye_distance + (opt.max_eye_distance - opt.min_eye_distance) * u(rng);
                    const bool native = c < face_native_copies[i];
                    const bool degraded = !native && u(rng) < opt.degraded_share;
                    SmallFace f = make_small_face(img, faces[i], native ? 1e9 : target, rng, degraded);
                    for (int flip = 0; flip < 2; ++flip) {
                        FaceSample s = f.sample;
                        Gray g = f.image;
                        if (flip) mirror(&g, &s);
                        FaceBox box = training_box(s, c, f.eye_distance, opt, rng);
                        int32_t corners[4];
                        rotate_face_corners(box.rect, box.rip, corners);
                        tez_point p1, p2;
                        if (ffd_prepare_frame(ffd, g.pixels.data(), g.width, g.height, corners, &p1, &p2) !=
                            tez_success)
                            continue;
                        const ffd_workspace_t* ws = ffd->workspace;
                        Instance in;
                        size_t P = size_t(ws->W2) * ws->H2;
                        in.planes.assign(ws->planes, ws->planes + kPlanes * P);
                        Point2 truth = source_to_buffer(ffd->warp_points, mouth ? s.mouth_left : s.eye_left);
                        in.tx = mouth ? truth.x : truth.x - opt.eye_shift_out;
                        in.ty = mouth ? truth.y : truth.y - opt.eye_shift_up;
                        in.own_size = native;
                        frame_sum[i].x += truth.x;
                        frame_sum[i].y += truth.y;
                        per[i].push_back(std::move(in));
                    }
                }
            }
            if (t == 0) {
                W2 = ffd->W2;
                H2 = ffd->H2;
                left = ffd->left;
                top = ffd->top;
            }
            ffd_destroy(ffd);
        });
    }
    for (std::thread& th : pool) th.join();
    InstanceSet set;
    set.W2 = W2;
    set.H2 = H2;
    double sx = 0, sy = 0;
    for (size_t i = 0; i < per.size(); ++i) {
        sx += frame_sum[i].x;
        sy += frame_sum[i].y;
        for (Instance& in : per[i]) set.items.push_back(std::move(in));
    }
    const double n = double(std::max<size_t>(1, set.items.size()));
    *prior = {sx / n + left, sy / n + top};
    return set;
}

// A stored model's structure, its windows placed in the work buffer that the
// detector prepares for `mask`.
ModelSpec spec_of(const char* name, const ffd_model_table_t& t, uint32_t mask, std::vector<double> keep_rates,
                  const int (&stored_scale)[kPlanes])
{
    ffd_t* ffd = make_detector();
    ffd->active_mask = mask;
    if (!ffd_prepare(ffd)) std::exit(1);
    const int left = ffd->left, top = ffd->top;
    ModelSpec s = {name, t.height, t.width, t.anchor_x, t.anchor_y,
                   t.x_min - left - t.anchor_x, t.x_max - left - t.anchor_x,
                   t.y_min - top - t.anchor_y, t.y_max - top - t.anchor_y,
                   {t.stage_num_features, t.stage_num_features + t.num_stages},
                   {t.stage_thresholds, t.stage_thresholds + t.num_stages},
                   std::move(keep_rates), {stored_scale[0], stored_scale[1], stored_scale[2]}};
    ffd_destroy(ffd);
    return s;
}

// The model file of a trained cascade (payload as facial_features_models.h
// lays it out).
bool write_table(const std::string& path, uint16_t layout_id, const ModelSpec& spec, const TrainedModel& m,
                 int ref_width, Point2 prior)
{
    std::vector<const TrainedFeature*> fs;
    for (const TrainedStage& st : m.stages)
        for (const TrainedFeature& f : st.features) fs.push_back(&f);
    std::vector<uint8_t> payload(ffd_layout::payload_bytes(int32_t(fs.size())));
    const int32_t place[2] = {int32_t(std::lround(prior.x)), int32_t(std::lround(prior.y))};
    uint8_t* out = payload.data();
    std::memcpy(out, place, sizeof place);
    out += ffd_layout::kPriorBytes;
    for (const TrainedFeature* f : fs) {
        const ffd_feature_entry_t e = {f->row * spec.W + f->col, f->row * ref_width + f->col,
                                       spec.stored_scale[f->plane]};
        std::memcpy(out, &e, sizeof e);
        out += sizeof e;
    }
    for (const TrainedFeature* f : fs) {
        const int32_t w = f->weight;
        std::memcpy(out, &w, sizeof w);
        out += sizeof w;
    }
    for (const TrainedFeature* f : fs) {
        for (int c = 0; c < 256; ++c) out[c] = uint8_t(f->lut[c]);
        out += 256;
    }
    const uint32_t dims[4] = {uint32_t(fs.size()), uint32_t(spec.H), uint32_t(spec.W), uint32_t(ref_width)};
    if (!tez_tools::write_model_file(path, layout_id, dims, payload.data(), payload.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

bool uses_scale(const ModelSpec& spec, const TrainedModel& m, int scale)
{
    for (const TrainedStage& st : m.stages)
        for (size_t i = 0; i + 1 < st.features.size(); ++i)
            if (spec.stored_scale[st.features[i].plane] == scale) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--data") opt.data_dir = v;
        else if (k == "--out") opt.out_dir = v;
        else if (k == "--threads") opt.threads = std::atoi(v.c_str());
        else if (k == "--seed") opt.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        else if (k == "--copies") opt.copies = std::atoi(v.c_str());
        else if (k == "--native-copies") opt.native_copies = std::atoi(v.c_str());
        else if (k == "--turned-copies") opt.turned_copies = std::atoi(v.c_str());
        else if (k == "--profile-copies") opt.profile_copies = std::atoi(v.c_str());
        else if (k == "--turned-mouth") opt.turned_mouth = std::atoi(v.c_str()) != 0;
        else if (k == "--bioid-copies") opt.bioid_copies = std::atoi(v.c_str());
        else if (k == "--bioid-native-copies") opt.bioid_native_copies = std::atoi(v.c_str());
        else if (k == "--box-floor") opt.box_floor = std::atof(v.c_str());
        else if (k == "--eye-shift-out") opt.eye_shift_out = std::atof(v.c_str());
        else if (k == "--eye-shift-up") opt.eye_shift_up = std::atof(v.c_str());
        else if (k == "--faces5pt-eyes-up") opt.faces5pt_eyes_up = std::atof(v.c_str());
        else if (k == "--wide-side-low") opt.wide_side_low = std::atof(v.c_str());
        else if (k == "--wide-side-high") opt.wide_side_high = std::atof(v.c_str());
        else if (k == "--degraded-share") opt.degraded_share = std::atof(v.c_str());
        else if (k == "--limit") opt.limit = size_t(std::atol(v.c_str()));
        else if (k == "--positive-radius") opt.positive_radius = std::atof(v.c_str());
        else if (k == "--own-size-positive-radius") opt.own_size_positive_radius = std::atof(v.c_str());
        else if (k == "--negative-distance") opt.negative_distance = std::atof(v.c_str());
        else if (k == "--negative-disc") opt.negative_disc = std::atoi(v.c_str()) != 0;
        else if (k == "--last-negative-distance") opt.last_negative_distance = std::atof(v.c_str());
        else if (k == "--min-eye-distance") opt.min_eye_distance = std::atof(v.c_str());
        else if (k == "--max-eye-distance") opt.max_eye_distance = std::atof(v.c_str());
        else if (k == "--holdout-every") opt.holdout_every = std::atoi(v.c_str());
        else if (k == "--bioid-holdout-every") opt.bioid_holdout_every = std::atoi(v.c_str());
        else if (k == "--eye-last-keep") opt.eye_last_keep = std::atof(v.c_str());
        else if (k == "--max-positives") opt.max_positives = size_t(std::atol(v.c_str()));
        else if (k == "--max-negatives") opt.max_negatives = size_t(std::atol(v.c_str()));
        else if (k == "--mouth-last-keep") opt.mouth_last_keep = std::atof(v.c_str());
        else if (k == "--spread") {
            if (!read_detector_spread(v, &opt.spread)) {
                std::fprintf(stderr, "cannot read the face detector's spread from %s\n", v.c_str());
                return 1;
            }
        }
        else {
            std::fprintf(stderr, "usage: tez-train-ffd [--data DIR] [--out MODELS_DIR] [--threads N] [--seed S] "
                                 "[--copies C] [--native-copies N] [--turned-copies C] [--profile-copies C] [--turned-mouth 0|1] [--bioid-copies C] [--bioid-native-copies N] "
                                 "[--box-floor PIXELS] [--eye-shift-out PIXELS] [--eye-shift-up PIXELS] [--faces5pt-eyes-up EYE_DISTANCES] [--wide-side-low S] [--wide-side-high S] [--degraded-share P] [--limit FACES] [--positive-radius R] [--own-size-positive-radius R] "
                                 "[--negative-distance D] [--last-negative-distance D] [--negative-disc 0|1] "
                                 "[--min-eye-distance D] [--max-eye-distance D] [--eye-last-keep P] [--mouth-last-keep P] "
                                 "[--max-positives N] [--max-negatives N] [--holdout-every N] [--bioid-holdout-every N] [--spread FILE]\n");
            return 2;
        }
    }
    (void)stubs_ready;
    // The wide boxes' side is drawn on a log scale between the two.
    if (!(opt.wide_side_low > 0 && opt.wide_side_high > opt.wide_side_low)) {
        std::fprintf(stderr, "--wide-side-low must be above 0 and below --wide-side-high\n");
        return 2;
    }
    std::vector<FaceSample> faces = load_faces_5pt(opt.data_dir, "training.txt");
    faces = validation_split(faces, opt.holdout_every, false);
    std::vector<FaceSample> bioid = validation_split(load_bioid(opt.data_dir, false), opt.bioid_holdout_every, false);
    if (opt.limit) {
        if (faces.size() > opt.limit) faces.resize(opt.limit);
        if (bioid.size() > opt.limit / 10) bioid.resize(opt.limit / 10);
    }
    int yale_used = 0, yale_left_out = 0;
    std::vector<FaceSample> yale = load_yale_b(opt.data_dir, &yale_used, &yale_left_out);
    if (opt.limit && yale.size() > opt.limit / 20) yale.resize(opt.limit / 20);
    std::printf("%zu faces_5pt training faces, %zu BioID training frames, %zu Yale B crops of %d training persons "
                "(%d left out: eyes not found)\n",
                faces.size(), bioid.size(), yale.size(), yale_used, yale_left_out);
    if (faces.empty()) {
        std::fprintf(stderr, "no training data under %s\n", opt.data_dir.c_str());
        return 1;
    }
    TrainOptions topt;
    topt.threads = opt.threads;
    topt.positive_radius = opt.positive_radius;
    topt.own_size_positive_radius = opt.own_size_positive_radius;
    topt.negative_distance = opt.negative_distance;
    topt.negative_disc = opt.negative_disc;
    topt.last_negative_distance = opt.last_negative_distance;
    topt.max_positives = opt.max_positives;
    topt.max_negatives = opt.max_negatives;
    std::mt19937 rng(opt.seed);

    // Copies per face: turned faces_5pt faces and the BioID frames as the
    // options weigh them, the rest `copies`.
    auto copies_of = [&](const FaceSample& f, bool turned_too) {
        const int pose = f.head_pose;
        const int turned = !turned_too ? 0
                         : pose == 2 || pose == 4 ? opt.turned_copies
                         : pose == 1 || pose == 5 ? opt.profile_copies
                                                  : 0;
        return turned > 0 ? turned : opt.copies;
    };
    std::vector<int> eye_copies, mouth_copies;
    for (const FaceSample& f : faces) {
        eye_copies.push_back(copies_of(f, true));
        mouth_copies.push_back(copies_of(f, opt.turned_mouth));
    }
    // Own-size copies per face, as many for every face but the BioID frames.
    std::vector<int> eye_native(eye_copies.size(), opt.native_copies);
    std::vector<int> mouth_native(mouth_copies.size(), opt.native_copies);
    const int bioid_native = opt.bioid_native_copies > 0 ? opt.bioid_native_copies : opt.native_copies;
    for (size_t i = 0; i < bioid.size(); ++i) {
        eye_copies.push_back((opt.bioid_copies > 0 ? opt.bioid_copies : opt.copies) + bioid_native - opt.native_copies);
        eye_native.push_back(bioid_native);
    }
    for (size_t i = 0; i < yale.size(); ++i) {
        eye_copies.push_back(opt.copies);
        eye_native.push_back(opt.native_copies);
    }
    std::vector<FaceSample> eye_faces = faces;
    if (opt.faces5pt_eyes_up != 0) {
        for (FaceSample& f : eye_faces) {
            const double ux = opt.faces5pt_eyes_up * (f.eye_right.y - f.eye_left.y);
            const double uy = -opt.faces5pt_eyes_up * (f.eye_right.x - f.eye_left.x);
            f.eye_left = {f.eye_left.x + ux, f.eye_left.y + uy};
            f.eye_right = {f.eye_right.x + ux, f.eye_right.y + uy};
        }
    }
    eye_faces.insert(eye_faces.end(), bioid.begin(), bioid.end());
    eye_faces.insert(eye_faces.end(), yale.begin(), yale.end());
    // Scale 3 reads block size 5 on eyes (so the detector computes it); the
    // mouth's scale 2 reads the same plane.
    ModelSpec es = spec_of("eye", ffd_eye_model_table(), FFD_EYE_MASK, {0.995, 0.98, opt.eye_last_keep}, {0, 1, 3});
    TrainedModel eye;
    Point2 eye_prior, mouth_prior;
    {
        InstanceSet set = build_instances(eye_faces, eye_copies, eye_native, FFD_EYE_MASK, false, opt, &eye_prior);
        std::printf("eye: %zu warped faces, buffer %d x %d, mean place (%.2f, %.2f) of the frame\n", set.items.size(),
                    set.W2, set.H2, eye_prior.x, eye_prior.y);
        eye = train_cascade(es, set, topt, rng);
    }
    ModelSpec ms = spec_of("mouth corner", ffd_mouth_corner_model_table(), FFD_MOUTH_MASK,
                           {0.998, 0.995, 0.98, opt.mouth_last_keep}, {0, 1, 2});
    TrainedModel mouth;
    {
        InstanceSet set = build_instances(faces, mouth_copies, mouth_native, FFD_MOUTH_MASK, true, opt, &mouth_prior);
        std::printf("mouth: %zu warped faces, buffer %d x %d, mean place (%.2f, %.2f) of the frame\n",
                    set.items.size(), set.W2, set.H2, mouth_prior.x, mouth_prior.y);
        mouth = train_cascade(ms, set, topt, rng);
    }
    // The detector computes block size 5 only when some eye feature reads
    // scale 3; the mouth's scale 2 reads that plane too.
    if (!uses_scale(es, eye, 3)) {
        std::fprintf(stderr, "no eye feature reads block size 5; the code planes would differ\n");
        return 1;
    }
    const bool written =
        write_table(opt.out_dir + "/facial_features_eye.bin", tez_layout_ffd_eye_cascade, es, eye,
                    ffd_layout::kEyeBufferWidth, eye_prior) &&
        write_table(opt.out_dir + "/facial_features_mouth.bin", tez_layout_ffd_mouth_cascade, ms, mouth,
                    ffd_layout::kMouthBufferWidth, mouth_prior);
    return written ? 0 : 1;
}
