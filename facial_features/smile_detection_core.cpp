// The smile core: five shifted patches below the eye line and the averaged
// classifier response mapped to a score and a flag.
#include "facial_features/smile_detection_core.h"

#include <new>

// Scores one face by summing the classifier's response over five shifted cuts of the same patch,
// then turning the sum into the raw value, the score and the smile flag. Creation has to come
// first, since each pass refills the core's single patch and the result depends on its normaliser
// and threshold. A run that stops on an error leaves the raw value, score and flag of the run
// before.
smile_detection_core_t* smile_detection_core_create(const tez_config* /*config*/)
{
    smile_detection_core_t* core = new (std::nothrow) smile_detection_core_t();
    if (!core) return nullptr;
    if (lbp_patch_create(&core->patch, blink_smile_layout::kSmilePatchWidth, blink_smile_layout::kSmilePatchHeight,
                         kSmilePatchStride) != tez_success) {
        delete core;
        return nullptr;
    }
    core->threshold = kSmileDefaultThreshold;
    core->normaliser = blink_smile_layout::kSmileNormaliser;
    return core;
}

void smile_detection_core_destroy(smile_detection_core_t* core)
{
    if (!core) return;
    lbp_patch_destroy(&core->patch);
    delete core;
}

tez_err smile_detection_core_run(smile_detection_core_t* core, const tez_image* gray, const tez_point* left_eye,
                                 const tez_point* right_eye, int32_t mode)
{
    if (!core || !gray || !left_eye || !right_eye) return tez_err_invalid_argument;
    if (mode != DEFAULT_AVG_OP) return tez_err_general;
    int32_t total = 0;
    for (const auto& shift : kSmileShifts) {
        tez_err err = smile_cut_patch(gray, *left_eye, *right_eye, shift[0], shift[1], &core->patch.image);
        if (err != tez_success) return err;
        lbp_patch_integral(&core->patch);
        // The integral image has one column more than the patch, so its rows are kSmilePatchWidth
        // + 1 cells apart.
        total += lbp_lut_classify(smile_classifier_records(), blink_smile_layout::kSmileRecords, core->patch.integral,
                                  blink_smile_layout::kSmilePatchWidth + 1);
    }
    core->raw = lbp_lut_raw(total, kSmilePasses, core->normaliser);
    core->score = lbp_lut_score(core->raw);
    // A score equal to the threshold counts: at the default 48, a score of 48 gives 1 and 47 gives
    // 0.
    core->smile = core->score >= core->threshold ? 1 : 0;
    return tez_success;
}
