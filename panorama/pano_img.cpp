// The panorama image record: constructors, destructors, resampling, quarter
// turns, colour conversion and copies. Nothing here logs; every operation
// returns a panorama code.
#include "panorama/pano_img.h"

#include <cstring>

#include "foundation/kx_runtime.h"

// Creates, frees, copies, scales, turns and converts PanoImg records, whose block holds the pixel
// rows and, for NV12 and NV21, a chroma plane right behind height * stride bytes. Constructors
// check the geometry, clear the record, then allocate or borrow a block, and each kind of
// allocation needs its matching destroy call. Resizing, turning, converting and placed copies
// first check that the block covers the rows they touch, then step by stride, so padded rows are
// fine. They take their chroma limits from pano_img_chroma_grid, which counts the whole rows and
// pairs the block really holds.
static_assert(sizeof(PanoImg) == 32, "PanoImg is 32 bytes");

namespace {

constexpr uint32_t kMaxFormat = PANOIMG_FORMAT_RGBA;
// Two pages: rounding block + 8192 down to a page lands 4097 to 8192 bytes into the block, so the
// image still fits behind it.
constexpr int64_t kAlignedSlack = 8192;
constexpr uintptr_t kPageAlignment = 4096;
constexpr int64_t kKxWidthAlignment = 64;

bool is_nv(uint32_t format) { return format == PANOIMG_FORMAT_NV12 || format == PANOIMG_FORMAT_NV21; }

// Size checks of a constructor, made before the record is touched: a format
// above 5 passes here and is refused after the record was cleared.
int32_t check_geometry(uint32_t format, int32_t width, int32_t height, int32_t stride, int64_t* size)
{
    *size = 0;
    // Size stays 0 here; begin_record reports the format error later.
    if (format > kMaxFormat) return PANO_OK;
    int64_t min_stride = pano_img_min_stride(format, width);
    // A negative minimum means that one row would not fit an int32_t.
    if (min_stride < 0 || stride < min_stride) return PANO_ERR_ARGUMENT;
    *size = pano_img_table_size(format, height, stride);
    return *size < 0 ? PANO_ERR_ARGUMENT : PANO_OK;
}

// The shared opening of every constructor: the whole record cleared, then
// format and size filled; a format above 5 ends there.
int32_t begin_record(PanoImg* img, int32_t width, int32_t height, uint32_t format)
{
    // Any block the record still points to is forgotten, not freed, so destroy an old image before
    // reusing its record.
    std::memset(img, 0, sizeof *img);
    img->format = format;
    img->width = width;
    img->height = height;
    return format > kMaxFormat ? PANO_ERR_FORMAT : PANO_OK;
}

// The constructors' common part: the geometry checked, then the record
// cleared and given format, size, stride and block size by the format table.
int32_t open_record(PanoImg* img, int32_t width, int32_t height, uint32_t format, int32_t stride)
{
    int64_t size = 0;
    // A bad geometry leaves the record as it was, while an unknown format comes back with the
    // record cleared and its format, width and height set.
    if (check_geometry(format, width, height, stride, &size)) return PANO_ERR_ARGUMENT;
    if (int32_t code = begin_record(img, width, height, format)) return code;
    img->stride = stride;
    img->size = static_cast<int32_t>(size);
    return PANO_OK;
}

// The minimum stride, or -1 (refused by the geometry check) when unknown.
int32_t min_stride(uint32_t format, int32_t width)
{
    int64_t stride = pano_img_min_stride(format, width);
    return static_cast<int32_t>(stride);
}

// The device's pitch and size of an NV12 surface of this size, which must
// also hold a row of the record's own format.
int32_t device_layout(KxDevice* device, uint32_t format, int32_t width, int32_t height, int32_t* stride,
                      int64_t* size)
{
    uint32_t pitch = 0, bytes = 0;
    // The device is asked about NV12 whatever the record's format is, which is why the pitch is
    // compared with that format's own row below.
    if (device->GetSurface2DInfo(static_cast<uint32_t>(width), static_cast<uint32_t>(height), KX_FORMAT_NV12, &pitch,
                                 &bytes) != 0)
        return PANO_ERR_ARGUMENT;
    // The record keeps stride and size as int32_t.
    if (pitch > INT32_MAX || bytes > INT32_MAX) return PANO_ERR_ARGUMENT;
    if (format <= kMaxFormat && pitch < pano_img_min_stride(format, width)) return PANO_ERR_ARGUMENT;
    *stride = static_cast<int32_t>(pitch);
    *size = bytes;
    return PANO_OK;
}

// Gives a record's pixel operation its code: a null record -4, a missing
// block -3, a block too small for the plane -4.
int32_t plane_code(const PanoImg* img, int32_t bytes_per_pixel)
{
    if (!img) return PANO_ERR_ARGUMENT;
    if (!img->data) return PANO_ERR_NULL;
    return pano_img_plane_readable(img, bytes_per_pixel) ? PANO_OK : PANO_ERR_ARGUMENT;
}

// Copies row_bytes per row and leaves the destination's padding untouched. The two areas must not
// overlap, as memcpy requires.
void copy_rows(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t row_bytes,
               int32_t rows)
{
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<int64_t>(r) * dst_stride, src + static_cast<int64_t>(r) * src_stride,
                    static_cast<size_t>(row_bytes));
}

