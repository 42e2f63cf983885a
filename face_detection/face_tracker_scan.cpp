// Incremental new-face scan: each preview frame spends its pixel budget on the
// next part of a full search over rotation phases, pyramid levels and regions
// of the frame, planned around the faces already tracked.
#include <algorithm>
#include <cstring>

#include "face_detection/face_tracker_internal.h"
#include "foundation/tez_internal.h"
#include "foundation/tez_math_tables.h"

const int32_t face_tracker_level_sizes[FACE_TRACKER_NUM_LEVELS] = {32,  42,  55,  72,  95,  125,
                                                                   164, 215, 283, 371, 487, 640};

// Degrees added to the frame's rotation; upright comes twice per cycle.
static const int32_t scan_phase_table[4] = {0, 90, 0, -90};

int32_t face_tracker_norm_angle(int32_t a)
{
    int32_t r = a % 360;
    if (r < 0) r += 360;
    return r > 180 ? r - 360 : r;
}

int32_t face_tracker_rotation_bucket(int32_t a)
{
    if (a == 180 || a <= -91) return 0;
    if (a < 0) return 1;
    if (a < 90) return 2;
    return 3;
}

static int64_t rect_area64(const tez_rect* r)
{
    return (int64_t)(r->right - r->left) * (int64_t)(r->bottom - r->top);
}

// Strict overlap area, 0 when the rectangles only touch or are apart.
static int64_t overlap_area64(const tez_rect* a, const tez_rect* b)
{
    int64_t w = (int64_t)std::min(a->right, b->right) - std::max(a->left, b->left);
    int64_t h = (int64_t)std::min(a->bottom, b->bottom) - std::max(a->top, b->top);
    return (w > 0 && h > 0) ? w * h : 0;
}

bool face_tracker_overlaps_by_fifth(const tez_rect* a, const tez_rect* b)
{
    int64_t i = overlap_area64(a, b);
    return i > 0 && (5 * i > rect_area64(a) || 5 * i > rect_area64(b));
}

// What a w x h frame rectangle pays of the budget: its area in pixels at the
// Q10 scale s, each side counted as at least one pixel (64-bit so that large
// frames cannot wrap the product). A cell thinner than 1024 / s frame pixels
// still holds a row or column of window positions once the scan widens it by
// the window; charged nothing, such strips went on being planned and scanned
// one after another with the budget never falling, and one frame scanned a
// whole level in strips a pixel or two wide.
static int64_t region_charge(int64_t w, int64_t h, int32_t s)
{
    return std::max<int64_t>((w * s) >> 10, 1) * std::max<int64_t>((h * s) >> 10, 1);
}

void update_scan_level_tables(face_tracker_t* ft, int32_t width, int32_t height)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    int64_t shorter = std::max(1, std::min(width, height));
    for (int32_t k = 0; k < FACE_TRACKER_NUM_LEVELS; ++k) {
        int64_t s = face_tracker_level_sizes[k];
        d->level_window[k] = (int32_t)(((int64_t)ft->min_face_size * shorter + s / 2) / s);
        d->level_window_height[k] = d->level_window[k];
        // At least 1: the scale divides budgets and sampling steps.
        d->level_scale[k] = (int32_t)std::max<int64_t>(1, (s * 1024 + shorter / 2) / shorter);
    }
    for (int32_t b = 0; b < FACE_TRACKER_NUM_BUCKETS; ++b) d->bucket_cursor[b] = tez_point{0, 0};
}

// Edges of last frame's faces, clamped into the frame so that planned cells
// stay inside the scan region.
static void build_scan_boundaries(face_tracker_t* ft)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    int32_t n = 0;
    d->x_boundaries[n] = 0;
    d->y_boundaries[n++] = 0;
    d->x_boundaries[n] = d->scan_width;
    d->y_boundaries[n++] = d->scan_height;
    for (int32_t i = 0; i < ft->num_faces && n + 2 <= FACE_TRACKER_MAX_BOUNDARIES; ++i) {
        const tez_rect& r = ft->faces[i].rect;
        d->x_boundaries[n] = std::clamp(r.left, 0, d->scan_width);
        d->y_boundaries[n++] = std::clamp(r.top, 0, d->scan_height);
        d->x_boundaries[n] = std::clamp(r.right, 0, d->scan_width);
        d->y_boundaries[n++] = std::clamp(r.bottom, 0, d->scan_height);
    }
    d->num_boundaries = n;
    std::sort(d->x_boundaries, d->x_boundaries + n);
    std::sort(d->y_boundaries, d->y_boundaries + n);
}

