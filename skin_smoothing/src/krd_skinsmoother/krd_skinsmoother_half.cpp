// Half-resolution NV12 filtering: the domain-transform filter on a frame of
// half the size, whose change (a signed residual) is enlarged by 2 and added
// to the full-size frame.
#include <cstring>

#include "foundation/tez_internal.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform.h"
#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"

namespace {

// Fixed numbers printed after the source name in the two allocation messages of
// krd_skinsmoother_filter_preview_half; they do not follow the position of the calls.
constexpr int kLineHalfResidual = 1693;
constexpr int kLineResidual = 1720;

// Mean of two signed samples with halves rounded away from zero.
inline int16_t avg16(int16_t a, int16_t b)
{
    // The sum is narrowed to 16 bits before halving. Residuals of 8-bit samples lie in -255..255,
    // so it stays within -510..510. A sum of 3 gives 2 and a sum of -3 gives -2, because the right
    // shift rounds negative values down.
    const int16_t s = int16_t(a + b);
    return int16_t(s >= 0 ? (s + 1) >> 1 : s >> 1);
}

// Enlargement by 2 of one plane of samples `step` elements apart (1 for
// luma, 2 for each chroma component).
void upsize_plane(const int16_t* src, int32_t sw, int32_t sh, ptrdiff_t sp, int16_t* dst, int32_t dw, int32_t dh,
                  ptrdiff_t dp, int32_t step)
{
    // An empty source has no last row or column to repeat, so the destination keeps what it held.
    if (sw < 1 || sh < 1) return;
    auto s = [&](int32_t x, int32_t y) { return src[y * sp + x * step]; };
    auto d = [&](int32_t x, int32_t y) -> int16_t& { return dst[y * dp + x * step]; };
    // Source samples land on even rows and columns. The odd row below gets the mean of its two
    // vertical neighbours while a next source row exists.
    for (int32_t y = 0; y < sh && 2 * y < dh; ++y)
        for (int32_t x = 0; x < sw && 2 * x < dw; ++x) {
            d(2 * x, 2 * y) = s(x, y);
            if (y + 1 < sh && 2 * y + 1 < dh) d(2 * x, 2 * y + 1) = avg16(s(x, y), s(x, y + 1));
        }
    // Rows with no source row below them repeat the last one: with sh = 2 and dh = 5, rows 3 and 4
    // copy source row 1.
    for (int32_t y = 2 * sh - 1; y < dh; ++y)
        for (int32_t x = 0; x < sw && 2 * x < dw; ++x) d(2 * x, y) = s(x, sh - 1);
    // Odd columns are computed from the even columns of the destination, so this pass has to
    // follow the two loops that fill those.
    for (int32_t y = 0; y < dh; ++y) {
        for (int32_t x = 0; x + 1 < sw && 2 * x + 2 < dw; ++x) d(2 * x + 1, y) = avg16(d(2 * x, y), d(2 * x + 2, y));
        // With sw = 2 and dw = 5, column 1 is the mean of columns 0 and 2, while columns 3 and 4
        // repeat column 2.
        for (int32_t x = 2 * sw - 1; x < dw; ++x) d(x, y) = d(2 * sw - 2, y);
    }
}

}  // namespace

int32_t krd_skinsmoother_downsize_nv12_by_2(const krd_nv12_image_t* src, krd_nv12_image_t* dst)
{
    // Null input also returns 0, so the result does not tell whether anything was written.
    if (!src || !dst || !src->data || !dst->data) return 0;
    const uint8_t* s = src->data;
    uint8_t* d = dst->data;
    const size_t sp = size_t(src->pitch), dp = size_t(dst->pitch);
    // Adding 2 before the shift rounds the mean of the 2 x 2 block to nearest: 10, 11, 11, 11 sum
    // to 43, and 45 >> 2 is 11.
    for (int32_t y = 0; y < (src->height >> 1) && y < dst->height; ++y)
        for (int32_t x = 0; x < (src->width >> 1) && x < dst->width; ++x)
            d[y * dp + x] = uint8_t((s[2 * y * sp + 2 * x] + s[2 * y * sp + 2 * x + 1] + s[(2 * y + 1) * sp + 2 * x] +
                                     s[(2 * y + 1) * sp + 2 * x + 1] + 2) >> 2);
    const uint8_t* sc = s + src->y_size;
    uint8_t* dc = d + dst->y_size;
    // Counts of complete 2-sample blocks; chroma_width counts U/V pairs, not bytes. A width of 3
    // gives one full block, and k = 1 then has column 2 alone.
    const int32_t pairs = src->chroma_width >> 1, rows = src->chroma_height >> 1;
    auto sample = [&](int32_t k, int32_t y, int32_t c) { return int32_t(sc[size_t(y) * sp + 2 * k + c]); };
    for (int32_t y = 0; y < dst->chroma_height; ++y)
        for (int32_t k = 0; k < dst->chroma_width; ++k)
            for (int32_t c = 0; c < 2; ++c) {
                // A full block averages four samples, an odd last column or row averages the two
                // it has, and the corner is a plain copy. Positions to the right of the source
                // stay unwritten.
                int32_t v;
                if (y < rows && k < pairs)
                    v = (sample(2 * k, 2 * y, c) + sample(2 * k + 1, 2 * y, c) + sample(2 * k, 2 * y + 1, c) +
                         sample(2 * k + 1, 2 * y + 1, c) + 2) >> 2;
                else if (y < rows && 2 * k < src->chroma_width)
                    v = (sample(2 * k, 2 * y, c) + sample(2 * k, 2 * y + 1, c) + 1) >> 1;
                else if (2 * y < src->chroma_height && k < pairs)
                    v = (sample(2 * k, src->chroma_height - 1, c) + sample(2 * k + 1, src->chroma_height - 1, c) + 1) >> 1;
                else if (2 * k < src->chroma_width)
                    v = sample(2 * k, src->chroma_height - 1, c);
                else
                    continue;
                dc[size_t(y) * dp + 2 * k + c] = uint8_t(v);
            }
    return 0;
}

