// Resizes and crops of 8-bit planes in Q10 fixed point: nearest neighbour and
// bilinear, and the bilinear crop of 1-, 2- and 4-byte pixel layouts.
#include <algorithm>
#include <cstring>

#include "foundation/tez_internal.h"
#include "foundation/tez_resample_internal.h"

namespace {

// Fixed to int64_t so that 32-bit and 64-bit arguments can be mixed, which std::max would reject.
inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// One output row of the nearest-neighbour resize, two pixels per step.
void resize_row_nn(uint8_t* out, int32_t dst_w, const uint8_t* row, int64_t sx)
{
    int64_t pos = 0;
    int32_t i = 0;
    // sx is truncated, so the last position stays below src_w << 10 and no read passes the row.
    // From 5 to 3 pixels sx is 1706, and positions 0, 1706 and 3412 pick columns 0, 1 and 3.
    for (; i + 1 < dst_w; i += 2) {
        out[i] = row[pos >> 10];
        out[i + 1] = row[(pos + sx) >> 10];
        pos += 2 * sx;
    }
    // An odd width leaves one pixel over, and pos already stands at it.
    if (i < dst_w) out[i] = row[pos >> 10];
}

// One output row of the bilinear resize between rows r0 and r1.
void resize_row_bi(uint8_t* out, int32_t dst_w, const uint8_t* r0, const uint8_t* r1, int32_t src_w, int64_t sx,
                   int32_t wy)
{
    int64_t pos = 0;
    for (int32_t i = 0; i < dst_w; ++i, pos += sx) {
        int32_t x0 = static_cast<int32_t>(pos >> 10);
        int32_t wx = static_cast<int32_t>(pos & 1023);
        // The last output pixel is its own right neighbour, and the others are held to the last
        // source column. From 2 to 4 pixels the step is 512, so pixel 2 sits on column 1 and has
        // to reuse it.
        int32_t x1 = i == dst_w - 1 ? x0 : std::min(x0 + 1, src_w - 1);
        out[i] = tez_bilinear_q10(r0[x0], r0[x1], r1[x0], r1[x1], wx, wy);
    }
}

bool plane_args_valid(const uint8_t* dst, int32_t dst_w, int32_t dst_h, const uint8_t* src, int32_t src_w,
                      int32_t src_h)
{
    // Positive sizes are needed because the steps divide by the destination size and the clamps
    // use size - 1. Strides are not checked here.
    return dst && src && dst_w > 0 && dst_h > 0 && src_w > 0 && src_h > 0;
}

bool rect_nonempty(const tez_rect* r)
{
    // crop_span_nn divides by hi - lo, so the nearest-neighbour crop has to pass this test first.
    return r->right > r->left && r->bottom > r->top;
}

// Range [begin, end) of destination columns (or rows) that the
// nearest-neighbour crop fills, for a crop from lo to hi of a source extent.
// A crop that starts beyond the source fills nothing.
void crop_span_nn(int32_t lo, int32_t hi, int32_t src_extent, int32_t dst_extent, int64_t* begin, int64_t* end)
{
    int64_t extent = static_cast<int64_t>(hi) - lo;
    // A crop from -10 to 30 of 20 source columns into 80 has an extent of 40: begin is 10 * 80 /
    // 40 = 20 and end is 19 * 80 / 40 + 20 + 1 = 59, so columns 20 to 58 are filled. If hi is 0 or
    // less, begin reaches at least dst_extent and the span is empty.
    int64_t first = max64(lo, 0);
    *begin = (max64(-static_cast<int64_t>(lo), 0) * dst_extent) / extent;
    *end = min64(dst_extent, ((min64(hi, src_extent - 1) - first) * dst_extent) / extent + *begin + 1);
    // Needed because the division truncates towards zero: with lo equal to src_extent the small
    // negative quotient can become 0, and the + 1 would then let one column read past the source.
    if (first >= src_extent) *end = *begin;
}

// Bytes per pixel of the formats the colour crop reads, or 0.
int32_t crop_bytes_per_pixel(int32_t format)
{
    // The result is both the pixel step in bytes and the support test: crop_resize_RGB turns 0
    // into tez_err_not_supported.
    switch (format) {
    case tez_image_format_gray: return 1;
    case tez_image_format_yuy2: return 2;
    case tez_image_format_rgba32: return 4;
    default: return 0;
    }
}

}  // namespace

