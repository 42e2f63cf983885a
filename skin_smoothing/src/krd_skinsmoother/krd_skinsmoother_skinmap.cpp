// Skin-map builders of the GPU skin smoother: colour-table look-ups at full,
// half or quarter size, a box mean, and the enlargement to the frame's size
// (by 2 or 4 on the CPU, by 4 on the GPU), or the video-enhancement unit.
#include <cstring>

#include "foundation/tez_internal.h"
#include "models/skin_models.h"
#include "skin_smoothing/skin_detector.h"
#include "skin_smoothing/src/krd_domain_transform/krd_domain_transform_steps.h"
#include "skin_smoothing/src/krd_skinsmoother/krd_skinsmoother.h"

namespace {

// These numbers are printed in the allocation-failure messages in place of the real source line,
// so the logged text stays the same when code here moves.
constexpr int kLinePairSums = 1328;
constexpr int kLineDenominatorRows = 253;
constexpr int kLineDenominators = 264;
constexpr int kLineCumulative = 292;

// Skin likelihood of a luma and chroma pair.
inline uint8_t lookup_yuv(int32_t y, int32_t u, int32_t v)
{
    // Dropping three bits turns each component into an index from 0 to 31, so values within the
    // same step of 8 share one entry: y 130, u 110, v 150 read the cell 16, 13, 18.
    return skin_color_table()[skin_layout::index(y >> 3, u >> 3, v >> 3)];
}

// Skin likelihood of an R, G, B pixel (offsets of the record's channels).
inline uint8_t lookup_rgb(const uint8_t* p, const uint32_t* offsets)
{
    const int32_t r = p[offsets[0]], g = p[offsets[1]], b = p[offsets[2]];
    // Fixed-point RGB to limited-range luma and chroma, joined with the table's reduction: a shift
    // by 8 for the scale and 3 more for the index. 4224 is 16 * 256 + 128 and 32896 is 128 * 256 +
    // 128, the offset plus a rounding half. White gives (55845 + 4224) >> 11 = 29 and 16 for both
    // chromas. The offsets also keep the sums positive before the shift, so no index goes below
    // zero.
    return skin_color_table()[skin_layout::index((66 * r + 128 * g + 25 * b + 4224) >> 11,
                                               (-38 * r - 74 * g + 112 * b + 32896) >> 11,
                                               (112 * r - 94 * g - 18 * b + 32896) >> 11)];
}

// Reads single pixels of an NV12 frame straight from its buffer, without bounds checks; luma and
// chroma rows share one pitch.
struct Nv12Pixels {
    const krd_nv12_image_t* f;
    int32_t y(int32_t x, int32_t r) const { return f->data[f->y_offset + size_t(r) * f->pitch + x]; }
    // Chroma has half the rows and interleaved pairs, so the four pixels of a 2 x 2 block share
    // one pair: pixel (5, 3) reads bytes 4 and 5 of chroma row 1.
    const uint8_t* pair(int32_t x, int32_t r) const { return f->data + f->u_offset + size_t(r >> 1) * f->pitch + (x & ~1); }
    uint8_t skin(int32_t x, int32_t r) const
    {
        const uint8_t* uv = pair(x, r);
        return lookup_yuv(y(x, r), uv[0], uv[1]);
    }
};

// The const covers only the record, so the pixel returned is writable. The caller must keep x and
// y inside the map.
inline uint8_t* at(const krd_image_t* m, int32_t x, int32_t y) { return m->data + size_t(y) * m->pitch + x; }

const uint8_t* rgb_pixel(const krd_image_t* f, int32_t x, int32_t y)
{
    return f->data + size_t(y) * f->pitch + size_t(x) * f->channels;
}

// A map seen as a gray tez_image for the box mean of the skin detector.
tez_image gray_view(const krd_image_t* m)
{
    // The view borrows the map's pixels, so whatever is written through it lands in the map, and
    // the map remains the one to free.
    return {m->data, uint32_t(m->pitch) * uint32_t(m->height), m->width, m->height, tez_image_format_gray, m->pitch, 0};
}

// The box mean of the skin detector on a map whose pitch is its width.
void average_filter_map(krd_image_t* m, int32_t radius)
{
    // A radius below 1 means no smoothing, and the map stays as it was looked up.
    if (radius < 1) return;
    tez_image view = gray_view(m);
    average_filter_sse(&view, radius, &view);
}

// Half map: the rounded mean of the four look-ups of each 2 x 2 block.
void image_half_map(const krd_image_t* frame, krd_image_t* half)
{
    // The loops follow the half map, whose sides callers round down, so 2 * x + 1 and 2 * y + 1
    // stay inside the frame and an odd last row or column is left out.
    for (int32_t y = 0; y < half->height; ++y)
        for (int32_t x = 0; x < half->width; ++x) {
            // Adding 2 before the shift rounds to nearest: look-ups 10, 11, 11, 11 sum to 43 and
            // give 45 >> 2 = 11, where 43 >> 2 would give 10.
            const int32_t s = lookup_rgb(rgb_pixel(frame, 2 * x, 2 * y), frame->channel_offset) +
                              lookup_rgb(rgb_pixel(frame, 2 * x, 2 * y + 1), frame->channel_offset) +
                              lookup_rgb(rgb_pixel(frame, 2 * x + 1, 2 * y), frame->channel_offset) +
                              lookup_rgb(rgb_pixel(frame, 2 * x + 1, 2 * y + 1), frame->channel_offset);
            *at(half, x, y) = uint8_t((s + 2) >> 2);
        }
}

// Half map of a preview frame: one look-up per 2 x 2 block, its top-left pixel.
void preview_half_map(const krd_nv12_image_t* frame, krd_image_t* half)
{
    // The whole block shares one chroma pair, so a single look-up ignores only the luma
    // differences within it, at a quarter of the look-ups.
    const Nv12Pixels p{frame};
    for (int32_t y = 0; y < half->height; ++y)
        for (int32_t x = 0; x < half->width; ++x) *at(half, x, y) = p.skin(2 * x, 2 * y);
}

// Enlargement by 2 with the rules of the skin detector's upsize.
void upsize_by_2(const krd_image_t* half, krd_image_t* map)
{
    tez_image src = gray_view(half), dst = gray_view(map);
    // If the enlargement is refused, the map is zeroed row by row, so it carries no likelihood at
    // all instead of values left from an earlier frame.
    if (upsize_image_by_2_sse(&src, &dst) != tez_success)
        for (int32_t y = 0; y < map->height; ++y) std::memset(at(map, 0, y), 0, size_t(map->width));
}

// Clears the record before creating it, because callers pass uninitialised locals. True means the
// map exists and the caller must free it.
bool make_map(krd_image_t* m, int32_t height, int32_t width, KxDevice* device)
{
    krd_image_clear(m);
    return krd_image_create(m, height, width, 1, 1, nullptr, device) == 0;
}

// The quarter map from the half map (rounded 2 x 2 means), filtered, then
// enlarged into the skin map on the GPU (method 3) or the CPU.
int32_t quarter_to_skinmap(krd_image_t* half, int32_t radius, krd_skinsmoother_t* ctx,
                           const krd_skinsmoother_params_t* params)
{
    const bool on_gpu = params->skinmap_method == 3;
    krd_image_t quarter;
    // Only method 3 passes a device. Even then the map is filled and filtered through its data
    // pointer below, and just the enlargement runs on the GPU.
    if (!make_map(&quarter, half->height >> 1, half->width >> 1, on_gpu ? ctx->device : nullptr)) return -1;
    for (int32_t y = 0; y < quarter.height; ++y)
        for (int32_t x = 0; x < quarter.width; ++x)
            *at(&quarter, x, y) = uint8_t((*at(half, 2 * x, 2 * y) + *at(half, 2 * x + 1, 2 * y) +
                                           *at(half, 2 * x, 2 * y + 1) + *at(half, 2 * x + 1, 2 * y + 1) + 2) >> 2);
    // Filtering in place works because the box filter finishes its summed-area table before it
    // writes the first output pixel.
    krd_skinsmoother_box_filter(&quarter, radius, &quarter);
    if (on_gpu)
        krd_skinsmoother_upscale_gpu(&quarter, ctx);
    else
        krd_skinsmoother_upsize_by_4(&quarter, ctx->skinmap);
    // The flag must match how the map was created, so it comes from the same on_gpu that chose the
    // device.
    krd_image_free(&quarter, on_gpu);
    return 0;
}

bool usable(const krd_image_t* map) { return map && map->data && map->width > 0 && map->height > 0; }

}  // namespace

