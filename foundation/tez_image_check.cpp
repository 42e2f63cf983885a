// Geometry checks of caller-supplied image records.
#include "foundation/tez_internal.h"

// Works out how many bytes an image geometry needs and whether a record covers them. The required
// size, or -1 for a geometry that cannot be described, is compared with the size the record
// claims; the block itself is not measured. Empty images count as readable, and a separate check
// rules them out.
int64_t tez_image_required_size(int32_t format, int32_t width, int32_t height, int32_t stride)
{
    if (width < 0 || height < 0 || stride < 0) return -1;
    int64_t row_bytes;
    switch (format) {
    case tez_image_format_nv12:
    case tez_image_format_yv12:
    case tez_image_format_gray:
    case tez_image_format_nv21: row_bytes = width; break;
    case tez_image_format_rgba32: row_bytes = 4 * static_cast<int64_t>(width); break;
    case tez_image_format_yuy2: row_bytes = 2 * static_cast<int64_t>(width); break;
    default: return -1;
    }
    if (stride < row_bytes) return -1;
    int64_t plane = static_cast<int64_t>(height) * stride;
    // The 4:2:0 formats add half a plane of chroma: 320 x 240 with stride 320 needs 76,800 +
    // 38,400 = 115,200 bytes.
    int64_t size = format == tez_image_format_gray || format == tez_image_format_rgba32 ||
                           format == tez_image_format_yuy2
                       ? plane
                       : (3 * plane) / 2;
    if (size > UINT32_MAX) return -1;
    return size;
}

tez_bool tez_image_is_readable(const tez_image* image)
{
    if (!image || !image->data) return tez_false;
    int64_t need = tez_image_required_size(image->format, image->width, image->height, image->stride);
    return need >= 0 && need <= static_cast<int64_t>(image->size) ? tez_true : tez_false;
}

tez_bool tez_image_has_pixels(const tez_image* image)
{
    return tez_image_is_readable(image) && image->width >= 1 && image->height >= 1 ? tez_true : tez_false;
}
