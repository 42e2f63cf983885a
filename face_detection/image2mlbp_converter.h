// Feature-map converters of the face detector: the MLBP map that the cascade
// classifiers read, and the 3x3 census transform.
#ifndef TEZ_FACE_DETECTION_IMAGE2MLBP_CONVERTER_H
#define TEZ_FACE_DETECTION_IMAGE2MLBP_CONVERTER_H

#include <cstddef>
#include <cstdint>

#include "foundation/tez_simd.h"
#include "tez.h"

struct image2feature_converter_t {
    tez_config config;  // kept as given at creation, not read again
    image2feature_result_t result;
};

// MLBP code of one interior pixel: `p` points at the centre pixel of a gray
// plane whose rows are `stride` bytes apart.
uint8_t mlbp_code(const uint8_t* p, ptrdiff_t stride);

// Codes of columns [x_begin, x_end) of one interior row; `src_row` is the
// source row of the output row `out`. The SSE2 form does 16 columns at a time.
void mlbp_row_scalar(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end);
#if TEZ_HAVE_SSE2
void mlbp_row_sse2(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end);
#endif
inline void mlbp_row(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end)
{
    TEZ_KERNEL(mlbp_row)(out, src_row, stride, x_begin, x_end);
}
using mlbp_row_kernel_t = void (*)(uint8_t*, const uint8_t*, ptrdiff_t, int32_t, int32_t);

// Fills a packed width x height map (borders zero), the interior of each row
// by `row_kernel`; every form gives identical codes.
void mlbp_compute_map(uint8_t* map, const uint8_t* src, int32_t width, int32_t height, int32_t stride,
                      mlbp_row_kernel_t row_kernel = mlbp_row);

#endif
