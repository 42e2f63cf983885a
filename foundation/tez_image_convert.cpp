// Format conversions: one interface of six slots per source format; every
// conversion between two non-rgba32 formats goes through rgba32.
#include <cstring>

#include "foundation/tez_image_internal.h"
#include "foundation/tez_internal.h"

namespace {

// Converts images between pixel formats. A tez_image_convert_to_ function checks src, shapes dst
// through tez_image_recreate, picks the source format's row in kInterfaces and calls the slot for
// its target; the converter there checks both records again and works row by row. Slots are filled
// for equal formats and for pairs with rgba32 on one side, and the others answer
// tez_err_not_supported. A caller therefore gets from nv12 to gray in two calls, with an rgba32
// image between them.
typedef tez_err (*converter_fn)(const tez_image* src, tez_image* dst);

// One table row, with a slot per target format. The initialisers below fill the slots by position,
// so reordering or adding a slot means changing all six rows. The slot order is not the row order:
// nv21 is the second slot but the last row.
struct converter_interface_t {
    converter_fn to_nv12;
    converter_fn to_nv21;
    converter_fn to_yv12;
    converter_fn to_gray;
    converter_fn to_rgba;
    converter_fn to_yuy2;
};

// Indexed by source format.
const converter_interface_t kInterfaces[] = {
    /* nv12 */ {tez_image_copy, tez_image_convert_unsupported, tez_image_convert_unsupported,
                tez_image_convert_unsupported, tez_image_nv12_to_rgba, tez_image_convert_unsupported},
    /* yv12 */ {tez_image_convert_unsupported, tez_image_convert_unsupported, tez_image_copy,
                tez_image_convert_unsupported, tez_image_yv12_to_rgba, tez_image_convert_unsupported},
    /* gray */ {tez_image_convert_unsupported, tez_image_convert_unsupported, tez_image_convert_unsupported,
                tez_image_copy, tez_image_gray_to_rgba, tez_image_convert_unsupported},
    /* rgba32 */ {tez_image_rgba_to_nv12, tez_image_rgba_to_nv21, tez_image_rgba_to_yv12, tez_image_rgba_to_gray,
                  tez_image_copy, tez_image_rgba_to_yuy2},
    /* yuy2 */ {tez_image_convert_unsupported, tez_image_convert_unsupported, tez_image_convert_unsupported,
                tez_image_convert_unsupported, tez_image_yuy2_to_rgba, tez_image_copy},
    /* nv21 */ {tez_image_convert_unsupported, tez_image_copy, tez_image_convert_unsupported,
                tez_image_convert_unsupported, tez_image_nv21_to_rgba, tez_image_convert_unsupported},
};

tez_err get_interface(int32_t format, const converter_interface_t** interface)
{
    // This test guards the array index below, so a new format needs its row in kInterfaces before
    // it may count as known.
    if (!tez_image_format_is_known(format)) TEZ_RAISE(tez_err_not_supported);
    *interface = &kInterfaces[format];
    return tez_success;
}

// Makes `dst` an image of src's size in `format`, keeping its block when it
// already has that geometry.
tez_err validate_image_format_conversion(const tez_image* src, tez_image* dst, int32_t format)
{
    // The same record on both sides would be freed before it is read.
    if (!src || !src->data || !dst || src == dst) TEZ_RAISE(tez_err_invalid_argument);
    if (!tez_image_is_readable(src)) TEZ_RAISE(tez_err_invalid_argument);
    // Stride 0 lets a fitting dst keep its own stride and gives a new block rows rounded up to 16
    // bytes. dst's rotation survives this step; src's rotation reaches dst only where the slot is
    // tez_image_copy, since the other converters do not touch it.
    TEZ_CHECK(tez_image_recreate(dst, src->width, src->height, 0, format));
    // A kept destination must cover what it claims.
    if (!tez_image_is_readable(dst)) TEZ_RAISE(tez_err_invalid_argument);
    return tez_success;
}

// Converters are exported, so each checks its own pair of records.
bool is_converter_pair(const tez_image* src, int32_t src_format, const tez_image* dst, int32_t dst_format)
{
    // Sizes must match because the loops take their bounds from dst and read src by them. Strides
    // are free to differ, as rows are addressed through each record separately.
    return src != dst && tez_image_is_readable(src) && tez_image_is_readable(dst) && src->format == src_format &&
           dst->format == dst_format && src->width == dst->width && src->height == dst->height;
}

// nv12, nv21, yv12: each 2 x 2 block shares the chroma of its chroma row.
void yuv420_to_rgba(const tez_image* src, tez_image* dst)
{
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* luma = image_row(src, y);
        // Luma rows 2 and 3 both read chroma row 1. chroma_row hides the layout, so one loop
        // serves all three formats.
        const chroma_row_t c = chroma_row(src, y / 2);
        uint8_t* out = image_row(dst, y);
        yuv420_row_to_rgba(out, luma, c, dst->width);
    }
}

