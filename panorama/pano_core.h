// The CPU stitching core: the projected frames of one capture, their gray
// pyramids and alignments, and the projection maps shared by every frame.
#ifndef TEZ_PANORAMA_PANO_CORE_H
#define TEZ_PANORAMA_PANO_CORE_H

#include <stdint.h>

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

#endif
