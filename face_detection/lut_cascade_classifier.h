// Look-up-table cascade classifiers over the MLBP map: a 32 x 32 window passes
// when each of five stages' summed per-feature costs stays at or below the
// stage's threshold.
#ifndef TEZ_FACE_DETECTION_LUT_CASCADE_CLASSIFIER_H
#define TEZ_FACE_DETECTION_LUT_CASCADE_CLASSIFIER_H

#include <algorithm>
#include <cstdint>

#include "foundation/tez_internal.h"
#include "tez.h"

#define LUT_CASCADE_WINDOW_SIZE 32
#define LUT_CASCADE_NUM_STAGES 5
#define LUT_CASCADE_LUT_SIZE 256

// One stage; the pointers point into model tables that the classifier does not own.
struct lut_cascade_stage_t {
    int32_t num_features;
    int32_t threshold;           // passes when the cost sum is at most this
    const uint8_t* feature_x;    // [num_features], inside the window
    const uint8_t* feature_y;
    const uint8_t* luts;         // [num_features][lut_size] costs indexed by the MLBP code
    int32_t lut_size;            // 256
};

// Candidates of the last run; the arrays are owned by the classifier, survive
// from run to run and only grow.
struct lut_cascade_result_t {
    int32_t max_candidates;
    int32_t num_candidates;      // negative tez_err after a failed run
    uint16_t* candidate_x;       // window top-left in map coordinates
    uint16_t* candidate_y;
    uint16_t* candidate_confidence;  // (last-stage sum x 1024) / last threshold
};

// Kernels of the stage sums over consecutive windows; every one gives the
// plain integer sums (saturated at 65535 where 16-bit lanes hold them).
enum lut_sum_kernel_t { lut_sum_kernel_scalar = 0, lut_sum_kernel_sse2 = 1, lut_sum_kernel_avx512vbmi = 2 };

// The widest kernel this processor runs.
lut_sum_kernel_t lut_best_sum_kernel();

class lut_cascade_classifier_t {
public:
    virtual ~lut_cascade_classifier_t();
    virtual tez_err reset() = 0;
    // `feature_map` is width x height bytes, its stride `width`.
    virtual tez_err run(const uint8_t* feature_map, int32_t width, int32_t height) = 0;
    virtual tez_err get_result(lut_cascade_result_t* out) = 0;
};

class lut_cascade_classifier_ox_t : public lut_cascade_classifier_t {
public:
    TEZ_LOG_SCOPE(lut_cascade_classifier_ox_t)

    // Tables as the models store them: per-stage sizes and thresholds, then
    // the coordinates and cost tables of all features, stage after stage.
    lut_cascade_classifier_ox_t(const tez_config* config, uint16_t window_width, uint16_t window_height,
                                int16_t rip, int16_t rop, int32_t num_stages, const int32_t num_features[],
                                const int32_t thresholds[], const uint8_t* feature_x, const uint8_t* feature_y,
                                const uint8_t* luts);
    ~lut_cascade_classifier_ox_t() override;

    tez_err reset() override;
    tez_err run(const uint8_t* feature_map, int32_t width, int32_t height) override;
    tez_err get_result(lut_cascade_result_t* out) override;

    // False when the constructor could not allocate its feature offsets.
    bool is_constructed() const { return feature_positions != nullptr; }

    // Reference stage sum of the window whose top-left map index is `base`;
    // the scans and the vector kernels must agree with it.
    int32_t stage_sum(int32_t s, const uint8_t* feature_map, int32_t base) const;
    // Stage-s sums of `count` consecutive windows from map index `base`, each
    // min(sum, 65535), computed with the kernel given.
    void stage_sums(lut_sum_kernel_t with, int32_t s, const uint8_t* feature_map, int32_t base, int32_t count,
                    uint16_t* out) const;
    // The kernel of the scans; the constructor picks the widest this processor
    // runs, and a wider one than that is never taken.
    void set_kernel(lut_sum_kernel_t with) { kernel = std::min(with, lut_best_sum_kernel()); }
    lut_sum_kernel_t get_kernel() const { return kernel; }

    tez_err create_feature_positions_buffer();
    tez_err recreate_candidate_buffers(int32_t max_candidates);
    tez_err add_current_position_as_final_face_candidate(int32_t x, int32_t y, int32_t iConfidence);
    tez_err scan_feature_map_adaptive_fast(const uint8_t* feature_map, int32_t width, int32_t search_width,
                                           int32_t search_height);
    tez_err scan_feature_map_sse(const uint8_t* feature_map, int32_t width, int32_t search_width,
                                 int32_t search_height);

    uint16_t window_width;
    uint16_t window_height;
    int16_t rip;
    int16_t rop;
    tez_config config;
    int32_t** feature_positions;   // [num_stages] slices of one owned block of offsets
    int32_t num_stages;
    lut_cascade_stage_t stages[LUT_CASCADE_NUM_STAGES];
    lut_cascade_result_t result;

private:
    void compute_feature_offsets(int32_t width);
    int32_t confidence_of(int32_t last_stage_sum) const;
    // Stages first_stage to the last in order, stopping at the first that rejects.
    bool stages_pass_from(int32_t first_stage, const uint8_t* feature_map, int32_t base, int32_t* last_sum) const;
    // Failures are logged as `site`, the scan or step this serves.
    tez_err append_candidate(tez_log_site site, int32_t x, int32_t y, int32_t iConfidence);
    // Whether stage s over a chunk of n positions with `live` of them to
    // decide is cheaper as one vector sum of the whole chunk.
    bool chunk_sums_pay(int32_t s, int32_t live, int32_t n) const;
    // Stage-0 sums of `count` grid points 4 pixels apart from map index `base`.
    void grid_stage0_sums(const uint8_t* feature_map, int32_t base, int32_t count, uint16_t* out) const;
    // Stage 1 of the marked even positions among n <= 64 positions of row y
    // from x0: a failure clears its mark, a pass marks its 3 x 3 block.
    void stage1_on_chunk(const uint8_t* feature_map, int32_t width, int32_t y, int32_t x0, int32_t n,
                         uint8_t* candidate_map, int32_t esw) const;
    // Stages 2 to 4 of the marked windows among n <= 64 consecutive positions
    // of row y from x0, survivors appended in x order; failures are logged
    // as `site`, the scan.
    tez_err final_stages_on_chunk(tez_log_site site, const uint8_t* feature_map, int32_t width, int32_t y,
                                  int32_t x0, int32_t n, const uint8_t* marks);
    int32_t total_features = 0;
    lut_sum_kernel_t kernel = lut_sum_kernel_scalar;
};

// Allocates and constructs a classifier; null when it cannot be built or when
// a table would read outside the window (coordinates above 31, a negative
// feature count, or a first stage whose sum could exceed 16 bits).
lut_cascade_classifier_ox_t* create_lut_cascade_classifier_ox(const tez_config* config, int16_t rip, int16_t rop,
                                                             const int32_t num_features[],
                                                             const int32_t thresholds[], const uint8_t* feature_x,
                                                             const uint8_t* feature_y, const uint8_t* luts);

#endif
