// Bilateral filter blender. Stages run over all regions before the next
// starts: weights, horizontal passes, then vertical passes with the blend.
#include "skin_smoothing/bilateral_filter_blender.h"

#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// One recursive step in Q6: pull a towards b by the Q7 weight g.
inline int32_t pull(int32_t a, int32_t b, int32_t g) { return ((128 - g) * a + g * b + 64) >> 7; }
// Rounds Q6 to the nearest byte without clamping, so the input has to stay in 0..16320 (64 * 255).
// pull keeps it there as long as its weight is 0..128, because the result then lies between a and
// b.
inline uint8_t to_byte(int32_t q6) { return uint8_t((q6 + 32) >> 6); }
// Summed over three channels this reaches 765, so the weight table must have an entry for every
// index from 0 to 765.
inline int32_t abs_diff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// y counts rows within the region and stride counts bytes, so the offset is added before the cast
// to T. A const view still gives a writable T*, since the constness covers the view and not its
// pixels.
template <typename T>
inline T* roi_row(const image_roi_t& roi, int32_t y)
{
    return reinterpret_cast<T*>(roi.data + size_t(y) * size_t(roi.stride));
}

// c counts chroma rows, one for every two luma rows. image_roi sets chroma only for NV12 and NV21
// planes, so views of RGBA32 and gray planes must not come here.
template <typename T>
inline T* roi_chroma_row(const image_roi_t& roi, int32_t c)
{
    return reinterpret_cast<T*>(roi.chroma + size_t(c) * size_t(roi.stride));
}

