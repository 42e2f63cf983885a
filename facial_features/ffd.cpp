// The face feature detector: creation from the stored tables (with mirrored
// twins), the work-buffer geometry of the active slots, the face warp, the
// LBP code planes, the cascade scan with relaxation levels, and the grouping
// of surviving positions.
#include "facial_features/ffd.h"

#include <cstring>

#include "foundation/tez_internal.h"
#include "foundation/tez_warp_internal.h"
#include "models/facial_features_models.h"

namespace {

constexpr int32_t kMaxStages = 32;
// A stage's weights sum to at most this, so that its vote sums fit 32 bits.
constexpr int64_t kMaxStageWeight = INT32_MAX / 2;
constexpr int32_t kMinSurvivors = 10;  // more survivors than this end the relaxation
constexpr int32_t kLevels = 3;
constexpr int32_t kFrameCorner1 = 40, kFrameCorner2 = 120;
// Face-box coordinates are kept within this range so that the box arithmetic
// stays inside 32 bits.
constexpr int64_t kCoordLimit = 1 << 28;

bool slot_runs(const ffd_t* ffd, int32_t k)
{
    return (ffd->active_mask >> k & 1u) && ffd->slot_ids[k] == k && ffd->models[k];
}

void model_update_scales(ffd_model_t* m)
{
    m->min_scale = 0;
    m->max_scale = 0;
    bool first = true;
    for (int32_t s = 0; s < m->num_stages; ++s) {
        for (int32_t i = 0; i < m->stages[s].num_features; ++i) {
            int32_t sc = m->stages[s].features[i].scale;
            if (first || sc < m->min_scale) m->min_scale = sc;
            if (first || sc > m->max_scale) m->max_scale = sc;
            first = false;
        }
    }
}

// A model with empty stages of the given sizes.
ffd_model_t* model_allocate(int32_t num_stages, const int32_t* stage_sizes)
{
    if (num_stages < 0 || num_stages > kMaxStages) return nullptr;
    ffd_model_t* m = static_cast<ffd_model_t*>(tez_calloc(1, sizeof(ffd_model_t)));
    if (!m) return nullptr;
    m->num_stages = num_stages;
    m->stages = static_cast<ffd_stage_t*>(tez_calloc(num_stages > 0 ? num_stages : 1, sizeof(ffd_stage_t)));
    if (!m->stages) {
        tez_free(m);
        return nullptr;
    }
    for (int32_t s = 0; s < num_stages; ++s) {
        int32_t n = stage_sizes[s];
        ffd_stage_t& st = m->stages[s];
        if (n < 0) {
            ffd_model_destroy(m);
            return nullptr;
        }
        st.features = static_cast<ffd_feature_t*>(tez_calloc(n > 0 ? n : 1, sizeof(ffd_feature_t)));
        st.weights = static_cast<int32_t*>(tez_calloc(n > 0 ? n : 1, sizeof(int32_t)));
        if (!st.features || !st.weights) {
            ffd_model_destroy(m);
            return nullptr;
        }
        st.num_features = n;
    }
    m->group_dx = 1;
    m->group_dy = 1;
    return m;
}

void copy_geometry(ffd_model_t* m, int32_t H, int32_t W, int32_t ax, int32_t ay, int32_t y_min, int32_t y_max,
                   int32_t x_min, int32_t x_max)
{
    m->H = H;
    m->W = W;
    m->anchor_x = ax;
    m->anchor_y = ay;
    m->y_min = y_min;
    m->y_max = y_max;
    m->x_min = x_min;
    m->x_max = x_max;
}

// Slot model from a stored table: the features point at the stored tables.
// Tables whose cells leave the window or whose scales or weights are
// negative are refused (null), as are windows that do not fit the frame.
ffd_model_t* ffd_model_create(const ffd_model_table_t& t)
{
    if (t.height < 1 || t.width < 1 || t.x_min > t.x_max || t.y_min > t.y_max) return nullptr;
    ffd_model_t* m = model_allocate(t.num_stages, t.stage_num_features);
    if (!m) return nullptr;
    copy_geometry(m, t.height, t.width, t.anchor_x, t.anchor_y, t.y_min, t.y_max, t.x_min, t.x_max);
    m->prior_x = t.prior_x;
    m->prior_y = t.prior_y;
    int32_t f = 0;
    for (int32_t s = 0; s < m->num_stages; ++s) {
        ffd_stage_t& st = m->stages[s];
        st.threshold = t.stage_thresholds[s];
        for (int32_t i = 0; i < st.num_features; ++i, ++f) {
            const ffd_feature_entry_t& e = t.features[f];
            if (e.pos < 0 || e.pos >= t.height * t.width || e.scale < 0 || e.scale > 7 || t.weights[f] < 0) {
                ffd_model_destroy(m);
                return nullptr;
            }
            st.features[i] = {e.pos, e.pos, e.scale, t.luts + static_cast<size_t>(f) * 256, false, 0};
            st.weights[i] = t.weights[f];
            st.weight_sum += t.weights[f];
        }
        if (st.weight_sum > kMaxStageWeight) {
            ffd_model_destroy(m);
            return nullptr;
        }
    }
    model_update_scales(m);
    return m;
}

bool mirror_feature(const ffd_feature_t& in, int32_t W, ffd_feature_t* out)
{
    uint8_t* lut = static_cast<uint8_t*>(tez_malloc(256));
    if (!lut) return false;
    for (int32_t i = 0; i < 256; ++i) lut[ffd_mirror_code(static_cast<uint8_t>(i))] = in.lut[i];
    int32_t row = in.pos / W, col = in.pos % W;
    int32_t pos = row * W + (W - 1 - col);
    *out = {pos, pos, in.scale, lut, true, 0};
    return true;
}

// Warped face of the current geometry, row pointers into its block.
void workspace_destroy(ffd_workspace_t* ws)
{
    if (!ws) return;
    tez_free(ws->warped);
    tez_free(ws->warped_rows);
    tez_free(ws->second);
    tez_free(ws->integral);
    tez_free(ws->box_sums);
    tez_free(ws->planes);
    tez_free(ws->labels);
    tez_free(ws->label_sizes);
    tez_free(ws);
}

ffd_workspace_t* workspace_create(int32_t W2, int32_t H2, int32_t num_planes)
{
    ffd_workspace_t* ws = static_cast<ffd_workspace_t*>(tez_calloc(1, sizeof(ffd_workspace_t)));
    if (!ws) return nullptr;
    size_t n = static_cast<size_t>(W2) * H2;
    size_t alloc_n = n > 0 ? n : 1;
    ws->W2 = W2;
    ws->H2 = H2;
    ws->num_planes = num_planes;
    ws->warped = static_cast<uint8_t*>(tez_calloc(alloc_n, 1));
    ws->warped_rows = static_cast<uint8_t**>(tez_calloc(H2 > 0 ? H2 : 1, sizeof(uint8_t*)));
    ws->second = static_cast<uint8_t*>(tez_calloc(alloc_n, 1));
    ws->integral = static_cast<int32_t*>(tez_calloc(alloc_n, sizeof(int32_t)));
    ws->box_sums = static_cast<int32_t*>(tez_calloc(alloc_n, sizeof(int32_t)));
    ws->planes = static_cast<uint8_t*>(tez_calloc(alloc_n * num_planes, 1));
    ws->labels = static_cast<int32_t*>(tez_calloc(alloc_n, sizeof(int32_t)));
    ws->label_sizes = static_cast<int32_t*>(tez_calloc(alloc_n, sizeof(int32_t)));
    if (!ws->warped || !ws->warped_rows || !ws->second || !ws->integral || !ws->box_sums || !ws->planes ||
        !ws->labels || !ws->label_sizes) {
        workspace_destroy(ws);
        return nullptr;
    }
    for (int32_t j = 0; j < H2; ++j) ws->warped_rows[j] = ws->warped + static_cast<size_t>(j) * W2;
    return ws;
}

void scan_cache_destroy(ffd_scan_cache_t* c)
{
    tez_free(c->scores);
    tez_free(c->known);
    tez_free(c->grid);
    tez_free(c->parent);
    tez_free(c->set_label);
    *c = {};
}

// Whether the cache holds every window and stage of the model's scan.
bool scan_cache_fits(const ffd_scan_cache_t* c, const ffd_model_t* m)
{
    return ffd_model_windows(m) <= c->windows && m->num_stages <= c->max_stages;
}

bool scan_cache_create(ffd_scan_cache_t* c, int32_t windows, int32_t stages)
{
    c->scores = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(windows) * stages, sizeof(int32_t)));
    c->known = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(windows), 1));
    c->grid = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(windows), sizeof(int32_t)));
    c->parent = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(windows), sizeof(int32_t)));
    c->set_label = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(windows), sizeof(int32_t)));
    c->windows = windows;
    c->max_stages = stages;
    return c->scores && c->known && c->grid && c->parent && c->set_label;
}