static void add_new_track(face_tracker_internal_data_t* d, const detected_face_t* face)
{
    if (d->num_tracks >= FACE_TRACKER_MAX_TRACKS) return;
    face_track_t* t = &d->tracks[d->num_tracks++];
    destroy_face_template(t->template_);
    std::memset(t, 0, sizeof(*t));
    t->state = face_track_state_new;
    t->rect = face->rect;
    t->rip = face->rip;
    t->rop = face->rop;
    t->confidence = face->confidence;
    t->miss_count = 0;
}

void start_incremental_scan(face_tracker_t* ft, int32_t width, int32_t height, int32_t rotation, int32_t rip_range,
                            int32_t min_face_size, int32_t max_computable_pixels)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    d->scan_width = width;
    d->scan_height = height;
    d->scan_rotation = face_tracker_norm_angle(rotation);
    d->scan_rip_range = (int16_t)std::clamp(rip_range, 0, 180);
    d->scan_min_face_size = std::max(min_face_size, ft->min_face_size);
    d->scan_budget = max_computable_pixels;
    d->scan_regions = 0;
    d->scan_region = tez_rect{0, 0, width, height};

    build_scan_boundaries(ft);

    d->level_done = 0;
    d->stop = 0;
    for (int32_t b = 0; b < FACE_TRACKER_NUM_BUCKETS; ++b) d->bucket_done[b] = 0;
    d->first_phase = -1;
    d->first_level = -1;
}

tez_err detect_new_faces_incrementally(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height,
                                       int32_t stride, int32_t rotation, int32_t rip_range, int32_t min_face_size,
                                       int32_t max_computable_pixels)
{
    start_incremental_scan(ft, width, height, rotation, rip_range, min_face_size, max_computable_pixels);
    int32_t angle = 0, scale = 0;
    tez_rect region;
    while (get_next_scan_region(ft, &angle, &scale, &region)) {
        int32_t n = detect_faces_in_rotated_region(ft, src, width, height, stride, rotation, &region, angle,
                                                   rip_range, scale);
        if (n < 0) return (tez_err)n;
        for (int32_t i = 0; i < n; ++i) add_new_track(ft->ft_internal, &ft->core_result.faces[i]);
    }
    return tez_success;
}

void advance_scan_rotation(face_tracker_t* ft)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    d->cycle_done = 0;
    if (d->first_phase < 0) d->first_phase = d->phase;
    d->phase = (d->phase + 1) % 4;
    if (d->phase == d->first_phase) d->cycle_done = 1;
}

enum level_walk_result { level_walk_region, level_walk_frame_done, level_walk_bucket_done };

// Takes the next region of the current level, or the whole frame when it
// fits the budget; returns true with a region worth scanning.
static bool take_level_region(face_tracker_t* ft, int32_t wk, int32_t s, tez_rect* region)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    tez_point* cursor = &d->bucket_cursor[d->bucket];
    tez_rect r{0, 0, 0, 0};
    if (region_charge(d->scan_width, d->scan_height, s) >= d->scan_budget || cursor->x != 0 || cursor->y != 0) {
        int32_t res = plan_scan_region(ft, &r, &d->scan_region, cursor, d->num_boundaries, d->scan_budget, s);
        if (res == 1) d->level_done = 1;
        if (res == 2) {
            d->stop = 1;
            return false;
        }
    } else {
        r = d->scan_region;
        d->level_done = 1;
    }
    int64_t charge = (r.right > r.left && r.bottom > r.top) ? region_charge(r.right - r.left, r.bottom - r.top, s) : 0;
    d->scan_budget = (int32_t)std::max<int64_t>(INT32_MIN, (int64_t)d->scan_budget - charge);
    if (r.right > r.left && r.bottom > r.top) {
        ++d->scan_regions;
        // Windows that straddle the region's right and lower edges belong to it.
        r.right = (int32_t)std::min<int64_t>((int64_t)r.right + wk, d->scan_width);
        r.bottom = (int32_t)std::min<int64_t>((int64_t)r.bottom + wk, d->scan_height);
    }
    *region = r;
    return r.right - r.left >= wk && r.bottom - r.top >= d->level_window_height[d->level];
}

