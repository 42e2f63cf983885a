// Fuzzes the face detection interface: random image records (format, size,
// stride, rotation, a block size that may not cover them) and random public
// parameters, through set_parameters, run_in_image, run_in_preview and reset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/tez_internal.h"
#include "tez.h"

namespace {

// Reads the fuzzer's bytes as a stream of fields; zeros once exhausted.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t bytes(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | (pos < size ? data[pos++] : 0);
        return v;
    }
    uint8_t u8() { return uint8_t(bytes(1)); }
    uint16_t u16() { return uint16_t(bytes(2)); }
    uint32_t u32() { return bytes(4); }
};

// A record over a block of its own: the geometry comes from the input, the
// claimed size is the needed size moved by a signed delta, and the block is
// always at least as large as the claim, so any read past the claim is a
// fault of the library.
struct FuzzImage {
    std::vector<uint8_t> block;
    tez_image image{};
    void make(Reader& in)
    {
        int32_t format = in.u8() % 7;  // 6 is not a format
        int32_t width = in.u8() % 161;
        int32_t height = in.u8() % 161;
        int32_t stride = width * (format == tez_image_format_rgba32 ? 4 : format == tez_image_format_yuy2 ? 2 : 1) +
                         int32_t(in.u8() % 8) - 2;
        int32_t rotation = int32_t(in.u32());
        if (in.u8() & 1) rotation = int32_t(in.u8() % 8) * 45 - 180;  // mostly sensible angles
        int64_t need = tez_image_required_size(format, width, height, stride);
        int64_t claim = (need < 0 ? int64_t(width) * height : need) + int8_t(in.u8()) / 16;
        if (claim < 0) claim = 0;
        block.assign(size_t(claim) + 1, 0);
        // Pixels: the rest of the input, repeated.
        for (size_t i = 0; i < block.size() && in.size > 0; ++i) block[i] = in.data[(in.pos + i) % in.size];
        image = {block.data(), uint32_t(claim), width, height, format, stride, rotation};
    }
};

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
    static bool quiet = (tez_log_disable(), true);
    (void)quiet;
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
