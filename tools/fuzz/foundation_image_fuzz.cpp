// Fuzzes the Foundation's image operations: conversions, copies, clones,
// sampling and flips of random image records; the plane resamplers, crops
// and rotations on planes of random geometry over blocks of exactly the
// size their arguments describe; and the two-point warps.
#include "fuzz_common.h"

using tez_fuzz::Block;
using tez_fuzz::FuzzImage;
using tez_fuzz::Reader;

namespace {

// An 8-bit plane of random geometry: stride at least the width (0 at times
// where the call reads 0 as the width), block of stride x height bytes.
struct Plane {
    Block block;
    int32_t w = 0, h = 0, stride = 0;
    void make(Reader& in, bool zero_stride_ok)
    {
        w = in.u8() % 97;
        h = in.u8() % 97;
        if (in.u8() < 8) w = -int32_t(in.u8() % 3);
        const int32_t pad = in.u8() % 5;
        stride = w + pad;
        const bool zero = zero_stride_ok && in.u8() < 32;
        const int64_t bytes = w > 0 && h > 0 ? int64_t(stride) * h : 0;
        block.make(size_t(bytes), in);
        if (zero && pad == 0) stride = 0;
    }
};

void fuzz_conversions(Reader& in, uint8_t op)
{
    FuzzImage src;
    src.make(in, 96);
    // At times a destination the library made before, of another or the same
    // geometry, whose claimed size may fall short of its block.
    tez_image dst{};
    if (in.u8() < 96) {
        const bool same = in.flag();
        const int32_t w = same ? src.image.width : in.u8() % 97, h = same ? src.image.height : in.u8() % 97;
        if (tez_image_create(&dst, w, h, 0, same ? src.image.format : in.u8() % 6, 0) != tez_success)
            tez_image_destroy(&dst);
        else if (in.u8() < 32 && dst.size > 0)
            dst.size -= 1 + in.u8() % dst.size;
    }
    const int32_t format = int32_t(in.u8() % 8);
    tez_err err;
    switch (op % 6) {
    case 0: err = tez_image_convert(&src.image, &dst, format); break;
    case 1: err = tez_image_clone(&src.image, &dst); break;
    case 2: err = tez_image_sample_gray(&dst, &src.image, int32_t(in.u8() % 6) - 1); break;
    case 3: {
        // Direct converters between two caller records.
        FuzzImage to;
        to.make(in, 96);
        switch (in.u8() % 12) {
        case 0: tez_image_nv12_to_rgba(&src.image, &to.image); break;
        case 1: tez_image_nv21_to_rgba(&src.image, &to.image); break;
        case 2: tez_image_yv12_to_rgba(&src.image, &to.image); break;
        case 3: tez_image_yuy2_to_rgba(&src.image, &to.image); break;
        case 4: tez_image_gray_to_rgba(&src.image, &to.image); break;
        case 5: tez_image_rgba_to_nv12(&src.image, &to.image); break;
        case 6: tez_image_rgba_to_nv21(&src.image, &to.image); break;
        case 7: tez_image_rgba_to_yv12(&src.image, &to.image); break;
        case 8: tez_image_rgba_to_yuy2(&src.image, &to.image); break;
        case 9: tez_image_rgba_to_gray(&src.image, &to.image); break;
        case 10: tez_image_copy(&src.image, &to.image); break;
        default: tez_image_convert_unsupported(&src.image, &to.image); break;
        }
        err = tez_err_general;  // dst untouched
        break;
    }
    case 4:
        tez_image_hflip(&src.image);
        err = tez_err_general;  // dst untouched
        break;
    default: {
        // Copy into a record the library made of the source's geometry.
        tez_image made{};
        if (tez_image_create(&made, src.image.width, src.image.height, int32_t(in.u8() % 3) - 1 + src.image.stride,
                             src.image.format, 0) == tez_success) {
            tez_image_copy(&src.image, &made);
            tez_image_destroy(&made);
        }
        err = tez_err_general;  // dst untouched
        break;
    }
    }
    if (err == tez_success && dst.data) TEZ_FUZZ_REQUIRE(tez_image_is_readable(&dst));
    tez_image_destroy(&dst);
}

void fuzz_planes(Reader& in, uint8_t op)
{
    Plane src, dst;
    src.make(in, true);
    dst.make(in, op % 7 < 2);
    uint8_t* d = dst.block.data;
    const uint8_t* s = src.block.data;
    const tez_rect rect = tez_fuzz::random_rect(in, src.w, src.h);
    switch (op % 7) {
    case 0: resize_grayimage_nn(d, dst.w, dst.h, dst.stride, s, src.w, src.h, src.stride); break;
    case 1: resize_grayimage_bi(d, dst.w, dst.h, dst.stride ? dst.stride : dst.w, s, src.w, src.h,
                                src.stride ? src.stride : src.w);
        break;
    case 2: crop_resize_grayimage_nn(s, src.w, src.h, src.stride ? src.stride : src.w, &rect, d, dst.w, dst.h,
                                     dst.stride);
        break;
    case 3: crop_resize_grayimage_bi(s, src.w, src.h, src.stride ? src.stride : src.w, &rect, d, dst.w, dst.h,
                                     dst.stride);
        break;
    case 4: {
        // Rows dst_w bytes apart: a block of exactly dst_w x dst_h.
        static const int32_t angles[] = {0, 90, -90, 180, -180, 45, -45, 30};
        Block packed;
        const int32_t w = dst.w > 0 ? dst.w : 0, h = dst.h;
        packed.make(size_t(w) * size_t(h), in);
        rotate_grayimage_eighth(packed.data, dst.w, dst.h, s, src.w, src.h, src.stride ? src.stride : src.w,
                                angles[in.u8() % 8]);
        break;
    }
    case 5: {
        const int32_t angle = in.range(-200, 200), zoom = in.range(-2048, 4096);
        rotate_crop_resize_grayimage_nn(s, src.w, src.h, src.stride ? src.stride : src.w, d, dst.w, dst.h,
                                        dst.stride, &rect, angle, zoom);
        break;
    }
    default: {
        // Destination rows given one by one.
        uint8_t* rows[96];
        const int32_t h = dst.w > 0 ? dst.h : 0;
        for (int32_t j = 0; j < h; ++j) rows[j] = d + int64_t(j) * dst.stride;
        int32_t p[8];
        for (int32_t& v : p) v = in.range(-100, 200);
        if (src.w > 0 && src.h > 0 && h > 0)
            tez_warp_image_by_2points_uc_scale(s, src.stride ? src.stride : src.w, src.h, p[0], p[1], p[2], p[3],
                                               rows, dst.w, h, p[4], p[5], p[6], p[7]);
        break;
    }
    }
}

void fuzz_image_crops_and_warps(Reader& in, uint8_t op)
{
    FuzzImage src, dst;
    src.make(in, 96);
    dst.make(in, 96, op & 1 ? tez_image_format_gray : src.image.format);
    int32_t p[8];
    for (int32_t& v : p) v = in.range(-100, 200);
    switch (op % 3) {
    case 0: {
        const tez_rect rect = tez_fuzz::random_rect(in, src.image.width, src.image.height);
        crop_resize_RGB(&dst.image, &src.image, &rect);
        break;
    }
    case 1:
        tez_image_warp_by_2points(&src.image, p[0], p[1], p[2], p[3], &dst.image, p[4], p[5], p[6], p[7]);
        break;
    default: warp_image_by_2points(&src.image, p[0], p[1], p[2], p[3], &dst.image, p[4], p[5], p[6], p[7]); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tez_fuzz::quiet_logs();
    Reader in{data, size};
    const int steps = 1 + in.u8() % 4;
    for (int s = 0; s < steps; ++s) {
        const uint8_t op = in.u8();
        switch (op % 3) {
        case 0: fuzz_conversions(in, op / 3); break;
        case 1: fuzz_planes(in, op / 3); break;
        default: fuzz_image_crops_and_warps(in, op / 3); break;
        }
    }
    return 0;
}
