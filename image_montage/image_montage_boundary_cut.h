// Boundary cut: four minimum-cost seams around the face decide which pixels of
// the search region the crop replaces; the outline of that region is traced
// into an ordered list of boundary points with their colour differences.
#ifndef TEZ_IMAGE_MONTAGE_BOUNDARY_CUT_H
#define TEZ_IMAGE_MONTAGE_BOUNDARY_CUT_H

#include <cstdint>

#include "image_montage/image_montage_types.h"

enum { kSeamLeft = 0, kSeamTop = 1, kSeamRight = 2, kSeamBottom = 3 };

// One seam per band; `path` holds the seam's column per row (left, right) or
// row per column (top, bottom), in search-region coordinates.
struct boundary_seam_t {
    int32_t x;
    int32_t y;
    int32_t direction;
    int32_t length;
    int32_t* path;
};

// A view of a gray plane, and of the weight map of the same size.
struct seam_band_t {
    const uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t stride;
};
struct seam_weight_band_t {
    const int32_t* data;
    int32_t width;
    int32_t height;
    int32_t stride;
};

// Accumulated cost and back pointers of one band, width x height each.
struct seam_cost_t {
    int32_t width;
    int32_t height;
    int32_t* cost;
    int32_t* back;
};

void MVCBoundaryInfo_Init(MVCBoundaryInfo* info);
void MVCBoundaryInfo_Release(MVCBoundaryInfo* info);

int32_t BoundaryCut(const image_handle_t* main, const image_handle_t* crop, const WeightInfo* weight,
                    const tez_rect* region, const tez_rect* face, int32_t use_border_points, MVCBoundaryInfo* info);

int32_t BoundaryCut_FindSeams(const image_handle_t* main, const image_handle_t* crop, const WeightInfo* weight,
                              const tez_rect* region, const tez_rect* face, boundary_seam_t seams[4]);
int32_t SeamCost_Accumulate(const seam_band_t* main_band, const seam_band_t* crop_band,
                            const seam_weight_band_t* weight_band, int32_t direction, seam_cost_t* cost);
int32_t FindSeam_Weighted(const seam_band_t* main_band, const seam_band_t* crop_band,
                          const seam_weight_band_t* weight_band, boundary_seam_t* seam);
int32_t FindSeam(const seam_band_t* main_band, const seam_band_t* crop_band, boundary_seam_t* seam);
int32_t MVCBoundaryInfo_FromSeams(boundary_seam_t seams[4], MVCBoundaryInfo* info);
int32_t SeamRegion_BuildMask(const boundary_seam_t seams[4], MVCBoundaryInfo* info);
int32_t MVCBoundary_Trace(MVCBoundaryInfo* info);
int32_t MVCBoundary_ComputeDiffs(const image_handle_t* main, const image_handle_t* crop, const tez_rect* region,
                                 const tez_rect* face, int32_t use_border_points, MVCBoundaryInfo* info);

#endif
