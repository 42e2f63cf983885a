// GOTrack: mean shift on kernel-weighted YUV histograms, three trial scales,
// constant-acceleration prediction, and a pool of appearance models learnt
// while the target is matched confidently, stands out and is stable.
#include "object_tracking/gotrack.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "foundation/tez_internal.h"

namespace {

constexpr float kLostMatch = 0.4f;       // below: a poor step
constexpr int32_t kLostSteps = 10;       // poor steps in a row tolerated before "lost"
constexpr float kLearnMatch = 0.7f;      // below: no learning
constexpr float kDistractorMatch = 0.4f; // a context box this similar is a distractor
constexpr float kLearnMaxMove = 10.0f;   // centre movement (pixels, per axis) that stops learning
constexpr float kPredictGain = 0.1f;     // prediction must beat the current box by this much
constexpr int32_t kMaxIterations = 20;
constexpr float kScaleMin = 0.75f;
constexpr float kScaleMax = 3.0f;

GOTrack_Frame make_frame(const uint8_t* data, int32_t width, int32_t height, int32_t stride)
{
    return GOTrack_Frame{data, width, height, stride};
}

// Rows of the luma and chroma planes for frame row `row`.
inline const uint8_t* luma_row(const GOTrack_Frame& f, int32_t row)
{
    return f.data + static_cast<size_t>(row) * f.stride;
}

inline const uint8_t* chroma_row(const GOTrack_Frame& f, int32_t row)
{
    return f.data + static_cast<size_t>(f.stride) * f.height + static_cast<size_t>(row / 2) * f.stride;
}

// Luma in bits 0-3, U in bits 4-7, V in bits 8-11.
inline int32_t pixel_bin(const uint8_t* yrow, const uint8_t* uvrow, int32_t col)
{
    const uint8_t* uv = uvrow + (col & ~1);
    return (yrow[col] >> 4) + (uv[0] & 0xF0) + ((uv[1] >> 4) << 8);
}

// Keeps a kernel-sized window at (bx, by) inside the frame. Every caller already
// passes an inside origin; this only makes an out-of-frame read impossible.
bool window_origin(const GOTrack_t* t, const GOTrack_Frame& f, int32_t& bx, int32_t& by)
{
    if (!t->kernel || t->kernel_w < 1 || t->kernel_h < 1 || t->kernel_w > f.width || t->kernel_h > f.height)
        return false;
    if (bx > f.width - t->kernel_w) bx = f.width - t->kernel_w;
    if (by > f.height - t->kernel_h) by = f.height - t->kernel_h;
    if (bx < 0) bx = 0;
    if (by < 0) by = 0;
    return true;
}

// Mean-shift displacement towards model q of the window whose histogram p was
// computed last: the g-weighted mean offset of its pixels from its centre.
void shift_vector(const GOTrack_t* t, const float* q, const float* p, float* dx, float* dy)
{
    *dx = 0.0f;
    *dy = 0.0f;
    if (t->hist_bin_count == 0) return;  // no histogram: the window was not readable
    // Weights of the bins present in p; the window's pixels all fall into those.
    float g[GOTRACK_BINS];
    for (int32_t i = 0; i < t->hist_bin_count; ++i) {
        const int32_t b = t->hist_bins[i];
        g[b] = std::sqrt(q[b] / p[b]);
    }
    const int32_t wi = t->kernel_w, hi = t->kernel_h;
    const int32_t cx = wi / 2, cy = hi / 2;
    float s = 0.0f, sx = 0.0f, sy = 0.0f;
    for (int32_t r = 0; r < hi; ++r) {
        const float* krow = t->kernel + static_cast<size_t>(r) * wi;
        const uint16_t* brow = t->kernel_bins + static_cast<size_t>(r) * wi;
        for (int32_t c = 0; c < wi; ++c) {
            if (krow[c] == 0.0f) continue;
            const float gw = g[brow[c]];
            s += gw;
            sx += static_cast<float>(c - cx) * gw;
            sy += static_cast<float>(r - cy) * gw;
        }
    }
    if (s != 0.0f) {
        *dx = sx / s;
        *dy = sy / s;
    }
}

inline const float* followed_model(const GOTrack_t* t) { return t->models[t->model_index]; }

inline int32_t trunc_i(float v) { return static_cast<int32_t>(v); }


}  // namespace

