// Skin detector: colour-table look-up per pixel (NV12 at full size, RGBA32 at
// half size then enlarged) followed by a box mean.
#include "skin_smoothing/skin_detector.h"

#include <cstring>

#include "foundation/tez_internal.h"
#include "foundation/tez_simd.h"
#include "models/skin_models.h"

namespace {

// Builds a grey skin map for an RGBA32 or NV12 image: colours, cut to 5 bits per component, are
// looked up in a table and the entries are smoothed by a box mean. skin_detector_detect_skin sizes
// the map held in the detector and hands it to the routine for the image's format. The NV12
// routine fills and smooths that map in place; the RGBA32 routine works on a temporary half-size
// map and enlarges it. The mean finishes a summed-area table before it writes any output, so
// source and destination may be the same image. The next detection overwrites the map, so callers
// must read it before then.
skin_detector_t* create_skin_detector_module(const tez_config* config)
{
    skin_detector_t* self = nullptr;
    if (!(self = (skin_detector_t*)tez_calloc(1, sizeof(skin_detector_t)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (skin_detector_t*)tez_calloc(1, sizeof(skin_detector_t))");
        return nullptr;
    }
    // The zeroed allocation leaves result.skin_map empty, which is the state the first detection
    // passes to tez_image_recreate.
    self->config = *config;
    return self;
}

// Takes components already reduced to 5 bits (0..31); nothing here clamps them, so a caller
// passing full bytes would index outside the intended range.
inline uint8_t table_entry(int32_t y5, int32_t u5, int32_t v5)
{
    return skin_color_table()[skin_layout::index(y5, u5, v5)];
}

// Table entry of one RGBA32 pixel: BT.601 studio range folded with >> 3 into one shift.
inline uint8_t rgba_entry(const uint8_t* p)
{
    const int32_t r = p[0], g = p[1], b = p[2];
    // 4224 is 16 * 256 + 128, the luma offset and the rounding half at 8 fractional bits; the
    // shift of 11 is 8 for the scale plus 3 for the table's resolution. White gives (55845 + 4224)
    // >> 11 = 29, the same as 235 >> 3.
    const int32_t y5 = (66 * r + 128 * g + 25 * b + 4224) >> 11;
    // 32896 is 128 * 256 + 128, so a grey pixel lands on 16, which is 128 >> 3. The offset also
    // keeps the sum positive: pure yellow gives (-28560 + 32896) >> 11 = 2, so no negative index
    // arises.
    const int32_t u5 = (-38 * r - 74 * g + 112 * b + 32896) >> 11;
    const int32_t v5 = (112 * r - 94 * g - 18 * b + 32896) >> 11;
    return table_entry(y5, u5, v5);
}

// Summed-area table, the work of the box mean. Window sums are taken modulo
// 2^32, exact for every window a frame of 32-bit size can have.
struct box_sums_t {
    // Entry (x, y) holds the sum of the source bytes from the origin to (x, y) inclusive, in rows
    // of w entries.
    uint32_t* cumulative = nullptr;
    int32_t* row_counts = nullptr;  // pixels of the clipped window per row / column:
    int32_t* col_counts = nullptr;  // the window count is their product
    int32_t w = 0, h = 0, r = 0;
    // col_counts points into the block of row_counts and must not be freed itself. Pass this
    // struct by pointer or reference: a copy would free the same blocks twice.
    ~box_sums_t()
    {
        tez_free(cumulative);
        tez_free(row_counts);
    }
    // Coordinates of -1 stand for the empty area left of or above the image, so windows touching
    // those borders need no special case in the four-corner formula.
    uint32_t at(int32_t x, int32_t y) const
    {
        return x < 0 || y < 0 ? 0u : cumulative[size_t(y) * size_t(w) + size_t(x)];
    }
};

tez_err check_box_arguments(const tez_image* src, int32_t radius, const tez_image* dst)
{
    // The size products are taken in 64 bits so that a large stride and height cannot wrap past
    // the check. Widths are not compared, because the mean works on whole strides.
    if (!src || !dst || radius < 1 || !src->data || !dst->data || src->stride < 0 || src->height < 0 ||
        dst->stride != src->stride || dst->height != src->height ||
        int64_t(src->stride) * src->height > int64_t(src->size) ||
        int64_t(dst->stride) * dst->height > int64_t(dst->size))
        return tez_err_invalid_argument;
    return tez_success;
}

tez_err make_box_sums(const tez_image* src, int32_t radius, box_sums_t* sums)
{
    // The stride serves as the width, so padding bytes would count as pixels. The detector's own
    // maps are created with stride equal to width and have none.
    const int32_t w = src->stride, h = src->height;
    const size_t size = size_t(w) * size_t(h);
    sums->w = w;
    sums->h = h;
    sums->r = radius;
    // One block holds h row counts followed by w column counts; the extra element keeps the
    // request above zero bytes for an empty image.
    if (!(sums->row_counts = (int32_t*)tez_malloc(sizeof(int32_t) * (size_t(w) + size_t(h) + 1)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "denominators = (int32_t *)tez_malloc(sizeof(int32_t) * (w + h))");
        return tez_err_nomem;
    }
    sums->col_counts = sums->row_counts + h;
    if (!(sums->cumulative = (uint32_t*)tez_malloc(sizeof(uint32_t) * (size + 1)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "cumulative = (int32_t *)tez_malloc(sizeof(int32_t)* size)");
        return tez_err_nomem;
    }
    // Widened so that y + r and x + r cannot overflow for a large radius. With h = 10 and r = 2,
    // row 0 counts 3 rows (0..2), row 5 counts 5 (3..7) and row 9 counts 3 (7..9).
    const int64_t r = radius;
    for (int32_t y = 0; y < h; ++y)
        sums->row_counts[y] = int32_t((y + r < h - 1 ? y + r : h - 1) - (y - r > 0 ? y - r : 0) + 1);
    for (int32_t x = 0; x < w; ++x)
        sums->col_counts[x] = int32_t((x + r < w - 1 ? x + r : w - 1) - (x - r > 0 ? x - r : 0) + 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src->data + size_t(y) * size_t(w);
        uint32_t* c = sums->cumulative + size_t(y) * size_t(w);
        const uint32_t* above = y ? c - w : nullptr;
        uint32_t run = 0;
        for (int32_t x = 0; x < w; ++x) {
            run += row[x];
            // The running sum of this row plus the entry above gives the whole rectangle, so each
            // source byte is read once whatever the radius.
            c[x] = run + (above ? above[x] : 0u);
        }
    }
    return tez_success;
}

// floor(S / A + 1/2) as ((S << 4) / A + 8) >> 4, in 64 bits so large windows cannot overflow.
inline uint8_t rounded_mean(uint32_t sum, int32_t count)
{
    // The four extra bits carry the fraction into the rounding: sum 10 over 4 pixels gives 160 / 4
    // = 40, then (40 + 8) >> 4 = 3, so 2.5 rounds up.
    return uint8_t((((int64_t(sum) << 4) / count) + 8) >> 4);
}

// One output row, columns [x_begin, x_end), every window clipped.
void box_row_clipped(const box_sums_t& s, int32_t y, int32_t x_begin, int32_t x_end, uint8_t* out)
{
    const int32_t y0 = y - s.r > 0 ? y - s.r : 0;
    const int32_t y1 = y + s.r < s.h - 1 ? y + s.r : s.h - 1;
    for (int32_t x = x_begin; x < x_end; ++x) {
        const int32_t x0 = x - s.r > 0 ? x - s.r : 0;
        const int32_t x1 = x + s.r < s.w - 1 ? x + s.r : s.w - 1;
        // The corner above and to the left is subtracted twice and so added back once.
        // Intermediate wrap-around cancels in the unsigned arithmetic.
        const uint32_t sum = s.at(x1, y1) - s.at(x0 - 1, y1) - s.at(x1, y0 - 1) + s.at(x0 - 1, y0 - 1);
        out[x] = rounded_mean(sum, s.row_counts[y] * s.col_counts[x]);
    }
}

// Inner columns [x_begin, x_end) of a row, where the window spans full 2r + 1
// columns.
void box_row_inner_scalar(const box_sums_t& s, int32_t y, int32_t x_begin, int32_t x_end, uint8_t* out)
{
    box_row_clipped(s, y, x_begin, x_end, out);
}

#if TEZ_HAVE_SSE2
// Four columns at a time. The float division truncates exactly while the
// dividend (S << 4) of a full window stays below 2^24; larger radii take the
// scalar form.
void box_row_inner_sse2(const box_sums_t& s, int32_t y, int32_t x_begin, int32_t x_end, uint8_t* out)
{
    const int64_t full = int64_t(2 * s.r + 1) * (2 * s.r + 1);
    // Radius 31 still qualifies (63 * 63 * 4080 = 16193520, below 16777216); radius 32 is the
    // first to take the scalar path.
    if (full * 255 * 16 >= (int64_t(1) << 24)) {
        box_row_inner_scalar(s, y, x_begin, x_end, out);
        return;
    }
    const int32_t y0 = y - s.r > 0 ? y - s.r : 0;
    const int32_t y1 = y + s.r < s.h - 1 ? y + s.r : s.h - 1;
    const uint32_t* bottom = s.cumulative + size_t(y1) * size_t(s.w);
    // When the window reaches row 0 there is no summed row above it, and the subtraction of the
    // top corners is skipped.
    const uint32_t* top = y0 > 0 ? s.cumulative + size_t(y0 - 1) * size_t(s.w) : nullptr;
    // Rows may still be clipped at the top or bottom, hence row_counts; the column count is the
    // full 2r + 1 because the caller passes inner columns only.
    const __m128 area = _mm_set1_ps(float(s.row_counts[y] * (2 * s.r + 1)));
    const __m128i eight = _mm_set1_epi32(8);
    int32_t x = x_begin;
    for (; x + 4 <= x_end; x += 4) {
        const __m128i b1 = _mm_loadu_si128((const __m128i*)(bottom + x + s.r));
        // Reads index x - r - 1 directly, without the guard of at(), so x_begin must be at least r
        // + 1.
        const __m128i b0 = _mm_loadu_si128((const __m128i*)(bottom + x - s.r - 1));
        __m128i sum = _mm_sub_epi32(b1, b0);
        if (top) {
            const __m128i t1 = _mm_loadu_si128((const __m128i*)(top + x + s.r));
            const __m128i t0 = _mm_loadu_si128((const __m128i*)(top + x - s.r - 1));
            sum = _mm_sub_epi32(sum, _mm_sub_epi32(t1, t0));
        }
        const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(sum, 4)), area);
        const __m128i v = _mm_srli_epi32(_mm_add_epi32(_mm_cvttps_epi32(q), eight), 4);
        // The lanes hold means of bytes, at most 255, so both saturating packs only narrow them
        // and change no value.
        const __m128i v16 = _mm_packs_epi32(v, v);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(v16, v16));
        std::memcpy(out + x, &bytes, 4);
    }
    // The up to three columns left over from the groups of four go through the scalar form.
    box_row_inner_scalar(s, y, x, x_end, out);
}
#endif

inline void box_row_inner(const box_sums_t& s, int32_t y, int32_t x_begin, int32_t x_end, uint8_t* out)
{
    TEZ_KERNEL(box_row_inner)(s, y, x_begin, x_end, out);
}
using box_row_kernel_t = void (*)(const box_sums_t&, int32_t, int32_t, int32_t, uint8_t*);

tez_err box_mean(const tez_image* src, int32_t radius, tez_image* dst, box_row_kernel_t inner_row)
{
    box_sums_t sums;
    tez_err err = make_box_sums(src, radius, &sums);
    if (err != tez_success) return err;
    const int32_t w = sums.w, h = sums.h, r = radius;
    // Inner columns have no clipping on either side; they exist only when w > 2r + 2.
    const int32_t inner_begin = r + 1 < w ? r + 1 : w;
    // With w = 20 and r = 3 the inner columns are 4..15. With w = 8 both bounds become 4 and the
    // inner range is empty; when w is at most r + 1, the first clipped call covers the whole row.
    const int32_t inner_end = w - r - 1 > inner_begin ? w - r - 1 : inner_begin;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = dst->data + size_t(y) * size_t(w);
        box_row_clipped(sums, y, 0, inner_begin, out);
        inner_row(sums, y, inner_begin, inner_end, out);
        box_row_clipped(sums, y, inner_end, w, out);
    }
    return tez_success;
}

}  // namespace

