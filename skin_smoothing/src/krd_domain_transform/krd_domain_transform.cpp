// CPU domain-transform filter of the GPU skin smoother.
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform_steps.h"

namespace {

// Smooths an image on the CPU while keeping the edges of a guide image. Differences between
// neighbouring guide pixels become weights through a lookup table, and these steer a forward and a
// backward sweep along every row, then along every column, of a widened copy of the input. NV12
// frames are filtered as floats, with chroma weights derived from the luma ones; three-channel
// images use 16-bit integers with 6 fraction bits. The two filter functions check the images, own
// the scratch memory and run the passes in order. They write the output only after both passes, so
// input, guide and output may be the same image.
constexpr int kLineHorizontalChroma = 278;
// These two numbers only mark the out-of-memory message of make_chroma_weights, to tell which pass
// asked for the block.
constexpr int kLineVerticalChroma = 487;

// Widened before multiplying, since 50000 x 50000 pixels would overflow 32-bit signed arithmetic.
size_t pixels(int32_t width, int32_t height) { return size_t(width) * size_t(height); }

// Chroma weights of a pass from its luma weights (W x H, packed).
float* make_chroma_weights(const krd_nv12_image_t* frame, const float* weights, float rate, int line)
{
    const int32_t cw = frame->chroma_width, ch = frame->chroma_height, w = frame->width, h = frame->height;
    // The caller owns the returned block and frees it with tez_free; null means the allocation
    // failed and was logged.
    float* c = static_cast<float*>(tez_malloc(pixels(cw, ch) * sizeof(float)));
    if (!c) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_DOMAIN_TRANSFORM_SOURCE, line);
        return nullptr;
    }
    // The luma weights are packed, so a row is w entries long whatever the pitch of the frame.
    auto luma = [&](int x, int y) { return weights[size_t(y) * size_t(w) + size_t(x)]; };
    for (int32_t j = 0; j < ch; ++j)
        for (int32_t i = 0; i < cw; ++i) c[size_t(j) * size_t(cw) + size_t(i)] = krd_dt::chroma_weight(luma, i, j, cw, ch, w, h, rate);
    return c;
}

// The value at x compares the pixel with the one before it, and dy with the one above. Luma 10,
// 13, 9 in a row gives dx 0, 3, 4.
void luma_differences(const krd_nv12_image_t* guide, uint8_t* dx, uint8_t* dy)
{
    const int32_t w = guide->width, h = guide->height;
    const uint8_t* luma = guide->data + guide->y_offset;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = luma + size_t(y) * size_t(guide->pitch);
        // The top row is compared with itself, which yields 0 and avoids reading above the plane.
        // The first column gets its 0 from the x > 0 test.
        const uint8_t* up = y > 0 ? row - guide->pitch : row;
        for (int32_t x = 0; x < w; ++x) {
            dx[size_t(y) * w + x] = uint8_t(x > 0 ? std::abs(row[x] - row[x - 1]) : 0);
            dy[size_t(y) * w + x] = uint8_t(std::abs(row[x] - up[x]));
        }
    }
}

}  // namespace

int32_t krd_domain_transform_horizontal_preview(const krd_nv12_image_t* frame, const float* weights,
                                                float chroma_rate)
{
    // Allocated before the frame is touched, so on failure the frame is unchanged.
    float* c = make_chroma_weights(frame, weights, chroma_rate, kLineHorizontalChroma);
    if (!c) return -1;
    // The frame record describes floats here: its pitch and offsets count floats, not bytes, and
    // are added after the cast.
    float* f = reinterpret_cast<float*>(frame->data);
    const int32_t w = frame->width, cw = frame->chroma_width;
    auto step = krd_dt::step_f32;
    for (int32_t y = 0; y < frame->height; ++y) {
        float* row = f + frame->y_offset + size_t(y) * size_t(frame->pitch);
        const float* wr = weights + size_t(y) * size_t(w);
        auto weight = [wr](int k) { return wr[k]; };
        // Both sweeps work in place with the same weights; the backward one starts from what the
        // forward one left.
        krd_dt::forward(row, w, 1, weight, step);
        krd_dt::backward(row, w, 1, weight, step);
    }
    for (int32_t j = 0; j < frame->chroma_height; ++j) {
        const float* cr = c + size_t(j) * size_t(cw);
        auto weight = [cr](int k) { return cr[k]; };
        // U and V are interleaved, so each is filtered on its own with a step of 2, and both share
        // one row of weights.
        for (uint32_t offset : {frame->u_offset, frame->v_offset}) {
            float* row = f + offset + size_t(j) * size_t(frame->pitch);
            krd_dt::forward(row, cw, 2, weight, step);
            krd_dt::backward(row, cw, 2, weight, step);
        }
    }
    tez_free(c);
    return 0;
}

