// Boundary cut: minimum-cost seams in the four bands around the face, the
// region inside them, its traced outline and the colour differences on it.
#include "image_montage/image_montage_boundary_cut.h"

#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Decides which pixels of the search region come from the crop, then describes the edge between
// crop and photo for the blending step. BoundaryCut drives it: both images become gray planes,
// dynamic programming finds a cheapest path through each of four bands, and the paths are
// intersected into a mask. MVCBoundary_Trace walks that mask, and the colour differences are read
// at the points it lists. The stages share MVCBoundaryInfo, which owns points, diffs and mask, so
// they must run in that order. Mask cells start as 1 inside and -1 outside, and the trace turns
// the outline to 0.
constexpr int32_t kProtectedCost = 65535;  // above the largest gray term, 255^2

// The three weights add up to 256, so the shift by 8 keeps the result within a byte: white gives
// 255 * 256 >> 8 = 255.
uint8_t gray_of(const uint8_t* p) { return static_cast<uint8_t>((77 * p[0] + 151 * p[1] + 28 * p[2]) >> 8); }

// A gray plane of w x h (row stride w) of the RGBA pixels at (x0, y0).
void fill_gray_plane(const image_handle_t* im, int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t* out)
{
    for (int32_t y = 0; y < h; ++y) {
        // The image stride counts bytes and a pixel takes four of them, while the gray plane is
        // packed with one byte per pixel.
        const uint8_t* src = im->data + static_cast<size_t>(y0 + y) * im->stride + static_cast<size_t>(x0) * 4;
        uint8_t* dst = out + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) dst[x] = gray_of(src + 4 * x);
    }
}

// Costs are sums of non-negative terms; a seam through very tall bands stops
// growing at the top of the range instead of wrapping round.
int32_t add_saturated(int32_t a, int32_t b)
{
    // One pixel costs at most 65025 + 65535 = 130560 with a weight of 1, so a 32-bit total can run
    // out after some 16448 such pixels. Summing in 64 bits makes the overflow visible before the
    // result is narrowed.
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Squared gray difference of the two bands, plus the protection term where the weight is set. With
// weights of 0 and 1 a marked pixel costs at least 65535 and an unmarked one at most 65025, so one
// marked pixel is dearer than any single unmarked one. It is a price and not a ban: a path may
// still cross marked pixels when every other way costs more.
int32_t pixel_cost(const seam_band_t* m, const seam_band_t* c, const seam_weight_band_t* wb, int32_t x, int32_t y)
{
    const int32_t d = m->data[static_cast<size_t>(y) * m->stride + x] - c->data[static_cast<size_t>(y) * c->stride + x];
    int32_t cost = d * d;
    if (wb) cost += kProtectedCost * wb->data[static_cast<size_t>(y) * wb->stride + x];
    return cost;
}

// Predecessor among a - 1, a, a + 1 (index a of n): the straight one wins every
// tie it is part of, and of two equal diagonals the larger index.
int32_t choose_predecessor(int32_t lo, int32_t mid, int32_t hi, int32_t a, int32_t n)
{
    // At the two ends the missing neighbour's value is a placeholder and must not be compared.
    // This needs n of at least 2, which find_seam_in_band checks, because index 1 has to exist.
    if (a == 0) return hi < mid ? 1 : 0;
    if (a == n - 1) return lo < mid ? a - 1 : a;
    // With lo = 5, mid = 7, hi = 5 this test fails on lo < hi and the next on mid <= lo, so a + 1
    // is returned. With lo = 5, mid = 5, hi = 9 the straight step wins.
    if (lo < mid && lo < hi) return a - 1;
    if (mid <= lo && mid <= hi) return a;
    return a + 1;
}

bool is_vertical(int32_t direction) { return direction == kSeamLeft || direction == kSeamRight; }

// Least accumulated cost on the seam's last row (column); ties go to the
// band's outer edge.
int32_t seam_end_point(const seam_cost_t* cost, int32_t direction)
{
    const int32_t bw = cost->width, bh = cost->height;
    const bool vertical = is_vertical(direction);
    const int32_t n = vertical ? bw : bh;
    const bool ties_to_larger = direction == kSeamRight || direction == kSeamBottom;
    int32_t best = 0;
    int32_t best_cost = INT32_MAX;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = vertical ? cost->cost[static_cast<size_t>(bh - 1) * bw + i]
                                   : cost->cost[static_cast<size_t>(i) * bw + bw - 1];
        // The strict test keeps the first of equal costs, which is the outer edge for the left and
        // top bands. The right and bottom bands have their outer edge at the largest index, so
        // equality also replaces the best there. If every cost is saturated at INT32_MAX, the left
        // and top bands still return 0 and the others n - 1.
        if (c < best_cost || (ties_to_larger && c == best_cost)) {
            best = i;
            best_cost = c;
        }
    }
    return best;
}

