// Track update: confirmation and re-detection of tracks by local detection,
// template following with a diamond search, Kalman smoothing of the reported
// rectangles, and the tracker's per-frame step.
#include <algorithm>
#include <climits>
#include <cstring>

#include "face_detection/face_tracker_internal.h"
#include "foundation/tez_internal.h"

// Rows of 6, 10, 12, 14, 14, 16 x 6, 14, 14, 12, 10, 6 ones, centred: 208 ones.
static const int32_t disc_row_ones[FACE_TEMPLATE_PATCH_SIZE] = {6, 10, 12, 14, 14, 16, 16, 16,
                                                                16, 16, 16, 14, 14, 12, 10, 6};
// Divisor for the mean and variance in create_face_template. It must equal both the sum of
// disc_row_ones and the number of ones in the mask below.
static const int32_t disc_mask_count = 208;

// Has to mark the same pixels as disc_row_ones: the threshold is computed through this mask while
// template_cost walks the row table, and the two results are compared with each other.
const uint8_t face_template_disc_mask[FACE_TEMPLATE_PATCH_SIZE][FACE_TEMPLATE_PATCH_SIZE] = {
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
};

// Pixel lengths to which detect_face_locally scales the shorter side of its region, one detector
// pass for each.
static const int32_t verification_sizes[6] = {35, 43, 53, 64, 78, 95};
// Shared by first confirmations and re-detections within one update_face_tracks call. Each one can
// cost six detector passes, so this bounds the work of a frame.
static const int32_t local_detections_per_frame = 8;

// The index order is part of the contract: entry 4 is the centre, and both the rows and the
// columns of the revisit table below use these indices.
static const tez_point large_diamond[9] = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {0, 0},
                                           {2, 0},  {-1, 1},  {1, 1},  {0, 2}};
// After a move in direction p only the points marked in row p can be better.
static const uint8_t large_diamond_revisit[9][9] = {
    {1, 1, 1, 1, 0, 1, 0, 0, 0}, {1, 1, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 0, 0},
    {1, 1, 0, 1, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1}, {1, 0, 1, 0, 0, 1, 0, 1, 1},
    {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 1, 1, 1, 1}};
static const tez_point small_diamond[5] = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};

static tez_rect grow_rect(const tez_rect* r, int64_t m)
{
    // The 64-bit margin makes each edge a 64-bit sum, so a rectangle near the 32-bit limits is
    // clamped instead of wrapping.
    return tez_rect{tez_clamp_i32(r->left - m), tez_clamp_i32(r->top - m), tez_clamp_i32(r->right + m),
                    tez_clamp_i32(r->bottom + m)};
}

// Nearest-neighbour sample of r into a zeroed gw x gh grid; the parts of r
// outside the frame stay 0.
static void sample_rect_into_grid(uint8_t* grid, int32_t gw, int32_t gh, const uint8_t* src, int32_t width,
                                  int32_t height, int32_t stride, const tez_rect* r)
{
    const int64_t rw = (int64_t)r->right - r->left, rh = (int64_t)r->bottom - r->top;
    if (rw <= 0 || rh <= 0) return;
    const int64_t x0 = std::max(0, r->left), y0 = std::max(0, r->top);
    // First grid column whose source lies inside the frame. With r from -10 to 30, a 16-column
    // grid and a 100-pixel frame, rw is 40 and c0 is 10 * 16 / 40 = 4, so columns 0 to 3 keep
    // their zeros.
    const int64_t c0 = (std::max<int64_t>(0, -(int64_t)r->left) * gw) / rw;
    // One past the last column to fill. In the same example c0 + 30 * 16 / 40 + 1 = 17 is cut to
    // 16. The extra 1 can reach past the frame, which the break in the loop catches.
    const int64_t c1 = std::min<int64_t>(gw, c0 + ((std::min(r->right, width - 1) - x0) * gw) / rw + 1);
    const int64_t r0 = (std::max<int64_t>(0, -(int64_t)r->top) * gh) / rh;
    const int64_t r1 = std::min<int64_t>(gh, r0 + ((std::min(r->bottom, height - 1) - y0) * gh) / rh + 1);
    // Source pixels per grid cell in Q10: 40 pixels over 16 cells give 2560, or 2.5 pixels, so
    // successive columns read pixels 0, 2, 5, 7 and so on.
    const int64_t step_x = (rw * 1024) / gw, step_y = (rh * 1024) / gh;
    for (int64_t row = r0; row < r1; ++row) {
        int64_t fy = y0 + (((row - r0) * step_y) >> 10);
        // Rows only move down from here, so the first one past the frame ends the work; reading on
        // would leave the source image.
        if (fy >= height) break;
        const uint8_t* src_row = src + fy * stride;
        for (int64_t col = c0; col < c1; ++col) {
            int64_t fx = x0 + (((col - c0) * step_x) >> 10);
            if (fx >= width) break;
            grid[row * gw + col] = src_row[fx];
        }
    }
}

