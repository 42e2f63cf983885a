// The CPU stitching core's per-capture preparation and per-frame steps:
// projection, gray pyramid with integral images, and the coarse-to-fine
// alignment of each frame against its predecessor on normalised
// cross-correlation.
#include "panorama/pano_core.h"

#include <cstring>

#include "panorama/cylindrical_projection.h"
#include "panorama/pano_img.h"

namespace {

// Takes a capture's frames one at a time, projects them and records where each sits against its
// neighbour. panorama_core_prepare must succeed first, because it fixes the pyramid depth, search
// window and projection maps that later steps read from the shared core record. Frames then enter
// panorama_core_add_frame in rising index order and pass through projection, pyramid and
// panorama_core_align, which scans the coarsest level and refines the hit level by level with
// panorama_core_compute_ncc. An alignment needs just two neighbouring pyramids, so the older one
// is freed right after it; panorama_core_release frees the rest.
constexpr int64_t kMinOverlapPixels = 2400;
// Equals the score of a perfect inverse match, the bottom of the scale, so a candidate above that
// replaces it.
constexpr int32_t kNoScore = -(1 << 28);
// A squared correlation runs from 0 to 1, so the scaled score fits an int32_t with room for the
// sign.
constexpr float kScoreScale = 268435456.0f;  // 2^28

inline int32_t max_i(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }

// The luma plane of a projected frame as a gray record.
PanoImg luma_of(const PanoImg& frame)
{
    // The copy borrows the frame's block, so it must not be destroyed. The reduced size leaves out
    // the chroma behind the luma rows.
    PanoImg luma = frame;
    luma.format = PANOIMG_FORMAT_GRAY;
    luma.size = frame.height * frame.stride;
    return luma;
}

// The pyramid depth: halvings while the overlap area of the next coarser
// level still reaches 2400 pixels.
void panorama_core_pyramid_depth(panorama_core_t* core, int32_t w, int32_t h)
{
    // With 1920 x 1080 and a ratio of 30, the areas tested are 155520, 38880, 9720 and 2412, then
    // 594 stops the loop at n = 4. The ratio must be set before prepare runs, which does not fill
    // it in.
    int64_t a = w >> 1, b = h >> 1;
    int32_t n = 0;
    while (a > 0 && b > 0 && (a * b * core->ratio) / 100 >= kMinOverlapPixels) {
        a >>= 1;
        b >>= 1;
        ++n;
    }
    core->halvings = n;
    // Once there is a halving, the finest level kept is already half size. For n = 4 that gives 4
    // levels, from 960 x 540 down to 120 x 67, and the coarsest is always n halvings below full
    // size.
    core->base_shift = min_i(n, 1);
    core->levels = n + 1 - core->base_shift;
    core->level_width = w >> core->base_shift;
    core->level_height = h >> core->base_shift;
}

}  // namespace

// Each entry is the running sum of its own row plus the entry above. The caller owns the block and
// frees it with tez_free; a null return means the allocation failed.
uint32_t* panorama_integral_image(const PanoImg* level)
{
    const int64_t count = static_cast<int64_t>(level->width) * level->height;
    uint32_t* integral = static_cast<uint32_t*>(tez_malloc(static_cast<size_t>(count) * sizeof(uint32_t)));
    if (!integral) return nullptr;
    for (int32_t y = 0; y < level->height; ++y) {
        const uint8_t* row = level->data + static_cast<int64_t>(y) * level->stride;
        uint32_t* out = integral + static_cast<int64_t>(y) * level->width;
        const uint32_t* above = y ? out - level->width : nullptr;
        uint32_t run = 0;
        for (int32_t x = 0; x < level->width; ++x) {
            run += row[x];
            out[x] = run + (above ? above[x] : 0u);
        }
    }
    return integral;
}

// The corners must lie inside the level. Wrapped entries do no harm, since unsigned subtraction
// cancels the wrap as long as the box's own sum fits 32 bits. In an image of ones, box 1..2 by
// 1..2 gives 9 - 3 - 3 + 1 = 4.
uint32_t integral_image_box_sum(const uint32_t* integral, int32_t width, int32_t x0, int32_t x1, int32_t y0,
                                int32_t y1)
{
    auto at = [&](int32_t x, int32_t y) { return integral[static_cast<int64_t>(y) * width + x]; };
    uint32_t sum = at(x1, y1);
    if (x0 >= 1) sum -= at(x0 - 1, y1);
    if (y0 >= 1) sum -= at(x1, y0 - 1);
    if (x0 >= 1 && y0 >= 1) sum += at(x0 - 1, y0 - 1);
    return sum;
}

