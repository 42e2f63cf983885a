// Real AdaBoost over MLBP look-up tables and the mapping of its decision
// values onto the library's integer stage costs.
#ifndef TEZ_TOOLS_TRAIN_BOOST_H
#define TEZ_TOOLS_TRAIN_BOOST_H

#include <array>
#include <cstdint>
#include <vector>

#include "cascade.h"

namespace train {

// Windows as rows of kPoints codes.
struct SampleSet {
    std::vector<uint8_t> codes;
    size_t size() const { return codes.size() / kPoints; }
    const uint8_t* at(size_t i) const { return codes.data() + i * kPoints; }
    void add(const uint8_t* c) { codes.insert(codes.end(), c, c + kPoints); }
};

struct WeakLearner {
    int x = 0, y = 0;
    std::array<double, 256> h{};  // 1/2 ln(W+ / W-) per code
};

// `rounds` rounds of Real AdaBoost: each picks the point whose code
// histograms give the lowest normaliser Z.
std::vector<WeakLearner> boost_stage(const SampleSet& pos, const SampleSet& neg, int rounds);

// Integer costs cost_i(c) = round(a (m_i - h_i(c))) clamped to 0..255, with
// the scale a and the offsets m_i chosen so that the stage threshold T keeps
// the share `recall` of the calibration positives, or fewer where more than
// `max_negative_pass` of `negatives` would pass; a final integer shift makes
// that share hold exactly for the clamped costs.
IntStage quantize_stage(const std::vector<WeakLearner>& learners, const SampleSet& calibration, double recall,
                        int threshold, const SampleSet& negatives, double max_negative_pass);

// The same with the negatives given as their sorted stage scores (kept in
// place of the windows where a stage is re-quantised later).
IntStage quantize_stage_sorted(const std::vector<WeakLearner>& learners, const SampleSet& calibration, double recall,
                               int threshold, const std::vector<double>& sorted_negative_scores,
                               double max_negative_pass);
std::vector<double> sorted_scores(const std::vector<WeakLearner>& learners, const SampleSet& samples);

}  // namespace train

#endif
