// Stage-by-stage boosting of a landmark cascade (see cascade_trainer.h).
#include "cascade_trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/parallel.h"

namespace ffd_train {

namespace {

// Builds a cascade stage by stage from warped faces with known landmarks. For each stage,
// train_cascade gathers the windows that the finished stages still let through, caps their number,
// has boost_stage choose features and a bias, and appends the stage so that the next gathering
// sees harder negatives. Samples hold just an index and a window origin; their codes are read from
// the InstanceSet on demand, so the set must stay unchanged during training. The random generator
// is drawn from in a fixed order.
struct Sample {
    uint32_t inst;
    uint16_t ox, oy;  // window origin in the work buffer
};

uint8_t code_at(const InstanceSet& set, const Sample& s, int plane, int row, int col)
{
    // Planes lie one after another, each row by row. With W2 = 100 and H2 = 80, plane 1, buffer
    // row 2, column 5 is at 8000 + 200 + 5 = 8205. The window must lie wholly inside the buffer.
    const size_t P = size_t(set.W2) * set.H2;
    return set.items[s.inst].planes[plane * P + size_t(s.oy + row) * set.W2 + (s.ox + col)];
}

// The detector's stage score: the weighted share of votes in Q10.
int32_t stage_score(const TrainedStage& st, const InstanceSet& set, const Sample& s)
{
    // Features with weights 2000, 1000 and 500 voting 1, 0, 1 give 2500 * 1024 / 3500 = 731,
    // rounded down.
    int64_t sum = 0;
    for (const TrainedFeature& f : st.features) sum += int64_t(f.weight) * f.lut[code_at(set, s, f.plane, f.row, f.col)];
    return st.weight_sum > 0 ? int32_t(sum * 1024 / st.weight_sum) : 0;
}

bool passes(const TrainedModel& m, const InstanceSet& set, const Sample& s)
{
    // A score equal to the threshold fails, as in keep_share. With no stages yet every window
    // passes, so the first stage trains on unfiltered windows.
    for (const TrainedStage& st : m.stages)
        if (stage_score(st, set, s) <= st.threshold) return false;
    return true;
}

// All windows of one kind over all instances that the cascade so far keeps,
// in instance order.
std::vector<Sample> collect(const ModelSpec& spec, const InstanceSet& set, const TrainedModel& m,
                            const TrainOptions& opt, bool positive, double negative_distance)
{
    // One list per instance lets the threads append without a lock and keeps the joined order
    // independent of how the work was split.
    std::vector<std::vector<Sample>> per(set.items.size());
    tez_tools::parallel_ranges(set.items.size(), opt.threads, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const Instance& in = set.items[i];
            // Positives too only where the detector scans: a point outside
            // the search range is never found there.
            const int x0 = spec.scan_x0, x1 = spec.scan_x1, y0 = spec.scan_y0, y1 = spec.scan_y1;
            const double r = in.own_size && opt.own_size_positive_radius > 0 ? opt.own_size_positive_radius
                                                                             : opt.positive_radius;
            for (int oy = y0; oy <= y1; ++oy) {
                for (int ox = x0; ox <= x1; ++ox) {
                    // Offset of the point this window stands for from the true landmark.
                    double dx = ox + spec.anchor_x - in.tx, dy = oy + spec.anchor_y - in.ty;
                    bool pos = dx * dx + dy * dy <= r * r;
                    // Windows between the two limits belong to neither class. With the default 3.5
                    // and 5.0, offset (4, 4) is left out by the per-axis test, but is a negative
                    // with negative_disc, as 32 >= 25.
                    bool neg = opt.negative_disc
                                   ? dx * dx + dy * dy >= negative_distance * negative_distance
                                   : std::fabs(dx) >= negative_distance || std::fabs(dy) >= negative_distance;
                    if (positive ? !pos : !neg) continue;
                    Sample s = {uint32_t(i), uint16_t(ox), uint16_t(oy)};
                    if (passes(m, set, s)) per[i].push_back(s);
                }
            }
        }
    });
    std::vector<Sample> all;
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
    return all;
}

void subsample(std::vector<Sample>* v, size_t k, std::mt19937& rng)
{
    if (v->size() <= k) return;
    // A partial shuffle: the first k places receive a random draw without repeats. Lists already
    // short enough return above without using the generator.
    for (size_t i = 0; i < k; ++i) {
        size_t j = i + size_t(rng() % (v->size() - i));
        std::swap((*v)[i], (*v)[j]);
    }
    v->resize(k);
}

