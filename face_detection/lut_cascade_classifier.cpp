// Cascade classifiers over the MLBP map: a coarse-to-fine scan for normal
// search areas and an exhaustive one for search areas under four positions.
#include "face_detection/lut_cascade_classifier.h"

#include <emmintrin.h>

#include <climits>
#include <cstring>
#include <new>

#include "foundation/tez_internal.h"

namespace {

// A stage-0 sum must fit the 16-bit maps of both scans.
constexpr int32_t kMaxStage0Features = 32767 / 255;
constexpr int32_t kGridStep = 4;

// Cost sum of one window at map index `base`.
inline int32_t window_stage_sum(const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map,
                                int32_t base)
{
    const uint8_t* window = map + base;
    const uint8_t* lut = stage.luts;
    const int32_t step = stage.lut_size;
    // Four running sums keep four table reads in flight.
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int32_t i = 0;
    for (; i + 4 <= stage.num_features; i += 4, lut += 4 * step) {
        s0 += lut[window[offsets[i]]];
        s1 += lut[step + window[offsets[i + 1]]];
        s2 += lut[2 * step + window[offsets[i + 2]]];
        s3 += lut[3 * step + window[offsets[i + 3]]];
    }
    for (; i < stage.num_features; ++i, lut += step) s0 += lut[window[offsets[i]]];
    return s0 + s1 + s2 + s3;
}

// Stage sums of `count` windows at map indices base, base + step, ...
template <typename T>
void stage_row_sums_scalar(const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map,
                           int32_t base, int32_t step, int32_t count, T* out)
{
    for (int32_t k = 0; k < count; ++k) out[k] = (T)window_stage_sum(stage, offsets, map, base + k * step);
}

// Eight windows at a time: the table reads stay scalar (no byte gather in
// SSE2), the sums are kept in one register of eight 16-bit lanes, which hold
// any stage-0 sum exactly.
template <typename T>
void stage_row_sums_sse2(const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map,
                         int32_t base, int32_t step, int32_t count, T* out)
{
    static_assert(sizeof(T) == 2, "16-bit sums");
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m128i acc = _mm_setzero_si128();
        const uint8_t* lut = stage.luts;
        const uint8_t* p = map + base + k * step;
        for (int32_t i = 0; i < stage.num_features; ++i, lut += stage.lut_size) {
            const uint8_t* q = p + offsets[i];
            __m128i costs = _mm_set_epi16(lut[q[7 * step]], lut[q[6 * step]], lut[q[5 * step]], lut[q[4 * step]],
                                          lut[q[3 * step]], lut[q[2 * step]], lut[q[step]], lut[q[0]]);
            acc = _mm_add_epi16(acc, costs);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), acc);
    }
    stage_row_sums_scalar(stage, offsets, map, base + k * step, step, count - k, out + k);
}

template <typename T>
void stage_row_sums(bool use_vector, const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map,
                    int32_t base, int32_t step, int32_t count, T* out)
{
    if (use_vector)
        stage_row_sums_sse2(stage, offsets, map, base, step, count, out);
    else
        stage_row_sums_scalar(stage, offsets, map, base, step, count, out);
}

// Marks the 3 x 3 positions (x + dx, y + dy), dx, dy in {-d, 0, d}, of a
// candidate map whose cell (x + 2, y + 2) stands for the window at (x, y).
inline void mark_neighbourhood(uint8_t* candidate_map, int32_t esw, int32_t x, int32_t y, int32_t d)
{
    for (int32_t dy = -d; dy <= d; dy += d) {
        uint8_t* row = candidate_map + (y + dy + 2) * esw + x + 2;
        row[-d] = 1;
        row[0] = 1;
        row[d] = 1;
    }
}

}  // namespace

lut_cascade_classifier_t::~lut_cascade_classifier_t() = default;

