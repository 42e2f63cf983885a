// The tez_image record: creation, re-creation and destruction of its block.
#include <cstring>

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
    case tez_image_format_rgba32: return 4 * static_cast<int64_t>(width);
    case tez_image_format_yuy2: return 2 * static_cast<int64_t>(width);
    default: return -1;
    }
}

}  // namespace

extern "C" {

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
    int64_t real_stride = stride < 1 ? (row + 15) / 16 * 16 : stride <= row ? row : stride;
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
    if (image->data && image->width == width && image->height == height && image->format == format &&
        (stride < 1 || stride == image->stride))
        return tez_success;
    int32_t rotation = image->rotation;
    tez_free_aligned(image->data);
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

}  // extern "C"