skin_detector_t* skin_detector_create(const tez_config* config)
{
    skin_detector_t* self = nullptr;
    if (!config) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    if (!(self = create_skin_detector_module(config))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = create_skin_detector_module(config)");
        return nullptr;
    }
    return self;
}

tez_err skin_detector_detect_skin(skin_detector_t* self, int32_t radius, const tez_image* input_image)
{
    if (!self || !input_image) TEZ_RAISE(tez_err_invalid_argument);
    if (input_image->format != tez_image_format_rgba32 && input_image->format != tez_image_format_nv12)
        TEZ_RAISE(tez_err_not_supported);
    if (!tez_image_is_readable(input_image)) TEZ_RAISE(tez_err_invalid_argument);
    // Stride is set equal to width, which the box mean relies on. A failure past this point leaves
    // the map resized but without a finished result.
    TEZ_CHECK(tez_image_recreate(&self->result.skin_map, input_image->width, input_image->height,
                                 input_image->width, tez_image_format_gray));
    if (input_image->format == tez_image_format_rgba32)
        return detect_skin_rgba32_sse(input_image, radius, &self->result.skin_map);
    TEZ_CHECK(detect_skin_nv12(input_image, radius, &self->result.skin_map));
    return tez_success;
}

// The pointer refers to storage inside the detector: it stays valid across detections and resets
// but dangles after skin_detector_destroy.
skin_detector_result_t* skin_detector_get_result(skin_detector_t* self)
{
    if (!self) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    return &self->result;
}

