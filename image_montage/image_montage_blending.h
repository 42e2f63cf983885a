// MVC blending: the crop replaces the interior of the cut region, offset by a
// membrane that equals main - crop on the outline and is spread inwards with
// mean-value coordinates, exact on an adaptive quadtree of samples and
// interpolated linearly in between.
#ifndef TEZ_IMAGE_MONTAGE_BLENDING_H
#define TEZ_IMAGE_MONTAGE_BLENDING_H

#include <cstdint>

#include "image_montage/image_montage_types.h"

struct MVCMembraneInfo {
    int32_t num_levels;
    int32_t center_x;  // in bounding-box coordinates
    int32_t center_y;
    MVCBoundaryInfo* boundary;
    int32_t* levels;    // per box pixel: -1 no sample, 0 undecided, v >= 1 a cell of 2^(v-1)
    int32_t* membrane;  // three channels per box pixel, in 1/128 of a level
};

// Fixed-point tables: atan in 1/2048 rad (2049 entries), tan of half the angle
// in 1/4096 (3218 entries, 3217 standing for a right angle), sqrt in 1/1024
// (2501 entries).
struct mvc_tables_t {
    int32_t atan[2049];
    int32_t tanhalf[3218];
    int32_t sqrt[2501];
};
const mvc_tables_t& mvc_tables();

int32_t Blending(const image_handle_t* main, const image_handle_t* crop, const tez_rect* region,
                 MVCBoundaryInfo* info, int32_t apply_membrane, image_handle_t* out);

int32_t MVCSample_BuildLevels(MVCMembraneInfo* ctx);
int32_t MVCSample_NormalizeLevels(MVCMembraneInfo* ctx);
int32_t MVC_ComputeMembrane(MVCMembraneInfo* ctx);
int32_t MVC_InterpolateMembrane(MVCMembraneInfo* ctx);
int32_t MVC_Compose(const image_handle_t* main, const image_handle_t* crop, const MVCMembraneInfo* ctx,
                    const tez_rect* region, int32_t apply_membrane, image_handle_t* out);

// |(dx, dy)| in 1/1024 as the membrane weights take it; exposed for the tests.
int64_t MVC_VectorLength(int64_t dx, int64_t dy);

// The membrane at one point (search-region coordinates) from the boundary
// list and its differences; exposed for the tests.
void MVC_MembraneAt(const MVCBoundaryInfo* boundary, int32_t px, int32_t py, int32_t out[3]);

#endif