struct Candidate {
    int row, col, plane;
};

// Share of positives a stage keeps with the bias b: b > 0 adds a feature that
// always votes with weight b, b < 0 one that never does with weight -b.
double keep_share(const std::vector<int64_t>& sums, int64_t A, int32_t T, int64_t b)
{
    size_t kept = 0;
    for (int64_t S : sums) {
        // A negative b enlarges just the total. With A = 3000 and S = 1500, b = 1000 scores 640, b
        // = 0 scores 512 and b = -1000 scores 384.
        int64_t score = b >= 0 ? (S + b) * 1024 / (A + b) : S * 1024 / (A - b);
        if (score > T) ++kept;
    }
    return sums.empty() ? 1.0 : double(kept) / double(sums.size());
}

// num_features counts the closing bias feature, so it must be at least 2 for a boosted feature to
// exist. Both sample lists must be non-empty, since the starting weights divide by their sizes.
TrainedStage boost_stage(const ModelSpec& spec, const InstanceSet& set, const std::vector<Sample>& pos,
                         const std::vector<Sample>& neg, int num_features, int32_t threshold, double keep_rate,
                         const TrainOptions& opt)
{
    std::vector<Candidate> cands;
    for (int p = 0; p < kPlanes; ++p)
        for (int r = 0; r < spec.H; ++r)
            for (int c = 0; c < spec.W; ++c) cands.push_back({r, c, p});
    const size_t N = pos.size() + neg.size(), F = cands.size();
    // One row of N codes per candidate, so a histogram reads adjacent bytes. This takes F * N
    // bytes: a 16 x 16 window has 768 candidates, about 177 MB at 230000 samples.
    std::vector<uint8_t> codes(F * N);
    tez_tools::parallel_ranges(F, opt.threads, [&](size_t b, size_t e) {
        for (size_t f = b; f < e; ++f) {
            uint8_t* out = codes.data() + f * N;
            for (size_t i = 0; i < N; ++i) {
                const Sample& s = i < pos.size() ? pos[i] : neg[i - pos.size()];
                out[i] = code_at(set, s, cands[f].plane, cands[f].row, cands[f].col);
            }
        }
    });
    std::vector<double> w(N);
    for (size_t i = 0; i < N; ++i)
        w[i] = i < pos.size() ? (1 - opt.negative_weight) / pos.size() : opt.negative_weight / neg.size();

    std::vector<double> alphas;
    TrainedStage st;
    std::vector<double> err(F);
    for (int round = 0; round < num_features - 1; ++round) {
        tez_tools::parallel_ranges(F, opt.threads, [&](size_t b, size_t e) {
            for (size_t f = b; f < e; ++f) {
                // For each code the best table entry sides with the heavier class and errs by the
                // lighter one's weight. The sum of these minima is the lowest weighted error a 0/1
                // table on this candidate can reach.
                double hp[256] = {}, hn[256] = {};
                const uint8_t* col = codes.data() + f * N;
                for (size_t i = 0; i < pos.size(); ++i) hp[col[i]] += w[i];
                for (size_t i = pos.size(); i < N; ++i) hn[col[i]] += w[i];
                double e_sum = 0;
                for (int c = 0; c < 256; ++c) e_sum += std::min(hp[c], hn[c]);
                err[f] = e_sum;
            }
        });
        // Ties go to the lowest index, so the choice does not depend on threading.
        size_t best = 0;
        for (size_t f = 1; f < F; ++f)
            if (err[f] < err[best]) best = f;
        TrainedFeature tf;
        tf.row = cands[best].row;
        tf.col = cands[best].col;
        tf.plane = cands[best].plane;
        double hp[256] = {}, hn[256] = {}, total = 0;
        const uint8_t* col = codes.data() + best * N;
        for (size_t i = 0; i < N; ++i) {
            (i < pos.size() ? hp : hn)[col[i]] += w[i];
            total += w[i];
        }
        // Codes with equal weight on both sides, including codes never seen, vote 0.
        for (int c = 0; c < 256; ++c) tf.lut[c] = hp[c] > hn[c] ? 1 : 0;
        // The clamp keeps alpha finite for a perfect feature (about 6.9) and above zero for a
        // useless one (about 0.002).
        double e = std::clamp(err[best] / total, 1e-6, 0.499);
        double alpha = 0.5 * std::log((1 - e) / e);
        double norm = 0;
        for (size_t i = 0; i < N; ++i) {
            bool label = i < pos.size();
            bool vote = tf.lut[col[i]] != 0;
            // At e = 0.2 alpha is 0.69: correct samples are halved and wrong ones doubled, so
            // after normalising each group holds half the weight.
            w[i] *= std::exp(vote == label ? -alpha : alpha);
            norm += w[i];
        }
        for (double& v : w) v /= norm;
        alphas.push_back(alpha);
        st.features.push_back(tf);
    }
    // Integer weights, small enough that the score's sum times 1024 stays
    // inside 32 bits even with the bias feature.
    double amax = *std::max_element(alphas.begin(), alphas.end());
    int64_t A = 0;
    for (size_t k = 0; k < st.features.size(); ++k) {
        // The strongest feature gets 2000 and one with half its alpha 1000; the floor of 1 keeps
        // weak features from vanishing.
        st.features[k].weight = std::max<int32_t>(1, int32_t(std::lround(alphas[k] / amax * 2000)));
        A += st.features[k].weight;
    }
    std::vector<int64_t> sums(pos.size());
    for (size_t i = 0; i < pos.size(); ++i) {
        int64_t S = 0;
        for (const TrainedFeature& f : st.features) S += int64_t(f.weight) * f.lut[code_at(set, pos[i], f.plane, f.row, f.col)];
        sums[i] = S;
    }
    // A plus the bias weight is at most 2^21 - 1, and that times 1024 is still below 2^31.
    const int64_t bmax = (int64_t(1) << 21) - 1 - A;
    int64_t lo = -bmax, hi = bmax;  // keep_share grows with b
    // Finds the smallest bias that reaches keep_rate, hence the strictest stage that does. If no
    // bias in range reaches it, the search ends at bmax.
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (keep_share(sums, A, threshold, mid) >= keep_rate) hi = mid;
        else lo = mid + 1;
    }
    TrainedFeature bias;
    // The table is constant, so the bias can keep its default row, column and plane: whatever code
    // is read gives the same vote.
    std::fill(bias.lut, bias.lut + 256, lo >= 0 ? 1 : 0);
    bias.weight = int32_t(lo >= 0 ? lo : -lo);
    st.features.push_back(bias);
    st.threshold = threshold;
    st.weight_sum = A + bias.weight;
    return st;
}

}  // namespace

