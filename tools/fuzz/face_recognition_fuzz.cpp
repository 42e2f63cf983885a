// Fuzzes face recognition: random image records, eye pairs and tracking ids
// through run_in_image and run_in_preview, and face data of random bytes and
// ids through register, unregister, update_person and set_parameters, on a
// handle made once per process whose database is emptied after each input.
#include <algorithm>
#include <climits>

#include "fuzz_common.h"

using tez_fuzz::Block;
using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

namespace {

constexpr int32_t kMaxFaces = 6;

int64_t random_face_id(Reader& in)
{
    if (in.u8() < 16) return int64_t(uint64_t(in.u32()) << 32 | in.u32());
    return int64_t(in.u8() % 40) - 2;
}

int32_t random_person_id(Reader& in)
{
    const uint8_t pick = in.u8();
    if (pick < 16) return in.i32();
    if (pick < 32) return -10000;
    return int32_t(pick % 34) - 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    static tez_face_recognition* h = nullptr;
    static tez_face_recognition_result* results = nullptr;
    if (!h) {
        if (tez_face_recognition_create(nullptr, &h) != tez_success) return 0;
        if (tez_face_recognition_create_result_buffer(h, kMaxFaces, &results) != tez_success) return 0;
    }
    tez_face_recognition_reset(h);
    tez_face_recognition_parameters defaults{5};
    TEZ_FUZZ_REQUIRE(tez_face_recognition_set_parameters(h, &defaults) == tez_success);
    int64_t registered[16];
    int32_t num_registered = 0;
    const int steps = 1 + in.u8() % 8;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8() % 9;
        switch (op) {
        case 0: {
            tez_face_recognition_parameters p{uint32_t(in.range(-1, 8))}, before, after;
            tez_face_recognition_get_parameters(h, &before);
            if (tez_face_recognition_set_parameters(h, &p) != tez_success) {
                tez_face_recognition_get_parameters(h, &after);
                TEZ_FUZZ_REQUIRE(before.max_num_faces_per_frame == after.max_num_faces_per_frame);
            }
            break;
        }
        case 1: tez_face_recognition_reset(h); break;
        case 2:
        case 3: {
            // Face data of random bytes, exactly facedata_size of them.
            Block feature;
            feature.make(h->facedata_size, in);
            tez_face_recognition_facedata fd{};
            fd.face_id = random_face_id(in);
            fd.person_id = random_person_id(in);
            fd.timestamp = in.u32();
            fd.data = in.u8() == 0 ? nullptr : feature.data;
            const int32_t before = tez_face_recognition_get_num_faces_in_database(h);
            const tez_err err = tez_face_recognition_register_facedata(h, &fd);
            const int32_t after = tez_face_recognition_get_num_faces_in_database(h);
            if (err == tez_success && num_registered < 16) registered[num_registered++] = fd.face_id;
            if (err != tez_success) TEZ_FUZZ_REQUIRE(before == after);
            break;
        }
        case 4: tez_face_recognition_unregister_facedata(h, random_face_id(in)); break;
        case 5:
            if (in.flag())
                tez_face_recognition_unregister_person(h, random_person_id(in));
            else
                tez_face_recognition_update_person(h, random_face_id(in), random_person_id(in));
            break;
        default: {
            FuzzImage img;
            img.make(in, 128);
            const int32_t n = int32_t(in.u8() % (kMaxFaces + 2)) - 1;
            tez_point left[kMaxFaces], right[kMaxFaces];
            int32_t ids[kMaxFaces];
            for (int32_t i = 0; i < kMaxFaces; ++i) {
                left[i] = tez_fuzz::random_point(in, img.image.width, img.image.height);
                if (in.u8() < 200)
                    // In 64 bits: a left point at the i32 edge must not overflow here.
                    right[i] = {int32_t(std::clamp<int64_t>(int64_t(left[i].x) + in.u8() % 64, INT32_MIN, INT32_MAX)),
                                int32_t(std::clamp<int64_t>(int64_t(left[i].y) + int8_t(in.u8()) / 16, INT32_MIN,
                                                            INT32_MAX))};
                else
                    right[i] = tez_fuzz::random_point(in, img.image.width, img.image.height);
                ids[i] = in.range(-1, 8);
            }
            const tez_err err = op == 6 || op == 7
                                    ? tez_face_recognition_run_in_image(h, &img.image, n, left, right, results)
                                    : tez_face_recognition_run_in_preview(h, &img.image, n, left, right, ids, results);
            // With faces to read, a block that does not cover its record is refused.
            if (n > 0 && !img.readable()) TEZ_FUZZ_REQUIRE(err != tez_success);
            break;
        }
        }
    }
    // Empty the database for the next input (a face id may be held twice).
    for (int32_t i = 0; i < num_registered; ++i)
        for (int k = 0; k < 4 && tez_face_recognition_unregister_facedata(h, registered[i]) == tez_success; ++k) {
        }
    return 0;
}
