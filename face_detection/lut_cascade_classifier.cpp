// Cascade classifiers over the MLBP map: a coarse-to-fine scan for normal
// search areas and an exhaustive one for search areas under four positions.
#include "face_detection/lut_cascade_classifier.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/tez_internal.h"
#include "foundation/tez_simd.h"

#if TEZ_HAVE_AVX512VBMI
#include <immintrin.h>
#endif

namespace {

// A stage-0 sum must fit the 16-bit maps of both scans.
constexpr int32_t kMaxStage0Features = 32767 / 255;
// Both the spacing of the stage-0 grid and the smallest search side that run hands to the coarse
// scan. mark_neighbourhood with d = 2 fills the even positions between grid points, so a larger
// step would leave gaps.
constexpr int32_t kGridStep = 4;
// The final stages run over chunks of this many positions of a row ...
constexpr int32_t kChunk = 64;
// ... and take the vector sums of the whole chunk once at least one position
// in this many is still live; below that, per-window sums cost less.
constexpr int32_t kDenseChunk = 8;

// Cost sum of one window at map index `base`.
inline int32_t window_stage_sum(const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map,
                                int32_t base)
{
    // offsets[i] is the distance in map bytes from the window's top-left code to feature i's code,
    // so compute_feature_offsets must have run for this map's width. The code found there selects
    // one cost from the feature's own table of `step` bytes.
    const uint8_t* window = map + base;
    const uint8_t* lut = stage.luts;
    const int32_t step = stage.lut_size;
    // Four running sums keep four table reads in flight.
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int32_t i = 0;
    // lut moves on by four tables per round. With 10 features the loop handles 0 to 7 and leaves
    // lut at table 8 for the tail loop.
    for (; i + 4 <= stage.num_features; i += 4, lut += 4 * step) {
        s0 += lut[window[offsets[i]]];
        s1 += lut[step + window[offsets[i + 1]]];
        s2 += lut[2 * step + window[offsets[i + 2]]];
        s3 += lut[3 * step + window[offsets[i + 3]]];
    }
    for (; i < stage.num_features; ++i, lut += step) s0 += lut[window[offsets[i]]];
    return s0 + s1 + s2 + s3;
}

// Stage sums of `count` windows at map indices base, base + step, ...,
// saturated at 65535 as the 16-bit vector kernels hold them.
void stage_sums_scalar(const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map, int32_t base,
                       int32_t step, int32_t count, uint16_t* out)
{
    // The clamp makes this form agree with the vector ones: 300 features costing 255 each sum to
    // 76500, which is stored as 65535.
    for (int32_t k = 0; k < count; ++k)
        out[k] = (uint16_t)std::min(window_stage_sum(stage, offsets, map, base + k * step), 65535);
}

#if TEZ_HAVE_SSE2
// Eight windows at a time: the table reads stay scalar (no byte gather in
// SSE2), the sums are kept in one register of eight saturating 16-bit lanes.
void stage_sums_sse2(const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map, int32_t base,
                     int32_t step, int32_t count, uint16_t* out)
{
    int32_t k = 0;
    // Takes full groups of eight only; a count of 20 gives two groups here and leaves windows 16
    // to 19 to the scalar tail.
    for (; k + 8 <= count; k += 8) {
        __m128i acc = _mm_setzero_si128();
        const uint8_t* lut = stage.luts;
        const uint8_t* p = map + base + k * step;
        for (int32_t i = 0; i < stage.num_features; ++i, lut += stage.lut_size) {
            const uint8_t* q = p + offsets[i];
            // _mm_set_epi16 lists its lanes from highest to lowest, so window 0 goes last and the
            // store writes the sums in window order.
            __m128i costs = _mm_set_epi16(lut[q[7 * step]], lut[q[6 * step]], lut[q[5 * step]], lut[q[4 * step]],
                                          lut[q[3 * step]], lut[q[2 * step]], lut[q[step]], lut[q[0]]);
            // Costs are never negative, so a lane that reaches 65535 stays there. The result
            // equals the clamped exact sum, whatever the order of the features.
            acc = _mm_adds_epu16(acc, costs);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), acc);
    }
    stage_sums_scalar(stage, offsets, map, base + k * step, step, count - k, out + k);
}
#endif