// The stage lists in spec must have equal lengths. Keep rates compound, because positives lost in
// one stage are not collected for the next: 0.99 twice leaves about 0.98.
TrainedModel train_cascade(const ModelSpec& spec, const InstanceSet& set, const TrainOptions& opt, std::mt19937& rng)
{
    TrainedModel m;
    for (size_t s = 0; s < spec.stage_sizes.size(); ++s) {
        const bool last = s + 1 == spec.stage_sizes.size();
        const double nd = last && opt.last_negative_distance > 0 ? opt.last_negative_distance : opt.negative_distance;
        std::vector<Sample> pos = collect(spec, set, m, opt, true, nd);
        std::vector<Sample> neg = collect(spec, set, m, opt, false, nd);
        size_t pos_all = pos.size(), neg_all = neg.size();
        subsample(&pos, opt.max_positives, rng);
        subsample(&neg, opt.max_negatives, rng);
        std::printf("%s stage %zu: %zu of %zu positives, %zu of %zu negatives\n", spec.name, s, pos.size(), pos_all,
                    neg.size(), neg_all);
        std::fflush(stdout);
        if (pos.empty() || neg.empty()) {
            std::fprintf(stderr, "%s stage %zu: no samples left\n", spec.name, s);
            std::exit(1);
        }
        TrainedStage st = boost_stage(spec, set, pos, neg, spec.stage_sizes[s], spec.stage_thresholds[s],
                                      spec.keep_rates[s], opt);
        size_t kp = 0, kn = 0;
        for (const Sample& x : pos) kp += stage_score(st, set, x) > st.threshold;
        for (const Sample& x : neg) kn += stage_score(st, set, x) > st.threshold;
        std::printf("  kept %.4f of positives, %.4f of negatives; bias %s %d of %lld\n", double(kp) / pos.size(),
                    double(kn) / neg.size(), st.features.back().lut[0] ? "+" : "-", st.features.back().weight,
                    (long long)st.weight_sum);
        std::fflush(stdout);
        // Appended after the counts above; from here on collect filters both classes through this
        // stage too.
        m.stages.push_back(st);
    }
    return m;
}

}  // namespace ffd_train
