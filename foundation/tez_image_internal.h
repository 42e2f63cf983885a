// Pieces of the image record shared by its sources (and held equal by tests):
// plane addressing, the colour formulas, and the row kernels.
#ifndef TEZ_FOUNDATION_IMAGE_INTERNAL_H
#define TEZ_FOUNDATION_IMAGE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "foundation/tez_simd.h"
#include "tez.h"

inline bool is_even(int32_t value) { return (value & 1) == 0; }


// Row `y` of the first plane; offsets in size_t, since height x stride may
// exceed 31 bits.
inline uint8_t* image_row(const tez_image* image, int32_t y)
{
    return image->data + static_cast<size_t>(y) * static_cast<size_t>(image->stride);
}

// Chroma row `r` of a 4:2:0 record: U and V of pair (or column) k are at
// u[k * step] and v[k * step].
struct chroma_row_t {
    uint8_t* u;
    uint8_t* v;
    int32_t step;
};
chroma_row_t chroma_row(const tez_image* image, int32_t r);

// Luma of an R, G, B pixel in the video range (white gives 234).
inline uint8_t rgb_to_y(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 128 * g + 25 * b + 128) >> 8) + 16); }
inline uint8_t rgb_to_u(int r, int g, int b) { return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
inline uint8_t rgb_to_v(int r, int g, int b) { return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// Row kernels, in the forms of foundation/tez_simd.h: `count` pixels (or
// bytes) of one row, every form computing all of them. The SSE2 forms do
// blocks of 16 (32 for the sampler, 16 from each end for the mirror) and pass
// the rest to the scalar form.

// Chroma row `c` from pair `pair` on.
inline chroma_row_t chroma_row_from(const chroma_row_t& c, int32_t pair)
{
    return {c.u + static_cast<size_t>(pair) * c.step, c.v + static_cast<size_t>(pair) * c.step, c.step};
}

// The gray sampler at n = 2: output x of a row is src[2 x].
void sample_row_by_2_scalar(uint8_t* dst, const uint8_t* src, int32_t count);
#if TEZ_HAVE_SSE2
void sample_row_by_2_sse2(uint8_t* dst, const uint8_t* src, int32_t count);
#endif
inline void sample_row_by_2(uint8_t* dst, const uint8_t* src, int32_t count)
{
    TEZ_KERNEL(sample_row_by_2)(dst, src, count);
}

// Weighted sums of R, G and B: ((r R + g G + b B + bias) >> 8) + offset.
// Every sum stays below 65536, which the 16-bit vector lanes rely on.
struct luma_weights_t {
    int r, g, b, bias, offset;
};
constexpr luma_weights_t kVideoLuma{66, 128, 25, 128, 16};  // the YUV converters' luma
constexpr luma_weights_t kFullRangeGray{77, 151, 28, 0, 0};  // tez_image_rgba_to_gray

// Luma of `count` RGBA pixels.
void rgba_row_to_luma_scalar(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w);
#if TEZ_HAVE_SSE2
void rgba_row_to_luma_sse2(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w);
#endif
inline void rgba_row_to_luma(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w)
{
    TEZ_KERNEL(rgba_row_to_luma)(dst, rgba, count, w);
}

// Chroma of the `count` / 2 pairs of an RGBA row (each pair's left pixel)
// into a 4:2:0 chroma row, and a whole yuy2 row; `count` is even.
void rgba_row_to_chroma_scalar(const chroma_row_t& c, const uint8_t* rgba, int32_t count);
void rgba_row_to_yuy2_scalar(uint8_t* out, const uint8_t* rgba, int32_t count);
#if TEZ_HAVE_SSE2
void rgba_row_to_chroma_sse2(const chroma_row_t& c, const uint8_t* rgba, int32_t count);
void rgba_row_to_yuy2_sse2(uint8_t* out, const uint8_t* rgba, int32_t count);
#endif
inline void rgba_row_to_chroma(const chroma_row_t& c, const uint8_t* rgba, int32_t count)
{
    TEZ_KERNEL(rgba_row_to_chroma)(c, rgba, count);
}
inline void rgba_row_to_yuy2(uint8_t* out, const uint8_t* rgba, int32_t count)
{
    TEZ_KERNEL(rgba_row_to_yuy2)(out, rgba, count);
}

// RGBA of `count` pixels (an even number) of a 4:2:0 luma row with its chroma
// row, or of a yuy2 row.
void yuv420_row_to_rgba_scalar(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t count);
void yuy2_row_to_rgba_scalar(uint8_t* out, const uint8_t* in, int32_t count);
#if TEZ_HAVE_SSE2
void yuv420_row_to_rgba_sse2(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t count);
void yuy2_row_to_rgba_sse2(uint8_t* out, const uint8_t* in, int32_t count);
#endif
inline void yuv420_row_to_rgba(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t count)
{
    TEZ_KERNEL(yuv420_row_to_rgba)(out, luma, c, count);
}
inline void yuy2_row_to_rgba(uint8_t* out, const uint8_t* in, int32_t count)
{
    TEZ_KERNEL(yuy2_row_to_rgba)(out, in, count);
}

// Byte-reversal of a row of `width` bytes in place.
void mirror_bytes_scalar(uint8_t* row, int32_t width);
#if TEZ_HAVE_SSE2
void mirror_bytes_sse2(uint8_t* row, int32_t width);
#endif
inline void mirror_bytes(uint8_t* row, int32_t width) { TEZ_KERNEL(mirror_bytes)(row, width); }

#endif