// Reads config without a null test, which bilateral_filter_blender_create does beforehand. The
// caller owns the returned object and gives it back through bilateral_filter_blender_destroy.
bilateral_filter_blender_t* create_b_filter_blender_module(const tez_config* config)
{
    bilateral_filter_blender_t* self = nullptr;
    if (!(self = (bilateral_filter_blender_t*)tez_calloc(1, sizeof(bilateral_filter_blender_t)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self = (bilateral_filter_blender_t*)tez_calloc(1, sizeof(bilateral_filter_blender_t))");
        return nullptr;
    }
    self->config = *config;
    return self;
}

// The i16 work planes are 2 (weights, NV12 state) or 8 (RGBA32 state) bytes per pixel.
bool work_planes_fit(const tez_image* input_image)
{
    const int32_t bytes = input_image->format == tez_image_format_rgba32 ? 8 : 2;
    // The product is taken in 64 bits because the stages repeat it as a 32-bit int when they pass
    // a stride. For RGBA32 the widest image accepted is 268435455 pixels.
    return int64_t(input_image->width) * bytes <= INT32_MAX;
}

// ---- weights ---------------------------------------------------------------

tez_err calc_gradient_rgba32_roi_sse(bilateral_filter_blender_t* self, const image_roi_t* input_roi,
                                     const image_roi_t* gradient_x_roi, const image_roi_t* gradient_y_roi)
{
    if (!self || !input_roi || !gradient_x_roi || !gradient_y_roi) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t* lut = self->weight_lut;
    const int32_t w = input_roi->width, h = input_roi->height;
    // Each weight belongs to the edge between a pixel and its left or upper neighbour and is
    // stored at the right or lower pixel of the two. Backward passes over RGBA32 therefore read
    // the weight at x + 1 or y + 1.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = roi_row<uint8_t>(*input_roi, y);
        // A region doesn't look beyond its own top row, even where the image continues above it.
        const uint8_t* up = y ? roi_row<uint8_t>(*input_roi, y - 1) : nullptr;
        int16_t* gx = roi_row<int16_t>(*gradient_x_roi, y);
        int16_t* gy = roi_row<int16_t>(*gradient_y_roi, y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* c = p + 4 * x;
            // In the first column and first row the pixel is compared with itself, so d is 0 and
            // the weight is lut[0], the largest in the table.
            const uint8_t* l = x ? c - 4 : c;
            const uint8_t* u = up ? up + 4 * x : c;
            // d is the sum of the three colour differences, without alpha. For (100, 120, 140)
            // next to (98, 121, 150) it is 2 + 1 + 10 = 13, so lut[13] is stored.
            gx[x] = int16_t(lut[abs_diff(c[0], l[0]) + abs_diff(c[1], l[1]) + abs_diff(c[2], l[2])]);
            gy[x] = int16_t(lut[abs_diff(c[0], u[0]) + abs_diff(c[1], u[1]) + abs_diff(c[2], u[2])]);
        }
    }
    return tez_success;
}

// Fills gradient_x and gradient_y inside the regions only; weights elsewhere in the planes are not
// set, so the later stages must be given the same regions.
tez_err calc_gradient_rgba32(bilateral_filter_blender_t* self, const tez_image* input_image, int32_t num_rois,
                             const tez_rect* rois)
{
    if (!self || !input_image || !rois) TEZ_RAISE(tez_err_invalid_argument);
    // This stage writes no pixels here; horizontal_filter_rgba32 asks for the same geometry again
    // before it fills the plane. The stride is width * 8 because the state holds four int16 values
    // per pixel.
    TEZ_CHECK(tez_image_recreate(&self->result.filtered_image, input_image->width, input_image->height,
                                 input_image->width*8, tez_image_format_rgba32));
    for (int32_t i = 0; i < num_rois; ++i) {
        image_roi_t input_roi, gradient_x_roi, gradient_y_roi;
        // The element size is the pixel size of each plane: 4 bytes for the input and 2 for an
        // int16 weight. A wrong value would shift the view sideways for any region whose left is
        // not 0.
        TEZ_CHECK(image_roi(input_image, &rois[i], 4, &input_roi));
        TEZ_CHECK(image_roi(&self->result.gradient_x, &rois[i], 2, &gradient_x_roi));
        TEZ_CHECK(image_roi(&self->result.gradient_y, &rois[i], 2, &gradient_y_roi));
        TEZ_CHECK(calc_gradient_rgba32_roi_sse(self, &input_roi, &gradient_x_roi, &gradient_y_roi));
    }
    return tez_success;
}

// Reads only the luma plane, which is why bilateral_filter_blender_calc_gradient can send both
// NV12 and NV21 here. The chroma passes later reuse these luma weights.
tez_err calc_gradient_nv12(bilateral_filter_blender_t* self, const tez_image* input_image, int32_t num_rois,
                           const tez_rect* rois)
{
    if (!self || !input_image || !rois) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(tez_image_recreate(&self->result.filtered_image, input_image->width, input_image->height,
                                 input_image->width*2, tez_image_format_nv12));
    const int32_t* lut = self->weight_lut;
    for (int32_t i = 0; i < num_rois; ++i) {
        image_roi_t input_roi, gradient_x_roi, gradient_y_roi;
        TEZ_CHECK_FROM(image_roi(input_image, &rois[i], 1, &input_roi),
                       "image_roi(input_image, &rois[i], 1, (tez_image*)&input_roi)");
        TEZ_CHECK_FROM(image_roi(&self->result.gradient_x, &rois[i], 2, &gradient_x_roi),
                       "image_roi(&self->result.gradient_x, &rois[i], 2, (tez_image*)&gradient_x_roi)");
        TEZ_CHECK_FROM(image_roi(&self->result.gradient_y, &rois[i], 2, &gradient_y_roi),
                       "image_roi(&self->result.gradient_y, &rois[i], 2, (tez_image*)&gradient_y_roi)");
        // Luma only: d = 3 |dY| stands in for the three channels of RGBA32.
        for (int32_t y = 0; y < input_roi.height; ++y) {
            const uint8_t* p = roi_row<uint8_t>(input_roi, y);
            // On the first row up is the row itself, so every difference is 0 and gy gets lut[0].
            // That row matters: the backward chroma pass reads gy at row 0.
            const uint8_t* up = y ? roi_row<uint8_t>(input_roi, y - 1) : p;
            int16_t* gx = roi_row<int16_t>(gradient_x_roi, y);
            int16_t* gy = roi_row<int16_t>(gradient_y_roi, y);
            // Column 0 has no left neighbour and takes the weight for d = 0. The luma passes don't
            // read it, but the backward chroma pass does for its first pair.
            gx[0] = int16_t(lut[0]);
            // The factor 3 keeps d in the same 0..765 range as RGBA32, so one table serves both
            // formats. Luma 90 beside 100 gives d = 30.
            for (int32_t x = 1; x < input_roi.width; ++x) gx[x] = int16_t(lut[3 * abs_diff(p[x], p[x - 1])]);
            for (int32_t x = 0; x < input_roi.width; ++x) gy[x] = int16_t(lut[3 * abs_diff(p[x], up[x])]);
        }
    }
    return tez_success;
}

// ---- horizontal passes -----------------------------------------------------

tez_err horizontal_filter_rgba32_roi_sse(const image_roi_t* input_roi, const image_roi_t* gradient_x_roi,
                                         const image_roi_t* filtered_roi)
{
    if (!input_roi || !gradient_x_roi || !filtered_roi) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t w = input_roi->width, h = input_roi->height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = roi_row<uint8_t>(*input_roi, y);
        const int16_t* gx = roi_row<int16_t>(*gradient_x_roi, y);
        int16_t* f = roi_row<int16_t>(*filtered_roi, y);
        // The whole row is loaded first because both passes then work in place on f. The largest
        // value, 64 * 255 = 16320, fits int16.
        for (int32_t i = 0; i < 4 * w; ++i) f[i] = int16_t(64 * in[i]);  // alpha is loaded, never filtered
        // The left neighbour has already been filtered, so each pixel carries some of all those
        // before it. With a weight of 64, the values 100 and 200 are 6400 and 12800 in Q6, and the
        // second becomes 9600, or 150.
        for (int32_t x = 1; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c) f[4 * x + c] = int16_t(pull(f[4 * x + c], f[4 * x - 4 + c], gx[x]));
        // Runs only after the forward pass is complete and starts at w - 2, as the last pixel has
        // no right neighbour. gx[x + 1] is the edge between x and x + 1, the same weight the
        // forward pass used there. Continuing the example, the first pixel becomes (64 * 6400 + 64
        // * 9600 + 64) >> 7 = 8000, or 125.
        for (int32_t x = w - 2; x >= 0; --x)
            for (int32_t c = 0; c < 3; ++c) f[4 * x + c] = int16_t(pull(f[4 * x + c], f[4 * x + 4 + c], gx[x + 1]));
    }
    return tez_success;
}