tez_err resize_grayimage_nn(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                            int32_t src_w, int32_t src_h, int32_t src_stride)
{
    if (!plane_args_valid(dst, dst_w, dst_h, src, src_w, src_h)) return tez_err_invalid_argument;
    // A stride of 0 means tightly packed rows. The other resizes and crops here use their strides
    // as given.
    if (src_stride == 0) src_stride = src_w;
    if (dst_stride == 0) dst_stride = dst_w;
    int64_t sx = tez_q10_step(src_w, dst_w), sy = tez_q10_step(src_h, dst_h);
    int64_t ypos = 0;
    for (int32_t j = 0; j < dst_h; ++j, ypos += sy) {
        const uint8_t* row = src + (ypos >> 10) * src_stride;
        resize_row_nn(dst + static_cast<ptrdiff_t>(j) * dst_stride, dst_w, row, sx);
    }
    return tez_success;
}

void tez_resize_bi_direct(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                          int32_t src_w, int32_t src_h, int32_t src_stride)
{
    int64_t sx = tez_q10_step(src_w, dst_w), sy = tez_q10_step(src_h, dst_h);
    int64_t ypos = 0;
    for (int32_t j = 0; j < dst_h; ++j, ypos += sy) {
        int32_t y0 = static_cast<int32_t>(ypos >> 10);
        // The low 10 bits are the weight of the lower row in 1/1024: position 1706 is row 1 with
        // weight 682.
        int32_t wy = static_cast<int32_t>(ypos & 1023);
        int32_t y1 = j == dst_h - 1 ? y0 : std::min(y0 + 1, src_h - 1);
        resize_row_bi(dst + static_cast<ptrdiff_t>(j) * dst_stride, dst_w, src + static_cast<ptrdiff_t>(y0) * src_stride,
                      src + static_cast<ptrdiff_t>(y1) * src_stride, src_w, sx, wy);
    }
}

bool tez_resize_bi_separable(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                             int32_t src_w, int32_t src_h, int32_t src_stride)
{
    // One block holds four arrays: src_w vertical sums, then dst_w entries each for x0, x1 and wx.
    // A single free releases them all.
    int32_t* buf = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * (static_cast<size_t>(src_w) + 3u * dst_w)));
    // Returns before dst is touched, so resize_grayimage_bi can start over with the direct form.
    if (!buf) return false;
    int32_t* vert = buf;
    int32_t* x0 = vert + src_w;
    int32_t* x1 = x0 + dst_w;
    int32_t* wx = x1 + dst_w;
    // Column plan, shared by every row.
    int64_t sx = tez_q10_step(src_w, dst_w), sy = tez_q10_step(src_h, dst_h);
    int64_t xpos = 0;
    // Columns blended into the vertical pass: an earlier pixel's right
    // neighbour may lie past the last pixel's, which keeps its own column.
    int32_t used = 0;
    for (int32_t i = 0; i < dst_w; ++i, xpos += sx) {
        x0[i] = static_cast<int32_t>(xpos >> 10);
        wx[i] = static_cast<int32_t>(xpos & 1023);
        x1[i] = i == dst_w - 1 ? x0[i] : std::min(x0[i] + 1, src_w - 1);
        // Bounds the vertical pass to columns that are read later. From 10 to 4 pixels the step is
        // 2560 and the last column is 7, so used is 8 and columns 8 and 9 are never blended.
        used = std::max(used, std::max(x0[i], x1[i]) + 1);
    }
    int64_t ypos = 0;
    for (int32_t j = 0; j < dst_h; ++j, ypos += sy) {
        int32_t y0 = static_cast<int32_t>(ypos >> 10);
        int32_t wy = static_cast<int32_t>(ypos & 1023), iy = 1024 - wy;
        int32_t y1 = j == dst_h - 1 ? y0 : std::min(y0 + 1, src_h - 1);
        const uint8_t* r0 = src + static_cast<ptrdiff_t>(y0) * src_stride;
        const uint8_t* r1 = src + static_cast<ptrdiff_t>(y1) * src_stride;
        // The sums stay unrounded at up to 255 * 1024. The horizontal pass multiplies by another
        // 1024 in total, which still fits 32 bits, and its shift by 20 removes both scales at
        // once. Rounding here would break the equality with the direct form.
        for (int32_t x = 0; x < used; ++x) vert[x] = iy * r0[x] + wy * r1[x];
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dst_stride;
        for (int32_t i = 0; i < dst_w; ++i)
            out[i] = static_cast<uint8_t>(((1024 - wx[i]) * vert[x0[i]] + wx[i] * vert[x1[i]]) >> 20);
    }
    tez_free(buf);
    return true;
}