// The kept group of labelled candidates: the label with the most members
// (among equal sizes the smallest), its members moved to the front in their
// order, and their rounded mean place and mean score.
void keep_largest_group(ffd_model_t* m, ffd_candidate_t* c, int32_t n, const int32_t* labels, int32_t num_labels,
                        int32_t* label_sizes)
{
    for (int32_t l = 0; l < num_labels; ++l) label_sizes[l] = 0;
    for (int32_t i = 0; i < n; ++i) ++label_sizes[labels[i]];
    int32_t best = 0;
    for (int32_t l = 1; l < num_labels; ++l)
        if (label_sizes[l] > label_sizes[best]) best = l;
    int32_t members = 0;
    int64_t sx = 0, sy = 0, ss = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (labels[i] != best) continue;
        c[members++] = c[i];
        sx += c[members - 1].x;
        sy += c[members - 1].y;
        ss += c[members - 1].score;
    }
    // The mean place rounded to the nearest pixel (halves up): a truncated
    // mean sits half a pixel left of and above the group on average, and the
    // mirrored model cannot take the horizontal half back in training, so
    // that both eyes and both mouth corners would lie left of their marks.
    m->best_x = int32_t((2 * sx + members) / (2 * members));
    m->best_y = int32_t((2 * sy + members) / (2 * members));
    m->best_score = int32_t(ss / members);
    m->count = members;
}

