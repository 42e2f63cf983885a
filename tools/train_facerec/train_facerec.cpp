// Trainer of the built-in face recognition models: the eye refiner (boosted
// pixel-comparison ferns, BioID pupils), the decoy gallery (faces of training
// persons) and the support-vector model of match geometry (pairs of training
// persons). Persons are split between training and evaluation; the figures
// are measured on the evaluation persons through the library's interface.
//
//   tez-train-facerec DATA_DIR OUT_MODELS_DIR [threads]
//
// Deterministic: fixed seeds, work split by index, results merged in order.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "face_recognition/tez_face_recognition_internal.h"
#include "support/imageio.h"
#include "models/face_recognition_models.h"

// ---------------------------------------------------------------------------
// The model symbols the library reads, backed by storage the trainer fills.
namespace {
float g_anchor[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
float g_offset_y[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
float g_offset_x[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
float g_delta[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_BINS][4];
char g_decoys[FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE + 1];
}  // namespace
const eye_refiner_model_t eye_refiner_model = {g_anchor, g_offset_y, g_offset_x, g_delta};
const char* const decoy_features = g_decoys;
// The trained model is put on each evaluated handle; this one is never used.
const svm_model_t face_recognition_svm_model = {0, 0.0f, 30.0f, nullptr, nullptr, nullptr, nullptr, {0, 3, -1.5f, 2.25f}};

namespace {

int g_threads = 6;
double g_kappa_target = 2.0;

void parallel_for(int n, const std::function<void(int)>& body)
{
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < g_threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < n;) body(i);
        });
    for (auto& th : pool) th.join();
}

struct Gray {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

bool load_gray(const std::string& path, Gray& g)
{
    tezio::Image im;
    if (!tezio::read_image(path, im, 1)) return false;
    g.w = im.width;
    g.h = im.height;
    g.px = std::move(im.pixels);
    return true;
}

std::vector<std::string> list_dir(const std::string& dir, bool dirs)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] == '.') continue;
            const bool is_dir = e->d_type == DT_DIR;
            if (is_dir == dirs) out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------
// Eye refiner.

struct EyeSample {
    int image;
    float init[4];    // left x, left y, right x, right y (image-left eye first)
    float target[4];  // increments in the initial eye frame: left y, left x, right y, right x
};

void frame_target(const float* init, const float* truth, float* target)
{
    const float sx = (init[2] - init[0]) / 70.0f, sy = (init[3] - init[1]) / 70.0f;
    const float n = sx * sx + sy * sy;
    for (int e = 0; e < 2; ++e) {
        const float vx = truth[2 * e] - init[2 * e], vy = truth[2 * e + 1] - init[2 * e + 1];
        target[2 * e + 1] = (sx * vx + sy * vy) / n;   // along the eye line
        target[2 * e] = (-sy * vx + sx * vy) / n;      // across it
    }
}

uint8_t sample_pixel(const Gray& g, const float* init, int anchor, float u, float v)
{
    const float sx = (init[2] - init[0]) / 70.0f, sy = (init[3] - init[1]) / 70.0f;
    const float x = init[2 * anchor] + sx * u - sy * v, y = init[2 * anchor + 1] + sy * u + sx * v;
    const int col = int(std::min(std::max(x, 0.0f), float(g.w - 1)) + 0.5f);
    const int row = int(std::min(std::max(y, 0.0f), float(g.h - 1)) + 0.5f);
    return g.px[size_t(row) * g.w + col];
}

struct Fern {
    int anchor[10];
    float u[10], v[10];
};

int fern_bin(const Fern& f, const Gray& g, const float* init)
{
    uint8_t P[10];
    for (int j = 0; j < 10; ++j) P[j] = sample_pixel(g, init, f.anchor[j], f.u[j], f.v[j]);
    int bin = 0;
    for (int k = 0; k < 5; ++k)
        if (P[2 * k + 1] <= P[2 * k]) bin |= 1 << k;
    return bin;
}

struct BioIdSet {
    std::vector<Gray> images;
    std::vector<std::array<float, 4>> eyes;  // image-left eye first
    std::vector<int> is_eval;
};

BioIdSet load_bioid(const std::string& dir)
{
    BioIdSet s;
    for (int i = 0; i < 1521; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/BioID_%04d", dir.c_str(), i);
        FILE* f = std::fopen((std::string(name) + ".eye").c_str(), "r");
        if (!f) continue;
        char line[256];
        int lx, ly, rx, ry;
        bool ok = std::fgets(line, sizeof line, f) && std::fscanf(f, "%d %d %d %d", &lx, &ly, &rx, &ry) == 4;
        std::fclose(f);
        Gray g;
        if (!ok || !load_gray(std::string(name) + ".jpg", g)) continue;
        s.images.push_back(std::move(g));
        // The file's L is the person's left eye, on the image's right.
        s.eyes.push_back({float(rx), float(ry), float(lx), float(ly)});
        s.is_eval.push_back(i % 5 == 0);
    }
    return s;
}