// Chroma rows share the luma stride and start right after the last full luma row, padding
// included.
uint8_t* chroma_plane(const PanoImg* img) { return img->data + static_cast<int64_t>(img->height) * img->stride; }

inline uint8_t* pixel(const PanoImg* img, int32_t x, int32_t y, int32_t bytes_per_pixel)
{
    return img->data + static_cast<int64_t>(y) * img->stride + static_cast<int64_t>(x) * bytes_per_pixel;
}

inline int32_t clamp_max(int32_t v, int32_t last) { return v > last ? last : v; }

inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

// Indexed by the format value. For NV12 and NV21 this counts luma alone; pano_img_table_size adds
// their chroma.
int32_t pano_img_bytes_per_pixel(uint32_t format)
{
    static const int32_t bpp[] = {1, 1, 1, 2, 3, 4};
    return format <= kMaxFormat ? bpp[format] : 0;
}

int64_t pano_img_min_stride(uint32_t format, int32_t width)
{
    // Multiplied in 64 bits so that a huge width is caught by the comparison instead of
    // overflowing.
    int64_t stride = static_cast<int64_t>(pano_img_bytes_per_pixel(format)) * width;
    return format > kMaxFormat || stride > INT32_MAX ? -1 : stride;
}

int64_t pano_img_table_size(uint32_t format, int32_t height, int32_t stride)
{
    if (format > kMaxFormat) return -1;
    int64_t size = static_cast<int64_t>(height) * stride;
    // Chroma adds half the luma size: 1080 rows of 1920 bytes give 2073600, then 3110400. An odd
    // height ends in half a chroma row, which pano_img_chroma_grid does not count.
    if (is_nv(format)) size = (3 * size) >> 1;
    return size > INT32_MAX ? -1 : size;
}

bool pano_img_plane_readable(const PanoImg* img, int32_t bytes_per_pixel)
{
    if (!img || !img->data || img->width < 1 || img->height < 1) return false;
    int64_t row = static_cast<int64_t>(img->width) * bytes_per_pixel;
    // The last row needs its pixels but not its padding. For 100 x 50 gray with stride 128, 49 *
    // 128 + 100 = 6372 bytes are enough.
    return img->stride >= row && static_cast<int64_t>(img->height - 1) * img->stride + row <= img->size;
}

// Gives the chroma rows and byte pairs that can be accessed, or zero for both if either is
// missing.
void pano_img_chroma_grid(const PanoImg* img, int32_t* rows, int32_t* pairs)
{
    int64_t luma = static_cast<int64_t>(img->height) * img->stride;
    // Height 5 and stride 6 give an NV12 size of 45, of which 30 is luma. The 15 bytes left make 2
    // full rows, fewer than the 3 that rounding the height up would suggest.
    int64_t full_rows = img->stride > 0 && img->size > luma ? (img->size - luma) / img->stride : 0;
    int64_t r = (img->height + 1) >> 1, p = (img->width + 1) >> 1;
    *rows = static_cast<int32_t>(full_rows < r ? full_rows : r);
    *pairs = static_cast<int32_t>(img->stride / 2 < p ? img->stride / 2 : p);
    if (*rows == 0 || *pairs == 0) *rows = *pairs = 0;
}