tez_err create_face_template(face_template_t* templ, const uint8_t* src, int32_t width, int32_t height,
                             int32_t stride, const tez_rect* rect)
{
    // Takes the patch from the frame and derives from its contrast how large a matching cost may
    // be. The template must be zeroed or already hold a patch of its own, because the patch
    // pointer decides whether a buffer is allocated.
    if (!templ || !src || !rect) return tez_err_invalid_argument;
    // An empty rectangle is refused here because match_face_template later divides by the stored
    // width and height.
    if (rect->right <= rect->left || rect->bottom <= rect->top) return tez_err_invalid_argument;
    const int32_t n = FACE_TEMPLATE_PATCH_SIZE;
    if (!templ->patch && !(templ->patch = (uint8_t*)tez_malloc(n * n))) return tez_err_nomem;
    // A reused patch still holds the old face, and the sampler skips cells outside the frame, so
    // stale pixels would remain there.
    std::memset(templ->patch, 0, n * n);
    sample_rect_into_grid(templ->patch, n, n, src, width, height, stride, rect);
    templ->patch_size = n;
    templ->width = rect->right - rect->left;
    templ->height = rect->bottom - rect->top;

    int64_t sum = 0, sum_sq = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            if (face_template_disc_mask[y][x]) {
                int32_t v = templ->patch[y * n + x];
                sum += v;
                sum_sq += v * v;
            }
    // The mean is rounded down, so its square cannot exceed the rounded mean of squares and the
    // variance below is not negative.
    const int64_t m = sum / disc_mask_count;
    // With half the disc at 100 and half at 120, m is 110 and v is 12200 - 12100 = 100, which
    // gives a threshold of 12345 for the whole disc. A flat patch gives threshold 0, and since a
    // cost is at least 0 it can never count as matched.
    const int64_t v = sum_sq / disc_mask_count - m * m;
    // 64-bit: v x 160000 exceeds 32 bits from a variance of 13422 on.
    templ->match_threshold = tez_clamp_i32((v * 160000) / 1296);
    templ->matched = 0;
    templ->dx = 0.0f;
    templ->dy = 0.0f;
    return tez_success;
}

// Masked squared difference of the patch and the buffer window at (x, y);
// the largest i32 when the window does not lie inside the buffer.
static int32_t template_cost(const uint8_t* patch, const uint8_t* buf, int32_t sw, int32_t sh, int32_t x, int32_t y)
{
    const int32_t n = FACE_TEMPLATE_PATCH_SIZE;
    if (x < 0 || y < 0 || x + n > sw || y + n > sh) return INT32_MAX;
    // The largest possible sum is 208 * 255 * 255 = 13525200, so 32 bits are enough and a real
    // cost cannot be mistaken for the INT32_MAX marker.
    int32_t cost = 0;
    for (int32_t row = 0; row < n; ++row) {
        // Rows are centred: row 0 has 6 ones, so it starts at column (16 - 6) / 2 = 5, as in the
        // mask.
        const int32_t start = (n - disc_row_ones[row]) / 2;
        const uint8_t* p = patch + row * n;
        const uint8_t* b = buf + (int64_t)(y + row) * sw + x;
        for (int32_t col = start; col < start + disc_row_ones[row]; ++col) {
            int32_t d = (int32_t)p[col] - (int32_t)b[col];
            cost += d * d;
        }
    }
    return cost;
}

