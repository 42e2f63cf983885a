// Real AdaBoost with 256-bin look-up-table weak learners (Schapire and
// Singer), one block-LBP feature per round, and its integer quantisation.
#include "boost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/model_file.h"
#include "common/parallel.h"
#include "facial_features/lbp_lut_classifier.h"

namespace bs {

void PatchSet::add(const uint8_t* px, int label)
{
    pixels.insert(pixels.end(), px, px + size_t(width) * height);
    labels.push_back(int8_t(label));
}

std::vector<Feature> all_features(int width, int height, int max_cell)
{
    std::vector<Feature> out;
    for (int h = 1; h <= max_cell; ++h)
        for (int w = 1; w <= max_cell; ++w)
            for (int y = 0; y + 3 * h <= height; ++y)
                for (int x = 0; x + 3 * w <= width; ++x) out.push_back({y, x, h, w});
    return out;
}

namespace {

using tez_tools::parallel_for;

// codes[f * n + i]: the code of feature f on patch i, computed with the
// engines' own integral image and code function.
std::vector<uint8_t> feature_codes(const PatchSet& set, const std::vector<Feature>& features, int threads)
{
    const size_t n = set.size(), nf = features.size();
    std::vector<uint8_t> codes(nf * n);
    const int chunks = 64;
    parallel_for(chunks, threads, [&](int c) {
        lbp_patch_t patch;
        lbp_patch_create(&patch, set.width, set.height, 0);
        const int32_t iw = set.width + 1;
        for (size_t i = c; i < n; i += chunks) {
            for (int y = 0; y < set.height; ++y)
                std::memcpy(patch.image.data + y * patch.image.stride, set.patch(i) + y * set.width, set.width);
            lbp_patch_integral(&patch);
            for (size_t f = 0; f < nf; ++f) {
                lbp_lut_record_t r{};
                r.y = int8_t(features[f].y), r.x = int8_t(features[f].x);
                r.h = int8_t(features[f].h), r.w = int8_t(features[f].w);
                codes[f * n + i] = lbp_lut_code(r, patch.integral, iw);
            }
        }
        lbp_patch_destroy(&patch);
    });
    return codes;
}

}  // namespace

Boosted real_adaboost(const PatchSet& set, const std::vector<Feature>& features, const BoostOptions& opt)
{
    const size_t n = set.size(), nf = features.size();
    std::vector<uint8_t> codes = feature_codes(set, features, opt.threads);
    size_t npos = 0;
    for (int8_t l : set.labels) npos += l > 0;
    std::vector<double> weight(n);
    for (size_t i = 0; i < n; ++i) weight[i] = set.labels[i] > 0 ? 0.5 / npos : 0.5 / (n - npos);
    const double eps = 1.0 / double(n);

    Boosted model;
    std::vector<double> z(nf);
    for (int round = 0; round < opt.rounds; ++round) {
        parallel_for(int(nf), opt.threads, [&](int f) {
            double wp[256] = {}, wn[256] = {};
            const uint8_t* c = codes.data() + size_t(f) * n;
            for (size_t i = 0; i < n; ++i) (set.labels[i] > 0 ? wp : wn)[c[i]] += weight[i];
            double s = 0;
            for (int k = 0; k < 256; ++k) s += std::sqrt(wp[k] * wn[k]);
            z[f] = s;
        });
        const size_t best = size_t(std::min_element(z.begin(), z.end()) - z.begin());
        double wp[256] = {}, wn[256] = {};
        const uint8_t* c = codes.data() + best * n;
        for (size_t i = 0; i < n; ++i) (set.labels[i] > 0 ? wp : wn)[c[i]] += weight[i];
        std::array<double, 256> table;
        for (int k = 0; k < 256; ++k) {
            double h = 0.5 * std::log((wp[k] + eps) / (wn[k] + eps));
            table[k] = std::max(-opt.clamp, std::min(opt.clamp, h));
        }
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            weight[i] *= std::exp(-set.labels[i] * table[c[i]]);
            total += weight[i];
        }
        for (double& w : weight) w /= total;
        model.features.push_back(features[best]);
        model.tables.push_back(table);
        if ((round + 1) % 100 == 0 || round + 1 == opt.rounds)
            std::fprintf(stderr, "  round %d: Z %.4f, feature (%d,%d) %dx%d\n", round + 1, 2 * z[best],
                         features[best].y, features[best].x, features[best].h, features[best].w);
    }
    return model;
}

