// Block-LBP look-up-table classification shared by blink and smile detection.
#include "facial_features/lbp_lut_classifier.h"

#include <cstring>

// Reduces a gray patch to a score through 3 x 3 block patterns. After a patch is created and its
// image filled, the integral step packs the pixels and builds a summed table with one extra row
// and column. The classifiers then turn each record into an 8-bit code from that table and add up
// the entries the codes select in the records' tables. The last two functions scale such a total
// to 0..100. The table must be rebuilt whenever the image changes, and the classifiers' `iw` must
// be the patch width plus 1.
tez_err lbp_patch_create(lbp_patch_t* patch, int32_t width, int32_t height, int32_t stride)
{
    std::memset(patch, 0, sizeof(*patch));
    if (width > kLbpPatchMaxWidth || height > kLbpPatchMaxHeight) return tez_err_invalid_argument;
    return tez_image_create(&patch->image, width, height, stride, tez_image_format_gray, 0);
}

void lbp_patch_destroy(lbp_patch_t* patch) { tez_image_destroy(&patch->image); }

void lbp_patch_integral(lbp_patch_t* patch)
{
    const int32_t w = patch->image.width, h = patch->image.height, iw = w + 1;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = patch->image.data + y * patch->image.stride;
        // Packing drops the stride padding, so the summing loop can index by `y * w + x`.
        for (int32_t x = 0; x < w; ++x) patch->pixels[y * w + x] = row[x];
    }
    // Row by row: the column sums grow by one row, and each integral row is
    // the running sum of the column sums.
    std::memset(patch->column_sums, 0, sizeof(patch->column_sums));
    // Only the top row is cleared here; each later row writes its own zero in column 0. Pixels 1 2
    // over 3 4 give the rows 0 0 0, 0 1 3 and 0 4 10.
    std::memset(patch->integral, 0, sizeof(uint32_t) * iw);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* out = patch->integral + (y + 1) * iw;
        out[0] = 0;
        uint32_t run = 0;
        for (int32_t x = 0; x < w; ++x) {
            patch->column_sums[x] += patch->pixels[y * w + x];
            run += patch->column_sums[x];
            out[x + 1] = run;
        }
    }
}

namespace {

// The 16 integral entries of a record's 4 x 4 cell corners, row by row.
inline void cell_corners(const lbp_lut_record_t& r, const uint32_t* integral, int32_t iw, int32_t out[16])
{
    // The last corner lies at x + 3w, y + 3h, so that point must not pass the patch's width and
    // height.
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
            out[j * 4 + i] = static_cast<int32_t>(integral[(r.y + j * r.h) * iw + r.x + i * r.w]);
}

// Cell (row, column) of the 3 x 3 grid from its corners.
inline int32_t cell_sum(const int32_t c[16], int32_t row, int32_t col)
{
    return c[row * 4 + col] - c[row * 4 + col + 1] - c[(row + 1) * 4 + col] + c[(row + 1) * 4 + col + 1];
}

// Neighbour cells of code bits 0..7 as (row, column).
constexpr int32_t kNeighbour[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};

}  // namespace

uint8_t lbp_lut_code(const lbp_lut_record_t& r, const uint32_t* integral, int32_t iw)
{
    int32_t c[16];
    cell_corners(r, integral, iw, c);
    const int32_t centre = cell_sum(c, 1, 1);
    uint32_t code = 0;
    // The comparison is strict, so equal cells leave their bit 0 and a flat area gives code 0. If
    // only the top-left and right cells exceed the centre, bits 0 and 3 make code 9.
    for (int32_t k = 0; k < 8; ++k)
        if (centre < cell_sum(c, kNeighbour[k][0], kNeighbour[k][1])) code |= 1u << k;
    return static_cast<uint8_t>(code);
}

int32_t lbp_lut_classify_scalar(const lbp_lut_record_t* records, int32_t count, const uint32_t* integral, int32_t iw)
{
    int32_t sum = 0;
    for (int32_t n = 0; n < count; ++n) sum += records[n].lut[lbp_lut_code(records[n], integral, iw)];
    return sum;
}

#if TEZ_HAVE_SSE2
namespace {

// Four records' codes at once: lane n holds record n's cell sums.
inline __m128i codes_x4(const lbp_lut_record_t* r, const uint32_t* integral, int32_t iw)
{
    int32_t c[4][16];
    for (int32_t n = 0; n < 4; ++n) cell_corners(r[n], integral, iw, c[n]);
    __m128i corner[16];
    // Transposes the corners so that one subtraction serves the same cell of four records.
    for (int32_t k = 0; k < 16; ++k) corner[k] = _mm_setr_epi32(c[0][k], c[1][k], c[2][k], c[3][k]);
    auto cell = [&corner](int32_t row, int32_t col) {
        __m128i s = _mm_sub_epi32(corner[row * 4 + col], corner[row * 4 + col + 1]);
        s = _mm_sub_epi32(s, corner[(row + 1) * 4 + col]);
        return _mm_add_epi32(s, corner[(row + 1) * 4 + col + 1]);
    };
    const __m128i centre = cell(1, 1);
    __m128i code = _mm_setzero_si128();
    for (int32_t k = 0; k < 8; ++k) {
        __m128i below = _mm_cmplt_epi32(centre, cell(kNeighbour[k][0], kNeighbour[k][1]));
        code = _mm_or_si128(code, _mm_and_si128(below, _mm_set1_epi32(1 << k)));
    }
    return code;
}

}  // namespace

int32_t lbp_lut_classify_sse2(const lbp_lut_record_t* records, int32_t count, const uint32_t* integral, int32_t iw)
{
    int32_t n = 0, sum = 0;
    alignas(16) int32_t code[4];
    for (; n + 4 <= count; n += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(code), codes_x4(records + n, integral, iw));
        sum += records[n].lut[code[0]] + records[n + 1].lut[code[1]] + records[n + 2].lut[code[2]] +
               records[n + 3].lut[code[3]];
    }
    // The remaining zero to three records go through the scalar path: of 10 records, two rounds
    // take 8 and this takes 2.
    return sum + lbp_lut_classify_scalar(records + n, count - n, integral, iw);
}
#endif

int32_t lbp_lut_raw(int32_t total, int32_t passes, int32_t normaliser)
{
    // The first division truncates before scaling: total 7, passes 2 and normaliser 10 give 300,
    // not 350. Both divisors must be nonzero.
    return ((total / passes) * 1000) / normaliser;
}

int32_t lbp_lut_score(int32_t raw)
{
    // Maps raw 440 to 0, 500 to 50 and 560 to 100; values outside that range are clamped.
    int32_t score = (raw * 100 - 44000) / 120;
    return score < 0 ? 0 : score > 100 ? 100 : score;
}
