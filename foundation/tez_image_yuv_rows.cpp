// YUV to RGBA row kernels: the integer formula per pixel, and the same formula
// 16 pixels at a time in 32-bit lanes (so that it stays exact).
#include <algorithm>

#include "foundation/tez_image_internal.h"

namespace {

inline uint8_t clamp_byte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// The chroma terms of the formula, shared by the pixels of a block or pair.
struct chroma_terms_t {
    int r, g, b;
};
// The constants fold in the offsets of 128 for chroma and 16 for luma, and 128 for rounding. For
// red, -409 * 128 - 298 * 16 + 128 = -56992.
inline chroma_terms_t chroma_terms(int u, int v) { return {409 * v - 56992, -100 * u - 208 * v + 34784, 516 * u - 70688}; }

inline void yuv_to_rgba(int y, const chroma_terms_t& t, uint8_t* out)
{
    // With u = v = 128 each chroma term is -4640. Then y = 16 gives (4768 - 4640) >> 8 = 0 and y =
    // 235 gives (70030 - 4640) >> 8 = 255 in all three channels.
    const int c = 298 * y;
    out[0] = clamp_byte((c + t.r) >> 8);
    out[1] = clamp_byte((c + t.g) >> 8);
    out[2] = clamp_byte((c + t.b) >> 8);
    out[3] = 255;
}

}  // namespace

void yuv420_row_to_rgba_scalar(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t count)
{
    // Each step reads luma[x + 1] and writes two pixels, so count must be even.
    for (int32_t x = 0; x < count; x += 2) {
        // Pixel 6 belongs to pair 3, which is at index 6 when the step is 2 and at index 3 when it
        // is 1.
        const int32_t k = (x / 2) * c.step;
        const chroma_terms_t t = chroma_terms(c.u[k], c.v[k]);
        yuv_to_rgba(luma[x], t, out + 4 * x);
        yuv_to_rgba(luma[x + 1], t, out + 4 * x + 4);
    }
}

void yuy2_row_to_rgba_scalar(uint8_t* out, const uint8_t* in, int32_t count)
{
    for (int32_t x = 0; x < count; x += 2) {
        const uint8_t* p = in + 2 * x;
        // The four bytes of a pair are Y0, U, Y1, V, so both pixels share p[1] and p[3].
        const chroma_terms_t t = chroma_terms(p[1], p[3]);
        yuv_to_rgba(p[0], t, out + 4 * x);
        yuv_to_rgba(p[2], t, out + 4 * x + 4);
    }
}

#if TEZ_HAVE_SSE2

namespace {

// Y, U and V of 16 pixels as 16-bit lanes: [0] pixels 0-7, [1] pixels 8-15.
struct yuv16_t {
    __m128i y[2], u[2], v[2];
};

inline __m128i pair_coefficients(int first, int second)
{
    // `first` lands in the low half, where _mm_madd_epi16 pairs it with the first operand of the
    // unpack. The mask keeps a negative `first` from spilling its sign bits into `second`: (-208,
    // 0) becomes 0x0000FF30.
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(second) << 16) | (static_cast<uint32_t>(first) & 0xFFFF)));
}

// Sums of 32-bit lanes plus a constant, >> 8, packed to 16-bit lanes.
inline __m128i finish(__m128i lo, __m128i hi, int constant)
{
    const __m128i c = _mm_set1_epi32(constant);
    // The shift is arithmetic, as negative sums need. Results lie between about -277 and 534, so
    // the signed pack to 16 bits never saturates.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, c), 8), _mm_srai_epi32(_mm_add_epi32(hi, c), 8));
}

// R, G, B of 8 pixels as signed 16-bit lanes, clamped later by the byte pack.
inline void rgb8(__m128i y, __m128i u, __m128i v, __m128i& r, __m128i& g, __m128i& b)
{
    const __m128i zero = _mm_setzero_si128();
    // Interleaving lets one madd form 298 * Y plus a chroma product in a 32-bit lane. 16 bits
    // would not do, since 298 * 255 is already 75990.
    const __m128i yv_lo = _mm_unpacklo_epi16(y, v), yv_hi = _mm_unpackhi_epi16(y, v);
    const __m128i yu_lo = _mm_unpacklo_epi16(y, u), yu_hi = _mm_unpackhi_epi16(y, u);
    const __m128i v_lo = _mm_unpacklo_epi16(v, zero), v_hi = _mm_unpackhi_epi16(v, zero);
    const __m128i k_r = pair_coefficients(298, 409), k_gyu = pair_coefficients(298, -100);
    // Green has three products but a madd sums only two, so V gets a madd of its own with zero as
    // its partner.
    const __m128i k_gv = pair_coefficients(-208, 0), k_b = pair_coefficients(298, 516);
    r = finish(_mm_madd_epi16(yv_lo, k_r), _mm_madd_epi16(yv_hi, k_r), -56992);
    g = finish(_mm_add_epi32(_mm_madd_epi16(yu_lo, k_gyu), _mm_madd_epi16(v_lo, k_gv)),
               _mm_add_epi32(_mm_madd_epi16(yu_hi, k_gyu), _mm_madd_epi16(v_hi, k_gv)), 34784);
    b = finish(_mm_madd_epi16(yu_lo, k_b), _mm_madd_epi16(yu_hi, k_b), -70688);
}

