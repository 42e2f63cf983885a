// In-place left-right mirror of gray, rgba32, nv12 and nv21 images.
#include <algorithm>
#include <cstring>

#include "foundation/tez_image_internal.h"
#include "foundation/tez_internal.h"

void mirror_bytes_scalar(uint8_t* row, int32_t width)
{
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) std::swap(row[i], row[j]);
}

#if TEZ_HAVE_SSE2

namespace {

inline __m128i reverse16(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // bytes within words
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));             // words within halves
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));            // the halves
}

}  // namespace

// 16-byte blocks from both ends swap reversed; the middle is left to the
// scalar form.
void mirror_bytes_sse2(uint8_t* row, int32_t width)
{
    int32_t done = 0;
    for (; 2 * (done + 16) <= width; done += 16) {
        __m128i* left = reinterpret_cast<__m128i*>(row + done);
        __m128i* right = reinterpret_cast<__m128i*>(row + width - done - 16);
        const __m128i l = _mm_loadu_si128(left), r = _mm_loadu_si128(right);
        _mm_storeu_si128(left, reverse16(r));
        _mm_storeu_si128(right, reverse16(l));
    }
    mirror_bytes_scalar(row + done, width - 2 * done);
}

#endif

namespace {

// Pixels of 4 bytes (rgba32) or pairs of 2 (nv12/nv21 chroma) keep their
// inner byte order: each unit moves as one word.
template <typename unit_t>
void mirror_units(uint8_t* row, int32_t units)
{
    for (int32_t i = 0, j = units - 1; i < j; ++i, --j) {
        unit_t a, b;
        std::memcpy(&a, row + sizeof(unit_t) * i, sizeof a);
        std::memcpy(&b, row + sizeof(unit_t) * j, sizeof b);
        std::memcpy(row + sizeof(unit_t) * i, &b, sizeof b);
        std::memcpy(row + sizeof(unit_t) * j, &a, sizeof a);
    }
}

}  // namespace

extern "C" {

tez_err tez_image_hflip(tez_image* image)
{
    if (!image || !image->data) return tez_err_invalid_argument;
    const int32_t format = image->format;
    if (format != tez_image_format_gray && format != tez_image_format_rgba32 && format != tez_image_format_nv12 &&
        format != tez_image_format_nv21)
        return tez_err_not_supported;
    if (!tez_image_is_readable(image)) return tez_err_invalid_argument;
    for (int32_t y = 0; y < image->height; ++y) {
        if (format == tez_image_format_rgba32)
            mirror_units<uint32_t>(image_row(image, y), image->width);
        else
            mirror_bytes(image_row(image, y), image->width);
    }
    if (format == tez_image_format_rgba32 || format == tez_image_format_gray) return tez_success;
    // Chroma pair k goes to pair width / 2 - 1 - k, keeping its U, V order;
    // for an odd width the byte after the last pair is no chroma and stays.
    for (int32_t r = 0; r < image->height / 2; ++r) mirror_units<uint16_t>(image_row(image, image->height + r), image->width / 2);
    return tez_success;
}

}  // extern "C"
