// Pieces shared by the blink and smile engines' exported functions.
#ifndef TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H
#define TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "foundation/tez_warp_internal.h"
#include "tez.h"

// Version 1.0.1, and no request word set without its capability word.
inline bool blink_smile_config_supported(const tez_config* config)
{
    const tez_version& v = config->version;
    if (v.major != 1 || v.minor != 0 || v.patch != 1) return false;
    return !(config->gpu_requested == 1 && config->gpu_supported == 0) &&
           !(config->target2_requested == 1 && config->target2_supported == 0);
}

// Eye points a run can score: each lies inside the image or outside it, on
// either axis, by at most half the eye distance and at most the image's
// longer side. The patches reach about a quarter (blink) to one and a half
// (smile) eye distances from the eyes, so points farther out describe no face
// of this image.
inline bool blink_smile_eyes_near_image(const tez_image* image, const tez_point& left_eye, const tez_point& right_eye)
{
    const int64_t dx = int64_t(right_eye.x) - left_eye.x, dy = int64_t(right_eye.y) - left_eye.y;
    const __int128 d2 = __int128(dx) * dx + __int128(dy) * dy;
    const int64_t longer = image->width > image->height ? image->width : image->height;
    auto near = [&](int64_t v, int64_t size) {
        const int64_t out = v < 0 ? -v : v >= size ? v - (size - 1) : 0;
        return out <= longer && 4 * __int128(out) * out <= d2;
    };
    for (const tez_point* eye : {&left_eye, &right_eye})
        if (!near(eye->x, image->width) || !near(eye->y, image->height)) return false;
    return true;
}

// Frees a run's gray conversion of the caller's image on every way out.
struct blink_smile_gray_guard {
    tez_image* image;
    ~blink_smile_gray_guard() { tez_image_destroy(image); }
};

// Eye points further apart than the two-point warp maps lie far outside every
// image, where the warp would sample 0: such a patch is cut as all 0.
inline bool blink_smile_patch_is_outside(int64_t s1x, int64_t s1y, int64_t s2x, int64_t s2y, tez_image* patch)
{
    if (tez_warp_pair_spans_fit(s1x, s1y, s2x, s2y, 0, 0, 0, 0)) return false;
    for (int32_t y = 0; y < patch->height; ++y)
        std::memset(patch->data + static_cast<size_t>(y) * patch->stride, 0, static_cast<size_t>(patch->width));
    return true;
}

#endif
