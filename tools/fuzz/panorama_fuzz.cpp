// Fuzzes panorama: random preview and capture records (mostly NV12 of one
// geometry), offsets and parameters through set_parameters,
// detect_frame_to_stitch, stitch_one_image, run and reset on a handle made
// once per process; and the PanoImg operations and MotionEstimate on
// random geometries over blocks of exactly their size.
#include "fuzz_common.h"

using tez_fuzz::Block;
using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

namespace {

void fill(PanoImg& img, const Reader& in)
{
    if (!img.data) return;
    for (int32_t i = 0; i < img.size; ++i) img.data[i] = in.size ? in.data[(in.pos + size_t(i)) % in.size] : 0;
}

// One PanoImg operation between two records the library made.
void fuzz_pano_img(Reader& in)
{
    PanoImg src{}, dst{};
    const uint32_t sf = in.u8() % 7, df = in.u8() % 7;  // 6 is not a format
    const int32_t sw = int32_t(in.u8() % 97) - 1, sh = int32_t(in.u8() % 97) - 1;
    int32_t dw = int32_t(in.u8() % 97) - 1, dh = int32_t(in.u8() % 97) - 1;
    const uint8_t op = in.u8() % 8;
    if (in.flag()) {  // the sizes the operation asks for, mostly
        dw = op <= 3 ? (op == 1 ? sw / 2 : sw) : sh;
        dh = op <= 3 ? (op == 1 ? sh / 2 : sh) : sw;
    }
    // The source: a block of the library's, or a caller's block of exactly
    // the size the record works out for a stride of the input's choosing.
    Block own;
    const uint8_t how = in.u8() % 3;
    if (how == 0) {
        if (PanoImg_Create(&src, sw, sh, sf) != 0) return;
    } else {
        uint8_t probe = 0;
        const int32_t stride = sw * (sf == PANOIMG_FORMAT_RGBA ? 4 : sf == PANOIMG_FORMAT_RGB ? 3 : sf == PANOIMG_FORMAT_YUYV ? 2 : 1) +
                               int32_t(in.u8() % 6) - 1;
        if (PanoImg_CreateRef(&src, &probe, sw, sh, stride, sf) != 0 || src.size < 0) return;
        own.make(size_t(src.size), in);
        if (PanoImg_CreateRef(&src, own.data ? own.data : &probe, sw, sh, stride, sf) != 0) return;
    }
    fill(src, in);
    if (PanoImg_Create(&dst, dw, dh, df) == 0) {
        switch (op) {
        case 0: PanoImg_ResizeGray(&dst, &src); break;
        case 1: PanoImg_ResizeHalfGray(&dst, &src); break;
        case 2: PanoImg_ResizeGrayYUYV(&dst, &src); break;
        case 3: PanoImg_ResizeYUV(&dst, &src); break;
        case 4: PanoImg_RotateCW90(&dst, &src); break;
        case 5: PanoImg_RotateCW270(&dst, &src); break;
        case 6: PanoImg_ConvertYUV2RGBA(&dst, &src); break;
        default: PanoImg_CopyEx(&dst, &src, int32_t(int8_t(in.u8())), int32_t(int8_t(in.u8()))); break;
        }
        PanoImg clone{};
        if (in.u8() < 32 && PanoImg_Clone(&dst, &clone) == 0) PanoImg_Destroy(&clone);
        PanoImg_Destroy(&dst);
    }
    if (how == 0) PanoImg_Destroy(&src);
}

void fuzz_motion_estimate(Reader& in)
{
    const int32_t w = in.u8() % 129, h = in.u8() % 129;
    Block prev, cur;
    prev.make(size_t(w) * size_t(h), in);
    in.u8();
    cur.make(size_t(w) * size_t(h), in);
    int32_t dx = 99, dy = 99;
    MotionEstimate(prev.data, cur.data, w, h, &dx, &dy);
    TEZ_FUZZ_REQUIRE(dx >= -21 && dx <= 21 && dy >= -21 && dy <= 21);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    static tez_panorama* h = nullptr;
    if (!h && tez_panorama_create(nullptr, &h) != tez_success) return 0;
    // A finished capture refuses reset until its run (after a second's wait):
    // run first, so that reset always succeeds.
    tez_image last{};
    tez_panorama_run(h, &last);
    TEZ_FUZZ_REQUIRE(tez_panorama_reset(h) == tez_success);
    tez_panorama_parameters defaults{h->default_overlapping_ratio, 0};
    TEZ_FUZZ_REQUIRE(tez_panorama_set_parameters(h, &defaults) == tez_success);
    // One geometry for most frames of the input, as a camera gives them.
    const int32_t width = 2 * (in.u8() % 81), height = 2 * (in.u8() % 61);
    const int steps = 1 + in.u8() % 12;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8() % 9;
        if (op == 0) {
            tez_panorama_parameters p{in.range(40, 100), in.range(-1, 5)}, before, after;
            tez_panorama_get_parameters(h, &before);
            if (tez_panorama_set_parameters(h, &p) != tez_success) {
                tez_panorama_get_parameters(h, &after);
                TEZ_FUZZ_REQUIRE(before.overlapping_ratio == after.overlapping_ratio &&
                                 before.direction == after.direction);
            }
            continue;
        }
        if (op == 1) {
            tez_panorama_reset(h);
            continue;
        }
        if (op == 2) {
            fuzz_pano_img(in);
            continue;
        }
        if (op == 3) {
            fuzz_motion_estimate(in);
            continue;
        }
        if (op == 4) {
            tez_image out{};
            if (tez_panorama_run(h, &out) == tez_success) {
                TEZ_FUZZ_REQUIRE(tez_image_is_readable(&out));
                volatile uint8_t last = out.size ? out.data[out.size - 1] : 0;  // the block is all there
                (void)last;
            }
            continue;
        }
        FuzzImage img;
        if (in.u8() % 4 != 0)
            img.make_valid(in, tez_image_format_nv12, width, height);
        else
            img.make(in, 160, tez_image_format_nv12);
        if (op <= 6) {
            tez_point offset{};
            int32_t direction = 0;
            tez_panorama_detect_frame_to_stitch(h, &img.image, in.u8() == 0 ? nullptr : &offset,
                                                in.u8() == 0 ? nullptr : &direction);
        } else {
            const tez_point offset = tez_fuzz::random_point(in, width, height);
            tez_panorama_stitch_one_image(h, &img.image, in.flag() ? nullptr : &offset);
        }
    }
    return 0;
}
