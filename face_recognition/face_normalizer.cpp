// Face normalizer: eye refinement by ferns, an upward shift of the eyes, a
// fixed-point similarity warp to 140 x 168, a logarithmic stretch, a 3 x 3
// median and a 3 x 3 high-boost filter stretched to 0..255.
#include "face_recognition/face_normalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"
#include "models/face_recognition_models.h"

namespace {

constexpr int32_t kFacePixels = FACE_GF_WIDTH * FACE_GF_HEIGHT;

bool inside(const tez_point* p, int32_t w, int32_t h) { return p->x >= 0 && p->x < w && p->y >= 0 && p->y < h; }

// Float to int toward zero, kept inside the i32 range so that no conversion
// is undefined; anything that large is outside every image anyway.
int32_t trunc_to_i32(float v)
{
    if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483520.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// A zeroed face buffer of the normalized size, made again when missing or
// recorded at another size.
tez_err ensure_face_buffer(face_normalizer_t* self)
{
    face_normalizer_result_t& r = self->result;
    if (r.normalized_face && r.width == FACE_GF_WIDTH && r.height == FACE_GF_HEIGHT) return tez_success;
    tez_free(r.normalized_face);
    r.normalized_face = nullptr;
    r.width = r.height = 0;
    TEZ_CHECK_ALLOC(r.normalized_face = (uint8_t*)tez_malloc(kFacePixels));
    std::memset(r.normalized_face, 0, kFacePixels);
    r.width = FACE_GF_WIDTH;
    r.height = FACE_GF_HEIGHT;
    return tez_success;
}

face_normalizer_t* create_face_normalizer_module(const tez_config* config)
{
    face_normalizer_t* self = (face_normalizer_t*)tez_malloc(sizeof(face_normalizer_t));
    if (!self) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (face_normalizer_t*)tez_malloc(sizeof(face_normalizer_t))");
        return nullptr;
    }
    std::memset(self, 0, sizeof *self);
    std::memcpy(&self->config, config, sizeof self->config);
    if (ensure_face_buffer(self) != tez_success) {
        tez_free(self);
        return nullptr;
    }
    return self;
}

// Stretch of values whose extremes are lo and hi to 0..255; all zero when
// they are equal.
inline uint8_t stretch_value(float t, float lo, float hi)
{
    if (hi == lo) return 0;
    float v = (t - lo) / (hi - lo) * 255.0f;
    if (v < 0.0f) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    return static_cast<uint8_t>(v);
}

inline void sort2(uint8_t& a, uint8_t& b)
{
    const uint8_t lo = a < b ? a : b, hi = a < b ? b : a;
    a = lo;
    b = hi;
}

// Median of nine by a network of 19 minima and maxima: branch-free, so the
// row loop runs many pixels at a time.
inline uint8_t median_of_9(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6,
                           uint8_t p7, uint8_t p8)
{
    sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
    sort2(p0, p1); sort2(p3, p4); sort2(p6, p7);
    sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
    sort2(p0, p3); sort2(p5, p8); sort2(p4, p7);
    sort2(p3, p6); sort2(p1, p4); sort2(p2, p5);
    sort2(p4, p7); sort2(p4, p2); sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

}  // namespace

face_normalizer_t* face_normalizer_create(const tez_config* config)
{
    if (!config) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    face_normalizer_t* self = create_face_normalizer_module(config);
    if (!self) TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = create_face_normalizer_module(config)");
    return self;
}

void face_normalizer_destroy(face_normalizer_t* self)
{
    if (!self) return;
    tez_free(self->result.normalized_face);
    tez_free(self);
}

tez_err face_normalizer_reset(face_normalizer_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(ensure_face_buffer(self));
    std::memset(self->result.normalized_face, 0, kFacePixels);
    return tez_success;
}

face_normalizer_result_t* face_normalizer_get_result(face_normalizer_t* self)
{
    return self ? &self->result : nullptr;
}

tez_err ubo_eye_refiner(const uint8_t* src_img, int32_t src_w, int32_t src_h, const tez_point* left_eye,
                        const tez_point* right_eye, tez_point* refined_left_eye, tez_point* refined_right_eye)
{
    if (!src_img || !left_eye || !right_eye || !refined_left_eye || !refined_right_eye || src_w < 1 || src_h < 1)
        TEZ_RAISE(tez_err_invalid_argument);
    const float X[2] = {float(left_eye->x), float(right_eye->x)};
    const float Y[2] = {float(left_eye->y), float(right_eye->y)};
    const float sx = (X[1] - X[0]) / 70.0f, sy = (Y[1] - Y[0]) / 70.0f;
    const float max_x = float(src_w - 1), max_y = float(src_h - 1);
    const eye_refiner_table_t& m = *eye_refiner_table();
    float D[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t f = 0; f < FR_REFINER_NUM_FERNS; ++f) {
        uint8_t P[FR_REFINER_NUM_POINTS];
        for (int32_t j = 0; j < FR_REFINER_NUM_POINTS; ++j) {
            const int32_t a = m.anchor[f][j] >= 1.0f ? 1 : 0;
            const float u = m.offset_x[f][j], v = m.offset_y[f][j];
            const float x = X[a] + sx * u - sy * v;
            const float y = Y[a] + sy * u + sx * v;
            // Clamped into the image, then rounded half up.
            const int32_t col = int32_t(std::min(std::max(x, 0.0f), max_x) + 0.5f);
            const int32_t row = int32_t(std::min(std::max(y, 0.0f), max_y) + 0.5f);
            P[j] = src_img[int64_t(row) * src_w + col];
        }
        int32_t bin = 0;
        for (int32_t k = 0; k < 5; ++k)
            if (P[2 * k + 1] <= P[2 * k]) bin |= 1 << k;
        for (int32_t c = 0; c < 4; ++c) D[c] += m.delta[f][bin][c];
    }
    refined_left_eye->x = trunc_to_i32(X[0] + sx * D[1] - sy * D[0]);
    refined_left_eye->y = trunc_to_i32(Y[0] + sy * D[1] + sx * D[0]);
    refined_right_eye->x = trunc_to_i32(X[1] + sx * D[3] - sy * D[2]);
    refined_right_eye->y = trunc_to_i32(Y[1] + sy * D[3] + sx * D[2]);
    return tez_success;
}

void shift_eyes_up(const tez_point* left_eye, const tez_point* right_eye, tez_point* refined_left_eye,
                   tez_point* refined_right_eye)
{
    const int64_t dx = int64_t(right_eye->x) - left_eye->x;
    const int64_t dy = int64_t(right_eye->y) - left_eye->y;
    // Eye points lie inside an image whose block fits 32 bits, but the squared
    // distance of a very long, thin image may not: keep it inside u32.
    const int64_t d2 = dx * dx + dy * dy;
    const int32_t d = tez_math_sqrt(d2 > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(d2));
    const int32_t theta = tez_math_arctan(int32_t(-dy), int32_t(dx));
    const float k = float((d * 2.73 - 1.695) * 0.024) * (1.0f / 65536.0f);
    const int32_t mx = trunc_to_i32(float(tez_math_sini16_d(theta)) * k);
    const int32_t my = trunc_to_i32(float(tez_math_cosi16_d(theta)) * k);
    for (tez_point* p : {refined_left_eye, refined_right_eye}) {
        p->x = int32_t(int64_t(p->x) - mx);
        p->y = int32_t(int64_t(p->y) - my);
    }
}

tez_err align_by_eyes_140_168(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                              const tez_point* left_eye, const tez_point* right_eye)
{
    if (!self || !src_img || !left_eye || !right_eye) TEZ_RAISE(tez_err_invalid_argument);
    // The bilinear sample needs a 2 x 2 neighbourhood.
    if (src_w < 2 || src_h < 2) TEZ_RAISE(tez_err_invalid_argument);
    if (!inside(left_eye, src_w, src_h) || !inside(right_eye, src_w, src_h)) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(ensure_face_buffer(self));
    uint8_t* out = self->result.normalized_face;
    // 13-bit fixed point; 64-bit sums give the 32-bit results wherever those
    // fit and stay exact on sources wider than 2^18 pixels.
    const int64_t dx = int64_t(right_eye->x) - left_eye->x;
    const int64_t dy = int64_t(right_eye->y) - left_eye->y;
    const int64_t lx = 8192 * int64_t(left_eye->x), ly = 8192 * int64_t(left_eye->y);
    for (int32_t y = 0; y < FACE_GF_HEIGHT; ++y) {
        const int64_t v = 141 * y - 9604;
        for (int32_t x = 0; x < FACE_GF_WIDTH; ++x) {
            const int64_t u = 141 * x - 5650;
            const int64_t sx = lx + dx * u - dy * v;
            const int64_t sy = ly + dy * u + dx * v;
            const int64_t i = std::min<int64_t>(std::max<int64_t>(sx >> 13, 0), src_w - 2);
            const int64_t j = std::min<int64_t>(std::max<int64_t>(sy >> 13, 0), src_h - 2);
            const int32_t fx = int32_t(sx & 8191), fy = int32_t(sy & 8191);
            const uint8_t* p = src_img + j * src_w + i;
            const int32_t p00 = p[0], p01 = p[1], p10 = p[src_w], p11 = p[src_w + 1];
            const int32_t sum =
                p00 + ((fx * (p01 - p00) + fy * (p10 - p00) + (((fx >> 6) * (fy >> 6) * (p00 - p01 - p10 + p11)) >> 1)) >>
                       13);
            out[y * FACE_GF_WIDTH + x] = uint8_t(sum & 0xFF);
        }
    }
    return tez_success;
}

tez_err log_normalizer(face_normalizer_t* self, uint8_t* face, int32_t width, int32_t height)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    if (!face || face != self->result.normalized_face || width != FACE_GF_WIDTH || height != FACE_GF_HEIGHT) {
        TEZ_CHECK(ensure_face_buffer(self));
        face = self->result.normalized_face;
    }
    float* t;
    TEZ_CHECK_ALLOC(t = (float*)tez_malloc(kFacePixels * sizeof(float)));
    float lo = HUGE_VALF, hi = -HUGE_VALF;
    for (int32_t i = 0; i < kFacePixels; ++i) {
        t[i] = logf(float(face[i]) + 10.0f);
        lo = std::min(lo, t[i]);
        hi = std::max(hi, t[i]);
    }
    const float gain = hi == lo ? 0.0f : 255.0f / (hi - lo);
    for (int32_t i = 0; i < kFacePixels; ++i) face[i] = hi == lo ? 0 : uint8_t(int32_t((t[i] - lo) * gain));
    tez_free(t);
    return tez_success;
}

