/*
 * Loads the gray images and eye points that training and measuring work on, and derives rescaled,
 * jittered and framed versions of them. The loaders build their list of entries on one thread in a
 * fixed order and then read the images in parallel, each worker writing only at its own index, so
 * results do not depend on g_threads. Random draws are hashes of a key plus a small salt, which
 * keeps them independent of the order of calls. load_identities has to come before
 * embed_tight_crops, which changes the loaded faces in place and would add a second border if it
 * ran twice.
 */
#include "facerec_data.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <map>

#include "common/parallel.h"
#include "support/bioid.h"
#include "support/faces_5pt.h"
#include "support/files.h"
#include "support/imageio.h"

namespace facerec {

int g_threads = 8;

// Indexed by the values of Dataset, so the order here has to follow that enum.
const char* const kDatasetNames[kNumDatasets] = {"orl", "yaleB", "essex faces94", "essex faces95"};

void parallel_for(int n, const std::function<void(int)>& body) { tez_tools::parallel_for(n, g_threads, body); }

bool load_gray(const std::string& path, Gray& g) { return tezio::read_gray(path, &g.w, &g.h, &g.px); }

std::vector<std::string> list_dir(const std::string& dir, bool dirs)
{
    return tez_support::list_dir(dir, dirs ? tez_support::Entries::folders : tez_support::Entries::files);
}

namespace {

// Tent weights of output positions 0..n_out-1 over source positions.
struct Taps {
    // Source index of the first weight; it can be negative, and the taps can run past the last
    // source position, so the reader has to clamp.
    std::vector<int> first;
    std::vector<std::vector<float>> w;
};

// Example for scale 0.5 and output 0: the centre is 0.5 and the radius 2, so the taps are -1, 0,
// 1, 2 with weights 0.25, 0.75, 0.75, 0.25, which become 0.125, 0.375, 0.375, 0.125 after
// normalizing.
Taps tent_taps(int n_src, int n_out, double scale)
{
    Taps t;
    t.first.resize(n_out);
    t.w.resize(n_out);
    const double radius = std::max(1.0, 1.0 / scale);
    for (int o = 0; o < n_out; ++o) {
        const double c = (o + 0.5) / scale - 0.5;
        // Positions exactly one radius away would weigh zero and are left out. At scale 1 this
        // leaves a single tap of weight 1, so the image passes unchanged.
        const int lo = int(std::floor(c - radius)) + 1, hi = int(std::ceil(c + radius)) - 1;
        t.first[o] = lo;
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            const double w = std::max(0.0, 1.0 - std::fabs(s - c) / radius);
            t.w[o].push_back(float(w));
            sum += w;
        }
        // Without this division the brightness would change with the scale and ripple from pixel
        // to pixel.
        for (float& w : t.w[o]) w = float(w / sum);
    }
    (void)n_src;
    return t;
}

}  // namespace

Gray rescale(const Gray& g, double scale)
{
    Gray out;
    out.w = std::max(1, int(std::lround(g.w * scale)));
    out.h = std::max(1, int(std::lround(g.h * scale)));
    // The ratios come from the rounded sizes, not from `scale`, so that the output spans the whole
    // source: 5 pixels at 0.5 give 3, hence a ratio of 0.6.
    const double sx = double(out.w) / g.w, sy = double(out.h) / g.h;
    const Taps tx = tent_taps(g.w, out.w, sx), ty = tent_taps(g.h, out.h, sy);
    // Rows are filtered first and kept as floats, so rounding to 8 bits happens once, after the
    // column pass.
    std::vector<float> rows(size_t(g.h) * out.w);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float v = 0;
            for (size_t k = 0; k < tx.w[x].size(); ++k) {
                // Taps outside the image read the nearest edge pixel.
                const int s = std::clamp(tx.first[x] + int(k), 0, g.w - 1);
                v += tx.w[x][k] * g.px[size_t(y) * g.w + s];
            }
            rows[size_t(y) * out.w + x] = v;
        }
    out.px.resize(size_t(out.w) * out.h);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float v = 0;
            for (size_t k = 0; k < ty.w[y].size(); ++k) {
                const int s = std::clamp(ty.first[y] + int(k), 0, g.h - 1);
                v += ty.w[y][k] * rows[size_t(s) * out.w + x];
            }
            out.px[size_t(y) * out.w + x] = uint8_t(std::clamp(int(std::lround(v)), 0, 255));
        }
    return out;
}

