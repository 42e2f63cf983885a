// The CPU stitching core: the projected frames of one capture, their gray
// pyramids and alignments, and the projection maps shared by every frame.
#ifndef TEZ_PANORAMA_PANO_CORE_H
#define TEZ_PANORAMA_PANO_CORE_H

#include <stdint.h>

#include "foundation/tez_simd.h"
#include "panorama/pano_codes.h"
#include "tez.h"

#define PANO_MAX_FRAMES 10

// The cylindrical warp of one capture's geometry as look-up tables.
struct panorama_projection_maps_t {
    uint32_t* luma_base;      // h × (W8 / 8): byte offset of each group's top-left tap (two's complement)
    uint16_t* luma_weights;   // h × (W8 / 8) × 128: [tap row][tap column][pixel of the group]
    uint32_t* chroma_offset;  // (h / 2) × (W8 / 2): byte offset of each pair's source pair in the chroma plane
    int32_t width;            // W8, the projected width
    int32_t height;
    int32_t stride;           // the source stride the offsets were computed for
};

// A frame's gray pyramid with one integral image per level.
struct panorama_pyramid_t {
    int32_t num_levels;
    PanoImg* level;
    uint32_t** integral;
    int32_t offset_x;
    int32_t offset_y;
};

// Position of a frame's top-left corner in its reference frame, with the
// correlation score of that position (-1 when no search was possible).
struct panorama_alignment_t {
    int32_t dx;
    int32_t dy;
    int32_t score;
};

struct panorama_core_t {
    uint8_t prepared;
    int32_t ratio;
    int32_t search_x_min, search_x_max, search_y_min, search_y_max;
    uint8_t order;
    PanoImg pProject[PANO_MAX_FRAMES];
    panorama_pyramid_t pyramids[PANO_MAX_FRAMES];
    panorama_alignment_t results[PANO_MAX_FRAMES];
    uint8_t projected[PANO_MAX_FRAMES];
    uint8_t aligned[PANO_MAX_FRAMES];
    panorama_projection_maps_t maps;
    int32_t width, half_width, height, half_height, stride;
    int32_t g_nCount;
    int32_t last_index;
    int32_t halvings;
    int32_t base_shift;
    int32_t levels;
    int32_t level_width, level_height;
    int32_t margin;
    uint8_t cancel;
};

// Frees every projected frame, pyramid and flag of the capture and the
// projection maps; the record's other fields stay.
void panorama_core_release(panorama_core_t* core);

int32_t panorama_core_prepare(panorama_core_t* core, uint8_t order, int32_t width, int32_t height, int32_t stride);
int32_t panorama_core_add_frame(panorama_core_t* core, int32_t index, const PanoImg* frame, int32_t x, int32_t y);
int32_t panorama_core_build_pyramid(panorama_core_t* core, int32_t index);
int32_t panorama_core_align(panorama_core_t* core, int32_t index, int32_t x, int32_t y);
void panorama_core_free_pyramid(panorama_pyramid_t* pyramid);

// Signed squared correlation of level B placed at (x, y) of level A, over
// their overlap less `margin` columns on each side, in 28-bit fixed point.
int32_t panorama_core_compute_ncc(const PanoImg* ref, const PanoImg* mov, const uint32_t* ref_integral,
                                  const uint32_t* mov_integral, int32_t x, int32_t y, int32_t margin);
// The overlap sums of the correlation, 4 lanes per row: scalar and SSE2
// forms, equal to the last bit.
struct panorama_ncc_sums_t {
    float saa, sbb, sab;
};
panorama_ncc_sums_t panorama_core_ncc_sums_scalar(const PanoImg* a, const PanoImg* b, int32_t x, int32_t y,
                                                  int32_t xa0, int32_t xa1, int32_t ya0, int32_t ya1, float ma,
                                                  float mb);
#if TEZ_HAVE_SSE2
panorama_ncc_sums_t panorama_core_ncc_sums_sse2(const PanoImg* a, const PanoImg* b, int32_t x, int32_t y,
                                                int32_t xa0, int32_t xa1, int32_t ya0, int32_t ya1, float ma,
                                                float mb);
#endif
inline panorama_ncc_sums_t panorama_core_ncc_sums(const PanoImg* a, const PanoImg* b, int32_t x, int32_t y,
                                                  int32_t xa0, int32_t xa1, int32_t ya0, int32_t ya1, float ma,
                                                  float mb)
{
    return TEZ_KERNEL(panorama_core_ncc_sums)(a, b, x, y, xa0, xa1, ya0, ya1, ma, mb);
}

// Inclusive integral image of a gray level (W × H u32, wrapping) and the sum
// of an inclusive rectangle from it.
uint32_t* panorama_integral_image(const PanoImg* level);
uint32_t integral_image_box_sum(const uint32_t* integral, int32_t width, int32_t x0, int32_t x1, int32_t y0,
                                int32_t y1);

#endif