// Walks from the chosen end to the first row or column, following the stored predecessors. `at`
// stays an index within the band because it addresses `back`; only the value written to the path
// is shifted by origin into search-region coordinates.
void seam_backtrack(const seam_cost_t* cost, int32_t direction, int32_t end, int32_t origin, int32_t* path)
{
    const int32_t bw = cost->width, bh = cost->height;
    int32_t at = end;
    if (is_vertical(direction)) {
        for (int32_t y = bh - 1; y >= 0; --y) {
            path[y] = at + origin;
            // The first row has no predecessor, so its back entries are never read; the horizontal
            // case treats the first column the same way.
            if (y > 0) at = cost->back[static_cast<size_t>(y) * bw + at];
        }
    } else {
        for (int32_t x = bw - 1; x >= 0; --x) {
            path[x] = at + origin;
            if (x > 0) at = cost->back[static_cast<size_t>(at) * bw + x];
        }
    }
}

bool same_size(const seam_band_t* a, const seam_band_t* b) { return a->width == b->width && a->height == b->height; }

// The search shared by both seam finders; `weight_band` may be null.
int32_t find_seam_in_band(const seam_band_t* main_band, const seam_band_t* crop_band,
                          const seam_weight_band_t* weight_band, boundary_seam_t* seam)
{
    if (!main_band || !crop_band || !seam || !seam->path || !same_size(main_band, crop_band)) return tez_err_invalid_argument;
    if (weight_band && (weight_band->width != main_band->width || weight_band->height != main_band->height))
        return tez_err_invalid_argument;
    const int32_t bw = main_band->width, bh = main_band->height;
    // Two cells across are the least choose_predecessor can handle. Both sizes are tested,
    // whichever way the seam runs.
    if (bw < 2 || bh < 2 || seam->direction < 0 || seam->direction > 3) return tez_err_invalid_argument;
    const bool vertical = is_vertical(seam->direction);
    // The path has one entry per row for a vertical seam and one per column otherwise. A different
    // length would make the backtrack write past the caller's array or leave part of it unset.
    if (seam->length != (vertical ? bh : bw)) return tez_err_invalid_argument;

    seam_cost_t cost = {bw, bh, nullptr, nullptr};
    const size_t n = static_cast<size_t>(bw) * bh;
    // Both tables live only for this search. They are released on every path below, and the result
    // survives only in seam->path.
    cost.cost = static_cast<int32_t*>(tez_calloc(n, sizeof(int32_t)));
    cost.back = static_cast<int32_t*>(tez_calloc(n, sizeof(int32_t)));
    int32_t err = (cost.cost && cost.back) ? tez_success : tez_err_nomem;
    if (err == tez_success) err = SeamCost_Accumulate(main_band, crop_band, weight_band, seam->direction, &cost);
    if (err == tez_success)
        seam_backtrack(&cost, seam->direction, seam_end_point(&cost, seam->direction), vertical ? seam->x : seam->y,
                       seam->path);
    tez_free(cost.cost);
    tez_free(cost.back);
    return err;
}

// Views of one band of the two gray planes and of the weight map.
struct band_views {
    seam_band_t main_band;
    seam_band_t crop_band;
    seam_weight_band_t weight_band;
};

