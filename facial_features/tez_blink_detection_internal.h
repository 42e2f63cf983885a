// The blink detection handle.
#ifndef TEZ_FACIAL_FEATURES_TEZ_BLINK_DETECTION_INTERNAL_H
#define TEZ_FACIAL_FEATURES_TEZ_BLINK_DETECTION_INTERNAL_H

#include "facial_features/blink_detection_core.h"
#include "tez.h"

// Keeps the public part first, so both share one address, and adds the core and its threshold.
struct tez_blink_detection_internal_t {
    tez_blink_detection pub;
    blink_detection_core_t* bd_core;
    int32_t threshold;
};

#endif