// Two rows at a time: the lumas of the even row and the chroma of each pair's
// left pixel, then the lumas of the odd row.
void rgba_to_yuv420(const tez_image* src, tez_image* dst)
{
    // Each pass also writes row y + 1, so the height must be even: with 480 rows the last pass
    // starts at 478 and ends on 479. The exported converters assert this before they call.
    for (int32_t y = 0; y < dst->height; y += 2) {
        const uint8_t* in = image_row(src, y);
        rgba_row_to_luma(image_row(dst, y), in, dst->width, kVideoLuma);
        const chroma_row_t c = chroma_row(dst, y / 2);
        rgba_row_to_chroma(c, in, dst->width);
        rgba_row_to_luma(image_row(dst, y + 1), image_row(src, y + 1), dst->width, kVideoLuma);
    }
}

}  // namespace

extern "C" {

// Fills the table slots that have no direct conversion, so that a slot can be called without a
// null test.
tez_err tez_image_convert_unsupported(const tez_image*, tez_image*) { TEZ_RAISE(tez_err_not_supported); }

// Writes into an rgba32 record that must already have its block and src's size; nothing is
// allocated here. The format check matters because yuv420_to_rgba reads the chroma layout from
// src->format and does not verify it.
tez_err tez_image_nv12_to_rgba(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_nv12, dst, tez_image_format_rgba32))
        TEZ_RAISE(tez_err_invalid_argument);
    // Chroma is stored once per 2 x 2 block, so an odd width or height would leave a column or row
    // without a full block.
    TEZ_ASSERT(is_even(src->width) && is_even(src->height));
    yuv420_to_rgba(src, dst);
    return tez_success;
}

// Shares its loop with nv12. Admitting nv21 makes chroma_row take V from the first byte of a pair
// and U from the second.
tez_err tez_image_nv21_to_rgba(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_nv21, dst, tez_image_format_rgba32))
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_ASSERT(is_even(src->width) && is_even(src->height));
    yuv420_to_rgba(src, dst);
    return tez_success;
}

// Here chroma_row points into two separate planes with a step of 1, and the shared loop needs no
// change for it.
tez_err tez_image_yv12_to_rgba(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_yv12, dst, tez_image_format_rgba32))
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_ASSERT(is_even(src->width) && is_even(src->height));
    yuv420_to_rgba(src, dst);
    return tez_success;
}

tez_err tez_image_yuy2_to_rgba(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_yuy2, dst, tez_image_format_rgba32))
        TEZ_RAISE(tez_err_invalid_argument);
    // In yuy2 two neighbouring pixels share one U and one V, so the width must be even. Rows do
    // not depend on each other, so an odd height is accepted.
    TEZ_ASSERT(is_even(src->width));
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* in = image_row(src, y);
        uint8_t* out = image_row(dst, y);
        yuy2_row_to_rgba(out, in, dst->width);
    }
    return tez_success;
}

tez_err tez_image_gray_to_rgba(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_gray, dst, tez_image_format_rgba32))
        TEZ_RAISE(tez_err_invalid_argument);
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* in = image_row(src, y);
        uint8_t* out = image_row(dst, y);
        for (int32_t x = 0; x < dst->width; ++x) {
            // The gray value is copied unscaled into the three colour bytes and the fourth is set
            // to 255: 200 becomes 200, 200, 200, 255.
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
            out[4 * x + 3] = 255;
        }
    }
    return tez_success;
}

// Fills the luma plane and the interleaved chroma of an existing nv12 record. The fourth byte of
// an rgba32 pixel has no place in the target, so a round trip cannot restore it.
tez_err tez_image_rgba_to_nv12(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_rgba32, dst, tez_image_format_nv12))
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_ASSERT(is_even(src->width) && is_even(src->height));
    rgba_to_yuv420(src, dst);
    return tez_success;
}

tez_err tez_image_rgba_to_nv21(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_rgba32, dst, tez_image_format_nv21))
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_ASSERT(is_even(src->width) && is_even(src->height));
    // The loop is the one nv12 uses; the swapped U and V positions come from dst->format through
    // chroma_row.
    rgba_to_yuv420(src, dst);
    return tez_success;
}