// Step 1 of a run: moves the box by the shifts and scales it about its
// centre. The corners stay where the box puts them while they lie within one
// image size of the image (the warp reads the pixels outside the image as 0):
// clamping each corner into the image on its own would turn and shrink the
// frame of a face near the border, so that its eyes fall far from where the
// box says. A box reaching further out, or wider than the warp's point pairs
// may span, has its corners clamped into the image. The shifts follow the box's own
// axes: with d = p2 - p1 the box's right is ((dx + dy) / 2, (dy - dx) / 2) and
// its down ((dx - dy) / 2, (dx + dy) / 2), so an upright box (dx = dy) moves
// by shift x * dx and shift y * dy along the image axes, and a box whose
// corners were turned with the face moves down the face, not down the image.
void ffd_adjust_face_box(const ffd_t* ffd, int32_t width, int32_t height, const int32_t corners[4], tez_point* p1,
                         tez_point* p2)
{
    int64_t x1 = tez_clamp_i64(corners[0], -kCoordLimit, kCoordLimit), y1 = tez_clamp_i64(corners[1], -kCoordLimit, kCoordLimit);
    int64_t x2 = tez_clamp_i64(corners[2], -kCoordLimit, kCoordLimit), y2 = tez_clamp_i64(corners[3], -kCoordLimit, kCoordLimit);
    const int64_t dx = x2 - x1, dy = y2 - y1;
    int64_t mx = 0, my = 0;
    if (ffd->shift_x != 0) {
        mx += (ffd->shift_x * (dx + dy)) >> 11;
        my += (ffd->shift_x * (dy - dx)) >> 11;
    }
    if (ffd->shift_y != 0) {
        mx += (ffd->shift_y * (dx - dy)) >> 11;
        my += (ffd->shift_y * (dx + dy)) >> 11;
    }
    x1 += mx;
    x2 += mx;
    y1 += my;
    y2 += my;
    const int64_t lim = 2 * kCoordLimit;
    tez_point a = {int32_t(tez_clamp_i64(x1, -lim, lim)), int32_t(tez_clamp_i64(y1, -lim, lim))};
    tez_point b = {int32_t(tez_clamp_i64(x2, -lim, lim)), int32_t(tez_clamp_i64(y2, -lim, lim))};
    tez_warp_strength_by_2points_i(&a, &b, &a, &b, ffd->box_scale);
    const int64_t w = width, h = height;
    auto near_image = [w, h](const tez_point& p) { return p.x >= -w && p.x < 2 * w && p.y >= -h && p.y < 2 * h; };
    const int64_t span_x = int64_t(b.x) - a.x, span_y = int64_t(b.y) - a.y;
    if (near_image(a) && near_image(b) && span_x <= kTezWarpMaxPairSpan && span_x >= -kTezWarpMaxPairSpan &&
        span_y <= kTezWarpMaxPairSpan && span_y >= -kTezWarpMaxPairSpan) {
        *p1 = a;
        *p2 = b;
        return;
    }
    p1->x = int32_t(tez_clamp_i64(a.x, 0, width - 1));
    p1->y = int32_t(tez_clamp_i64(a.y, 0, height - 1));
    p2->x = int32_t(tez_clamp_i64(b.x, 0, width - 1));
    p2->y = int32_t(tez_clamp_i64(b.y, 0, height - 1));
}

