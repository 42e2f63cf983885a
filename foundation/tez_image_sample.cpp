// Gray sampling: the 8-bit luma image that every engine takes from its input.
#include <cstring>

#include "foundation/tez_image_internal.h"
#include "foundation/tez_internal.h"

namespace {

// Output x of a row is src[x * n].
void sample_row_by_n(uint8_t* dst, const uint8_t* src, int32_t count, int32_t n)
{
    // The index is widened to size_t before it is multiplied, so x * n cannot wrap at 32 bits.
    // With n = 3 and count = 4 the bytes read are 0, 3, 6 and 9.
    for (int32_t x = 0; x < count; ++x) dst[x] = src[static_cast<size_t>(x) * n];
}

}  // namespace

void sample_row_by_2_scalar(uint8_t* dst, const uint8_t* src, int32_t count) { sample_row_by_n(dst, src, count, 2); }

#if TEZ_HAVE_SSE2

void sample_row_by_2_sse2(uint8_t* dst, const uint8_t* src, int32_t count)
{
    // The even bytes of 64 source bytes, packed to 32 outputs. The last source
    // byte read is 2 * (x + 31) + 1, inside the row while x + 31 < count.
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m128i* s = reinterpret_cast<const __m128i*>(src + 2 * static_cast<size_t>(x));
        const __m128i a = _mm_and_si128(_mm_loadu_si128(s), low_bytes);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(s + 1), low_bytes);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(s + 2), low_bytes);
        const __m128i d = _mm_and_si128(_mm_loadu_si128(s + 3), low_bytes);
        // After the mask every 16-bit lane is at most 255, so the saturating pack narrows without
        // changing a value, and a comes before b in the output.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 16), _mm_packus_epi16(c, d));
    }
    // Fewer than 32 outputs remain here: a count of 70 takes two blocks and leaves 6. A count
    // below 32 goes to the scalar form whole.
    sample_row_by_2_scalar(dst + x, src + 2 * static_cast<size_t>(x), count - x);
}

#endif

extern "C" {

tez_err sample_image_by_n(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t width, int32_t height,
                          int32_t src_stride, int32_t n, int32_t m)
{
    if (n < 1 || m < 1 || !dst || !src) return tez_err_invalid_argument;
    if (width < 0 || height < 0 || dst_stride < 0 || src_stride < 0) return tez_err_invalid_argument;
    // Both divisions round down, so leftover columns and rows are dropped: width 641 at n = 2
    // gives 320 outputs, the last from byte 638.
    const int32_t w = width / n, h = height / m;
    // A stride of 0 means packed rows. The destination's default is the reduced width w, not the
    // source width.
    if (src_stride == 0) src_stride = width;
    if (dst_stride == 0) dst_stride = w;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * m * static_cast<size_t>(src_stride);
        uint8_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dst_stride);
        // Only the column step is 1 here; m may still skip rows, so the copy stays row by row.
        if (n == 1) {
            std::memcpy(out, in, w);
            continue;
        }
        if (n == 2)
            sample_row_by_2(out, in, w);
        else
            sample_row_by_n(out, in, w, n);
    }
    return tez_success;
}

tez_err tez_image_sample_gray(tez_image* dst, const tez_image* src, int32_t n)
{
    // The two records must differ because dst may be destroyed below, before the pixels of src are
    // read.
    if (!dst || !src || !src->data || n < 1 || dst == src) return tez_err_invalid_argument;
    if (!tez_image_format_is_known(src->format)) return tez_err_not_supported;
    if (!tez_image_is_readable(src)) return tez_err_invalid_argument;
    const int32_t w = src->width / n, h = src->height / n;
    // A destination that already has the right dimensions keeps its block. Otherwise the old block
    // goes first, so a failed create does not bring the previous picture back.
    if (!(dst->data && dst->width == w && dst->height == h)) {
        tez_image_destroy(dst);
        const tez_err err = tez_image_create(dst, w, h, 0, tez_image_format_gray, 0);
        if (err != tez_success) return err;
    }
    // A kept destination is written w bytes by h rows through its own stride.
    if (!tez_image_is_readable(dst)) return tez_err_invalid_argument;
    dst->rotation = src->rotation;
    switch (src->format) {
    case tez_image_format_nv12:
    case tez_image_format_yv12:
    case tez_image_format_gray:
    case tez_image_format_nv21:
        // With equal strides the first plane is one run of stride * height bytes, row padding
        // included; chroma rows after it are not copied.
        if (n == 1 && src->stride == dst->stride) {
            std::memcpy(dst->data, src->data, static_cast<size_t>(src->stride) * static_cast<size_t>(src->height));
            return tez_success;
        }
        return sample_image_by_n(dst->data, dst->stride, src->data, src->width, src->height, src->stride, n, n);
    case tez_image_format_yuy2:
        // Steps of 2n bytes pick the Y0 and Y1 bytes of the pairs.
        return sample_image_by_n(dst->data, dst->stride, src->data, 2 * src->width, src->height, src->stride, 2 * n, n);
    default:  // rgba32
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* in = image_row(src, y * n);
            uint8_t* out = image_row(dst, y);
            if (n == 1) {
                // kVideoLuma holds the same weights, bias and offset as rgb_to_y below, so a pixel
                // gets the same luma at any n.
                rgba_row_to_luma(out, in, w, kVideoLuma);
                continue;
            }
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = in + 4 * static_cast<size_t>(x) * n;
                out[x] = rgb_to_y(p[0], p[1], p[2]);
            }
        }
        return tez_success;
    }
}

}  // extern "C"
