// Internals of the panorama image record shared with the engines and cores:
// format geometry and the 10-bit bilinear plane resampler.
#ifndef TEZ_PANORAMA_PANO_IMG_H
#define TEZ_PANORAMA_PANO_IMG_H

#include <stdint.h>

#include "panorama/pano_codes.h"
#include "tez.h"

// Bytes per pixel of the first plane (0 for a format above 5).
int32_t pano_img_bytes_per_pixel(uint32_t format);
// Minimum stride and block size by the format table, or -1 when the format is
// unknown or a value does not fit an i32.
int64_t pano_img_min_stride(uint32_t format, int32_t width);
int64_t pano_img_table_size(uint32_t format, int32_t height, int32_t stride);

// True when the record has a block that covers `height` rows of
// width × bytes_per_pixel bytes at its stride.
bool pano_img_plane_readable(const PanoImg* img, int32_t bytes_per_pixel);

// The chroma pairs of an NV12/NV21 record that lie wholly inside its block:
// rows × pairs from the chroma plane's start (0 × 0 when there is none).
void pano_img_chroma_grid(const PanoImg* img, int32_t* rows, int32_t* pairs);

// Bilinear resampling of one 8-bit plane in 10-bit fixed point. `src_step` is
// the distance between horizontal neighbours (1 for gray, 2 for the luma of
// YUYV). With `zero_last_rows`, an output row whose source row has no row
// below it is written as zeros; otherwise that neighbour is the last row.
struct pano_plane_t {
    const uint8_t* data;
    int32_t width, height, stride, step;
};
void pano_resize_plane_bilinear(const pano_plane_t& src, uint8_t* dst, int32_t dst_width, int32_t dst_height,
                                int32_t dst_stride, bool zero_last_rows);

// The 10-bit bilinear steps for resampling n source samples to m.
inline int32_t pano_resample_step(int32_t n, int32_t m)
{
    return static_cast<int32_t>(((static_cast<int64_t>(n) << 10) - 1024) / m);
}

// The 10-bit bilinear blend of four neighbours.
inline uint8_t pano_bilinear(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t wx, uint32_t wy)
{
    return static_cast<uint8_t>((((1024 - wx) * p00 + wx * p01) * (1024 - wy) + (1024 - wx) * wy * p10 +
                                 wx * wy * p11) >>
                                20);
}

#endif