int32_t krd_domain_transform_vertical_preview(const krd_nv12_image_t* frame, const float* weights,
                                              float chroma_rate)
{
    float* c = make_chroma_weights(frame, weights, chroma_rate, kLineVerticalChroma);
    if (!c) return -1;
    float* f = reinterpret_cast<float*>(frame->data);
    const int32_t w = frame->width, cw = frame->chroma_width;
    // Stepping by the pitch moves down one row, so the sweeps of the horizontal pass serve for
    // columns too.
    const ptrdiff_t pitch = frame->pitch;
    auto step = krd_dt::step_f32;
    for (int32_t x = 0; x < w; ++x) {
        // Walks the packed weights down column x: entry k is at k * w + x. The weights given must
        // come from vertical differences.
        auto weight = [&](int k) { return weights[size_t(k) * size_t(w) + size_t(x)]; };
        krd_dt::forward(f + frame->y_offset + x, frame->height, pitch, weight, step);
        krd_dt::backward(f + frame->y_offset + x, frame->height, pitch, weight, step);
    }
    for (int32_t i = 0; i < cw; ++i) {
        auto weight = [&](int k) { return c[size_t(k) * size_t(cw) + size_t(i)]; };
        for (uint32_t offset : {frame->u_offset, frame->v_offset}) {
            // Column i of U and of V lies 2 * i floats into the row, since the two alternate.
            float* column = f + offset + 2 * i;
            krd_dt::forward(column, frame->chroma_height, pitch, weight, step);
            krd_dt::backward(column, frame->chroma_height, pitch, weight, step);
        }
    }
    tez_free(c);
    return 0;
}

int32_t krd_domain_transform_filter_preview(const krd_nv12_image_t* input, const krd_nv12_image_t* guide,
                                            float sigma_s, float sigma_r, krd_nv12_image_t* output)
{
    // All three images must have the same size, as the loops below use the input's width and
    // height for each. A refusal leaves the output untouched.
    if (!input || !guide || !output || !input->data || !guide->data || !output->data || input->width < 1 ||
        input->height < 1 || guide->width != input->width || guide->height != input->height ||
        output->width != input->width || output->height != input->height)
        return -1;
    const int32_t w = input->width, h = input->height, cw = input->chroma_width, ch = input->chroma_height;
    const size_t n = pixels(w, h);
    // The five blocks are tested together and freed in one place at the end, so success and
    // failure share one way out.
    uint8_t* dx = static_cast<uint8_t*>(tez_malloc(n));
    uint8_t* dy = static_cast<uint8_t*>(tez_malloc(n));
    // One float for each byte of the input block, so that a byte offset such as y_size can serve
    // as a float index as well.
    float* f = static_cast<float*>(tez_calloc(input->total_size, sizeof(float)));
    float* wx = static_cast<float*>(tez_malloc(n * sizeof(float)));
    float* wy = static_cast<float*>(tez_malloc(n * sizeof(float)));
    int32_t status = -1;
    if (dx && dy && f && wx && wy) {
        luma_differences(guide, dx, dy);
        // The float frame: rows of 2 x chroma_width floats, chroma after y_size floats.
        krd_nv12_image_t fr = *input;
        fr.data = reinterpret_cast<uint8_t*>(f);
        // Rows lose the padding of the input while chroma stays at y_size, so unused floats may
        // lie between the planes. With chroma_width 14 a row has 28 floats, enough for a luma
        // width of 27 or 28.
        fr.pitch = 2 * cw;
        fr.y_offset = 0;
        fr.u_offset = input->y_size;
        fr.v_offset = input->y_size + 1;
        const uint8_t* luma = input->data + input->y_offset;
        const uint8_t* chroma = input->data + input->y_size;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) f[size_t(y) * fr.pitch + x] = luma[size_t(y) * input->pitch + x];
        for (int32_t j = 0; j < ch; ++j)
            for (int32_t i = 0; i < 2 * cw; ++i)
                f[fr.u_offset + size_t(j) * fr.pitch + i] = chroma[size_t(j) * input->pitch + i];
        const float a = krd_dt::weight_param_a(sigma_s), b = krd_dt::weight_param_b(sigma_r);
        const float rate = krd_dt::uv_weight_rate(a);
        // Indexed by a byte difference, so it has to cover 0 to 255. A weight depends on nothing
        // else within one call, which makes a lookup enough for each pixel.
        float table[krd_dt::kPreviewTableSize];
        krd_dt::preview_table(a, b, table);
        for (size_t i = 0; i < n; ++i) {
            wx[i] = table[dx[i]];
            wy[i] = table[dy[i]];
        }
        // The vertical pass filters what the horizontal one produced, and is skipped if that one
        // failed. The output is still unwritten at this point.
        if (krd_domain_transform_horizontal_preview(&fr, wx, rate) == 0 &&
            krd_domain_transform_vertical_preview(&fr, wy, rate) == 0) {
            uint8_t* out_luma = output->data;
            uint8_t* out_chroma = output->data + output->y_size;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    out_luma[size_t(y) * output->pitch + x] = krd_dt::to_byte_f32(f[size_t(y) * fr.pitch + x]);
            // Each chroma row has 2 * cw values, U and V together. Padding bytes of the output
            // rows are not written.
            for (int32_t j = 0; j < ch; ++j)
                for (int32_t i = 0; i < 2 * cw; ++i)
                    out_chroma[size_t(j) * output->pitch + i] =
                        krd_dt::to_byte_f32(f[fr.u_offset + size_t(j) * fr.pitch + i]);
            status = 0;
        }
    }
    tez_free(dx);
    tez_free(dy);
    tez_free(f);
    tez_free(wx);
    tez_free(wy);
    return status;
}