// Copes with a half-built pyramid: levels not reached yet are zero from the calloc, so
// PanoImg_Destroy skips them. The expected offsets are left alone.
void panorama_core_free_pyramid(panorama_pyramid_t* pyramid)
{
    if (!pyramid) return;
    for (int32_t k = 0; k < pyramid->num_levels; ++k) {
        if (pyramid->level) PanoImg_Destroy(&pyramid->level[k]);
        if (pyramid->integral) tez_free(pyramid->integral[k]);
    }
    tez_free(pyramid->level);
    tez_free(pyramid->integral);
    pyramid->level = nullptr;
    pyramid->integral = nullptr;
    pyramid->num_levels = 0;
}

// Frees whatever pointers the record holds, so a new core must be zeroed before its first prepare
// or release.
void panorama_core_release(panorama_core_t* core)
{
    if (!core) return;
    for (int i = 0; i < PANO_MAX_FRAMES; ++i) {
        PanoImg_Destroy(&core->pProject[i]);
        std::memset(&core->pProject[i], 0, sizeof core->pProject[i]);
        panorama_core_free_pyramid(&core->pyramids[i]);
        std::memset(&core->pyramids[i], 0, sizeof core->pyramids[i]);
        core->projected[i] = 0;
        core->aligned[i] = 0;
    }
    panorama_core_free_projection_maps(&core->maps);
}

// Starts a new capture by dropping the old one. The cancel flag is not reset here.
int32_t panorama_core_prepare(panorama_core_t* core, uint8_t order, int32_t w, int32_t h, int32_t stride)
{
    if (!core) return PANO_ERR_NULL;
    panorama_core_release(core);
    std::memset(core->results, 0, sizeof core->results);
    // Stays 0 until the maps exist, so add_frame refuses frames after a failed build.
    core->prepared = 0;
    core->order = order != 0;
    core->margin = static_cast<int32_t>(w * 0.025);
    core->width = w;
    core->half_width = w >> 1;
    core->height = h;
    core->half_height = h >> 1;
    core->stride = stride;
    panorama_core_pyramid_depth(core, w, h);
    // The window is relative to the expected offset and in full-size pixels. A width of 1000 gives
    // x from -100 to 300 and a margin of 25 columns.
    core->search_x_min = static_cast<int32_t>(static_cast<float>(-w) * 0.1f);
    core->search_x_max = static_cast<int32_t>(static_cast<float>(w) * 0.3f);
    core->search_y_min = static_cast<int32_t>(static_cast<float>(-h) * 0.1f);
    core->search_y_max = static_cast<int32_t>(static_cast<float>(h) * 0.1f);
    if (int32_t code = panorama_core_build_projection_maps(&core->maps, w, h, stride)) return code;
    core->prepared = 1;
    return PANO_OK;
}