int32_t krd_skinsmoother_upsize_residual_by_2(const krd_nv12_image_t* src, krd_nv12_image_t* dst)
{
    if (!src || !dst || !src->data || !dst->data) return 0;
    // The data holds 16-bit samples although the frame struct describes bytes, so pitch and y_size
    // serve here as element counts, not byte counts.
    const int16_t* s = reinterpret_cast<const int16_t*>(src->data);
    int16_t* d = reinterpret_cast<int16_t*>(dst->data);
    upsize_plane(s, src->width, src->height, src->pitch, d, dst->width, dst->height, dst->pitch, 1);
    // U and V are interleaved, so each is enlarged as its own plane, starting at offset c and
    // stepping by 2.
    for (int32_t c = 0; c < 2; ++c)
        upsize_plane(s + src->y_size + c, src->chroma_width, src->chroma_height, src->pitch, d + dst->y_size + c,
                     dst->chroma_width, dst->chroma_height, dst->pitch, 2);
    return 0;
}

int32_t krd_skinsmoother_filter_preview_half(const krd_nv12_image_t* input, const krd_nv12_image_t* unused,
                                             float sigma_s, float sigma_r, krd_nv12_image_t* result)
{
    (void)unused;
    (void)sigma_s;
    if (!input || !result || !input->data || !result->data) return -1;
    // Both start zeroed because the failure path frees both, even when the first create failed and
    // the second was not attempted.
    krd_nv12_image_t half_input = {}, half_output = {};
    // Frames under 2 x 2 pixels have no half frame: nothing to filter.
    if (krd_nv12_image_create(&half_output, result->width >> 1, result->height >> 1, result->format, nullptr) != 0 ||
        krd_nv12_image_create(&half_input, input->width >> 1, input->height >> 1, input->format, nullptr) != 0) {
        krd_nv12_image_free(&half_output, false);
        krd_nv12_image_free(&half_input, false);
        return -1;
    }
    krd_skinsmoother_downsize_nv12_by_2(input, &half_input);
    // The passed sigma_s belongs to the full frame, so it is derived again: a 1920 x 1080 input
    // has a half frame 960 wide and gets 18.75 instead of 37.5. sigma_r concerns sample values and
    // is kept.
    const float half_sigma_s = float(half_input.width > half_input.height ? half_input.width : half_input.height) * 0.01953125f;
    krd_domain_transform_filter_preview(&half_input, &half_input, half_sigma_s, sigma_r, &half_output);
    int16_t* half_residual = static_cast<int16_t*>(tez_malloc(size_t(half_input.total_size) * sizeof(int16_t)));
    if (!half_residual) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLineHalfResidual);
        krd_nv12_image_free(&half_output, false);
        krd_nv12_image_free(&half_input, false);
        return -1;
    }
    // One index walks both half frames, padding and chroma included, so result must have the size
    // and format of input.
    for (uint32_t i = 0; i < half_input.total_size; ++i)
        half_residual[i] = int16_t(half_output.data[i] - half_input.data[i]);
    // Keeps the dimensions, pitch and y_size beyond the free below; its data pointer is replaced
    // before the view is used.
    krd_nv12_image_t half_view = half_input;
    krd_nv12_image_free(&half_input, false);
    krd_nv12_image_free(&half_output, false);
    // Zeroed so that elements the enlargement does not reach, such as row padding, add nothing to
    // the input.
    int16_t* residual = static_cast<int16_t*>(tez_calloc(result->total_size, sizeof(int16_t)));
    if (!residual) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLineResidual);
        tez_free(half_residual);
        return -1;
    }
    half_view.data = reinterpret_cast<uint8_t*>(half_residual);
    // A copy of the header with its own data pointer, so the enlargement writes into the residual
    // and not into the result.
    krd_nv12_image_t full_view = *result;
    full_view.data = reinterpret_cast<uint8_t*>(residual);
    krd_skinsmoother_upsize_residual_by_2(&half_view, &full_view);
    tez_free(half_residual);
    const uint32_t n = result->total_size < input->total_size ? result->total_size : input->total_size;
    for (uint32_t i = 0; i < n; ++i) result->data[i] = uint8_t(input->data[i] + residual[i]);
    tez_free(residual);
    return 0;
}