#if TEZ_HAVE_AVX512VBMI
// 64 consecutive windows at a time: each feature's 64 codes index its
// 256-byte table through two two-register byte permutes (codes below and
// above 128) and a blend on the codes' top bit. The costs widen to 16 bits
// by unpacking within 128-bit lanes; the store puts the windows back in order.
TEZ_TARGET_AVX512VBMI void stage_sums_avx512vbmi(
    const lut_cascade_stage_t& stage, const int32_t* offsets, const uint8_t* map, int32_t base, int32_t count,
    uint16_t* out)
{
    // Interleaving a cost byte with a zero byte widens it to an unsigned 16-bit value.
    const __m512i zero = _mm512_setzero_si512();
    // Lanes of `even` hold windows 0-7, 16-23, 32-39, 48-55; those of `odd` the rest.
    const __m512i first_half = _mm512_set_epi16(47, 46, 45, 44, 43, 42, 41, 40, 15, 14, 13, 12, 11, 10, 9, 8, 39, 38,
                                                37, 36, 35, 34, 33, 32, 7, 6, 5, 4, 3, 2, 1, 0);
    // Indices 0-31 pick words of `even` and 32-63 words of `odd`. Window 40 is the first of the
    // third lane of `odd`, so its word is 16 there and its index 48, which stands ninth from the
    // low end.
    const __m512i second_half = _mm512_set_epi16(63, 62, 61, 60, 59, 58, 57, 56, 31, 30, 29, 28, 27, 26, 25, 24, 55,
                                                 54, 53, 52, 51, 50, 49, 48, 23, 22, 21, 20, 19, 18, 17, 16);
    for (int32_t k = 0; k < count; k += 64) {
        // A shift by 64 is undefined in C++, so a full group gets its all-ones mask directly. A
        // last group of n = 40 sets the low 40 bits.
        const int32_t n = std::min<int32_t>(64, count - k);
        // Masked loads touch no byte beyond the last window's codes.
        const __mmask64 windows = n == 64 ? ~0ull : (1ull << n) - 1;
        __m512i even = zero, odd = zero;
        const uint8_t* p = map + base + k;
        const uint8_t* lut = stage.luts;
        for (int32_t i = 0; i < stage.num_features; ++i, lut += stage.lut_size) {
            // Codes outside the mask read as zero and still pick a cost, but the masked stores
            // below drop those windows.
            const __m512i codes = _mm512_maskz_loadu_epi8(windows, p + offsets[i]);
            // The permute looks at the low seven bits of a code: bit 6 picks the register and bits
            // 0-5 the byte. Code 200 becomes 72, which gives lut[72] here and lut[200] in `above`;
            // its set top bit then makes the blend take `above`.
            const __m512i below =
                _mm512_permutex2var_epi8(_mm512_loadu_si512(lut), codes, _mm512_loadu_si512(lut + 64));
            const __m512i above =
                _mm512_permutex2var_epi8(_mm512_loadu_si512(lut + 128), codes, _mm512_loadu_si512(lut + 192));
            const __m512i costs = _mm512_mask_blend_epi8(_mm512_movepi8_mask(codes), below, above);
            even = _mm512_adds_epu16(even, _mm512_unpacklo_epi8(costs, zero));
            odd = _mm512_adds_epu16(odd, _mm512_unpackhi_epi8(costs, zero));
        }
        // The sums of 64 windows fill two registers of 32 words, so the window mask is split in
        // the same way. With n = 40 this store writes 32 sums and the next one 8.
        _mm512_mask_storeu_epi16(out + k, (__mmask32)windows, _mm512_permutex2var_epi16(even, first_half, odd));
        if (n > 32)
            _mm512_mask_storeu_epi16(out + k + 32, (__mmask32)(windows >> 32),
                                     _mm512_permutex2var_epi16(even, second_half, odd));
    }
}
#endif

