// Fuzzes blink and smile detection: random image records, eye centres,
// thresholds and tracking ids through set_parameters, run (image and
// preview) and reset, on handles made once per process.
#include "fuzz_common.h"

using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

namespace {

// Two eyes mostly level and a plausible distance apart, sometimes anywhere.
void random_eyes(Reader& in, const tez_image& img, tez_point* left, tez_point* right)
{
    // A quarter of lead bytes (0 to 63) place both eyes independently. An exhausted reader yields
    // zeros, so it lands here too and gives both eyes at (0, 0).
    if (in.u8() < 64) {
        *left = tez_fuzz::random_point(in, img.width, img.height);
        *right = tez_fuzz::random_point(in, img.width, img.height);
        return;
    }
    // The + 1 keeps the modulus above zero for an image of width 0, and lets x equal the width,
    // one past the last column.
    const int32_t x = int32_t(in.u8() % uint32_t(img.width + 1));
    const int32_t y = int32_t(in.u8() % uint32_t(img.height + 1));
    const int32_t d = int32_t(in.u8() % 80);
    // Signed division truncates toward zero: bytes -7 to 7 give level eyes, -128 gives -16 and 127
    // gives 15.
    const int32_t tilt = int32_t(int8_t(in.u8())) / 8;
    *left = {x, y};
    *right = {x + d, y + tilt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    static tez_blink_detection* blink = nullptr;
    static tez_smile_detection* smile = nullptr;
    if (!blink && tez_blink_detection_create(nullptr, &blink) != tez_success) return 0;
    if (!smile && tez_smile_detection_create(nullptr, &smile) != tez_success) return 0;
    tez_blink_detection_reset(blink);
    tez_smile_detection_reset(smile);
    // The handles outlive each input and op 0 or 1 may have changed their thresholds. Putting the
    // defaults back keeps a saved input's outcome from depending on the inputs run before it.
    tez_blink_detection_parameters bp{blink->default_threshold};
    tez_smile_detection_parameters sp{smile->default_threshold};
    TEZ_FUZZ_REQUIRE(tez_blink_detection_set_parameters(blink, &bp) == tez_success);
    TEZ_FUZZ_REQUIRE(tez_smile_detection_set_parameters(smile, &sp) == tez_success);
    // Empty input still does one step: op is 0 and the threshold drawn is 0.
    const int steps = 1 + in.u8() % 8;
    for (int s = 0; s < steps; ++s) {
        // Values 5 and 6 both reach the smile preview call, so it gets two of the seven slots.
        const uint8_t op = in.u8() % 7;
        if (op == 0) {
            tez_blink_detection_parameters p{in.range(-5, 120)}, before, after;
            tez_blink_detection_get_parameters(blink, &before);
            const tez_err err = tez_blink_detection_set_parameters(blink, &p);
            tez_blink_detection_get_parameters(blink, &after);
            // Only a refused call is checked, and it must leave the stored threshold as it was. An
            // accepted value is not compared with what was asked for.
            if (err != tez_success) TEZ_FUZZ_REQUIRE(before.threshold == after.threshold);
            continue;
        }
        if (op == 1) {
            tez_smile_detection_parameters p{in.range(-5, 120)}, before, after;
            tez_smile_detection_get_parameters(smile, &before);
            const tez_err err = tez_smile_detection_set_parameters(smile, &p);
            tez_smile_detection_get_parameters(smile, &after);
            if (err != tez_success) TEZ_FUZZ_REQUIRE(before.threshold == after.threshold);
            continue;
        }
        if (op == 2) {
            if (in.flag())
                tez_blink_detection_reset(blink);
            else
                tez_smile_detection_reset(smile);
            continue;
        }
        FuzzImage img;
        img.make(in, 160);
        tez_point left, right;
        random_eyes(in, img.image, &left, &right);
        // Only the right eye is ever passed as null; the left pointer is valid in all three run
        // calls.
        const bool null_eye = in.u8() == 0;
        if (op == 3) {
            tez_blink_detection_result r{};
            const tez_err err = tez_blink_detection_run(blink, &img.image, &left, null_eye ? nullptr : &right, &r);
            // A block that does not cover its record is never read as if it did.
            if (!img.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
            // Scores are checked on success only, as a failed run may leave r at its zeros.
            if (err == tez_success)
                TEZ_FUZZ_REQUIRE(r.left_score >= 0 && r.left_score <= 100 && r.right_score >= 0 &&
                                 r.right_score <= 100);
            continue;
        }
        tez_smile_detection_result r{};
        tez_err err;
        if (op == 4)
            err = tez_smile_detection_run_in_image(smile, &img.image, &left, null_eye ? nullptr : &right, &r);
        else
            err = tez_smile_detection_run_in_preview(smile, &img.image, &left, null_eye ? nullptr : &right,
                                                     in.range(-2, 12), &r);
        // The rule holds one way: a readable record may still be refused, for instance for a null
        // eye.
        if (!img.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
        if (err == tez_success) TEZ_FUZZ_REQUIRE(r.score >= 0 && r.score <= 100 && (r.smile == 0 || r.smile == 1));
    }
    return 0;
}
