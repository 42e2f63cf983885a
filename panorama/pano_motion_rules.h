// The preview rules both panorama engines share: motion frame size and
// thresholds from the frame size, the panning direction from the
// accumulated offset, and the moment to capture (the engines' records have
// the same field names).
#ifndef TEZ_PANORAMA_PANO_MOTION_RULES_H
#define TEZ_PANORAMA_PANO_MOTION_RULES_H

#include <stdint.h>

#include "panorama/pano_codes.h"
#include "panorama/pano_trace.h"

namespace pano_motion {

constexpr float kMotionSide = 320.0f;

// Direction threshold, capture distance and tolerance for a frame size, in
// single precision truncated towards zero.
template <class E>
void set_thresholds(E* pe, int32_t w, int32_t h)
{
    pe->frame_width = w;
    pe->frame_height = h;
    pe->direction_threshold = static_cast<int32_t>((static_cast<int64_t>(w) + h) * (static_cast<int64_t>(w) + h) / 400);
    pe->capture_dx = static_cast<int32_t>((1.0f - pe->overlap) * static_cast<float>(w));
    pe->capture_dy = static_cast<int32_t>((1.0f - pe->overlap) * static_cast<float>(h));
    pe->tolerance_dx = static_cast<int32_t>(static_cast<float>(w) * pe->tolerance);
    pe->tolerance_dy = static_cast<int32_t>(static_cast<float>(h) * pe->tolerance);
}

// A capture's start: motion frames of at most 320 pixels on the long side
// (at least one pixel on the short one) and the thresholds of its size.
template <class E>
void start_capture(E* pe, int32_t w, int32_t h)
{
    pe->direction = PANO_DIR_NONE;
    pe->offset_x = pe->offset_y = 0;
    const float s = kMotionSide / static_cast<float>(w > h ? w : h);
    pe->motion_scale = 1.0f / s;
    pe->motion_width = static_cast<int32_t>(static_cast<float>(w) * s);
    pe->motion_height = static_cast<int32_t>(static_cast<float>(h) * s);
    if (pe->motion_width < 1) pe->motion_width = 1;
    if (pe->motion_height < 1) pe->motion_height = 1;
    set_thresholds(pe, w, h);
}

// The first offset beyond the threshold decides the direction; at equal
// sizes of x and y it is horizontal.
template <class E>
void update_direction(E* pe)
{
    const int64_t x = pe->offset_x, y = pe->offset_y;
    if (pe->direction != PANO_DIR_NONE || x * x + y * y <= pe->direction_threshold) return;
    if ((y < 0 ? -y : y) <= (x < 0 ? -x : x)) {
        pe->direction = x < 1 ? PANO_DIR_LEFT : PANO_DIR_RIGHT;
        PANO_TRACE(x < 1 ? "direction = PANO_DIR_LEFT" : "direction = PANO_DIR_RIGHT");
    } else {
        pe->direction = y < 1 ? PANO_DIR_UP : PANO_DIR_DOWN;
        PANO_TRACE(y < 1 ? "direction = PANO_DIR_UP" : "direction = PANO_DIR_DOWN");
    }
}

// 1 once the camera has moved the capture distance less the tolerance along
// the panning direction (the other axis is not checked).
template <class E>
int32_t capture_now(const E* pe)
{
    switch (pe->direction) {
    case PANO_DIR_RIGHT: return pe->offset_x > pe->capture_dx - pe->tolerance_dx;
    case PANO_DIR_LEFT: return pe->offset_x < pe->tolerance_dx - pe->capture_dx;
    case PANO_DIR_DOWN: return pe->offset_y > pe->capture_dy - pe->tolerance_dy;
    case PANO_DIR_UP: return pe->offset_y < pe->tolerance_dy - pe->capture_dy;
    default: return 0;
    }
}

}  // namespace pano_motion

#endif