std::vector<lbp_lut_record_t> quantize(const Boosted& model, const QuantizeTarget& target)
{
    const size_t T = model.tables.size();
    const double rho = target.boundary_per_mille / 1000.0, N = target.normaliser;
    // The negative side may outweigh what the boundary leaves room for (luts
    // cannot go below 0): clip it just enough.
    // P: the sum of the records' largest values, signed, which the scale
    // maps onto (1 - rho) N; Q: what lifting each record's lowest value to 0
    // needs, which must fit into rho N.
    auto sums = [&](double floor_value, double* P, double* Q) {
        *P = *Q = 0;
        for (const auto& t : model.tables) {
            *P += std::max(floor_value, *std::max_element(t.begin(), t.end()));
            *Q += std::max(0.0, -std::max(floor_value, *std::min_element(t.begin(), t.end())));
        }
    };
    double P, Q, floor_value = -1e9;
    sums(floor_value, &P, &Q);
    if (Q / P > rho / (1 - rho)) {
        double lo = 0, hi = 1e3;
        for (int it = 0; it < 60; ++it) {
            double mid = 0.5 * (lo + hi);
            sums(-mid, &P, &Q);
            (Q / P > rho / (1 - rho) ? hi : lo) = mid;
        }
        floor_value = -lo;
        std::fprintf(stderr, "  negative side clipped at %.4f\n", floor_value);
    }
    sums(floor_value, &P, &Q);
    // Integer maxima above each record's zero point add up to N - boundary
    // exactly, the lifts that bring every lut to 0 or more to the boundary:
    // then the normaliser is the sum of maxima and the summed response
    // crosses the boundary where the boosted sum crosses 0.
    const int64_t boundary = std::llround(rho * N), top_target = target.normaliser - boundary;
    double a = (1 - rho) * N / P;
    for (int attempt = 0; attempt < 50; ++attempt, a *= 0.995) {
        std::vector<double> scale(T, a);
        std::vector<int32_t> top(T);
        int64_t sum_top = 0;
        for (size_t t = 0; t < T; ++t) {
            double m = std::max(floor_value, *std::max_element(model.tables[t].begin(), model.tables[t].end()));
            top[t] = int32_t(std::lround(a * m));
            sum_top += top[t];
        }
        // Nudge single records' scales (by well under one per cent) until the
        // rounded maxima meet their target.
        for (size_t t = 0; sum_top != top_target && t < 4 * T; ++t) {
            size_t r = t % T;
            if (top[r] <= 0) continue;
            int32_t step = sum_top < top_target ? 1 : -1;
            double m = std::max(floor_value, *std::max_element(model.tables[r].begin(), model.tables[r].end()));
            scale[r] = (top[r] + step) / m;
            top[r] += step;
            sum_top += step;
        }
        if (sum_top != top_target) continue;
        std::vector<lbp_lut_record_t> recs(T);
        std::vector<int32_t> base(T);
        int64_t sum_base = 0;
        bool fits = true;
        for (size_t t = 0; t < T; ++t) {
            int32_t v[256], lo = INT32_MAX;
            for (int k = 0; k < 256; ++k) {
                v[k] = int32_t(std::lround(scale[t] * std::max(floor_value, model.tables[t][k])));
                v[k] = std::min(v[k], top[t]);
                lo = std::min(lo, v[k]);
            }
            base[t] = std::max(0, -lo);
            fits = fits && top[t] + base[t] <= target.lut_max;
            recs[t].y = int8_t(model.features[t].y), recs[t].x = int8_t(model.features[t].x);
            recs[t].h = int8_t(model.features[t].h), recs[t].w = int8_t(model.features[t].w);
            for (int k = 0; k < 256; ++k) recs[t].lut[k] = int16_t(v[k] + base[t]);
            sum_base += base[t];
        }
        int64_t room = boundary - sum_base;
        if (!fits || room < 0) continue;
        // Lifting a whole record by one raises its maximum and the boundary
        // sum alike.
        for (bool lifted = true; room > 0 && lifted;) {
            lifted = false;
            for (size_t t = 0; t < T && room > 0; ++t) {
                if (top[t] + base[t] >= target.lut_max) continue;
                ++base[t];
                for (int k = 0; k < 256; ++k) ++recs[t].lut[k];
                --room;
                ++sum_base;
                lifted = true;
            }
        }
        if (room > 0) continue;
        std::fprintf(stderr, "  scale %.2f, boundary at %.2f per mille\n", a, 1000.0 * sum_base / N);
        return recs;
    }
    return {};
}

bool write_table(const std::string& path, uint16_t layout_id, int patch_width, int patch_height,
                 const std::vector<lbp_lut_record_t>& records)
{
    const uint32_t dims[4] = {uint32_t(records.size()), uint32_t(patch_width), uint32_t(patch_height),
                              uint32_t(sizeof(lbp_lut_record_t))};
    return tez_tools::write_model_file(path, layout_id, dims, records.data(), records.size() * sizeof(lbp_lut_record_t));
}

}  // namespace bs
