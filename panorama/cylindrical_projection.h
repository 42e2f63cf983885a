// Cylindrical projection of normalised NV12 frames through per-capture maps:
// a 16-tap gather per luma pixel in 1/16 pixel, a nearest-pair gather for
// chroma.
#ifndef TEZ_PANORAMA_CYLINDRICAL_PROJECTION_H
#define TEZ_PANORAMA_CYLINDRICAL_PROJECTION_H

#include <stdint.h>

#include "foundation/tez_simd.h"
#include "panorama/pano_core.h"

// Radius and focal length (1/16 pixel) of the cylinder for a projected width.
int32_t panorama_projection_radius(int32_t w8);
int32_t panorama_projection_focal(int32_t w8);

int32_t panorama_core_build_projection_maps(panorama_projection_maps_t* maps, int32_t w, int32_t h, int32_t stride);
void panorama_core_free_projection_maps(panorama_projection_maps_t* maps);
int32_t panorama_core_project_cylindrical(const panorama_core_t* core, const PanoImg* frame, PanoImg* out);

// The source position (1/16 pixel) that destination pixel (x, y) samples.
void panorama_projection_position(int32_t w8, int32_t h, int32_t x, int32_t y, int32_t* X, int32_t* Y);

// One row of luma groups: `groups` groups of 8 destination pixels from the
// source luma plane. The SSE2 form (and so the dispatch) reads 16 bytes on
// each tap row of a group, so it is used only where those lie inside the
// source block; the scalar form reads only the taps that carry weight.
void panorama_project_luma_groups_scalar(const uint8_t* src, int32_t stride, const uint32_t* base,
                                         const uint16_t* weights, int32_t groups, uint8_t* dst);
#if TEZ_HAVE_SSE2
void panorama_project_luma_groups_sse2(const uint8_t* src, int32_t stride, const uint32_t* base,
                                       const uint16_t* weights, int32_t groups, uint8_t* dst);
#endif
inline void panorama_project_luma_groups(const uint8_t* src, int32_t stride, const uint32_t* base,
                                         const uint16_t* weights, int32_t groups, uint8_t* dst)
{
    TEZ_KERNEL(panorama_project_luma_groups)(src, stride, base, weights, groups, dst);
}

#endif