// ---------------------------------------------------------------- bin loops

float GOTrack_Bhattacharyya_scalar(const float* p, const float* q)
{
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < GOTRACK_BINS; i += 4)
        for (int32_t k = 0; k < 4; ++k) acc[k] += std::sqrt(p[i + k] * q[i + k]);
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

#if TEZ_HAVE_SSE2
float GOTrack_Bhattacharyya_sse2(const float* p, const float* q)
{
    __m128 acc = _mm_setzero_ps();
    for (int32_t i = 0; i < GOTRACK_BINS; i += 4)
        acc = _mm_add_ps(acc, _mm_sqrt_ps(_mm_mul_ps(_mm_loadu_ps(p + i), _mm_loadu_ps(q + i))));
    float lanes[4];
    _mm_storeu_ps(lanes, acc);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
#endif

// ---------------------------------------------------------------- kernel and histogram

// Epanechnikov weights over a bw x bh box, replacing the kernel held. An axis
// of one pixel has half-size 0; its normalised distance is taken as 0, so the
// single column (or row) counts as the centre instead of dividing by zero.
bool GOTrack_BuildKernel(GOTrack_t* t, int32_t bw, int32_t bh)
{
    // The weights depend on the size alone: a rebuild to the size held is a no-op.
    if (t->kernel && bw == t->kernel_w && bh == t->kernel_h) return true;
    tez_free(t->kernel);
    t->kernel = nullptr;
    t->kernel_bins = nullptr;
    t->hist_bin_count = 0;
    t->kernel_sum = 0.0f;
    t->kernel_w = 0;
    t->kernel_h = 0;
    if (bw < 1 || bh < 1) return false;
    // One block: the weights, then the pixel bins of the last histogram.
    const size_t n = static_cast<size_t>(bw) * bh;
    float* k = static_cast<float*>(tez_malloc((sizeof(float) + sizeof(uint16_t)) * n));
    if (!k) return false;
    const float hw = static_cast<float>(bw / 2), hh = static_cast<float>(bh / 2);
    float sum = 0.0f;
    for (int32_t r = 0; r < bh; ++r) {
        const float ty = hh > 0.0f ? (static_cast<float>(r) - hh) / hh : 0.0f;
        for (int32_t c = 0; c < bw; ++c) {
            const float tx = hw > 0.0f ? (static_cast<float>(c) - hw) / hw : 0.0f;
            const float d = tx * tx + ty * ty;
            const float weight = d < 1.0f ? 1.0f - d : 0.0f;
            k[static_cast<size_t>(r) * bw + c] = weight;
            sum += weight;
        }
    }
    t->kernel = k;
    t->kernel_bins = reinterpret_cast<uint16_t*>(k + n);
    t->kernel_sum = sum;  // at least 1: the centre pixel has weight 1
    t->kernel_w = bw;
    t->kernel_h = bh;
    return true;
}

bool GOTrack_Histogram(GOTrack_t* t, const GOTrack_Frame& f, int32_t bx, int32_t by, float* hist)
{
    std::memset(hist, 0, sizeof(float) * GOTRACK_BINS);
    t->hist_bin_count = 0;
    if (!window_origin(t, f, bx, by)) return false;
    const int32_t bw = t->kernel_w, bh = t->kernel_h;
    const float* k = t->kernel;
    uint16_t* bins = t->hist_bins;
    int32_t count = 0;
    for (int32_t r = 0; r < bh; ++r) {
        const uint8_t* yrow = luma_row(f, by + r);
        const uint8_t* uvrow = chroma_row(f, by + r);
        const float* krow = k + static_cast<size_t>(r) * bw;
        uint16_t* pixel_bins = t->kernel_bins + static_cast<size_t>(r) * bw;
        // Neighbours mostly share a bin: keep its running sum in a register
        // while they do. The additions happen in the same order as one by one.
        int32_t bin = pixel_bin(yrow, uvrow, bx);
        pixel_bins[0] = static_cast<uint16_t>(bin);
        float run = hist[bin];
        bool was_empty = run == 0.0f;
        run += krow[0];
        for (int32_t c = 1; c <= bw; ++c) {
            const int32_t next = c < bw ? pixel_bin(yrow, uvrow, bx + c) : -1;
            if (c < bw) pixel_bins[c] = static_cast<uint16_t>(next);
            if (next != bin) {
                hist[bin] = run;
                // Weights are never negative: a bin turns nonzero once.
                if (was_empty && run != 0.0f) bins[count++] = static_cast<uint16_t>(bin);
                if (next < 0) break;
                bin = next;
                run = hist[bin];
                was_empty = run == 0.0f;
            }
            run += krow[c];
        }
    }
    t->hist_bin_count = count;
    const float sum = t->kernel_sum;
    for (int32_t i = 0; i < count; ++i) hist[bins[i]] /= sum;
    return true;
}

// ---------------------------------------------------------------- boxes

void GOTrack_ClampBox(const GOTrack_t* t, float box[4])
{
    if (box[0] < 0.0f) box[0] = 0.0f;
    if (box[1] < 0.0f) box[1] = 0.0f;
    if (box[0] + box[2] > static_cast<float>(t->image_width)) box[0] = static_cast<float>(t->image_width) - box[2];
    if (box[1] + box[3] > static_cast<float>(t->image_height)) box[1] = static_cast<float>(t->image_height) - box[3];
}

void GOTrack_ClampBoxInt(const GOTrack_t* t, int32_t box[4])
{
    if (box[0] < 0) box[0] = 0;
    if (box[1] < 0) box[1] = 0;
    if (box[0] + box[2] > t->image_width) box[0] = t->image_width - box[2];
    if (box[1] + box[3] > t->image_height) box[1] = t->image_height - box[3];
}

void GOTrack_GetContextBoxes(GOTrack_t* t)
{
    const float x = t->box[0], y = t->box[1], w = t->box[2], h = t->box[3];
    const float offsets[GOTRACK_CONTEXTS][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
    for (int32_t k = 0; k < GOTRACK_CONTEXTS; ++k) {
        float* b = t->context_boxes[k];
        b[0] = x + offsets[k][0];
        b[1] = y + offsets[k][1];
        b[2] = w;
        b[3] = h;
        GOTrack_ClampBox(t, b);
    }
}

// ---------------------------------------------------------------- mean shift

float GOTrack_MeanShift(GOTrack_t* t, const GOTrack_Frame& f, const float start[4], float result[4])
{
    float x = start[0], y = start[1];
    const float w = start[2], h = start[3];
    const float width = static_cast<float>(f.width), height = static_cast<float>(f.height);
    const float* q = followed_model(t);
    for (int32_t it = 1;; ++it) {
        const int32_t bx = trunc_i(x), by = trunc_i(y);
        if (!GOTrack_Histogram(t, f, bx, by, t->candidate_hist)) break;
        float dx, dy;
        shift_vector(t, q, t->candidate_hist, &dx, &dy);
        if (dx > -1.0f && dx < 1.0f && dy > -1.0f && dy < 1.0f) break;
        const float nx = std::fmax(0.0f, x + dx), ny = std::fmax(0.0f, y + dy);
        if (nx + w > width) {
            x = width - w;
            y = ny + h > height ? height - h : ny;
            break;
        }
        if (ny + h > height) {
            x = nx;
            y = height - h;
            break;
        }
        const bool stop = x + dx < 0.0f || y + dy < 0.0f || it == kMaxIterations;
        x = nx;
        y = ny;
        if (stop) break;
    }
    result[0] = x;
    result[1] = y;
    result[2] = w;
    result[3] = h;
    return GOTrack_Bhattacharyya(q, t->candidate_hist);
}

// ---------------------------------------------------------------- model pool

int32_t getRemovalIdx(GOTrack_t* t)
{
    std::memset(t->model_similarity, 0, sizeof t->model_similarity);
    // Symmetric: each pair is computed once (sqrt(p q) does not depend on the order).
    for (int32_t i = 1; i < GOTRACK_MAX_MODELS; ++i)
        for (int32_t j = i + 1; j < GOTRACK_MAX_MODELS; ++j)
            t->model_similarity[i][j] = t->model_similarity[j][i] =
                GOTrack_Bhattacharyya(t->models[i], t->models[j]);
    float best = FLT_MIN;
    int32_t maxi = -1, maxj = -1;
    for (int32_t i = 1; i < GOTRACK_MAX_MODELS; ++i)
        for (int32_t j = 1; j < GOTRACK_MAX_MODELS; ++j)
            if (t->model_similarity[i][j] > best) {
                best = t->model_similarity[i][j];
                maxi = i;
                maxj = j;
            }
    if (maxj == -1) {
        TEZ_LOG_ASSERT("maxjIdx != -1");
        return -1;
    }
    float column = 0.0f, row = 0.0f;
    for (int32_t k = 1; k < GOTRACK_MAX_MODELS; ++k) {
        column += t->model_similarity[k][maxj];
        row += t->model_similarity[maxi][k];
    }
    return column > row ? maxi : maxj;
}

void GOTrack_SelectModel(GOTrack_t* t, const GOTrack_Frame& f)
{
    int32_t b[4] = {trunc_i(t->box[0]), trunc_i(t->box[1]), trunc_i(t->box[2]), trunc_i(t->box[3])};
    GOTrack_ClampBoxInt(t, b);
    if (!GOTrack_BuildKernel(t, b[2], b[3])) return;  // keeps the model it follows
    GOTrack_Histogram(t, f, b[0], b[1], t->candidate_hist);
    float rho[GOTRACK_MAX_MODELS];
    float best = FLT_MIN;
    int32_t best_index = -1;
    for (int32_t m = 0; m < t->model_count; ++m) {
        rho[m] = GOTrack_Bhattacharyya(t->models[m], t->candidate_hist);
        if (rho[m] > best) {
            best = rho[m];
            best_index = m;
        }
    }
    const bool switch_model = best_index >= 0 && static_cast<double>(best) >= 0.6 &&
                              static_cast<double>(best) > static_cast<double>(rho[0]) + 0.1;
    t->model_index = switch_model ? best_index : 0;
}

// ---------------------------------------------------------------- stability

namespace {

// Length of the overlap of [a0, a0 + al) and [b0, b0 + bl) from their truncated ends.
int32_t axis_overlap(float a0, float al, float b0, float bl, bool disjoint_rule)
{
    int32_t v[4] = {trunc_i(a0), trunc_i(a0 + al), trunc_i(b0), trunc_i(b0 + bl)};
    for (int32_t i = 1; i < 4; ++i)
        for (int32_t j = i; j > 0 && v[j - 1] > v[j]; --j) {
            const int32_t s = v[j];
            v[j] = v[j - 1];
            v[j - 1] = s;
        }
    if (disjoint_rule) {
        const float s0 = static_cast<float>(v[0]), s1 = static_cast<float>(v[1]);
        if ((a0 == s0 && a0 + al == s1) || (b0 == s0 && b0 + bl == s1)) return 0;
    }
    return v[2] - v[1];
}

// Whether the converged box came back onto the target box.
bool returned_to_target(const float target[4], const float converged[4])
{
    const float x = target[0], y = target[1], w = target[2], h = target[3];
    const int32_t dx = trunc_i(converged[0] + converged[2] / 2) - trunc_i(x + w / 2);
    const int32_t dy = trunc_i(converged[1] + converged[3] / 2) - trunc_i(y + h / 2);
    const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    const int32_t ox = axis_overlap(x, w, converged[0], converged[2], true);
    const int32_t oy = axis_overlap(y, h, converged[1], converged[3], false);
    const float area = static_cast<float>(ox) * static_cast<float>(oy);
    return d < w / 2 && static_cast<double>(area) > 0.9 * static_cast<double>(w * h);
}

// Follows damped mean-shift steps from context box k until the match stops
// improving (at most five steps) and records where it settled.
void converge_context(GOTrack_t* t, const GOTrack_Frame& f, int32_t k)
{
    const float* q = followed_model(t);
    const float* ctx = t->context_boxes[k];
    int32_t bx = trunc_i(ctx[0]), by = trunc_i(ctx[1]);
    const int32_t bw = trunc_i(ctx[2]), bh = trunc_i(ctx[3]);
    std::memcpy(t->converged_boxes[k], ctx, sizeof(float) * 4);
    float rho_prev = 0.0f;
    for (int32_t i = 1; i <= 5; ++i) {
        GOTrack_Histogram(t, f, bx, by, t->candidate_hist);
        float dx, dy;
        shift_vector(t, q, t->candidate_hist, &dx, &dy);
        bx += static_cast<int32_t>(static_cast<double>(dx) * 5 / i);
        by += static_cast<int32_t>(static_cast<double>(dy) * 5 / i);
        if (bx < 0) bx = 0;
        if (by < 0) by = 0;
        if (bx + bw > f.width) bx = f.width - bw;
        if (by + bh > f.height) by = f.height - bh;
        GOTrack_Histogram(t, f, bx, by, t->context_hists[0]);
        const float rho_new = GOTrack_Bhattacharyya(q, t->context_hists[0]);
        if (rho_new < rho_prev || std::fabs(rho_prev - rho_new) < 0.01f) {
            float* cb = t->converged_boxes[k];
            cb[0] = static_cast<float>(bx);
            cb[1] = static_cast<float>(by);
            cb[2] = static_cast<float>(bw);
            cb[3] = static_cast<float>(bh);
            return;
        }
        rho_prev = rho_new;
    }
}

}  // namespace

int32_t GOTrack_CheckStability(GOTrack_t* t, const GOTrack_Frame& f)
{
    t->returned_count = 0;
    t->missed_count = 0;
    for (int32_t k = 0; k < GOTRACK_CONTEXTS; ++k) {
        converge_context(t, f, k);
        if (returned_to_target(t->box, t->converged_boxes[k]))
            ++t->returned_count;
        else
            ++t->missed_count;
        if (t->missed_count > 1 || (k == 1 && t->returned_count < 1) || (k == 2 && t->returned_count < 2)) {
            t->no_learn = 1;
            return 0;
        }
    }
    return t->returned_count > 2 && t->no_learn == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- init and release

int32_t GOTrack_Init(GOTrack_t* t, const uint8_t* data, int32_t width, int32_t height, int32_t stride, int32_t x,
                     int32_t y, int32_t w, int32_t h)
{
    if (!t || !data || width < 2 || height < 2 || stride < width || w < 1 || h < 1) return -1;
    if (w > width / 2) {
        x = x - width / 4 + w / 2;
        w = width / 2;
    }
    if (h > height / 2) {
        y = y - height / 4 + h / 2;
        h = height / 2;
    }
    t->image_width = width;
    t->image_height = height;
    int32_t b[4] = {x, y, w, h};
    GOTrack_ClampBoxInt(t, b);  // the halving keeps the centre, which can sit a pixel past an edge
    t->box[0] = static_cast<float>(b[0]);
    t->box[1] = static_cast<float>(b[1]);
    t->box[2] = static_cast<float>(b[2]);
    t->box[3] = static_cast<float>(b[3]);
    t->scale = 1.0f;
    if (!GOTrack_BuildKernel(t, b[2], b[3])) return -1;
    const GOTrack_Frame f = make_frame(data, width, height, stride);
    GOTrack_Histogram(t, f, b[0], b[1], t->models[0]);
    t->model_count = 1;
    t->model_index = 0;
    t->tracked = 1;
    t->frame_count = 0;
    t->lost_count = 0;
    std::memset(t->context_hists, 0, sizeof t->context_hists);
    std::memset(t->model_similarity, 0, sizeof t->model_similarity);
    t->no_learn = 0;
    for (auto& c : t->centres) {
        c[0] = t->box[0] + t->box[2] / 2;
        c[1] = t->box[1] + t->box[3] / 2;
    }
    return 0;
}

void GOTrack_Release(GOTrack_t* t)
{
    if (!t) return;
    tez_free(t->kernel);
    t->kernel = nullptr;
    t->kernel_bins = nullptr;
    t->kernel_w = t->kernel_h = 0;
}

// ---------------------------------------------------------------- one step

namespace {

// Step 1: the start box, from the constant-acceleration prediction when it
// matches the followed model clearly better than the current box.
// A kernel that cannot be made ends the step, logged as `site`, the step.
bool GOTrack_PredictStart(tez_log_site site, GOTrack_t* t, const GOTrack_Frame& f, float start[4])
{
    std::memcpy(start, t->box, sizeof(float) * 4);
    if (t->frame_count < 3) return true;
    const float(*c)[2] = t->centres;
    const float w = t->box[2], h = t->box[3];
    float predicted[4];
    for (int32_t axis = 0; axis < 2; ++axis) {
        const float v = c[0][axis] - c[1][axis];
        const float a = v - (c[1][axis] - c[2][axis]);
        predicted[axis] = c[0][axis] + v + (a - (axis == 0 ? w : h)) / 2;
    }
    predicted[2] = w;
    predicted[3] = h;
    GOTrack_ClampBox(t, predicted);
    const float* q = followed_model(t);
    if (!GOTrack_BuildKernel(t, trunc_i(predicted[2]), trunc_i(predicted[3]))) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
        return false;
    }
    GOTrack_Histogram(t, f, trunc_i(predicted[0]), trunc_i(predicted[1]), t->predicted_hist);
    if (!GOTrack_BuildKernel(t, trunc_i(w), trunc_i(h))) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
        return false;
    }
    GOTrack_Histogram(t, f, trunc_i(t->box[0]), trunc_i(t->box[1]), t->current_hist);
    if (GOTrack_Bhattacharyya(q, t->predicted_hist) - GOTrack_Bhattacharyya(q, t->current_hist) > kPredictGain)
        std::memcpy(start, predicted, sizeof predicted);
    return true;
}

// The start box scaled by `factor` about its centre.
void scaled_box(const float start[4], float factor, float out[4])
{
    const float w = start[2], h = start[3];
    out[2] = factor * w;
    out[3] = factor * h;
    out[0] = start[0] + (w - out[2]) / 2;
    out[1] = start[1] + (h - out[3]) / 2;
}

// Step 2: mean shift at scales 1.0, 0.9 and 1.1 (results 0, 1, 2). A scale
// that is not tried matches 0. A scale that would truncate the box to no
// pixel is not tried either, which keeps every kernel non-empty.
// A kernel that cannot be made ends the step, logged as `site`, the step.
bool GOTrack_TryScales(tez_log_site site, GOTrack_t* t, const GOTrack_Frame& f, const float start[4],
                       float results[3][4], float rho[3])
{
    const float s = t->scale, w = start[2], h = start[3];
    rho[1] = rho[2] = 0.0f;
    if (!GOTrack_BuildKernel(t, trunc_i(w), trunc_i(h))) {
        TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
        return false;
    }
    rho[0] = GOTrack_MeanShift(t, f, start, results[0]);

    float box[4];
    scaled_box(start, 0.9f, box);
    if (0.9f * s >= kScaleMin && trunc_i(box[2]) >= 1 && trunc_i(box[3]) >= 1) {
        if (!GOTrack_BuildKernel(t, trunc_i(box[2]), trunc_i(box[3]))) {
            TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
            return false;
        }
        rho[1] = GOTrack_MeanShift(t, f, box, results[1]);
    }

    if (1.1f * s <= kScaleMax && 1.1f * w <= static_cast<float>(f.width / 2) &&
        1.1f * h <= static_cast<float>(f.height / 2)) {
        scaled_box(start, 1.1f, box);
        GOTrack_ClampBox(t, box);
        if (!GOTrack_BuildKernel(t, trunc_i(box[2]), trunc_i(box[3]))) {
            TEZ_LOG_EXCEPTION_AT(site, tez_err_general, "");
            return false;
        }
        rho[2] = GOTrack_MeanShift(t, f, box, results[2]);
    }
    return true;
}

// Step 3: the strictly best scale (ties go to 1.0); returns its match.
float GOTrack_ChooseScale(GOTrack_t* t, const float results[3][4], const float rho[3])
{
    int32_t pick = 0;
    float factor = 1.0f;
    if (rho[1] > rho[0] && rho[1] > rho[2]) {
        pick = 1;
        factor = 0.9f;
    } else if (rho[2] > rho[0] && rho[2] > rho[1]) {
        pick = 2;
        factor = 1.1f;
    }
    t->scale *= factor;
    std::memcpy(t->box, results[pick], sizeof(float) * 4);
    return rho[pick];
}

// Step 4: lost after more than kLostSteps poor steps in a row, found on any good one.
void GOTrack_UpdateLost(GOTrack_t* t, float best)
{
    if (best >= kLostMatch) {
        t->lost_count = 0;
        t->tracked = 1;
    } else if (++t->lost_count > kLostSteps) {
        t->tracked = 0;
    }
}

// Step 5.
void GOTrack_PushCentre(GOTrack_t* t)
{
    std::memmove(t->centres[1], t->centres[0], sizeof(float) * 4);
    t->centres[0][0] = t->box[0] + t->box[2] / 2;
    t->centres[0][1] = t->box[1] + t->box[3] / 2;
}

// Step 7: learn the box's histogram as a new model when the match is
// confident, no context box looks like the target, the target moved little
// and mean shift from the context returns onto it. -1 when the pool cannot
// choose a model to replace.
int32_t GOTrack_Learn(GOTrack_t* t, const GOTrack_Frame& f, float best)
{
    if (best < kLearnMatch) {
        t->no_learn = 1;
        return 0;
    }
    t->no_learn = 0;
    const float* q = followed_model(t);
    for (int32_t k = 0; k < GOTRACK_CONTEXTS; ++k) {
        GOTrack_Histogram(t, f, trunc_i(t->context_boxes[k][0]), trunc_i(t->context_boxes[k][1]),
                          t->context_hists[k]);
        if (GOTrack_Bhattacharyya(q, t->context_hists[k]) > kDistractorMatch) t->no_learn = 1;
    }
    const bool still = std::fabs(t->centres[0][0] - t->centres[1][0]) < kLearnMaxMove &&
                       std::fabs(t->centres[0][1] - t->centres[1][1]) < kLearnMaxMove;
    if (t->no_learn != 0 || !still || GOTrack_CheckStability(t, f) != 1) return 0;
    int32_t slot = t->model_count;
    if (t->model_count < GOTRACK_MAX_MODELS) {
        ++t->model_count;
    } else {
        const int32_t removalIdx = getRemovalIdx(t);
        if (removalIdx == -1) return -1;
        slot = removalIdx;
    }
    GOTrack_Histogram(t, f, trunc_i(t->box[0]), trunc_i(t->box[1]), t->models[slot]);
    return 0;
}

}  // namespace

int32_t GOTrack_Track(GOTrack_t* t, const uint8_t* data, int32_t width, int32_t height, int32_t stride, int32_t* x,
                      int32_t* y, int32_t* w, int32_t* h)
{
    if (!t || !data || !x || !y || !w || !h) return -1;
    if (width != t->image_width || height != t->image_height || stride < width) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return -1;
    }
    const GOTrack_Frame f = make_frame(data, width, height, stride);
    float start[4];
    if (!GOTrack_PredictStart(TEZ_HERE, t, f, start)) return -1;
    float results[3][4];
    float rho[3];
    if (!GOTrack_TryScales(TEZ_HERE, t, f, start, results, rho)) return -1;
    const float best = GOTrack_ChooseScale(t, results, rho);
    if (!GOTrack_BuildKernel(t, trunc_i(t->box[2]), trunc_i(t->box[3]))) return -1;
    GOTrack_UpdateLost(t, best);
    GOTrack_PushCentre(t);
    GOTrack_GetContextBoxes(t);
    // The pool could not choose a model to replace.
    if (GOTrack_Learn(t, f, best) != 0) {
        TEZ_LOG_ASSERT("removalIdx != -1");
        return -1;
    }
    ++t->frame_count;
    GOTrack_SelectModel(t, f);
    *x = trunc_i(t->box[0]);
    *y = trunc_i(t->box[1]);
    *w = trunc_i(t->box[2]);
    *h = trunc_i(t->box[3]);
    return 0;
}
