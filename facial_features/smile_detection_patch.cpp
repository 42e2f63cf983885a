// The smile patch geometry, kept apart from the core so that the trainer
// cuts its patches with this very code.
#include "facial_features/blink_smile_engine.h"
#include "facial_features/smile_detection_core.h"

tez_err smile_cut_patch(const tez_image* gray, const tez_point& left_eye, const tez_point& right_eye, int32_t jx,
                        int32_t jy, tez_image* patch)
{
    if (blink_smile_patch_is_outside(left_eye.x, left_eye.y, right_eye.x, right_eye.y, patch)) return tez_success;
    return tez_image_warp_pixels_by_2points(gray, left_eye.x, left_eye.y, right_eye.x, right_eye.y, patch, 4 + jx, jy - 2,
                                     15 + jx, jy - 2);
}