// The dispatch: the kernel given, which the classifier picked once after the
// CPU check. Only consecutive windows (step 1) have an AVX-512 form; other
// steps take the SSE2 one.
void stage_sums_with(lut_sum_kernel_t kernel, const lut_cascade_stage_t& stage, const int32_t* offsets,
                     const uint8_t* map, int32_t base, int32_t step, int32_t count, uint16_t* out)
{
#if TEZ_HAVE_AVX512VBMI
    // The else before the #endif chains onto the if that follows, so exactly one form runs
    // whichever blocks are compiled in. Without SSE2 the scalar test is always true.
    if (kernel == lut_sum_kernel_avx512vbmi && step == 1)
        stage_sums_avx512vbmi(stage, offsets, map, base, count, out);
    else
#endif
    if (!TEZ_HAVE_SSE2 || kernel == lut_sum_kernel_scalar)
        stage_sums_scalar(stage, offsets, map, base, step, count, out);
#if TEZ_HAVE_SSE2
    else
        stage_sums_sse2(stage, offsets, map, base, step, count, out);
#endif
}

// Marks the 3 x 3 positions (x + dx, y + dy), dx, dy in {-d, 0, d}, of a
// candidate map whose cell (x + 2, y + 2) stands for the window at (x, y).
inline void mark_neighbourhood(uint8_t* candidate_map, int32_t esw, int32_t x, int32_t y, int32_t d)
{
    // d must be positive, or the loop would not advance. The two spare cells on every side of the
    // map take the marks that fall outside the search area: x = 0 with d = 2 writes columns 0, 2
    // and 4, and column 0 is margin.
    for (int32_t dy = -d; dy <= d; dy += d) {
        uint8_t* row = candidate_map + (y + dy + 2) * esw + x + 2;
        row[-d] = 1;
        row[0] = 1;
        row[d] = 1;
    }
}

}  // namespace

// The AVX-512 form needs both the compiled code and a processor that supports it, so the build
// switch is tested first and the processor asked at run time. SSE2 depends on the build alone.
lut_sum_kernel_t lut_best_sum_kernel()
{
    if (TEZ_HAVE_AVX512VBMI && tez_cpu_has_avx512vbmi()) return lut_sum_kernel_avx512vbmi;
    return TEZ_HAVE_SSE2 ? lut_sum_kernel_sse2 : lut_sum_kernel_scalar;
}

lut_cascade_classifier_t::~lut_cascade_classifier_t() = default;

// The stages keep pointers into feature_x, feature_y and luts and copy nothing, so these arrays
// must outlive the classifier. The unnamed parameters are ignored: window size and stage count
// come from the constants. A constructor cannot return an error, so a failed allocation is logged
// and leaves feature_positions null, which run refuses.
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
    // Features of all stages lie back to back in the input arrays, and offset counts those already
    // handed out. If stage 0 has 10 features, stage 1 starts at feature 10 and at table 10 of
    // luts.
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
    kernel = lut_best_sum_kernel();
    reset();
    // Must come after the loop above, because the buffer is sized by total_features and cut up by
    // each stage's num_features.
    if (create_feature_positions_buffer() != tez_success)
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "create_feature_positions_buffer()");
}

lut_cascade_classifier_ox_t::~lut_cascade_classifier_ox_t()
{
    reset();
    // All offsets share one block whose start is feature_positions[0], so it has to be freed
    // before the pointer array that leads to it.
    if (feature_positions) {
        tez_free(feature_positions[0]);
        tez_free(feature_positions);
    }
}

// Gives up the candidate arrays and sets the capacity to zero, so that the next run with a
// non-empty search area allocates them afresh. The feature offsets and the stages stay, and the
// classifier remains usable.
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

// Copies the struct but not the arrays behind it. The candidate pointers still belong to the
// classifier, and a later run, reset or destruction may overwrite, move or free what they point
// to. After a failed run num_candidates holds the error code instead of a count.
tez_err lut_cascade_classifier_ox_t::get_result(lut_cascade_result_t* out)
{
    if (!out) TEZ_RAISE(tez_err_invalid_argument);
    *out = result;
    return tez_success;
}

