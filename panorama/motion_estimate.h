// Global shift between two small gray preview frames: a greedy search on the
// sum of absolute differences over the frame's central window.
#ifndef TEZ_PANORAMA_MOTION_ESTIMATE_H
#define TEZ_PANORAMA_MOTION_ESTIMATE_H

#include <stdint.h>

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
// The same sum, 16 columns at a time where the shifted row lies inside the frame.
uint32_t motion_estimate_sad_vector(const uint8_t* prev, const uint8_t* cur, int32_t width, int32_t height,
                                    const motion_window_t& win, int32_t dx, int32_t dy);

#endif
