// Limits of the two-point warps shared with the engines that cut patches.
#ifndef TEZ_FOUNDATION_WARP_INTERNAL_H
#define TEZ_FOUNDATION_WARP_INTERNAL_H

#include <cstdint>

#include "tez.h"

// Point pairs whose coordinates differ by at most this much keep dd below
// 2^29, so that every product of the mapping, the positions over any
// destination and the blend's (rx * ry) terms fit 64 bits.
constexpr int64_t kTezWarpMaxPairSpan = 16384;

// False when a pair spans more than the warps can map; they refuse it.
bool tez_warp_pair_spans_fit(int64_t s1x, int64_t s1y, int64_t s2x, int64_t s2y, int64_t d1x, int64_t d1y,
                             int64_t d2x, int64_t d2y);

// tez_image_warp_by_2points bounded by the image's width instead of its
// stride: row padding is never sampled (it counts as outside, 0). For engines
// that cut patches from callers' images with padded rows.
tez_err tez_image_warp_pixels_by_2points(const tez_image* src, int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y,
                                         tez_image* dst, int32_t d1x, int32_t d1y, int32_t d2x, int32_t d2y);

// tez_warp_image_by_2points_uc_scale over a source whose rows lie
// `src_stride` bytes apart (at least `src_w`): padded rows are never read.
tez_err tez_warp_rows_by_2points_uc_scale(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                          int32_t s1x, int32_t s1y, int32_t s2x, int32_t s2y, uint8_t** dst_rows,
                                          int32_t dst_w, int32_t dst_h, int32_t d1x, int32_t d1y, int32_t d2x,
                                          int32_t d2y);

#endif