// Looks up every pixel at full size. With no frame or no usable map it returns silently, and the
// loops stop at the smaller of the two sizes.
void krd_skinsmoother_skinmap_preview_full(const krd_nv12_image_t* frame, int32_t radius, krd_image_t* skin_map)
{
    if (!frame || !usable(skin_map)) return;
    const Nv12Pixels p{frame};
    for (int32_t y = 0; y < skin_map->height && y < frame->height; ++y)
        for (int32_t x = 0; x < skin_map->width && x < frame->width; ++x) *at(skin_map, x, y) = p.skin(x, y);
    average_filter_map(skin_map, radius);
}

// Unlike preview_half_map, this averages the look-ups of all four pixels of a block, taking in
// their separate lumas.
int32_t krd_skinsmoother_skinmap_preview_half(const krd_nv12_image_t* frame, int32_t radius, krd_image_t* skin_map)
{
    if (!frame || !usable(skin_map)) return -1;
    const int32_t hw = frame->width >> 1, hh = frame->height >> 1;
    // At least one element is requested, because the frame's size is only checked further down.
    uint32_t* pair_sums = static_cast<uint32_t*>(tez_malloc(size_t(hw > 0 ? hw : 1) * sizeof(uint32_t)));
    if (!pair_sums) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLinePairSums);
        return -1;
    }
    krd_image_t half;
    // The size tests come first, so no map is created for a frame under 2 pixels on a side, and
    // pair_sums is then the only thing to release.
    if (hw < 1 || hh < 1 || !make_map(&half, hh, hw, nullptr)) {
        tez_free(pair_sums);
        return -1;
    }
    const Nv12Pixels p{frame};
    for (int32_t y = 0; y < hh; ++y) {
        // The first pass keeps the top row's two look-ups of each block; the second adds the
        // bottom row's two and rounds the sum of four.
        for (int32_t x = 0; x < hw; ++x) pair_sums[x] = p.skin(2 * x, 2 * y) + p.skin(2 * x + 1, 2 * y);
        for (int32_t x = 0; x < hw; ++x)
            *at(&half, x, y) = uint8_t((pair_sums[x] + p.skin(2 * x, 2 * y + 1) + p.skin(2 * x + 1, 2 * y + 1) + 2) >> 2);
    }
    tez_free(pair_sums);
    average_filter_map(&half, radius);
    // A failed enlargement is not reported to the caller: the map is then all zero and the
    // function still returns 0.
    upsize_by_2(&half, skin_map);
    krd_image_free(&half, false);
    return 0;
}

