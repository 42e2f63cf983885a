// Fuzzes the object tracking interface: random NV12 (and other) frame records,
// rectangles and parameters through add_object, remove_object, run, reset
// and set_parameters, on a handle made and destroyed per input.
#include "fuzz_common.h"

using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes taken from the input decide each choice below. The handle lives for one input only, so
    // no tracked object carries over and a failing input replays on its own.
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    tez_object_tracking* h = nullptr;
    if (tez_object_tracking_create(nullptr, &h) != tez_success) return 0;
    tez_object_tracking_result results[40];
    // Even sizes from 0 to 96, so empty frames occur and NV12's half-size chroma comes out whole.
    // A byte of 50 gives 2 * (50 % 49) = 2.
    const int32_t width = 2 * (in.u8() % 49), height = 2 * (in.u8() % 49);
    const int steps = 1 + in.u8() % 10;
    for (int s = 0; s < steps; ++s) {
        // Ops 3 and 4 both add an object and only 5 reaches run, so adds are twice as likely and
        // runs often have something to follow.
        const uint8_t op = in.u8() % 6;
        if (op == 0) {
            tez_object_tracking_parameters p{in.range(-2, 40)};
            tez_object_tracking_parameters before, after;
            tez_object_tracking_get_parameters(h, &before);
            const tez_err err = tez_object_tracking_set_parameters(h, &p);
            tez_object_tracking_get_parameters(h, &after);
            // A rejected value changes nothing.
            if (err != tez_success) TEZ_FUZZ_REQUIRE(before.max_num_objects == after.max_num_objects);
            continue;
        }
        if (op == 1) {
            tez_object_tracking_reset(h);
            continue;
        }
        if (op == 2) {
            tez_object_tracking_remove_object(h, in.range(-1, 32));
            continue;
        }
        // Mostly frames of the input's one geometry, as a camera gives them.
        FuzzImage img;
        // Three frames in four share the fixed geometry.
        if (in.u8() % 4 != 0)
            img.make_valid(in, tez_image_format_nv12, width, height);
        else
            img.make(in, 96, tez_image_format_nv12);
        if (op == 3 || op == 4) {
            const tez_rect r = tez_fuzz::random_rect(in, img.image.width, img.image.height);
            const tez_err err = tez_object_tracking_add_object(h, &img.image, in.u8() == 0 ? nullptr : &r);
            if (!img.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
            continue;
        }
        // Capacity goes from -1 to 40, and 40 is the length of results, so a correct run cannot
        // write past the array.
        const int32_t capacity = int32_t(in.u8() % 42) - 1;
        const int32_t n = tez_object_tracking_run(h, &img.image, in.u8() == 0 ? nullptr : results, capacity);
        if (n > 0) TEZ_FUZZ_REQUIRE(n <= capacity);
        // A zero or negative n skips this loop.
        for (int32_t i = 0; i < n; ++i) {
            const tez_object_tracking_result& r = results[i];
            // Only tracked entries must have a rectangle inside the frame.
            if (!r.tracked) continue;
            TEZ_FUZZ_REQUIRE(r.rect.left >= 0 && r.rect.top >= 0 && r.rect.right <= img.image.width &&
                             r.rect.bottom <= img.image.height);
        }
    }
    tez_object_tracking_destroy(h);
    return 0;
}