// Nothing is copied: the views point into the full planes and keep the full stride, so they are
// valid only as long as the planes and the weight map. Without a weight map the weight view holds
// a null pointer and must not be passed to the weighted search.
band_views band_of(const uint8_t* main_gray, const uint8_t* crop_gray, const WeightInfo* weight, int32_t w,
                   int32_t x0, int32_t y0, int32_t bw, int32_t bh)
{
    const size_t offset = static_cast<size_t>(y0) * w + x0;
    band_views v;
    v.main_band = {main_gray + offset, bw, bh, w};
    v.crop_band = {crop_gray + offset, bw, bh, w};
    v.weight_band = {nullptr, bw, bh, 0};
    if (weight) v.weight_band = {weight->data + static_cast<size_t>(y0) * weight->stride + x0, bw, bh, weight->stride};
    return v;
}

bool in_box(int32_t x, int32_t y, int32_t w, int32_t h) { return x >= 0 && y >= 0 && x < w && y < h; }

}  // namespace

// Must run on a fresh struct before any other call here, since MVCBoundaryInfo_Release and the
// stages free whatever the pointers hold.
void MVCBoundaryInfo_Init(MVCBoundaryInfo* info)
{
    if (info) std::memset(info, 0, sizeof *info);
}

void MVCBoundaryInfo_Release(MVCBoundaryInfo* info)
{
    if (!info) return;
    tez_free(info->points);
    tez_free(info->diffs);
    tez_free(info->mask);
    // Zeroing after the frees lets the same struct be released again or refilled without freeing a
    // block twice.
    MVCBoundaryInfo_Init(info);
}

// Fills the band with the cheapest cost of reaching each pixel from the starting edge, and records
// where each step came from. It trusts that the bands match the size given in `cost`;
// find_seam_in_band has compared them before it calls.
int32_t SeamCost_Accumulate(const seam_band_t* main_band, const seam_band_t* crop_band,
                            const seam_weight_band_t* weight_band, int32_t direction, seam_cost_t* cost)
{
    if (!main_band || !crop_band || !cost || !cost->cost || !cost->back) return tez_err_invalid_argument;
    const int32_t bw = cost->width, bh = cost->height;
    int32_t* acc = cost->cost;
    if (is_vertical(direction)) {
        // The first row is only its own cost, so a path may begin at any column.
        for (int32_t x = 0; x < bw; ++x) acc[x] = pixel_cost(main_band, crop_band, weight_band, x, 0);
        for (int32_t y = 1; y < bh; ++y) {
            const int32_t* prev = acc + static_cast<size_t>(y - 1) * bw;
            int32_t* cur = acc + static_cast<size_t>(y) * bw;
            int32_t* back = cost->back + static_cast<size_t>(y) * bw;
            for (int32_t x = 0; x < bw; ++x) {
                const int32_t lo = x > 0 ? prev[x - 1] : 0, hi = x < bw - 1 ? prev[x + 1] : 0;
                // For a previous row of {4, 1, 9}, column 0 takes predecessor 1 and starts from
                // cost 1, column 1 stays at 1, and column 2 also moves to 1. The zeros passed at
                // the band's sides are ignored there.
                const int32_t p = choose_predecessor(lo, prev[x], hi, x, bw);
                cur[x] = add_saturated(prev[p], pixel_cost(main_band, crop_band, weight_band, x, y));
                back[x] = p;
            }
        }
    } else {
        for (int32_t y = 0; y < bh; ++y)
            acc[static_cast<size_t>(y) * bw] = pixel_cost(main_band, crop_band, weight_band, 0, y);
        // Columns form the outer loop because each cell depends on three cells of the column to
        // its left, which must be finished first. The storage stays row by row, so `at` steps over
        // whole rows.
        for (int32_t x = 1; x < bw; ++x) {
            for (int32_t y = 0; y < bh; ++y) {
                const auto at = [&](int32_t row) { return acc[static_cast<size_t>(row) * bw + x - 1]; };
                const int32_t lo = y > 0 ? at(y - 1) : 0, hi = y < bh - 1 ? at(y + 1) : 0;
                const int32_t p = choose_predecessor(lo, at(y), hi, y, bh);
                acc[static_cast<size_t>(y) * bw + x] =
                    add_saturated(at(p), pixel_cost(main_band, crop_band, weight_band, x, y));
                cost->back[static_cast<size_t>(y) * bw + x] = p;
            }
        }
    }
    return tez_success;
}

