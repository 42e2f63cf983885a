// The arithmetic of the domain-transform filter and of the skin map's
// enlargement by 4, shared by the CPU filter and the runtime's kernels so
// that both compute the very same values (header only: the runtime module
// includes it without the library).
#ifndef TEZ_SKIN_SMOOTHING_KRD_DOMAIN_TRANSFORM_STEPS_H
#define TEZ_SKIN_SMOOTHING_KRD_DOMAIN_TRANSFORM_STEPS_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

namespace krd_dt {

// Differences of luma bytes index the preview table: every byte difference
// has its entry (the table is extended past 219 by the same rule).
constexpr int kPreviewTableSize = 256;
// Sums of three channel differences index the image table.
constexpr int kImageTableSize = 766;

inline float weight_param_a(float sigma_s) { return -1.4142135f / sigma_s; }
inline float weight_param_b(float sigma_r) { return -1.4142135f / (sigma_r * 255.0f); }
inline float uv_weight_rate(float a) { return expf(2.0f * a); }

inline void preview_table(float a, float b, float* table)
{
    for (int d = 0; d < kPreviewTableSize; ++d) table[d] = expf(a + b * static_cast<float>(d));
}

// Q7 weights (128 stands for 1).
inline void image_table(float a, float b, int16_t* table)
{
    for (int d = 0; d < kImageTableSize; ++d)
        table[d] = static_cast<int16_t>(static_cast<int32_t>(expf(a + b * static_cast<float>(d)) * 128.0f + 0.5f));
}

inline float step_f32(float v, float u, float w) { return (1.0f - w) * v + w * u; }
inline int32_t step_q7(int32_t v, int32_t u, int32_t w) { return (v * (128 - w) + u * w + 64) >> 7; }

// One recursive sweep over n samples `stride` elements apart: forward pulls
// sample k towards k - 1 with weight(k), backward pulls k towards k + 1 with
// weight(k + 1).
template <typename T, typename Weight, typename Step>
inline void forward(T* v, int n, ptrdiff_t stride, const Weight& weight, const Step& step)
{
    for (int k = 1; k < n; ++k) v[k * stride] = step(v[k * stride], v[(k - 1) * stride], weight(k));
}

template <typename T, typename Weight, typename Step>
inline void backward(T* v, int n, ptrdiff_t stride, const Weight& weight, const Step& step)
{
    for (int k = n - 2; k >= 0; --k) v[k * stride] = step(v[k * stride], v[(k + 1) * stride], weight(k + 1));
}

// Chroma weight of pair (i, j) from the luma weights w(x, y) of its 2 x 2
// block, scaled by the chroma rate r. An odd chroma width or height takes
// the block's left column or top row only; a luma column or row past the
// frame (odd luma size) reads the last one.
template <typename Luma>
inline float chroma_weight(const Luma& w, int i, int j, int cw, int ch, int width, int height, float r)
{
    const int x0 = 2 * i, y0 = 2 * j;
    const int x1 = x0 + 1 < width ? x0 + 1 : width - 1;
    const int y1 = y0 + 1 < height ? y0 + 1 : height - 1;
    const bool last_column = (cw & 1) && i == cw - 1;
    const bool last_row = (ch & 1) && j == ch - 1;
    if (last_column && last_row) return w(x0, y0) * r;
    if (last_column) return (w(x0, y0) + w(x0, y1)) * r * 0.5f;
    if (last_row) return (w(x0, y0) + w(x1, y0)) * r * 0.5f;
    return (w(x0, y0) + w(x1, y0) + w(x0, y1) + w(x1, y1)) * (r * 0.25f);
}

// Output byte of a float sample, rounded: truncation would take a flat
// region's 119.99999 to 119, darkening it by one step per pass.
inline uint8_t to_byte_f32(float v) { return static_cast<uint8_t>(static_cast<int32_t>(v + 0.5f)); }
inline uint8_t to_byte_q6(int32_t v) { return static_cast<uint8_t>((v + 32) >> 6); }

// Skin map pixel (x, y) of the enlargement by 4 of an sw x sh quarter map
// (rows `pitch` bytes apart): vertical quarter steps first, then horizontal;
// columns from 4 (sw - 1) repeat the last column, rows from 4 (sh - 1)
// repeat the last computed row. A map of one row repeats that row.
inline uint8_t upsize_by_4_at(const uint8_t* q, int pitch, int sw, int sh, int x, int y)
{
    if (sw < 1 || sh < 1) return 0;
    int i = y >> 2, k = y & 3;
    if (sh < 2) {
        i = 0;
        k = 0;
    } else if (i >= sh - 1) {
        i = sh - 2;
        k = 3;
    }
    const uint8_t* a = q + static_cast<ptrdiff_t>(i) * pitch;
    const uint8_t* b = sh < 2 ? a : a + pitch;
    auto vertical = [&](int j) {
        const int va = a[j], vb = b[j];
        switch (k) {
        case 0: return va;
        case 1: return (3 * va + vb + 2) >> 2;
        case 2: return (va + vb + 1) >> 1;
        default: return (va + 3 * vb + 2) >> 2;
        }
    };
    const int j = x >> 2, kx = x & 3;
    if (j >= sw - 1) return static_cast<uint8_t>(vertical(sw - 1));
    const int l = vertical(j), r = vertical(j + 1);
    switch (kx) {
    case 0: return static_cast<uint8_t>(l);
    case 1: return static_cast<uint8_t>((3 * l + r + 2) >> 2);
    case 2: return static_cast<uint8_t>((2 * l + 2 * r + 2) >> 2);
    default: return static_cast<uint8_t>((l + 3 * r + 2) >> 2);
    }
}

// Skin blend in Q7: s = 0 keeps the input, 128 takes the smoothed value.
inline uint8_t blend_q7(int input, int smoothed, int s)
{
    return static_cast<uint8_t>((input * (128 - s) + smoothed * s) >> 7);
}

}  // namespace krd_dt

#endif
