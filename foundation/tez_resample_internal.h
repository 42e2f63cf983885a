// Fixed-point helpers shared by the resamplers: Q10 steps and the bilinear
// blend of four 8-bit pixels.
#ifndef TEZ_FOUNDATION_RESAMPLE_INTERNAL_H
#define TEZ_FOUNDATION_RESAMPLE_INTERNAL_H

#include <stdint.h>

// (extent << 10) / dst_extent, truncated. Kept in 64 bits so that no extent
// overflows; equal to the 32-bit form wherever that one fits.
static inline int64_t tez_q10_step(int64_t extent, int64_t dst_extent) { return (extent << 10) / dst_extent; }

// ((1024 - wx)(1024 - wy) p00 + wx (1024 - wy) p01 + (1024 - wx) wy p10 + wx wy p11) >> 20
static inline uint8_t tez_bilinear_q10(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t wx, int32_t wy)
{
    int32_t ix = 1024 - wx, iy = 1024 - wy;
    return static_cast<uint8_t>((ix * iy * p00 + wx * iy * p01 + ix * wy * p10 + wx * wy * p11) >> 20);
}

// The two forms of the bilinear resize's rows (arguments already checked).
// The direct form blends four pixels per output pixel; the separable form
// blends each source row pair once into a row of vertical sums and then
// interpolates those, with identical results (the blend is exact integer
// arithmetic). The separable form returns false, writing nothing, when its
// row buffers cannot be allocated.
void tez_resize_bi_direct(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                          int32_t src_w, int32_t src_h, int32_t src_stride);
bool tez_resize_bi_separable(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                             int32_t src_w, int32_t src_h, int32_t src_stride);

#endif
