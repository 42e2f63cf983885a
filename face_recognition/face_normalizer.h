// Face normalizer: one face of a gray plane, given by its two eye points,
// becomes a 140 x 168 face with the eyes at fixed places and flattened light.
#ifndef TEZ_FACE_RECOGNITION_FACE_NORMALIZER_H
#define TEZ_FACE_RECOGNITION_FACE_NORMALIZER_H

#include "tez.h"

#define FACE_GF_WIDTH 140
#define FACE_GF_HEIGHT 168
// Faces whose refined eyes lie further apart (in source pixels) are smoothed
// before the warp to the detail of a face of this eye distance.
#define FR_DETAIL_EYE_DISTANCE 20

struct face_normalizer_result_t {
    uint8_t* normalized_face;  // FACE_GF_WIDTH x FACE_GF_HEIGHT, stride FACE_GF_WIDTH
    int32_t width;
    int32_t height;
};

struct face_normalizer_t {
    tez_config config;
    face_normalizer_result_t result;
};

face_normalizer_t* face_normalizer_create(const tez_config* config);
void face_normalizer_destroy(face_normalizer_t* self);
tez_err face_normalizer_reset(face_normalizer_t* self);
// src_img: src_w x src_h gray pixels, rows packed.
tez_err face_normalizer_run(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                            const tez_point* left_eye, const tez_point* right_eye);
face_normalizer_result_t* face_normalizer_get_result(face_normalizer_t* self);
// The run after the refiner, from refined points given by the caller: the
// upward shift (measured on the caller's points), the warp and the three
// filters. Tools use it to normalize from known eye places.
tez_err face_normalizer_run_refined(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                                    const tez_point* left_eye, const tez_point* right_eye,
                                    const tez_point* refined_left, const tez_point* refined_right);

// The steps of a run, exposed for tests.
tez_err ubo_eye_refiner(const uint8_t* src_img, int32_t src_w, int32_t src_h, const tez_point* left_eye,
                        const tez_point* right_eye, tez_point* refined_left_eye, tez_point* refined_right_eye);
void shift_eyes_up(const tez_point* left_eye, const tez_point* right_eye, tez_point* refined_left_eye,
                   tez_point* refined_right_eye);
// A face larger than FR_DETAIL_EYE_DISTANCE brings finer detail into the
// frame than a smaller view of it, and one larger than the frame aliases in
// the warp: the source rectangle the warp reads, smoothed to the detail of a
// face of that eye distance. `pixels` is null (and nothing is allocated) when
// the eyes are no further apart than that or lie outside the source; else the
// caller frees it (tez_free). Its origin in the source is (x, y).
struct smoothed_source_t {
    uint8_t* pixels;
    int32_t x, y, width, height;
};
tez_err smooth_before_warp(const uint8_t* src_img, int32_t src_w, int32_t src_h, const tez_point* left_eye,
                           const tez_point* right_eye, smoothed_source_t* out);
tez_err align_by_eyes_140_168(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                              const tez_point* left_eye, const tez_point* right_eye);
tez_err log_normalizer(face_normalizer_t* self, uint8_t* face, int32_t width, int32_t height);
tez_err median_filter_3x3(face_normalizer_t* self);
tez_err high_pass_filter_3x3(face_normalizer_t* self);

#endif
