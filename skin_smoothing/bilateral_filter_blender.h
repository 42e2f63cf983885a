// Bilateral filter blender: an edge-preserving recursive filter (weights from
// the colour difference of neighbours, four directional passes in Q6 fixed
// point) over the caller's regions, blended with the input by the skin map.
#ifndef TEZ_SKIN_SMOOTHING_BILATERAL_FILTER_BLENDER_H
#define TEZ_SKIN_SMOOTHING_BILATERAL_FILTER_BLENDER_H

#include "foundation/tez_simd.h"
#include "tez.h"

constexpr int32_t kWeightLutSize = 766;  // colour differences 0..765

struct bilateral_filter_blender_result_t {
    tez_image gradient_x;      // i16 per pixel, stride 2W: Q7 weight to the left neighbour
    tez_image gradient_y;      // i16 per pixel, stride 2W: Q7 weight to the upper neighbour
    tez_image filtered_image;  // Q6 state: RGBA32 4 x i16 per pixel (stride 8W); NV12 i16 per sample (stride 2W)
};

struct bilateral_filter_blender_t {
    tez_config config;
    bilateral_filter_blender_result_t result;
    int32_t weight_lut[kWeightLutSize];
    float uv_weight_rate;
};

// A view of one region of a plane; `chroma` is the region's origin in the
// interleaved chroma plane of NV12 and NV21 planes.
struct image_roi_t {
    uint8_t* data;
    uint32_t size;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t stride;
    int32_t rotation;
    uint8_t* chroma;
};

bilateral_filter_blender_t* bilateral_filter_blender_create(const tez_config* config);
tez_err bilateral_filter_blender_filter_and_blend(bilateral_filter_blender_t* self, const tez_image* input_image,
                                                  const tez_image* skin_map, int32_t num_rois, const tez_rect* rois,
                                                  float sigma_s, float sigma_r, tez_image* result_image);
tez_err bilateral_filter_blender_reset(bilateral_filter_blender_t* self);
void bilateral_filter_blender_destroy(bilateral_filter_blender_t* self);

// The stages, exposed for the tests.
tez_err bilateral_filter_blender_make_weight_lut(bilateral_filter_blender_t* self, float sigma_s, float sigma_r);
// One step of a vertical pass on a row of RGBA32 Q6 states: R, G, B of pixel x
// pulled towards the neighbouring row by the Q7 weight g[x]; alpha untouched.
void pull_row_rgba32_scalar(int16_t* f, const int16_t* neighbour, const int16_t* g, int32_t w);
// The bytes (F + 32) >> 6 of R, G, B of a row of Q6 states into an RGBA32 row;
// the row's alpha stays.
void write_row_rgba32_scalar(const int16_t* f, uint8_t* out, int32_t w);
#if TEZ_HAVE_SSE2
void pull_row_rgba32_sse2(int16_t* f, const int16_t* neighbour, const int16_t* g, int32_t w);
void write_row_rgba32_sse2(const int16_t* f, uint8_t* out, int32_t w);
#endif
inline void pull_row_rgba32(int16_t* f, const int16_t* neighbour, const int16_t* g, int32_t w)
{
    TEZ_KERNEL(pull_row_rgba32)(f, neighbour, g, w);
}
inline void write_row_rgba32(const int16_t* f, uint8_t* out, int32_t w) { TEZ_KERNEL(write_row_rgba32)(f, out, w); }
tez_err image_roi(const tez_image* plane, const tez_rect* rect, int32_t element_bytes, image_roi_t* roi);

#endif