int32_t integral_at(const int32_t* I, int32_t W2, int32_t x, int32_t y)
{
    return x < 0 || y < 0 ? 0 : I[static_cast<size_t>(y) * W2 + x];
}

void compute_integral(const uint8_t* src, int32_t W2, int32_t H2, int32_t* I)
{
    for (int32_t y = 0; y < H2; ++y) {
        int32_t row = 0;
        for (int32_t x = 0; x < W2; ++x) {
            row += src[static_cast<size_t>(y) * W2 + x];
            I[static_cast<size_t>(y) * W2 + x] = row + (y > 0 ? I[static_cast<size_t>(y - 1) * W2 + x] : 0);
        }
    }
}

// b x b sums centred on every position whose box lies inside the buffer.
void compute_box_sums(const int32_t* I, int32_t W2, int32_t H2, int32_t b, int32_t* S)
{
    int32_t h = b / 2;
    for (int32_t y = h; y < H2 - h; ++y) {
        for (int32_t x = h; x < W2 - h; ++x) {
            S[static_cast<size_t>(y) * W2 + x] = integral_at(I, W2, x + h, y + h) - integral_at(I, W2, x - h - 1, y + h) -
                                                 integral_at(I, W2, x + h, y - h - 1) +
                                                 integral_at(I, W2, x - h - 1, y - h - 1);
        }
    }
}

// Bit k is set when the centre cell's sum is below neighbour k's; the
// neighbours run clockwise from the upper left, b cells away.
void compute_codes(const int32_t* S, int32_t W2, int32_t H2, int32_t b, uint8_t* plane)
{
    const int32_t lo = (3 * b) / 2, hi_off = (3 * b + 1) / 2;
    const ptrdiff_t r = static_cast<ptrdiff_t>(b) * W2;
    const ptrdiff_t nb[8] = {-r - b, -r, -r + b, b, r + b, r, r - b, -b};
    for (int32_t y = lo; y < H2 - hi_off; ++y) {
        for (int32_t x = lo; x < W2 - hi_off; ++x) {
            const int32_t* c = S + static_cast<size_t>(y) * W2 + x;
            int32_t code = 0;
            for (int32_t k = 0; k < 8; ++k) code |= (*c < c[nb[k]]) << k;
            plane[static_cast<size_t>(y) * W2 + x] = static_cast<uint8_t>(code);
        }
    }
}

// The stage's weighted share of votes in Q10; `codes` points at the window
// origin in the first plane. Weighted votes are summed four at a time.
int32_t stage_score(const ffd_stage_t& st, const uint8_t* codes)
{
    const ffd_feature_t* f = st.features;
    const int32_t* w = st.weights;
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, i = 0;
    for (; i + 4 <= st.num_features; i += 4) {
        s0 += w[i] * f[i].lut[codes[f[i].plane_offset]];
        s1 += w[i + 1] * f[i + 1].lut[codes[f[i + 1].plane_offset]];
        s2 += w[i + 2] * f[i + 2].lut[codes[f[i + 2].plane_offset]];
        s3 += w[i + 3] * f[i + 3].lut[codes[f[i + 3].plane_offset]];
    }
    for (; i < st.num_features; ++i) s0 += w[i] * f[i].lut[codes[f[i].plane_offset]];
    const int64_t sum = int64_t(s0) + s1 + s2 + s3;
    return st.weight_sum > 0 ? int32_t(sum * 1024 / st.weight_sum) : 0;
}

// Step 5 for one slot: up to three relaxation levels, the confidence and the
// landmark mapped back into the image.
void ffd_run_slot(ffd_t* ffd, int32_t k)
{
    ffd_model_t* m = ffd->models[k];
    int32_t stopped = kLevels;
    ffd_scan_cache_t* cache = scan_cache_fits(&ffd->scan_cache, m) ? &ffd->scan_cache : nullptr;
    if (cache) std::memset(cache->known, 0, static_cast<size_t>(ffd_model_windows(m)));
    for (int32_t r = 0; r < kLevels; ++r) {
        m->count = 0;
        ffd_model_scan(m, ffd->candidates, ffd->workspace, r, cache);
        if (m->count > kMinSurvivors) {
            stopped = r;
            break;
        }
    }
    ffd_buffer_to_image(ffd, m->best_x, m->best_y, &ffd->x[k], &ffd->y[k]);
    m->level = stopped;
    int32_t s = m->best_score;
    for (int32_t r = 0; r < stopped; ++r) s -= s >> 2;
    int32_t confidence = m->count + s - kMinSurvivors;
    m->best_score = confidence;
    ffd->confidence[k] = confidence;
}

}  // namespace

