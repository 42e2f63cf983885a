// The face detector layer: working parameters as bit sets, the two detector
// cores (still images here, preview inside the tracker) and still-image
// detection over quarter-turned copies with duplicate suppression.
#ifndef TEZ_FACE_DETECTION_FACE_DETECTOR_H
#define TEZ_FACE_DETECTION_FACE_DETECTOR_H

#include <cstdint>

#include "face_detection/face_detector_core.h"
#include "face_detection/face_tracker.h"
#include "tez.h"

#define FACE_DETECTOR_MAX_FACES 200

// In-plane range bits: the range of a set is that of its highest bit.
enum face_detector_rip_bits {
    FD_RIP_15 = 1,
    FD_RIP_45 = 2,
    FD_RIP_67 = 4,
    FD_RIP_75 = 8,
    FD_RIP_105 = 16,
    FD_RIP_135 = 32,
    FD_RIP_157 = 64,
    FD_RIP_165 = 128,
    FD_RIP_180 = 256
};

// Out-of-plane pose bits.
enum face_detector_rop_bits { FD_ROP_FRONTAL = 1, FD_ROP_HALF_PROFILE = 2, FD_ROP_PROFILE = 4 };

// The first five words are settable; the last four are capabilities fixed at creation.
struct face_detector_param_t {
    uint32_t max_num_faces;
    int32_t min_face_size;
    uint32_t rip_flag;
    uint32_t rop_flag;
    int32_t max_computable_pixels;
    uint32_t max_supported_num_faces;
    int32_t min_supported_face_size;
    uint32_t supported_rip_flag;
    uint32_t supported_rop_flag;
};

// What a run hands the interface; confidences are the cores' cost-confidences
// (0 best, 1024 worst), rips are relative to the image's rotation.
struct face_detector_result_t {
    int32_t num_faces;
    tez_rect rects[FACE_DETECTOR_MAX_FACES];
    uint32_t confidences[FACE_DETECTOR_MAX_FACES];
    int16_t rips[FACE_DETECTOR_MAX_FACES];
    int16_t rops[FACE_DETECTOR_MAX_FACES];
    int32_t tracking_ids[FACE_DETECTOR_MAX_FACES];
};

struct face_detector_t {
    tez_config config;
    face_detector_param_t param;
    face_detector_core_t* fd_core;  // still images
    face_tracker_t* ft;             // preview frames; owns a core of its own
};

// Null on any failure (the caller reports tez_err_nomem).
face_detector_t* face_detector_create(const tez_config* config);
void face_detector_destroy(face_detector_t* self);

tez_err face_detector_get_parameters(const face_detector_t* self, face_detector_param_t* out);
tez_err face_detector_set_parameters(face_detector_t* self, const face_detector_param_t* param);
tez_err face_detector_reset(face_detector_t* self);

// Number of faces (0 to FACE_DETECTOR_MAX_FACES) or a negative tez_err; also
// stored in result->num_faces.
int32_t face_detector_find_in_image(face_detector_t* self, const uint8_t* data, int32_t width, int32_t height,
                                    int32_t stride, int32_t rotation, face_detector_result_t* result);
int32_t face_detector_find_in_preview(face_detector_t* self, const uint8_t* src, int32_t width, int32_t height,
                                      int32_t stride, int32_t rotation, face_detector_result_t* result);

// The in-plane range (degrees either way) of a rip bit set: that of its
// highest bit; with no bit set *range is left as it is.
void rip_flag_to_range(uint32_t flag, uint16_t* range);

// A face found in a copy turned by `angle` (a multiple of 90) against the
// input, mapped back into the input's coordinates as a square about its
// centre, with its rip relative to the image's rotation.
detected_face_t map_face_to_input(const detected_face_t& face, int32_t angle, int32_t copy_w, int32_t copy_h,
                                  int32_t width, int32_t height, int32_t rotation);

// a brought into -179..180 by whole turns, for every i32 input.
int32_t face_detector_normalize_angle(int32_t a);

#endif