// Positions are in 1/1024 of a source pixel: the upper bits pick the sample and the low 10 bits
// weight its neighbour. A step of 1536 puts output row 3 at 4608, which is source row 4 with
// weight 512. src.step is the byte distance between samples, so one channel can be read out of
// packed pixels.
void pano_resize_plane_bilinear(const pano_plane_t& src, uint8_t* dst, int32_t dst_width, int32_t dst_height,
                                int32_t dst_stride, bool zero_last_rows)
{
    int32_t xstep = pano_resample_step(src.width, dst_width);
    int32_t ystep = pano_resample_step(src.height, dst_height);
    for (int32_t y = 0; y < dst_height; ++y) {
        uint8_t* out = dst + static_cast<int64_t>(y) * dst_stride;
        int64_t fy = static_cast<int64_t>(y) * ystep;
        int32_t sy = static_cast<int32_t>(fy >> 10);
        uint32_t wy = static_cast<uint32_t>(fy & 1023);
        // An output row without a lower source neighbour is blanked if the caller asks for it;
        // otherwise the last source row stands in for the neighbour.
        if (sy + 1 >= src.height && zero_last_rows) {
            std::memset(out, 0, static_cast<size_t>(dst_width));
            continue;
        }
        const uint8_t* r0 = src.data + static_cast<int64_t>(sy) * src.stride;
        const uint8_t* r1 = src.data + static_cast<int64_t>(clamp_max(sy + 1, src.height - 1)) * src.stride;
        for (int32_t x = 0; x < dst_width; ++x) {
            int64_t fx = static_cast<int64_t>(x) * xstep;
            int32_t sx = static_cast<int32_t>(fx >> 10);
            // A one-column source has no right neighbour; its weight is 0.
            int32_t sx1 = clamp_max(sx + 1, src.width - 1);
            uint32_t wx = static_cast<uint32_t>(fx & 1023);
            int64_t a = static_cast<int64_t>(sx) * src.step, b = static_cast<int64_t>(sx1) * src.step;
            out[x] = pano_bilinear(r0[a], r0[b], r1[a], r1[b], wx, wy);
        }
    }
}

extern "C" {

// Rows are packed without padding and the block starts zeroed. original_width stays 0 here, unlike
// in the other constructors. Free the block with PanoImg_Destroy.
int32_t PanoImg_Create(PanoImg* img, int32_t width, int32_t height, uint32_t format)
{
    if (!img || width < 1 || height < 1) return PANO_ERR_ARGUMENT;
    if (int32_t code = open_record(img, width, height, format, min_stride(format, width))) return code;
    img->data = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(img->size), 1));
    return img->data ? PANO_OK : PANO_ERR_NOMEM;
}

// Wraps the caller's block, or allocates a zeroed one when data is null. Nothing set here tells
// the two apart, and PanoImg_Destroy frees whatever data points to, so the caller must remember
// who owns the block.
int32_t PanoImg_CreateRef(PanoImg* img, uint8_t* data, int32_t width, int32_t height, int32_t stride,
                          uint32_t format)
{
    if (!img || width < 1 || height < 1) return PANO_ERR_ARGUMENT;
    if (int32_t code = open_record(img, width, height, format, stride)) return code;
    img->original_width = width;
    img->data = data ? data : static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(img->size), 1));
    return img->data ? PANO_OK : PANO_ERR_NOMEM;
}

// Gives a page-aligned image inside a larger block returned through raw. Keep raw and free it with
// PanoImg_DestroyAligned: data points into the middle of the block, so tez_free must not get it.
int32_t PanoImg_CreateAligned(PanoImg* img, int32_t width, int32_t height, uint32_t format, uint8_t** raw)
{
    if (!img || !raw || width < 1 || height < 1) return PANO_ERR_ARGUMENT;
    *raw = nullptr;
    if (int32_t code = open_record(img, width, height, format, min_stride(format, width))) return code;
    img->original_width = width;
    uint8_t* block = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(img->size + kAlignedSlack), 1));
    if (!block) return PANO_ERR_NOMEM;
    *raw = block;
    // A block at 0x1234 gives 0x3234, rounded down to 0x3000. That is 7628 bytes in, with 564
    // bytes of slack left at the end.
    img->data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + kAlignedSlack) &
                                           ~(kPageAlignment - 1));
    return PANO_OK;
}

