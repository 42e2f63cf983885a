// The tez_image record: creation, re-creation, destruction, copies and the
// format facts.
#include <cstring>

#include "foundation/tez_image_internal.h"
#include "foundation/tez_internal.h"

namespace {

// Bytes of the first plane's row, or -1 for an unknown format.
int64_t row_size_in_bytes(int32_t format, int32_t width)
{
    switch (format) {
    case tez_image_format_nv12:
    case tez_image_format_yv12:
    case tez_image_format_gray:
    case tez_image_format_nv21: return width;
    // Widening before the multiplication avoids overflow: a width of 600,000,000 gives a row of
    // 2,400,000,000 bytes, beyond int32_t.
    case tez_image_format_rgba32: return 4 * static_cast<int64_t>(width);
    case tez_image_format_yuy2: return 2 * static_cast<int64_t>(width);
    default: return -1;
    }
}

// Both records with blocks of one geometry, each covering what it claims.
// An unknown format passes here; the copy itself rejects it as unsupported.
tez_err validate_image_copy(const tez_image* src, const tez_image* dst)
{
    if (!src || !dst || !src->data || !dst->data) TEZ_RAISE(tez_err_invalid_argument);
    // Strides may differ, but these three may not: the copy takes its row lengths and row counts
    // from src and applies them to dst.
    if (src->width != dst->width || src->height != dst->height || src->format != dst->format)
        TEZ_RAISE(tez_err_invalid_argument);
    if (tez_image_format_is_known(src->format) && !(tez_image_is_readable(src) && tez_image_is_readable(dst)))
        TEZ_RAISE(tez_err_invalid_argument);
    return tez_success;
}

// `rows` rows of `bytes` bytes, each record stepping by its own stride.
void copy_rows(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, int32_t rows, size_t bytes)
{
    // memmove keeps overlapping rows defined, as when src and dst are the same record, a pair that
    // validate_image_copy lets through.
    for (int32_t y = 0; y < rows; ++y) std::memmove(dst + y * dst_stride, src + y * src_stride, bytes);
}

}  // namespace

// Finds the U and V bytes that start chroma row r, which serves luma rows 2r and 2r + 1, and the
// step from one sample to the next. Formats other than nv12 and nv21 are laid out as yv12, and r
// is not checked, so callers must pass a 4:2:0 image and a row within its chroma.
chroma_row_t chroma_row(const tez_image* image, int32_t r)
{
    const size_t stride = static_cast<size_t>(image->stride);
    uint8_t* plane = image->data + static_cast<size_t>(image->height) * stride;
    switch (image->format) {
    case tez_image_format_nv12: return {plane + r * stride, plane + r * stride + 1, 2};
    case tez_image_format_nv21: return {plane + r * stride + 1, plane + r * stride, 2};
    default: {  // yv12: the V plane follows a quarter of the luma plane after U
        uint8_t* v_plane = plane + (static_cast<size_t>(image->height) * stride) / 4;
        // Multiplying before halving keeps odd strides exact: with stride 641, row 3 starts at
        // 1923 / 2 = 961, where three steps of 641 / 2 = 320 would give 960.
        const size_t offset = (static_cast<size_t>(r) * stride) / 2;
        return {plane + offset, v_plane + offset, 1};
    }
    }
}

