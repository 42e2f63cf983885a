// Layout of the built-in blink and smile classifiers: boosted block-LBP
// look-up tables over small gray patches. The record layout, counts, cell
// limits and normalisers are fixed here; the trained records are the model
// files blink_classifier.bin and smile_classifier.bin (model_tables.h),
// written by tools/train_blink_smile and never edited by hand.
#ifndef TEZ_MODELS_BLINK_SMILE_MODELS_H
#define TEZ_MODELS_BLINK_SMILE_MODELS_H

#include <cstdint>

#include "models/model_tables.h"

// One weak classifier: a 3 x 3 grid of h x w cells from (x, y) in the patch;
// the code of the centre cell against its eight neighbours indexes lut.
struct lbp_lut_record_t {
    int8_t y, x, h, w;
    int16_t lut[256];
};
static_assert(sizeof(lbp_lut_record_t) == 516, "records are 516 bytes");

namespace blink_smile_layout {
constexpr int32_t kBlinkRecords = 1004;
constexpr int32_t kBlinkPatchWidth = 24, kBlinkPatchHeight = 24;
constexpr int32_t kBlinkMaxCell = 8;
constexpr int32_t kBlinkLutMax = 1475;
constexpr int32_t kBlinkNormaliser = 202456;  // sum of the records' largest lut values

constexpr int32_t kSmileRecords = 673;
constexpr int32_t kSmilePatchWidth = 20, kSmilePatchHeight = 18;
constexpr int32_t kSmileMaxCell = 6;
constexpr int32_t kSmileLutMax = 1283;
constexpr int32_t kSmileNormaliser = 241593;
}  // namespace blink_smile_layout

// The tables, read in place once tez_model_check has passed for them.
// The blink records score a left-eye patch (a right eye is mirrored first);
// high sums mean a closed eye: kBlinkRecords of them.
inline const lbp_lut_record_t* blink_classifier_records()
{
    return reinterpret_cast<const lbp_lut_record_t*>(tez_model_embedded_payload(tez_model_blink_classifier_file));
}
// The smile records score the band below the eye line; high sums mean a
// smile: kSmileRecords of them.
inline const lbp_lut_record_t* smile_classifier_records()
{
    return reinterpret_cast<const lbp_lut_record_t*>(tez_model_embedded_payload(tez_model_smile_classifier_file));
}

#endif