int32_t PanoImg_Create_KX(PanoImg* img, int32_t width, int32_t height, uint32_t format)
{
    if (!img || width < 1 || height < 1) return PANO_ERR_ARGUMENT;
    // Rounds up to a multiple of 64, so a width of 100 becomes 128. The record's width is the
    // padded one; the requested 100 survives in original_width.
    int64_t padded = (width + kKxWidthAlignment - 1) / kKxWidthAlignment * kKxWidthAlignment;
    if (padded > INT32_MAX) return PANO_ERR_ARGUMENT;
    const int32_t padded_width = static_cast<int32_t>(padded);
    if (int32_t code = open_record(img, padded_width, height, format, min_stride(format, padded_width))) return code;
    img->original_width = width;
    // Comes from the aligned allocator and so belongs to PanoImg_Destroy_KX, not PanoImg_Destroy.
    img->data = static_cast<uint8_t*>(tez_calloc_aligned(1, static_cast<size_t>(img->size), kPageAlignment));
    return img->data ? PANO_OK : PANO_ERR_NOMEM;
}

int32_t PanoImg_CreateRef_KX(PanoImg* img, uint8_t* data, int32_t width, int32_t height, int32_t stride,
                             uint32_t format, KxDevice* device)
{
    if (!img || width < 1 || height < 1) return PANO_ERR_ARGUMENT;
    int64_t size = 0;
    // Without a block of the caller's, a device decides pitch and size (its
    // failure leaves them unknown, so the record is refused).
    bool from_device = !data && device;
    // On the device path, the device's pitch and size replace the caller's stride.
    if (from_device ? device_layout(device, format, width, height, &stride, &size)
                    : check_geometry(format, width, height, stride, &size))
        return PANO_ERR_ARGUMENT;
    if (int32_t code = begin_record(img, width, height, format)) return code;
    img->stride = stride;
    img->size = static_cast<int32_t>(size);
    img->original_width = width;
    img->data = data ? data : static_cast<uint8_t*>(tez_calloc_aligned(1, static_cast<size_t>(size), kPageAlignment));
    return img->data ? PANO_OK : PANO_ERR_NOMEM;
}

// A source whose `size` claims more than the clone's block holds gives only
// what the clone can take.
int32_t PanoImg_Clone(const PanoImg* src, PanoImg* dst)
{
    // Cloning a record onto itself is refused, since clearing dst would lose the source's data
    // pointer.
    if (!src || !dst || src == dst || src->width < 1 || src->height < 1) return PANO_ERR_ARGUMENT;
    int64_t size = 0;
    if (check_geometry(src->format, src->width, src->height, src->stride, &size)) return PANO_ERR_ARGUMENT;
    // An unknown format is let through without data so that begin_record can answer with the
    // format error.
    if (!src->data && src->format <= kMaxFormat) return PANO_ERR_NULL;
    PanoImg from = *src;
    if (int32_t code = begin_record(dst, from.width, from.height, from.format)) return code;
    dst->stride = from.stride;
    dst->size = static_cast<int32_t>(size);
    dst->original_width = from.width;
    dst->data = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(size), 1));
    if (!dst->data) return PANO_ERR_NOMEM;
    int64_t bytes = from.size < size ? from.size : size;
    if (bytes > 0) std::memcpy(dst->data, from.data, static_cast<size_t>(bytes));
    return PANO_OK;
}

