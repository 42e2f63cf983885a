// Global shift between two small gray preview frames: a greedy search on the
// sum of absolute differences over the frame's central window.
#ifndef TEZ_PANORAMA_MOTION_ESTIMATE_H
#define TEZ_PANORAMA_MOTION_ESTIMATE_H

#include <stdint.h>

#include "foundation/tez_simd.h"
#include "tez.h"

// Inclusive columns x0..x1 and rows y0..y1, about 90 % of each side.
struct motion_window_t {
    int32_t x0, x1, y0, y1;
};

motion_window_t motion_estimate_window(int32_t width, int32_t height);

// SAD of `prev` over the window against `cur` shifted by (dx, dy), the shifted
// positions clamped to the frame; wraps in 32 bits.
uint32_t motion_estimate_sad_scalar(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height,
                                    const motion_window_t& win, int32_t dx, int32_t dy);
#if TEZ_HAVE_SSE2
// The same sum row by row, 16 columns at a time where the shifted row lies
// inside the frame.
uint32_t motion_estimate_sad_sse2(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height,
                                  const motion_window_t& win, int32_t dx, int32_t dy);
#endif
inline uint32_t motion_estimate_sad(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height,
                                    const motion_window_t& win, int32_t dx, int32_t dy)
{
    return TEZ_KERNEL(motion_estimate_sad)(prev, cur, width, height, win, dx, dy);
}

#endif