// The level after `level` in a bucket's walk: 0 after the last level and
// after the first level scanned at full resolution.
static int32_t next_bucket_level(const face_tracker_internal_data_t* d, int32_t level)
{
    int32_t n = level + 1;
    return (n == FACE_TRACKER_NUM_LEVELS || d->level_scale[level] >= 1024) ? 0 : n;
}

// A frame that ends right after the region completing a level would leave
// the bucket at that level with its cursor back at (0, 0), and the next frame
// would scan the whole level again; a budget that ends each frame there kept
// the scan on one level for good. The bucket moves on to its next level.
static void keep_completed_level(face_tracker_internal_data_t* d)
{
    if (d->level_done) d->bucket_level[d->bucket] = next_bucket_level(d, d->level);
}

static level_walk_result walk_bucket_levels(face_tracker_t* ft, int32_t* scale, tez_rect* region)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    d->level = d->bucket_level[d->bucket];
    for (;;) {
        int32_t wk = d->level_window[d->level];
        int32_t s = std::min(d->level_scale[d->level], 1024);
        if (!d->level_done && !d->stop) {
            if (wk >= d->scan_min_face_size) {
                if (take_level_region(ft, wk, s, region)) {
                    *scale = s;
                    return level_walk_region;
                }
            } else {
                d->level_done = 1;
            }
        }
        if (d->stop || d->scan_budget < 1) {
            keep_completed_level(d);
            advance_scan_rotation(ft);
            return level_walk_frame_done;
        }
        if (!d->level_done) continue;

        d->level_done = 0;
        if (d->first_level < 0) d->first_level = d->level;
        int32_t n = next_bucket_level(d, d->level);
        if (n == 0) {
            d->level = 0;
            d->bucket_level[d->bucket] = 0;
            break;
        }
        d->level = n;
        if (n == d->first_level) {
            // The mark stays set: the next bucket of this frame counts its
            // current level as done.
            d->level_done = 1;
            break;
        }
        d->bucket_level[d->bucket] = n;
    }
    d->bucket_done[d->bucket] = 1;
    return level_walk_bucket_done;
}

int32_t get_next_scan_region(face_tracker_t* ft, int32_t* angle, int32_t* scale, tez_rect* region)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    if (std::min(d->scan_width, d->scan_height) >= d->scan_budget) {
        keep_completed_level(d);
        advance_scan_rotation(ft);
        return 0;
    }
    const int32_t r = face_tracker_norm_angle(d->scan_rotation);
    const int32_t reach = d->scan_rip_range + 30;
    do {
        int32_t a = face_tracker_norm_angle(scan_phase_table[d->phase] + d->scan_rotation);
        d->bucket = face_tracker_rotation_bucket(a);
        if (!(a > r + reach || a < r - reach || d->bucket_done[d->bucket])) {
            level_walk_result res = walk_bucket_levels(ft, scale, region);
            if (res == level_walk_region) {
                *angle = a;
                return 1;
            }
            if (res == level_walk_frame_done) return 0;
        }
        advance_scan_rotation(ft);
    } while (!d->cycle_done);
    return 0;
}

static int32_t first_boundary_above(const int32_t* list, int32_t n, int32_t v, int32_t fallback)
{
    for (int32_t i = 0; i < n; ++i)
        if (list[i] > v) return list[i];
    return fallback;
}

enum cell_coverage_code { cell_free = 0, cell_partly_covered = 1, cell_covered = 3 };

// Decided by the first of last frame's faces that overlaps the cell by more
// than a fifth of either area.
static int32_t cell_coverage(const face_tracker_t* ft, const tez_rect* cell)
{
    int64_t cell_area = rect_area64(cell);
    for (int32_t j = 0; j < ft->num_faces; ++j) {
        const tez_rect* f = &ft->faces[j].rect;
        int64_t i = overlap_area64(f, cell);
        if (i > 0 && (5 * i > rect_area64(f) || 5 * i > cell_area))
            return (i * 10) / 8 < cell_area ? cell_partly_covered : cell_covered;
    }
    return cell_free;
}