tez_err median_filter_3x3(face_normalizer_t* self)
{
    if (!self || !self->result.normalized_face) TEZ_RAISE(tez_err_invalid_argument);
    uint8_t* face = self->result.normalized_face;
    uint8_t* filtered;
    TEZ_CHECK_ALLOC(filtered = (uint8_t*)tez_malloc(kFacePixels));
    std::memcpy(filtered, face, kFacePixels);
    for (int32_t y = 1; y < FACE_GF_HEIGHT - 1; ++y) {
        const uint8_t* a = face + (y - 1) * FACE_GF_WIDTH;
        const uint8_t* b = a + FACE_GF_WIDTH;
        const uint8_t* c = b + FACE_GF_WIDTH;
        uint8_t* out = filtered + y * FACE_GF_WIDTH;
        for (int32_t x = 1; x < FACE_GF_WIDTH - 1; ++x)
            out[x] = median_of_9(a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1], c[x - 1], c[x], c[x + 1]);
    }
    std::memcpy(face, filtered, kFacePixels);
    tez_free(filtered);
    return tez_success;
}

tez_err high_pass_filter_3x3(face_normalizer_t* self)
{
    if (!self || !self->result.normalized_face) TEZ_RAISE(tez_err_invalid_argument);
    uint8_t* face = self->result.normalized_face;
    int32_t* temp_img;
    TEZ_CHECK_ALLOC(temp_img = (int32_t*)tez_malloc(kFacePixels * sizeof(int32_t)));
    for (int32_t y = 0; y < FACE_GF_HEIGHT; ++y)
        for (int32_t x = 0; x < FACE_GF_WIDTH; ++x) {
            const int32_t i = y * FACE_GF_WIDTH + x;
            if (y == 0 || x == 0 || y == FACE_GF_HEIGHT - 1 || x == FACE_GF_WIDTH - 1) {
                temp_img[i] = face[i];
                continue;
            }
            int32_t neighbours = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if (dx || dy) neighbours += face[i + dy * FACE_GF_WIDTH + dx];
            temp_img[i] = 9 * face[i] - neighbours;
        }
    float lo = HUGE_VALF, hi = -HUGE_VALF;
    for (int32_t i = 0; i < kFacePixels; ++i) {
        lo = std::min(lo, float(temp_img[i]));
        hi = std::max(hi, float(temp_img[i]));
    }
    for (int32_t i = 0; i < kFacePixels; ++i) face[i] = stretch_value(float(temp_img[i]), lo, hi);
    tez_free(temp_img);
    return tez_success;
}