// Drops the map's pixels but keeps the detector and its config; the next detection creates the map
// again.
tez_err skin_detector_reset(skin_detector_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    tez_image_destroy(&self->result.skin_map);
    return tez_success;
}

void skin_detector_destroy(skin_detector_t* self)
{
    if (!self) return;
    tez_image_destroy(&self->result.skin_map);
    tez_free(self);
}

tez_err detect_skin_nv12(const tez_image* input_image, int32_t radius, tez_image* skin_map)
{
    // A frame of one row or column has no complete chroma sample to look up.
    if (!input_image || !skin_map || !tez_image_is_readable(input_image) || input_image->height < 2 ||
        input_image->width < 2 ||
        skin_map->width != input_image->width || skin_map->height != input_image->height)
        TEZ_RAISE(tez_err_invalid_argument);
    // The box mean refuses a radius below 1 before any look-up; its failure
    // line names it, as for its own callers.
    if (radius < 1) return average_filter_sse(skin_map, radius, skin_map);
    const int32_t w = input_image->width, h = input_image->height;
    const size_t stride = size_t(input_image->stride);
    const uint8_t* chroma = input_image->data + size_t(h) * stride;
    // Odd frames: the last row and column share the last complete chroma row
    // and pair, which stay inside the block.
    const int32_t last_chroma_row = (h >> 1) - 1;
    // Rounded down to an even offset so that it addresses the first byte of a pair: with a stride
    // of 5 it is 2, and column 4 reuses the pair at bytes 2 and 3.
    const int32_t last_pair = int32_t((stride - 2) & ~size_t(1));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* luma = input_image->data + size_t(y) * stride;
        // With h = 5 the last complete chroma row is 1, so luma row 4, which would ask for row 2,
        // uses row 1.
        const int32_t cy = (y >> 1) < last_chroma_row ? (y >> 1) : last_chroma_row;
        const uint8_t* uv = chroma + size_t(cy) * stride;
        uint8_t* out = skin_map->data + size_t(y) * size_t(skin_map->stride);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = (x & ~1) < last_pair ? (x & ~1) : last_pair;
            out[x] = table_entry(luma[x] >> 3, uv[cx] >> 3, uv[cx + 1] >> 3);
        }
    }
    return average_filter_sse(skin_map, radius, skin_map);
}