// Needs the gradient_x weights from calc_gradient_rgba32 for the same image and regions. It leaves
// the Q6 state in filtered_image, where the vertical pass picks it up.
tez_err horizontal_filter_rgba32(bilateral_filter_blender_t* self, const tez_image* input_image, int32_t num_rois,
                                 const tez_rect* rois)
{
    if (!rois) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(tez_image_recreate(&self->result.filtered_image, input_image->width, input_image->height,
                                 input_image->width*8, tez_image_format_rgba32));
    // Each region is loaded afresh from the input, so where regions overlap the values of the
    // later one stand.
    for (int32_t i = 0; i < num_rois; ++i) {
        image_roi_t input_roi, gradient_x_roi, filtered_roi;
        TEZ_CHECK(image_roi(input_image, &rois[i], 4, &input_roi));
        TEZ_CHECK(image_roi(&self->result.gradient_x, &rois[i], 2, &gradient_x_roi));
        // The plane is tagged rgba32 but holds int16 channels, so its pixels are 8 bytes wide and
        // not 4.
        TEZ_CHECK(image_roi(&self->result.filtered_image, &rois[i], 8, &filtered_roi));
        TEZ_CHECK(horizontal_filter_rgba32_roi_sse(&input_roi, &gradient_x_roi, &filtered_roi));
    }
    return tez_success;
}

// Filters luma and then interleaved chroma, each forward and then backward in place. The width
// must be even so that chroma pairs stay whole; image_roi rounds it down for that.
tez_err horizontal_filter_nv12_roi(const image_roi_t* input, const image_roi_t* gradient_x, const image_roi_t* filtered)
{
    if (!input || !gradient_x || !filtered) TEZ_RAISE(tez_err_invalid_argument);
    const image_roi_t& in_roi = *input;
    const image_roi_t& gx_roi = *gradient_x;
    const image_roi_t& f_roi = *filtered;
    const int32_t w = in_roi.width, h = in_roi.height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = roi_row<uint8_t>(in_roi, y);
        const int16_t* gx = roi_row<int16_t>(gx_roi, y);
        int16_t* f = roi_row<int16_t>(f_roi, y);
        for (int32_t x = 0; x < w; ++x) f[x] = int16_t(64 * in[x]);
        for (int32_t x = 1; x < w; ++x) f[x] = int16_t(pull(f[x], f[x - 1], gx[x]));
        // As in the RGBA32 pass, the weight of the edge to the right is stored at x + 1.
        for (int32_t x = w - 2; x >= 0; --x) f[x] = int16_t(pull(f[x], f[x + 1], gx[x + 1]));
    }
    // Chroma pairs (U at even x, V after it) take the luma weight at the pair's own column.
    for (int32_t c = 0; c < h / 2; ++c) {
        const uint8_t* in = roi_chroma_row<uint8_t>(in_roi, c);
        // One chroma row covers two luma rows and takes its weights from the upper one, row 2c of
        // the region.
        const int16_t* gx = roi_row<int16_t>(gx_roi, 2 * c);
        int16_t* f = roi_chroma_row<int16_t>(f_roi, c);
        for (int32_t x = 0; x < w; ++x) f[x] = int16_t(64 * in[x]);
        // Neighbours of the same channel are two elements apart: f[x] follows U from f[x - 2], and
        // f[x + 1] follows V from f[x - 1]. Both use one weight, so a pair's channels are smoothed
        // equally.
        for (int32_t x = 2; x <= w - 2; x += 2) {
            f[x] = int16_t(pull(f[x], f[x - 2], gx[x]));
            f[x + 1] = int16_t(pull(f[x + 1], f[x - 1], gx[x]));
        }
        // Starts at the second-to-last pair; with w = 8 the forward loop visits 2, 4, 6 and this
        // one 4, 2, 0. Unlike the backward luma pass it reads gx at x itself, so the pair at 0
        // uses gx[0].
        for (int32_t x = w - 4; x >= 0; x -= 2) {
            f[x] = int16_t(pull(f[x], f[x + 2], gx[x]));
            f[x + 1] = int16_t(pull(f[x + 1], f[x + 3], gx[x]));
        }
    }
    return tez_success;
}

// NV12 counterpart of horizontal_filter_rgba32. The state has one int16 per sample, and its chroma
// rows sit below the luma rows in the same plane, where image_roi finds them through the nv12
// format.
tez_err horizontal_filter_nv12(bilateral_filter_blender_t* self, const tez_image* input_image, int32_t num_rois,
                               const tez_rect* rois)
{
    if (!rois) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(tez_image_recreate(&self->result.filtered_image, input_image->width, input_image->height,
                                 input_image->width*2, tez_image_format_nv12));
    for (int32_t i = 0; i < num_rois; ++i) {
        image_roi_t input_roi, gradient_x_roi, filtered_roi;
        TEZ_CHECK_FROM(image_roi(input_image, &rois[i], 1, &input_roi),
                       "image_roi(input_image, &rois[i], 1, (tez_image*)&input_roi)");
        TEZ_CHECK_FROM(image_roi(&self->result.gradient_x, &rois[i], 2, &gradient_x_roi),
                       "image_roi(&self->result.gradient_x, &rois[i], 2, (tez_image*)&gradient_x_roi)");
        TEZ_CHECK_FROM(image_roi(&self->result.filtered_image, &rois[i], 2, &filtered_roi),
                       "image_roi(&self->result.filtered_image, &rois[i], 2, (tez_image*)&filtered_roi)");
        TEZ_CHECK_FROM(horizontal_filter_nv12_roi(&input_roi, &gradient_x_roi, &filtered_roi),
                       "horizontal_filter_nv12_roi((tez_image*)&input_roi, (tez_image*)&gradient_x_roi, "
                       "(tez_image*)&filtered_roi)");
    }
    return tez_success;
}

// ---- vertical passes and blend ---------------------------------------------