extern "C" {

// Fills in the record and allocates its block, which tez_image_destroy releases. The record must
// arrive with null data, so a fresh one has to be zeroed first. The rotation is stored last, so a
// failed create leaves that field as it was, while width, height and format may already be
// overwritten.
tez_err tez_image_create(tez_image* image, int32_t width, int32_t height, int32_t stride, int32_t format,
                         int32_t rotation)
{
    if (!image) TEZ_RAISE(tez_err_invalid_argument);
    if (image->data) TEZ_RAISE(tez_err_invalid_argument);
    // Negative sizes and blocks beyond 32 bits cannot be described by the record.
    if (width < 0 || height < 0) TEZ_RAISE(tez_err_invalid_argument);
    image->width = width;
    image->height = height;
    image->format = format;
    int64_t row = row_size_in_bytes(format, width);
    if (row < 0) {
        image->size = 0xFFFFFFFFu;
        TEZ_RAISE(tez_err_not_supported);
    }
    // A stride below 1 asks for the row rounded up to a multiple of 16, and a positive one shorter
    // than the row is raised to it. For a gray image 100 wide, stride 0 gives 112, 50 gives 100
    // and 128 stays 128.
    int64_t real_stride = stride < 1 ? (row + 15) / 16 * 16 : stride <= row ? row : stride;
    // A stride too large for int32_t goes in as -1, which the size function refuses, so the
    // narrowing cast below cannot cut it off.
    int64_t size = tez_image_required_size(format, width, height, real_stride > INT32_MAX ? -1 : int32_t(real_stride));
    if (size < 0) TEZ_RAISE(tez_err_invalid_argument);
    image->stride = static_cast<int32_t>(real_stride);
    image->size = static_cast<uint32_t>(size);
    TEZ_CHECK_ALLOC(image->data = (uint8_t*)tez_malloc_aligned(image->size, 0x1000));
    image->rotation = rotation;
    return tez_success;
}

tez_err tez_image_recreate(tez_image* image, int32_t width, int32_t height, int32_t stride, int32_t format)
{
    if (!image) TEZ_RAISE(tez_err_invalid_argument);
    // A stride below 1 accepts whatever stride the present block has. A kept block also keeps its
    // old pixels.
    if (image->data && image->width == width && image->height == height && image->format == format &&
        (stride < 1 || stride == image->stride))
        return tez_success;
    int32_t rotation = image->rotation;
    // The old block is released before the new one is requested, so a failing create leaves the
    // record without its former pixels.
    tez_free_aligned(image->data);
    // Zeroing makes data null, as tez_image_create demands. The rotation is put back at once so
    // that it survives even a failed create.
    std::memset(image, 0, sizeof *image);
    image->rotation = rotation;
    TEZ_CHECK(tez_image_create(image, width, height, stride, format, image->rotation));
    return tez_success;
}

void tez_image_destroy(tez_image* image)
{
    if (!image) return;
    tez_free_aligned(image->data);
    std::memset(image, 0, sizeof *image);
}

tez_err tez_image_copy(const tez_image* src, tez_image* dst)
{
    TEZ_CHECK(validate_image_copy(src, dst));
    const int32_t w = src->width, h = src->height;
    const size_t ss = static_cast<size_t>(src->stride), ds = static_cast<size_t>(dst->stride);
    switch (src->format) {
    case tez_image_format_gray: copy_rows(dst->data, ds, src->data, ss, h, w); break;
    case tez_image_format_rgba32: copy_rows(dst->data, ds, src->data, ss, h, 4 * size_t(w)); break;
    case tez_image_format_yuy2: copy_rows(dst->data, ds, src->data, ss, h, 2 * size_t(w)); break;
    case tez_image_format_nv12:
    case tez_image_format_nv21:
        copy_rows(dst->data, ds, src->data, ss, h, w);
        // Interleaved chroma takes h / 2 rows of w / 2 two-byte pairs: 640 x 480 copies 240 rows
        // of 640 bytes.
        copy_rows(image_row(dst, h), ds, image_row(src, h), ss, h / 2, size_t(w / 2) * 2);
        break;
    case tez_image_format_yv12:
        copy_rows(dst->data, ds, src->data, ss, h, w);
        // Chroma rows addressed as the converters address them, so that odd
        // strides agree too.
        for (int32_t r = 0; r < h / 2; ++r) {
            chroma_row_t s = chroma_row(src, r), d = chroma_row(dst, r);
            std::memmove(d.u, s.u, w / 2);
            std::memmove(d.v, s.v, w / 2);
        }
        break;
    default: TEZ_RAISE(tez_err_not_supported);
    }
    dst->rotation = src->rotation;
    return tez_success;
}

// Gives dst a block of its own with src's pixels. The same record on both sides is refused, and
// dst must be zeroed or hold a valid image, because tez_image_recreate reads its fields and may
// free its block.
tez_err tez_image_clone(const tez_image* src, tez_image* dst)
{
    if (!src || !src->data || !dst || src == dst) TEZ_RAISE(tez_err_invalid_argument);
    if (tez_image_format_is_known(src->format) && !tez_image_is_readable(src)) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(tez_image_recreate(dst, src->width, src->height, src->stride, src->format));
    TEZ_CHECK(tez_image_copy(src, dst));
    return tez_success;
}

int32_t tez_image_get_bits_per_pixel(const tez_image* image)
{
    // A 4:2:0 pixel averages 12 bits: 8 of luma plus a quarter of the 16 chroma bits that four
    // pixels share.
    static const int32_t bits[] = {12, 12, 8, 32, 16, 12};
    if (!image) return tez_err_invalid_argument;
    return tez_image_format_is_known(image->format) ? bits[image->format] : tez_err_not_supported;
}

int32_t tez_image_get_channel(const tez_image* image)
{
    const int32_t bits = tez_image_get_bits_per_pixel(image);
    // The division drops the fraction, so the 12-bit formats give 1, as gray does; yuy2 gives 2
    // and rgba32 gives 4.
    return bits > 0 ? bits / 8 : 0;
}

}  // extern "C"