int32_t FindSeam_Weighted(const seam_band_t* main_band, const seam_band_t* crop_band,
                          const seam_weight_band_t* weight_band, boundary_seam_t* seam)
{
    // A view with a null data pointer would be dereferenced in pixel_cost, so a missing map is
    // refused here; FindSeam is the entry for a search without weights.
    if (!weight_band || !weight_band->data) return tez_err_invalid_argument;
    return find_seam_in_band(main_band, crop_band, weight_band, seam);
}

int32_t FindSeam(const seam_band_t* main_band, const seam_band_t* crop_band, boundary_seam_t* seam)
{
    return find_seam_in_band(main_band, crop_band, nullptr, seam);
}

// Region is inclusive and in photo coordinates, while face is relative to the region. The seams
// array should come in zeroed, because an early failure leaves it untouched. Once the bands are
// laid out, the paths belong to the caller even if a later search fails, and BoundaryCut frees
// them then.
int32_t BoundaryCut_FindSeams(const image_handle_t* main, const image_handle_t* crop, const WeightInfo* weight,
                              const tez_rect* region, const tez_rect* face, boundary_seam_t seams[4])
{
    if (!main || !crop || !region || !face || !seams || !main->data || !crop->data) return tez_err_invalid_argument;
    const int64_t w64 = static_cast<int64_t>(region->right) - region->left + 1;
    const int64_t h64 = static_cast<int64_t>(region->bottom) - region->top + 1;
    if (w64 < 4 || h64 < 4 || static_cast<int64_t>(face->right) - face->left < 1 ||
        static_cast<int64_t>(face->bottom) - face->top < 1)
        return tez_err_invalid_argument;
    // The region must lie in the main photo and match the crop; a face whose
    // left or top lies past the region would give bands outside it.
    if (region->left < 0 || region->top < 0 || region->right >= main->width || region->bottom >= main->height ||
        crop->width != w64 || crop->height != h64 || face->left >= w64 || face->top >= h64)
        return tez_err_invalid_argument;
    const int32_t w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
    if (weight && (!weight->data || weight->width != w || weight->height != h || weight->stride < w))
        return tez_err_invalid_argument;

    const size_t plane = static_cast<size_t>(w) * h;
    uint8_t* main_gray = static_cast<uint8_t*>(tez_malloc(plane));
    uint8_t* crop_gray = static_cast<uint8_t*>(tez_malloc(plane));
    // One block holds all four paths in the order left (h), top (w), right (h), bottom (w), which
    // makes 2 * (w + h) entries. Freeing the left path therefore frees them all, and no other path
    // may be freed by itself.
    int32_t* block = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * 2 * (static_cast<size_t>(w) + h)));
    if (!main_gray || !crop_gray || !block) {
        tez_free(main_gray);
        tez_free(crop_gray);
        tez_free(block);
        return tez_err_nomem;
    }
    fill_gray_plane(main, region->left, region->top, w, h, main_gray);
    fill_gray_plane(crop, 0, 0, w, h, crop_gray);

    // The left band ends just before the face. A single free column is widened to two, the least a
    // search accepts, and so takes in the face's first column.
    const int32_t lw = face->left == 1 ? 2 : face->left;
    const int32_t th = face->top == 1 ? 2 : face->top;
    // The right band starts just after the face but keeps at least two columns. With w = 100, a
    // face ending at 60 gives 61 and a band 39 wide, while one ending at 99 gives 98 and a band 2
    // wide that overlaps the face.
    const int32_t rx = face->right + 1 < w - 2 ? face->right + 1 : w - 2;
    const int32_t by = face->bottom + 1 < h - 2 ? face->bottom + 1 : h - 2;
    seams[kSeamLeft] = {0, 0, kSeamLeft, h, block};
    seams[kSeamTop] = {0, 0, kSeamTop, w, block + h};
    seams[kSeamRight] = {rx, 0, kSeamRight, h, block + h + w};
    seams[kSeamBottom] = {0, by, kSeamBottom, w, block + 2 * h + w};
    // Each band spans the full height or width of the region, so neighbouring bands overlap in the
    // corners, where their seams can cross.
    const int32_t band[4][4] = {{0, 0, lw, h}, {0, 0, w, th}, {rx, 0, w - rx, h}, {0, by, w, h - by}};

    int32_t err = tez_success;
    for (int32_t s = 0; s < 4 && err == tez_success; ++s) {
        if (band[s][2] < 2 || band[s][3] < 2) {  // a face on the region's left or top edge
            err = tez_err_invalid_argument;
            break;
        }
        band_views v = band_of(main_gray, crop_gray, weight, w, band[s][0], band[s][1], band[s][2], band[s][3]);
        err = weight ? FindSeam_Weighted(&v.main_band, &v.crop_band, &v.weight_band, &seams[s])
                     : FindSeam(&v.main_band, &v.crop_band, &seams[s]);
    }
    tez_free(main_gray);
    tez_free(crop_gray);
    return err;
}