// Starts around the true eyes: a common shift of sigma `common_sigma` eye
// distances and a shift of each eye of sigma `single_sigma`, clipped at 0.2.
std::vector<EyeSample> make_eye_samples(const BioIdSet& s, bool eval, int per_image, uint32_t seed, float common_sigma,
                                        float single_sigma)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> common(0.0f, common_sigma), single(0.0f, single_sigma);
    std::vector<EyeSample> out;
    for (int i = 0; i < int(s.images.size()); ++i) {
        if (bool(s.is_eval[i]) != eval) continue;
        const auto& e = s.eyes[i];
        const float d = std::hypot(e[2] - e[0], e[3] - e[1]);
        for (int k = 0; k < per_image; ++k) {
            EyeSample smp;
            smp.image = i;
            const float cx = common(rng) * d, cy = common(rng) * d;
            for (int c = 0; c < 4; ++c) {
                float n = std::clamp(single(rng), -0.2f, 0.2f) * d;
                smp.init[c] = e[c] + n + (c % 2 ? cy : cx);
            }
            frame_target(smp.init, e.data(), smp.target);
            out.push_back(smp);
        }
    }
    return out;
}

void train_eye_refiner(const BioIdSet& s, const std::vector<EyeSample>& samples)
{
    const int n = int(samples.size());
    std::vector<float> residual(size_t(n) * 4);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) residual[size_t(i) * 4 + c] = samples[i].target[c];
    const int kCandidates = 24;
    const float kShrink = 0.12f, kLambda = 30.0f;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> offset(-32.0f, 32.0f);
    std::vector<int> bins(size_t(n) * kCandidates);
    for (int f = 0; f < FR_REFINER_NUM_FERNS; ++f) {
        std::vector<Fern> cand(kCandidates);
        for (auto& c : cand)
            for (int j = 0; j < 10; ++j) {
                c.anchor[j] = int(rng() & 1);
                c.u[j] = offset(rng);
                c.v[j] = offset(rng);
            }
        parallel_for(kCandidates, [&](int k) {
            for (int i = 0; i < n; ++i)
                bins[size_t(k) * n + i] = fern_bin(cand[k], s.images[samples[i].image], samples[i].init);
        });
        int best = 0;
        double best_gain = -1.0;
        std::vector<double> best_sum;
        std::vector<int> best_count;
        for (int k = 0; k < kCandidates; ++k) {
            std::vector<double> sum(32 * 4, 0.0);
            std::vector<int> count(32, 0);
            for (int i = 0; i < n; ++i) {
                const int b = bins[size_t(k) * n + i];
                ++count[b];
                for (int c = 0; c < 4; ++c) sum[b * 4 + c] += residual[size_t(i) * 4 + c];
            }
            double gain = 0.0;
            for (int b = 0; b < 32; ++b)
                for (int c = 0; c < 4; ++c) gain += sum[b * 4 + c] * sum[b * 4 + c] / (count[b] + kLambda);
            if (gain > best_gain) {
                best_gain = gain;
                best = k;
                best_sum = sum;
                best_count = count;
            }
        }
        for (int j = 0; j < 10; ++j) {
            g_anchor[f][j] = float(cand[best].anchor[j]);
            g_offset_x[f][j] = cand[best].u[j];
            g_offset_y[f][j] = cand[best].v[j];
        }
        for (int b = 0; b < 32; ++b)
            for (int c = 0; c < 4; ++c)
                g_delta[f][b][c] = float(kShrink * best_sum[b * 4 + c] / (best_count[b] + kLambda));
        for (int i = 0; i < n; ++i) {
            const int b = bins[size_t(best) * n + i];
            for (int c = 0; c < 4; ++c) residual[size_t(i) * 4 + c] -= g_delta[f][b][c];
        }
    }
}

// Relative eye error (larger eye error over the true eye distance).
float eye_error(const float* p, const float* truth)
{
    const float d = std::hypot(truth[2] - truth[0], truth[3] - truth[1]);
    const float e0 = std::hypot(p[0] - truth[0], p[1] - truth[1]), e1 = std::hypot(p[2] - truth[2], p[3] - truth[3]);
    return std::max(e0, e1) / d;
}

void refine_points(const Gray& g, float* eyes, int iterations)
{
    for (int it = 0; it < iterations; ++it) {
        tez_point l{int(eyes[0]), int(eyes[1])}, r{int(eyes[2]), int(eyes[3])}, rl, rr;
        l.x = std::clamp(l.x, 0, g.w - 1);
        r.x = std::clamp(r.x, 0, g.w - 1);
        l.y = std::clamp(l.y, 0, g.h - 1);
        r.y = std::clamp(r.y, 0, g.h - 1);
        if (ubo_eye_refiner(g.px.data(), g.w, g.h, &l, &r, &rl, &rr) != tez_success) return;
        eyes[0] = float(rl.x);
        eyes[1] = float(rl.y);
        eyes[2] = float(rr.x);
        eyes[3] = float(rr.y);
    }
}