// Sets up one block of offsets for all stages and an array of pointers to each stage's slice. The
// values depend on the map width and are filled in by compute_feature_offsets on each run.
tez_err lut_cascade_classifier_ox_t::create_feature_positions_buffer()
{
    if (feature_positions) return tez_success;
    int32_t** slices = (int32_t**)tez_malloc(sizeof(int32_t*) * num_stages);
    // Asks for at least one element, so a cascade without features still gets a block.
    int32_t* block = (int32_t*)tez_calloc(total_features > 0 ? total_features : 1, sizeof(int32_t));
    // If either allocation failed, both are given back and feature_positions stays null, so there
    // is no half-built state.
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
    // Capacity only grows here, so repeated runs on maps of similar size reuse the arrays.
    if (max_candidates <= result.max_candidates) return tez_success;
    const size_t bytes = sizeof(uint16_t) * (size_t)max_candidates;
    const char* failed = nullptr;
    // Each new pointer is stored before the next realloc, because a successful call may have moved
    // the block and ended the old one. If a later call fails, result still names three blocks that
    // reset can free.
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
        TEZ_LOG_EXCEPTION_AT(TEZ_HERE, tez_err_nomem, failed);
        reset();
        return tez_err_nomem;
    }
    // Raised only once all three arrays have the new size, since append_candidate trusts this
    // number for each of them.
    result.max_candidates = max_candidates;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::append_candidate(tez_log_site site, int32_t x, int32_t y, int32_t iConfidence)
{
    // Doubling keeps the number of reallocations small: 200 places grow to 400, then 800. run asks
    // for at least one place before scanning, so the doubled value is larger than the old one.
    if (result.num_candidates >= result.max_candidates) {
        // Doubling beyond INT32_MAX cannot be represented: treat as out of memory.
        tez_err err = result.max_candidates > INT32_MAX / 2 ? tez_err_nomem
                                                              : recreate_candidate_buffers(result.max_candidates << 1);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err, "from recreate_candidate_buffers(result.max_candidates << 1)");
            return err;
        }
    }
    // The casts lose nothing: run limits the search area to 65536 positions per side, so x and y
    // are at most 65535, and the confidence of a passing sum is at most 1024.
    result.candidate_x[result.num_candidates] = (uint16_t)x;
    result.candidate_y[result.num_candidates] = (uint16_t)y;
    result.candidate_confidence[result.num_candidates] = (uint16_t)iConfidence;
    ++result.num_candidates;
    return tez_success;
}

tez_err lut_cascade_classifier_ox_t::add_current_position_as_final_face_candidate(int32_t x, int32_t y,
                                                                                  int32_t iConfidence)
{
    return append_candidate(TEZ_HERE, x, y, iConfidence);
}

// Scales the last stage's sum to 0..1024 of its threshold. With a threshold of 400 a sum of 100
// gives 256 and a sum of 400 gives 1024, so a lower number means the window passed with more room
// to spare.
int32_t lut_cascade_classifier_ox_t::confidence_of(int32_t last_stage_sum) const
{
    const int32_t threshold = stages[num_stages - 1].threshold;
    // A passing sum lies in [0, threshold]; a zero threshold only passes 0.
    if (threshold <= 0) return 0;
    // The product needs 64 bits: from a sum of 2097152 on, times 1024 no longer fits in 32.
    return (int32_t)(((int64_t)last_stage_sum * 1024) / threshold);
}

// Turns each feature's place in the window into a distance in the map: feature (3, 5) on a map 100
// wide becomes 5 * 100 + 3 = 503. The offsets hold for that width only, so run calls this before
// either scan.
void lut_cascade_classifier_ox_t::compute_feature_offsets(int32_t width)
{
    for (int32_t s = 0; s < num_stages; ++s) {
        const lut_cascade_stage_t& stage = stages[s];
        for (int32_t i = 0; i < stage.num_features; ++i)
            feature_positions[s][i] = stage.feature_y[i] * width + stage.feature_x[i];
    }
}

// Exact 32-bit sum of one window, without the clamp at 65535, so it can be compared with a
// threshold of any size.
int32_t lut_cascade_classifier_ox_t::stage_sum(int32_t s, const uint8_t* feature_map, int32_t base) const
{
    return window_stage_sum(stages[s], feature_positions[s], feature_map, base);
}

