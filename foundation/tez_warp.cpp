// Two-point similarity warps: the rotation and uniform scale about the two
// midpoints that takes destination points D1, D2 onto source points S1, S2.
#include "foundation/tez_internal.h"
#include "foundation/tez_warp_internal.h"
#include "foundation/tez_math_tables.h"

namespace {

// The mapping of a destination position (i, j) to the source position
// (X / dd, Y / dd). Kept in 64 bits: equal to the 32-bit form wherever that
// one fits, and free of overflow for long point pairs.
struct TwoPointMap {
    int64_t dd, a, b;
    int64_t csx, csy, cdx, cdy;
};

TwoPointMap two_point_similarity(int64_t s1x, int64_t s1y, int64_t s2x, int64_t s2y, int64_t d1x, int64_t d1y,
                                 int64_t d2x, int64_t d2y)
{
    TwoPointMap m;
    int64_t dx = d1x - d2x, dy = d1y - d2y;
    int64_t ex = s2x - s1x, ey = s2y - s1y;
    m.dd = dx * dx + dy * dy;
    m.a = -(dx * ex + dy * ey);
    m.b = dx * ey - dy * ex;
    m.csx = (s1x + s2x + 1) >> 1;
    m.csy = (s1y + s2y + 1) >> 1;
    m.cdx = (d1x + d2x + 1) >> 1;
    m.cdy = (d1y + d2y + 1) >> 1;
    return m;
}

// An 8-bit source plane: pixel x of row y at data[y * pitch + x * step].
struct WarpSource {
    const uint8_t* data;
    int64_t W, H, pitch, step;
    uint8_t at(int64_t x, int64_t y) const { return data[y * pitch + x * step]; }
};

// Blend of the 2 x 2 block at the position (X / dd, Y / dd); 0 outside the
// source. The block moves back by one at the last column and row (keeping
// the remainders), and stays inside a source only one pixel wide or high.
// T is int32_t where every product of the mapping fits 32 bits (the usual
// case, and the faster division), else int64_t.
template <typename T>
uint8_t sample_two_point(const WarpSource& s, T X, T Y, T dd, T dd2)
{
    T x0 = X / dd, rx = X % dd;
    T y0 = Y / dd, ry = Y % dd;
    if (x0 < 0 || x0 >= s.W || y0 < 0 || y0 >= s.H) return 0;
    T bx = x0 == s.W - 1 && x0 > 0 ? x0 - 1 : x0;
    T by = y0 == s.H - 1 && y0 > 0 ? y0 - 1 : y0;
    T bx1 = bx + 1 < s.W ? bx + 1 : bx;
    T by1 = by + 1 < s.H ? by + 1 : by;
    T p00 = s.at(bx, by), p01 = s.at(bx1, by), p10 = s.at(bx, by1), p11 = s.at(bx1, by1);
    T v = p00 + (rx * (p01 - p00) + ry * (p10 - p00)) / dd;
    // (dd * dd) >> 4 is 0 only for dd below 4, where (rx * ry) >> 4 is 0 too.
    if (dd2 != 0) v += ((p11 - p10 - p01 + p00) * ((rx * ry) >> 4)) / dd2;
    return static_cast<uint8_t>(v);
}

template <typename T, typename RowOf>
void warp_rows(const WarpSource& s, const TwoPointMap& m, int32_t dst_w, int32_t dst_h, RowOf row_of)
{
    const T dd = static_cast<T>(m.dd), dd2 = static_cast<T>((m.dd * m.dd) >> 4);
    const T a = static_cast<T>(m.a), b = static_cast<T>(m.b);
    for (int32_t j = 0; j < dst_h; ++j) {
        uint8_t* out = row_of(j);
        T X = static_cast<T>(m.csx * m.dd - m.a * m.cdx + m.b * (j - m.cdy));
        T Y = static_cast<T>(m.csy * m.dd + m.b * m.cdx + m.a * (j - m.cdy));
        for (int32_t i = 0; i < dst_w; ++i, X += a, Y -= b) out[i] = sample_two_point<T>(s, X, Y, dd, dd2);
    }
}

// True when the positions over the whole destination, dd^2 and the blend's
// products all fit an i32. Positions are linear in (i, j), so their extremes
// lie at the corners.
bool fits_32_bits(const TwoPointMap& m, int32_t dst_w, int32_t dst_h, const WarpSource& s)
{
    const int64_t limit = INT32_MAX / 2;
    if (m.dd > 8000 || s.W > limit || s.H > limit) return false;  // 510 * dd^2 / 16 below 2^31
    const int64_t is[2] = {0, dst_w > 0 ? dst_w : 0}, js[2] = {0, dst_h > 0 ? dst_h : 0};
    for (int64_t i : is) {
        for (int64_t j : js) {
            int64_t X = m.csx * m.dd + m.a * (i - m.cdx) + m.b * (j - m.cdy);
            int64_t Y = m.csy * m.dd - m.b * (i - m.cdx) + m.a * (j - m.cdy);
            if (X > limit || X < -limit || Y > limit || Y < -limit) return false;
        }
    }
    return m.a <= limit && m.a >= -limit && m.b <= limit && m.b >= -limit;
}

// Fills dst_h rows of dst_w bytes; row_of(j) gives row j.
template <typename RowOf>
void warp_two_point(const WarpSource& s, const TwoPointMap& m, int32_t dst_w, int32_t dst_h, RowOf row_of)
{
    if (fits_32_bits(m, dst_w, dst_h, s)) warp_rows<int32_t>(s, m, dst_w, dst_h, row_of);
    else warp_rows<int64_t>(s, m, dst_w, dst_h, row_of);
}

// An image record whose zero stride stands for its rows' bytes, for the
// readability check.
tez_image with_row_stride(const tez_image* image, int32_t bytes_per_pixel)
{
    tez_image copy = *image;
    if (copy.stride == 0) copy.stride = copy.width * bytes_per_pixel;
    return copy;
}

// The destination of an image warp: 8-bit rows of its width, height and
// stride (the width when 0), covered by its block.
bool warp_destination_ok(const tez_image* dst, int32_t* pitch)
{
    *pitch = dst->stride != 0 ? dst->stride : dst->width;
    int64_t need = tez_image_required_size(tez_image_format_gray, dst->width, dst->height, *pitch);
    return dst->data && need >= 0 && need <= static_cast<int64_t>(dst->size);
}

// Shared body of the two image warps; the source layout is already chosen.
tez_err warp_image_rows(const WarpSource& s, const TwoPointMap& m, tez_image* dst, int32_t pitch)
{
    uint8_t* base = dst->data;
    warp_two_point(s, m, dst->width, dst->height,
                   [base, pitch](int32_t j) { return base + static_cast<ptrdiff_t>(j) * pitch; });
    return tez_success;
}

}  // namespace