void ffd_buffer_to_image(const ffd_t* ffd, int32_t bx, int32_t by, int32_t* out_x, int32_t* out_y)
{
    // Mapped back with the pairs the warp reduced to: the mapping that the
    // warped pixels really followed (the unreduced pairs differ from it by
    // the reduction's rounding, up to a pixel for small faces). Points beyond
    // the image's border (the search ranges reach past the face box) are
    // clamped onto it.
    const int32_t* w = ffd->warp_points;
    int32_t x = w[0], y = w[1];
    if (w[4] != w[6] || w[5] != w[7])
        tez_warp_point_by_2points(bx, by, w[0], w[1], w[2], w[3], &x, &y, w[4], w[5], w[6], w[7]);
    *out_x = int32_t(tez_clamp_i64(x, 0, ffd->image_width - 1));
    *out_y = int32_t(tez_clamp_i64(y, 0, ffd->image_height - 1));
}

void ffd_reduce_warp_points(int32_t p[8])
{
    for (;;) {
        int64_t dx = int64_t(p[4]) - p[6], dy = int64_t(p[5]) - p[7];
        int64_t dd = dx * dx + dy * dy;
        if (dd * dd < 6000001) break;
        for (int32_t pair = 0; pair < 8; pair += 4) {
            for (int32_t c = 0; c < 2; ++c) {
                int64_t mid = (int64_t(p[pair + c]) + p[pair + 2 + c] + 1) >> 1;
                p[pair + c] = int32_t((p[pair + c] + mid + 1) >> 1);
                p[pair + 2 + c] = int32_t((p[pair + 2 + c] + mid + 1) >> 1);
            }
        }
    }
}

uint8_t ffd_mirror_code(uint8_t code)
{
    // Bits 0 <-> 2, 3 <-> 7, 4 <-> 6; bits 1 and 5 stay.
    static const int8_t to[8] = {2, 1, 0, 7, 6, 5, 4, 3};
    uint8_t out = 0;
    for (int32_t b = 0; b < 8; ++b)
        if (code >> b & 1) out = static_cast<uint8_t>(out | (1u << to[b]));
    return out;
}

ffd_t* ffd_create()
{
    ffd_t* ffd = static_cast<ffd_t*>(tez_calloc(1, sizeof(ffd_t)));
    if (!ffd) return nullptr;
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) ffd->slot_ids[k] = -1;
    ffd->prepared_mask = 0xFFFFFFFFu;
    ffd->models[ffd_slot_eye] = ffd_model_create(ffd_eye_model_table());
    if (ffd->models[ffd_slot_eye]) ffd->models[ffd_slot_mirrored_eye] = ffd_model_create_mirrored(ffd->models[0]);
    ffd->models[ffd_slot_mouth_corner] = ffd_model_create(ffd_mouth_corner_model_table());
    if (ffd->models[ffd_slot_mouth_corner])
        ffd->models[ffd_slot_mirrored_mouth_corner] = ffd_model_create_mirrored(ffd->models[2]);
    for (int32_t k = 0; k < 4; ++k) {
        if (!ffd->models[k]) {
            ffd_destroy(ffd);
            return nullptr;
        }
        ffd->slot_ids[k] = k;
    }
    ffd->active_mask = 15;
    for (int32_t k = 0; k < 4; ++k) {
        const ffd_model_t* m = ffd->models[k];
        if (k == 0 || m->max_scale > ffd->max_scale) ffd->max_scale = m->max_scale;
        if (k == 0 || m->min_scale < ffd->min_scale) ffd->min_scale = m->min_scale;
    }
    if (!ffd_prepare(ffd)) {
        ffd_destroy(ffd);
        return nullptr;
    }
    return ffd;
}

ffd_model_t* ffd_model_create_mirrored(const ffd_model_t* src)
{
    if (!src) return nullptr;
    int32_t sizes[kMaxStages];
    for (int32_t s = 0; s < src->num_stages; ++s) sizes[s] = src->stages[s].num_features;
    ffd_model_t* m = model_allocate(src->num_stages, sizes);
    if (!m) return nullptr;
    copy_geometry(m, src->H, src->W, src->W - 1 - src->anchor_x, src->anchor_y, src->y_min, src->y_max,
                  FFD_FRAME_SIZE - src->x_max, FFD_FRAME_SIZE - src->x_min);
    m->group_dx = src->group_dx;
    m->group_dy = src->group_dy;
    m->prior_x = FFD_FRAME_SIZE - src->prior_x;  // as the x range: x becomes 160 - x
    m->prior_y = src->prior_y;
    for (int32_t s = 0; s < src->num_stages; ++s) {
        const ffd_stage_t& in = src->stages[s];
        ffd_stage_t& out = m->stages[s];
        out.threshold = in.threshold;
        out.weight_sum = in.weight_sum;
        for (int32_t i = 0; i < in.num_features; ++i) {
            if (!mirror_feature(in.features[i], src->W, &out.features[i])) {
                ffd_model_destroy(m);
                return nullptr;
            }
            out.weights[i] = in.weights[i];
        }
    }
    model_update_scales(m);
    return m;
}

