// Pieces shared by the blink and smile engines' exported functions.
#ifndef TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H
#define TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H

#include <cstring>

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