// Sums the differences of the three channels, so a value lies between 0 and 3 * 255 = 765 and
// needs more than a byte. Going from (10, 20, 30) to (13, 18, 30) gives 3 + 2 + 0 = 5.
int32_t krd_domain_transform_gradient_image(const krd_image_t* guide, int16_t* dx, int16_t* dy)
{
    const int32_t w = guide->width, h = guide->height, n = guide->channels;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = guide->data + size_t(y) * size_t(guide->pitch);
        // As with luma, the top row is compared with itself and gets 0.
        const uint8_t* up = y > 0 ? row - guide->pitch : row;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + size_t(x) * n;
            int32_t sx = 0, sy = 0;
            for (int32_t c = 0; c < 3; ++c) {
                sx += x > 0 ? std::abs(p[c] - p[c - n]) : 0;
                sy += std::abs(p[c] - up[size_t(x) * n + c]);
            }
            dx[size_t(y) * w + x] = int16_t(sx);
            dy[size_t(y) * w + x] = int16_t(sy);
        }
    }
    return 0;
}

int32_t krd_domain_transform_horizontal_image(const krd_image_t* frame, const int16_t* weights)
{
    // Data and pitch are in 16-bit values here, not bytes; the frame is filtered in place.
    int16_t* v = reinterpret_cast<int16_t*>(frame->data);
    const int32_t w = frame->width, n = frame->channels;
    auto step = [](int16_t value, int16_t u, int32_t weight) { return int16_t(krd_dt::step_q7(value, u, weight)); };
    for (int32_t y = 0; y < frame->height; ++y) {
        const int16_t* wr = weights + size_t(y) * size_t(w);
        auto weight = [wr](int k) { return int32_t(wr[k]); };
        // The channels are filtered separately but with the same weights, so an edge in the guide
        // holds back all three at the same place. The step n leads to the same channel of the next
        // pixel.
        for (int32_t c = 0; c < 3; ++c) {
            int16_t* row = v + size_t(y) * size_t(frame->pitch) + frame->channel_offset[c];
            krd_dt::forward(row, w, n, weight, step);
            krd_dt::backward(row, w, n, weight, step);
        }
    }
    return 0;
}