void report_eye_refiner(const BioIdSet& s, std::string& report)
{
    const std::vector<EyeSample> eval = make_eye_samples(s, true, 4, 99, 0.10f, 0.05f);
    int before10 = 0, after10 = 0, before25 = 0, after25 = 0;
    for (const auto& smp : eval) {
        const float* truth = s.eyes[smp.image].data();
        float p[4];
        std::copy(smp.init, smp.init + 4, p);
        refine_points(s.images[smp.image], p, 1);
        const float eb = eye_error(smp.init, truth), ea = eye_error(p, truth);
        before10 += eb <= 0.10f;
        before25 += eb <= 0.25f;
        after10 += ea <= 0.10f;
        after25 += ea <= 0.25f;
    }
    char line[512];
    const double n = double(eval.size());
    std::snprintf(line, sizeof line,
                  "eye refiner, BioID evaluation frames (every fifth, %d perturbed starts): error <= 0.10: %.1f%% -> "
                  "%.1f%%, <= 0.25: %.1f%% -> %.1f%%\n",
                  int(eval.size()), 100 * before10 / n, 100 * after10 / n, 100 * before25 / n, 100 * after25 / n);
    std::fputs(line, stdout);
    report += line;
}

// ---------------------------------------------------------------------------
// Identities.

struct Face {
    int person;   // global person index
    int dataset;  // 0 orl, 1 yaleB, 2 essex94, 3 essex95
    std::string path;
    Gray image;
    tez_point left, right;
    std::vector<uint8_t> feature;
};

struct Person {
    int dataset;
    std::string name;
    bool eval;
    std::vector<int> faces;
};

// Typical eye places of each set, refined by the library's refiner as an eye
// detector would place them.
void prior_eyes(int dataset, const Gray& g, float* e)
{
    static const float priors[4][4] = {
        {33.0f / 92, 48.0f / 112, 62.0f / 92, 48.0f / 112},
        {40.0f / 168, 46.0f / 192, 124.0f / 168, 46.0f / 192},
        {70.0f / 180, 97.0f / 200, 110.0f / 180, 97.0f / 200},
        {75.0f / 180, 83.0f / 200, 103.0f / 180, 83.0f / 200},
    };
    for (int c = 0; c < 4; ++c) e[c] = priors[dataset][c] * float(c % 2 ? g.h : g.w);
    refine_points(g, e, 3);
}

void load_identities(const std::string& root, std::vector<Person>& persons, std::vector<Face>& faces)
{
    struct Src {
        std::string dir;
        int dataset;
    };
    std::vector<Src> sources = {{root + "/orl", 0}, {root + "/yaleB", 1}};
    for (const char* sub : {"female", "male", "malestaff"}) sources.push_back({root + "/essex/faces94/" + sub, 2});
    sources.push_back({root + "/essex/faces95", 3});
    for (const auto& src : sources) {
        int index = 0;
        for (const auto& p : list_dir(src.dir, true)) {
            Person person{src.dataset, src.dir + "/" + p, (index++ % 2) == 1, {}};
            for (const auto& f : list_dir(person.name, false)) {
                Face face;
                face.person = int(persons.size());
                face.dataset = src.dataset;
                face.path = person.name + "/" + f;
                person.faces.push_back(int(faces.size()));
                faces.push_back(std::move(face));
            }
            persons.push_back(std::move(person));
        }
    }
    parallel_for(int(faces.size()), [&](int i) {
        Face& f = faces[i];
        if (!load_gray(f.path, f.image)) return;
        float e[4];
        prior_eyes(f.dataset, f.image, e);
        f.left = {std::clamp(int(e[0]), 0, f.image.w - 1), std::clamp(int(e[1]), 0, f.image.h - 1)};
        f.right = {std::clamp(int(e[2]), 0, f.image.w - 1), std::clamp(int(e[3]), 0, f.image.h - 1)};
    });
}

void extract_features(std::vector<Face>& faces)
{
    tez_config config{};
    config.version = {1, 0, 1, 0, "train"};
    parallel_for(int(faces.size()), [&](int i) {
        Face& f = faces[i];
        if (f.image.px.empty()) return;
        face_normalizer_t* nz = face_normalizer_create(&config);
        face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 1);
        if (nz && an && face_normalizer_run(nz, f.image.px.data(), f.image.w, f.image.h, &f.left, &f.right) == tez_success &&
            face_feature_analyzer_extract_feature(an, face_normalizer_get_result(nz)) == FEATURE_SIZE) {
            f.feature.assign(an->extracted_feature.feature, an->extracted_feature.feature + FEATURE_SIZE);
        }
        face_normalizer_destroy(nz);
        face_feature_analyzer_destroy(an);
    });
}

// ---------------------------------------------------------------------------
// Support-vector model.

void pair_feature(const std::vector<uint8_t>& query, const std::vector<uint8_t>& ref, float* out)
{
    std::vector<int16_t> q(FR_GF_KEY_POINT_SIZE * 16), r(FR_GF_KEY_POINT_SIZE * 16);
    unpack_feature(query.data(), q.data());
    unpack_feature(ref.data(), r.data());
    fr_match_pairs_t pairs;
    face_feature_analyzer_get_match_pair(q.data(), r.data(), &pairs);
    mark_unmatched_pairs(&pairs);
    svm_extract_feature(pairs.query_index_x, pairs.query_index_y, pairs.ref_index_x, pairs.ref_index_y, out);
}

struct TrainedSvm {
    std::vector<float> shift, scale, alpha, sv;
    float bias = 0.0f;
    svm_model_t model{};
    void bind()
    {
        model.num_support_vectors = int32_t(alpha.size());
        model.bias = bias;
        model.sigma = 30.0f;
        model.shift = shift.data();
        model.scale = scale.data();
        model.alpha = alpha.data();
        model.support_vectors = sv.data();
        const float t[4] = {0.0f, 3.0f, -1.5f, 2.25f};
        std::copy(t, t + 4, model.svm_thresholds);
    }
};