tez_err blend_rgba32_roi(const image_roi_t* input_roi, const image_roi_t* skin_map_roi, image_roi_t* result_image_roi)
{
    if (!input_roi || !skin_map_roi || !result_image_roi) TEZ_RAISE(tez_err_invalid_argument);
    // On entry the result holds the filtered bytes, and they are replaced by the mix. The map
    // value s must be 0..128: 0 gives the input and 128 the filtered pixel. With input 100,
    // filtered 200 and s = 32, the result is (200 * 32 + 100 * 96) >> 7 = 125. The shift drops the
    // fraction instead of rounding.
    for (int32_t y = 0; y < input_roi->height; ++y) {
        const uint8_t* in = roi_row<uint8_t>(*input_roi, y);
        const uint8_t* s = roi_row<uint8_t>(*skin_map_roi, y);
        uint8_t* out = roi_row<uint8_t>(*result_image_roi, y);
        for (int32_t x = 0; x < input_roi->width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                out[4 * x + c] = uint8_t((out[4 * x + c] * s[x] + in[4 * x + c] * (128 - s[x])) >> 7);
    }
    return tez_success;
}

// Finishes the filter in filtered_roi, writes it to the result as bytes and then mixes in the
// input. input_roi is not tested here because blend_rgba32_roi does that.
tez_err vertical_filter_and_blend_rgba32_roi(const image_roi_t* input_roi, image_roi_t* filtered_roi,
                                             const image_roi_t* gradient_y_roi, const image_roi_t* skin_map_roi,
                                             image_roi_t* result_image_roi)
{
    if (!filtered_roi || !gradient_y_roi || !skin_map_roi || !result_image_roi) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t w = filtered_roi->width, h = filtered_roi->height;
    if (w > 0 && h > 0) {
        // Row y is pulled towards the row above, which is already filtered, with the weight of the
        // edge between them. Columns don't depend on each other, so a whole row can be handled in
        // one call.
        for (int32_t y = 1; y < h; ++y)
            pull_row_rgba32(roi_row<int16_t>(*filtered_roi, y), roi_row<int16_t>(*filtered_roi, y - 1),
                            roi_row<int16_t>(*gradient_y_roi, y), w);
        // Once row y has been pulled towards the finished row below, nothing changes it again, so
        // it can be written in the same loop. The last row has no row below and is written as the
        // forward pass left it.
        for (int32_t y = h - 1; y >= 0; --y) {
            if (y < h - 1)
                pull_row_rgba32(roi_row<int16_t>(*filtered_roi, y), roi_row<int16_t>(*filtered_roi, y + 1),
                                roi_row<int16_t>(*gradient_y_roi, y + 1), w);
            write_row_rgba32(roi_row<int16_t>(*filtered_roi, y), roi_row<uint8_t>(*result_image_roi, y), w);
        }
    }
    // Has to wait until the filtered bytes are in the result, since it reads them from there. The
    // input must be a separate buffer, or its pixels would already be overwritten.
    tez_err err = blend_rgba32_roi(input_roi, skin_map_roi, result_image_roi);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "blend_rgba32_roi(input_roi, skin_map_roi, result_image_roi)");
        return err;
    }
    return tez_success;
}

tez_err vertical_filter_and_blend_rgba32(bilateral_filter_blender_t* self, const tez_image* input_image,
                                         const tez_image* skin_map, int32_t num_rois, const tez_rect* rois,
                                         tez_image* result_image)
{
    if (!rois) TEZ_RAISE(tez_err_invalid_argument);
    const size_t bytes = size_t(input_image->height) * size_t(input_image->stride);
    // The full copy supplies all pixels outside the regions and the alpha inside them, because the
    // region code writes only three channels. It copies strides as they are, so both images must
    // have the same stride.
    tez_memcpy_s(result_image->data, result_image->size, input_image->data, bytes);
    for (int32_t i = 0; i < num_rois; ++i) {
        image_roi_t input_image_roi, skin_map_roi, gradient_y_roi, filtered_roi, result_image_roi;
        TEZ_CHECK(image_roi(input_image, &rois[i], 4, &input_image_roi));
        TEZ_CHECK(image_roi(skin_map, &rois[i], 1, &skin_map_roi));
        TEZ_CHECK(image_roi(&self->result.gradient_y, &rois[i], 2, &gradient_y_roi));
        TEZ_CHECK(image_roi(&self->result.filtered_image, &rois[i], 8, &filtered_roi));
        TEZ_CHECK(image_roi(result_image, &rois[i], 4, &result_image_roi));
        // The state in filtered_image is changed in place, so the horizontal stage has to fill it
        // again before this can be repeated.
        TEZ_CHECK(vertical_filter_and_blend_rgba32_roi(&input_image_roi, &filtered_roi, &gradient_y_roi,
                                                       &skin_map_roi, &result_image_roi));
    }
    return tez_success;
}