namespace {

// Faces whose refined eyes lie further apart than FR_DETAIL_EYE_DISTANCE are
// smoothed before the warp, so that every face reaches the normalized frame
// with the detail of a face of that eye distance. Without it a face seen
// larger than in the gallery carries finer detail into the high-boost filter
// and the descriptors, which then disagree with the gallery's, and a face
// larger than the frame is sampled without any prefilter (aliasing). The
// blur that takes eye distance d there is a Gaussian of
// 0.5 sqrt((d / FR_DETAIL_EYE_DISTANCE)^2 - 1) source pixels, half a pixel
// being the blur of a sharply sampled image. Its reach is bounded, so that an
// absurd eye distance costs a bounded blur (such a face keeps some detail).
constexpr float kDetailSigmaScale = 0.5f;
constexpr int32_t kMaxSmoothingRadius = 48;

struct smoothed_holder {
    smoothed_source_t source{nullptr, 0, 0, 0, 0};
    ~smoothed_holder() { tez_free(source.pixels); }
};

// The warp's source rectangle for these eyes: the source pixels that the
// corners of the normalized frame sample, and their right and lower
// neighbours.
void warp_footprint(const tez_point* l, const tez_point* r, int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1)
{
    const int64_t dx = int64_t(r->x) - l->x, dy = int64_t(r->y) - l->y;
    *x0 = *y0 = INT64_MAX;
    *x1 = *y1 = INT64_MIN;
    for (int32_t y : {0, FACE_GF_HEIGHT - 1})
        for (int32_t x : {0, FACE_GF_WIDTH - 1}) {
            const int64_t u = 141 * x - 5650, v = 141 * y - 9604;
            const int64_t sx = (8192 * int64_t(l->x) + dx * u - dy * v) >> 13;
            const int64_t sy = (8192 * int64_t(l->y) + dy * u + dx * v) >> 13;
            *x0 = std::min(*x0, sx);
            *y0 = std::min(*y0, sy);
            *x1 = std::max(*x1, sx + 1);
            *y1 = std::max(*y1, sy + 1);
        }
}

}  // namespace