void ffd_model_destroy(ffd_model_t* m)
{
    if (!m) return;
    for (int32_t s = 0; s < m->num_stages && m->stages; ++s) {
        ffd_stage_t& st = m->stages[s];
        for (int32_t i = 0; i < st.num_features && st.features; ++i)
            if (st.features[i].owns_lut) tez_free(const_cast<uint8_t*>(st.features[i].lut));
        tez_free(st.features);
        tez_free(st.weights);
    }
    tez_free(m->stages);
    tez_free(m);
}

bool ffd_prepare(ffd_t* ffd)
{
    int32_t left = 10000, right = 0, top = 10000, bottom = 0;
    bool any = false;
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) {
        if (!slot_runs(ffd, k)) continue;
        const ffd_model_t* m = ffd->models[k];
        any = true;
        if (m->x_min - m->anchor_x < left) left = m->x_min - m->anchor_x;
        if (m->x_max + m->W - m->anchor_x > right) right = m->x_max + m->W - m->anchor_x;
        if (m->y_min - m->anchor_y < top) top = m->y_min - m->anchor_y;
        if (m->y_max + m->H - m->anchor_y > bottom) bottom = m->y_max + m->H - m->anchor_y;
    }
    if (!any) left = right = top = bottom = 0;
    const int32_t W2 = right - left, H2 = bottom - top;
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) {
        if (!slot_runs(ffd, k)) continue;
        ffd_model_t* m = ffd->models[k];
        m->scan_x_start = m->x_min - left - m->anchor_x;
        m->scan_x_end = m->x_max - left - m->anchor_x;
        m->scan_y_start = m->y_min - top - m->anchor_y;
        m->scan_y_end = m->y_max - top - m->anchor_y;
        for (int32_t s = 0; s < m->num_stages; ++s) {
            ffd_stage_t& st = m->stages[s];
            for (int32_t i = 0; i < st.num_features; ++i) {
                ffd_feature_t& f = st.features[i];
                f.pos2 = (f.pos / m->W) * W2 + f.pos % m->W;
                f.plane_offset = f.scale * W2 * H2 + f.pos2;
            }
        }
    }
    int32_t cache_windows = 1, cache_stages = 1;
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) {
        if (!slot_runs(ffd, k)) continue;
        const ffd_model_t* m = ffd->models[k];
        if (ffd_model_windows(m) > cache_windows) cache_windows = ffd_model_windows(m);
        if (m->num_stages > cache_stages) cache_stages = m->num_stages;
    }
    workspace_destroy(ffd->workspace);
    ffd->workspace = nullptr;
    tez_free(ffd->candidates);
    ffd->candidates = nullptr;
    scan_cache_destroy(&ffd->scan_cache);
    ffd->prepared_mask = 0xFFFFFFFFu;
    ffd_workspace_t* ws = workspace_create(W2, H2, ffd->max_scale + 1);
    ffd_candidate_t* cands = static_cast<ffd_candidate_t*>(
        tez_calloc(static_cast<size_t>(W2) * H2 > 0 ? static_cast<size_t>(W2) * H2 : 1, sizeof(ffd_candidate_t)));
    if (!ws || !cands || !scan_cache_create(&ffd->scan_cache, cache_windows, cache_stages)) {
        workspace_destroy(ws);
        tez_free(cands);
        scan_cache_destroy(&ffd->scan_cache);
        return false;
    }
    ffd->workspace = ws;
    ffd->candidates = cands;
    ffd->left = left;
    ffd->top = top;
    ffd->W2 = W2;
    ffd->H2 = H2;
    ffd->dst1[0] = kFrameCorner1 - left;
    ffd->dst1[1] = kFrameCorner1 - top;
    ffd->dst2[0] = kFrameCorner2 - left;
    ffd->dst2[1] = kFrameCorner2 - top;
    ffd->prepared_mask = ffd->active_mask;
    return true;
}