// Large diamond with step 2 halving to 0, then one small diamond; returns the
// best cost and its position in *x, *y.
static int32_t diamond_search(const uint8_t* patch, const uint8_t* buf, int32_t sw, int32_t sh, int32_t* px,
                              int32_t* py)
{
    // On entry *px and *py hold the starting window, and they are written back only when the
    // search succeeds.
    int32_t x = *px, y = *py;
    int32_t centre = template_cost(patch, buf, sw, sh, x, y);
    if (centre == INT32_MAX) return INT32_MAX;
    // Row 4 marks every neighbour, so the first round tests all eight. At step 2 the outer points
    // lie 4 cells away and the diagonal ones 2.
    int32_t step = 2, row = 4;
    // Equal costs may let the walk move without gain; bound it by the buffer.
    for (int64_t guard = (int64_t)sw * sh + 16; step > 0 && guard > 0; --guard) {
        int32_t costs[9];
        for (int32_t p = 0; p < 9; ++p) {
            costs[p] = INT32_MAX;
            if (p != 4 && large_diamond_revisit[row][p])
                costs[p] = template_cost(patch, buf, sw, sh, x + large_diamond[p].x * step,
                                         y + large_diamond[p].y * step);
        }
        // The centre cost is carried over from the previous round instead of being computed again.
        // It is finite, so skipped or outside points, held at INT32_MAX, cannot win.
        costs[4] = centre;
        int32_t best = 0;
        // The comparison is strict, so the lowest index wins a tie. Points 0 to 3 therefore beat
        // the centre on equal cost, which is how the walk can move without gain.
        for (int32_t p = 1; p < 8; ++p)
            if (costs[p] < costs[best]) best = p;
        if (costs[8] < costs[best]) best = 8;
        x += large_diamond[best].x * step;
        y += large_diamond[best].y * step;
        centre = costs[best];
        // Only a round won by the centre refines the step, 2 to 1 to 0. Row then becomes 4, so the
        // finer diamond is tested in full.
        if (best == 4) step >>= 1;
        row = best;
    }
    int32_t best = -1, best_cost = INT32_MAX;
    for (int32_t p = 0; p < 5; ++p) {
        int32_t c = p == 2 ? centre
                           : template_cost(patch, buf, sw, sh, x + small_diamond[p].x, y + small_diamond[p].y);
        // The centre at p = 2 has a finite cost, so best is a valid index when the loop ends.
        if ((p == 0 && c != INT32_MAX) || c < best_cost) {
            best = p;
            best_cost = c;
        }
    }
    *px = x + small_diamond[best].x;
    *py = y + small_diamond[best].y;
    return best_cost;
}

tez_err match_face_template(face_template_t* templ, const uint8_t* src, int32_t width, int32_t height,
                            int32_t stride, const tez_rect* search_rect)
{
    if (!templ || !src || !search_rect) return tez_err_invalid_argument;
    if (!templ->patch) return tez_err_invalid_status;
    if (templ->width <= 0 || templ->height <= 0) return tez_err_invalid_argument;
    const int32_t n = FACE_TEMPLATE_PATCH_SIZE;
    // The search area is resampled so that the template's stored width spans 16 cells: a template
    // 80 pixels wide and a search of 240 pixels give 48 columns. Patch and buffer then have the
    // same scale and can be compared cell by cell.
    const int64_t sw = (((int64_t)search_rect->right - search_rect->left) * n) / templ->width;
    const int64_t sh = (((int64_t)search_rect->bottom - search_rect->top) * n) / templ->height;
    // Cleared before the early returns, so that a search that cannot run reads as no match and not
    // as the previous frame's result.
    templ->matched = 0;
    templ->dx = 0.0f;
    templ->dy = 0.0f;
    // A buffer that cannot hold one window has no position to match.
    if (sw < n || sh < n) return tez_success;
    // Keeps the buffer within 2^28 cells, so its size and the casts to 32 bits below cannot
    // overflow.
    if (sw > (1 << 14) || sh > (1 << 14)) return tez_err_invalid_argument;
    uint8_t* buf = (uint8_t*)tez_calloc((size_t)(sw * sh), 1);
    if (!buf) return tez_err_invalid_argument;
    sample_rect_into_grid(buf, (int32_t)sw, (int32_t)sh, src, width, height, stride, search_rect);

    // The search starts with the window in the middle of the buffer, and the offsets below are
    // measured from there, so no movement gives 0.
    const int32_t x0 = (int32_t)(sw - n) / 2, y0 = (int32_t)(sh - n) / 2;
    int32_t x = x0, y = y0;
    int32_t best = diamond_search(templ->patch, buf, (int32_t)sw, (int32_t)sh, &x, &y);
    tez_free(buf);
    if (best == INT32_MAX) return tez_success;
    // One cell is a sixteenth of the template width: 3 cells with a width of 80 are 3 * 0.0625 *
    // 80 = 15 frame pixels. The offset is stored even when the cost is too high, so matched has to
    // be checked first.
    templ->dx = (float)(x - x0) * 0.0625f * (float)templ->width;
    templ->dy = (float)(y - y0) * 0.0625f * (float)templ->height;
    templ->matched = best < templ->match_threshold ? 1 : 0;
    return tez_success;
}