// Needs a complete path from each seam. The old mask is replaced only after the new one is
// allocated, so a failure leaves info as it was.
int32_t SeamRegion_BuildMask(const boundary_seam_t seams[4], MVCBoundaryInfo* info)
{
    if (!seams || !info) return tez_err_invalid_argument;
    for (int32_t s = 0; s < 4; ++s)
        if (seams[s].x < 0 || seams[s].y < 0 || seams[s].length < 1 || !seams[s].path) return tez_err_invalid_argument;
    const int32_t h = seams[kSeamLeft].length, w = seams[kSeamTop].length;
    if (seams[kSeamRight].length != h || seams[kSeamBottom].length != w) return tez_err_invalid_argument;
    const int32_t* L = seams[kSeamLeft].path;
    const int32_t* R = seams[kSeamRight].path;
    const int32_t* T = seams[kSeamTop].path;
    const int32_t* B = seams[kSeamBottom].path;
    // The seam pixels themselves count as inside on all four sides. Where seams cross in a corner,
    // the stricter one decides.
    const auto inside = [&](int32_t x, int32_t y) { return L[y] <= x && x <= R[y] && T[x] <= y && y <= B[x]; };

    // The first pass finds the tight bounding box, starting from an inverted one so that the first
    // inside pixel sets all four limits. The second pass fills a mask of just that box, and
    // info->x and info->y keep its place in the region.
    int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (inside(x, y)) {
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                if (y > y1) y1 = y;
            }
    if (x1 < 0) return tez_err_invalid_argument;  // the seams enclose nothing
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    int32_t* mask = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * static_cast<size_t>(bw) * bh));
    if (!mask) return tez_err_nomem;
    for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < bw; ++x) mask[static_cast<size_t>(y) * bw + x] = inside(x + x0, y + y0) ? 1 : -1;
    tez_free(info->mask);
    info->mask = mask;
    info->x = x0;
    info->y = y0;
    info->width = bw;
    info->height = bh;
    return tez_success;
}

// Takes over the seam paths: after the argument check they are freed and cleared whether or not
// the mask could be built, so the caller must not free them again.
int32_t MVCBoundaryInfo_FromSeams(boundary_seam_t seams[4], MVCBoundaryInfo* info)
{
    if (!seams || !info) return tez_err_invalid_argument;
    int32_t err = SeamRegion_BuildMask(seams, info);
    // The four paths share the block at the left seam's path.
    tez_free(seams[kSeamLeft].path);
    for (int32_t s = 0; s < 4; ++s) seams[s].path = nullptr;
    if (err != tez_success) return err;
    return MVCBoundary_Trace(info);
}