// Values as the generated tables hold them, so that evaluation sees the same.
float stored(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5g", v);
    return std::strtof(buf, nullptr);
}

// Dual coordinate ascent with second-order working-set selection (as in
// LIBSVM); label +1 different persons, -1 the same person.
void smo(const std::vector<float>& K, const std::vector<int>& y, int n, double C, std::vector<double>& a, double& rho)
{
    a.assign(n, 0.0);
    std::vector<double> G(n, -1.0);
    auto Q = [&](int i, int j) { return double(y[i] * y[j]) * K[size_t(i) * n + j]; };
    const double eps = 1e-3, tau = 1e-12;
    for (int iter = 0; iter < 200000; ++iter) {
        int i = -1;
        double gmax = -HUGE_VAL;
        for (int t = 0; t < n; ++t) {
            const bool up = (y[t] == 1 && a[t] < C) || (y[t] == -1 && a[t] > 0);
            if (up && -y[t] * G[t] >= gmax) {
                gmax = -y[t] * G[t];
                i = t;
            }
        }
        int j = -1;
        double gmin = HUGE_VAL, obj_min = HUGE_VAL;
        for (int t = 0; t < n; ++t) {
            const bool low = (y[t] == 1 && a[t] > 0) || (y[t] == -1 && a[t] < C);
            if (!low) continue;
            const double g = -y[t] * G[t];
            gmin = std::min(gmin, g);
            const double b = gmax - g;
            if (b > 0) {
                double aa = K[size_t(i) * n + i] + K[size_t(t) * n + t] - 2.0 * K[size_t(i) * n + t];
                if (aa <= 0) aa = tau;
                if (-(b * b) / aa <= obj_min) {
                    obj_min = -(b * b) / aa;
                    j = t;
                }
            }
        }
        if (i < 0 || j < 0 || gmax - gmin < eps) break;
        // Two-variable update.
        const double old_ai = a[i], old_aj = a[j];
        if (y[i] != y[j]) {
            double quad = Q(i, i) + Q(j, j) + 2 * Q(i, j);
            if (quad <= 0) quad = tau;
            const double delta = (-G[i] - G[j]) / quad, diff = a[i] - a[j];
            a[i] += delta;
            a[j] += delta;
            if (diff > 0 && a[j] < 0) { a[j] = 0; a[i] = diff; }
            else if (diff <= 0 && a[i] < 0) { a[i] = 0; a[j] = -diff; }
            if (diff > 0 && a[i] > C) { a[i] = C; a[j] = C - diff; }
            else if (diff <= 0 && a[j] > C) { a[j] = C; a[i] = C + diff; }
        } else {
            double quad = Q(i, i) + Q(j, j) - 2 * Q(i, j);
            if (quad <= 0) quad = tau;
            const double delta = (G[i] - G[j]) / quad, sum = a[i] + a[j];
            a[i] -= delta;
            a[j] += delta;
            if (sum > C && a[i] > C) { a[i] = C; a[j] = sum - C; }
            else if (sum <= C && a[j] < 0) { a[j] = 0; a[i] = sum; }
            if (sum > C && a[j] > C) { a[j] = C; a[i] = sum - C; }
            else if (sum <= C && a[i] < 0) { a[i] = 0; a[j] = sum; }
        }
        const double di = a[i] - old_ai, dj = a[j] - old_aj;
        for (int t = 0; t < n; ++t) G[t] += Q(t, i) * di + Q(t, j) * dj;
    }
    double sum = 0;
    int free_count = 0;
    double ub = HUGE_VAL, lb = -HUGE_VAL;
    for (int t = 0; t < n; ++t) {
        const double yg = y[t] * G[t];
        if (a[t] > 0 && a[t] < C) {
            sum += yg;
            ++free_count;
        } else if ((a[t] >= C && y[t] == -1) || (a[t] <= 0 && y[t] == 1)) {
            ub = std::min(ub, yg);
        } else {
            lb = std::max(lb, yg);
        }
    }
    rho = free_count ? sum / free_count : (ub + lb) / 2;
}

// The pairs the check is asked about: uncertain decisions of the comparison
// on galleries of training persons (3 faces per registered person), each
// query against the first three faces of the candidate. Label -1 when the
// candidate is the query's person.
struct CheckPair {
    int query, reference, label;
};