tez_err detect_skin_rgba32_sse(const tez_image* input_image, int32_t radius, tez_image* skin_map)
{
    if (!input_image || !skin_map || radius < 1 || !tez_image_is_readable(input_image) ||
        skin_map->width != input_image->width || skin_map->height != input_image->height)
        TEZ_RAISE(tez_err_invalid_argument);
    // Halving drops an odd last row or column from sampling; the enlargement fills it from its
    // nearest sample. The radius then counts half-size pixels, so the window spans about twice the
    // input pixels that it does for NV12.
    const int32_t sample_width = input_image->width >> 1, sample_height = input_image->height >> 1;
    tez_image half_map{};
    TEZ_CHECK(tez_image_create(&half_map, sample_width, sample_height, sample_width, tez_image_format_gray, 0));
    const size_t stride = size_t(input_image->stride);
    for (int32_t y = 0; y < sample_height; ++y) {
        const uint8_t* row0 = input_image->data + size_t(2 * y) * stride;
        const uint8_t* row1 = row0 + stride;
        uint8_t* out = half_map.data + size_t(y) * size_t(half_map.stride);
        for (int32_t x = 0; x < sample_width; ++x) {
            const uint8_t* p0 = row0 + 8 * size_t(x);
            const uint8_t* p1 = row1 + 8 * size_t(x);
            // The table entries are averaged, not the colours, so a 2 x 2 block on a skin border
            // gets an intermediate value: entries 200, 200, 0 and 0 give 402 >> 2 = 100.
            out[x] = uint8_t((rgba_entry(p0) + rgba_entry(p0 + 4) + rgba_entry(p1) + rgba_entry(p1 + 4) + 2) >> 2);
        }
    }
    tez_err err = tez_success;
    const bool has_pixels = sample_width > 0 && sample_height > 0;
    // An empty half map skips the mean and goes straight to the enlargement, which clears the
    // output. A failed mean takes the first branch, so nothing is enlarged from it. Both paths
    // reach the release of half_map below.
    if (has_pixels && (err = average_filter_sse(&half_map, radius, &half_map)) != tez_success)
        TEZ_LOG_EXCEPTION_FROM(err, "average_filter_sse(&half_map, radius, &half_map)");
    else if ((err = upsize_image_by_2_sse(&half_map, skin_map)) != tez_success)
        TEZ_LOG_EXCEPTION_FROM(err, "upsize_image_by_2_sse(&half_map, skin_map)");
    tez_image_destroy(&half_map);
    return err;
}