void init_face_kalman_filters(tez_kalmanfilter1d32i* filters, const tez_rect* rect)
{
    // Filters 0 and 1 follow the centre in sixteenths of a pixel, and filter 2 follows half the
    // width in the same unit. Edges 100 and 180 give a position of 2240 (140 * 16) and a width
    // value of 640 (40 * 16). smooth_reported_rect must use the same scaling.
    int32_t px = tez_clamp_i32(8 * ((int64_t)rect->left + rect->right));
    int32_t py = tez_clamp_i32(8 * ((int64_t)rect->top + rect->bottom));
    int32_t pw = tez_clamp_i32(8 * (int64_t)rect->right - 8 * (int64_t)rect->left);
    tez_kalmanfilter1d32i_init(&filters[0], &px, 0);
    tez_kalmanfilter1d32i_init(&filters[1], &py, 0);
    tez_kalmanfilter1d32i_init(&filters[2], &pw, 0);
}

// A dropped track frees its template; the slot keeps no pointer to it.
static void drop_track(face_track_t* t)
{
    destroy_face_template(t->template_);
    t->template_ = nullptr;
}

// Moves track i to output slot k (k <= i), handing its template over so
// that no two slots share one.
static void move_track(face_tracker_internal_data_t* d, int32_t i, int32_t k)
{
    // Without this return a track staying in its slot would have its own template pointer cleared
    // at the end.
    if (i == k) return;
    face_track_t* dst = &d->tracks[k];
    if (dst->template_ && dst->template_ != d->tracks[i].template_) destroy_face_template(dst->template_);
    *dst = d->tracks[i];
    d->tracks[i].template_ = nullptr;
}

static bool overlaps_confirmed_track(const face_tracker_internal_data_t* d, const tez_rect* r, int32_t begin,
                                     int32_t end)
{
    // The range excludes end. Tracks still in the new state are passed over, so unconfirmed
    // candidates do not suppress one another here.
    for (int32_t j = begin; j < end; ++j)
        if (d->tracks[j].state != face_track_state_new && face_tracker_overlaps_by_fifth(r, &d->tracks[j].rect))
            return true;
    return false;
}

// Result of detect_face_locally in frame coordinates. It can be partly written even on failure, so
// it is meaningful only after a true return.
struct local_face_t {
    tez_rect rect;
    int32_t rip;
    int32_t rop;
    uint32_t confidence;
};

// Cuts one side of the region down to `length` about the centre c, inside the region.
static void limit_side(int32_t* lo, int32_t* hi, int32_t c, int32_t length)
{
    if (*hi - *lo <= length) return;
    // Having passed the length test, the clamp bounds are in order, and c may even lie outside the
    // side. For 0 to 1000, centre 900 and length 400, the start 700 is pulled back to 600, giving
    // 600 to 1000.
    const int32_t start = std::clamp(c - length / 2, *lo, *hi - length);
    *lo = start;
    *hi = start + length;
}

