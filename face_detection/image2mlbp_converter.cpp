// MLBP feature map: for each pixel, which of its eight ring samples at
// distance 2 are brighter than the ring's mean. Also the 3x3 census transform.
#include "face_detection/image2mlbp_converter.h"

#include <cstring>

#include "foundation/tez_internal.h"

// Ring samples in bit order 1, 2, 4, ..., 128: top-left, top, top-right,
// right, bottom-right, bottom, bottom-left, left.
uint8_t mlbp_code(const uint8_t* p, ptrdiff_t stride)
{
    const uint8_t* top = p - 2 * stride;
    const uint8_t* bottom = p + 2 * stride;
    const int s[8] = {top[-2], top[0], top[2], p[2], bottom[2], bottom[0], bottom[-2], p[-2]};
    int sum = 1;
    for (int v : s) sum += v;
    const int mean = sum >> 3;
    int code = 0;
    for (int i = 0; i < 8; ++i)
        if (s[i] > mean) code |= 1 << i;
    return static_cast<uint8_t>(code);
}

void mlbp_row_scalar(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end)
{
    for (int32_t x = x_begin; x < x_end; ++x) out[x] = mlbp_code(src_row + x, stride);
}

#if TEZ_HAVE_SSE2

namespace {

// Bit `bit` wherever the unsigned sample exceeds the mean.
inline __m128i bit_if_greater(__m128i sample, __m128i mean, int bit)
{
    const __m128i not_greater = _mm_cmpeq_epi8(_mm_subs_epu8(sample, mean), _mm_setzero_si128());
    return _mm_andnot_si128(not_greater, _mm_set1_epi8(static_cast<char>(bit)));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void mlbp_row_sse2(uint8_t* out, const uint8_t* src_row, ptrdiff_t stride, int32_t x_begin, int32_t x_end)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    int32_t x = x_begin;
    for (; x + 16 <= x_end; x += 16) {
        const uint8_t* p = src_row + x;
        const __m128i s[8] = {load16(p - 2 * stride - 2), load16(p - 2 * stride), load16(p - 2 * stride + 2),
                              load16(p + 2),           load16(p + 2 * stride + 2), load16(p + 2 * stride),
                              load16(p + 2 * stride - 2), load16(p - 2)};
        // Eight 16-bit sums per half, then the mean packed back to bytes.
        __m128i lo = one, hi = one;
        for (const __m128i& v : s) {
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        const __m128i mean = _mm_packus_epi16(_mm_srli_epi16(lo, 3), _mm_srli_epi16(hi, 3));
        __m128i code = zero;
        for (int i = 0; i < 8; ++i) code = _mm_or_si128(code, bit_if_greater(s[i], mean, 1 << i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), code);
    }
    mlbp_row_scalar(out, src_row, stride, x, x_end);
}

#endif

void mlbp_compute_map(uint8_t* map, const uint8_t* src, int32_t width, int32_t height, int32_t stride,
                      mlbp_row_kernel_t row_kernel)
{
    const size_t w = static_cast<size_t>(width);
    // Too small for any interior pixel: every code is a border code.
    if (width < 5 || height < 5) {
        std::memset(map, 0, w * static_cast<size_t>(height));
        return;
    }
    for (int32_t y = 2; y <= height - 3; ++y) {
        uint8_t* out = map + static_cast<size_t>(y) * w;
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
        out[0] = out[1] = 0;
        row_kernel(out, row, stride, 2, width - 2);
        out[width - 2] = out[width - 1] = 0;
    }
    std::memset(map, 0, 2 * w);
    std::memset(map + w * static_cast<size_t>(height - 2), 0, 2 * w);
}

namespace {

// MCT code of the 3x3 block whose top-left pixel is `p` (rows `width` apart).
uint16_t mct_code(const uint8_t* p, int32_t width)
{
    const uint8_t* r1 = p + width;
    const uint8_t* r2 = r1 + width;
    const int px[9] = {p[0], p[1], p[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2]};
    int sum = 0;
    for (int v : px) sum += v;
    uint16_t code = 0;
    for (int i = 0; i < 9; ++i)
        if (9 * px[i] > sum) code = static_cast<uint16_t>(code | (1u << i));
    return code;
}

}  // namespace

extern "C" {

image2feature_converter_t* image2mlbp_converter_create(const tez_config* config)
{
    if (!config) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    image2feature_converter_t* self;
    if (!(self = (image2feature_converter_t*)tez_calloc(1, sizeof(image2feature_converter_t)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self = (image2feature_converter_t*)tez_calloc(1, sizeof(image2feature_converter_t))");
        return nullptr;
    }
    std::memcpy(&self->config, config, sizeof self->config);
    return self;
}

tez_err image2mlbp_converter_run(image2feature_converter_t* self, const uint8_t* data, int32_t width, int32_t height,
                                 int32_t stride)
{
    // Checked before the previous map is touched, so bad input changes nothing.
    if (!self || !data || width < 0 || height < 0 || stride < 0) return tez_err_invalid_argument;
    tez_free(self->result.data);
    self->result.data = nullptr;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    // At least one byte, so that an empty map still has a valid pointer.
    uint8_t* map = static_cast<uint8_t*>(tez_malloc(bytes ? bytes : 1));
    if (!map) return tez_err_nomem;
    self->result.data = map;
    self->result.width = width;
    self->result.height = height;
    mlbp_compute_map(map, data, width, height, stride);
    return tez_success;
}

image2feature_result_t* image2mlbp_converter_get_result(image2feature_converter_t* self)
{
    return self ? &self->result : nullptr;
}

tez_err image2mlbp_converter_reset(image2feature_converter_t* self)
{
    if (!self) return tez_err_invalid_argument;
    tez_free(self->result.data);
    std::memset(&self->result, 0, sizeof self->result);
    return tez_success;
}

void image2mlbp_converter_destroy(image2feature_converter_t* self)
{
    if (!self) return;
    tez_free(self->result.data);
    tez_free(self);
}

void image2mct(const uint8_t* src, int32_t width, int32_t height, uint16_t* dst)
{
    if (!src || !dst || width < 1 || height < 3) return;
    // Linear sweep: blocks at the last two columns wrap onto the next row.
    const int64_t last = static_cast<int64_t>(height - 2) * width - 3;
    for (int64_t k = 0; k <= last; ++k) dst[k + width + 1] = mct_code(src + k, width);
}

}  // extern "C"