tez_err smooth_before_warp(const uint8_t* src_img, int32_t src_w, int32_t src_h, const tez_point* left_eye,
                           const tez_point* right_eye, smoothed_source_t* out)
{
    if (!src_img || !left_eye || !right_eye || !out || src_w < 1 || src_h < 1) TEZ_RAISE(tez_err_invalid_argument);
    out->pixels = nullptr;
    out->x = out->y = 0;
    out->width = src_w;
    out->height = src_h;
    // Eyes outside the source are the warp's to refuse.
    if (!inside(left_eye, src_w, src_h) || !inside(right_eye, src_w, src_h)) return tez_success;
    const float dx = float(right_eye->x - left_eye->x), dy = float(right_eye->y - left_eye->y);
    const float ratio = std::sqrt(dx * dx + dy * dy) / float(FR_DETAIL_EYE_DISTANCE);
    if (ratio <= 1.0f) return tez_success;
    const float sigma =
        std::min(kDetailSigmaScale * std::sqrt(ratio * ratio - 1.0f), float(kMaxSmoothingRadius) / 3.0f);
    if (sigma < 0.3f) return tez_success;
    const int32_t radius = int32_t(std::ceil(3.0f * sigma));
    // Integer weights adding up to 4096, the centre taking the rounding.
    int32_t weights[2 * kMaxSmoothingRadius + 1];
    int32_t total = 0;
    for (int32_t i = -radius; i <= radius; ++i) {
        weights[i + radius] = int32_t(std::lround(4096.0 * std::exp(-0.5 * double(i) * i / (double(sigma) * sigma)) /
                                                  (std::sqrt(2.0 * 3.141592653589793) * sigma)));
        total += weights[i + radius];
    }
    weights[radius] += 4096 - total;
    int64_t fx0, fy0, fx1, fy1;
    warp_footprint(left_eye, right_eye, &fx0, &fy0, &fx1, &fy1);
    // The rectangle, inside the source; its blur reads the source around it,
    // repeating only the source's own edge pixels.
    const int32_t x0 = int32_t(std::max<int64_t>(fx0 - 1, 0));
    const int32_t y0 = int32_t(std::max<int64_t>(fy0 - 1, 0));
    const int32_t x1 = int32_t(std::min<int64_t>(fx1 + 1, src_w - 1));
    const int32_t y1 = int32_t(std::min<int64_t>(fy1 + 1, src_h - 1));
    const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (w < 2 || h < 2) return tez_success;
    const int32_t ry0 = std::max(y0 - radius, 0), ry1 = std::min(y1 + radius, src_h - 1);
    const int32_t line_w = w + 2 * radius;
    uint16_t* rows;
    TEZ_CHECK_ALLOC(rows = (uint16_t*)tez_malloc(sizeof(uint16_t) * size_t(w) * size_t(ry1 - ry0 + 1)));
    uint8_t* pixels = (uint8_t*)tez_malloc(size_t(w) * size_t(h));
    uint8_t* line = (uint8_t*)tez_malloc(size_t(line_w));
    uint32_t* acc = (uint32_t*)tez_malloc(sizeof(uint32_t) * size_t(w));
    if (!pixels || !line || !acc) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "pixels = (uint8_t*)tez_malloc(w * h)");
        tez_free(acc);
        tez_free(line);
        tez_free(pixels);
        tez_free(rows);
        return tez_err_nomem;
    }
    // Rows first, kept with 8 fraction bits: each row's stretch with the
    // blur's reach on both sides (the source's edge pixels repeated) in one
    // line, so that the sums need no bounds.
    for (int32_t y = ry0; y <= ry1; ++y) {
        const uint8_t* in = src_img + int64_t(y) * src_w;
        for (int32_t i = 0; i < line_w; ++i) line[i] = in[std::min(std::max(x0 - radius + i, 0), src_w - 1)];
        uint16_t* t = rows + size_t(y - ry0) * size_t(w);
        for (int32_t x = 0; x < w; ++x) acc[x] = 0;
        for (int32_t i = 0; i <= 2 * radius; ++i) {
            const uint32_t wi = uint32_t(weights[i]);
            const uint8_t* l = line + i;
            for (int32_t x = 0; x < w; ++x) acc[x] += wi * l[x];
        }
        for (int32_t x = 0; x < w; ++x) t[x] = uint16_t((acc[x] + 8) >> 4);
    }
    // Then columns, rounded to bytes; rows beyond the source's repeat its edge rows.
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = 0; x < w; ++x) acc[x] = 0;
        for (int32_t i = 0; i <= 2 * radius; ++i) {
            const uint32_t wi = uint32_t(weights[i]);
            const uint16_t* t = rows + size_t(std::min(std::max(y - radius + i, 0), src_h - 1) - ry0) * size_t(w);
            for (int32_t x = 0; x < w; ++x) acc[x] += wi * t[x];
        }
        uint8_t* o = pixels + size_t(y - y0) * size_t(w);
        for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(std::min<uint32_t>((acc[x] + (1u << 19)) >> 20, 255));
    }
    tez_free(acc);
    tez_free(line);
    tez_free(rows);
    out->pixels = pixels;
    out->x = x0;
    out->y = y0;
    out->width = w;
    out->height = h;
    return tez_success;
}