tez_rect local_detection_region(const tez_rect* rect, int32_t margin, int32_t width, int32_t height)
{
    const tez_rect frame{0, 0, width, height};
    tez_rect region = grow_rect(rect, margin);
    tez_rect_clip(&region, &frame);
    const int32_t side = std::min(region.right - region.left, region.bottom - region.top);
    // An empty region is returned as it is, and detect_face_locally treats it as no detection.
    if (side <= 0) return region;
    // The region is scaled so that its shorter side holds the verification
    // sizes, so a sliver left by a frame far thinner than the track (tracks
    // kept across a change to a strip-shaped frame) was cut and scanned at
    // hundreds of times the usual size, for each of eight tracks a frame.
    // Growing by the margin on every side keeps ordinary regions within four
    // times their shorter side; longer ones keep the part about the track.
    const int32_t longest = (int32_t)std::min<int64_t>(4 * (int64_t)side, INT32_MAX);
    // At most the longer side is cut, since the limit is four times the shorter one: a region of
    // 40 x 1000 keeps 160 along its long side.
    limit_side(&region.left, &region.right, (int32_t)(((int64_t)rect->left + rect->right) / 2), longest);
    limit_side(&region.top, &region.bottom, (int32_t)(((int64_t)rect->top + rect->bottom) / 2), longest);
    return region;
}

// Re-detection around a track at the six verification sizes; k is the next
// output slot (slots 0 to k - 1 hold this frame's tracks).
static bool detect_face_locally(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height,
                                int32_t stride, const face_track_t* t, int32_t margin, int32_t k, local_face_t* out)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    const tez_rect frame{0, 0, width, height};
    const tez_rect region = local_detection_region(&t->rect, margin, width, height);
    const int32_t side = std::min(region.right - region.left, region.bottom - region.top);
    // A track outside the frame leaves an empty region: nothing to scale to.
    if (side <= 0) return false;

    int64_t sum[4] = {0, 0, 0, 0};
    int32_t counted = 0;
    for (int32_t s : verification_sizes) {
        // Q10 factor: for a side of 120 and a size of 64 it is 65536 / 120 = 546, which brings the
        // side back to about 64 pixels.
        int32_t scale = (int32_t)(((int64_t)s * 1024) / side);
        // The crop is turned by the track's own angle. Rotation 0 with a range of 180 keeps the
        // middle classifier on for every angle; the outer two drop out only near a half turn,
        // below -150 or above 150.
        int32_t n = detect_faces_in_rotated_region(ft, src, width, height, stride, 0, &region, t->rip, 180, scale);
        // A failed pass has a negative count and is skipped like one without faces, so the
        // remaining sizes can still confirm the track.
        if (n <= 0) continue;
        // Each pass overwrites core_result, so its first face has to be added up before the next
        // size runs.
        const detected_face_t* f = &ft->core_result.faces[0];
        sum[0] += f->rect.left;
        sum[1] += f->rect.top;
        sum[2] += f->rect.right;
        sum[3] += f->rect.bottom;
        // Angles and confidence come from the pass with the lowest confidence, while the rectangle
        // is the mean over all passes that found a face. The counted test comes first because
        // out->confidence is not yet set then.
        if (counted == 0 || f->confidence < out->confidence) {
            out->rip = f->rip;
            out->rop = f->rop;
            out->confidence = f->confidence;
        }
        ++counted;
    }
    if (counted == 0 || k >= FACE_TRACKER_MAX_TRACKS) return false;
    out->rect = tez_rect{(int32_t)(sum[0] / counted), (int32_t)(sum[1] / counted), (int32_t)(sum[2] / counted),
                         (int32_t)(sum[3] / counted)};
    // Only slots below k are compared, because they already hold this frame's positions. The
    // averaged rectangle is tested before it is clipped.
    if (overlaps_confirmed_track(d, &out->rect, 0, k)) return false;
    tez_rect_clip(&out->rect, &frame);
    return true;
}

