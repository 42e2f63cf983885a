// Feature-map converters of the face detector: the MLBP map that the cascade
// classifiers read, and the 3x3 census transform.
#ifndef TEZ_FACE_DETECTION_IMAGE2MLBP_CONVERTER_H
#define TEZ_FACE_DETECTION_IMAGE2MLBP_CONVERTER_H

#include <cstddef>
#include <cstdint>

#include "tez.h"

struct image2feature_converter_t {
    tez_config config;  // kept as given at creation, not read again
    image2feature_result_t result;
};

// MLBP code of one interior pixel: `p` points at the centre pixel of a gray
// plane whose rows are `stride` bytes apart.
uint8_t mlbp_code(const uint8_t* p, ptrdiff_t stride);

// Codes of columns [x_begin, x_end) of one interior row; `src_row` is the
// source row of the output row `out`.
void mlbp_row_scalar(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end);

// The same 16 columns at a time; returns the first column it did not compute.
int32_t mlbp_row_sse2(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end);

// Fills a packed width x height map (borders zero). `use_vector` chooses the
// 16-wide kernel; both give identical codes.
void mlbp_compute_map(uint8_t* map, const uint8_t* src, int32_t width, int32_t height, int32_t stride,
                      bool use_vector);

#endif