tez_err ffd_prepare_frame(ffd_t* ffd, const uint8_t* gray, int32_t width, int32_t height, const int32_t corners[4],
                          tez_point* p1, tez_point* p2, int32_t stride)
{
    if (stride == 0) stride = width;
    if (!ffd || !gray || !corners || width < 1 || height < 1 || stride < width) return tez_err_invalid_argument;
    ffd->image_width = width;
    ffd->image_height = height;
    ffd_adjust_face_box(ffd, width, height, corners, p1, p2);
    if ((ffd->active_mask != ffd->prepared_mask || !ffd->workspace) && !ffd_prepare(ffd)) return tez_err_nomem;
    ffd_workspace_t* ws = ffd->workspace;
    int32_t* w = ffd->warp_points;
    const int32_t pts[8] = {p1->x, p1->y, p2->x, p2->y, ffd->dst1[0], ffd->dst1[1], ffd->dst2[0], ffd->dst2[1]};
    std::memcpy(w, pts, sizeof(pts));
    ffd_reduce_warp_points(w);
    if (ws->W2 > 0 && ws->H2 > 0) {
        tez_err err = tez_warp_rows_by_2points_uc_scale(gray, width, height, stride, p1->x, p1->y, p2->x, p2->y,
                                                        ws->warped_rows, ws->W2, ws->H2, ffd->dst1[0],
                                                        ffd->dst1[1], ffd->dst2[0], ffd->dst2[1]);
        if (err != tez_success) return err;
    }
    ffd_compute_lbp_planes(ffd);
    return tez_success;
}

tez_err ffd_run(ffd_t* ffd, const uint8_t* gray, int32_t width, int32_t height, const int32_t corners[4],
                int32_t stride)
{
    tez_point p1, p2;
    tez_err err = ffd_prepare_frame(ffd, gray, width, height, corners, &p1, &p2, stride);
    if (err != tez_success) return err;
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k)
        if (slot_runs(ffd, k)) ffd_run_slot(ffd, k);
    return tez_success;
}

void ffd_compute_lbp_planes(ffd_t* ffd)
{
    ffd_workspace_t* ws = ffd->workspace;
    const int32_t W2 = ws->W2, H2 = ws->H2;
    const size_t plane_size = static_cast<size_t>(W2) * H2;
    if (plane_size == 0) return;
    compute_integral(ws->warped, W2, H2, ws->integral);
    for (int32_t b = 2 * ffd->min_scale + 1; b <= 2 * ffd->max_scale - 1; b += 2) {
        int32_t plane = (b - 1) / 2;
        if (plane >= ws->num_planes) break;
        compute_box_sums(ws->integral, W2, H2, b, ws->box_sums);
        compute_codes(ws->box_sums, W2, H2, b, ws->planes + plane * plane_size);
    }
    // Scale max reads the codes of the block size below it.
    const int32_t top = ffd->max_scale;
    if (top >= 1 && top < ws->num_planes)
        std::memcpy(ws->planes + top * plane_size, ws->planes + (top - 1) * plane_size, plane_size);
}

int32_t ffd_model_windows(const ffd_model_t* m)
{
    const int32_t rows = m->scan_y_end - m->scan_y_start + 1, columns = m->scan_x_end - m->scan_x_start + 1;
    return rows > 0 && columns > 0 ? rows * columns : 0;
}

void ffd_model_scan(ffd_model_t* m, ffd_candidate_t* candidates, const ffd_workspace_t* ws, int32_t level,
                    ffd_scan_cache_t* cache)
{
    if (cache && !scan_cache_fits(cache, m)) cache = nullptr;
    const int32_t columns = m->scan_x_end - m->scan_x_start + 1;
    int32_t thresholds[kMaxStages];
    for (int32_t s = 0; s < m->num_stages; ++s) {
        int32_t t = m->stages[s].threshold;
        for (int32_t r = 0; r < level; ++r) t = int32_t((int64_t(t) * 819) >> 10);
        thresholds[s] = t;
    }
    int32_t n = 0;
    for (int32_t y = m->scan_y_start; y <= m->scan_y_end; ++y) {
        for (int32_t x = m->scan_x_start; x <= m->scan_x_end;) {
            const uint8_t* codes = ws->planes + static_cast<size_t>(y) * ws->W2 + x;
            int32_t* scores = nullptr;
            uint8_t* known = nullptr;
            if (cache) {
                const int32_t w = (y - m->scan_y_start) * columns + x - m->scan_x_start;
                scores = cache->scores + static_cast<size_t>(w) * cache->max_stages;
                known = cache->known + w;
            }
            int32_t score = 0, s = 0;
            for (; s < m->num_stages; ++s) {
                if (known && s < *known) {
                    score = scores[s];
                } else {
                    score = stage_score(m->stages[s], codes);
                    if (known) {
                        scores[s] = score;
                        *known = uint8_t(s + 1);
                    }
                }
                if (score <= thresholds[s]) break;
            }
            if (s < m->num_stages) {
                x += (m->num_stages - s) + 1;  // an early rejection skips more
                continue;
            }
            candidates[n++] = {score, x + m->anchor_x, y + m->anchor_y};
            x += 1;
        }
    }
    m->num_candidates = n;
    if (n == 0) {
        m->count = 1;
        m->best_x = ((m->scan_x_start + m->scan_x_end) >> 1) + m->anchor_x;
        m->best_y = ((m->scan_y_start + m->scan_y_end) >> 1) + m->anchor_y;
        m->best_score = 0;
        return;
    }
    if (!cache || !ffd_group_scan_candidates(m, candidates, n, ws->labels, ws->label_sizes, cache))
        ffd_group_candidates(m, candidates, n, ws->labels, ws->label_sizes);
}