// Same mix as blend_rgba32_roi, for luma and then chroma, with the map in 0..128 and the filtered
// bytes already in the result.
tez_err blend_nv12_roi(const image_roi_t* input, const image_roi_t* skin_map, image_roi_t* result)
{
    if (!input || !skin_map || !result) TEZ_RAISE(tez_err_invalid_argument);
    const image_roi_t& in_roi = *input;
    const image_roi_t& s_roi = *skin_map;
    const image_roi_t& out_roi = *result;
    const int32_t w = in_roi.width, h = in_roi.height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = roi_row<uint8_t>(in_roi, y);
        const uint8_t* s = roi_row<uint8_t>(s_roi, y);
        uint8_t* out = roi_row<uint8_t>(out_roi, y);
        for (int32_t x = 0; x < w; ++x) out[x] = uint8_t((in[x] * (128 - s[x]) + out[x] * s[x]) >> 7);
    }
    for (int32_t c = 0; c < h / 2; ++c) {
        const uint8_t* in = roi_chroma_row<uint8_t>(in_roi, c);
        // The map has one value per luma pixel, so each chroma pair takes the value at the top
        // left of its 2x2 luma block, and U and V share it.
        const uint8_t* s = roi_row<uint8_t>(s_roi, 2 * c);
        uint8_t* out = roi_chroma_row<uint8_t>(out_roi, c);
        for (int32_t x = 0; x + 1 < w; x += 2) {
            out[x] = uint8_t((in[x] * (128 - s[x]) + out[x] * s[x]) >> 7);
            out[x + 1] = uint8_t((in[x + 1] * (128 - s[x]) + out[x + 1] * s[x]) >> 7);
        }
    }
    return tez_success;
}

// Runs the luma passes, then the chroma passes, then the blend. Luma and chroma have separate rows
// in the state and share only the gradient_y weights.
tez_err vertical_filter_and_blend_nv12_roi(const image_roi_t* input, image_roi_t* filtered,
                                           const image_roi_t* gradient_y, const image_roi_t* skin_map,
                                           image_roi_t* result, float uv_weight_rate)
{
    if (!input || !filtered || !gradient_y || !skin_map || !result) TEZ_RAISE(tez_err_invalid_argument);
    const image_roi_t& f_roi = *filtered;
    const image_roi_t& gy_roi = *gradient_y;
    const image_roi_t& out_roi = *result;
    const int32_t w = f_roi.width, h = f_roi.height;
    if (w > 0 && h > 0) {
        for (int32_t y = 1; y < h; ++y) {
            int16_t* f = roi_row<int16_t>(f_roi, y);
            const int16_t* above = roi_row<int16_t>(f_roi, y - 1);
            const int16_t* gy = roi_row<int16_t>(gy_roi, y);
            for (int32_t x = 0; x < w; ++x) f[x] = int16_t(pull(f[x], above[x], gy[x]));
        }
        // The luma passes work as for RGBA32: the row below is final by the time it is used, and
        // each row is written as soon as it is done.
        for (int32_t y = h - 1; y >= 0; --y) {
            int16_t* f = roi_row<int16_t>(f_roi, y);
            uint8_t* out = roi_row<uint8_t>(out_roi, y);
            if (y < h - 1) {
                const int16_t* below = roi_row<int16_t>(f_roi, y + 1);
                const int16_t* gy = roi_row<int16_t>(gy_roi, y + 1);
                for (int32_t x = 0; x < w; ++x) f[x] = int16_t(pull(f[x], below[x], gy[x]));
            }
            for (int32_t x = 0; x < w; ++x) out[x] = to_byte(f[x]);
        }
        // Chroma: the vertical weight of luma row 2c, scaled down; the backward
        // pass goes to the output only, each row once with the row below it.
        auto chroma_weight = [&](int32_t c, int32_t x) {
            // The product is truncated to an integer. The rate is at most 1, so the weight can't
            // leave the 0..128 range that pull needs. A luma weight of 111 with a rate of 0.754
            // gives 83.
            return int32_t(float(roi_row<int16_t>(gy_roi, 2 * c)[x]) * uv_weight_rate);
        };
        const int32_t rows = h / 2;
        // Starts at row 1, as chroma row 0 has nothing above it. This pass updates the state in
        // place, so each row passes on what it took from the rows above.
        for (int32_t c = 1; c < rows; ++c) {
            int16_t* f = roi_chroma_row<int16_t>(f_roi, c);
            const int16_t* above = roi_chroma_row<int16_t>(f_roi, c - 1);
            for (int32_t x = 0; x + 1 < w; x += 2) {
                const int32_t g = chroma_weight(c, x);
                f[x] = int16_t(pull(f[x], above[x], g));
                f[x + 1] = int16_t(pull(f[x + 1], above[x + 1], g));
            }
        }
        {
            // The last chroma row has no row below and goes straight to bytes. With an even,
            // positive h, rows is at least 1, so the index is valid.
            const int16_t* f = roi_chroma_row<int16_t>(f_roi, rows - 1);
            uint8_t* out = roi_chroma_row<uint8_t>(out_roi, rows - 1);
            for (int32_t x = 0; x < w; ++x) out[x] = to_byte(f[x]);
        }
        // The state is only read here, so below still holds its forward-pass values and the
        // smoothing doesn't accumulate upwards as it does for luma. The weight comes from luma row
        // 2c of the current pair, which for c = 0 is gy row 0.
        for (int32_t c = rows - 2; c >= 0; --c) {
            const int16_t* f = roi_chroma_row<int16_t>(f_roi, c);
            const int16_t* below = roi_chroma_row<int16_t>(f_roi, c + 1);
            uint8_t* out = roi_chroma_row<uint8_t>(out_roi, c);
            for (int32_t x = 0; x + 1 < w; x += 2) {
                const int32_t g = chroma_weight(c, x);
                out[x] = to_byte(pull(f[x], below[x], g));
                out[x + 1] = to_byte(pull(f[x + 1], below[x + 1], g));
            }
        }
    }
    tez_err err = blend_nv12_roi(input, skin_map, result);
    if (err != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(err, "blend_nv12_roi(input_roi, skin_map_roi, result_image_roi)");
        return err;
    }
    return tez_success;
}

