// tez-train: trains the five independent face cascades from the public data
// and writes models/face_detection_cascades.cpp. Deterministic for a seed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bootstrap.h"
#include "cascade_writer.h"
#include "imageio.h"
#include "parallel.h"
#include "tez.h"

namespace {

using namespace train;

struct Options {
    std::string out = "face_detection_cascades.cpp";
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
// stage gives up some windows for far fewer false ones. The profile and
// tilted models run in more copies and have fewer, noisier faces, hence
// stricter stages; the detection rates they reach are in models/README.md.
double kRecall[kStages] = {0.99, 0.985, 0.98, 0.97, 0.93};
double kTiltRecall[kStages] = {0.985, 0.98, 0.96, 0.93, 0.85};
double kProfileRecall[kStages] = {0.95, 0.9, 0.8, 0.7, 0.5};

// The share of the stage's own negatives it may pass at most.
double kMaxNegativePass[kStages] = {1, 1, 0.1, 0.05, 0.00001};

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

SampleSet positives(const PoseData& pd, const std::vector<Face>& faces, double rip, const Jitter& j,
                    const IntCascade& cascade, size_t count, uint64_t seed) {
    SampleSet out;
    const size_t batch = 8192;
    for (size_t start = 0; out.size() < count && start < count * 50; start += batch) {
        std::vector<uint8_t> codes(batch * kPoints);
        std::vector<char> ok(batch);
        parallel_for(static_cast<int>(batch / 64), [&](int b) {
            for (size_t i = b * 64; i < (b + 1) * 64u; ++i) {
                std::mt19937_64 rng(seed * 1000003 + start + i);
                const Face& f = faces[rng() % faces.size()];
                cut_face_window(pd.faces.images[f.image], f, rip, j, rng, codes.data() + i * kPoints);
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

IntCascade train_model(const ModelSpec& spec, const PoseData& pd, const std::vector<Scene>& scenes,
                       const Options& opt, uint64_t seed) {
    const auto t0 = std::chrono::steady_clock::now();
    const size_t npos = static_cast<size_t>(20000 * opt.size_factor);
    const size_t ncal = static_cast<size_t>(6000 * opt.size_factor);
    const size_t nneg = static_cast<size_t>(30000 * opt.size_factor);
    IntCascade cascade;
    for (int s = 0; s < kStages; ++s) {
        Jitter j;
        j.shift = kShift[s];
        j.scale = 1.13;
        j.angle = spec.rip ? 8 : 6;
        const uint64_t ss = seed * 31 + s;
        SampleSet pos = positives(pd, pd.train, spec.rip, j, cascade, npos, ss * 3 + 1);
        SampleSet cal = positives(pd, pd.calibration, spec.rip, j, cascade, ncal, ss * 3 + 2);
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
                           spec.thresholds[s], neg,
                           kMaxNegativePass[s]));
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
    }
    return cascade;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bool placeholder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--placeholder") placeholder = true;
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
        else {
            std::fprintf(stderr,
                         "usage: tez-train [--out FILE] [--seed N] [--threads N] [--model K[,K...]] [--size F] "
                         "[--dump PNG] | --placeholder --out FILE\n");
            return 2;
        }
    }
    TrainedModel models[5];
    if (placeholder) {
        for (int m = 0; m < 5; ++m) models[m] = rejecting_model(kModelSpecs[m]);
        return write_cascade_source(opt.out, models, "placeholder: every window rejected") ? 0 : 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<GrayImage> negatives = load_negatives(Split::training);
    FaceSet bioid = load_bioid(Split::training);
    std::vector<Scene> scenes;
    for (const GrayImage& im : negatives) scenes.push_back({&im, false, 0, 0, 0, 0});
    for (const Face& f : bioid.faces) {
        // Every window touching the face box grown by a quarter holds face.
        const double h = f.box.side * 0.625;
        scenes.push_back({&bioid.images[f.image], true, f.box.cx - h, f.box.cy - h, f.box.cx + h, f.box.cy + h});
    }
    PoseData frontal = frontal_data(), profile = profile_data();
    std::printf("data: %zu scenes, frontal %zu/%zu faces, profile %zu/%zu faces, %.0f s\n", scenes.size(),
                frontal.train.size(), frontal.calibration.size(), profile.train.size(), profile.calibration.size(),
                seconds_since(t0));
    if (!opt.dump.empty()) {
        dump_montage(opt.dump + "_frontal.png", frontal, 0, opt.seed);
        dump_montage(opt.dump + "_frontal_m30.png", frontal, -30, opt.seed);
        dump_montage(opt.dump + "_profile.png", profile, 0, opt.seed);
        return 0;
    }
    for (int m = 0; m < 5; ++m) {
        if (!opt.only_models.empty() &&
            std::find(opt.only_models.begin(), opt.only_models.end(), m) == opt.only_models.end()) {
            models[m] = rejecting_model(kModelSpecs[m]);
            continue;
        }
        const ModelSpec& spec = kModelSpecs[m];
        const IntCascade c = train_model(spec, spec.rop == 0 ? frontal : profile, scenes, opt, opt.seed * 17 + m);
        models[m] = c.to_model();
    }
    char recipe[160];
    std::snprintf(recipe, sizeof recipe, "tools/train/train_all.sh, seed %llu",
                  static_cast<unsigned long long>(opt.seed));
    if (!write_cascade_source(opt.out, models, recipe)) {
        std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
        return 1;
    }
    std::printf("wrote %s, %.0f s\n", opt.out.c_str(), seconds_since(t0));
    return 0;
}