tez_err resize_grayimage_bi(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride, const uint8_t* src,
                            int32_t src_w, int32_t src_h, int32_t src_stride)
{
    if (!plane_args_valid(dst, dst_w, dst_h, src, src_w, src_h)) return tez_err_invalid_argument;
    // Without memory for the row buffers the direct form gives the same result.
    if (!tez_resize_bi_separable(dst, dst_w, dst_h, dst_stride, src, src_w, src_h, src_stride))
        tez_resize_bi_direct(dst, dst_w, dst_h, dst_stride, src, src_w, src_h, src_stride);
    return tez_success;
}

tez_err crop_resize_grayimage_nn(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                 const tez_rect* rect, uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride)
{
    if (!plane_args_valid(dst, dst_w, dst_h, src, src_w, src_h) || !rect || !rect_nonempty(rect) ||
        dst_stride < dst_w)
        return tez_err_invalid_argument;
    // The loops below write only the covered span, so this supplies the zeros around it. It also
    // clears the padding between rows, so dst must hold dst_stride * dst_h bytes, and the stride
    // must be at least dst_w.
    std::memset(dst, 0, static_cast<size_t>(dst_stride) * dst_h);
    int64_t sx = tez_q10_step(static_cast<int64_t>(rect->right) - rect->left, dst_w);
    int64_t sy = tez_q10_step(static_cast<int64_t>(rect->bottom) - rect->top, dst_h);
    int64_t i0, i1, j0, j1;
    crop_span_nn(rect->left, rect->right, src_w, dst_w, &i0, &i1);
    crop_span_nn(rect->top, rect->bottom, src_h, dst_h, &j0, &j1);
    // Source positions count from the first pixel inside the source, not from the crop's edge; row
    // j0 and column i0 therefore start at offset 0.
    int64_t first_x = max64(rect->left, 0), first_y = max64(rect->top, 0);
    for (int64_t j = j0; j < j1; ++j) {
        const uint8_t* row = src + (first_y + (((j - j0) * sy) >> 10)) * src_stride + first_x;
        uint8_t* out = dst + j * dst_stride;
        int64_t pos = 0;
        for (int64_t i = i0; i < i1; ++i, pos += sx) out[i] = row[pos >> 10];
    }
    return tez_success;
}

tez_err crop_resize_grayimage_bi(const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride,
                                 const tez_rect* rect, uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride)
{
    if (!plane_args_valid(dst, dst_w, dst_h, src, src_w, src_h) || !rect || !rect_nonempty(rect))
        return tez_err_invalid_argument;
    int64_t sx = tez_q10_step(static_cast<int64_t>(rect->right) - rect->left, dst_w);
    int64_t sy = tez_q10_step(static_cast<int64_t>(rect->bottom) - rect->top, dst_h);
    int64_t ypos = 0;
    for (int32_t j = 0; j < dst_h; ++j, ypos += sy) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dst_stride;
        // Samples outside the source are 0; neighbours past its last row or
        // column repeat that row or column.
        int64_t y = rect->top + (ypos >> 10);
        // Must come before the row pointers are formed. A crop from 8 to 12 of 10 source rows into
        // 4 rows samples rows 8 and 9 and zeroes the other two. Only dst_w bytes are written, so
        // padding keeps its content.
        if (y < 0 || y >= src_h) {
            std::memset(out, 0, static_cast<size_t>(dst_w));
            continue;
        }
        int32_t wy = static_cast<int32_t>(ypos & 1023);
        int64_t y1 = j == dst_h - 1 ? y : min64(y + 1, src_h - 1);
        const uint8_t* r0 = src + y * src_stride;
        const uint8_t* r1 = src + y1 * src_stride;
        int64_t xpos = 0;
        for (int32_t i = 0; i < dst_w; ++i, xpos += sx) {
            int64_t x = rect->left + (xpos >> 10);
            if (x < 0 || x >= src_w) {
                out[i] = 0;
                continue;
            }
            int32_t wx = static_cast<int32_t>(xpos & 1023);
            int64_t x1 = i == dst_w - 1 ? x : min64(x + 1, src_w - 1);
            out[i] = tez_bilinear_q10(r0[x], r0[x1], r1[x], r1[x1], wx, wy);
        }
    }
    return tez_success;
}