bool tez_warp_pair_spans_fit(int64_t s1x, int64_t s1y, int64_t s2x, int64_t s2y, int64_t d1x, int64_t d1y,
                             int64_t d2x, int64_t d2y)
{
    const int64_t spans[4] = {s2x - s1x, s2y - s1y, d1x - d2x, d1y - d2y};
    for (int64_t v : spans)
        if (v > kTezWarpMaxPairSpan || v < -kTezWarpMaxPairSpan) return false;
    return true;
}

namespace {

// The body of both luma warps: `pixels_only` takes the width as the plane's
// extent, else the stride in pixels is (as the exported warp has it).
tez_err warp_luma_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y, tez_image* dst,
                             int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y, bool pixels_only)
{
    if (!src || !dst) return tez_err_invalid_argument;
    int32_t step;
    switch (src->format) {
    case tez_image_format_nv12:
    case tez_image_format_gray:
    case tez_image_format_nv21: step = 1; break;
    case tez_image_format_yuy2: step = 2; break;
    default: return tez_err_not_supported;
    }
    tez_image checked = with_row_stride(src, step);
    int32_t pitch;
    if (!tez_image_is_readable(&checked) || !warp_destination_ok(dst, &pitch)) return tez_err_invalid_argument;
    if (!tez_warp_pair_spans_fit(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y)) return tez_err_invalid_argument;
    TwoPointMap m = two_point_similarity(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y);
    if (m.dd < 1) return tez_err_invalid_status;
    const int64_t W = pixels_only || src->stride == 0 ? src->width : src->stride / step;
    WarpSource s = {src->data, W, src->height, checked.stride, step};
    return warp_image_rows(s, m, dst, pitch);
}

}  // namespace

tez_err tez_image_warp_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                                  tez_image* dst, int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y)
{
    return warp_luma_by_2points(src, s1x, s1y, s2x, s2y, dst, d1x, d1y, d2x, d2y, false);
}

tez_err tez_image_warp_pixels_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                                         tez_image* dst, int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y)
{
    return warp_luma_by_2points(src, s1x, s1y, s2x, s2y, dst, d1x, d1y, d2x, d2y, true);
}