int32_t plan_scan_region(face_tracker_t* ft, tez_rect* out_region, const tez_rect* scan_region, tez_point* cursor,
                         int32_t num_boundaries, int32_t budget, int32_t scale)
{
    const face_tracker_internal_data_t* d = ft->ft_internal;
    const int32_t s = std::max(scale, 1);
    *out_region = tez_rect{0, 0, 0, 0};
    // 64-bit budget: budget x 1024 does not fit 32 bits for budgets over 2^21.
    int64_t b = budget;
    bool column = cursor->y != scan_region->top;
    int32_t right_limit = scan_region->right;
    int32_t lower_limit = scan_region->bottom;
    bool taken = false;

    // Every step moves the cursor or switches to column mode, so a call
    // visits each cell of the boundary grid at most once; the bound only
    // guards against a walk that would never end.
    for (int64_t steps = 4 * ((int64_t)num_boundaries + 2) * (num_boundaries + 2) + 16; steps > 0; --steps) {
        const int32_t x = cursor->x, y = cursor->y;
        const int32_t nb = first_boundary_above(d->x_boundaries, num_boundaries, x, scan_region->right);
        const int32_t ny = first_boundary_above(d->y_boundaries, num_boundaries, y, scan_region->bottom);
        int64_t nx = nb;
        int64_t bottom;
        const int64_t q = std::max<int64_t>(b, 0) * 1024 / s;
        if (!column) {
            bottom = lower_limit;
            int64_t hh = std::max<int64_t>(((int64_t)(lower_limit - y) * s) / 1024, 1);
            int64_t cx = x + q / hh;
            if (((cx - x) * s) >> 10 < ((nx - x) * s) >> 10) nx = cx;
        } else {
            bottom = ny;
            int64_t cw = ((nx - x) * s) >> 10;
            int64_t cy = y + q / std::max<int64_t>(cw, 1);
            if ((((cy - y) * s) >> 10) * cw < cw * ((((int64_t)ny - y) * s) >> 10)) bottom = cy;
        }
        if (nx <= x || bottom <= y) return taken ? 0 : 2;
        tez_rect cell{x, y, (int32_t)nx, (int32_t)bottom};

        int32_t code = cell_coverage(ft, &cell);
        if (column && code == cell_partly_covered) code = cell_covered;
        bool ended = false;
        if (code == cell_covered) {
            ended = taken;
        } else if (code == cell_partly_covered) {
            if (taken) {
                ended = true;
            } else {
                // Look at the same cell again, bounded by the y boundaries.
                column = true;
                right_limit = nb;
                continue;
            }
        } else {
            // Only cells under one scaled pixel on a side can cost more than
            // the budget narrowed them to. Like a cell narrowed to nothing,
            // such a cell waits for the next frame's budget, unless this
            // frame has charged nothing yet: a budget that pays for less than
            // one column at a level would otherwise hold the scan there.
            const int64_t charge = region_charge(cell.right - cell.left, cell.bottom - cell.top, s);
            if (charge > b && (taken || d->scan_regions > 0)) return taken ? 0 : 2;
            if (!taken) {
                *out_region = cell;
                taken = true;
            } else {
                tez_rect_get_bounding_rect(out_region, &cell, out_region);
            }
            b -= charge;
            if (!column || b < 12) ended = true;
        }

        bool column_finished = false;
        if (!column) {
            *cursor = tez_point{cell.right, y};
            if (cell.right >= right_limit) {
                *cursor = tez_point{0, 0};
                return 1;
            }
        } else {
            *cursor = tez_point{x, cell.bottom};
            if (cell.bottom >= lower_limit) {
                column_finished = true;
                *cursor = tez_point{nb, scan_region->top};
                right_limit = scan_region->right;
                lower_limit = scan_region->bottom;
                if (nb >= scan_region->right) {
                    *cursor = tez_point{0, 0};
                    return 1;
                }
            }
        }
        if (taken && (ended || column_finished)) return 0;
    }
    return taken ? 0 : 2;
}

// Rotated nearest-neighbour cut of `region` turned by `angle` (5-degree Q10
// tables) and resampled by scale (Q10), in Q20 positions; 64-bit positions so
// that wide frames cannot wrap them. Pixels outside the frame are 0.
static void sample_rotated_region(uint8_t* crop, int32_t ow, int32_t oh, const uint8_t* src, int32_t width,
                                  int32_t height, int32_t stride, const tez_rect* region, int32_t angle,
                                  int32_t scale)
{
    const int32_t k = face_tracker_norm_angle(angle) / 5;
    const int64_t c = tez_math_cos5(k), sn = tez_math_sin5(k);
    const int64_t step = (int64_t(1) << 20) / scale;
    const int64_t dx = c * step, dy = sn * step;
    const int64_t hw = ow >> 1, hh = oh >> 1;
    const int64_t base_x = (int64_t(1) << 19) + ((int64_t)region->left + region->right) * (int64_t(1) << 19);
    const int64_t base_y = (int64_t(1) << 19) + ((int64_t)region->top + region->bottom) * (int64_t(1) << 19);
    for (int64_t j = 0; j < oh; ++j) {
        int64_t X = base_x - hw * dx - (j - hh) * dy;
        int64_t Y = base_y - hw * dy + (j - hh) * dx;
        uint8_t* row = crop + j * ow;
        for (int64_t i = 0; i < ow; ++i, X += dx, Y += dy) {
            int64_t px = X >> 20, py = Y >> 20;
            row[i] = (px >= 0 && px < width && py >= 0 && py < height) ? src[py * stride + px] : 0;
        }
    }
}