// The track takes the local detection and a new template; a new track also
// gets its id and fresh filters.
static bool confirm_track(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height, int32_t stride,
                          face_track_t* t, const local_face_t* lf, bool new_track)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    // The new template is completed before the old one is released, so a failure leaves the track
    // unchanged. The zeroed memory gives create_face_template the null patch it needs in order to
    // allocate one.
    face_template_t* templ = (face_template_t*)tez_calloc(1, sizeof(face_template_t));
    if (!templ) return false;
    if (create_face_template(templ, src, width, height, stride, &lf->rect) != tez_success) {
        destroy_face_template(templ);
        return false;
    }
    destroy_face_template(t->template_);
    t->template_ = templ;
    t->rect = lf->rect;
    t->rip = lf->rip;
    t->rop = lf->rop;
    t->confidence = lf->confidence;
    t->miss_count = 0;
    t->state = face_track_state_tracked;
    // A re-detected track keeps its id and its filter history, so callers see the same face
    // continuing.
    if (new_track) {
        t->id = (int32_t)++d->id_counter;
        if (d->kalman_flag) init_face_kalman_filters(t->filters, &t->rect);
    }
    return true;
}

// Follows a track by its template; false when the track is to be dropped.
static bool follow_face_template(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height,
                                 int32_t stride, face_track_t* t, int32_t k)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    const int32_t w = t->rect.right - t->rect.left;
    int32_t vx = 0, vy = 0;
    if (d->kalman_flag) {
        vx = t->filters[0].velocity >> 5;
        vy = t->filters[1].velocity >> 5;
    }
    // Growing by the width on each side triples it: 100 to 180 becomes 20 to 260. The velocity
    // then shifts the whole search area towards the expected position.
    tez_rect search = grow_rect(&t->rect, w);
    search = tez_rect{tez_clamp_i32((int64_t)search.left + vx), tez_clamp_i32((int64_t)search.top + vy),
                      tez_clamp_i32((int64_t)search.right + vx), tez_clamp_i32((int64_t)search.bottom + vy)};
    if (match_face_template(t->template_, src, width, height, stride, &search) != tez_success) return false;
    if (!t->template_->matched) {
        // The rectangle stays where it was. On the next frame update_face_tracks compares this
        // count with FACE_TRACK_LOST_MISS_COUNT to choose between local detection and following.
        t->miss_count = FACE_TRACK_TEMPLATE_MISS_COUNT;
        return true;
    }
    // The template offset is relative to the middle of the shifted search area, so the velocity
    // has to be added back. Its fraction is cut towards zero.
    const int64_t ddx = (int64_t)(int32_t)t->template_->dx + vx;
    const int64_t ddy = (int64_t)(int32_t)t->template_->dy + vy;
    // Left and top are limited only from below, right and bottom only from above. A face that has
    // left the frame therefore ends up with a small or negative side, which the size test below
    // turns into a drop.
    tez_rect moved{tez_clamp_i32(std::max<int64_t>(0, t->rect.left + ddx)),
                   tez_clamp_i32(std::max<int64_t>(0, t->rect.top + ddy)),
                   tez_clamp_i32(std::min<int64_t>(width, t->rect.right + ddx)),
                   tez_clamp_i32(std::min<int64_t>(height, t->rect.bottom + ddy))};
    if (overlaps_confirmed_track(d, &moved, 0, k)) return false;
    const int32_t min_side = t->template_->patch_size;
    if (moved.right - moved.left < min_side || moved.bottom - moved.top < min_side) return false;
    t->rect = moved;
    return true;
}

// A new track that another confirmed track already covers: the slots of
// this frame (0 to k - 1) and those still to come (after i).
static bool new_track_is_covered(const face_tracker_internal_data_t* d, int32_t i, int32_t k)
{
    const tez_rect* r = &d->tracks[i].rect;
    // Slots from k up to i are skipped: their tracks were moved or dropped this frame and what
    // they still hold is stale.
    return overlaps_confirmed_track(d, r, 0, k) || overlaps_confirmed_track(d, r, i + 1, d->num_tracks);
}