// Writes into the context's own skin map instead of one passed in, since the GPU enlargement works
// through the context. The half map is only an intermediate step and is freed whatever the status.
int32_t krd_skinsmoother_skinmap_preview_quarter(const krd_nv12_image_t* frame, int32_t radius,
                                                 krd_skinsmoother_t* ctx, krd_skinsmoother_params_t* params)
{
    if (!frame || !ctx || !params || !usable(ctx->skinmap)) return -1;
    krd_image_t half;
    if (!make_map(&half, frame->height >> 1, frame->width >> 1, nullptr)) return -1;
    preview_half_map(frame, &half);
    const int32_t status = quarter_to_skinmap(&half, radius, ctx, params);
    krd_image_free(&half, false);
    return status;
}

int32_t krd_skinsmoother_skinmap_image_half(const krd_image_t* frame, int32_t radius, krd_image_t* skin_map)
{
    if (!frame || !usable(skin_map)) return -1;
    krd_image_t half;
    if (!make_map(&half, frame->height >> 1, frame->width >> 1, nullptr)) return -1;
    image_half_map(frame, &half);
    // The radius counts half-map pixels, so it reaches twice as far in the frame: radius 2
    // averages 5 map pixels, about 10 frame pixels, on each axis.
    krd_skinsmoother_box_filter(&half, radius, &half);
    upsize_by_2(&half, skin_map);
    krd_image_free(&half, false);
    return 0;
}

int32_t krd_skinsmoother_skinmap_image_quarter(const krd_image_t* frame, int32_t radius, krd_skinsmoother_t* ctx,
                                               krd_skinsmoother_params_t* params)
{
    if (!frame || !ctx || !params || !usable(ctx->skinmap)) return -1;
    krd_image_t half;
    if (!make_map(&half, frame->height >> 1, frame->width >> 1, nullptr)) return -1;
    image_half_map(frame, &half);
    const int32_t status = quarter_to_skinmap(&half, radius, ctx, params);
    krd_image_free(&half, false);
    return status;
}

