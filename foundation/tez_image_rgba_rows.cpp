// RGBA to luma and chroma row kernels: the integer formulas per pixel, and
// the same formulas 16 pixels at a time in 16-bit lanes. Every luma sum stays
// below 65536 and every chroma sum within -32768..32767, so the lanes are exact.
#include "foundation/tez_image_internal.h"

void rgba_row_to_luma_scalar(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w)
{
    for (int32_t x = 0; x < count; ++x) {
        const uint8_t* p = rgba + 4 * x;
        dst[x] = static_cast<uint8_t>(((w.r * p[0] + w.g * p[1] + w.b * p[2] + w.bias) >> 8) + w.offset);
    }
}

void rgba_row_to_chroma_scalar(const chroma_row_t& c, const uint8_t* rgba, int32_t count)
{
    for (int32_t x = 0; x < count; x += 2) {
        const uint8_t* p = rgba + 4 * x;
        const int32_t k = (x / 2) * c.step;
        c.u[k] = rgb_to_u(p[0], p[1], p[2]);
        c.v[k] = rgb_to_v(p[0], p[1], p[2]);
    }
}

void rgba_row_to_yuy2_scalar(uint8_t* out, const uint8_t* rgba, int32_t count)
{
    for (int32_t x = 0; x < count; x += 2) {
        const uint8_t* p = rgba + 4 * x;
        uint8_t* o = out + 2 * x;
        o[0] = rgb_to_y(p[0], p[1], p[2]);
        o[1] = rgb_to_u(p[0], p[1], p[2]);
        o[2] = rgb_to_y(p[4], p[5], p[6]);
        o[3] = rgb_to_v(p[0], p[1], p[2]);
    }
}

#if TEZ_HAVE_SSE2

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// R, G and B of 8 RGBA pixels as 16-bit lanes.
inline void split_rgb(const uint8_t* p, __m128i& r, __m128i& g, __m128i& b)
{
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i lo = load16(p), hi = load16(p + 16);
    r = _mm_packs_epi32(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), mask), _mm_and_si128(_mm_srli_epi32(hi, 8), mask));
    b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), mask), _mm_and_si128(_mm_srli_epi32(hi, 16), mask));
}

// R, G and B of the even pixels (the pairs' left pixels) of 16 RGBA pixels.
inline void split_rgb_even(const uint8_t* p, __m128i& r, __m128i& g, __m128i& b)
{
    __m128i r0, g0, b0, r1, g1, b1;
    split_rgb(p, r0, g0, b0);
    split_rgb(p + 32, r1, g1, b1);
    const __m128i even = _mm_set1_epi32(0xFFFF);
    r = _mm_packs_epi32(_mm_and_si128(r0, even), _mm_and_si128(r1, even));
    g = _mm_packs_epi32(_mm_and_si128(g0, even), _mm_and_si128(g1, even));
    b = _mm_packs_epi32(_mm_and_si128(b0, even), _mm_and_si128(b1, even));
}

// wr R + wg G + wb B + bias, wrapping in 16 bits.
inline __m128i weighted_sum(__m128i r, __m128i g, __m128i b, int wr, int wg, int wb, int bias)
{
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(short(wr))), _mm_mullo_epi16(g, _mm_set1_epi16(short(wg))));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(short(wb))));
    return _mm_add_epi16(sum, _mm_set1_epi16(short(bias)));
}

inline __m128i luma8(const uint8_t* p, const luma_weights_t& w)
{
    __m128i r, g, b;
    split_rgb(p, r, g, b);
    const __m128i sum = weighted_sum(r, g, b, w.r, w.g, w.b, w.bias);
    return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(short(w.offset)));
}

inline __m128i luma16(const uint8_t* p, const luma_weights_t& w)
{
    return _mm_packus_epi16(luma8(p, w), luma8(p + 32, w));
}

// U and V of the 8 pairs of 16 pixels, as 16-bit lanes.
inline void chroma8(const uint8_t* p, __m128i& u, __m128i& v)
{
    __m128i r, g, b;
    split_rgb_even(p, r, g, b);
    const __m128i offset = _mm_set1_epi16(128);
    u = _mm_add_epi16(_mm_srai_epi16(weighted_sum(r, g, b, -38, -74, 112, 128), 8), offset);
    v = _mm_add_epi16(_mm_srai_epi16(weighted_sum(r, g, b, 112, -94, -18, 128), 8), offset);
}

// Two byte lanes per 16-bit lane: `first` in the low byte.
inline __m128i interleave(__m128i first, __m128i second) { return _mm_or_si128(first, _mm_slli_epi16(second, 8)); }

}  // namespace

void rgba_row_to_luma_sse2(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w)
{
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), luma16(rgba + 4 * x, w));
    rgba_row_to_luma_scalar(dst + x, rgba + 4 * x, count - x, w);
}

void rgba_row_to_chroma_sse2(const chroma_row_t& c, const uint8_t* rgba, int32_t count)
{
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i u, v;
        chroma8(rgba + 4 * x, u, v);
        if (c.step == 2) {  // nv12 (U first) or nv21 (V first): 8 pairs
            const bool u_first = c.u < c.v;
            const __m128i pairs = u_first ? interleave(u, v) : interleave(v, u);
            _mm_storeu_si128(reinterpret_cast<__m128i*>((u_first ? c.u : c.v) + x), pairs);
        } else {  // yv12: 8 bytes of each plane
            _mm_storel_epi64(reinterpret_cast<__m128i*>(c.u + x / 2), _mm_packus_epi16(u, u));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(c.v + x / 2), _mm_packus_epi16(v, v));
        }
    }
    rgba_row_to_chroma_scalar(chroma_row_from(c, x / 2), rgba + 4 * x, count - x);
}

void rgba_row_to_yuy2_sse2(uint8_t* out, const uint8_t* rgba, int32_t count)
{
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i y = luma16(rgba + 4 * x, kVideoLuma);
        __m128i u, v;
        chroma8(rgba + 4 * x, u, v);
        const __m128i uv = interleave(u, v);  // U0 V0 U1 V1 ...
        __m128i* o = reinterpret_cast<__m128i*>(out + 2 * x);
        _mm_storeu_si128(o, _mm_unpacklo_epi8(y, uv));  // Y0 U0 Y1 V0 ...
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y, uv));
    }
    rgba_row_to_yuy2_scalar(out + 2 * x, rgba + 4 * x, count - x);
}

#endif