// Stops at the first stage whose sum exceeds its threshold; a sum equal to the threshold passes.
// After a true result last_sum is the final stage's sum, which confidence_of expects. If
// first_stage is past the end, last_sum is left as it was.
bool lut_cascade_classifier_ox_t::stages_pass_from(int32_t first_stage, const uint8_t* feature_map, int32_t base,
                                                   int32_t* last_sum) const
{
    for (int32_t s = first_stage; s < num_stages; ++s) {
        *last_sum = stage_sum(s, feature_map, base);
        if (*last_sum > stages[s].threshold) return false;
    }
    return true;
}

// The kernel is an argument rather than the member, because scan_feature_map_sse may choose a
// narrower one for short rows.
void lut_cascade_classifier_ox_t::stage_sums(lut_sum_kernel_t with, int32_t s, const uint8_t* feature_map,
                                             int32_t base, int32_t count, uint16_t* out) const
{
    stage_sums_with(with, stages[s], feature_positions[s], feature_map, base, 1, count, out);
}

// Decides between summing all n windows of a chunk and summing the live ones singly. For n = 64, 8
// live positions are enough and 7 are not. The threshold test matters because a true sum of 70000
// is held as 65535 and would wrongly pass a threshold of 65535.
bool lut_cascade_classifier_ox_t::chunk_sums_pay(int32_t s, int32_t live, int32_t n) const
{
    // Saturated 16-bit sums decide exactly only below 65535.
    return kernel == lut_sum_kernel_avx512vbmi && stages[s].threshold < 65535 && live * kDenseChunk >= n;
}

void lut_cascade_classifier_ox_t::grid_stage0_sums(const uint8_t* feature_map, int32_t base, int32_t count,
                                                   uint16_t* out) const
{
    // The other kernels accept a step, so they sum the grid points directly and skip the positions
    // between them.
    if (kernel != lut_sum_kernel_avx512vbmi) {
        stage_sums_with(kernel, stages[0], feature_positions[0], feature_map, base, kGridStep, count, out);
        return;
    }
    // The 64-wide sums of consecutive windows, of which every fourth is a grid point.
    const int32_t span = kGridStep * (count - 1) + 1;
    // For 20 grid points span is 77: one chunk of 64 windows and one of 13, whose last window is
    // grid point 19. Ending there keeps the reads within the search area. kChunk must stay a
    // multiple of kGridStep, or later chunks would not start on a grid point.
    uint16_t chunk[kChunk];
    for (int32_t x0 = 0; x0 < span; x0 += kChunk) {
        const int32_t n = std::min(kChunk, span - x0);
        stage_sums(kernel, 0, feature_map, base + x0, n, chunk);
        for (int32_t i = 0; i < n; i += kGridStep) out[(x0 + i) / kGridStep] = chunk[i];
    }
}

void lut_cascade_classifier_ox_t::stage1_on_chunk(const uint8_t* feature_map, int32_t width, int32_t y, int32_t x0,
                                                  int32_t n, uint8_t* candidate_map, int32_t esw) const
{
    // Skips the two margin rows and columns, so marks[x] is the cell of the window at (x, y).
    uint8_t* marks = candidate_map + (size_t)(y + 2) * esw + 2;
    // Marking the 3 x 3 block of a pass touches no other even position of
    // this row, so the marked ones can be listed first.
    uint8_t live[kChunk];
    int32_t num_live = 0;
    // x0 is a multiple of kChunk and therefore even, so even i means even x. Each index is written
    // first and kept only if num_live then advances, which spares a branch; at most 32 entries are
    // used.
    for (int32_t i = 0; i < n; i += 2) {
        live[num_live] = (uint8_t)i;
        num_live += marks[x0 + i] != 0;
    }
    if (num_live == 0) return;
    const int32_t base = y * width + x0;
    const int32_t threshold = stages[1].threshold;
    uint16_t chunk[kChunk];
    // Half the positions of a chunk are even: count each live one twice.
    const bool dense = chunk_sums_pay(1, 2 * num_live, n);
    // The dense form also sums the odd positions, whose results are ignored.
    if (dense) stage_sums(kernel, 1, feature_map, base, n, chunk);
    for (int32_t k = 0; k < num_live; ++k) {
        const int32_t x = x0 + live[k];
        const int32_t sum = dense ? chunk[live[k]] : stage_sum(1, feature_map, base + live[k]);
        // A rejected position loses its mark for good. A neighbour's pass with d = 1 reaches only
        // cells in an odd row or an odd column, so it cannot set this one again.
        if (sum > threshold)
            marks[x] = 0;
        else
            mark_neighbourhood(candidate_map, esw, x, y, 1);
    }
}