tez_err vertical_filter_and_blend_nv12(bilateral_filter_blender_t* self, const tez_image* input_image,
                                       const tez_image* skin_map, int32_t num_rois, const tez_rect* rois,
                                       tez_image* result_image)
{
    if (!rois) TEZ_RAISE(tez_err_invalid_argument);
    // NV12 has half as many chroma rows as luma rows, at the same stride, hence the 3 / 2. A
    // height of 480 with a stride of 640 makes 460800 bytes.
    const size_t bytes = size_t(input_image->height) * size_t(input_image->stride) * 3 / 2;
    tez_memcpy_s(result_image->data, result_image->size, input_image->data, bytes);
    for (int32_t i = 0; i < num_rois; ++i) {
        image_roi_t input_image_roi, skin_map_roi, gradient_y_roi, filtered_roi, result_image_roi;
        TEZ_CHECK_FROM(image_roi(input_image, &rois[i], 1, &input_image_roi),
                       "image_roi(input_image, &rois[i], 1, (tez_image*)&input_image_roi)");
        TEZ_CHECK_FROM(image_roi(skin_map, &rois[i], 1, &skin_map_roi),
                       "image_roi(skin_map, &rois[i], 1, (tez_image*)&skin_map_roi)");
        TEZ_CHECK_FROM(image_roi(&self->result.gradient_y, &rois[i], 2, &gradient_y_roi),
                       "image_roi(&self->result.gradient_y, &rois[i], 2, (tez_image*)&gradient_y_roi)");
        TEZ_CHECK_FROM(image_roi(&self->result.filtered_image, &rois[i], 2, &filtered_roi),
                       "image_roi(&self->result.filtered_image, &rois[i], 2, (tez_image*)&filtered_roi)");
        TEZ_CHECK_FROM(image_roi(result_image, &rois[i], 1,&result_image_roi),
                       "image_roi(result_image, &rois[i], 1,(tez_image*) &result_image_roi)");
        // The chroma rate is the one bilateral_filter_blender_make_weight_lut stored along with
        // the table, so both come from the same sigma_s.
        TEZ_CHECK_FROM(vertical_filter_and_blend_nv12_roi(&input_image_roi, &filtered_roi, &gradient_y_roi,
                                                          &skin_map_roi, &result_image_roi, self->uv_weight_rate),
                       "vertical_filter_and_blend_nv12_roi((tez_image*)&input_image_roi, (tez_image*)&filtered_roi, "
                       "(tez_image*)&gradient_y_roi, (tez_image*)&skin_map_roi, (tez_image*)&result_image_roi, "
                       "self->uv_weight_rate)");
    }
    return tez_success;
}

}  // namespace

// Makes a view into the plane's own memory without copying. The view owns nothing and is valid
// only while the plane's data stays in place. element_bytes is the size of one pixel or sample in
// that plane.
tez_err image_roi(const tez_image* plane, const tez_rect* rect, int32_t element_bytes, image_roi_t* roi)
{
    // The region must lie in the plane; the view is its size rounded down to even.
    if (!plane || !rect || !roi || !plane->data || rect->left < 0 || rect->top < 0 || rect->right < rect->left ||
        rect->bottom < rect->top || rect->right > plane->width || rect->bottom > plane->height)
        TEZ_RAISE(tez_err_invalid_argument);
    const size_t stride = size_t(plane->stride);
    // Clearing the lowest bit drops an odd last column or row. For left = 3 and right = 10 the
    // view is 6 wide and covers columns 3 to 8; column 9 is left out of the filter and keeps its
    // copied input value.
    const int32_t w = (rect->right - rect->left) & ~1, h = (rect->bottom - rect->top) & ~1;
    roi->data = plane->data + size_t(rect->top) * stride + size_t(rect->left) * size_t(element_bytes);
    roi->size = uint32_t(size_t(h) * stride);
    roi->width = w;
    roi->height = h;
    roi->format = plane->format;
    roi->stride = plane->stride;
    roi->rotation = plane->rotation;
    roi->chroma = nullptr;
    // Chroma starts after height luma rows. The column is rounded down to even so that the view
    // begins on the first sample of a pair. For a plane 480 rows high, top = 6, left = 5 and
    // 2-byte elements, it begins 483 strides plus 8 bytes into the data.
    if (plane->format == tez_image_format_nv12 || plane->format == tez_image_format_nv21)
        roi->chroma = plane->data + size_t(plane->height) * stride + size_t(rect->top / 2) * stride +
                      size_t(rect->left & ~1) * size_t(element_bytes);
    return tez_success;
}

// Writes three of every four bytes and leaves alpha in out as it was. It also finishes the pixels
// left over by the SSE2 version.
void write_row_rgba32_scalar(const int16_t* f, uint8_t* out, int32_t w)
{
    for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c) out[4 * x + c] = to_byte(f[4 * x + c]);
}