int32_t PanoImg_Clone_KX(const PanoImg* src, PanoImg* dst, KxDevice* device)
{
    if (!src || !dst || src == dst || src->width < 1 || src->height < 1) return PANO_ERR_ARGUMENT;
    int64_t size = 0;
    int32_t stride = src->stride;
    if (check_geometry(src->format, src->width, src->height, src->stride, &size)) return PANO_ERR_ARGUMENT;
    if (device && device_layout(device, src->format, src->width, src->height, &stride, &size)) return PANO_ERR_ARGUMENT;
    if (!src->data && src->format <= kMaxFormat) return PANO_ERR_NULL;
    // NV12 and NV21 go row by row, so the source must hold all its rows.
    int32_t rows = (3 * src->height) / 2;
    // The last chroma row counts by its width alone. With 1920 x 1080 and stride 2048, the source
    // must hold 1619 * 2048 + 1920 = 3317632 bytes.
    if (is_nv(src->format) && static_cast<int64_t>(rows - 1) * src->stride + src->width > src->size)
        return PANO_ERR_ARGUMENT;
    PanoImg from = *src;
    if (int32_t code = begin_record(dst, from.width, from.height, from.format)) return code;
    dst->stride = stride;
    dst->size = static_cast<int32_t>(size);
    dst->original_width = from.width;
    dst->data = static_cast<uint8_t*>(tez_calloc_aligned(1, static_cast<size_t>(size), kPageAlignment));
    if (!dst->data) return PANO_ERR_NOMEM;
    if (is_nv(from.format)) {
        // The device's pitch may differ from the source stride, so a flat copy would shift the
        // rows. Padding in the clone stays zero from the allocation.
        copy_rows(dst->data, dst->stride, from.data, from.stride, from.width, rows);
    } else {
        int64_t bytes = from.size < size ? from.size : size;
        if (bytes > 0) std::memcpy(dst->data, from.data, static_cast<size_t>(bytes));
    }
    return PANO_OK;
}

// Clearing data makes a second call harmless; the other fields keep their values.
void PanoImg_Destroy(PanoImg* img)
{
    if (!img || !img->data) return;
    tez_free(img->data);
    img->data = nullptr;
}

// The record's pointer leads into *raw, so the record is just cleared and the block is freed once,
// through raw.
void PanoImg_DestroyAligned(PanoImg* img, uint8_t** raw)
{
    if (img && img->data) std::memset(img, 0, sizeof *img);
    if (raw && *raw) {
        tez_free(*raw);
        *raw = nullptr;
    }
}

void PanoImg_Destroy_KX(PanoImg* img)
{
    if (!img || !img->data) return;
    tez_free_aligned(img->data);
    img->data = nullptr;
}

int32_t PanoImg_ResizeGray(PanoImg* dst, const PanoImg* src)
{
    if (int32_t code = plane_code(src, 1)) return code;
    if (int32_t code = plane_code(dst, 1)) return code;
    // Copying keeps the last row, which the bilinear path would blank for want of a lower
    // neighbour.
    if (dst->width == src->width && dst->height == src->height) {
        copy_rows(dst->data, dst->stride, src->data, src->stride, src->width, src->height);
        return PANO_OK;
    }
    pano_resize_plane_bilinear({src->data, src->width, src->height, src->stride, 1}, dst->data, dst->width,
                               dst->height, dst->stride, true);
    return PANO_OK;
}

// Averages 2 x 2 blocks, rounding down: 10, 11, 11 and 11 sum to 43 and give 10.
int32_t PanoImg_ResizeHalfGray(PanoImg* dst, const PanoImg* src)
{
    if (!dst || !src) return PANO_ERR_ARGUMENT;
    // An exact half keeps rows 2y + 1 and columns 2x + 1 inside the source. An odd last row or
    // column is dropped, so 135 rows give 67 and source row 134 goes unused.
    if (dst->width != src->width >> 1 || dst->height != src->height >> 1) return PANO_ERR_ARGUMENT;
    if (int32_t code = plane_code(src, 1)) return code;
    if (int32_t code = plane_code(dst, 1)) return code;
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* a = pixel(src, 0, 2 * y, 1);
        const uint8_t* b = a + src->stride;
        uint8_t* out = pixel(dst, 0, y, 1);
        for (int32_t x = 0; x < dst->width; ++x)
            out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
    return PANO_OK;
}

int32_t PanoImg_ResizeGrayYUYV(PanoImg* dst, const PanoImg* src)
{
    if (int32_t code = plane_code(src, 2)) return code;
    if (int32_t code = plane_code(dst, 1)) return code;
    if (dst->width == src->width && dst->height == src->height) {
        for (int32_t y = 0; y < src->height; ++y) {
            const uint8_t* in = pixel(src, 0, y, 2);
            uint8_t* out = pixel(dst, 0, y, 1);
            // Luma sits in the even bytes of YUYV; the resampling path below gets the same effect
            // with a sample step of 2.
            for (int32_t x = 0; x < src->width; ++x) out[x] = in[2 * x];
        }
        return PANO_OK;
    }
    pano_resize_plane_bilinear({src->data, src->width, src->height, src->stride, 2}, dst->data, dst->width,
                               dst->height, dst->stride, true);
    return PANO_OK;
}