namespace {

// The start: the first inside pixel in raster order with at least three inside
// neighbours; inside pixels before it are removed. (0, 0) when there is none.
void trace_find_start(int32_t* mask, int32_t w, int32_t h, int32_t* sx, int32_t* sy)
{
    *sx = 0;
    *sy = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t* m = &mask[static_cast<size_t>(y) * w + x];
            if (*m != 1) continue;
            int32_t count = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && in_box(x + dx, y + dy, w, h) &&
                        mask[static_cast<size_t>(y + dy) * w + x + dx] == 1)
                        ++count;
            // The top-left cell of a 2 x 2 block has exactly three inside neighbours and
            // qualifies. The tip of a one-pixel spike has fewer and is removed, which also lowers
            // the count for cells looked at later.
            if (count >= 3) {
                *sx = x;
                *sy = y;
                return;
            }
            *m = -1;
        }
}

// Cells tried from a point, by heading (right, down, left, up): ahead on the
// left-hand side, straight ahead, ahead on the right-hand side.
const int32_t kTraceSteps[4][3][2] = {
    {{1, -1}, {1, 0}, {1, 1}},
    {{1, 1}, {0, 1}, {-1, 1}},
    {{-1, 1}, {-1, 0}, {-1, -1}},
    {{-1, -1}, {0, -1}, {1, -1}},
};

}  // namespace

// Walks the outline clockwise as seen on screen, storing points in region coordinates, and backs
// out of dead ends. Without a usable start the list ends up with a single point and the result is
// still success; MVCBoundary_ComputeDiffs then refuses it for having fewer than four.
int32_t MVCBoundary_Trace(MVCBoundaryInfo* info)
{
    if (!info || !info->mask || info->x < 0 || info->y < 0 || info->width < 2 || info->height < 2)
        return tez_err_invalid_argument;
    const int32_t w = info->width, h = info->height;
    int32_t* mask = info->mask;
    // Room for 2 x (w + h) points to begin with; a ragged outline may need
    // more, and since every point taken was an inside cell, w x h is enough.
    size_t capacity = 2 * (static_cast<size_t>(w) + h);
    const size_t most = static_cast<size_t>(w) * h;
    tez_free(info->points);
    info->num_points = 0;
    info->points = static_cast<int32_t*>(tez_malloc(sizeof(int32_t) * 2 * capacity));
    if (!info->points) return tez_err_nomem;

    int32_t sx, sy;
    trace_find_start(mask, w, h, &sx, &sy);
    size_t n = 0;
    const auto push = [&](int32_t x, int32_t y) {
        info->points[2 * n] = x + info->x;
        info->points[2 * n + 1] = y + info->y;
        ++n;
    };
    push(sx, sy);
    int32_t heading = 0;
    bool turned = false;
    // Nothing lies to the right of the last column, so the walk starts downwards and counts that
    // as the one turn allowed.
    if (sx == w - 1) {
        heading = 1;
        turned = true;
    }
    int32_t cx = sx, cy = sy;
    // In a full 2 x 2 mask the walk goes from (0, 0) right to (1, 0), turns down to (1, 1), turns
    // left to (0, 1), then turns up and meets the start. That gives four points.
    for (;;) {
        int32_t nx = 0, ny = 0;
        bool found = false;
        for (int32_t t = 0; t < 3 && !found; ++t) {
            nx = cx + kTraceSteps[heading][t][0];
            ny = cy + kTraceSteps[heading][t][1];
            found = in_box(nx, ny, w, h) && mask[static_cast<size_t>(ny) * w + nx] == 1;
        }
        if (found) {
            turned = false;
            // The start keeps its value 1 during the walk so that it can be found again. It closes
            // the loop and is not stored twice.
            if (nx == sx && ny == sy) break;
            if (n == capacity) {
                const size_t grown = capacity * 2 < most + 1 ? capacity * 2 : most + 1;
                int32_t* more = static_cast<int32_t*>(tez_realloc(info->points, sizeof(int32_t) * 2 * grown));
                // On failure info still owns the old list and num_points is still 0, so
                // MVCBoundaryInfo_Release can clean up.
                if (!more) return tez_err_nomem;
                info->points = more;
                capacity = grown;
            }
            // A taken cell is no longer 1, so the walk cannot enter it again. This bounds the
            // number of points by the number of cells.
            mask[static_cast<size_t>(ny) * w + nx] = 0;
            push(nx, ny);
            cx = nx;
            cy = ny;
        } else if (!turned) {
            // The first miss turns clockwise once and tries again from the same cell; `turned`
            // remembers that this chance is used.
            heading = (heading + 1) & 3;
            turned = true;
        } else {
            // The second miss undoes the turn and steps back one point. The dead-end cell becomes
            // -1, outside the region, so it is not tried again.
            heading = (heading + 3) & 3;
            turned = false;
            if (n == 1) break;  // only the start is left: keep it and stop
            mask[static_cast<size_t>(cy) * w + cx] = -1;
            --n;
            cx = info->points[2 * (n - 1)] - info->x;
            cy = info->points[2 * (n - 1) + 1] - info->y;
        }
    }
    // The start joins the outline only now, after the loop no longer needs to recognise it.
    mask[static_cast<size_t>(sy) * w + sx] = 0;
    info->num_points = static_cast<int32_t>(n);
    return tez_success;
}

