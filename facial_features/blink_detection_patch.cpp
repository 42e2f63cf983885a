// The blink patch geometry: the eye segment and the cut of one eye's patch.
// Kept apart from the core so that the trainer cuts its patches with this
// very code.
#include <cmath>

#include "facial_features/blink_detection_core.h"
#include "facial_features/blink_smile_engine.h"

namespace {

// tez_math_sqrt where the squared distance fits its u32 argument; points far
// apart (beyond any image) take the root in 64 bits instead of wrapping.
int64_t eye_distance(__int128 d2)
{
    if (d2 <= UINT32_MAX) return tez_math_sqrt(static_cast<uint32_t>(d2));
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(d2)));
    while (__int128(r) * r > d2) --r;
    while (__int128(r + 1) * (r + 1) <= d2) ++r;
    return r;
}

}  // namespace

blink_eye_segment_t blink_eye_segment(const tez_point& left_eye, const tez_point& right_eye)
{
    const int64_t dx = int64_t(right_eye.x) - left_eye.x, dy = int64_t(right_eye.y) - left_eye.y;
    // |dx| and |dy| reach 2^32 - 1: their squares and the products below
    // take 128 bits before the division brings them back.
    const __int128 d2 = __int128(dx) * dx + __int128(dy) * dy;
    const int64_t d = eye_distance(d2);
    if (d < 4) return {true, 0, 0};
    const int64_t q = d >> 2;
    return {false, int64_t((__int128(dx) * q) / d), int64_t((__int128(dy) * q) / d)};
}

tez_err blink_cut_eye_patch(const tez_image* gray, const tez_point& eye, const blink_eye_segment_t& seg, int32_t jx,
                            int32_t jy, bool mirror, tez_image* patch)
{
    int32_t s1x = 0, s1y = 0, s2x = 0, s2y = 0;
    if (!seg.degenerate) {
        // Segment ends held in the i32 range of the warp's point arguments;
        // such points lie far outside every image, where the warp samples 0.
        s1x = tez_clamp_i32(eye.x - seg.ox);
        s1y = tez_clamp_i32(eye.y - seg.oy);
        s2x = tez_clamp_i32(eye.x + seg.ox);
        s2y = tez_clamp_i32(eye.y + seg.oy);
    }
    if (blink_smile_patch_is_outside(s1x, s1y, s2x, s2y, patch)) return tez_success;
    tez_err err = tez_image_warp_pixels_by_2points(gray, s1x, s1y, s2x, s2y, patch, jx, 12 + jy, jx + 23, 12 + jy);
    if (err != tez_success || !mirror) return err;
    return tez_image_hflip(patch);
}