std::vector<CheckPair> collect_uncertain_pairs(const std::vector<Person>& persons, const std::vector<Face>& faces)
{
    struct Job {
        int dataset, round;
    };
    std::vector<Job> jobs;
    for (int ds = 0; ds < 4; ++ds)
        for (int round = 0; round < 3; ++round) jobs.push_back({ds, round});
    std::vector<std::vector<CheckPair>> found(jobs.size());
    // Rejects every candidate, so that the comparison's own verdict is left
    // out and only its decision counts.
    static float zero[SVM_DIM] = {}, one[SVM_DIM], alpha0 = 0.0f;
    std::fill(one, one + SVM_DIM, 1.0f);
    static const svm_model_t reject = {1, 1.0f, 30.0f, zero, one, &alpha0, zero, {0.0f, 3.0f, -1.5f, 2.25f}};
    parallel_for(int(jobs.size()), [&](int j) {
        const Job job = jobs[j];
        std::vector<int> tp;
        for (int p = 0; p < int(persons.size()); ++p) {
            int usable = 0;
            for (int f : persons[p].faces) usable += !faces[f].feature.empty();
            if (!persons[p].eval && persons[p].dataset == job.dataset && usable >= 4) tp.push_back(p);
        }
        if (tp.size() < 4) return;
        std::mt19937 rng(1000 + j);
        std::shuffle(tp.begin(), tp.end(), rng);
        const int registered = std::min<int>(20, int(tp.size()) * 2 / 3);
        tez_config config{};
        config.version = {1, 0, 1, 0, "train"};
        face_feature_analyzer_internal_t* an = face_feature_analyzer_create(&config, 300);
        face_feature_database_t* db = face_feature_database_create(&config, 300, FEATURE_SIZE);
        an->svm_model = &reject;
        std::vector<int> entry_face;  // database entry -> face
        std::vector<std::vector<int>> probes(tp.size());
        for (int k = 0; k < int(tp.size()); ++k) {
            std::vector<int> fs;
            for (int f : persons[tp[k]].faces)
                if (!faces[f].feature.empty()) fs.push_back(f);
            std::shuffle(fs.begin(), fs.end(), rng);
            int used = 0;
            for (int f : fs) {
                if (k < registered && used < 3) {
                    const face_feature_metadata_t m{int64_t(entry_face.size() + 1), k + 1, 0};
                    if (face_feature_database_add(db, &m, faces[f].feature.data(), FEATURE_SIZE) == tez_success) {
                        entry_face.push_back(f);
                        ++used;
                    }
                } else {
                    probes[k].push_back(f);
                }
            }
        }
        const int decoys = registered < 20 ? 20 - registered : 0;
        for (int k = 0; k < int(tp.size()); ++k)
            for (int f : probes[k]) {
                std::vector<uint8_t> q = faces[f].feature;
                face_feature_data_t query{};
                query.feature = q.data();
                int32_t out[2], person;
                face_feature_analyzer_compare(an, db, &query, out, &person, tez_false);
                fr_decision d;
                if (determine_person_id(an, db, db->num_database + decoys, out, &person, tez_false, &d) != tez_success ||
                    d != fr_decision_uncertain)
                    continue;
                int asked = 0;
                for (int e = 0; e < db->num_database && asked < FR_SVM_MAX_FACES; ++e)
                    if (db->database[e].metadata.person_id == person) {
                        found[j].push_back({f, entry_face[e], person == k + 1 ? -1 : 1});
                        ++asked;
                    }
            }
        face_feature_analyzer_destroy(an);
        face_feature_database_destroy(db);
    });
    std::vector<CheckPair> all;
    for (auto& v : found) all.insert(all.end(), v.begin(), v.end());
    return all;
}