#if TEZ_HAVE_SSE2
void write_row_rgba32_sse2(const int16_t* f, uint8_t* out, int32_t w)
{
    int32_t x = 0;
    // The mask selects the highest byte of each 32-bit pixel, which is the alpha byte in memory
    // order on x86.
    const __m128i round = _mm_set1_epi16(32), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; x + 4 <= w; x += 4) {
        // Adding 32 to at most 16320 stays within a signed 16-bit lane, so the rounding matches
        // to_byte without widening.
        const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_loadu_si128((const __m128i*)(f + 4 * x)), round), 6);
        const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_loadu_si128((const __m128i*)(f + 4 * x + 8)), round), 6);
        const __m128i old = _mm_loadu_si128((const __m128i*)(out + 4 * x));
        // The pack clamps to 0..255, which changes nothing for state values in range.
        const __m128i bytes = _mm_packus_epi16(lo, hi);
        // Combines the new colour bytes with the alpha already in the output, which the full store
        // would otherwise overwrite.
        const __m128i merged = _mm_or_si128(_mm_andnot_si128(alpha, bytes), _mm_and_si128(alpha, old));
        _mm_storeu_si128((__m128i*)(out + 4 * x), merged);
    }
    // Handles the last 0 to 3 pixels. Both pointers move by 4 * x because they count channels and
    // not pixels.
    write_row_rgba32_scalar(f + 4 * x, out + 4 * x, w - x);
}
#endif

// neighbour is the row above in the forward pass and the row below in the backward pass. g has one
// weight per pixel, used for all three colours.
void pull_row_rgba32_scalar(int16_t* f, const int16_t* neighbour, const int16_t* g, int32_t w)
{
    for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c) f[4 * x + c] = int16_t(pull(f[4 * x + c], neighbour[4 * x + c], g[x]));
}

#if TEZ_HAVE_SSE2
void pull_row_rgba32_sse2(int16_t* f, const int16_t* neighbour, const int16_t* g, int32_t w)
{
    int32_t x = 0;
    // Pairs (a, b) against pairs (128 - g, g): one madd gives each lane's
    // 32-bit sum; alpha lanes keep their value.
    const __m128i round = _mm_set1_epi32(64);
    // The arguments run from the highest lane to the lowest, so the two -1 values mark lanes 3 and
    // 7, the alpha of each pixel.
    const __m128i alpha = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    for (; x + 2 <= w; x += 2) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(f + 4 * x));
        const __m128i b = _mm_loadu_si128((const __m128i*)(neighbour + 4 * x));
        // Puts 128 - g in the low half of each 32-bit lane and g in the high half, to line up with
        // a and b after the unpack. For g = 32 the halves are 96 and 32. A g above 128 would make
        // the low part negative and spill into the high half.
        const __m128i w0 = _mm_set1_epi32(int32_t((uint32_t(uint16_t(g[x])) << 16) | uint32_t(128 - g[x])));
        const __m128i w1 = _mm_set1_epi32(int32_t((uint32_t(uint16_t(g[x + 1])) << 16) | uint32_t(128 - g[x + 1])));
        // Computes the same (128 - g) * a + g * b + 64, shifted by 7, as pull. The sum is at most
        // about 16320 * 128, far below the 32-bit limit.
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w0), round), 7);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w1), round), 7);
        const __m128i r = _mm_packs_epi32(lo, hi);
        _mm_storeu_si128((__m128i*)(f + 4 * x), _mm_or_si128(_mm_andnot_si128(alpha, r), _mm_and_si128(alpha, a)));
    }
    // Processes the last pixel when w is odd. g moves by x while the two rows move by 4 * x, as
    // there is one weight for four channels.
    pull_row_rgba32_scalar(f + 4 * x, neighbour + 4 * x, g + x, w - x);
}
#endif

// Returns null for a null config or a failed allocation. The weight table is not built here, so it
// has to be made before the gradient stage is run on its own.
bilateral_filter_blender_t* bilateral_filter_blender_create(const tez_config* config)
{
    bilateral_filter_blender_t* self = nullptr;
    if (!config) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    if (!(self = create_b_filter_blender_module(config))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = create_b_filter_blender_module(config)");
        return nullptr;
    }
    return self;
}

tez_err bilateral_filter_blender_make_weight_lut(bilateral_filter_blender_t* self, float sigma_s, float sigma_r)
{
    // Non-positive or NaN scales would make NaN weights, whose conversion to int is undefined.
    if (!self || !(sigma_s > 0.0f) || !(sigma_r > 0.0f)) TEZ_RAISE(tez_err_invalid_argument);
    // a is the fixed loss per step and applies even between equal pixels; a larger sigma_s brings
    // it closer to 0 and smooths further.
    const float a = -1.4142135f / sigma_s;
    // sigma_r is a fraction of the 0..255 range, while d is the sum of three channel differences.
    const float b = -1.4142135f / (sigma_r * 255.0f);
    // The rate corresponds to two further steps of spatial loss; neighbouring chroma rows are two
    // luma rows apart. With sigma_s = 10 it is about 0.754.
    self->uv_weight_rate = expf(2.0f * a);
    for (int32_t d = 0; d < kWeightLutSize; ++d) {
        const float product = float(d) * b;
        const float x = product + a;
        // The exponent is not positive, so the weights fall from at most 128 towards 0 as d grows,
        // and 0.5 rounds to the nearest Q7 value. With sigma_s = 10 and sigma_r = 0.1, d = 0 gives
        // 111 and d = 30 gives 21, so strong edges let little through.
        self->weight_lut[d] = int32_t(std::exp(double(x)) * 128.0 + 0.5);
    }
    return tez_success;
}

