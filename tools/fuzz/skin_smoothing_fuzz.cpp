// Fuzzes skin smoothing: random input records (mostly NV12 and RGBA32),
// result records of matching or mismatched geometry, regions of interest and
// strengths through set_parameters, run and reset, on a handle made once per
// process.
#include "fuzz_common.h"

using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    static tez_skin_smoothing* h = nullptr;
    if (!h && tez_skin_smoothing_create(nullptr, &h) != tez_success) return 0;
    tez_skin_smoothing_parameters defaults{5};
    TEZ_FUZZ_REQUIRE(tez_skin_smoothing_set_parameters(h, &defaults) == tez_success);
    const int steps = 1 + in.u8() % 5;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8() % 5;
        if (op == 0) {
            tez_skin_smoothing_parameters p{in.range(-2, 12)}, before, after;
            tez_skin_smoothing_get_parameters(h, &before);
            if (tez_skin_smoothing_set_parameters(h, &p) != tez_success) {
                tez_skin_smoothing_get_parameters(h, &after);
                TEZ_FUZZ_REQUIRE(before.strength == after.strength);
            }
            continue;
        }
        if (op == 1) {
            tez_skin_smoothing_reset(h);
            continue;
        }
        FuzzImage input, result;
        const int32_t fixed = in.flag() ? tez_image_format_nv12 : tez_image_format_rgba32;
        input.make(in, 160, fixed);
        if (in.u8() % 4 != 0) {
            // The result: the input's record over another block, sometimes
            // with a size that does not cover it.
            result.make_valid(in, input.image.format < 6 ? input.image.format : tez_image_format_gray,
                              input.image.width, input.image.height);
            result.image.stride = input.image.stride;
            result.image.rotation = input.image.rotation;
            const int64_t need = tez_image_required_size(result.image.format, result.image.width,
                                                         result.image.height, result.image.stride);
            int64_t claim = (need < 0 ? 0 : need) - (in.u8() == 0 ? 1 : 0);
            if (claim < 0) claim = 0;
            result.block.make(size_t(claim), in);
            result.image.data = result.block.data;
            result.image.size = uint32_t(claim);
        } else {
            result.make(in, 160, fixed);
        }
        tez_rect rois[4];
        for (tez_rect& r : rois) r = tez_fuzz::random_rect(in, input.image.width, input.image.height);
        int32_t num_rois = int32_t(in.u8() % 6) - 1;
        const tez_rect* roi_ptr = num_rois == 0 || in.u8() == 0 ? nullptr : rois;
        if (num_rois > 4) num_rois = 4;
        const tez_err err = tez_skin_smoothing_run(h, &input.image, num_rois, roi_ptr, &result.image);
        // Neither block is used unless it covers its record.
        if (!input.readable() || !result.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
    }
    return 0;
}
