// Pieces of the image record shared by its sources (and held equal by tests):
// plane addressing, the colour formulas, and the row kernels.
#ifndef TEZ_FOUNDATION_IMAGE_INTERNAL_H
#define TEZ_FOUNDATION_IMAGE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "tez.h"

inline bool is_even(int32_t value) { return (value & 1) == 0; }

inline bool is_known_format(int32_t format) { return format >= tez_image_format_nv12 && format <= tez_image_format_nv21; }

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

// Byte kernels of the gray sampler: output x of a row is src[x * n].
void sample_row_by_n_scalar(uint8_t* dst, const uint8_t* src, int32_t x_begin, int32_t count, int32_t n);
// n = 2, 32 outputs at a time; returns the first output it did not write.
int32_t sample_row_by_2_sse2(uint8_t* dst, const uint8_t* src, int32_t count);

// Weighted sums of R, G and B: ((r R + g G + b B + bias) >> 8) + offset.
// Every sum stays below 65536, which the 16-bit vector lanes rely on.
struct luma_weights_t {
    int r, g, b, bias, offset;
};
constexpr luma_weights_t kVideoLuma{66, 128, 25, 128, 16};  // the YUV converters' luma
constexpr luma_weights_t kFullRangeGray{77, 151, 28, 0, 0};  // tez_image_rgba_to_gray

// Luma of `count` RGBA pixels; the SSE2 kernel does 16 at a time and returns
// the first pixel it did not convert.
void rgba_row_to_luma_scalar(uint8_t* dst, const uint8_t* rgba, int32_t x_begin, int32_t count,
                             const luma_weights_t& w);
int32_t rgba_row_to_luma_sse2(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w);
inline void rgba_row_to_luma(uint8_t* dst, const uint8_t* rgba, int32_t count, const luma_weights_t& w)
{
    rgba_row_to_luma_scalar(dst, rgba, rgba_row_to_luma_sse2(dst, rgba, count, w), count, w);
}

// Chroma of the `count` / 2 pairs of an RGBA row (each pair's left pixel)
// into a 4:2:0 chroma row, and a whole yuy2 row; `count` is even.
void rgba_row_to_chroma_scalar(const chroma_row_t& c, const uint8_t* rgba, int32_t x_begin, int32_t count);
int32_t rgba_row_to_chroma_sse2(const chroma_row_t& c, const uint8_t* rgba, int32_t count);
void rgba_row_to_yuy2_scalar(uint8_t* out, const uint8_t* rgba, int32_t x_begin, int32_t count);
int32_t rgba_row_to_yuy2_sse2(uint8_t* out, const uint8_t* rgba, int32_t count);

// RGBA of `count` pixels (an even number) of a 4:2:0 luma row with its chroma
// row, or of a yuy2 row; the SSE2 kernels do 16 at a time and return the
// first pixel they did not convert.
void yuv420_row_to_rgba_scalar(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t x_begin, int32_t count);
int32_t yuv420_row_to_rgba_sse2(uint8_t* out, const uint8_t* luma, const chroma_row_t& c, int32_t count);
void yuy2_row_to_rgba_scalar(uint8_t* out, const uint8_t* in, int32_t x_begin, int32_t count);
int32_t yuy2_row_to_rgba_sse2(uint8_t* out, const uint8_t* in, int32_t count);

// Byte-reversal of a row in place.
void mirror_bytes_scalar(uint8_t* row, int32_t begin, int32_t end);
// Reverses 16-byte blocks from both ends; returns how many bytes from each end
// it handled, leaving the middle [done, width - done) to the scalar kernel.
int32_t mirror_bytes_sse2(uint8_t* row, int32_t width);

#endif