// Chroma samples only within each record's whole chroma pairs: a neighbour
// beyond the last pair or row is that last pair or row.
int32_t PanoImg_ResizeYUV(PanoImg* dst, const PanoImg* src)
{
    if (int32_t code = plane_code(src, 1)) return code;
    if (int32_t code = plane_code(dst, 1)) return code;
    // Luma repeats its last row here instead of blanking it, unlike the gray resizes.
    pano_resize_plane_bilinear({src->data, src->width, src->height, src->stride, 1}, dst->data, dst->width,
                               dst->height, dst->stride, false);
    int32_t src_rows, src_pairs, dst_rows, dst_pairs;
    pano_img_chroma_grid(src, &src_rows, &src_pairs);
    pano_img_chroma_grid(dst, &dst_rows, &dst_pairs);
    // A source without usable chroma, such as a gray one, resizes its luma and leaves the
    // destination's chroma bytes as they were.
    if (src_rows == 0) return PANO_OK;
    // Both chroma planes are half size in each direction, so the luma steps carry over unchanged
    // to rows and pairs.
    int32_t xstep = pano_resample_step(src->width, dst->width);
    int32_t ystep = pano_resample_step(src->height, dst->height);
    const uint8_t* in = chroma_plane(src);
    uint8_t* out = chroma_plane(dst);
    for (int32_t r = 0; r < dst_rows; ++r) {
        int64_t fy = static_cast<int64_t>(r) * ystep;
        // The clamp matters when the block holds fewer chroma rows than the height suggests; r0
        // and r1 then both settle on the last one.
        int32_t r0 = clamp_max(static_cast<int32_t>(fy >> 10), src_rows - 1);
        int32_t r1 = clamp_max(r0 + 1, src_rows - 1);
        uint32_t wy = static_cast<uint32_t>(fy & 1023);
        const uint8_t* row0 = in + static_cast<int64_t>(r0) * src->stride;
        const uint8_t* row1 = in + static_cast<int64_t>(r1) * src->stride;
        uint8_t* o = out + static_cast<int64_t>(r) * dst->stride;
        for (int32_t k = 0; k < dst_pairs; ++k) {
            int64_t fx = static_cast<int64_t>(k) * xstep;
            int32_t k0 = clamp_max(static_cast<int32_t>(fx >> 10), src_pairs - 1);
            int32_t k1 = clamp_max(k0 + 1, src_pairs - 1);
            uint32_t wx = static_cast<uint32_t>(fx & 1023);
            // The two bytes of a pair are interpolated separately, each from the same byte of its
            // four neighbouring pairs.
            for (int c = 0; c < 2; ++c)
                o[2 * k + c] = pano_bilinear(row0[2 * k0 + c], row0[2 * k1 + c], row1[2 * k0 + c], row1[2 * k1 + c],
                                             wx, wy);
        }
    }
    return PANO_OK;
}

}  // extern "C"

namespace {

// The shared checks of both quarter turns, and of the swapped size that the
// destination must have.
int32_t check_turn(const PanoImg* dst, const PanoImg* src)
{
    if (!dst || !src) return PANO_ERR_ARGUMENT;
    if (dst->format != PANOIMG_FORMAT_NV12 || src->format != PANOIMG_FORMAT_NV12) return PANO_ERR_FORMAT;
    if (!dst->data || !src->data) return PANO_ERR_NULL;
    // A quarter turn swaps the sides, so a 1920 x 1080 source needs a 1080 x 1920 destination.
    if (dst->width != src->height || dst->height != src->width) return PANO_ERR_ARGUMENT;
    // Luma alone is checked here; turn_chroma limits itself to the chroma that both blocks hold.
    if (!pano_img_plane_readable(src, 1) || !pano_img_plane_readable(dst, 1)) return PANO_ERR_ARGUMENT;
    return PANO_OK;
}

// Moves every chroma pair (r, k) of the source that both records hold to
// the pair position `place` gives in the destination.
template <class Place>
void turn_chroma(PanoImg* dst, const PanoImg* src, Place place)
{
    int32_t src_rows, src_pairs, dst_rows, dst_pairs;
    pano_img_chroma_grid(src, &src_rows, &src_pairs);
    pano_img_chroma_grid(dst, &dst_rows, &dst_pairs);
    const uint8_t* in = chroma_plane(src);
    uint8_t* out = chroma_plane(dst);
    for (int32_t r = 0; r < src_rows; ++r)
        for (int32_t k = 0; k < src_pairs; ++k) {
            int32_t row, col;
            place(r, k, &row, &col);
            // Pairs that land outside the destination's grid are dropped, and positions that
            // receive no pair keep their old bytes.
            if (row < 0 || row >= dst_rows || col < 0 || col >= dst_pairs) continue;
            // Both bytes move together, so their order within the pair survives the turn.
            std::memcpy(out + static_cast<int64_t>(row) * dst->stride + 2 * col,
                        in + static_cast<int64_t>(r) * src->stride + 2 * k, 2);
        }
}

}  // namespace

