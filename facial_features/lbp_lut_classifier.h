// Block-LBP look-up-table classification of small gray patches, shared by
// blink and smile detection: the patch's integral image, the sum of the
// records' lut values over it, and the mapping of the summed response to a
// score of 0 to 100.
#ifndef TEZ_FACIAL_FEATURES_LBP_LUT_CLASSIFIER_H
#define TEZ_FACIAL_FEATURES_LBP_LUT_CLASSIFIER_H

#include "foundation/tez_simd.h"
#include "models/blink_smile_models.h"
#include "tez.h"

// Largest patch the work buffers hold (the blink patch).
constexpr int32_t kLbpPatchMaxWidth = 24, kLbpPatchMaxHeight = 24;

// A gray patch with its work buffers; the patch image owns a 4096-aligned
// block. The integral image has width + 1 columns and height + 1 rows with a
// zero first row and column.
struct lbp_patch_t {
    tez_image image;
    uint32_t pixels[kLbpPatchMaxWidth * kLbpPatchMaxHeight];
    uint32_t integral[(kLbpPatchMaxWidth + 1) * (kLbpPatchMaxHeight + 1)];
    uint32_t column_sums[kLbpPatchMaxWidth + 1];
};

// Creates the patch image (gray, width x height, the given stride).
tez_err lbp_patch_create(lbp_patch_t* patch, int32_t width, int32_t height, int32_t stride);
void lbp_patch_destroy(lbp_patch_t* patch);

// Widens the patch pixels and builds the integral image from them.
void lbp_patch_integral(lbp_patch_t* patch);

// The 8-bit code of the 3 x 3 cells of record r over an integral image of
// `iw` columns: bit k set when the centre cell's sum is below neighbour k
// (0 upper left, 1 up, 2 upper right, 3 right, 4 lower right, 5 down,
// 6 lower left, 7 left).
uint8_t lbp_lut_code(const lbp_lut_record_t& r, const uint32_t* integral, int32_t iw);

// Sum of lut[code] over the records: one record at a time in the scalar form,
// four at a time in the SSE2 one.
int32_t lbp_lut_classify_scalar(const lbp_lut_record_t* records, int32_t count, const uint32_t* integral, int32_t iw);
#if TEZ_HAVE_SSE2
int32_t lbp_lut_classify_sse2(const lbp_lut_record_t* records, int32_t count, const uint32_t* integral, int32_t iw);
#endif
inline int32_t lbp_lut_classify(const lbp_lut_record_t* records, int32_t count, const uint32_t* integral, int32_t iw)
{
    return TEZ_KERNEL(lbp_lut_classify)(records, count, integral, iw);
}

// raw = ((total / passes) * 1000) / normaliser, the mean response in per
// mille of the largest possible; the score maps raw 440..560 onto 0..100.
int32_t lbp_lut_raw(int32_t total, int32_t passes, int32_t normaliser);
int32_t lbp_lut_score(int32_t raw);

#endif