TrainedSvm train_svm(const std::vector<Person>& persons, const std::vector<Face>& faces, std::string& report)
{
    // Pairs of training persons: same person, a random other person of the
    // same set, and the coarse-nearest of 20 other persons of the same set.
    std::mt19937 rng(777);
    std::vector<int> train_persons;
    for (int p = 0; p < int(persons.size()); ++p) {
        int usable = 0;
        for (int f : persons[p].faces) usable += !faces[f].feature.empty();
        if (!persons[p].eval && usable >= 2) train_persons.push_back(p);
    }
    struct Pair {
        int a, b, label;
    };
    std::vector<Pair> pairs;
    auto pick_face = [&](int p) {
        const auto& fs = persons[p].faces;
        for (;;) {
            const int f = fs[rng() % fs.size()];
            if (!faces[f].feature.empty()) return f;
        }
    };
    const int kRandomPairs = 400;
    for (int k = 0; k < kRandomPairs; ++k) {
        const int p = train_persons[rng() % train_persons.size()];
        int a = pick_face(p), b = pick_face(p);
        while (b == a) b = pick_face(p);
        pairs.push_back({a, b, -1});
        int q;
        do q = train_persons[rng() % train_persons.size()];
        while (q == p || persons[q].dataset != persons[p].dataset);
        pairs.push_back({a, pick_face(q), 1});
    }
    // Uncertain decisions are mostly strangers: keep every pair of the
    // candidate's own person and a sample of the others, ten times as many.
    std::vector<CheckPair> uncertain = collect_uncertain_pairs(persons, faces);
    int uncertain_same = 0;
    for (const CheckPair& c : uncertain) uncertain_same += c.label == -1;
    std::vector<CheckPair> strangers;
    for (const CheckPair& c : uncertain)
        if (c.label == -1) pairs.push_back({c.query, c.reference, c.label});
        else strangers.push_back(c);
    std::shuffle(strangers.begin(), strangers.end(), rng);
    strangers.resize(std::min(strangers.size(), size_t(10 * uncertain_same)));
    for (const CheckPair& c : strangers) pairs.push_back({c.query, c.reference, c.label});
    std::printf("uncertain decisions on training galleries: %d pairs, %d of the candidate's own person\n",
                int(uncertain.size()), uncertain_same);
    const int n = int(pairs.size());
    std::vector<float> X(size_t(n) * SVM_DIM);
    parallel_for(n, [&](int i) { pair_feature(faces[pairs[i].a].feature, faces[pairs[i].b].feature, &X[size_t(i) * SVM_DIM]); });

    TrainedSvm svm;
    svm.shift.resize(SVM_DIM);
    svm.scale.resize(SVM_DIM);
    for (int d = 0; d < SVM_DIM; ++d) {
        double m = 0, s = 0;
        for (int i = 0; i < n; ++i) m += X[size_t(i) * SVM_DIM + d];
        m /= n;
        for (int i = 0; i < n; ++i) s += (X[size_t(i) * SVM_DIM + d] - m) * (X[size_t(i) * SVM_DIM + d] - m);
        s = std::sqrt(s / n);
        svm.shift[d] = stored(float(-m));
        svm.scale[d] = stored(float(1.0 / std::max(s, 0.01)));
    }
    std::vector<float> Z(X.size());
    for (int i = 0; i < n; ++i)
        for (int d = 0; d < SVM_DIM; ++d)
            Z[size_t(i) * SVM_DIM + d] = (X[size_t(i) * SVM_DIM + d] + svm.shift[d]) * svm.scale[d];
    std::vector<float> K(size_t(n) * n);
    const float two_s2 = 2.0f * 30.0f * 30.0f;
    parallel_for(n, [&](int i) {
        for (int j = 0; j < n; ++j) {
            float d = 0;
            for (int k = 0; k < SVM_DIM; ++k) {
                const float t = Z[size_t(i) * SVM_DIM + k] - Z[size_t(j) * SVM_DIM + k];
                d += t * t;
            }
            K[size_t(i) * n + j] = std::exp(-d / two_s2);
        }
    });
    std::vector<int> y(n);
    for (int i = 0; i < n; ++i) y[i] = pairs[i].label;
    std::vector<double> a;
    double rho = 0;
    smo(K, y, n, 10.0, a, rho);
    // Decision values on the training pairs, to scale the function so that a
    // typical same-person pair reaches -2 (the still-image threshold at a
    // nearest count of 100).
    std::vector<double> f(n, -rho);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (a[j] > 0) f[i] += y[j] * a[j] * K[size_t(i) * n + j];
    std::vector<double> pos;
    for (int i = 0; i < n; ++i)
        if (y[i] == -1 && f[i] < 0) pos.push_back(-f[i]);
    std::sort(pos.begin(), pos.end());
    const double kappa = pos.empty() ? 1.0 : g_kappa_target / pos[pos.size() / 2];
    for (int j = 0; j < n; ++j)
        if (a[j] > 0) {
            svm.alpha.push_back(stored(float(kappa * y[j] * a[j])));
            for (int d = 0; d < SVM_DIM; ++d) svm.sv.push_back(stored(Z[size_t(j) * SVM_DIM + d]));
        }
    svm.bias = stored(float(-kappa * rho));
    svm.bind();
    int correct = 0;
    for (int i = 0; i < n; ++i) correct += (f[i] < 0) == (y[i] == -1);
    char line[256];
    std::snprintf(line, sizeof line, "support-vector model: %d training pairs, %d support vectors, training accuracy %.1f%%\n",
                  n, svm.model.num_support_vectors, 100.0 * correct / n);
    std::fputs(line, stdout);
    report += line;
    return svm;
}

void report_svm_pairs(const std::vector<Person>& persons, const std::vector<Face>& faces, TrainedSvm& svm,
                      std::string& report)
{
    std::mt19937 rng(4242);
    std::vector<int> ev;
    for (int p = 0; p < int(persons.size()); ++p)
        if (persons[p].eval && persons[p].faces.size() >= 2) ev.push_back(p);
    int same_ok = 0, diff_ok = 0;
    const int kPairs = 400;
    std::vector<std::array<int, 3>> pairs(kPairs);
    for (auto& pr : pairs) {
        const int p = ev[rng() % ev.size()];
        int q;
        do q = ev[rng() % ev.size()];
        while (q == p || persons[q].dataset != persons[p].dataset);
        const auto& fp = persons[p].faces;
        pr = {fp[rng() % fp.size()], fp[rng() % fp.size()], persons[q].faces[rng() % persons[q].faces.size()]};
    }
    std::vector<int> res(kPairs * 2);
    parallel_for(kPairs, [&](int i) {
        float x[SVM_DIM];
        if (faces[pairs[i][0]].feature.empty() || faces[pairs[i][1]].feature.empty() || faces[pairs[i][2]].feature.empty() ||
            pairs[i][0] == pairs[i][1]) {
            res[2 * i] = res[2 * i + 1] = -1;
            return;
        }
        pair_feature(faces[pairs[i][0]].feature, faces[pairs[i][1]].feature, x);
        res[2 * i] = svm_decision_value(&svm.model, x) < 0;
        pair_feature(faces[pairs[i][0]].feature, faces[pairs[i][2]].feature, x);
        res[2 * i + 1] = svm_decision_value(&svm.model, x) >= 0;
    });
    int counted = 0;
    for (int i = 0; i < kPairs; ++i)
        if (res[2 * i] >= 0) {
            ++counted;
            same_ok += res[2 * i];
            diff_ok += res[2 * i + 1];
        }
    char line[256];
    std::snprintf(line, sizeof line,
                  "support-vector model on evaluation persons (%d pairs each, sign of the value): same person %.1f%%, "
                  "different persons %.1f%%\n",
                  counted, 100.0 * same_ok / std::max(counted, 1), 100.0 * diff_ok / std::max(counted, 1));
    std::fputs(line, stdout);
    report += line;
}