tez_err crop_resize_RGB(tez_image* dst, const tez_image* src, const tez_rect* rect)
{
    if (!dst || !src || !rect) return tez_err_invalid_argument;
    // The format is judged before anything else about the images, so an unsupported one is
    // reported as such even if the source is also unreadable. The destination's own format field
    // is neither read nor changed.
    const int32_t n = crop_bytes_per_pixel(src->format);
    if (n == 0) return tez_err_not_supported;
    if (!tez_image_is_readable(src) || src->width <= 0 || src->height <= 0 || !rect_nonempty(rect) || !dst->data ||
        dst->width <= 0 || dst->height <= 0)
        return tez_err_invalid_argument;
    // The destination takes the source's pixel layout at its own geometry.
    int64_t need = tez_image_required_size(src->format, dst->width, dst->height, dst->stride);
    // This bounds all the writes below: the destination buffer must hold the whole image at its
    // own stride, and a negative size counts as failure.
    if (need < 0 || need > static_cast<int64_t>(dst->size)) return tez_err_invalid_argument;

    // Bytes 0..2 of each pixel; with 1- and 2-byte pixels the bytes past the
    // pixel would be overwritten by the next pixel's, so only the pixel's own
    // bytes are blended (and nothing is written past a row).
    const int32_t channels = std::min(n, 3);
    int64_t sx = tez_q10_step(static_cast<int64_t>(rect->right) - rect->left, dst->width);
    int64_t sy = tez_q10_step(static_cast<int64_t>(rect->bottom) - rect->top, dst->height);
    int64_t ypos = 0;
    for (int32_t j = 0; j < dst->height; ++j, ypos += sy) {
        uint8_t* out = dst->data + static_cast<ptrdiff_t>(j) * dst->stride;
        int64_t y = rect->top + (ypos >> 10);
        int32_t wy = static_cast<int32_t>(ypos & 1023);
        bool row_inside = y >= 0 && y < src->height;
        // Unlike in the gray crop, the last output row still blends with the next source row; only
        // the source's last row is paired with itself.
        int64_t y1 = y + 1 >= src->height ? y : y + 1;
        // The null pointers are never read, because the pixel loop tests row_inside first.
        const uint8_t* r0 = row_inside ? src->data + y * src->stride : nullptr;
        const uint8_t* r1 = row_inside ? src->data + y1 * src->stride : nullptr;
        int64_t xpos = 0;
        for (int32_t i = 0; i < dst->width; ++i, xpos += sx) {
            uint8_t* px = out + static_cast<ptrdiff_t>(i) * n;
            int64_t x = rect->left + (xpos >> 10);
            if (!row_inside || x < 0 || x >= src->width) {
                // With 4-byte pixels byte 3 is left alone here and in the blend, so it keeps what
                // the destination held.
                for (int32_t c = 0; c < channels; ++c) px[c] = 0;
                continue;
            }
            int32_t wx = static_cast<int32_t>(xpos & 1023);
            // Byte offsets of the pixel and its right neighbour: with n = 4 and x = 5 they are 20
            // and 24, or both 20 if the source is 6 wide.
            int64_t a = x * n, b = min64(x + 1, src->width - 1) * n;
            for (int32_t c = 0; c < channels; ++c)
                px[c] = tez_bilinear_q10(r0[a + c], r0[b + c], r1[a + c], r1[b + c], wx, wy);
        }
    }
    return tez_success;
}
