// Skin detector: the frame's skin map (gray, frame size, 0..128 in Q7) from the
// built-in skin colour table, smoothed by a box mean.
#ifndef TEZ_SKIN_SMOOTHING_SKIN_DETECTOR_H
#define TEZ_SKIN_SMOOTHING_SKIN_DETECTOR_H

#include "tez.h"

struct skin_detector_result_t {
    tez_image skin_map;  // stride == width; owned by the detector
};

struct skin_detector_t {
    tez_config config;
    skin_detector_result_t result;
};

skin_detector_t* skin_detector_create(const tez_config* config);
tez_err skin_detector_detect_skin(skin_detector_t* self, int32_t radius, const tez_image* input_image);
skin_detector_result_t* skin_detector_get_result(skin_detector_t* self);
tez_err skin_detector_reset(skin_detector_t* self);
void skin_detector_destroy(skin_detector_t* self);

// The stages, exposed for the tests and the GPU path's own maps.
tez_err detect_skin_nv12(const tez_image* input_image, int32_t radius, tez_image* skin_map);
tez_err detect_skin_rgba32_sse(const tez_image* input_image, int32_t radius, tez_image* skin_map);
// Box mean with clipped windows over `height` rows of `stride` bytes; dst may
// be src. Its rows run the widest row kernel built in.
tez_err average_filter_sse(const tez_image* src, int32_t radius, tez_image* dst);
// The same mean with the scalar row kernel: the reference the vector one is held to.
tez_err average_filter_scalar(const tez_image* src, int32_t radius, tez_image* dst);
tez_err upsize_image_by_2_sse(const tez_image* src, tez_image* dst);

#endif
