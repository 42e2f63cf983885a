// The CPU variant of the GPU skin smoother's edge-preserving filter: a
// recursive domain-transform filter, left-right, right-left, top-down and
// bottom-up, whose weights shrink with the guide's differences.
#ifndef TEZ_SKIN_SMOOTHING_KRD_DOMAIN_TRANSFORM_H
#define TEZ_SKIN_SMOOTHING_KRD_DOMAIN_TRANSFORM_H

#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"

#define KRD_DOMAIN_TRANSFORM_SOURCE "skin_smoothing/src/krd_domain_transform"

// NV12 frames in single precision; 0, or -1 when an allocation or a pass fails.
int32_t krd_domain_transform_filter_preview(const krd_nv12_image_t* input, const krd_nv12_image_t* guide,
                                            float sigma_s, float sigma_r, krd_nv12_image_t* output);
// Passes over a float frame record (data, pitch and offsets counted in floats).
int32_t krd_domain_transform_horizontal_preview(const krd_nv12_image_t* frame, const float* weights,
                                                float chroma_rate);
int32_t krd_domain_transform_vertical_preview(const krd_nv12_image_t* frame, const float* weights,
                                              float chroma_rate);

// Three-channel frames in 16-bit fixed point; 0, or -1 for geometries that
// differ or a failed allocation.
int32_t krd_domain_transform_filter_image(const krd_image_t* input, const krd_image_t* guide, float sigma_s,
                                          float sigma_r, krd_image_t* output);
int32_t krd_domain_transform_gradient_image(const krd_image_t* guide, int16_t* dx, int16_t* dy);
// Passes over a 16-bit frame record (data and pitch counted in values).
int32_t krd_domain_transform_horizontal_image(const krd_image_t* frame, const int16_t* weights);
int32_t krd_domain_transform_vertical_image(const krd_image_t* frame, const int16_t* weights);

#endif