// Runs stages 2 and up on the marked positions of one chunk and appends the survivors from left to
// right. An odd position arrives here because a neighbour passed stage 1 and is not itself tested
// on stages 0 and 1, so this scan can accept windows that scan_feature_map_sse rejects.
tez_err lut_cascade_classifier_ox_t::final_stages_on_chunk(tez_log_site site, const uint8_t* feature_map,
                                                            int32_t width, int32_t y, int32_t x0, int32_t n,
                                                            const uint8_t* marks)
{
    uint8_t live[kChunk];
    int32_t sums[kChunk];
    int32_t num_live = 0;
    // Branch-free: marks fall in no pattern a predictor could follow.
    for (int32_t i = 0; i < n; ++i) {
        live[num_live] = (uint8_t)i;
        num_live += marks[x0 + i] != 0;
    }
    const int32_t base = y * width + x0;
    for (int32_t s = 2; s < num_stages && num_live > 0; ++s) {
        const int32_t threshold = stages[s].threshold;
        int32_t kept = 0;
        // Decided anew at each stage, as the survivors thin out: a chunk may begin with
        // whole-chunk sums and finish with single windows.
        if (chunk_sums_pay(s, num_live, n)) {
            uint16_t chunk[kChunk];
            stage_sums(kernel, s, feature_map, base, n, chunk);
            // live is compacted in place. kept never runs ahead of k, so an entry is read before
            // it can be overwritten.
            for (int32_t k = 0; k < num_live; ++k)
                if (chunk[live[k]] <= threshold) {
                    sums[kept] = chunk[live[k]];
                    live[kept++] = live[k];
                }
        } else {
            for (int32_t k = 0; k < num_live; ++k) {
                const int32_t sum = stage_sum(s, feature_map, base + live[k]);
                if (sum <= threshold) {
                    sums[kept] = sum;
                    live[kept++] = live[k];
                }
            }
        }
        num_live = kept;
    }
    // The loop above ends early only when nothing is live, so sums[k] now belongs to the last
    // stage, as confidence_of requires.
    for (int32_t k = 0; k < num_live; ++k) {
        const int32_t x = x0 + live[k];
        const int32_t iConfidence = confidence_of(sums[k]);
        tez_err err = add_current_position_as_final_face_candidate(x, y, iConfidence);
        if (err != tez_success) {
            TEZ_LOG_EXCEPTION_AT(site, err, "from add_current_position_as_final_face_candidate(x, y, iConfidence)");
            return err;
        }
    }
    return tez_success;
}

// Scans one map and replaces the candidates of the run before. Errors are both returned and
// written to num_candidates, so a caller that looks only at the result can see them.
tez_err lut_cascade_classifier_ox_t::run(const uint8_t* feature_map, int32_t width, int32_t height)
{
    const int32_t search_width = width - LUT_CASCADE_WINDOW_SIZE + 1;
    const int32_t search_height = height - LUT_CASCADE_WINDOW_SIZE + 1;
    // A map smaller than the window has no position to test. That is an empty result and not an
    // error, even when feature_map is null.
    if (search_width < 1 || search_height < 1) {
        result.num_candidates = 0;
        return tez_success;
    }
    // Candidate positions are stored in 16 bits.
    if (!feature_map || search_width > 65536 || search_height > 65536 || !feature_positions) {
        result.num_candidates = tez_err_invalid_argument;
        TEZ_RAISE(tez_err_invalid_argument);
    }
    compute_feature_offsets(width);

    result.num_candidates = 0;
    // 64 bits, because 65536 by 65536 positions exceed the 32-bit range.
    const int64_t n = (int64_t)search_width * search_height;
    // Small areas get a place for every position and cannot run out. Larger ones start at one in
    // eight, so 100 by 80 positions give 1000 places, and append_candidate grows the arrays if
    // more windows pass.
    const int32_t default_max_candidates = (int32_t)(n <= 32 ? n : n / 8);
    tez_err err = recreate_candidate_buffers(default_max_candidates);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "recreate_candidate_buffers(default_max_candidates)");
        result.num_candidates = err;
        return err;
    }
    if (search_width < kGridStep || search_height < kGridStep)
        err = scan_feature_map_sse(feature_map, width, search_width, search_height);
    else
        err = scan_feature_map_adaptive_fast(feature_map, width, search_width, search_height);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "scan_feature_map_adaptive_fast(feature_map, width, search_width, search_height)");
        result.num_candidates = err;
        return err;
    }
    return tez_success;
}