tez_err bilateral_filter_blender_calc_gradient(bilateral_filter_blender_t* self, const tez_image* input_image,
                                               int32_t num_rois, const tez_rect* rois)
{
    if (!self || !input_image) TEZ_RAISE(tez_err_invalid_argument);
    // Must come before the planes are made, because the strides below and in the format functions
    // are 32-bit products of the width.
    if (!work_planes_fit(input_image)) TEZ_RAISE(tez_err_invalid_argument);
    // The plane is tagged gray but holds one int16 weight per pixel, hence the stride of width * 2
    // and the element size of 2 wherever it is viewed.
    TEZ_CHECK(tez_image_recreate(&self->result.gradient_x, input_image->width, input_image->height,
                                 input_image->width*2, tez_image_format_gray));
    TEZ_CHECK(tez_image_recreate(&self->result.gradient_y, input_image->width, input_image->height,
                                 input_image->width*2, tez_image_format_gray));
    switch (input_image->format) {
    case tez_image_format_rgba32: TEZ_CHECK(calc_gradient_rgba32(self, input_image, num_rois, rois)); break;
    case tez_image_format_nv12: TEZ_CHECK(calc_gradient_nv12(self, input_image, num_rois, rois)); break;
    case tez_image_format_nv21: TEZ_CHECK(calc_gradient_nv12(self, input_image, num_rois, rois)); break;
    default: TEZ_RAISE(tez_err_not_supported);
    }
    return tez_success;
}

tez_err bilateral_filter_blender_horizontal_filter(bilateral_filter_blender_t* self, const tez_image* input_image,
                                                   const tez_image* skin_map, int32_t num_rois, const tez_rect* rois)
{
    if (!self || !skin_map || !input_image) TEZ_RAISE(tez_err_invalid_argument);
    // Reads gradient_x, so bilateral_filter_blender_calc_gradient has to have run for the same
    // image and regions.
    switch (input_image->format) {
    case tez_image_format_rgba32: TEZ_CHECK(horizontal_filter_rgba32(self, input_image, num_rois, rois)); break;
    case tez_image_format_nv12: TEZ_CHECK(horizontal_filter_nv12(self, input_image, num_rois, rois)); break;
    default: TEZ_RAISE(tez_err_not_supported);
    }
    return tez_success;
}

tez_err bilateral_filter_bledner_vertical_filter_and_blend(bilateral_filter_blender_t* self,
                                                           const tez_image* input_image, const tez_image* skin_map,
                                                           int32_t num_rois, const tez_rect* rois,
                                                           tez_image* result_image)
{
    if (!self || !skin_map || !input_image) TEZ_RAISE(tez_err_invalid_argument);
    // Expects gradient_y from the gradient stage and the Q6 state from the horizontal stage, both
    // made for this image and these regions.
    switch (input_image->format) {
    case tez_image_format_rgba32:
        TEZ_CHECK(vertical_filter_and_blend_rgba32(self, input_image, skin_map, num_rois, rois, result_image));
        break;
    case tez_image_format_nv12:
        TEZ_CHECK(vertical_filter_and_blend_nv12(self, input_image, skin_map, num_rois, rois, result_image));
        break;
    default: TEZ_RAISE(tez_err_not_supported);
    }
    return tez_success;
}

tez_err bilateral_filter_blender_filter_and_blend(bilateral_filter_blender_t* self, const tez_image* input_image,
                                                  const tez_image* skin_map, int32_t num_rois, const tez_rect* rois,
                                                  float sigma_s, float sigma_r, tez_image* result_image)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    // Every image read or written must cover its geometry, the map and the
    // result that of the input.
    if (!input_image || !skin_map || !result_image || num_rois < 1 || !rois || !tez_image_is_readable(input_image) ||
        !tez_image_is_readable(skin_map) || !tez_image_is_readable(result_image) ||
        skin_map->format != tez_image_format_gray || skin_map->width != input_image->width ||
        skin_map->height != input_image->height || result_image->format != input_image->format ||
        result_image->width != input_image->width || result_image->height != input_image->height ||
        result_image->stride != input_image->stride)
        TEZ_RAISE(tez_err_invalid_argument);
    // The table and the chroma rate are rebuilt on each call, so the sigmas may differ from one
    // call to the next. This comes first because the gradient stage turns differences into weights
    // through the table.
    TEZ_CHECK(bilateral_filter_blender_make_weight_lut(self, sigma_s, sigma_r));
    TEZ_CHECK(bilateral_filter_blender_calc_gradient(self, input_image, num_rois, rois));
    // Loads the input into the state and uses gradient_x; the last call below then uses gradient_y
    // on that state.
    TEZ_CHECK(bilateral_filter_blender_horizontal_filter(self, input_image, skin_map, num_rois, rois));
    TEZ_CHECK(bilateral_filter_bledner_vertical_filter_and_blend(self, input_image, skin_map, num_rois, rois,
                                                                 result_image));
    return tez_success;
}

// Releases the work planes but keeps the object, its config and its weight table. The next run
// makes the planes again, starting with the gradient stage.
tez_err bilateral_filter_blender_reset(bilateral_filter_blender_t* self)
{
    if (!self) return tez_success;
    tez_image_destroy(&self->result.gradient_x);
    tez_image_destroy(&self->result.gradient_y);
    tez_image_destroy(&self->result.filtered_image);
    return tez_success;
}

void bilateral_filter_blender_destroy(bilateral_filter_blender_t* self)
{
    if (!self) return;
    // The planes hang off self, so they are released before self is freed. After an earlier reset
    // this runs a second time, so tez_image_destroy has to accept a plane that is already
    // destroyed.
    bilateral_filter_blender_reset(self);
    tez_free(self);
}