static uint32_t rotated_region_classifier_mask(int32_t angle, int32_t rotation, int32_t rip_range)
{
    int32_t d = face_tracker_norm_angle(angle - face_tracker_norm_angle(rotation));
    uint32_t mask = 0;
    if ((d < 0 ? -d : d) <= rip_range) mask |= FD_CLASSIFIER_RIP_0;
    if (d - 30 >= -rip_range) mask |= FD_CLASSIFIER_RIP_M30;
    if (d + 30 <= rip_range) mask |= FD_CLASSIFIER_RIP_P30;
    return mask;
}

// Faces of the crop back into frame coordinates (square rectangles).
static void map_faces_to_frame(face_tracker_t* ft, const tez_rect* region, int32_t angle, int32_t scale, int32_t cw,
                               int32_t ch)
{
    const int32_t rw = region->right - region->left, rh = region->bottom - region->top;
    const int32_t off_x = region->left + ((rw + 1) >> 1) - (cw >> 1);
    const int32_t off_y = region->top + ((rh + 1) >> 1) - (ch >> 1);
    const tez_point pivot{cw >> 1, ch >> 1};
    for (int32_t i = 0; i < ft->core_result.num_faces; ++i) {
        detected_face_t* f = &ft->core_result.faces[i];
        int32_t l = (int32_t)((uint64_t)(uint32_t)f->rect.left * 1024u / (uint32_t)scale);
        int32_t t = (int32_t)((uint64_t)(uint32_t)f->rect.top * 1024u / (uint32_t)scale);
        int32_t r = (int32_t)((uint64_t)(uint32_t)f->rect.right * 1024u / (uint32_t)scale);
        int32_t b = (int32_t)((uint64_t)(uint32_t)f->rect.bottom * 1024u / (uint32_t)scale);
        tez_point centre{(l + r) >> 1, (t + b) >> 1}, p;
        tez_point_rotate(&p, &centre, &pivot, -angle);
        int32_t h = (r - l) >> 1;
        f->rect = tez_rect{p.x - h + off_x, p.y - h + off_y, p.x + h + off_x, p.y + h + off_y};
        f->rip = (int16_t)face_tracker_norm_angle(f->rip + angle);
    }
}

int32_t detect_faces_in_rotated_region(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height,
                                       int32_t stride, int32_t rotation, const tez_rect* region, int32_t angle,
                                       int32_t rip_range, int32_t scale)
{
    if (!ft || !ft->fd_core || !src || !region) return tez_err_invalid_argument;
    ft->core_result.num_faces = 0;
    angle = face_tracker_norm_angle(angle);
    int64_t rw = (int64_t)region->right - region->left, rh = (int64_t)region->bottom - region->top;
    if (rw <= 0 || rh <= 0 || scale < 1) return 0;
    int64_t cw = rw, ch = rh;
    if (angle == 90 || angle == -90) std::swap(cw, ch);
    const int64_t ow = (cw * scale + 512) / 1024, oh = (ch * scale + 512) / 1024;
    if (ow < 1 || oh < 1) return 0;
    if (ow > INT32_MAX / oh) return tez_err_nomem;
    uint8_t* crop = (uint8_t*)tez_malloc((size_t)(ow * oh));
    if (!crop) return tez_err_nomem;

    sample_rotated_region(crop, (int32_t)ow, (int32_t)oh, src, width, height, stride, region, angle, scale);
    uint32_t mask = rotated_region_classifier_mask(angle, rotation, rip_range);
    int32_t n = face_detector_core_scan_one_scale(ft->fd_core, crop, (int32_t)ow, (int32_t)oh, (int32_t)ow, mask,
                                                  1024, 1024, &ft->core_result);
    ft->core_result.num_faces = n;
    if (n >= 0) map_faces_to_frame(ft, region, angle, scale, (int32_t)cw, (int32_t)ch);
    tez_free(crop);
    return n;
}
