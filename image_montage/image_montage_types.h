// Records shared by the montage engine, the boundary cut and the blending.
#ifndef TEZ_IMAGE_MONTAGE_TYPES_H
#define TEZ_IMAGE_MONTAGE_TYPES_H

#include <cstdint>

#include "tez.h"

// The montage's own RGBA32 image: pixels and face rectangles it owns (right
// and bottom inclusive). `size` covers stride x height.
struct image_handle_t {
    uint8_t* data;
    uint32_t size;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t rotation;
    tez_rect* objects;
    int32_t num_objects;
};

// Protection map over the search region: 1 on pixels of other faces.
struct WeightInfo {
    int32_t width;
    int32_t height;
    int32_t stride;  // entries per row
    int32_t* data;
};

// The cut region: its bounding box in search-region coordinates, the traced
// outline with the colour difference main - crop at each point, and the mask
// of the box (1 interior, 0 boundary point, -1 outside).
struct MVCBoundaryInfo {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t num_points;
    int32_t* points;  // (x, y) pairs in search-region coordinates
    int32_t* diffs;   // three channels per point
    int32_t* mask;
};

#endif
