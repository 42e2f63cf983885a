// Trains the skin colour table: per 5-bit YCbCr cell the share of skin among
// the training samples that fall near it, quantised to nine Q7 levels.
//
//   tez-train-skin [SAMPLES.txt [OUT.bin [REPORT.txt]]]
//
// Samples are "B G R label" rows (label 1 skin, 2 non-skin). Colours are split
// by a hash of the colour itself, so repeated rows of one colour never sit on
// both sides: one colour in five is held out for the figures.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/model_file.h"
#include "models/model_tables.h"
#include "models/skin_models.h"

namespace {

constexpr int kLevels = skin_layout::kLevels;
constexpr int kEntries = skin_layout::kEntries;
// The pseudo-count that fades cells with hardly any samples towards "no skin".
constexpr double kPseudoCount = 2.0;
// Passes of the (1 2 1) kernel: the samples cover few cells, and the table
// must also answer for nearby colours of other cameras and lighting.
constexpr int kSmoothingPasses = 4;

struct Sample {
    int r, g, b;
    bool skin;
};

// The library's RGBA32 conversion to table coordinates (BT.601 studio range, >> 3).
int cell_of(int r, int g, int b)
{
    const int y5 = (66 * r + 128 * g + 25 * b + 4224) >> 11;
    const int u5 = (-38 * r - 74 * g + 112 * b + 32896) >> 11;
    const int v5 = (112 * r - 94 * g - 18 * b + 32896) >> 11;
    return skin_layout::index(y5, u5, v5);
}

bool held_out(const Sample& s)
{
    const uint32_t key = (uint32_t(s.b) << 16) | (uint32_t(s.g) << 8) | uint32_t(s.r);
    return ((key * 2654435761u) >> 13) % 5 == 0;
}

bool read_samples(const std::string& path, std::vector<Sample>* out)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    int b, g, r, label;
    while (std::fscanf(f, "%d %d %d %d", &b, &g, &r, &label) == 4) out->push_back({r, g, b, label == 1});
    std::fclose(f);
    return !out->empty();
}

// Separable (1 2 1) smoothing of a 32^3 count volume, clipped at the borders.
std::vector<double> smooth(const std::vector<double>& v)
{
    std::vector<double> a = v, b(kEntries);
    const int step[3] = {1024, 32, 1};
    for (int axis = 0; axis < 3; ++axis) {
        for (int i = 0; i < kEntries; ++i) {
            const int c = (i / step[axis]) % kLevels;
            double sum = 2 * a[i];
            if (c > 0) sum += a[i - step[axis]];
            if (c < kLevels - 1) sum += a[i + step[axis]];
            b[i] = sum / 4;
        }
        a.swap(b);
    }
    return a;
}

std::vector<uint8_t> train(const std::vector<Sample>& samples)
{
    std::vector<double> skin(kEntries, 0.0), other(kEntries, 0.0);
    for (const Sample& s : samples) {
        if (held_out(s)) continue;
        (s.skin ? skin : other)[cell_of(s.r, s.g, s.b)] += 1.0;
    }
    double total_skin = 0, total_other = 0;
    for (int i = 0; i < kEntries; ++i) total_skin += skin[i], total_other += other[i];
    const double balance = total_skin / total_other;
    std::vector<double> ss = skin, so = other;
    for (int pass = 0; pass < kSmoothingPasses; ++pass) {
        ss = smooth(ss);
        so = smooth(so);
    }
    std::vector<uint8_t> table(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        // Equal priors: the samples hold about four non-skin colours per skin
        // colour, which says nothing about a portrait.
        const double p = ss[i] / (ss[i] + so[i] * balance + kPseudoCount);
        const int level = int(std::lround(p * (skin_layout::kMaxValue / skin_layout::kStep)));
        table[i] = uint8_t(level * skin_layout::kStep);
    }
    return table;
}

struct Counts {
    long tp = 0, fp = 0, pos = 0, neg = 0;
};

// Held-out (or training) counts of samples whose entry reaches `threshold`.
Counts evaluate(const std::vector<Sample>& samples, const std::vector<uint8_t>& table, int threshold, bool test)
{
    Counts c;
    for (const Sample& s : samples) {
        if (held_out(s) != test) continue;
        const bool said = table[cell_of(s.r, s.g, s.b)] >= threshold;
        (s.skin ? c.pos : c.neg)++;
        if (said) (s.skin ? c.tp : c.fp)++;
    }
    return c;
}

void report(FILE* out, const std::vector<Sample>& samples, const std::vector<uint8_t>& table)
{
    long levels[9] = {};
    for (uint8_t v : table) levels[v / skin_layout::kStep]++;
    std::fprintf(out, "entries per level (0,16,..,128):");
    for (long n : levels) std::fprintf(out, " %ld", n);
    std::fprintf(out, "\n");
    for (int test = 0; test < 2; ++test) {
        const Counts half = evaluate(samples, table, 64, test);
        const double acc = double(half.tp + (half.neg - half.fp)) / double(half.pos + half.neg);
        std::fprintf(out, "%s: %ld skin, %ld non-skin; accuracy at >= 64: %.4f\n", test ? "held out" : "training",
                     half.pos, half.neg, acc);
    }
    std::fprintf(out, "held-out ROC (threshold: true-positive rate, false-positive rate):\n");
    for (int t = 16; t <= 128; t += 16) {
        const Counts c = evaluate(samples, table, t, true);
        std::fprintf(out, "  >= %3d: %.4f %.4f\n", t, double(c.tp) / double(c.pos), double(c.fp) / double(c.neg));
    }
}

bool write_table(const std::string& path, const std::vector<uint8_t>& table)
{
    const uint32_t levels = skin_layout::kLevels;
    const uint32_t dims[4] = {levels, levels, levels, 1};
    return tez_tools::write_model_file(path, tez_layout_skin_color_yuv, dims, table.data(), table.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string data = argc > 1 ? argv[1] : std::string(TEZ_DATA_DIR) + "/skin/Skin_NonSkin.txt";
    const std::string out = argc > 2 ? argv[2] : std::string(TEZ_SOURCE_DIR) + "/models/skin_color_table.bin";
    std::vector<Sample> samples;
    if (!read_samples(data, &samples)) {
        std::fprintf(stderr, "cannot read samples from %s\n", data.c_str());
        return 1;
    }
    const std::vector<uint8_t> table = train(samples);
    if (!write_table(out, table)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%zu samples from %s; table written to %s\n", samples.size(), data.c_str(), out.c_str());
    report(stdout, samples, table);
    if (argc > 3) {
        FILE* f = std::fopen(argv[3], "w");
        if (f) {
            report(f, samples, table);
            std::fclose(f);
        }
    }
    return 0;
}