// Box mean in constant time per pixel, whatever the radius, using a summed-area table. Near the
// borders the window is clipped and divided by the pixels it really holds. src and dst may be the
// same map. An unusable map or a radius below 1 returns 0 and leaves dst alone; a failed
// allocation returns -1, also before dst is touched.
int32_t krd_skinsmoother_box_filter(const krd_image_t* src, int32_t radius, krd_image_t* dst)
{
    if (!usable(src) || !usable(dst) || radius < 1) return 0;
    const int32_t w = src->width, h = src->height, r = radius;
    int32_t** denominators = static_cast<int32_t**>(tez_malloc(size_t(r + 1) * sizeof(int32_t*)));
    if (!denominators) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLineDenominatorRows);
        return -1;
    }
    int32_t* values = static_cast<int32_t*>(tez_malloc(size_t(r + 1) * size_t(r + 1) * sizeof(int32_t)));
    if (!values) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLineDenominators);
        tez_free(denominators);
        return -1;
    }
    // The sums may wrap on very large maps without harm: a window's sum is a difference modulo
    // 2^32, so only that sum has to fit.
    uint32_t* cumulative = static_cast<uint32_t*>(tez_calloc(size_t(w) * size_t(h), sizeof(uint32_t)));
    if (!cumulative) {
        tez_log_error("Failed to allocate memory in %s:%d.\n", KRD_SKINSMOOTHER_SOURCE, kLineCumulative);
        tez_free(values);
        tez_free(denominators);
        return -1;
    }
    // Window areas by distance to the nearest border, capped at r. With r = 2 a corner pixel has 3
    // * 3 = 9 pixels and an inner one 5 * 5 = 25.
    for (int32_t i = 0; i <= r; ++i) {
        denominators[i] = values + size_t(i) * size_t(r + 1);
        for (int32_t j = 0; j <= r; ++j) denominators[i][j] = (r + 1 + i) * (r + 1 + j);
    }
    // Inclusive summed-area table: column sums down the rows, then along each row.
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = cumulative + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x) row[x] = *at(src, x, y) + (y > 0 ? row[x - w] : 0u);
    }
    // This needs its own pass after all column sums are done: the pass above reads the row over
    // it, which must not yet be summed along x.
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = cumulative + size_t(y) * w;
        for (int32_t x = 1; x < w; ++x) row[x] += row[x - 1];
    }
    // Positions left of or above the map count as zero, which spares the first row and column a
    // special case.
    auto sum = [&](int32_t x, int32_t y) { return x < 0 || y < 0 ? 0u : cumulative[size_t(y) * w + x]; };
    auto min3 = [](int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); };
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = y - r - 1, y1 = y + r < h ? y + r : h - 1;
        const int32_t a = min3(y, h - 1 - y, r);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = x - r - 1, x1 = x + r < w ? x + r : w - 1;
            // Bottom-right corner minus the strips left and above, plus the part subtracted twice.
            // With r = 1 at pixel (0, 0) only the sum at (1, 1) remains, covering 4 pixels.
            const uint32_t s = sum(x1, y1) - sum(x0 < 0 ? -1 : x0, y1) - sum(x1, y0) + sum(x0 < 0 ? -1 : x0, y0);
            // Maps narrower or lower than the window take the clipped window's own area.
            const int32_t area = (x1 - (x0 < -1 ? -1 : x0)) * (y1 - (y0 < -1 ? -1 : y0));
            const int32_t b = min3(x, w - 1 - x, r);
            // The table assumes at most one side of the window is cut off per axis. On a map 4
            // wide with r = 3, pixel 1 would get 3 + 1 + 1 = 5 columns where only 4 exist, so
            // small maps use area. The mean below keeps 4 fraction bits for rounding: sum 23 over
            // 9 gives 368 / 9 = 40, and (40 + 8) >> 4 = 3.
            const int32_t d = (2 * r + 2 <= w && 2 * r + 2 <= h) ? denominators[a][b] : area;
            *at(dst, x, y) = uint8_t(((int64_t(s) << 4) / d + 8) >> 4);
        }
    }
    tez_free(cumulative);
    tez_free(values);
    tez_free(denominators);
    return 0;
}

int32_t krd_skinsmoother_upsize_by_4(const krd_image_t* quarter_map, krd_image_t* skin_map)
{
    if (!usable(quarter_map) || !usable(skin_map)) return 0;
    // The skin map's size drives the loops, and each output pixel is computed on its own from the
    // quarter map, so the order of the loops does not matter.
    for (int32_t y = 0; y < skin_map->height; ++y)
        for (int32_t x = 0; x < skin_map->width; ++x)
            *at(skin_map, x, y) = krd_dt::upsize_by_4_at(quarter_map->data, quarter_map->pitch, quarter_map->width,
                                                         quarter_map->height, x, y);
    return 0;
}