lut_cascade_classifier_ox_t::lut_cascade_classifier_ox_t(const tez_config* config_, uint16_t, uint16_t,
                                                         int16_t rip_, int16_t rop_, int32_t,
                                                         const int32_t num_features[], const int32_t thresholds[],
                                                         const uint8_t* feature_x, const uint8_t* feature_y,
                                                         const uint8_t* luts)
    : window_width(LUT_CASCADE_WINDOW_SIZE),
      window_height(LUT_CASCADE_WINDOW_SIZE),
      rip(rip_),
      rop(rop_),
      config(),
      feature_positions(nullptr),
      num_stages(LUT_CASCADE_NUM_STAGES),
      stages(),
      result()
{
    if (config_) config = *config_;
    int32_t offset = 0;
    for (int32_t s = 0; s < num_stages; ++s) {
        lut_cascade_stage_t& stage = stages[s];
        stage.num_features = num_features[s];
        stage.threshold = thresholds[s];
        stage.feature_x = feature_x + offset;
        stage.feature_y = feature_y + offset;
        stage.luts = luts + (size_t)offset * LUT_CASCADE_LUT_SIZE;
        stage.lut_size = LUT_CASCADE_LUT_SIZE;
        offset += num_features[s];
    }
    total_features = offset;
    reset();
    if (create_feature_positions_buffer() != tez_success)
        tez_log_exception(tez_err_nomem, "from create_feature_positions_buffer()",
                          "lut_cascade_classifier_ox_t::lut_cascade_classifier_ox_t", __LINE__);
}

lut_cascade_classifier_ox_t::~lut_cascade_classifier_ox_t()
{
    reset();
    if (feature_positions) {
        tez_free(feature_positions[0]);
        tez_free(feature_positions);
    }
}