namespace {

// Steps 3 to 7 of a run from refined points: the upward shift, the smoothing,
// the warp and the three filters. Failures are logged as the operation that
// called it (`site`), with the failing step's text.
tez_err run_after_refiner(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                          const tez_point* left_eye, const tez_point* right_eye, tez_point refined_left_eye,
                          tez_point refined_right_eye, tez_log_site site)
{
    shift_eyes_up(left_eye, right_eye, &refined_left_eye, &refined_right_eye);
    smoothed_holder holder;
    smoothed_source_t& smoothed = holder.source;
    TEZ_CHECK_AT(site, smooth_before_warp(src_img, src_w, src_h, &refined_left_eye, &refined_right_eye, &smoothed));
    if (smoothed.pixels) {
        // The warp reads the smoothed rectangle; eyes move with its origin.
        src_img = smoothed.pixels;
        src_w = smoothed.width;
        src_h = smoothed.height;
        for (tez_point* p : {&refined_left_eye, &refined_right_eye}) {
            p->x -= smoothed.x;
            p->y -= smoothed.y;
        }
    }
    TEZ_CHECK_AT(site, align_by_eyes_140_168(self, src_img, src_w, src_h, &refined_left_eye, &refined_right_eye));
    TEZ_CHECK_AT(site, log_normalizer(self, self->result.normalized_face, self->result.width, self->result.height));
    TEZ_CHECK_AT(site, median_filter_3x3(self));
    TEZ_CHECK_AT(site, high_pass_filter_3x3(self));
    return tez_success;
}

}  // namespace