extern "C" {

// Source pixel (sx, sy) goes to (w - 1 - sy, sx). In a 4 x 2 source, the top-left pixel lands at
// (1, 0), the top right of the 2 x 4 result.
int32_t PanoImg_RotateCW90(PanoImg* dst, const PanoImg* src)
{
    if (int32_t code = check_turn(dst, src)) return code;
    const int32_t w = dst->width;
    for (int32_t sy = 0; sy < src->height; ++sy) {
        const uint8_t* in = pixel(src, 0, sy, 1);
        for (int32_t sx = 0; sx < src->width; ++sx) *pixel(dst, w - 1 - sy, sx, 1) = in[sx];
    }
    // Chroma turns like luma, but counted in pairs. With a destination width of 1080 the last
    // column is 539, so the source's first chroma row becomes column 539.
    const int32_t last_col = ((dst->width + 1) >> 1) - 1;
    turn_chroma(dst, src, [last_col](int32_t r, int32_t k, int32_t* row, int32_t* col) {
        *row = k;
        *col = last_col - r;
    });
    return PANO_OK;
}

// Source pixel (sx, sy) goes to (sy, h - 1 - sx). In a 4 x 2 source, the top-left pixel lands at
// (0, 3), the bottom left.
int32_t PanoImg_RotateCW270(PanoImg* dst, const PanoImg* src)
{
    if (int32_t code = check_turn(dst, src)) return code;
    const int32_t h = dst->height;
    for (int32_t sy = 0; sy < src->height; ++sy) {
        const uint8_t* in = pixel(src, 0, sy, 1);
        for (int32_t sx = 0; sx < src->width; ++sx) *pixel(dst, sy, h - 1 - sx, 1) = in[sx];
    }
    // Here the rows are mirrored rather than the columns: the first pair of a source row ends up
    // in the last chroma row.
    const int32_t last_row = ((dst->height + 1) >> 1) - 1;
    turn_chroma(dst, src, [last_row](int32_t r, int32_t k, int32_t* row, int32_t* col) {
        *row = last_row - k;
        *col = r;
    });
    return PANO_OK;
}

// Integer BT.601, studio range, two pixels per chroma pair.
int32_t PanoImg_ConvertYUV2RGBA(PanoImg* dst, const PanoImg* src)
{
    if (!dst || !src) return PANO_ERR_ARGUMENT;
    if (!dst->data || !src->data) return PANO_ERR_NULL;
    if (src->format != PANOIMG_FORMAT_NV12 || dst->format != PANOIMG_FORMAT_RGBA) return PANO_ERR_FORMAT;
    if (!pano_img_plane_readable(src, 1) || !pano_img_plane_readable(dst, 4)) return PANO_ERR_ARGUMENT;
    // The common size is cut to even numbers, so each chroma pair used covers a full 2 x 2 block.
    const int32_t w = (src->width < dst->width ? src->width : dst->width) & ~1;
    const int32_t h = (src->height < dst->height ? src->height : dst->height) & ~1;
    int32_t rows, pairs;
    pano_img_chroma_grid(src, &rows, &pairs);
    if (rows < h / 2 || pairs < w / 2) return PANO_ERR_ARGUMENT;
    // Pixels beyond the converted area stay zero, alpha included.
    std::memset(dst->data, 0, static_cast<size_t>(dst->size));
    const uint8_t* chroma = chroma_plane(src);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* luma = pixel(src, 0, y, 1);
        const uint8_t* uv = chroma + static_cast<int64_t>(y >> 1) * src->stride;
        uint8_t* out = pixel(dst, 0, y, 4);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t Y = 298 * luma[x];
            // Clearing the low bit finds the start of the pair, so pixels 4 and 5 both read bytes
            // 4 and 5.
            const int32_t U = uv[x & ~1], V = uv[(x & ~1) + 1];
            // The constant gathers the offsets and rounding: -298 * 16 - 409 * 128 + 128 = -56992.
            // With neutral chroma of 128, luma 16 gives 128 >> 8 = 0 and luma 235 gives 65390 >> 8
            // = 255. Green and blue fold theirs the same way.
            out[4 * x + 0] = clamp_byte((Y + 409 * V - 56992) >> 8);
            out[4 * x + 1] = clamp_byte((Y - 100 * U - 208 * V + 34784) >> 8);
            out[4 * x + 2] = clamp_byte((Y + 516 * U - 70688) >> 8);
            out[4 * x + 3] = 255;
        }
    }
    return PANO_OK;
}

