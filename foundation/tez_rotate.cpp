// Rotations of 8-bit planes: quarter and half turns with scaling, the two
// 45-degree turns, and the rotated crop in 5-degree steps.
#include <cstring>

#include "foundation/tez_internal.h"
#include "foundation/tez_math_tables.h"
#include "foundation/tez_resample_internal.h"

namespace {

inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }
inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// 1024 * sin 45 deg, rounded.
constexpr int64_t kSin45Q10 = 724;

struct Plane {
    const uint8_t* data;
    int32_t width, height, stride;
    uint8_t at(int64_t x, int64_t y) const { return data[y * stride + x]; }
};

// Angle 0 (mirrored: 180): a nearest-neighbour resize.
void rotate_0(uint8_t* dst, int32_t dst_w, int32_t dst_h, const Plane& s, bool half_turn)
{
    int64_t sx = tez_q10_step(s.width, dst_w), sy = tez_q10_step(s.height, dst_h);
    for (int32_t j = 0; j < dst_h; ++j) {
        int64_t y = (j * sy) >> 10;
        if (half_turn) y = s.height - 1 - y;
        const uint8_t* row = s.data + y * s.stride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dst_w;
        int64_t pos = 0;
        if (half_turn)
            for (int32_t i = 0; i < dst_w; ++i, pos += sx) out[i] = row[s.width - 1 - (pos >> 10)];
        else
            for (int32_t i = 0; i < dst_w; ++i, pos += sx) out[i] = row[pos >> 10];
    }
}

// Angle 90 (clockwise: -90): output rows walk source columns, so the
// output is filled in square tiles that keep the source rows they touch in
// cache.
void rotate_90(uint8_t* dst, int32_t dst_w, int32_t dst_h, const Plane& s, bool clockwise)
{
    constexpr int32_t kTile = 64;
    int64_t sx = tez_q10_step(s.width, dst_h), sy = tez_q10_step(s.height, dst_w);
    for (int32_t j0 = 0; j0 < dst_h; j0 += kTile) {
        const int32_t j1 = j0 + kTile < dst_h ? j0 + kTile : dst_h;
        for (int32_t i0 = 0; i0 < dst_w; i0 += kTile) {
            const int32_t i1 = i0 + kTile < dst_w ? i0 + kTile : dst_w;
            for (int32_t j = j0; j < j1; ++j) {
                int64_t x = (j * sx) >> 10;
                if (clockwise) x = s.width - 1 - x;
                uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dst_w;
                int64_t pos = i0 * sy;
                if (clockwise)
                    for (int32_t i = i0; i < i1; ++i, pos += sy) out[i] = s.at(x, pos >> 10);
                else
                    for (int32_t i = i0; i < i1; ++i, pos += sy) out[i] = s.at(x, s.height - 1 - (pos >> 10));
            }
        }
    }
}

// Columns [*begin, *end) of a row where f(i) = f0 + step * i lies in
// [0, limit), step being +724 or -724.
void inside_run(int64_t f0, int64_t step, int64_t limit, int64_t* begin, int64_t* end)
{
    if (step > 0) {
        *begin = max64(*begin, ceil_div(-f0, step));
        *end = min64(*end, ceil_div(limit - f0, step));
    } else {
        *begin = max64(*begin, floor_div(f0 - limit, -step) + 1);
        *end = min64(*end, floor_div(f0, -step) + 1);
    }
}