static void smooth_reported_rect(face_track_t* t, tez_rect* out)
{
    const tez_rect& r = t->rect;
    int32_t zx = tez_clamp_i32(8 * ((int64_t)r.left + r.right));
    int32_t zy = tez_clamp_i32(8 * ((int64_t)r.top + r.bottom));
    int32_t zw = tez_clamp_i32(8 * (int64_t)r.right - 8 * (int64_t)r.left);
    // In frame pixels this is half the squared width, at least 8: a width of 80 gives zw = 640 and
    // q = 3200. Noise levels thus grow with the face, and small faces are not smoothed with the
    // values of large ones.
    const int32_t q = tez_clamp_i32(std::max<int64_t>(8, ((int64_t)zw * zw) >> 7));
    for (int32_t f = 0; f < 2; ++f) {
        t->filters[f].q00 = q >> 3;
        t->filters[f].q11 = q >> 3;
        t->filters[f].r = q;
    }
    t->filters[2].q00 = q >> 2;
    t->filters[2].r = q;
    int32_t fx, fy, fw;
    tez_kalmanfilter1d32i_filter(&t->filters[0], &zx, 1, &fx);
    tez_kalmanfilter1d32i_filter(&t->filters[1], &zy, 1, &fy);
    tez_kalmanfilter1d32i_filter(&t->filters[2], &zw, 0, &fw);
    // fw is half the width in sixteenths, so fx 2240 and fw 640 give left 1600 >> 4 = 100, and
    // right 100 + (640 >> 3) = 180. The height is taken from fw too, so smoothed rectangles are
    // square. The track's own rectangle stays unsmoothed.
    out->left = tez_clamp_i32(((int64_t)fx - fw) >> 4);
    out->top = tez_clamp_i32(((int64_t)fy - fw) >> 4);
    out->right = tez_clamp_i32((int64_t)out->left + (fw >> 3));
    out->bottom = tez_clamp_i32((int64_t)out->top + (fw >> 3));
}

static int32_t report_tracked_faces(face_tracker_t* ft)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    ft->num_faces = 0;
    // Tracks beyond max_num_faces stay alive but go unreported, and their filters are not advanced
    // in that frame.
    for (int32_t j = 0; j < d->num_tracks && (uint32_t)ft->num_faces < ft->max_num_faces; ++j) {
        face_track_t* t = &d->tracks[j];
        // A new track has no id yet; confirm_track assigns it.
        if (t->state == face_track_state_new) continue;
        face_tracker_face_t* f = &ft->faces[ft->num_faces++];
        f->rip = (int16_t)t->rip;
        f->rop = (int16_t)t->rop;
        // Saturates, so that a large value does not wrap into a small one.
        f->confidence = (uint16_t)std::min<uint32_t>(t->confidence, UINT16_MAX);
        f->tracking_id = t->id;
        if (d->kalman_flag)
            smooth_reported_rect(t, &f->rect);
        else
            f->rect = t->rect;
    }
    return ft->num_faces;
}

int32_t update_face_tracks(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height, int32_t stride)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    int32_t local_left = local_detections_per_frame;
    int32_t k = 0;
    // Compacts the tracks in place: k does not pass i, so a kept track overwrites only slots
    // already handled. num_tracks keeps its old value until the loop ends because
    // new_track_is_covered reads it for the tracks still to come.
    for (int32_t i = 0; i < d->num_tracks; ++i) {
        face_track_t* t = &d->tracks[i];
        const int32_t w = t->rect.right - t->rect.left;
        bool keep;
        if (t->state == face_track_state_new) {
            if (new_track_is_covered(d, i, k)) {
                keep = false;
            } else if (local_left > 0) {
                // The allowance is spent whether or not the detection succeeds, since the detector
                // passes are what it limits.
                --local_left;
                local_face_t lf;
                // The margin of at least 16 gives a tiny candidate some surroundings to be found
                // in.
                keep = detect_face_locally(ft, src, width, height, stride, t, std::max(16, w / 2), k, &lf) &&
                       confirm_track(ft, src, width, height, stride, t, &lf, true);
            } else {
                keep = true;  // waits, unreported, for the next frame
            }
        } else if (t->miss_count >= FACE_TRACK_LOST_MISS_COUNT && local_left > 0) {
            // Once the allowance is used up, a lost track falls through to template following
            // instead of being dropped.
            --local_left;
            local_face_t lf;
            keep = detect_face_locally(ft, src, width, height, stride, t, w / 2, k, &lf) &&
                   confirm_track(ft, src, width, height, stride, t, &lf, false);
        } else {
            keep = follow_face_template(ft, src, width, height, stride, t, k);
        }
        if (keep)
            move_track(d, i, k++);
        else
            drop_track(t);
    }
    d->num_tracks = k;
    return report_tracked_faces(ft);
}

