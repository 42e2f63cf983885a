// Pieces shared by the blink and smile engines' exported functions.
#ifndef TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H
#define TEZ_FACIAL_FEATURES_BLINK_SMILE_ENGINE_H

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

#endif