// ---------------------------------------------------------------------------
// Decoys and evaluation through the interface.

void choose_decoys(const std::vector<Person>& persons, const std::vector<Face>& faces)
{
    // One face of each of 20 training persons, spread over the sets.
    std::vector<int> chosen;
    for (int round = 0; chosen.size() < FR_NUM_DECOYS && round < 100; ++round)
        for (int ds : {2, 3, 0, 2, 3, 1}) {
            int seen = 0;
            for (int p = 0; p < int(persons.size()) && chosen.size() < FR_NUM_DECOYS; ++p) {
                if (persons[p].eval || persons[p].dataset != ds) continue;
                if (seen++ != round) continue;
                for (int f : persons[p].faces)
                    if (!faces[f].feature.empty()) {
                        chosen.push_back(f);
                        break;
                    }
                break;
            }
        }
    for (size_t d = 0; d < chosen.size(); ++d)
        std::memcpy(g_decoys + d * FR_DECOY_FEATURE_SIZE, faces[chosen[d]].feature.data(), FR_DECOY_FEATURE_SIZE);
}

void evaluate_interface(const std::vector<Person>& persons, const std::vector<Face>& faces, TrainedSvm& svm,
                        std::string& report)
{
    // Per set: up to 20 evaluation persons registered with 3 faces each; their
    // other faces are probes, and the faces of the remaining evaluation
    // persons are impostors.
    for (int ds = 0; ds < 4; ++ds) {
        std::vector<int> ev;
        for (int p = 0; p < int(persons.size()); ++p)
            if (persons[p].eval && persons[p].dataset == ds && persons[p].faces.size() >= 4) ev.push_back(p);
        if (ev.empty()) continue;
        const int registered = std::min<int>(20, int(ev.size()) * 2 / 3);
        tez_face_recognition* fr = nullptr;
        if (tez_face_recognition_create(nullptr, &fr) != tez_success) return;
        reinterpret_cast<tez_face_recognition_internal*>(fr)->fr->feature_comparer->svm_model = &svm.model;
        tez_face_recognition_result* res = nullptr;
        tez_face_recognition_create_result_buffer(fr, 1, &res);
        int person_faces = 0;
        auto run = [&](const Face& f) {
            tez_image img{const_cast<uint8_t*>(f.image.px.data()), uint32_t(f.image.px.size()), f.image.w, f.image.h,
                          tez_image_format_gray, f.image.w, 0};
            return tez_face_recognition_run_in_image(fr, &img, 1, &f.left, &f.right, res) == tez_success;
        };
        for (int k = 0; k < registered; ++k) {
            int added = 0;
            for (int f : persons[ev[k]].faces) {
                if (added == 3 || faces[f].feature.empty() || !run(faces[f])) continue;
                res->facedata.person_id = k + 1;
                if (tez_face_recognition_register_facedata(fr, &res->facedata) == tez_success) ++added;
            }
            person_faces += added;
        }
        int probes = 0, correct = 0, wrong = 0, impostors = 0, accepted = 0;
        for (int k = 0; k < int(ev.size()); ++k) {
            int skip = k < registered ? 3 : 0;
            for (int f : persons[ev[k]].faces) {
                if (faces[f].feature.empty()) continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                if (!run(faces[f])) continue;
                const int got = res->facedata.person_id;
                if (k < registered) {
                    ++probes;
                    correct += got == k + 1;
                    wrong += got != k + 1 && got != FR_UNKNOWN_PERSON;
                } else {
                    ++impostors;
                    accepted += got != FR_UNKNOWN_PERSON;
                }
            }
        }
        static const char* names[4] = {"orl", "yaleB", "essex faces94", "essex faces95"};
        char line[512];
        std::snprintf(line, sizeof line,
                      "%s: %d persons registered (%d faces); %d probes: %.1f%% recognized, %.1f%% wrong person, "
                      "%.1f%% unknown; %d impostor faces of %d unregistered persons: %.1f%% falsely accepted\n",
                      names[ds], registered, person_faces, probes, 100.0 * correct / std::max(probes, 1),
                      100.0 * wrong / std::max(probes, 1), 100.0 * (probes - correct - wrong) / std::max(probes, 1),
                      impostors, int(ev.size()) - registered, 100.0 * accepted / std::max(impostors, 1));
        std::fputs(line, stdout);
        report += line;
        tez_face_recognition_destroy_result_buffer(res);
        tez_face_recognition_destroy(fr);
    }
}

// ---------------------------------------------------------------------------
// Writers of the generated tables.

const char* kHeader =
    "// Generated by tools/train_facerec (tez-train-facerec); do not edit.\n"
    "#include \"models/face_recognition_models.h\"\n\n";