namespace {

// The unit's state: four blocks that configure it and the state record
// pointing at them.
constexpr uint32_t kQuvoBlock1[10] = {0x00000000, 0x80C00820, 0x00004020, 0x01950114, 0x407D1E96,
                                      0x76156405, 0x326425AF, 0x106402C0, 0x105064A5, 0x00000000};
constexpr uint8_t kQuvoStateFirst = 0xC8;

// The 7 reserved bytes put the pointers at offset 8. Four 8-byte pointers then end at 40, so a
// build with 32-bit pointers stops at the assertion.
struct KxQuvoState {
    uint8_t flags;
    uint8_t reserved[7];
    const void* blocks[4];
};
static_assert(sizeof(KxQuvoState) == 40, "the unit reads a 40-byte state");

}  // namespace

// Sets up the unit, uploads the frame, runs the unit and reads its output into quvo_buffer. It
// does not touch the skin map; krd_skinsmoother_skinmap_from_quvo does that afterwards. A missing
// part of the context returns -1, and a failed upload or enqueue returns the KX code.
int32_t krd_skinsmoother_skinmap_preview_quvo(const krd_nv12_image_t* frame, krd_skinsmoother_t* ctx)
{
    if (!frame || !ctx || !ctx->quvo || !ctx->queue || !ctx->quvo_buffer) return -1;
    static const uint8_t kBlock2[288] = {};
    static const uint8_t kBlock3[160] = {};
    static const uint8_t kBlock4[2048] = {};
    uint32_t block1[16];
    std::memcpy(block1, kQuvoBlock1, sizeof kQuvoBlock1);
    // The constant tables are copied because bits are set in block2 below. The state holds only
    // pointers, so the copies have to stay in scope while the unit works.
    uint8_t block2[sizeof kBlock2], block3[sizeof kBlock3], block4[sizeof kBlock4];
    std::memcpy(block2, kBlock2, sizeof block2);
    block2[0] |= 0x07;
    block2[116] |= 0x03;
    std::memcpy(block3, kBlock3, sizeof block3);
    std::memcpy(block4, kBlock4, sizeof block4);
    KxQuvoState state = {};
    // Bit 3 is cleared and bits 2 and 5 are set, which turns 0xC8 into 0xE4.
    state.flags = uint8_t((kQuvoStateFirst & ~0x08) | 0x04 | 0x20);
    state.blocks[0] = block1;
    state.blocks[1] = block2;
    state.blocks[2] = block3;
    state.blocks[3] = block4;
    KxQuvo* q = ctx->quvo;
    q->SetState(&state);
    q->SetControlA(4);
    q->SetControlC(2);
    q->SetControlB(4);
    q->SetInputSurface(ctx->quvo_surface[0]);
    q->SetExtraSurfaceA(ctx->quvo_surface[2]);
    q->SetOutputSurface(ctx->quvo_surface[4]);
    q->SetExtraSurfaceB(ctx->quvo_surface[5]);
    // A failure here returns before any event exists, so there is nothing to release.
    int r = ctx->quvo_surface[0]->WriteSurface(frame->data, nullptr, KX_WHOLE_SURFACE);
    if (r != 0) {
        tez_log_error("KX WriteSurface error");
        return r;
    }
    KxEvent* event = nullptr;
    r = ctx->queue->EnqueueQuvo(q, &event);
    if (r != 0) {
        tez_log_error("KX Enqueue error - Quvo");
        return r;
    }
    // Surface 4 is the one set as output above. The event is destroyed only after the read-back.
    ctx->quvo_surface[4]->ReadSurface(ctx->quvo_buffer, nullptr, KX_WHOLE_SURFACE);
    ctx->queue->DestroyEvent(&event);
    return 0;
}

// Call it only after krd_skinsmoother_skinmap_preview_quvo has succeeded for the same frame, as it
// reads the buffer filled there.
void krd_skinsmoother_skinmap_from_quvo(const krd_nv12_image_t* frame, krd_skinsmoother_t* ctx)
{
    if (!frame || !ctx || !ctx->quvo_buffer || !usable(ctx->skinmap)) return;
    // The read-back holds packed rows of the frame's width; each goes to its
    // own skin-map row. Lumas below 127 are no skin, and no weight exceeds 128.
    krd_image_t* map = ctx->skinmap;
    for (int32_t y = 0; y < map->height && y < frame->height; ++y)
        for (int32_t x = 0; x < map->width && x < frame->width; ++x) {
            // Shifts the scale down by 127 and clips it: 100 becomes 0, 200 becomes 73 and 255
            // becomes 128.
            const int32_t v = ctx->quvo_buffer[size_t(y) * frame->width + x] - 127;
            *at(map, x, y) = uint8_t(v < 0 ? 0 : (v > 128 ? 128 : v));
        }
}