inline void store_rgba16(uint8_t* out, const yuv16_t& p)
{
    __m128i r0, g0, b0, r1, g1, b1;
    rgb8(p.y[0], p.u[0], p.v[0], r0, g0, b0);
    rgb8(p.y[1], p.u[1], p.v[1], r1, g1, b1);
    // The unsigned pack limits each channel to 0..255, doing the work of clamp_byte in the scalar
    // form.
    const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
    const __m128i a = _mm_set1_epi8(-1);
    // Bytes are paired as R G and B A, then the pairs are joined as 16-bit units, giving R G B A
    // in memory. The four stores hold pixels 0-3, 4-7, 8-11 and 12-15.
    const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
    const __m128i ba_lo = _mm_unpacklo_epi8(b, a), ba_hi = _mm_unpackhi_epi8(b, a);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
}

// Each of 8 chroma lanes serves two neighbouring pixels.
inline void widen_chroma(__m128i c8, __m128i* out)
{
    // Lanes c0 to c3 become c0 c0 c1 c1 c2 c2 c3 c3 for pixels 0-7; the high half does the same
    // with c4 to c7 for pixels 8-15.
    out[0] = _mm_unpacklo_epi16(c8, c8);
    out[1] = _mm_unpackhi_epi16(c8, c8);
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void yuv420_row_to_rgba_sse2(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t count)
{
    const __m128i zero = _mm_setzero_si128(), low_bytes = _mm_set1_epi16(0x00FF);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        yuv16_t p;
        const __m128i y = load16(luma + x);
        p.y[0] = _mm_unpacklo_epi8(y, zero);
        p.y[1] = _mm_unpackhi_epi8(y, zero);
        __m128i u8, v8;
        if (c.step == 2) {  // nv12 or nv21: 8 interleaved pairs
            // The lower pointer is where the interleaved pairs begin. Pixel x belongs to pair x /
            // 2 at two bytes a pair, so the byte offset is x itself.
            const uint8_t* pairs = std::min(c.u, c.v) + x;
            const __m128i uv = load16(pairs);
            const __m128i first = _mm_and_si128(uv, low_bytes), second = _mm_srli_epi16(uv, 8);
            // The order of the pointers tells which component is in the low bytes: U when c.u is
            // lower, otherwise V.
            u8 = c.u < c.v ? first : second;
            v8 = c.u < c.v ? second : first;
        } else {  // yv12: 8 bytes of each plane
            // The 8-byte load takes just the chroma of these 16 pixels and does not read beyond it
            // in the plane.
            u8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.u + x / 2)), zero);
            v8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.v + x / 2)), zero);
        }
        widen_chroma(u8, p.u);
        widen_chroma(v8, p.v);
        store_rgba16(out + 4 * x, p);
    }
    // x is a multiple of 16, so the tail starts on a whole pair: with count = 22 the scalar form
    // gets 6 pixels from pair 8 on.
    yuv420_row_to_rgba_scalar(out + 4 * x, luma + x, chroma_row_from(c, x / 2), count - x);
}

void yuy2_row_to_rgba_sse2(uint8_t* out, const uint8_t* in, int32_t count)
{
    const __m128i low_bytes = _mm_set1_epi16(0x00FF), low_byte32 = _mm_set1_epi32(0xFF);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        yuv16_t p;
        for (int half = 0; half < 2; ++half) {
            const __m128i q = load16(in + 2 * x + 16 * half);  // Y0 U Y1 V of 4 pairs
            p.y[half] = _mm_and_si128(q, low_bytes);
            // In each 32-bit lane U is in bits 8-15 and V in bits 24-31. The shift by 24 already
            // clears the rest, so V needs no mask.
            const __m128i u = _mm_and_si128(_mm_srli_epi32(q, 8), low_byte32), v = _mm_srli_epi32(q, 24);
            // Copying the value into the upper 16 bits gives both pixels of the pair the same
            // chroma: 0x50 becomes 0x00500050.
            p.u[half] = _mm_or_si128(u, _mm_slli_epi32(u, 16));
            p.v[half] = _mm_or_si128(v, _mm_slli_epi32(v, 16));
        }
        store_rgba16(out + 4 * x, p);
    }
    yuy2_row_to_rgba_scalar(out + 4 * x, in + 2 * x, count - x);
}

#endif