void write_floats(FILE* f, const char* decl, const float* v, size_t n, const char* fmt)
{
    std::fprintf(f, "%s = {", decl);
    for (size_t i = 0; i < n; ++i) {
        if (i % 12 == 0) std::fputs("\n   ", f);
        std::fputc(' ', f);
        std::fprintf(f, fmt, v[i]);
        std::fputc(',', f);
    }
    std::fputs("\n};\n\n", f);
}

bool write_refiner(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(kHeader, f);
    std::fputs("namespace {\n\n", f);
    write_floats(f, "const float anchor[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS]", &g_anchor[0][0], 4000, "%.9g");
    write_floats(f, "const float offset_y[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS]", &g_offset_y[0][0], 4000, "%.9g");
    write_floats(f, "const float offset_x[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS]", &g_offset_x[0][0], 4000, "%.9g");
    write_floats(f, "const float delta[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_BINS][4]", &g_delta[0][0][0], 51200, "%.9g");
    std::fputs("}  // namespace\n\nconst eye_refiner_model_t eye_refiner_model = {anchor, offset_y, offset_x, delta};\n", f);
    return std::fclose(f) == 0;
}

// Bytes as a string literal: printable characters as they are, the rest as
// octal escapes, shortened where the next character is no octal digit.
void write_bytes_literal(FILE* f, const uint8_t* p, size_t n)
{
    auto printable = [](uint8_t c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?'; };
    size_t col = 0;
    std::fputs("    \"", f);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        const bool line_ends = col >= 100 && i + 1 < n;
        if (printable(c)) {
            std::fputc(c, f);
            ++col;
        } else {
            const bool next_is_digit = !line_ends && i + 1 < n && printable(p[i + 1]) && p[i + 1] >= '0' && p[i + 1] <= '7';
            col += std::fprintf(f, next_is_digit ? "\\%03o" : "\\%o", c);
        }
        if (line_ends) {
            std::fputs("\"\n    \"", f);
            col = 0;
        }
    }
    std::fputs("\"", f);
}

bool write_decoys(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(kHeader, f);
    std::fputs("namespace {\n\nconst char decoys[FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE + 1] =\n", f);
    write_bytes_literal(f, reinterpret_cast<const uint8_t*>(g_decoys), FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE);
    std::fputs(";\n\n}  // namespace\n\nconst char* const decoy_features = decoys;\n", f);
    return std::fclose(f) == 0;
}

bool write_svm(const std::string& path, const TrainedSvm& svm)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(kHeader, f);
    const int n = svm.model.num_support_vectors;
    std::fprintf(f, "namespace {\n\nconstexpr int32_t kNumSupportVectors = %d;\n\n", n);
    write_floats(f, "const float shift[FR_SVM_DIM]", svm.shift.data(), SVM_DIM, "%.5g");
    write_floats(f, "const float scale[FR_SVM_DIM]", svm.scale.data(), SVM_DIM, "%.5g");
    write_floats(f, "const float alpha[kNumSupportVectors]", svm.alpha.data(), n, "%.5g");
    write_floats(f, "const float support_vectors[kNumSupportVectors * FR_SVM_DIM]", svm.sv.data(), svm.sv.size(), "%.5g");
    char bias[32];
    std::snprintf(bias, sizeof bias, "%.5g", svm.bias);
    std::fprintf(f,
                 "}  // namespace\n\nconst svm_model_t face_recognition_svm_model = {\n    kNumSupportVectors, %s, 30.0f, shift, "
                 "scale, alpha, support_vectors, {0.0f, 3.0f, -1.5f, 2.25f}};\n",
                 bias);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string data = argc > 1 ? argv[1] : TEZ_DATA_DIR;
    const std::string out = argc > 2 ? argv[2] : "models";
    if (argc > 3) g_threads = std::clamp(std::atoi(argv[3]), 1, 6);
    if (argc > 4) g_kappa_target = std::atof(argv[4]);
    std::string report;

    BioIdSet bioid = load_bioid(data + "/bioid");
    std::printf("BioID: %d frames\n", int(bioid.images.size()));
    if (bioid.images.empty()) return 1;
    // Wider starts than the evaluation's: the fixed eye places of the identity
    // sets start further off than an eye detector.
    train_eye_refiner(bioid, make_eye_samples(bioid, false, 8, 7, 0.15f, 0.06f));
    report_eye_refiner(bioid, report);
    if (!write_refiner(out + "/face_recognition_eye_refiner.cpp")) return 1;

    std::vector<Person> persons;
    std::vector<Face> faces;
    load_identities(data + "/identities", persons, faces);
    extract_features(faces);
    int usable = 0;
    for (const auto& f : faces) usable += !f.feature.empty();
    std::printf("identities: %d persons, %d faces, %d described\n", int(persons.size()), int(faces.size()), usable);

    choose_decoys(persons, faces);
    if (!write_decoys(out + "/face_recognition_decoys.cpp")) return 1;
    TrainedSvm svm = train_svm(persons, faces, report);
    if (!write_svm(out + "/face_recognition_svm.cpp", svm)) return 1;
    report_svm_pairs(persons, faces, svm, report);
    evaluate_interface(persons, faces, svm, report);
    FILE* r = std::fopen((out + "/face_recognition_training_report.txt").c_str(), "w");
    if (r) {
        std::fputs(report.c_str(), r);
        std::fclose(r);
    }
    return 0;
}