tez_err warp_image_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                              tez_image* dst, int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y)
{
    if (!src || !dst) return tez_err_invalid_argument;
    tez_image checked = with_row_stride(src, src->format == tez_image_format_rgba32 ? 4
                                             : src->format == tez_image_format_yuy2 ? 2 : 1);
    int32_t pitch;
    if (!tez_image_is_readable(&checked) || !warp_destination_ok(dst, &pitch)) return tez_err_invalid_argument;
    if (!tez_warp_pair_spans_fit(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y)) return tez_err_invalid_argument;
    TwoPointMap m = two_point_similarity(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y);
    if (m.dd < 1) return tez_err_invalid_argument;
    // The first plane as bytes: W is the stride (the width when it is 0).
    int64_t W = src->stride != 0 ? src->stride : src->width;
    WarpSource s = {src->data, W, src->height, W, 1};
    return warp_image_rows(s, m, dst, pitch);
}

tez_err tez_warp_image_by_2points_uc_scale(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t s1x, int32_t s1y,
                                           int32_t s2x, int32_t s2y, uint8_t** dst_rows, int32_t dst_w, int32_t dst_h,
                                           int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y)
{
    return tez_warp_rows_by_2points_uc_scale(src, src_w, src_h, src_w, s1x, s1y, s2x, s2y, dst_rows, dst_w, dst_h, d1x,
                                             d1y, d2x, d2y);
}

tez_err tez_warp_rows_by_2points_uc_scale(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                          int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y, uint8_t** dst_rows,
                                          int32_t dst_w, int32_t dst_h, int32_t d1x, int32_t d1y, int32_t d2x,
                                          int32_t d2y)
{
    if (!src || !dst_rows || src_stride < src_w) return tez_err_invalid_argument;
    for (int32_t j = 0; j < dst_h; ++j)
        if (!dst_rows[j]) return tez_err_invalid_argument;
    if (!tez_warp_pair_spans_fit(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y)) return tez_err_invalid_argument;
    // Shrink both pairs about their midpoints until dd^2 is below 6000001
    // (dd below 2450): the mapping keeps its rotation and scale.
    int64_t p[8] = {s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y};
    for (;;) {
        int64_t dx = p[4] - p[6], dy = p[5] - p[7];
        if (dx * dx + dy * dy < 2450) break;
        for (int pair = 0; pair < 8; pair += 4) {
            for (int c = 0; c < 2; ++c) {
                int64_t mid = (p[pair + c] + p[pair + 2 + c] + 1) >> 1;
                p[pair + c] = (p[pair + c] + mid + 1) >> 1;
                p[pair + 2 + c] = (p[pair + 2 + c] + mid + 1) >> 1;
            }
        }
    }
    TwoPointMap m = two_point_similarity(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    if (m.dd < 1) return tez_err_invalid_argument;
    WarpSource s = {src, src_w, src_h, src_stride, 1};
    warp_two_point(s, m, dst_w, dst_h, [dst_rows](int32_t j) { return dst_rows[j]; });
    return tez_success;
}

tez_err tez_warp_point_by_2points(int32_t x, int32_t y, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                                  int32_t* out_x, int32_t* out_y, int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y)
{
    if (!out_x || !out_y) return tez_err_invalid_argument;
    if (!tez_warp_pair_spans_fit(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y)) return tez_err_invalid_argument;
    TwoPointMap m = two_point_similarity(s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y);
    if (m.dd < 1) return tez_err_invalid_argument;
    int64_t u = x - m.cdx, v = y - m.cdy;
    *out_x = static_cast<int32_t>((m.csx * m.dd + (m.dd >> 1) + m.a * u + m.b * v) / m.dd);
    *out_y = static_cast<int32_t>((m.csy * m.dd + (m.dd >> 1) - m.b * u + m.a * v) / m.dd);
    return tez_success;
}

void tez_warp_rotation_degree(const tez_point* in, tez_point* out, int32_t degrees)
{
    if (!in || !out) return;
    int64_t cs = tez_math_cos_tiny(degrees), sn = tez_math_sin_tiny(degrees);
    int64_t x = in->x, y = in->y;
    tez_point r = {static_cast<int32_t>((cs * x - sn * y) >> 16), static_cast<int32_t>((cs * y + sn * x) >> 16)};
    *out = r;
}

tez_err tez_warp_strength_by_2points_i(const tez_point* p1, const tez_point* p2, tez_point* out1, tez_point* out2,
                                       int32_t strength)
{
    if (!p1 || !p2 || !out1 || !out2) return tez_err_invalid_argument;
    int64_t k = (1024 - static_cast<int64_t>(strength)) >> 1;
    int64_t ex = ((static_cast<int64_t>(p1->x) - p2->x) * k) >> 10;
    int64_t ey = ((static_cast<int64_t>(p1->y) - p2->y) * k) >> 10;
    tez_point a = {static_cast<int32_t>(p1->x + ex), static_cast<int32_t>(p1->y + ey)};
    tez_point b = {static_cast<int32_t>(p2->x - ex), static_cast<int32_t>(p2->y - ey)};
    *out1 = a;
    *out2 = b;
    return tez_success;
}