// Trades completeness for speed in three passes that share puiCandidateMap: stage 0 on every
// fourth position, stage 1 on the even positions marked by it, and the other stages wherever a
// mark remains. Needs compute_feature_offsets and the candidate buffers to be ready.
tez_err lut_cascade_classifier_ox_t::scan_feature_map_adaptive_fast(const uint8_t* feature_map, int32_t width,
                                                                    int32_t search_width, int32_t search_height)
{
    const int32_t iSW = search_width - 1;   // largest window offsets
    const int32_t iSH = search_height - 1;
    // Number of grid points from 0 up to the largest offset: iSW = 10 gives 14 / 4 = 3, the points
    // 0, 4 and 8. The last one never lies beyond iSW.
    const int32_t iRSW = (iSW + kGridStep) / kGridStep;
    const int32_t iRSH = (iSH + kGridStep) / kGridStep;
    // One cell per position plus two margin cells on each side, the reach of mark_neighbourhood
    // with d = 2.
    const int32_t iESW = iSW + 5;
    const int32_t iESH = iSH + 5;

    uint16_t* puiStage0_ConfidenceMap = (uint16_t*)tez_calloc(sizeof(uint16_t), (size_t)iRSW * iRSH);
    if (!puiStage0_ConfidenceMap) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "puiStage0_ConfidenceMap = (uint16_t*)tez_calloc(sizeof(uint16_t), iRSW*iRSH)");
        return tez_err_nomem;
    }
    // Has to start zeroed, since any non-zero cell counts as a mark.
    uint8_t* puiCandidateMap = (uint8_t*)tez_calloc(sizeof(uint8_t), (size_t)iESW * iESH);
    if (!puiCandidateMap) {
        tez_free(puiStage0_ConfidenceMap);
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "puiCandidateMap = (uint8_t*)tez_calloc(sizeof(uint8_t), iESW*iESH)");
        return tez_err_nomem;
    }

    // Stage 0 on the 4-pixel grid; a pass marks the grid point and its
    // neighbours two pixels away.
    for (int32_t j = 0; j < iRSH; ++j) {
        uint16_t* row = puiStage0_ConfidenceMap + (size_t)j * iRSW;
        grid_stage0_sums(feature_map, kGridStep * j * width, iRSW, row);
        for (int32_t i = 0; i < iRSW; ++i)
            if ((int32_t)row[i] <= stages[0].threshold)
                mark_neighbourhood(puiCandidateMap, iESW, kGridStep * i, kGridStep * j, 2);
    }

    // Stage 1 on the marked even positions; a pass marks the 3 x 3 block around it.
    for (int32_t y = 0; y <= iSH; y += 2)
        for (int32_t x0 = 0; x0 <= iSW; x0 += kChunk)
            stage1_on_chunk(feature_map, width, y, x0, std::min(kChunk, iSW + 1 - x0), puiCandidateMap, iESW);

    // The remaining stages on every marked position, a chunk of a row at a time.
    tez_err err = tez_success;
    // Starts only when stage 1 has finished every even row, because a pass in row y + 1 also marks
    // row y. Rows are visited from top to bottom, so candidates come out in row order.
    for (int32_t y = 0; y <= iSH && err == tez_success; ++y) {
        const uint8_t* marks = puiCandidateMap + (size_t)(y + 2) * iESW + 2;
        for (int32_t x0 = 0; x0 <= iSW && err == tez_success; x0 += kChunk)
            err = final_stages_on_chunk(TEZ_HERE, feature_map, width, y, x0, std::min(kChunk, iSW + 1 - x0), marks);
    }
    // Errors leave the loop through its condition and not by a return, so both maps are freed here
    // in either case.
    tez_free(puiStage0_ConfidenceMap);
    tez_free(puiCandidateMap);
    return err;
}

