// The blink core: eye segments, five shifted patches per eye, and the
// averaged classifier response mapped to a score.
#include "facial_features/blink_detection_core.h"

#include <new>

#include "foundation/tez_internal.h"

blink_detection_core_t* blink_detection_core_create(const tez_config* /*config*/)
{
    // The empty parentheses zero the fields, so scores read as 0 before the first run.
    blink_detection_core_t* core = new (std::nothrow) blink_detection_core_t();
    if (!core) return nullptr;
    if (lbp_patch_create(&core->patch, blink_smile_layout::kBlinkPatchWidth, blink_smile_layout::kBlinkPatchHeight,
                         kBlinkPatchStride) != tez_success) {
        // The patch was not made, so just the core itself is released before null is returned.
        delete core;
        return nullptr;
    }
    core->normaliser = blink_smile_layout::kBlinkNormaliser;
    return core;
}

void blink_detection_core_destroy(blink_detection_core_t* core)
{
    if (!core) return;
    lbp_patch_destroy(&core->patch);
    delete core;
}

namespace {

// Cuts, integrates and classifies one eye's patch for each pass; the sum of
// the five responses.
tez_err blink_eye_total(blink_detection_core_t* core, const tez_image* gray, const tez_point& eye,
                        const blink_eye_segment_t& seg, bool mirror, int32_t* total)
{
    *total = 0;
    // All passes reuse one patch, so each cut must be integrated and classified before the next
    // overwrites it. The integral's rows are one entry wider than the patch: 24 + 1 = 25.
    for (const auto& shift : kBlinkShifts) {
        tez_err err = blink_cut_eye_patch(gray, eye, seg, shift[0], shift[1], mirror, &core->patch.image);
        if (err != tez_success) return err;
        lbp_patch_integral(&core->patch);
        *total += lbp_lut_classify(blink_classifier_records(), blink_smile_layout::kBlinkRecords, core->patch.integral,
                                   blink_smile_layout::kBlinkPatchWidth + 1);
    }
    return tez_success;
}

}  // namespace

tez_err blink_detection_core_run(blink_detection_core_t* core, const tez_image* gray, const tez_point* left_eye,
                                 const tez_point* right_eye, int32_t op)
{
    if (!core || !gray || !left_eye || !right_eye) return tez_err_invalid_argument;
    if (op != BlinkD_OP_Avg5) return tez_err_general;
    // Both eyes share one segment, because it comes from the line between them.
    const blink_eye_segment_t seg = blink_eye_segment(*left_eye, *right_eye);
    const tez_point* eyes[2] = {left_eye, right_eye};
    // The right eye, e == 1, is mirrored so that the same classifier fits both. If it fails, the
    // left results are already overwritten, so raw and score form a pair only after success.
    for (int32_t e = 0; e < 2; ++e) {
        int32_t total;
        tez_err err = blink_eye_total(core, gray, *eyes[e], seg, e == 1, &total);
        if (err != tez_success) return err;
        // The total covers five passes, so the pass count goes in along with the normaliser.
        core->raw[e] = lbp_lut_raw(total, kBlinkPasses, core->normaliser);
        core->score[e] = lbp_lut_score(core->raw[e]);
    }
    return tez_success;
}