int32_t MVCBoundary_ComputeDiffs(const image_handle_t* main, const image_handle_t* crop, const tez_rect* region,
                                 const tez_rect* face, int32_t use_border_points, MVCBoundaryInfo* info)
{
    (void)face;
    if (!main || !crop || !region || !info || !info->points || info->x < 0 || info->y < 0 || info->num_points < 4)
        return tez_err_invalid_argument;
    if (static_cast<int64_t>(crop->width) != static_cast<int64_t>(region->right) - region->left + 1 ||
        static_cast<int64_t>(crop->height) != static_cast<int64_t>(region->bottom) - region->top + 1 ||
        region->left < 0 || region->top < 0 || region->right >= main->width || region->bottom >= main->height)
        return tez_err_invalid_argument;
    tez_free(info->diffs);
    // Zeroed memory matters here, because points skipped in the loop keep a difference of 0.
    info->diffs = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(info->num_points) * 3, sizeof(int32_t)));
    if (!info->diffs) return tez_err_nomem;
    for (int32_t i = 0; i < info->num_points; ++i) {
        const int32_t px = info->points[2 * i], py = info->points[2 * i + 1];
        const int32_t mx = region->left + px, my = region->top + py;
        // Unless border points are wanted, an outline point on the photo's own edge keeps zero, so
        // no colour offset is taken from it.
        if (!use_border_points && (mx == 0 || mx == main->width - 1 || my == 0 || my == main->height - 1)) continue;
        const uint8_t* m = main->data + static_cast<size_t>(my) * main->stride + static_cast<size_t>(mx) * 4;
        const uint8_t* c = crop->data + static_cast<size_t>(py) * crop->stride + static_cast<size_t>(px) * 4;
        // Each entry is main minus crop, from -255 to 255: a photo value of 120 over a crop value
        // of 100 stores 20. The fourth byte is not compared.
        for (int32_t k = 0; k < 3; ++k) info->diffs[3 * i + k] = m[k] - c[k];
    }
    return tez_success;
}

// Runs all the stages on an initialised info, whose earlier contents are released first. Any
// stage's failure is reported as tez_err_invalid_status, so the caller cannot tell lack of memory
// from a bad face. Info may then be partly filled and still has to be released.
int32_t BoundaryCut(const image_handle_t* main, const image_handle_t* crop, const WeightInfo* weight,
                    const tez_rect* region, const tez_rect* face, int32_t use_border_points, MVCBoundaryInfo* info)
{
    if (!main || !crop || !info) return tez_err_invalid_argument;
    MVCBoundaryInfo_Release(info);
    boundary_seam_t seams[4] = {};
    if (BoundaryCut_FindSeams(main, crop, weight, region, face, seams) != tez_success) {
        tez_free(seams[kSeamLeft].path);
        return tez_err_invalid_status;
    }
    if (MVCBoundaryInfo_FromSeams(seams, info) != tez_success) return tez_err_invalid_status;
    if (MVCBoundary_ComputeDiffs(main, crop, region, face, use_border_points, info) != tez_success)
        return tez_err_invalid_status;
    return tez_success;
}