tez_err tez_image_rgba_to_yv12(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_rgba32, dst, tez_image_format_yv12))
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_ASSERT(is_even(src->width) && is_even(src->height));
    // The chroma samples land in two planes because chroma_row returns separate U and V pointers
    // for this format.
    rgba_to_yuv420(src, dst);
    return tez_success;
}

tez_err tez_image_rgba_to_yuy2(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_rgba32, dst, tez_image_format_yuy2))
        TEZ_RAISE(tez_err_invalid_argument);
    // Pixels are packed in pairs of four bytes, so the width has to be even while the height may
    // be odd.
    TEZ_ASSERT(is_even(src->width));
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* in = image_row(src, y);
        uint8_t* out = image_row(dst, y);
        rgba_row_to_yuy2(out, in, dst->width);
    }
    return tez_success;
}

tez_err tez_image_rgba_to_gray(const tez_image* src, tez_image* dst)
{
    if (!is_converter_pair(src, tez_image_format_rgba32, dst, tez_image_format_gray))
        TEZ_RAISE(tez_err_invalid_argument);
    // Uses kFullRangeGray where the 4:2:0 targets use kVideoLuma, so the result should not be
    // taken for the luma plane of an nv12 conversion. No pixels share data here, hence no evenness
    // check.
    for (int32_t y = 0; y < dst->height; ++y) rgba_row_to_luma(image_row(dst, y), image_row(src, y), dst->width, kFullRangeGray);
    return tez_success;
}

// The six conversions differ only in the target format and the slot they
// call; a failure destroys the destination so that no half-written record
// is left behind.
#define TEZ_IMAGE_CONVERT_TO(name, format_name, slot)                                                      \
    tez_err tez_image_convert_to_##name(const tez_image* src, tez_image* dst)                              \
    {                                                                                                       \
        const converter_interface_t* interface = nullptr;                                                   \
        tez_err err;                                                                                        \
        if ((err = validate_image_format_conversion(src, dst, tez_image_format_##format_name)) != tez_success) \
            TEZ_LOG_EXCEPTION_FROM(err, "validate_image_format_conversion(src, dst, tez_image_format_" #format_name ")"); \
        else if ((err = get_interface(src->format, &interface)) != tez_success)                             \
            TEZ_LOG_EXCEPTION_FROM(err, "get_interface(src->format, &interface)");                          \
        else if ((err = interface->to_##slot(src, dst)) != tez_success)                                     \
            TEZ_LOG_EXCEPTION_FROM(err, "interface->to_" #slot "(src, dst)");                               \
        if (err != tez_success && dst && dst != src) tez_image_destroy(dst);                                \
        return err;                                                                                         \
    }

// Each expansion stops at its first failing step, logs that step and then destroys dst, including
// a block the caller had in it. When dst is src the destroy is skipped, so a refused
// self-conversion leaves the source intact. The format and slot names are separate arguments
// because they differ for rgba32, whose slot is to_rgba.
TEZ_IMAGE_CONVERT_TO(nv12, nv12, nv12)
TEZ_IMAGE_CONVERT_TO(nv21, nv21, nv21)
TEZ_IMAGE_CONVERT_TO(yv12, yv12, yv12)
TEZ_IMAGE_CONVERT_TO(gray, gray, gray)
TEZ_IMAGE_CONVERT_TO(rgba, rgba32, rgba)
TEZ_IMAGE_CONVERT_TO(yuy2, yuy2, yuy2)

#undef TEZ_IMAGE_CONVERT_TO

tez_err tez_image_convert(const tez_image* src, tez_image* dst, int32_t format)
{
    switch (format) {
    case tez_image_format_nv12: return tez_image_convert_to_nv12(src, dst);
    case tez_image_format_yv12: return tez_image_convert_to_yv12(src, dst);
    case tez_image_format_gray: return tez_image_convert_to_gray(src, dst);
    case tez_image_format_rgba32: return tez_image_convert_to_rgba(src, dst);
    case tez_image_format_yuy2: return tez_image_convert_to_yuy2(src, dst);
    case tez_image_format_nv21: return tez_image_convert_to_nv21(src, dst);
    // An unknown target returns before either record is touched, so dst keeps its pixels here,
    // whereas a failure inside the functions above destroys it.
    default: return tez_err_not_supported;
    }
}

}  // extern "C"