// Angle 45 or -45, unscaled, about the centres; samples outside the source
// are 0. Along a row both coordinates move by 724 per pixel, so the inside
// part of each row is one run found in closed form.
void rotate_45(uint8_t* dst, int32_t dst_w, int32_t dst_h, const Plane& s, bool minus)
{
    const int64_t k = kSin45Q10;
    const int64_t hw = dst_w >> 1, hh = dst_h >> 1;
    const int64_t cx = static_cast<int64_t>(s.width >> 1) << 10, cy = static_cast<int64_t>(s.height >> 1) << 10;
    const int64_t wq = static_cast<int64_t>(s.width) << 10, hq = static_cast<int64_t>(s.height) << 10;
    const int64_t c_first = dst_w - 1;  // c at i = 0
    const int64_t step_x = k, step_y = minus ? k : -k;
    for (int32_t j = 0; j < dst_h; ++j) {
        int64_t r = dst_h - 1 - j;
        int64_t x0, y0;
        if (minus) {
            x0 = cx - (hh - hw) * k + k * r - k * c_first;
            y0 = cy + (hw + hh) * k - k * r - k * c_first;
        } else {
            x0 = cx + (hw + hh) * k - k * r - k * c_first;
            y0 = cy + (hh - hw) * k - k * r + k * c_first;
        }
        int64_t begin = 0, end = dst_w;
        inside_run(x0, step_x, wq, &begin, &end);
        inside_run(y0, step_y, hq, &begin, &end);
        begin = min64(begin, dst_w);
        end = max64(end, begin);
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dst_w;
        std::memset(out, 0, static_cast<size_t>(begin));
        int64_t x = x0 + step_x * begin, y = y0 + step_y * begin;
        for (int64_t i = begin; i < end; ++i, x += step_x, y += step_y) out[i] = s.at(x >> 10, y >> 10);
        std::memset(out + end, 0, static_cast<size_t>(dst_w - end));
    }
}

// Step k of the 5-degree tables for an angle: (-angle) / 5 truncated, taken
// modulo a whole turn when it falls outside the tables (-36..36).
int32_t five_degree_step(int32_t angle)
{
    int32_t k = static_cast<int32_t>(-static_cast<int64_t>(angle) / 5);
    if (k < TEZ_MATH_5DEG_MIN || k > TEZ_MATH_5DEG_MAX) {
        k %= 72;
        if (k > 36) k -= 72;
        if (k < -36) k += 72;
    }
    return k;
}

}  // namespace

tez_err rotate_grayimage_eighth(uint8_t* dst, int32_t dst_w, int32_t dst_h, const uint8_t* src, int32_t src_w,
                                int32_t src_h, int32_t src_stride, int32_t angle)
{
    if (!dst || !src || dst_w < 0 || dst_h < 0 || src_w <= 0 || src_h <= 0) return tez_err_invalid_argument;
    if (angle != 0 && angle != 90 && angle != -90 && angle != 180 && angle != -180 && angle != 45 && angle != -45)
        return tez_err_invalid_argument;
    // An empty destination has nothing to write (and no step to divide by).
    if (dst_w == 0 || dst_h == 0) return tez_success;
    Plane s = {src, src_w, src_h, src_stride};
    switch (angle) {
    case 0: rotate_0(dst, dst_w, dst_h, s, false); break;
    case 180:
    case -180: rotate_0(dst, dst_w, dst_h, s, true); break;
    case 90: rotate_90(dst, dst_w, dst_h, s, false); break;
    case -90: rotate_90(dst, dst_w, dst_h, s, true); break;
    default: rotate_45(dst, dst_w, dst_h, s, angle < 0); break;
    }
    return tez_success;
}

tez_err rotate_crop_resize_grayimage_nn(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                        uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride,
                                        const tez_rect* rect, int32_t angle, int32_t zoom)
{
    if (!src || !dst || !rect || zoom == 0) return tez_err_invalid_argument;
    if (dst_w < 1 || dst_h < 1) return tez_success;
    // Per-pixel steps in Q20 (1048576 = one source pixel). Positions are
    // 64-bit: rectangles of 4096 and more would overflow the 32-bit sums.
    const int64_t f = 1048576 / zoom;
    const int32_t k = five_degree_step(angle);
    const int64_t C = tez_math_cos5(k) * f, S = tez_math_sin5(k) * f;
    const int64_t cx = (static_cast<int64_t>(rect->left) + rect->right) * 524288;
    const int64_t cy = (static_cast<int64_t>(rect->top) + rect->bottom) * 524288;
    const int64_t u0 = -(dst_w >> 1);
    for (int32_t j = 0; j < dst_h; ++j) {
        int64_t v = j - (dst_h >> 1);
        int64_t X = cx + u0 * C - v * S + 524288;
        int64_t Y = cy + u0 * S + v * C + 524288;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dst_stride;
        for (int32_t i = 0; i < dst_w; ++i, X += C, Y += S) {
            int64_t x = X >> 20, y = Y >> 20;
            out[i] = x >= 0 && x < src_w && y >= 0 && y < src_h ? src[y * src_stride + x] : 0;
        }
    }
    return tez_success;
}