// Rectangles of the last frame's faces and tracks follow a change of frame size.
static void rescale_tracks(face_tracker_t* ft, int32_t width, int32_t height)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    // Both are divisors; face_tracker_run calls this only when neither is 0.
    const int64_t lw = d->last_width, lh = d->last_height;
    auto rescale = [&](tez_rect* r) {
        r->left = tez_clamp_i32((int64_t)r->left * width / lw);
        r->right = tez_clamp_i32((int64_t)r->right * width / lw);
        r->top = tez_clamp_i32((int64_t)r->top * height / lh);
        r->bottom = tez_clamp_i32((int64_t)r->bottom * height / lh);
    };
    // The reported faces are rescaled as well because this frame's scan plans its cells around
    // them before they are rebuilt. Each axis has its own ratio: from 640 x 480 to 1280 x 480 a
    // left edge of 100 becomes 200 and a top edge stays.
    for (int32_t i = 0; i < ft->num_faces; ++i) rescale(&ft->faces[i].rect);
    for (int32_t i = 0; i < d->num_tracks; ++i) {
        rescale(&d->tracks[i].rect);
        // The filters hold positions in the old frame's pixels, so they start again from the
        // rescaled rectangle.
        if (d->kalman_flag) init_face_kalman_filters(d->tracks[i].filters, &d->tracks[i].rect);
    }
}

int32_t face_tracker_run(face_tracker_t* self, const uint8_t* src_data, int32_t src_w, int32_t src_h, int32_t stride,
                         int32_t rotation, int32_t rip_range, int32_t min_face_size, int32_t max_computable_pixels)
{
    TEZ_CHECK(check_status(self));
    if (!src_data || src_w <= 0 || src_h <= 0 || stride < src_w) TEZ_RAISE(tez_err_invalid_argument);
    face_tracker_internal_data_t* d = self->ft_internal;
    // Whole turns change nothing below, and a reduced angle cannot overflow.
    rotation = face_tracker_norm_angle(rotation);

    // On the first frame the stored size is 0, so nothing is rescaled but the level tables are
    // still filled, as the scan needs them. A later size change also sends the scan cursors back
    // to the origin.
    if (src_w != d->last_width || src_h != d->last_height) {
        if (d->last_width != 0 && d->last_height != 0) rescale_tracks(self, src_w, src_h);
        d->last_width = src_w;
        d->last_height = src_h;
        update_scan_level_tables(self, src_w, src_h);
    }

    // num_faces is still last frame's count here. When every output place was taken and tracks
    // exist, the search for new faces is skipped.
    if (d->num_tracks == 0 || (uint32_t)self->num_faces < self->max_num_faces) {
        d->incremental_flag = 1;
        TEZ_CHECK(detect_new_faces_incrementally(self, src_data, src_w, src_h, stride, rotation, rip_range,
                                                 min_face_size, max_computable_pixels));
    } else {
        d->incremental_flag = 0;
    }

    // Has to follow the scan: the scan reads last frame's faces, which this call overwrites, and
    // candidates it has just added can be confirmed in the same frame.
    int32_t n = update_face_tracks(self, src_data, src_w, src_h, stride);
    if (n < 0) TEZ_RAISE((tez_err)n);

    // Only the reported angle is made relative to the rotation; the tracks keep the frame angle
    // that local detection needs. An angle of -170 at rotation 90 gives -260, reported as 100.
    for (int32_t i = 0; i < self->num_faces; ++i)
        self->faces[i].rip = (int16_t)face_tracker_norm_angle(self->faces[i].rip - rotation);
    d->frame_count++;
    return self->num_faces;
}
