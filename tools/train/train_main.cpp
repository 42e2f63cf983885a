// tez-train: trains the five independent face cascades from the public data
// and writes the model file models/face_detection_cascades.bin. Deterministic
// for a seed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <array>
#include <string>

#include "benchmarks.h"
#include "bootstrap.h"
#include "degrade.h"
#include "cascade_writer.h"
#include "find_eyes.h"
#include "support/imageio.h"
#include "parallel.h"
#include "tez.h"

namespace {

using namespace train;

struct Options {
    std::string out = "face_detection_cascades.bin";
    uint64_t seed = 20261226;
    std::vector<int> only_models;  // empty: all
    double size_factor = 16.0;     // scales the sample counts (smaller for quick runs)
    std::string dump;              // montages of cut positives, to check the geometry
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Share of the calibration windows each stage keeps. A face offers many
// windows (positions, levels) and needs only three of them to pass, so each
// stage gives up some windows for far fewer false ones. The last stage's
// share is then chosen on the validation benchmark (choose_operating_points).
double kRecall[kStages] = {0.99, 0.985, 0.98, 0.97, 0.93};
double kTiltRecall[kStages] = {0.985, 0.98, 0.97, 0.95, 0.85};
double kProfileRecall[kStages] = {0.95, 0.9, 0.8, 0.7, 0.5};

// The share of the stage's own negatives it may pass at most. The profile
// models run in six copies on fewer, noisier faces: their last stage is
// trained this strict, and validation then chooses how much of it to loosen.
// The first three stages see nearly every window: their caps bound the time
// a still image takes (the wider in-plane band would otherwise let half the
// windows through the first stage); at 30, 15 and 8% a 1280 x 720 image
// takes fewer instructions than with the tables before the band was widened.
double kMaxNegativePass[kStages] = {0.3, 0.15, 0.08, 0.05, 0.0001};
double kProfileMaxNegativePass[kStages] = {0.3, 0.15, 0.08, 0.05, 0.00001};

// The last stages decide the false detections: they learn from twice the
// bootstrapped windows.
double kNegativeFactor[kStages] = {1, 1, 1, 2, 2};

// In-plane half-band of the frontal models: the three angles of a pose and
// their quarter-turn copies lie 30 degrees apart, so each covers 15 degrees
// either way, and 5 more: a band's edge holds less than its middle, and at
// the ends of the searched range (+-135) no neighbour helps out. The profile
// models rest on a few hundred faces: a wider band or damaged copies cost
// them far more false detections than they gain faces, so they keep 8
// degrees and clean faces.
double kAngleBand = 20;
double kProfileAngleBand = 8;
// The +-30 models' band reaches this much further on its outer side: their
// quarter-turn copies are the last ones towards +-135, 15 degrees beyond
// their +-120, where the band's edge left -135 at 89% of the upright rate.
double kOuterBand = 10;
// Whether the frames and portraits around their faces are negative scenes a
// second time, turned by 15 to 45 degrees either way: a turned photograph
// shows its background turned, and the collars and shirts of turned frames
// made most of their false faces, where the upright frames made few.
bool kTurnedFaceScenes = true;
// How many turned copies of each of those frames and portraits: the first
// turns either way at random, each further one the other way from the one
// before, by its own angle. With one copy the held-out frames turned by +30
// degrees kept 23 false faces on collars (0.056 per frame), with three 18;
// with two the validation choice loosened the +-30 models and they made 29.
int kTurnedCopies = 3;
// Whether the profile models learn from the frames and portraits around
// their faces as negative scenes too (1), or from their background only, the
// face and a quarter of its side around it kept out (2): not by default;
// with the parts of frontal faces as negatives the upright profile model
// kept a third of the held-out UMIST profiles.
int kProfileFaceScenes = 0;

// Photometric damage on a share of the positives (blur, low resolution,
// grain, JPEG, gamma, contrast, side light), and Yale B's real lightings
// carried over onto a share of the frontal ones.
double kDamageShare = 0.5;
double kProfileDamageShare = 0;
double kYaleLightShare = 0.2;

void parse_list(const std::string& v, double* out) {
    size_t p = 0;
    for (int s = 0; s < kStages; ++s) {
        out[s] = std::stod(v.substr(p));
        p = v.find(',', p);
        if (p == std::string::npos) break;
        ++p;
    }
}

// Placement tolerance per stage: the coarse scan tries stage 0 on a 4-pixel
// grid (2 px away at worst) and stage 1 on even positions (1 px away), and
// the pyramid's levels lie 1.26 apart.
double kShift[kStages] = {2.0, 1.0, 0.5, 0.5, 0.5};

constexpr int kBioIdRepeat = 6;

struct PoseData {
    FaceSet faces;  // the images and all faces
    std::vector<Face> train, calibration;
};

// Yale B's lightings as multiplicative fields over the window: each
// training person's crop under one light divided by the same crop under the
// frontal light, cut as the model cuts its faces and smoothed so that only
// the light (shadow of nose and brow, one side dark) is carried over.
struct LightFields {
    std::vector<std::array<float, 1024>> fields;
};

LightFields light_fields(double rip) {
    LightFields lf;
    const FaceSet yale = load_yale_b(Split::training);
    std::map<std::string, int> frontal;  // person -> image of the frontal light
    for (size_t i = 0; i < yale.names.size(); ++i)
        if (yale.names[i].find("P00A+000E+00") != std::string::npos)
            frontal[yale.names[i].substr(0, yale.names[i].rfind('/'))] = static_cast<int>(i);
    for (const Face& f : yale.faces) {
        const std::string& name = yale.names[f.image];
        auto it = frontal.find(name.substr(0, name.rfind('/')));
        if (it == frontal.end() || it->second == f.image) continue;
        const GrayImage& lit = yale.images[f.image];
        const GrayImage& ref = yale.images[it->second];
        face_geometry::FaceBox b = f.box;
        b.angle -= rip;
        Plane field;
        field.width = field.height = 32;
        field.v.resize(1024);
        for (int v = 0; v < 32; ++v)
            for (int u = 0; u < 32; ++u) {
                double x, y;
                face_geometry::window_to_source(b, u + 0.5, v + 0.5, &x, &y);
                const int xi = std::min(lit.width - 1, std::max(0, static_cast<int>(x)));
                const int yi = std::min(lit.height - 1, std::max(0, static_cast<int>(y)));
                const size_t at = static_cast<size_t>(yi) * lit.width + xi;
                field.at(u, v) = (lit.pixels[at] + 8.0f) / (ref.pixels[at] + 8.0f);
            }
        gaussian_blur(field, 1.2);
        std::array<float, 1024> a;
        for (int k = 0; k < 1024; ++k) a[k] = std::min(2.5f, std::max(0.06f, field.v[k]));
        lf.fields.push_back(a);
    }
    return lf;
}

// Damages a positive patch in place; every draw is made whatever the
// outcome, so that the sample stream stays the same for any choice.
void damage_patch(uint8_t* patch, std::mt19937_64& rng, const LightFields* lf, double share) {
    std::uniform_real_distribution<double> u(0, 1);
    const bool damage = u(rng) < share;
    const bool light = lf && !lf->fields.empty() && u(rng) < kYaleLightShare;
    const size_t pick = rng();
    const bool flip = rng() & 1;
    std::mt19937_64 steps(rng());
    if (!damage && !light) return;
    Plane p;
    p.width = p.height = 32;
    p.v.assign(patch, patch + 1024);
    if (light) {
        const std::array<float, 1024>& f = lf->fields[pick % lf->fields.size()];
        for (int v = 0; v < 32; ++v)
            for (int x = 0; x < 32; ++x) p.at(x, v) *= f[v * 32 + (flip ? 31 - x : x)];
    }
    if (damage) degrade_random(p, steps, 1.0, true);
    const GrayImage g = to_gray(p);
    std::copy(g.pixels.begin(), g.pixels.end(), patch);
}

SampleSet positives(const PoseData& pd, const std::vector<Face>& faces, double rip, const Jitter& j,
                    const IntCascade& cascade, size_t count, uint64_t seed, const LightFields* lf, double damage) {
    SampleSet out;
    const size_t batch = 8192;
    for (size_t start = 0; out.size() < count && start < count * 50; start += batch) {
        std::vector<uint8_t> codes(batch * kPoints);
        std::vector<char> ok(batch);
        parallel_for(static_cast<int>(batch / 64), [&](int b) {
            for (size_t i = b * 64; i < (b + 1) * 64u; ++i) {
                std::mt19937_64 rng(seed * 1000003 + start + i);
                const Face& f = faces[rng() % faces.size()];
                uint8_t patch[32 * 32];
                cut_face_patch(pd.faces.images[f.image], f, rip, j, rng, patch);
                damage_patch(patch, rng, lf, damage);
                codes_of_patch(patch, codes.data() + i * kPoints);
                ok[i] = cascade.accepts_codes(codes.data() + i * kPoints);
            }
        });
        for (size_t i = 0; i < batch && out.size() < count; ++i)
            if (ok[i]) out.add(codes.data() + i * kPoints);
    }
    return out;
}

void dump_montage(const std::string& path, const PoseData& pd, double rip, uint64_t seed) {
    const int cols = 16, rows = 12;
    std::vector<uint8_t> img(cols * 32 * rows * 32);
    for (int k = 0; k < cols * rows; ++k) {
        std::mt19937_64 rng(seed + k);
        const Face& f = pd.train[rng() % pd.train.size()];
        uint8_t patch[32 * 32];
        cut_face_patch(pd.faces.images[f.image], f, rip, Jitter(), rng, patch);
        for (int v = 0; v < 32; ++v)
            std::copy(patch + v * 32, patch + v * 32 + 32,
                      img.begin() + ((k / cols) * 32 + v) * cols * 32 + (k % cols) * 32);
    }
    tezio::write_png(path, img.data(), cols * 32, rows * 32, 1);
}

void split_faces(PoseData& pd) {
    for (size_t i = 0; i < pd.faces.faces.size(); ++i)
        (pd.faces.faces[i].image % 10 == 3 ? pd.calibration : pd.train).push_back(pd.faces.faces[i]);
}

PoseData frontal_data() {
    PoseData pd;
    pd.faces = load_faces5pt(Split::training, {2, 3, 4}, false);
    // BioID's faces are the large ones that the pyramid shrinks several
    // times over (with the aliasing of nearest-neighbour levels); the crops
    // of faces_5pt hardly shrink. Repeating BioID balances the two.
    FaceSet bioid = load_bioid(Split::training);
    const size_t nb = bioid.faces.size();
    for (int r = 1; r < kBioIdRepeat; ++r)
        for (size_t i = 0; i < nb; ++i) bioid.faces.push_back(bioid.faces[i]);
    append(pd.faces, std::move(bioid));
    // Portraits of many more persons (ORL, Essex), eye points from the
    // library's own detectors.
    append(pd.faces, load_identities(Split::training));
    add_mirrors(pd.faces);
    split_faces(pd);
    return pd;
}

PoseData profile_data() {
    PoseData pd;
    pd.faces = load_faces5pt(Split::training, {1, 5}, true);
    append(pd.faces, load_umist(Split::training, 0.45));
    split_faces(pd);
    return pd;
}

// A trained cascade and what re-quantising its last stage needs.
struct ModelResult {
    IntCascade cascade;
    std::vector<WeakLearner> last;  // the last stage's real-valued learners
    SampleSet last_calibration;
};

ModelResult train_model(const ModelSpec& spec, const PoseData& pd, const std::vector<Scene>& scenes,
                        const Options& opt, uint64_t seed) {
    const auto t0 = std::chrono::steady_clock::now();
    const size_t npos = static_cast<size_t>(20000 * opt.size_factor);
    const size_t ncal = static_cast<size_t>(6000 * opt.size_factor);
    const size_t nneg_base = static_cast<size_t>(30000 * opt.size_factor);
    const LightFields lf = spec.rop ? LightFields() : light_fields(spec.rip);
    ModelResult result;
    IntCascade& cascade = result.cascade;
    for (int s = 0; s < kStages; ++s) {
        Jitter j;
        j.shift = kShift[s];
        j.scale = 1.13;
        j.angle = spec.rop ? kProfileAngleBand : kAngleBand;
        j.outer = spec.rop || !spec.rip ? 0 : kOuterBand;
        const uint64_t ss = seed * 31 + s;
        const size_t nneg = static_cast<size_t>(nneg_base * kNegativeFactor[s]);
        const double damage = spec.rop ? kProfileDamageShare : kDamageShare;
        SampleSet pos = positives(pd, pd.train, spec.rip, j, cascade, npos, ss * 3 + 1, &lf, damage);
        SampleSet cal = positives(pd, pd.calibration, spec.rip, j, cascade, ncal, ss * 3 + 2, &lf, damage);
        BootstrapStats bs;
        SampleSet neg;
        if (s == 0) {
            neg = random_negatives(scenes, nneg, ss * 3 + 3);
        } else {
            for (int phases = 1; phases <= 3; phases += 2) {
                bs = BootstrapStats();
                neg = bootstrap_negatives(scenes, cascade, nneg, phases, ss * 3 + 3, &bs);
                if (neg.size() >= nneg / 2) break;
            }
        }
        std::vector<WeakLearner> learners = boost_stage(pos, neg, spec.num_features[s]);
        cascade.stages.push_back(
            quantize_stage(learners, cal, (spec.rop ? kProfileRecall : spec.rip ? kTiltRecall : kRecall)[s],
                           spec.thresholds[s], neg, (spec.rop ? kProfileMaxNegativePass : kMaxNegativePass)[s]));
        const IntStage& st = cascade.stages.back();
        IntCascade only;
        only.stages.assign(1, st);
        size_t pp = 0, np = 0, cp = 0;
        for (size_t i = 0; i < cal.size(); ++i) cp += only.accepts_codes(cal.at(i));
        for (size_t i = 0; i < pos.size(); ++i) pp += only.accepts_codes(pos.at(i));
        for (size_t i = 0; i < neg.size(); ++i) np += only.accepts_codes(neg.at(i));
        std::printf("%s stage %d: %d features, calibration pass %.4f, pos %zu (pass %.4f), neg %zu (pass %.4f)",
                    spec.name, s, spec.num_features[s], cal.size() ? double(cp) / cal.size() : 0.0, pos.size(),
                    pos.size() ? double(pp) / pos.size() : 0.0, neg.size(), neg.size() ? double(np) / neg.size() : 0.0);
        if (s > 0)
            std::printf(", scenes: %.3g windows, %.3g accepted by stages 0-%d", bs.windows_scanned,
                        bs.windows_accepted, s - 1);
        std::printf(", %.0f s\n", seconds_since(t0));
        std::fflush(stdout);
        if (s == kStages - 1) {
            result.last = std::move(learners);
            result.last_calibration = std::move(cal);
        }
    }
    return result;
}

// Last-stage keep rates tried per family: frontal 0, frontal +-30, the
// three profile models (0: their trained point, below).
// The steps are fine where the budget binds: there one step of the frontal 0
// keep rate moves the false detections by half the budget.
const std::vector<double> kLastRecall[3] = {{0.6, 0.7, 0.76, 0.8, 0.81, 0.82, 0.83, 0.84, 0.85, 0.86, 0.88, 0.9},
                                            {0.45, 0.55, 0.65, 0.7, 0.725, 0.75, 0.775, 0.8, 0.825, 0.85, 0.9},
                                            {0, 0.6, 0.7, 0.8}};
constexpr int kFamilies = 3;
// False detections per validation scene allowed with every size searched
// (min_face_ratio 0): what the previous tables made on the same scenes
// (0.191; tez-eval --validation --models on the tables of commit 995cc44 as a
// model file), so that the rate rises at no more of them. At the defaults
// those tables made 0.116, but a choice at 0.097 there doubled the false
// detections in the held-out BioID frames turned by 30 degrees (0.127 per
// frame against 0.074 at 0.062), so the defaults keep to 0.07.
double kFalseBudget[2] = {0.07, 0.191};
constexpr uint64_t kValidationSeed = 20261228;
// The BioID training frames turned by -30 and +30 degrees (every fourth
// frame) are measured at the defaults beside the validation scenes, which
// hold few turned collars and shirts, where turned frames make their false
// faces. A budget of false detections per frame on them (0: none) is a
// choice of its own; by default they are only reported.
double kTiltedBudget = 0;

int family_of(int m) { return m == 0 ? 0 : m == 1 ? 1 : 2; }

// The validation scores of one choice: upright and turned scenes, at the
// defaults and at min_face_ratio 0.
struct Choice {
    Score upright[2], turned[2], tilted;
    int found() const { return upright[0].found + upright[1].found + turned[0].found + turned[1].found; }
    double fp(int z) const {
        return double(upright[z].false_pos + turned[z].false_pos) / (upright[z].images + turned[z].images);
    }
    // How far over the budgets (0 within both).
    double excess() const {
        const double e = std::max(0.0, fp(0) / kFalseBudget[0] - 1) + std::max(0.0, fp(1) / kFalseBudget[1] - 1);
        return kTiltedBudget > 0 ? e + std::max(0.0, tilted.fp_per_image() / kTiltedBudget - 1) : e;
    }
};

// Chooses the families' last-stage keep rates on the validation benchmark's
// ROC: the most faces found (upright and turned scenes, at the defaults and
// with every size searched, together) within both false-detection budgets,
// for the engine as it runs with all nine cascades and the quarter-turned
// copies; one family at a time with the others held, twice over.
void choose_operating_points(std::vector<ModelResult>& results, TrainedModel models[5], const std::vector<int>& trained) {
    const auto t0 = std::chrono::steady_clock::now();
    const PhotoBenchmark val = build_photo_benchmark(Split::training, kValidationSeed, 240, 80);
    std::vector<Frame> tilted;
    {
        FaceSet bioid = load_bioid(Split::training), fourth;
        for (const Face& f : bioid.faces) {
            if (f.image % 4) continue;
            Face g = f;
            g.image = static_cast<int>(fourth.images.size());
            fourth.images.push_back(bioid.images[f.image]);
            fourth.names.push_back(bioid.names[f.image]);
            fourth.faces.push_back(g);
        }
        for (double deg : {-30.0, 30.0})
            for (Frame& fr : frames_of(fourth, deg, false)) tilted.push_back(std::move(fr));
    }
    std::vector<IntStage> trained_last(5);
    for (int m : trained) trained_last[m] = results[m].cascade.stages.back();
    int pick[kFamilies] = {3, 3, 0};
    std::map<std::vector<int>, Choice> seen;
    auto apply = [&](const int p[kFamilies]) {
        for (int m : trained) {
            ModelResult& r = results[m];
            const ModelSpec& spec = kModelSpecs[m];
            const double keep = kLastRecall[family_of(m)][p[family_of(m)]];
            r.cascade.stages.back() = keep > 0 ? quantize_stage_sorted(r.last, r.last_calibration, keep,
                                                                       spec.thresholds[kStages - 1], {}, 1.0)
                                               : trained_last[m];
            models[m] = r.cascade.to_model();
        }
    };
    auto evaluate = [&](const int p[kFamilies]) {
        const std::vector<int> key(p, p + kFamilies);
        auto it = seen.find(key);
        if (it != seen.end()) return it->second;
        apply(p);
        face_cascade_model_t em[5];
        engine_models(models, em);
        Choice c;
        for (int z = 0; z < 2; ++z) {
            EngineSettings es;
            es.models = em;
            if (z) es.min_face_ratio = 0;
            c.upright[z] = score(val.upright, detect_all(val.upright, es));
            c.turned[z] = score(val.turned, detect_all(val.turned, es));
            if (!z) c.tilted = score(tilted, detect_all(tilted, es));
        }
        std::printf("| %.2f | %.3g | %s | %.1f%% / %.1f%% | %.1f%% / %.1f%% | %.3f | %.3f |", kLastRecall[0][p[0]],
                    kLastRecall[1][p[1]], p[2] ? std::to_string(kLastRecall[2][p[2]]).substr(0, 4).c_str() : "trained",
                    100 * c.upright[0].rate(), 100 * c.upright[1].rate(), 100 * c.turned[0].rate(),
                    100 * c.turned[1].rate(), c.fp(0), c.fp(1));
        std::printf(" %.1f%% | %.3f |\n", 100 * c.tilted.rate(), c.tilted.fp_per_image());
        std::fflush(stdout);
        return seen[key] = c;
    };
    std::printf("Validation benchmark (training side: %zu + %zu scenes), last-stage keep rates; found at the "
                "defaults / at min_face_ratio 0; budgets %.3f and %.3f false detections per scene; BioID +-30: %zu "
                "training frames turned by -30 and +30 degrees, at the defaults, budget %s:\n\n"
                "| frontal 0 | frontal 30 | profiles | upright found | turned found | FP / scene, defaults | "
                "FP / scene, ratio 0 | BioID +-30 found | FP / BioID +-30 frame |\n|---|---|---|---|---|---|---|---|---|\n",
                val.upright.size(), val.turned.size(), kFalseBudget[0], kFalseBudget[1], tilted.size(),
                kTiltedBudget > 0 ? std::to_string(kTiltedBudget).substr(0, 5).c_str() : "none");
    for (int pass = 0; pass < 2; ++pass)
        for (int fam = 0; fam < kFamilies; ++fam) {
            bool any = false;
            for (int m : trained) any = any || family_of(m) == fam;
            if (!any) continue;
            int best = pick[fam];
            Choice best_c = evaluate(pick);
            for (size_t c = 0; c < kLastRecall[fam].size(); ++c) {
                int p[kFamilies];
                std::copy(pick, pick + kFamilies, p);
                p[fam] = static_cast<int>(c);
                const Choice r = evaluate(p);
                const bool ok = r.excess() == 0, best_ok = best_c.excess() == 0;
                if ((ok && (!best_ok || r.found() > best_c.found())) || (!ok && !best_ok && r.excess() < best_c.excess())) {
                    best = static_cast<int>(c);
                    best_c = r;
                }
            }
            pick[fam] = best;
        }
    const Choice r = evaluate(pick);
    apply(pick);
    std::printf("\nchosen: frontal 0 %.2f, frontal 30 %.3g, profiles %s (validation upright %.1f%% / %.1f%%, turned "
                "%.1f%% / %.1f%%, FP / scene %.3f / %.3f), %.0f s\n",
                kLastRecall[0][pick[0]], kLastRecall[1][pick[1]],
                pick[2] ? std::to_string(kLastRecall[2][pick[2]]).substr(0, 4).c_str() : "trained",
                100 * r.upright[0].rate(), 100 * r.upright[1].rate(), 100 * r.turned[0].rate(), 100 * r.turned[1].rate(),
                r.fp(0), r.fp(1), seconds_since(t0));
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bool placeholder = false, choose = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--placeholder") placeholder = true;
        else if (a == "--find-eyes") return find_identity_eyes(next());
        else if (a == "--out") opt.out = next();
        else if (a == "--seed") opt.seed = std::stoull(next());
        else if (a == "--threads") thread_count() = std::max(1, std::stoi(next()));
        else if (a == "--model") {
            const std::string v = next();
            for (size_t p = 0; p != std::string::npos; p = v.find(',', p), p = p == std::string::npos ? p : p + 1)
                opt.only_models.push_back(std::stoi(v.substr(p)));
        }
        else if (a == "--size") opt.size_factor = std::stod(next());
        else if (a == "--dump") opt.dump = next();
        else if (a == "--recall") parse_list(next(), kRecall);
        else if (a == "--profile-recall") parse_list(next(), kProfileRecall);
        else if (a == "--tilt-recall") parse_list(next(), kTiltRecall);
        else if (a == "--max-neg") parse_list(next(), kMaxNegativePass);
        else if (a == "--profile-max-neg") parse_list(next(), kProfileMaxNegativePass);
        else if (a == "--no-choice") choose = false;
        else if (a == "--angle-band") kAngleBand = std::stod(next());
        else if (a == "--outer-band") kOuterBand = std::stod(next());
        else if (a == "--turned-scenes") kTurnedFaceScenes = std::stoi(next()) != 0;
        else if (a == "--turned-copies") kTurnedCopies = std::max(1, std::stoi(next()));
        else if (a == "--tilted-budget") kTiltedBudget = std::stod(next());
        else if (a == "--profile-face-scenes") kProfileFaceScenes = std::stoi(next());
        else if (a == "--damage") kDamageShare = std::stod(next());
        else if (a == "--false-budget") {
            const std::string v = next();
            kFalseBudget[0] = std::stod(v);
            kFalseBudget[1] = v.find(',') == std::string::npos ? kFalseBudget[0] : std::stod(v.substr(v.find(',') + 1));
        }
        else {
            std::fprintf(stderr,
                         "usage: tez-train [--out FILE] [--seed N] [--threads N] [--model K[,K...]] [--size F] "
                         "[--dump PNG] [--no-choice]\n"
                         "                 [--false-budget DEFAULTS[,RATIO0]] [--recall|--tilt-recall|--profile-recall|"
                         "--max-neg|--profile-max-neg S0,..,S4]\n"
                         "                 [--angle-band DEG] [--outer-band DEG] [--damage SHARE] [--profile-face-scenes 0|1|2]\n"
                         "                 [--turned-scenes 0|1] [--turned-copies N] [--tilted-budget FP_PER_FRAME]\n"
                         "       tez-train --placeholder --out FILE | --find-eyes FILE\n");
            return 2;
        }
    }
    TrainedModel models[5];
    if (placeholder) {
        for (int m = 0; m < 5; ++m) models[m] = rejecting_model(kModelSpecs[m]);
        return write_cascade_file(opt.out, models) ? 0 : 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<GrayImage> negatives = load_negatives(Split::training);
    FaceSet bioid = load_bioid(Split::training);
    std::vector<Scene> scenes;
    // Damaged twins of half the scenes: grain, JPEG blocks and blur make
    // false faces of their own, which the photographs will show.
    std::vector<GrayImage> damaged(negatives.size());
    parallel_for(static_cast<int>(negatives.size()), [&](int i) {
        std::mt19937_64 rng(opt.seed * 7777 + i);
        if (rng() % 2) return;
        Plane p = to_plane(negatives[i]);
        degrade_random(p, rng, 1.5, false);
        damaged[i] = to_gray(p);
    });
    for (const GrayImage& im : negatives) scenes.push_back({&im, false, 0, 0, 0});
    for (const GrayImage& im : damaged)
        if (im.width) scenes.push_back({&im, false, 0, 0, 0});
    const size_t plain_scenes = scenes.size();
    // Frames and portraits around their one face: office backgrounds, hair,
    // collars, and parts of the face itself.
    const FaceSet portraits = load_identities(Split::training);
    for (const FaceSet* set : {static_cast<const FaceSet*>(&bioid), &portraits})
        for (const Face& f : set->faces)
            scenes.push_back({&set->images[f.image], true, f.box.cx, f.box.cy, f.box.side});
    std::vector<GrayImage> turned_frames;
    std::vector<face_geometry::FaceBox> turned_boxes;
    if (kTurnedFaceScenes) {
        std::vector<std::pair<const GrayImage*, face_geometry::FaceBox>> sources;
        for (const FaceSet* set : {static_cast<const FaceSet*>(&bioid), &portraits})
            for (const Face& f : set->faces) sources.push_back({&set->images[f.image], f.box});
        const size_t n = sources.size(), copies = static_cast<size_t>(std::max(1, kTurnedCopies));
        turned_frames.resize(n * copies);
        turned_boxes.resize(n * copies);
        parallel_for(static_cast<int>(n), [&](int i) {
            std::mt19937_64 rng(opt.seed * 4409 + i);
            double deg = (15 + 30 * std::uniform_real_distribution<double>(0, 1)(rng)) * (rng() & 1 ? 1 : -1);
            for (size_t k = 0; k < copies; ++k) {
                if (k) {
                    std::mt19937_64 more(opt.seed * 4409 + k * 1000003 + i);
                    deg = (15 + 30 * std::uniform_real_distribution<double>(0, 1)(more)) * (deg > 0 ? -1 : 1);
                }
                std::vector<face_geometry::FaceBox> boxes(1, sources[i].second);
                turned_frames[k * n + i] = rotate_image(*sources[i].first, deg, &boxes);
                turned_boxes[k * n + i] = boxes[0];
            }
        });
        for (size_t i = 0; i < turned_frames.size(); ++i)
            scenes.push_back({&turned_frames[i], true, turned_boxes[i].cx, turned_boxes[i].cy, turned_boxes[i].side});
    }
    PoseData frontal = frontal_data(), profile = profile_data();
    std::printf("data: %zu scenes, frontal %zu/%zu faces, profile %zu/%zu faces, %.0f s\n", scenes.size(),
                frontal.train.size(), frontal.calibration.size(), profile.train.size(), profile.calibration.size(),
                seconds_since(t0));
    if (!opt.dump.empty()) {
        dump_montage(opt.dump + "_frontal.png", frontal, 0, opt.seed);
        dump_montage(opt.dump + "_frontal_m30.png", frontal, -30, opt.seed);
        dump_montage(opt.dump + "_profile.png", profile, 0, opt.seed);
        PoseData ids;
        ids.faces = load_identities(Split::training);
        ids.train = ids.faces.faces;
        dump_montage(opt.dump + "_identities.png", ids, 0, opt.seed);
        PoseData yale;
        yale.faces = load_yale_b(Split::training);
        yale.train = yale.faces.faces;
        dump_montage(opt.dump + "_yale.png", yale, 0, opt.seed);
        return 0;
    }
    std::vector<ModelResult> results(5);
    std::vector<int> trained;
    for (int m = 0; m < 5; ++m) {
        if (!opt.only_models.empty() &&
            std::find(opt.only_models.begin(), opt.only_models.end(), m) == opt.only_models.end()) {
            models[m] = rejecting_model(kModelSpecs[m]);
            continue;
        }
        const ModelSpec& spec = kModelSpecs[m];
        std::vector<Scene> profile_scenes(scenes.begin(), scenes.begin() + plain_scenes);
        if (kProfileFaceScenes)
            for (size_t i = plain_scenes; i < scenes.size(); ++i) {
                profile_scenes.push_back(scenes[i]);
                profile_scenes.back().clear_of_face = kProfileFaceScenes == 2;
            }
        results[m] = train_model(spec, spec.rop == 0 ? frontal : profile, spec.rop == 0 ? scenes : profile_scenes, opt,
                                 opt.seed * 17 + m);
        models[m] = results[m].cascade.to_model();
        trained.push_back(m);
    }
    if (choose) choose_operating_points(results, models, trained);
    if (!write_cascade_file(opt.out, models)) {
        std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
        return 1;
    }
    std::printf("wrote %s, %.0f s\n", opt.out.c_str(), seconds_since(t0));
    return 0;
}