void ffd_group_candidates(ffd_model_t* m, ffd_candidate_t* c, int32_t n, int32_t* labels, int32_t* label_sizes)
{
    int32_t next_label = 0;
    for (int32_t i = 0; i < n; ++i) {
        labels[i] = -1;
        for (int32_t j = 0; j < i; ++j) {
            int32_t dx = c[i].x - c[j].x, dy = c[i].y - c[j].y;
            if (dx < -m->group_dx || dx > m->group_dx || dy < -m->group_dy || dy > m->group_dy) continue;
            if (labels[i] < 0) {
                labels[i] = labels[j];
            } else if (labels[j] != labels[i]) {
                const int32_t old = labels[j];
                for (int32_t q = 0; q < i; ++q)
                    if (labels[q] == old) labels[q] = labels[i];
            }
        }
        if (labels[i] < 0) labels[i] = next_label++;
    }
    keep_largest_group(m, c, n, labels, next_label, label_sizes);
}

bool ffd_group_scan_candidates(ffd_model_t* m, ffd_candidate_t* c, int32_t n, int32_t* labels, int32_t* label_sizes,
                               ffd_scan_cache_t* cache)
{
    const int32_t columns = m->scan_x_end - m->scan_x_start + 1, rows = m->scan_y_end - m->scan_y_start + 1;
    const int32_t windows = ffd_model_windows(m);
    if (windows <= 0 || !scan_cache_fits(cache, m) || n > windows || m->group_dx < 0 || m->group_dy < 0) return false;
    int32_t* grid = cache->grid;
    int32_t* parent = cache->parent;
    int32_t* set_label = cache->set_label;
    std::memset(grid, 0xFF, static_cast<size_t>(windows) * sizeof(int32_t));
    auto find = [parent](int32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    int32_t next_label = 0, last = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t gx = c[i].x - m->anchor_x - m->scan_x_start, gy = c[i].y - m->anchor_y - m->scan_y_start;
        const int32_t at = gy * columns + gx;
        if (gx < 0 || gx >= columns || gy < 0 || gy >= rows || at <= last) return false;  // not in scan order
        last = at;
        // The earlier neighbours in index order: the rows above, left to
        // right, then this row's left part. The first one gives i its set;
        // every further set found joins it and takes its label, as the
        // relabelling of the earlier candidates does.
        int32_t root = -1;
        for (int32_t y = gy - m->group_dy; y <= gy; ++y) {
            if (y < 0) continue;
            const int32_t x_end = y < gy ? gx + m->group_dx : gx - 1;
            for (int32_t x = gx - m->group_dx; x <= x_end; ++x) {
                if (x < 0 || x >= columns) continue;
                const int32_t j = grid[y * columns + x];
                if (j < 0) continue;
                const int32_t r = find(j);
                if (root < 0) root = r;
                else if (r != root) parent[r] = root;
            }
        }
        if (root < 0) {
            parent[i] = i;
            set_label[i] = next_label++;
        } else {
            parent[i] = root;
        }
        grid[at] = i;
    }
    for (int32_t i = 0; i < n; ++i) labels[i] = set_label[find(i)];
    keep_largest_group(m, c, n, labels, next_label, label_sizes);
    return true;
}

void ffd_destroy(ffd_t* ffd)
{
    if (!ffd) return;
    tez_free(ffd->candidates);
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) ffd_model_destroy(ffd->models[k]);
    workspace_destroy(ffd->workspace);
    scan_cache_destroy(&ffd->scan_cache);
    tez_free(ffd);
}