int32_t krd_domain_transform_vertical_image(const krd_image_t* frame, const int16_t* weights)
{
    int16_t* v = reinterpret_cast<int16_t*>(frame->data);
    const int32_t w = frame->width, n = frame->channels;
    auto step = [](int16_t value, int16_t u, int32_t weight) { return int16_t(krd_dt::step_q7(value, u, weight)); };
    // Works column by column; the weight lambda reads entry k * w + x, so the weights must come
    // from vertical differences.
    for (int32_t x = 0; x < w; ++x) {
        auto weight = [&](int k) { return int32_t(weights[size_t(k) * size_t(w) + size_t(x)]); };
        for (int32_t c = 0; c < 3; ++c) {
            int16_t* column = v + size_t(x) * n + frame->channel_offset[c];
            // The pitch is the step here, taking each channel from one row to the next.
            krd_dt::forward(column, frame->height, frame->pitch, weight, step);
            krd_dt::backward(column, frame->height, frame->pitch, weight, step);
        }
    }
    return 0;
}

int32_t krd_domain_transform_filter_image(const krd_image_t* input, const krd_image_t* guide, float sigma_s,
                                          float sigma_r, krd_image_t* output)
{
    if (!input || !guide || !output || !input->data || !guide->data || !output->data)
        return -1;
    // The scratch layout and the channel loops assume exactly 3 channels. The sizes must agree
    // because the input's width and height drive every loop.
    if (input->height != guide->height || input->width != guide->width || input->height != output->height ||
        input->width != output->width || input->channels != output->channels || input->channels != 3 ||
        guide->channels != 3 || input->width < 1 || input->height < 1)
        return -1;
    // An offset must stay inside its pixel: with 3, the last pixel of a row would lead into the
    // next row, and on the last row past the scratch block.
    for (uint32_t offset : input->channel_offset)
        if (offset >= 3u) return -1;
    const int32_t w = input->width, h = input->height, n = input->channels;
    const size_t count = pixels(w, h);
    int16_t* dx = static_cast<int16_t*>(tez_malloc(count * sizeof(int16_t)));
    int16_t* dy = static_cast<int16_t*>(tez_malloc(count * sizeof(int16_t)));
    int16_t* v = static_cast<int16_t*>(tez_malloc(count * size_t(n) * sizeof(int16_t)));
    int16_t* wx = static_cast<int16_t*>(tez_malloc(count * sizeof(int16_t)));
    int16_t* wy = static_cast<int16_t*>(tez_malloc(count * sizeof(int16_t)));
    int32_t status = -1;
    if (dx && dy && v && wx && wy) {
        krd_domain_transform_gradient_image(guide, dx, dy);
        // The copied record keeps the size and channel offsets; only data and pitch change, to
        // packed rows of 16-bit values.
        krd_image_t vr = *input;
        vr.data = reinterpret_cast<uint8_t*>(v);
        vr.pitch = w * n;
        // Multiplying by 64 adds 6 fraction bits, so the sweeps lose less to rounding. The largest
        // value, 255 * 64 = 16320, still fits in 16 bits.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < w * n; ++i)
                v[size_t(y) * vr.pitch + i] = int16_t(input->data[size_t(y) * input->pitch + i] * 64);
        // Indexed by a summed difference, so it has to cover 0 to 765.
        int16_t table[krd_dt::kImageTableSize];
        krd_dt::image_table(krd_dt::weight_param_a(sigma_s), krd_dt::weight_param_b(sigma_r), table);
        for (size_t i = 0; i < count; ++i) {
            wx[i] = table[dx[i]];
            wy[i] = table[dy[i]];
        }
        // Rows first, then columns on the result. Both passes allocate nothing and return 0 in
        // every case, so their results are not tested.
        krd_domain_transform_horizontal_image(&vr, wx);
        krd_domain_transform_vertical_image(&vr, wy);
        // Drops the fraction bits again: 16320 stands for 255. Bytes keep their place within the
        // pixel, so the output has the input's channel order.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < w * n; ++i)
                output->data[size_t(y) * output->pitch + i] = krd_dt::to_byte_q6(v[size_t(y) * vr.pitch + i]);
        status = 0;
    }
    tez_free(dx);
    tez_free(dy);
    tez_free(v);
    tez_free(wx);
    tez_free(wy);
    return status;
}