tez_err lut_cascade_classifier_ox_t::reset()
{
    tez_free(result.candidate_x);
    tez_free(result.candidate_y);
    tez_free(result.candidate_confidence);
    result.candidate_x = nullptr;
    result.candidate_y = nullptr;
    result.candidate_confidence = nullptr;
    result.max_candidates = 0;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::get_result(lut_cascade_result_t* out)
{
    if (!out) {
        tez_log_exception(tez_err_invalid_argument, "", "lut_cascade_classifier_ox_t::get_result", __LINE__);
        return tez_err_invalid_argument;
    }
    *out = result;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::create_feature_positions_buffer()
{
    if (feature_positions) return tez_success;
    int32_t** slices = (int32_t**)tez_malloc(sizeof(int32_t*) * num_stages);
    int32_t* block = (int32_t*)tez_calloc(total_features > 0 ? total_features : 1, sizeof(int32_t));
    if (!slices || !block) {
        tez_free(slices);
        tez_free(block);
        return tez_err_nomem;
    }
    int32_t offset = 0;
    for (int32_t s = 0; s < num_stages; ++s) {
        slices[s] = block + offset;
        offset += stages[s].num_features;
    }
    feature_positions = slices;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::recreate_candidate_buffers(int32_t max_candidates)
{
    if (max_candidates <= result.max_candidates) return tez_success;
    const size_t bytes = sizeof(uint16_t) * (size_t)max_candidates;
    const char* failed = nullptr;
    uint16_t* grown = (uint16_t*)tez_realloc(result.candidate_x, bytes);
    if (grown) {
        result.candidate_x = grown;
        grown = (uint16_t*)tez_realloc(result.candidate_y, bytes);
        if (grown) {
            result.candidate_y = grown;
            grown = (uint16_t*)tez_realloc(result.candidate_confidence, bytes);
            if (grown)
                result.candidate_confidence = grown;
            else
                failed = "from result.candidate_confidence = (uint16_t *)tez_realloc(result.candidate_confidence, "
                         "sizeof(uint16_t) * max_candidates)";
        } else {
            failed = "from result.candidate_y = (uint16_t *)tez_realloc(result.candidate_y, sizeof(uint16_t) * "
                     "max_candidates)";
        }
    } else {
        failed = "from result.candidate_x = (uint16_t *)tez_realloc(result.candidate_x, sizeof(uint16_t) * "
                 "max_candidates)";
    }
    if (failed) {
        // A failed realloc leaves its block alive; release all three.
        tez_log_exception(tez_err_nomem, failed, "lut_cascade_classifier_ox_t::recreate_candidate_buffers",
                          __LINE__);
        reset();
        return tez_err_nomem;
    }
    result.max_candidates = max_candidates;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::append_candidate(int32_t x, int32_t y, int32_t iConfidence, const char* func)
{
    if (result.num_candidates >= result.max_candidates) {
        // Doubling beyond INT32_MAX cannot be represented: treat as out of memory.
        tez_err err = result.max_candidates > INT32_MAX / 2 ? tez_err_nomem
                                                              : recreate_candidate_buffers(result.max_candidates << 1);
        if (err != tez_success) {
            tez_log_exception(err, "from recreate_candidate_buffers(result.max_candidates << 1)", func, __LINE__);
            return err;
        }
    }
    result.candidate_x[result.num_candidates] = (uint16_t)x;
    result.candidate_y[result.num_candidates] = (uint16_t)y;
    result.candidate_confidence[result.num_candidates] = (uint16_t)iConfidence;
    ++result.num_candidates;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::add_current_position_as_final_face_candidate(int32_t x, int32_t y,
                                                                                  int32_t iConfidence)
{
    return append_candidate(x, y, iConfidence,
                            "lut_cascade_classifier_ox_t::add_current_position_as_final_face_candidate");
}

int32_t lut_cascade_classifier_ox_t::confidence_of(int32_t last_stage_sum) const
{
    const int32_t threshold = stages[num_stages - 1].threshold;
    // A passing sum lies in [0, threshold]; a zero threshold only passes 0.
    if (threshold <= 0) return 0;
    return (int32_t)(((int64_t)last_stage_sum * 1024) / threshold);
}

void lut_cascade_classifier_ox_t::compute_feature_offsets(int32_t width)
{
    for (int32_t s = 0; s < num_stages; ++s) {
        const lut_cascade_stage_t& stage = stages[s];
        for (int32_t i = 0; i < stage.num_features; ++i)
            feature_positions[s][i] = stage.feature_y[i] * width + stage.feature_x[i];
    }
}

int32_t lut_cascade_classifier_ox_t::stage_sum(int32_t s, const uint8_t* feature_map, int32_t base) const
{
    return window_stage_sum(stages[s], feature_positions[s], feature_map, base);
}

bool lut_cascade_classifier_ox_t::stages_pass_from(int32_t first_stage, const uint8_t* feature_map, int32_t base,
                                                   int32_t* last_sum) const
{
    for (int32_t s = first_stage; s < num_stages; ++s) {
        *last_sum = stage_sum(s, feature_map, base);
        if (*last_sum > stages[s].threshold) return false;
    }
    return true;
}

void lut_cascade_classifier_ox_t::stage0_sums_scalar(int16_t* sums, const uint8_t* feature_map, int32_t width,
                                                     int32_t search_width, int32_t search_height) const
{
    for (int32_t y = 0; y < search_height; ++y)
        stage_row_sums_scalar(stages[0], feature_positions[0], feature_map, y * width, 1, search_width,
                              sums + (size_t)y * search_width);
}

void lut_cascade_classifier_ox_t::stage0_sums_vector(int16_t* sums, const uint8_t* feature_map, int32_t width,
                                                     int32_t search_width, int32_t search_height) const
{
    for (int32_t y = 0; y < search_height; ++y)
        stage_row_sums_sse2(stages[0], feature_positions[0], feature_map, y * width, 1, search_width,
                            sums + (size_t)y * search_width);
}

tez_err lut_cascade_classifier_ox_t::run(const uint8_t* feature_map, int32_t width, int32_t height)
{
    const int32_t search_width = width - LUT_CASCADE_WINDOW_SIZE + 1;
    const int32_t search_height = height - LUT_CASCADE_WINDOW_SIZE + 1;
    if (search_width < 1 || search_height < 1) {
        result.num_candidates = 0;
        return tez_success;
    }
    // Candidate positions are stored in 16 bits.
    if (!feature_map || search_width > 65536 || search_height > 65536 || !feature_positions) {
        result.num_candidates = 0;
        tez_log_exception(tez_err_invalid_argument, "", "lut_cascade_classifier_ox_t::run", __LINE__);
        return tez_err_invalid_argument;
    }
    compute_feature_offsets(width);

    result.num_candidates = 0;
    const int64_t n = (int64_t)search_width * search_height;
    const int32_t default_max_candidates = (int32_t)(n <= 32 ? n : n / 8);
    tez_err err = recreate_candidate_buffers(default_max_candidates);
    if (err != tez_success) {
        tez_log_exception(err, "from recreate_candidate_buffers(default_max_candidates)",
                          "lut_cascade_classifier_ox_t::run", __LINE__);
        result.num_candidates = err;
        return err;
    }
    if (search_width < kGridStep || search_height < kGridStep)
        err = scan_feature_map_sse(feature_map, width, search_width, search_height);
    else
        err = scan_feature_map_adaptive_fast(feature_map, width, search_width, search_height);
    if (err != tez_success) {
        tez_log_exception(err, "from scan_feature_map_adaptive_fast(feature_map, width, search_width, search_height)",
                          "lut_cascade_classifier_ox_t::run", __LINE__);
        result.num_candidates = err;
        return err;
    }
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::scan_feature_map_adaptive_fast(const uint8_t* feature_map, int32_t width,
                                                                    int32_t search_width, int32_t search_height)
{
    static const char* const kFunc = "lut_cascade_classifier_ox_t::scan_feature_map_adaptive_fast";
    const int32_t iSW = search_width - 1;   // largest window offsets
    const int32_t iSH = search_height - 1;
    const int32_t iRSW = (iSW + kGridStep) / kGridStep;
    const int32_t iRSH = (iSH + kGridStep) / kGridStep;
    const int32_t iESW = iSW + 5;
    const int32_t iESH = iSH + 5;

    uint16_t* puiStage0_ConfidenceMap = (uint16_t*)tez_calloc(sizeof(uint16_t), (size_t)iRSW * iRSH);
    if (!puiStage0_ConfidenceMap) {
        tez_log_exception(tez_err_nomem,
                          "from puiStage0_ConfidenceMap = (uint16_t*)tez_calloc(sizeof(uint16_t), iRSW*iRSH)", kFunc,
                          __LINE__);
        return tez_err_nomem;
    }
    uint8_t* puiCandidateMap = (uint8_t*)tez_calloc(sizeof(uint8_t), (size_t)iESW * iESH);
    if (!puiCandidateMap) {
        tez_free(puiStage0_ConfidenceMap);
        tez_log_exception(tez_err_nomem, "from puiCandidateMap = (uint8_t*)tez_calloc(sizeof(uint8_t), iESW*iESH)",
                          kFunc, __LINE__);
        return tez_err_nomem;
    }

    // Stage 0 on the 4-pixel grid; a pass marks the grid point and its
    // neighbours two pixels away.
    for (int32_t j = 0; j < iRSH; ++j) {
        uint16_t* row = puiStage0_ConfidenceMap + (size_t)j * iRSW;
        stage_row_sums(use_vector, stages[0], feature_positions[0], feature_map, kGridStep * j * width, kGridStep,
                       iRSW, row);
        for (int32_t i = 0; i < iRSW; ++i)
            if ((int32_t)row[i] <= stages[0].threshold)
                mark_neighbourhood(puiCandidateMap, iESW, kGridStep * i, kGridStep * j, 2);
    }

    // Stage 1 on the marked even positions; a pass marks the 3 x 3 block around it.
    for (int32_t y = 0; y <= iSH; y += 2) {
        uint8_t* marks = puiCandidateMap + (size_t)(y + 2) * iESW + 2;
        for (int32_t x = 0; x <= iSW; x += 2) {
            if (!marks[x]) continue;
            if (stage_sum(1, feature_map, y * width + x) > stages[1].threshold)
                marks[x] = 0;
            else
                mark_neighbourhood(puiCandidateMap, iESW, x, y, 1);
        }
    }

    // The remaining stages on every marked position.
    tez_err err = tez_success;
    for (int32_t y = 0; y <= iSH && err == tez_success; ++y) {
        const uint8_t* marks = puiCandidateMap + (size_t)(y + 2) * iESW + 2;
        for (int32_t x = 0; x <= iSW; ++x) {
            // Most of the map is unmarked: step over eight clear cells at once.
            // The row has at least two cells beyond iSW, and x + 8 <= iSW + 1 here.
            uint64_t eight;
            if (x + 8 <= iSW + 1 && (std::memcpy(&eight, marks + x, 8), eight == 0)) {
                x += 7;
                continue;
            }
            if (!marks[x]) continue;
            int32_t sum = 0;
            if (!stages_pass_from(2, feature_map, y * width + x, &sum)) continue;
            const int32_t iConfidence = confidence_of(sum);
            err = add_current_position_as_final_face_candidate(x, y, iConfidence);
            if (err != tez_success) {
                tez_log_exception(err, "from add_current_position_as_final_face_candidate(x, y, iConfidence)", kFunc,
                                  __LINE__);
                break;
            }
        }
    }
    tez_free(puiStage0_ConfidenceMap);
    tez_free(puiCandidateMap);
    return err;
}

tez_err lut_cascade_classifier_ox_t::scan_feature_map_sse(const uint8_t* feature_map, int32_t width,
                                                          int32_t search_width, int32_t search_height)
{
    static const char* const kFunc = "lut_cascade_classifier_ox_t::scan_feature_map_sse";
    const int32_t aiSW = search_width;
    const int32_t aiSH = search_height;
    int16_t* piConfsS0 = (int16_t*)tez_malloc((size_t)aiSW * aiSH * sizeof(int16_t));
    if (!piConfsS0) {
        tez_log_exception(tez_err_nomem, "from piConfsS0 = (int16_t*)tez_malloc(aiSW*aiSH*sizeof(int16_t))", kFunc,
                          __LINE__);
        return tez_err_nomem;
    }
    if (use_vector)
        stage0_sums_vector(piConfsS0, feature_map, width, aiSW, aiSH);
    else
        stage0_sums_scalar(piConfsS0, feature_map, width, aiSW, aiSH);

    tez_err err = tez_success;
    for (int32_t y = 0; y < aiSH && err == tez_success; ++y) {
        for (int32_t x = 0; x < aiSW; ++x) {
            if (piConfsS0[(size_t)y * aiSW + x] > stages[0].threshold) continue;
            int32_t sum = 0;
            if (!stages_pass_from(1, feature_map, y * width + x, &sum)) continue;
            err = append_candidate(x, y, confidence_of(sum), kFunc);
            if (err != tez_success) break;
        }
    }
    tez_free(piConfsS0);
    return err;
}

lut_cascade_classifier_ox_t* create_lut_cascade_classifier_ox(const tez_config* config, int16_t rip, int16_t rop,
                                                             const int32_t num_features[],
                                                             const int32_t thresholds[], const uint8_t* feature_x,
                                                             const uint8_t* feature_y, const uint8_t* luts)
{
    if (!num_features || !thresholds) return nullptr;
    int64_t total = 0;
    for (int32_t s = 0; s < LUT_CASCADE_NUM_STAGES; ++s) {
        if (num_features[s] < 0) return nullptr;
        total += num_features[s];
    }
    if (num_features[0] > kMaxStage0Features || total > INT32_MAX / LUT_CASCADE_LUT_SIZE) return nullptr;
    if (total > 0 && (!feature_x || !feature_y || !luts)) return nullptr;
    for (int64_t i = 0; i < total; ++i)
        if (feature_x[i] >= LUT_CASCADE_WINDOW_SIZE || feature_y[i] >= LUT_CASCADE_WINDOW_SIZE) return nullptr;

    lut_cascade_classifier_ox_t* classifier = new (std::nothrow) lut_cascade_classifier_ox_t(
        config, LUT_CASCADE_WINDOW_SIZE, LUT_CASCADE_WINDOW_SIZE, rip, rop, LUT_CASCADE_NUM_STAGES, num_features,
        thresholds, feature_x, feature_y, luts);
    if (classifier && !classifier->is_constructed()) {
        delete classifier;
        return nullptr;
    }
    return classifier;
}