// Places src with its top-left corner at (x, y) of dst and copies what overlaps. A position
// without overlap changes nothing and still returns PANO_OK.
int32_t PanoImg_CopyEx(PanoImg* dst, const PanoImg* src, int32_t x, int32_t y)
{
    if (!dst || !src) return PANO_ERR_NULL;
    if (dst->format != src->format || src->format == PANOIMG_FORMAT_YUYV || src->format > kMaxFormat)
        return PANO_ERR_FORMAT;
    const int32_t bpp = pano_img_bytes_per_pixel(src->format);
    if (int32_t code = plane_code(src, bpp)) return code;
    if (int32_t code = plane_code(dst, bpp)) return code;
    // x or y of INT32_MIN has no negation; no overlap is possible anyway.
    if (x == INT32_MIN || y == INT32_MIN) return PANO_OK;
    // A negative position skips source columns instead of moving the target. With a 100-wide dst
    // and a 60-wide src, x = -20 copies 40 columns from source column 20, and x = 70 copies 30
    // columns.
    const int32_t dx = x >= 0 ? x : 0, sx = x >= 0 ? 0 : -x;
    const int32_t dy = y >= 0 ? y : 0, sy = y >= 0 ? 0 : -y;
    const int64_t width64 = static_cast<int64_t>(dst->width) - dx < static_cast<int64_t>(src->width) - sx
                                ? static_cast<int64_t>(dst->width) - dx
                                : static_cast<int64_t>(src->width) - sx;
    const int64_t height64 = static_cast<int64_t>(dst->height) - dy < static_cast<int64_t>(src->height) - sy
                                 ? static_cast<int64_t>(dst->height) - dy
                                 : static_cast<int64_t>(src->height) - sy;
    if (width64 < 1 || height64 < 1) return PANO_OK;
    const int32_t width = static_cast<int32_t>(width64), height = static_cast<int32_t>(height64);
    copy_rows(pixel(dst, dx, dy, bpp), dst->stride, pixel(src, sx, sy, bpp), src->stride, width * bpp, height);
    if (!is_nv(src->format)) return PANO_OK;
    int32_t src_rows, src_pairs, dst_rows, dst_pairs;
    pano_img_chroma_grid(src, &src_rows, &src_pairs);
    pano_img_chroma_grid(dst, &dst_rows, &dst_pairs);
    // Chroma moves in whole pairs, so odd offsets are rounded down: dx = 5 starts at chroma byte
    // 4. That keeps the two bytes of each pair in their places.
    int32_t rows = height >> 1, bytes = width & ~1;
    // Both grids limit the copy, counted from where each side starts, so a block with short chroma
    // is neither read nor written past its last whole row or pair.
    rows = clamp_max(clamp_max(rows, dst_rows - (dy >> 1)), src_rows - (sy >> 1));
    bytes = clamp_max(clamp_max(bytes, 2 * dst_pairs - (dx & ~1)), 2 * src_pairs - (sx & ~1)) & ~1;
    if (rows < 1 || bytes < 1) return PANO_OK;
    copy_rows(chroma_plane(dst) + static_cast<int64_t>(dy >> 1) * dst->stride + (dx & ~1), dst->stride,
              chroma_plane(src) + static_cast<int64_t>(sy >> 1) * src->stride + (sx & ~1), src->stride, bytes, rows);
    return PANO_OK;
}

}  // extern "C"