int32_t panorama_core_build_pyramid(panorama_core_t* core, int32_t index)
{
    if (!core || index < 0 || index >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    if (!core->pProject[index].data) return PANO_ERR_NULL;
    panorama_pyramid_t* p = &core->pyramids[index];
    panorama_core_free_pyramid(p);
    const int32_t levels = core->levels;
    if (levels < 1) return PANO_ERR_ARGUMENT;
    p->level = static_cast<PanoImg*>(tez_calloc(static_cast<size_t>(levels), sizeof(PanoImg)));
    p->integral = static_cast<uint32_t**>(tez_calloc(static_cast<size_t>(levels), sizeof(uint32_t*)));
    // Set before the arrays are checked, so that a failure in the loop below frees the levels
    // already built.
    p->num_levels = levels;
    int32_t code = p->level && p->integral ? PANO_OK : PANO_ERR_NOMEM;
    const PanoImg luma = luma_of(core->pProject[index]);
    for (int32_t k = 0; k < levels && code == PANO_OK; ++k) {
        // Level 0 takes its size from the core, so pyramids of one capture match level for level.
        // It is resampled from the projected luma, while later levels are exact halves of the
        // level before.
        const PanoImg* from = k ? &p->level[k - 1] : &luma;
        const int32_t w = k ? from->width >> 1 : core->level_width;
        const int32_t h = k ? from->height >> 1 : core->level_height;
        if (w < 1 || h < 1) {
            code = PANO_ERR_ARGUMENT;
            break;
        }
        if ((code = PanoImg_Create(&p->level[k], w, h, PANOIMG_FORMAT_GRAY)) != PANO_OK) break;
        code = k ? PanoImg_ResizeHalfGray(&p->level[k], from) : PanoImg_ResizeGray(&p->level[k], from);
        if (code == PANO_OK && !(p->integral[k] = panorama_integral_image(&p->level[k]))) code = PANO_ERR_NOMEM;
    }
    if (code != PANO_OK) {
        // With one of the two arrays missing there are no levels to walk, just the arrays
        // themselves to free.
        if (!p->level || !p->integral) p->num_levels = 0;
        panorama_core_free_pyramid(p);
    }
    return code;
}

// Rows and columns are given in a's coordinates, both ends included. The four lanes and the order
// in which they are added repeat the SSE2 form; floating-point sums depend on order, so change
// both forms together.
panorama_ncc_sums_t panorama_core_ncc_sums_scalar(const PanoImg* a, const PanoImg* b, int32_t x, int32_t y,
                                                  int32_t xa0, int32_t xa1, int32_t ya0, int32_t ya1, float ma,
                                                  float mb)
{
    panorama_ncc_sums_t s{0, 0, 0};
    for (int32_t v = ya0; v <= ya1; ++v) {
        const uint8_t* ra = a->data + static_cast<int64_t>(v) * a->stride;
        // Moving the pointer back by x lets the same u index both images: rb[u] is column u - x of
        // b.
        const uint8_t* rb = b->data + static_cast<int64_t>(v - y) * b->stride - x;
        float aa[4] = {0, 0, 0, 0}, bb[4] = {0, 0, 0, 0}, ab[4] = {0, 0, 0, 0};
        for (int32_t u = xa0; u <= xa1; ++u) {
            const int lane = (u - xa0) & 3;
            const float da = ra[u] - ma, db = rb[u] - mb;
            aa[lane] += da * da;
            bb[lane] += db * db;
            ab[lane] += da * db;
        }
        s.saa += (aa[0] + aa[2]) + (aa[1] + aa[3]);
        s.sbb += (bb[0] + bb[2]) + (bb[1] + bb[3]);
        s.sab += (ab[0] + ab[2]) + (ab[1] + ab[3]);
    }
    return s;
}

#if TEZ_HAVE_SSE2
panorama_ncc_sums_t panorama_core_ncc_sums_sse2(const PanoImg* a, const PanoImg* b, int32_t x, int32_t y,
                                                int32_t xa0, int32_t xa1, int32_t ya0, int32_t ya1, float ma,
                                                float mb)
{
    panorama_ncc_sums_t s{0, 0, 0};
    const __m128i zero = _mm_setzero_si128();
    const __m128 vma = _mm_set1_ps(ma), vmb = _mm_set1_ps(mb);
    // Loads exactly four bytes, without an alignment demand and without reading past the end of a
    // row, and widens them to floats.
    auto four = [&](const uint8_t* p) {
        int32_t word;
        std::memcpy(&word, p, 4);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
    };
    auto total = [](__m128 v) {
        float l[4];
        _mm_storeu_ps(l, v);
        return (l[0] + l[2]) + (l[1] + l[3]);
    };
    for (int32_t v = ya0; v <= ya1; ++v) {
        const uint8_t* ra = a->data + static_cast<int64_t>(v) * a->stride;
        const uint8_t* rb = b->data + static_cast<int64_t>(v - y) * b->stride - x;
        __m128 aa = _mm_setzero_ps(), bb = _mm_setzero_ps(), ab = _mm_setzero_ps();
        int32_t u = xa0;
        for (; u + 3 <= xa1; u += 4) {
            const __m128 da = _mm_sub_ps(four(ra + u), vma), db = _mm_sub_ps(four(rb + u), vmb);
            aa = _mm_add_ps(aa, _mm_mul_ps(da, da));
            bb = _mm_add_ps(bb, _mm_mul_ps(db, db));
            ab = _mm_add_ps(ab, _mm_mul_ps(da, db));
        }
        float laa[4], lbb[4], lab[4];
        _mm_storeu_ps(laa, aa);
        _mm_storeu_ps(lbb, bb);
        _mm_storeu_ps(lab, ab);
        // The one to three pixels left over go to lanes 0, 1 and 2, the lanes the scalar form
        // picks with (u - xa0) & 3.
        for (int lane = 0; u <= xa1; ++u, ++lane) {
            const float da = ra[u] - ma, db = rb[u] - mb;
            laa[lane] += da * da;
            lbb[lane] += db * db;
            lab[lane] += da * db;
        }
        s.saa += total(_mm_loadu_ps(laa));
        s.sbb += total(_mm_loadu_ps(lbb));
        s.sab += total(_mm_loadu_ps(lab));
    }
    return s;
}
#endif

// An overlap that the margins leave empty has no correlation (score 0).
int32_t panorama_core_compute_ncc(const PanoImg* A, const PanoImg* B, const uint32_t* ia, const uint32_t* ib,
                                  int32_t x, int32_t y, int32_t m)
{
    // The negation is done in 64 bits because INT32_MIN has no positive counterpart in 32.
    if (A->width - m <= (x < 0 ? -static_cast<int64_t>(x) : x) || A->height <= (y < 0 ? -static_cast<int64_t>(y) : y))
        return 0;
    // The overlap in A's coordinates, cut by m columns on the left and right but not at the top or
    // bottom. For two 120-wide levels with x = 30 and m = 3 it runs from 33 to 116, which is 84
    // columns.
    const int32_t xa0 = max_i(x, 0) + m;
    const int32_t xa1 = min_i(A->width - 1, x + B->width - 1) - m;
    const int32_t ya0 = max_i(y, 0);
    const int32_t ya1 = min_i(A->height - 1, y + B->height - 1);
    if (xa1 < xa0 || ya1 < ya0) return 0;
    const float n = static_cast<float>(static_cast<int64_t>(xa1 - xa0 + 1) * (ya1 - ya0 + 1));
    const float ma = static_cast<float>(integral_image_box_sum(ia, A->width, xa0, xa1, ya0, ya1)) / n;
    const float mb = static_cast<float>(integral_image_box_sum(ib, B->width, xa0 - x, xa1 - x, ya0 - y, ya1 - y)) / n;
    const panorama_ncc_sums_t s = panorama_core_ncc_sums(A, B, x, y, xa0, xa1, ya0, ya1, ma, mb);
    // A flat area in either image has no variance and would divide by zero.
    if (s.saa == 0 || s.sbb == 0) return 0;
    // Squaring loses the sign, so it is put back from sab. A correlation of 0.5 gives 67108864 and
    // one of -0.5 gives -67108864.
    const int32_t score = static_cast<int32_t>((s.sab / s.sbb) * (s.sab / s.saa) * kScoreScale);
    return s.sab < 0 ? -score : score;
}

// Fills one results entry from two built pyramids; x and y are the expected offset in full-size
// pixels. In reverse order the new frame is the reference, so the offset is negated and the result
// goes to index - 1.
int32_t panorama_core_align(panorama_core_t* core, int32_t index, int32_t x, int32_t y)
{
    if (!core || index < 1 || index >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    // Every stored alignment places a frame to the right of its reference.
    const bool forward = core->order != 0;
    panorama_pyramid_t* ref = &core->pyramids[forward ? index - 1 : index];
    panorama_pyramid_t* mov = &core->pyramids[forward ? index : index - 1];
    panorama_alignment_t* result = &core->results[forward ? index : index - 1];
    if (!forward) x = -x, y = -y;
    mov->offset_x = x;
    mov->offset_y = y;
    if (!ref->level || !mov->level) return PANO_ERR_NULL;
    if (ref->num_levels != mov->num_levels || ref->num_levels < 1) return PANO_ERR_ARGUMENT;
    for (int32_t k = 0; k < ref->num_levels; ++k)
        if (!ref->integral[k] || !mov->integral[k]) return PANO_ERR_NULL;

    const int32_t s = core->base_shift, n = core->halvings, t = ref->num_levels - 1;
    const PanoImg* rt = &ref->level[t];
    // The window in coarsest-level pixels, upper bounds excluded. With width 1920, x = 400 and n =
    // 4, it becomes (400 - 192) >> 4 = 13 up to 976 >> 4 = 61. Negative x positions are cut off at
    // 0.
    const int32_t x_lo = max_i((core->search_x_min + x) >> n, 0), x_hi = (core->search_x_max + x) >> n;
    const int32_t y_lo = (core->search_y_min + y) >> n, y_hi = (core->search_y_max + y) >> n;
    // A window wholly off the reference is no error: the frame is placed just past the reference's
    // far corner with score -1, so callers must look at the score.
    if (!(x_lo < rt->width && rt->width + x_hi >= 1 && y_lo < rt->height && rt->height + y_hi >= 1)) {
        *result = {ref->level[0].width << s, ref->level[0].height << s, -1};
        return PANO_OK;
    }
    // Exhaustive at the coarsest level; ties keep the first position.
    int32_t best = kNoScore, bx = x_lo, by = y_lo;
    for (int32_t cx = x_lo; cx < x_hi; ++cx)
        for (int32_t cy = y_lo; cy < y_hi; ++cy) {
            int32_t score = panorama_core_compute_ncc(rt, &mov->level[t], ref->integral[t], mov->integral[t], cx, cy,
                                                      core->margin >> n);
            if (score > best) best = score, bx = cx, by = cy;
        }
    // Each finer level looks one step around the doubled position and keeps
    // it unless a higher score than the best so far turns up.
    for (int32_t k = t - 1; k >= 0; --k) {
        // Level k lies s + k halvings below full size, so the margin shrinks by the same amount.
        const int32_t shift = s + k;
        // One pixel here is two on the next finer level. A coarsest hit at x = 20 with n = 4
        // becomes 40, 80 and 160, then 320 at full size, if no neighbour scores higher.
        bx *= 2;
        by *= 2;
        int32_t nx = bx, ny = by;
        for (int32_t cx = max_i(bx - 1, 0); cx <= bx + 1; ++cx)
            for (int32_t cy = by - 1; cy <= by + 1; ++cy) {
                int32_t score = panorama_core_compute_ncc(&ref->level[k], &mov->level[k], ref->integral[k],
                                                          mov->integral[k], cx, cy, core->margin >> shift);
                if (score > best) best = score, nx = cx, ny = cy;
            }
        bx = nx;
        by = ny;
    }
    *result = {bx * (1 << s), by * (1 << s), best};  // a shift of a negative position is undefined
    return PANO_OK;
}

// Each index takes one frame per capture and stays taken until release. The cancel flag is polled
// between the costly steps; a stop there leaves the finished pieces in the core for release to
// free.
int32_t panorama_core_add_frame(panorama_core_t* core, int32_t index, const PanoImg* frame, int32_t x, int32_t y)
{
    if (!core || !frame) return PANO_ERR_NULL;
    if (index < 0 || index >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    if (core->pProject[index].data) return PANO_ERR_FORMAT;
    if (core->cancel) return PANO_ERR_CANCELLED;
    if (!core->prepared) return PANO_ERR_CORE_NOT_PREPARED;
    if (int32_t code = panorama_core_project_cylindrical(core, frame, &core->pProject[index])) return code;
    if (core->cancel) return PANO_ERR_CANCELLED;
    if (int32_t code = panorama_core_build_pyramid(core, index)) return code;
    // Set once the pyramid exists, because the next frame's alignment takes this flag as proof of
    // it.
    core->projected[index] = 1;
    if (index == 0) {
        core->aligned[0] = 1;
        return PANO_OK;
    }
    if (core->cancel) return PANO_ERR_CANCELLED;
    if (!core->projected[index - 1]) return PANO_ERR_PREVIOUS_FRAME;
    if (int32_t code = panorama_core_align(core, index, x, y)) return code;
    // The previous frame's levels are no longer needed; its recorded
    // expected offset stays.
    panorama_pyramid_t* previous = &core->pyramids[index - 1];
    panorama_core_free_pyramid(previous);
    core->aligned[index] = 1;
    return PANO_OK;
}