// Tests every position against all stages, with no grid and no marks. Stage 0 is summed for the
// whole area first, and the later stages run one window at a time where it passed.
tez_err lut_cascade_classifier_ox_t::scan_feature_map_sse(const uint8_t* feature_map, int32_t width,
                                                          int32_t search_width, int32_t search_height)
{
    const int32_t aiSW = search_width;
    const int32_t aiSH = search_height;
    // Left uninitialised, as the loop below writes every cell before any is read.
    int16_t* piConfsS0 = (int16_t*)tez_malloc((size_t)aiSW * aiSH * sizeof(int16_t));
    if (!piConfsS0) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "piConfsS0 = (int16_t*)tez_malloc(aiSW*aiSH*sizeof(int16_t))");
        return tez_err_nomem;
    }
    // Stage-0 sums stay below 32768 (checked at creation), so they read the
    // same as int16_t. Rows of a few windows gain nothing from 64-wide sums.
    const lut_sum_kernel_t row_kernel = aiSW < kChunk / 4 ? std::min(kernel, lut_sum_kernel_sse2) : kernel;
    for (int32_t y = 0; y < aiSH; ++y)
        stage_sums(row_kernel, 0, feature_map, y * width, aiSW,
                   reinterpret_cast<uint16_t*>(piConfsS0) + (size_t)y * aiSW);

    tez_err err = tez_success;
    for (int32_t y = 0; y < aiSH && err == tez_success; ++y) {
        for (int32_t x = 0; x < aiSW; ++x) {
            if (piConfsS0[(size_t)y * aiSW + x] > stages[0].threshold) continue;
            int32_t sum = 0;
            if (!stages_pass_from(1, feature_map, y * width + x, &sum)) continue;
            err = append_candidate(TEZ_HERE, x, y, confidence_of(sum));
            // Leaves the inner loop only; the outer condition then sees err and stops, so
            // piConfsS0 is still freed.
            if (err != tez_success) break;
        }
    }
    tez_free(piConfsS0);
    return err;
}

// Checks the tables before building the classifier, because the scans index with them unchecked.
// Returns null for bad arguments as well as for lack of memory. The caller owns the object and
// must keep the tables alive as long as it exists.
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
    // 128 features of cost 255 reach 32640, which still fits in int16_t, while 129 could reach
    // 32895. The limit on the total keeps feature counts and table offsets within 32 bits.
    if (num_features[0] > kMaxStage0Features || total > INT32_MAX / LUT_CASCADE_LUT_SIZE) return nullptr;
    if (total > 0 && (!feature_x || !feature_y || !luts)) return nullptr;
    // A feature outside the window would make windows at the right or bottom edge read codes
    // beyond the map.
    for (int64_t i = 0; i < total; ++i)
        if (feature_x[i] >= LUT_CASCADE_WINDOW_SIZE || feature_y[i] >= LUT_CASCADE_WINDOW_SIZE) return nullptr;

    lut_cascade_classifier_ox_t* classifier = new (std::nothrow) lut_cascade_classifier_ox_t(
        config, LUT_CASCADE_WINDOW_SIZE, LUT_CASCADE_WINDOW_SIZE, rip, rop, LUT_CASCADE_NUM_STAGES, num_features,
        thresholds, feature_x, feature_y, luts);
    // new can succeed while the offset buffer inside the constructor failed; such an object is
    // destroyed here and not handed out.
    if (classifier && !classifier->is_constructed()) {
        delete classifier;
        return nullptr;
    }
    return classifier;
}