tez_err average_filter_sse(const tez_image* src, int32_t radius, tez_image* dst)
{
    if (check_box_arguments(src, radius, dst) != tez_success) TEZ_RAISE(tez_err_invalid_argument);
    if (tez_err err = box_mean(src, radius, dst, box_row_inner)) TEZ_RAISE(err);
    return tez_success;
}

// Differs from average_filter_sse only in the routine for the inner columns; the clipped borders
// share the same code.
tez_err average_filter_scalar(const tez_image* src, int32_t radius, tez_image* dst)
{
    if (check_box_arguments(src, radius, dst) != tez_success) TEZ_RAISE(tez_err_invalid_argument);
    return box_mean(src, radius, dst, box_row_inner_scalar);
}

tez_err upsize_image_by_2_sse(const tez_image* src, tez_image* dst)
{
    if (!src || !dst || !tez_image_is_readable(src) || !tez_image_is_readable(dst) ||
        dst->width < 2 * src->width || dst->height < 2 * src->height)
        TEZ_RAISE(tez_err_invalid_argument);
    const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    const size_t ss = size_t(src->stride), ds = size_t(dst->stride);
    if (sw == 0 || sh == 0) {
        // A frame under two pixels wide or high has no half-size map: no skin.
        for (int32_t y = 0; y < dh; ++y) std::memset(dst->data + size_t(y) * ds, 0, size_t(dw));
        return tez_success;
    }
    auto avg = [](int32_t a, int32_t b) { return uint8_t((a + b + 1) >> 1); };
    // This pass fills even columns only: source rows go to even output rows and rounded averages
    // of neighbouring rows to the odd ones between. The horizontal pass below reads these columns,
    // so it has to come second.
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* s0 = src->data + size_t(y) * ss;
        uint8_t* even = dst->data + size_t(2 * y) * ds;
        for (int32_t x = 0; x < sw; ++x) even[2 * x] = s0[x];
        if (y + 1 < sh) {
            const uint8_t* s1 = s0 + ss;
            uint8_t* odd = even + ds;
            for (int32_t x = 0; x < sw; ++x) odd[2 * x] = avg(s0[x], s1[x]);
        }
    }
    const uint8_t* last = src->data + size_t(sh - 1) * ss;
    // Starts at the last odd row, which has no source row beneath it to average with, and repeats
    // the last source row through any surplus rows of an odd height.
    for (int32_t y = 2 * sh - 1; y < dh; ++y) {
        uint8_t* row = dst->data + size_t(y) * ds;
        for (int32_t x = 0; x < sw; ++x) row[2 * x] = last[x];
    }
    for (int32_t y = 0; y < dh; ++y) {
        uint8_t* row = dst->data + size_t(y) * ds;
        for (int32_t x = 0; x + 1 < sw; ++x) row[2 * x + 1] = avg(row[2 * x], row[2 * x + 2]);
        // Columns past the last sample repeat it. Samples 10 and 21 enlarged to width 5 give 10,
        // 16, 21, 21, 21.
        for (int32_t x = 2 * sw - 1; x < dw; ++x) row[x] = row[2 * sw - 2];
    }
    return tez_success;
}
