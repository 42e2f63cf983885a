// The smile core: five shifted 20 x 18 patches of the band below the eye
// line, scored by the smile classifier.
#ifndef TEZ_FACIAL_FEATURES_SMILE_DETECTION_CORE_H
#define TEZ_FACIAL_FEATURES_SMILE_DETECTION_CORE_H

#include "facial_features/lbp_lut_classifier.h"
#include "tez.h"

enum { DEFAULT_AVG_OP = 1 };

constexpr int32_t kSmilePatchStride = 20;
constexpr int32_t kSmilePasses = 5;
constexpr int32_t kSmileDefaultThreshold = 48;
// Patch shifts (jx, jy) of the five passes, in their order.
constexpr int32_t kSmileShifts[kSmilePasses][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}};

struct smile_detection_core_t {
    int32_t smile;      // score >= threshold
    int32_t raw;        // per mille of the largest response
    int32_t score;      // 0 .. 100
    int32_t threshold;  // kept equal to the handle's
    lbp_patch_t patch;
    int32_t normaliser;
};

smile_detection_core_t* smile_detection_core_create(const tez_config* config);
void smile_detection_core_destroy(smile_detection_core_t* core);
tez_err smile_detection_core_run(smile_detection_core_t* core, const tez_image* gray, const tez_point* left_eye,
                                 const tez_point* right_eye, int32_t mode);

// Cuts the patch with the pass's shift: the eyes land on (4 + jx, jy - 2)
// and (15 + jx, jy - 2), 11 pixels apart on a line two rows above the patch.
tez_err smile_cut_patch(const tez_image* gray, const tez_point& left_eye, const tez_point& right_eye, int32_t jx,
                        int32_t jy, tez_image* patch);

#endif
