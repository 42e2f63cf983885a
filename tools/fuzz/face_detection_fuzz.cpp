// Fuzzes the face detection interface: random image records (format, size,
// stride, rotation, a block size that may not cover them) and random public
// parameters, through set_parameters, run_in_image, run_in_preview and reset.
#include "fuzz_common.h"

namespace {

using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

void set_random_parameters(tez_face_detection* h, Reader& in)
{
    tez_face_detection_parameters p;
    p.max_num_faces = in.u8() % 40;
    uint32_t bits = in.u32();
    std::memcpy(&p.min_face_ratio, &bits, sizeof bits);  // NaN, infinities and denormals included
    if (in.u8() & 1) p.min_face_ratio = float(in.u8()) / 255.0f;
    p.rip_range = in.u16() % 200;
    p.rop_range = in.u8() % 100;
    p.num_rollover_frames = in.u8() % 40;
    tez_face_detection_set_parameters(h, &p);
    tez_face_detection_parameters back;
    tez_face_detection_get_parameters(h, &back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    // One engine for all inputs (creating one costs more than most runs),
    // brought back to its defaults before each input.
    static tez_face_detection* h = nullptr;
    static tez_face_detection_parameters defaults;
    if (!h) {
        if (tez_face_detection_create(nullptr, &h) != tez_success) return 0;
        tez_face_detection_get_parameters(h, &defaults);
    }
    if (tez_face_detection_reset(h) != tez_success || tez_face_detection_set_parameters(h, &defaults) != tez_success)
        __builtin_trap();
    tez_face_detection_result results[40];
    const int steps = 1 + in.u8() % 6;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8() % 5;
        if (op == 0) {
            set_random_parameters(h, in);
            continue;
        }
        if (op == 4) {
            tez_face_detection_reset(h);
            continue;
        }
        FuzzImage img;
        img.make(in);
        const int32_t capacity = int32_t(in.u8() % 42) - 1;
        int32_t n = op == 1 ? tez_face_detection_run_in_image(h, &img.image, results, capacity)
                            : tez_face_detection_run_in_preview(h, &img.image, results, capacity);
        if (n > 0 && n > capacity) __builtin_trap();  // never more results than room
        for (int32_t i = 0; i < n; ++i)
            if (results[i].confidence < 50 || results[i].confidence > 100) __builtin_trap();
    }
    return 0;
}