// The arguments are not interchangeable: callers pass the key first and a salt that is distinct
// per draw second.
uint64_t mix_key(uint64_t a, uint64_t b)
{
    // splitmix64 of the pair
    uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 53 bits times 2^-53, so the largest result is just under 1 and int(u * n) stays a valid
// index for n entries.
double key_uniform(uint64_t key) { return double(mix_key(key, 0x5851F42D4C957F2Dull) >> 11) * (1.0 / 9007199254740992.0); }

double key_normal(uint64_t key)
{
    // Box-Muller transform. u1 can be 0 but not 1, so the logarithm takes 1 - u1, which is never
    // zero.
    const double u1 = key_uniform(mix_key(key, 1)), u2 = key_uniform(mix_key(key, 2));
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
}

void detector_eyes(const Eyes& ref, int w, int h, uint64_t key, tez_point* left, tez_point* right)
{
    const double d = eye_distance(ref);
    // At an eye distance of 100 pixels the common sigma is 2 pixels and the single one 3.
    const double common = 0.02 * d, single = 0.025 * d + 0.5;
    const double cx = common * key_normal(mix_key(key, 10)), cy = common * key_normal(mix_key(key, 11));
    double p[4];
    for (int c = 0; c < 4; ++c) p[c] = ref[c] + (c % 2 ? cy : cx) + single * key_normal(mix_key(key, 20 + c));
    *left = {std::clamp(int(std::lround(p[0])), 0, w - 1), std::clamp(int(std::lround(p[1])), 0, h - 1)};
    *right = {std::clamp(int(std::lround(p[2])), 0, w - 1), std::clamp(int(std::lround(p[3])), 0, h - 1)};
}

std::vector<EyeFace> load_bioid(const std::string& dir)
{
    std::vector<EyeFace> out;
    // Frame number of each kept entry, needed because frames without a readable eye file are
    // skipped and the indices no longer agree.
    std::vector<int> frame;
    for (int i = 0; i < 1521; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/BioID_%04d", i);
        tez_support::BioidEyes eyes;
        if (!tez_support::read_bioid_eyes(dir + name + ".eye", &eyes)) continue;
        EyeFace e;
        e.eyes = {float(eyes.image_left_x), float(eyes.image_left_y), float(eyes.image_right_x),
                  float(eyes.image_right_y)};
        // Taken from the frame number rather than the place in the list, so a missing frame does
        // not move others across the split.
        e.held_out = i % 5 == 0;
        out.push_back(std::move(e));
        frame.push_back(i);
    }
    std::atomic<int> bad{0};
    parallel_for(int(out.size()), [&](int k) {
        char name[64];
        std::snprintf(name, sizeof name, "/BioID_%04d.jpg", frame[k]);
        if (!load_gray(dir + name, out[k].image)) ++bad;
    });
    // One unreadable image empties the whole result, unlike a missing eye file, which drops only
    // its frame.
    if (bad) out.clear();
    return out;
}

std::vector<EyeFace> load_faces_5pt(const std::string& dir, bool testing)
{
    const auto attributes = tez_support::read_faces_5pt_attributes(dir);
    std::vector<EyeFace> out;
    std::vector<std::string> paths;
    FILE* f = std::fopen((dir + (testing ? "/testing.txt" : "/training.txt")).c_str(), "r");
    if (!f) return out;
    char path[400];
    float v[10];
    // Stops at the first line that does not yield a path and ten numbers; what was read until then
    // is kept.
    while (std::fscanf(f, "%399s %f %f %f %f %f %f %f %f %f %f", path, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                       &v[7], &v[8], &v[9]) == 11) {
        EyeFace e;
        e.eyes = {v[0], v[5], v[1], v[6]};  // x1 x2 ... then y1 y2 ...
        e.held_out = testing;
        const auto a = attributes.find(path);
        e.glasses = a != attributes.end() && a->second.glasses == 1;
        out.push_back(std::move(e));
        paths.push_back(path);
    }
    std::fclose(f);
    // Bytes rather than vector<bool>, whose packed bits could not be written from several threads.
    std::vector<char> ok(out.size(), 0);
    parallel_for(int(out.size()), [&](int k) { ok[k] = load_gray(dir + "/" + paths[k], out[k].image); });
    std::vector<EyeFace> kept;
    // Unreadable images are dropped here, and the rest keep the order of the list.
    for (size_t k = 0; k < out.size(); ++k)
        if (ok[k]) kept.push_back(std::move(out[k]));
    return kept;
}

std::string default_eyes_file() { return std::string(TEZ_SOURCE_DIR) + "/tools/train_facerec/identity_eyes.txt"; }

bool load_identities(const std::string& identities_dir, const std::string& eyes_file, Identities& out)
{
    std::map<std::string, Eyes> eyes;
    if (FILE* f = std::fopen(eyes_file.c_str(), "r")) {
        char path[512];
        float e[4];
        while (std::fscanf(f, "%511s %f %f %f %f", path, &e[0], &e[1], &e[2], &e[3]) == 5)
            eyes[path] = {e[0], e[1], e[2], e[3]};
        std::fclose(f);
    }
    struct Src {
        std::string dir;
        int dataset;
    };
    const std::vector<Src> sources = {{"orl", kOrl},
                                      {"yaleB", kYaleB},
                                      {"essex/faces94/female", kEssex94},
                                      {"essex/faces94/male", kEssex94},
                                      {"essex/faces94/malestaff", kEssex94},
                                      {"essex/faces95", kEssex95}};
    out = Identities{};
    for (const auto& src : sources) {
        const std::vector<std::string> names = list_dir(identities_dir + "/" + src.dir, true);
        // An early return leaves `out` holding the folders read so far.
        if (names.empty()) return false;
        for (size_t i = 0; i < names.size(); ++i) {
            Person person;
            person.dataset = src.dataset;
            person.name = src.dir + "/" + names[i];
            // The place restarts in each source folder, so each of them is split on its own.
            person.held_out = i % 2 == 1;
            // faces94/female/gotone is no person: it holds one image of each of
            // 14 other women. It keeps its place in the order (the split is
            // shared) but contributes no faces.
            const bool collection = names[i] == "gotone";
            for (const auto& f : list_dir(identities_dir + "/" + person.name, false)) {
                const std::string ext = f.size() > 4 ? f.substr(f.size() - 4) : "";
                if (collection) continue;
                if (ext != ".jpg" && ext != ".png" && ext != ".pgm") continue;
                Face face;
                int azimuth = 0, elevation = 0;
                // The skipped prefix is not counted by sscanf, hence 2. "x_P00A+010E-20.pgm" gives
                // 10 and -20 and stays enrollable; an azimuth of 35 does not. Names that do not
                // match keep the default of true.
                if (src.dataset == kYaleB && std::sscanf(f.c_str(), "%*[^_]_P00A%dE%d", &azimuth, &elevation) == 2)
                    face.enrollable = std::abs(azimuth) <= 20 && std::abs(elevation) <= 20;
                // The person is appended only after its faces, so the current size is the index it
                // will get.
                face.person = int(out.persons.size());
                face.dataset = src.dataset;
                face.path = person.name + "/" + f;
                person.faces.push_back(int(out.faces.size()));
                out.faces.push_back(std::move(face));
            }
            out.persons.push_back(std::move(person));
        }
    }
    std::atomic<int> failed{0};
    parallel_for(int(out.faces.size()), [&](int i) {
        Face& f = out.faces[i];
        const auto e = eyes.find(f.path);
        // A failed face stays in the list, so the indices held by persons remain valid.
        if ((!eyes_file.empty() && e == eyes.end()) || !load_gray(identities_dir + "/" + f.path, f.image)) {
            ++failed;
            return;
        }
        if (e != eyes.end()) f.eyes = e->second;
    });
    if (failed) std::fprintf(stderr, "%d identity images unreadable or without reference eyes\n", int(failed));
    // Without an eyes file, unreadable images are reported on stderr but do not fail the load.
    return eyes_file.empty() || failed == 0;
}

bool embed_tight_crops(Identities& ids, CropFill fill, const std::string& negatives_dir, uint64_t seed)
{
    if (fill == CropFill::kNone) return true;
    std::vector<std::string> scenes;
    if (fill == CropFill::kScene) {
        for (const std::string& n : list_dir(negatives_dir, false))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg") scenes.push_back(n);
        if (scenes.empty()) return false;
    }
    constexpr int kBorder = 80, kFeather = 8;
    std::atomic<int> bad{0};
    parallel_for(int(ids.faces.size()), [&](int i) {
        Face& f = ids.faces[size_t(i)];
        if (f.dataset != kYaleB || f.image.px.empty()) return;
        const Gray& g = f.image;
        Gray c;
        c.w = g.w + 2 * kBorder;
        c.h = g.h + 2 * kBorder;
        c.px.assign(size_t(c.w) * size_t(c.h), 0);
        if (fill == CropFill::kMean) {
            long sum = 0;
            for (uint8_t v : g.px) sum += v;
            std::fill(c.px.begin(), c.px.end(), uint8_t(sum / long(g.px.size())));
        } else {
            const uint64_t key = mix_key(seed, uint64_t(i));
            Gray s;
            // If the scene cannot be read, the face keeps its tight crop and the function returns
            // false at the end.
            if (!load_gray(negatives_dir + "/" + scenes[size_t(key_uniform(mix_key(key, 1)) * double(scenes.size()))], s)) {
                ++bad;
                return;
            }
            // The extra 1% keeps rounding from leaving the scene a pixel short of the canvas.
            if (s.w < c.w || s.h < c.h) s = rescale(s, std::max(double(c.w) / s.w, double(c.h) / s.h) * 1.01);
            // The + 1 admits the last offset; a scene as wide as the canvas gives 0.
            const int ox = int(key_uniform(mix_key(key, 2)) * (s.w - c.w + 1));
            const int oy = int(key_uniform(mix_key(key, 3)) * (s.h - c.h + 1));
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) c.px[size_t(y) * c.w + x] = s.px[size_t(y + oy) * s.w + size_t(x + ox)];
        }
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const int edge = std::min(std::min(x, g.w - 1 - x), std::min(y, g.h - 1 - y));
                // The outermost crop pixel gets weight 1/9, the next 2/9, and from the ninth pixel
                // inwards the crop stands alone.
                const float a = std::min(1.0f, float(edge + 1) / float(kFeather + 1));
                uint8_t& o = c.px[size_t(y + kBorder) * c.w + size_t(x + kBorder)];
                o = uint8_t(std::lround(a * g.px[size_t(y) * g.w + x] + (1 - a) * o));
            }
        // `g` refers to this image, so the replacement has to wait until the crop has been copied.
        f.image = std::move(c);
        for (int k = 0; k < 4; ++k) f.eyes[size_t(k)] += float(kBorder);
    });
    return bad == 0;
}

}  // namespace facerec
