/*
 * Trains one cascade stage by Real AdaBoost and turns its real-valued tables into u8 costs.
 * boost_stage lays the samples out by point, then repeats pick, table and reweighting, with the
 * sample weights carried from round to round. The quantising functions find a cut on the sorted
 * calibration scores, map it linearly onto the integer threshold and correct the rounding by
 * measuring integer sums. Scores and costs run in opposite directions: a high score speaks for a
 * face, a low cost sum passes.
 */
#include "boost.h"

#include <algorithm>
#include <cmath>

#include "parallel.h"

namespace train {
namespace {

constexpr int kChunks = 16;  // fixed split: sums do not depend on the thread count

double stage_score(const std::vector<WeakLearner>& ls, const uint8_t* codes) {
    double s = 0;
    for (const WeakLearner& l : ls) s += l.h[codes[point_index(l.x, l.y)]];
    return s;
}

}  // namespace

std::vector<WeakLearner> boost_stage(const SampleSet& pos, const SampleSet& neg, int rounds) {
    const size_t np = pos.size(), nn = neg.size(), n = np + nn;
    // Point-major copy: each point's codes over all samples lie together.
    std::vector<uint8_t> by_point(n * kPoints);
    parallel_for(kPoints, [&](int p) {
        uint8_t* dst = by_point.data() + static_cast<size_t>(p) * n;
        for (size_t i = 0; i < np; ++i) dst[i] = pos.at(i)[p];
        for (size_t i = 0; i < nn; ++i) dst[np + i] = neg.at(i)[p];
    });
    std::vector<double> w(n);
    // Each class starts with half of the total weight whatever its size: with 1000 positives and
    // 4000 negatives, a positive weighs 0.0005 and a negative 0.000125.
    for (size_t i = 0; i < n; ++i) w[i] = i < np ? 0.5 / np : 0.5 / nn;
    const double eps = 1.0 / n;  // smooths empty bins
    std::vector<WeakLearner> out;
    std::vector<double> z(kPoints);
    for (int r = 0; r < rounds; ++r) {
        parallel_for(kPoints, [&](int p) {
            double wp[256] = {}, wn[256] = {};
            const uint8_t* c = by_point.data() + static_cast<size_t>(p) * n;
            for (size_t i = 0; i < np; ++i) wp[c[i]] += w[i];
            for (size_t i = np; i < n; ++i) wn[c[i]] += w[i];
            double s = 0;
            for (int k = 0; k < 256; ++k) s += std::sqrt(wp[k] * wn[k]);
            // With weights summing to 1, Z runs from 0, where the classes share no code, to 1,
            // where their histograms coincide, so the smallest separates best.
            z[p] = 2 * s;
        });
        const int best = static_cast<int>(std::min_element(z.begin(), z.end()) - z.begin());
        WeakLearner l;
        l.x = best % kSide + 2;
        l.y = best / kSide + 2;
        double wp[256] = {}, wn[256] = {};
        const uint8_t* c = by_point.data() + static_cast<size_t>(best) * n;
        for (size_t i = 0; i < np; ++i) wp[c[i]] += w[i];
        for (size_t i = np; i < n; ++i) wn[c[i]] += w[i];
        // With n = 5000, a code holding positive weight 0.01 and no negative weight gets 0.5
        // ln(0.0102 / 0.0002), about 1.97, instead of infinity.
        for (int k = 0; k < 256; ++k) l.h[k] = 0.5 * std::log((wp[k] + eps) / (wn[k] + eps));
        out.push_back(l);
        double sums[kChunks] = {};
        parallel_for(kChunks, [&](int k) {
            const size_t b = n * k / kChunks, e = n * (k + 1) / kChunks;
            double s = 0;
            for (size_t i = b; i < e; ++i) {
                // Samples the new table gets right lose weight and the others gain: at h = 0.5 a
                // positive is multiplied by 0.61, a negative by 1.65.
                w[i] *= std::exp(i < np ? -l.h[c[i]] : l.h[c[i]]);
                s += w[i];
            }
            sums[k] = s;
        });
        double total = 0;
        for (double s : sums) total += s;
        for (double& v : w) v /= total;
    }
    return out;
}

std::vector<double> sorted_scores(const std::vector<WeakLearner>& learners, const SampleSet& samples) {
    std::vector<double> s(samples.size());
    parallel_for(kChunks, [&](int c) {
        for (size_t i = s.size() * c / kChunks; i < s.size() * (c + 1) / kChunks; ++i)
            s[i] = stage_score(learners, samples.at(i));
    });
    std::sort(s.begin(), s.end());
    return s;
}

IntStage quantize_stage(const std::vector<WeakLearner>& learners, const SampleSet& calibration, double recall,
                        int threshold, const SampleSet& negatives, double max_negative_pass) {
    return quantize_stage_sorted(learners, calibration, recall, threshold,
                                 max_negative_pass < 1 ? sorted_scores(learners, negatives) : std::vector<double>(),
                                 max_negative_pass);
}

IntStage quantize_stage_sorted(const std::vector<WeakLearner>& learners, const SampleSet& calibration, double recall,
                               int threshold, const std::vector<double>& ns, double max_negative_pass) {
    // Needs at least one learner and one calibration sample, because k is a divisor and n - 1 an
    // index.
    const int k = static_cast<int>(learners.size());
    const size_t n = calibration.size();
    const std::vector<double> scores = sorted_scores(learners, calibration);
    // Keep index `keep`..n-1 of the sorted positives: the share `recall`.
    size_t keep = std::min(n - 1, static_cast<size_t>(std::floor((1 - recall) * n)));
    // A stricter point where the recall target would let through more than
    // `max_negative_pass` of the negatives.
    if (!ns.empty() && max_negative_pass < 1) {
        // With 1000 negatives and a limit of 0.25, at is 750 and the 250 scores from there up may
        // pass. The k below indexes the positives and hides the learner count.
        const size_t at = std::min(ns.size() - 1, static_cast<size_t>(std::floor((1 - max_negative_pass) * ns.size())));
        const size_t k = static_cast<size_t>(std::lower_bound(scores.begin(), scores.end(), ns[at]) - scores.begin());
        keep = std::max(keep, std::min(n - 1, k));
    }
    const double theta = scores[keep];
    double smax = 0, smin = 0;
    std::vector<double> hmax(k), hmin(k);
    for (int i = 0; i < k; ++i) {
        hmax[i] = *std::max_element(learners[i].h.begin(), learners[i].h.end());
        hmin[i] = *std::min_element(learners[i].h.begin(), learners[i].h.end());
        smax += hmax[i];
        smin += hmin[i];
    }
    // Sum of costs = a (sum m - H) <= T  <=>  H >= sum m - T / a = theta.
    const double a1 = threshold / std::max(1e-9, smax - theta);
    // a1 puts the cut on the threshold with no added offset; a2 keeps the sum of the tables'
    // largest costs, a (theta - smin) + T, within 255 k. With k = 2, T = 100, smax = 3, smin = -3
    // and theta = 1, a1 is 50 and a2 102.5, so a is 50 and delta 0.
    const double a2 = (255.0 * k - threshold) / std::max(1e-9, theta - smin);
    const double a = std::min(a1, a2);
    const double delta = (theta + threshold / a - smax) / k;  // >= 0 since a <= a1
    IntStage st;
    st.threshold = threshold;
    st.luts.resize(static_cast<size_t>(k) * 256);
    std::vector<double> exact(static_cast<size_t>(k) * 256);
    for (int i = 0; i < k; ++i) {
        st.x.push_back(static_cast<uint8_t>(learners[i].x));
        st.y.push_back(static_cast<uint8_t>(learners[i].y));
        for (int c = 0; c < 256; ++c) exact[i * 256 + c] = a * (hmax[i] + delta - learners[i].h[c]);
    }
    // Rounding and clamping move the operating point; shift all tables by a
    // common integer amount (spread over the features) until the calibration
    // quantile of the integer sums lands on the threshold.
    std::vector<double> offset(k, 0.0);
    IntCascade one;
    // Clamped entries may not move with the offsets, so one shift can fall short and the sums are
    // measured again, for at most eight passes.
    for (int iter = 0; iter < 8; ++iter) {
        for (int i = 0; i < k; ++i)
            for (int c = 0; c < 256; ++c) {
                const double v = std::round(exact[i * 256 + c] + offset[i]);
                st.luts[i * 256 + c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
            }
        one.stages.assign(1, st);
        std::vector<int> sums(n);
        for (size_t i = 0; i < n; ++i) sums[i] = one.stage_sum_codes(0, calibration.at(i));
        // Costs fall as scores rise, so the positives to keep are the n - keep smallest sums, the
        // last of them at n - 1 - keep.
        std::sort(sums.begin(), sums.end());
        // The (n - keep)-th smallest sum must equal the threshold.
        const int q = sums[n - 1 - keep];
        const int d = threshold - q;
        if (d == 0) break;
        // The whole of d is shared out: 7 over 3 features adds 3, 2 and 2, and -7 takes off the
        // same.
        for (int i = 0; i < k; ++i) offset[i] += static_cast<double>(d / k + (i < std::abs(d) % k ? (d > 0 ? 1 : -1) : 0));
    }
    return st;
}

}  // namespace train
