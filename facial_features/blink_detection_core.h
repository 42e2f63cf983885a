// The blink core: five shifted 24 x 24 patches per eye, aligned with the eye
// line, scored by the blink classifier.
#ifndef TEZ_FACIAL_FEATURES_BLINK_DETECTION_CORE_H
#define TEZ_FACIAL_FEATURES_BLINK_DETECTION_CORE_H

#include "facial_features/lbp_lut_classifier.h"
#include "tez.h"

enum { BlinkD_OP_Avg5 = 1 };

constexpr int32_t kBlinkPatchStride = 32;
constexpr int32_t kBlinkPasses = 5;
// Patch shifts (jx, jy) of the five passes, in their order.
constexpr int32_t kBlinkShifts[kBlinkPasses][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}};

struct blink_detection_core_t {
    int32_t raw[2];    // left, right: per mille of the largest response
    int32_t score[2];  // left, right: 0 (open) .. 100 (closed)
    lbp_patch_t patch;
    int32_t normaliser;
};

blink_detection_core_t* blink_detection_core_create(const tez_config* config);
void blink_detection_core_destroy(blink_detection_core_t* core);
tez_err blink_detection_core_run(blink_detection_core_t* core, const tez_image* gray, const tez_point* left_eye,
                                 const tez_point* right_eye, int32_t op);

// The half segment along the eye line, about a quarter of the eye distance;
// (0, 0) when the eyes lie less than 4 pixels apart, so that every patch
// pixel samples the source at (0, 0).
struct blink_eye_segment_t {
    bool degenerate;
    int64_t ox, oy;
};
blink_eye_segment_t blink_eye_segment(const tez_point& left_eye, const tez_point& right_eye);

// Cuts the patch of one eye with the pass's shift: the segment eye - o to
// eye + o lands on (jx, 12 + jy) to (jx + 23, 12 + jy). A right eye is then
// mirrored so that its outer end lies on the left as for a left eye.
tez_err blink_cut_eye_patch(const tez_image* gray, const tez_point& eye, const blink_eye_segment_t& seg, int32_t jx,
                            int32_t jy, bool mirror, tez_image* patch);

#endif
