// Fuzzes the image montage interface: random photo records (mostly RGBA32 of
// one geometry), face rectangles, margins and result blocks through
// set_main_image, set_sub_image, run, reset and set_parameters.
#include "fuzz_common.h"

using tez_fuzz::Block;
using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

namespace {

int32_t random_objects(Reader& in, const tez_image& img, tez_rect* objects, int32_t capacity)
{
    // With capacity 4 this gives -1 to 4: a negative count and an empty list are tried, but never
    // a count above the array's size.
    const int32_t n = int32_t(in.u8() % (capacity + 2)) - 1;
    // Every slot is filled whatever n is, so no entry is left uninitialised.
    for (int32_t i = 0; i < capacity; ++i) objects[i] = tez_fuzz::random_rect(in, img.width, img.height);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    static tez_image_montage* h = nullptr;
    if (!h && tez_image_montage_create(nullptr, &h) != tez_success) return 0;
    tez_image_montage_reset(h);
    tez_image_montage_parameters defaults{h->default_search_region_margin};
    tez_image_montage_set_parameters(h, &defaults);
    // Declared outside the loop so that photos set in one step are still allocated when a later
    // step calls run.
    FuzzImage main_img, sub_img;
    const int steps = 1 + in.u8() % 6;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8() % 6;
        if (op == 0) {
            tez_image_montage_parameters p{in.range(-50, 200)};
            tez_image_montage_set_parameters(h, &p);
            continue;
        }
        if (op == 1) {
            tez_image_montage_reset(h);
            continue;
        }
        tez_rect objects[4];
        if (op == 2 || op == 3) {
            FuzzImage& img = op == 2 ? main_img : sub_img;
            // The second shot mostly shares the first one's geometry.
            if (op == 3 && main_img.image.data && in.u8() % 4 != 0)
                img.make_valid(in, tez_image_format_rgba32, main_img.image.width, main_img.image.height);
            else
                img.make(in, 160, tez_image_format_rgba32);
            const int32_t n = random_objects(in, img.image, objects, 4);
            // A null list can come with a positive n, so pointer and count may disagree.
            const tez_rect* obj = in.u8() == 0 ? nullptr : objects;
            if (op == 2)
                tez_image_montage_set_main_image(h, &img.image, obj, n);
            else
                tez_image_montage_set_sub_image(h, &img.image, obj, n);
            continue;
        }
        // A result block of a random size near the main photo's.
        Block out;
        // Signed 64-bit arithmetic lets the sum go below zero before it is clamped. A main size of
        // 32000 and byte 0xf0 (-16) give 31984; with no main photo yet, -16 becomes an empty
        // block.
        const int64_t want = int64_t(main_img.image.size) + int8_t(in.u8());
        out.make(size_t(want < 0 ? 0 : want), in);
        tez_image result{};
        result.data = in.u8() == 0 ? nullptr : out.data;
        // The size is claimed even when data is null.
        result.size = uint32_t(out.size);
        // Both values span -1 to 4, so they can fall just outside a four-entry list at either end.
        const int32_t im = int32_t(in.u8() % 6) - 1, is = int32_t(in.u8() % 6) - 1;
        const tez_err err = tez_image_montage_run(h, im, is, &result);
        if (err == tez_success) TEZ_FUZZ_REQUIRE(result.data != nullptr);
    }
    return 0;
}
