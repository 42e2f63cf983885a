// The smile detection handle with its per-face preview history.
#ifndef TEZ_FACIAL_FEATURES_TEZ_SMILE_DETECTION_INTERNAL_H
#define TEZ_FACIAL_FEATURES_TEZ_SMILE_DETECTION_INTERNAL_H

#include "facial_features/smile_detection_core.h"
#include "tez.h"

constexpr int32_t kSmileHistorySize = 30;
// A tracked face counts as smiling from this many smiling frames in a row.
constexpr int32_t kSmileConsecutiveFrames = 4;

struct smile_history_entry_t {
    int32_t tracking_id;         // 0: free
    int32_t consecutive_smiles;  // smiling frames in a row
    uint32_t last_frame;         // frame counter at the last update
};

struct tez_smile_detection_internal_t {
    tez_smile_detection pub;
    int32_t threshold;
    smile_detection_core_t* sd_core;
    tez_image preview_image_buffer;
    smile_history_entry_t history[kSmileHistorySize];
    uint32_t frame_counter;
};

#endif