tez_err face_normalizer_run(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                            const tez_point* left_eye, const tez_point* right_eye)
{
    if (!self || !left_eye || !right_eye) TEZ_RAISE(tez_err_invalid_argument);
    if (src_w < 1 || src_h < 1) TEZ_RAISE(tez_err_invalid_argument);
    if (!inside(left_eye, src_w, src_h) || !inside(right_eye, src_w, src_h)) TEZ_RAISE(tez_err_invalid_argument);
    tez_point refined_left_eye, refined_right_eye;
    TEZ_CHECK(ubo_eye_refiner(src_img, src_w, src_h, left_eye, right_eye, &refined_left_eye, &refined_right_eye));
    return run_after_refiner(self, src_img, src_w, src_h, left_eye, right_eye, refined_left_eye, refined_right_eye,
                             TEZ_HERE);
}

tez_err face_normalizer_run_refined(face_normalizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                                    const tez_point* left_eye, const tez_point* right_eye,
                                    const tez_point* refined_left, const tez_point* refined_right)
{
    if (!self || !src_img || !left_eye || !right_eye || !refined_left || !refined_right)
        TEZ_RAISE(tez_err_invalid_argument);
    if (src_w < 1 || src_h < 1) TEZ_RAISE(tez_err_invalid_argument);
    return run_after_refiner(self, src_img, src_w, src_h, left_eye, right_eye, *refined_left, *refined_right,
                             TEZ_HERE);
}
