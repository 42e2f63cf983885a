// Fuzzes eye and mouth detection: random image records, face rectangles and
// in-plane angles through run and reset, on handles made once per process.
#include "fuzz_common.h"

using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

namespace {

// A face mostly square and inside the frame, as face detection reports one.
tez_rect random_face(Reader& in, const tez_image& img)
{
    if (in.u8() < 64) return tez_fuzz::random_rect(in, img.width, img.height);
    if (in.u8() < 8) return tez_rect{0, 0, 0, 0};
    const int32_t side = 1 + int32_t(in.u8() % uint32_t(img.width > img.height ? img.width + 1 : img.height + 1));
    const int32_t left = int32_t(in.u8() % uint32_t(img.width + 1)) - side / 4;
    const int32_t top = int32_t(in.u8() % uint32_t(img.height + 1)) - side / 4;
    return {left, top, left + side, top + side};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    static tez_eye_detection* eyes = nullptr;
    static tez_mouth_detection* mouth = nullptr;
    if (!eyes && tez_eye_detection_create(nullptr, &eyes) != tez_success) return 0;
    if (!mouth && tez_mouth_detection_create(nullptr, &mouth) != tez_success) return 0;
    tez_eye_detection_reset(eyes);
    tez_mouth_detection_reset(mouth);
    const int steps = 1 + in.u8() % 5;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8() % 5;
        if (op == 0) {
            tez_eye_detection_reset(eyes);
            tez_mouth_detection_reset(mouth);
            continue;
        }
        FuzzImage img;
        img.make(in, 160);
        const tez_rect face = random_face(in, img.image);
        int32_t rip = int32_t(in.u8() % 25) * 15 - 180;
        if (in.u8() == 0xff) rip = in.i32();
        const bool null_face = in.u8() == 0;
        if (op <= 2) {
            tez_eye_detection_result r{};
            const tez_err err = tez_eye_detection_run(eyes, &img.image, null_face ? nullptr : &face, rip, &r);
            // A block that does not cover its record is never read as if it did.
            if (!img.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
        } else {
            tez_mouth_detection_result r{};
            const tez_err err = tez_mouth_detection_run(mouth, &img.image, null_face ? nullptr : &face, rip, &r);
            if (!img.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
        }
    }
    return 0;
}
