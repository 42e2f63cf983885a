// Composition of a capture's projected, aligned frames into one NV12
// panorama: a drift cut, minimum-cost seams through every overlap and a
// linear ramp of 2m pixels across each seam.
#ifndef TEZ_PANORAMA_PANO_COMPOSITION_H
#define TEZ_PANORAMA_PANO_COMPOSITION_H

#include <stdint.h>

#include "foundation/tez_simd.h"
#include "panorama/pano_core.h"

// Seam k joins frame k - 1 and frame k: one column of frame k per overlap row.
struct panorama_seam_t {
    uint32_t* path;
    int32_t length;
};

// A rectangle of one image's luma plane.
struct panorama_region_t {
    const PanoImg* image;
    int32_t x, y, width, height;
};

int32_t panorama_core_panorama(panorama_core_t* core, int32_t count, PanoImg* out);
int32_t panorama_core_prepare_seams(panorama_core_t* core, const PanoImg* frames, panorama_pyramid_t* pyramids,
                                    const panorama_alignment_t* results, panorama_seam_t seams[PANO_MAX_FRAMES]);
int32_t panorama_core_find_seam(uint32_t* path, const uint8_t* mask, const panorama_region_t* a,
                                const panorama_region_t* b);
int32_t panorama_core_blend_seams_ramp(const panorama_core_t* core, const PanoImg* frames, PanoImg* out,
                                       const panorama_alignment_t* results, const panorama_seam_t* seams, int32_t top);
int32_t panorama_core_blend_seams(const panorama_core_t* core, const PanoImg* frames, PanoImg* out,
                                  const panorama_alignment_t* results, const panorama_seam_t* seams, int32_t top);
void panorama_core_free_seams(panorama_seam_t seams[PANO_MAX_FRAMES]);

// One row of the seam search: the pixel costs |a - b| | mask, and the
// accumulation row[x] += the least of above[x - 1 .. x + 1] (the existing
// ones). Scalar and SSE2 forms, equal for any input.
void panorama_seam_costs_scalar(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int32_t w, uint32_t* out);
void panorama_seam_accumulate_scalar(const uint32_t* above, uint32_t* row, int32_t w);
#if TEZ_HAVE_SSE2
void panorama_seam_costs_sse2(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int32_t w, uint32_t* out);
void panorama_seam_accumulate_sse2(const uint32_t* above, uint32_t* row, int32_t w);
#endif
inline void panorama_seam_costs(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int32_t w, uint32_t* out)
{
    TEZ_KERNEL(panorama_seam_costs)(a, b, mask, w, out);
}
inline void panorama_seam_accumulate(const uint32_t* above, uint32_t* row, int32_t w)
{
    TEZ_KERNEL(panorama_seam_accumulate)(above, row, w);
}

#endif
