// Composition of the CPU stitching core: frames that drift too far are
// dropped, each overlap gets a minimum-cost seam kept clear of the overlap's
// edges and of the previous seam, and each frame is ramped in across its seam.
#include "panorama/pano_composition.h"

#include <cstring>

#include "panorama/pano_img.h"
#include "panorama/pano_trace.h"

namespace {

// OR-ing this into a difference of 0..255 gives 255 whatever the difference was, so a masked pixel
// has the highest cost of one pixel yet stays passable: a seam can still cross it when no cheaper
// way exists.
constexpr uint8_t kDiscouraged = 255;

inline int32_t max_i(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }
inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t* luma_row(const PanoImg& img, int32_t row) { return img.data + static_cast<int64_t>(row) * img.stride; }
// Chroma rows follow the image's `height` luma rows at the same stride. `row` counts chroma rows,
// so callers pass a luma row shifted right by one.
inline uint8_t* chroma_row(const PanoImg& img, int32_t row)
{
    return img.data + static_cast<int64_t>(img.height + row) * img.stride;
}

// The overlap of frames k - 1 and k in both frames' coordinates.
struct overlap_t {
    int32_t width, height;
    panorama_region_t prev, cur;
};

bool overlap_of(const PanoImg& prev, const PanoImg& cur, const panorama_alignment_t& r, overlap_t* o)
{
    // With frames 320 wide and dx = 100 the overlap is 220 wide, from column 100 of the previous
    // frame and column 0 of the current one. With dy = 5 it starts at row 5 of the previous frame,
    // with dy = -5 at row 5 of the current one.
    o->width = prev.width - r.dx;
    o->height = r.dy < 0 ? cur.height + r.dy : prev.height - r.dy;
    o->prev = {&prev, r.dx, max_i(r.dy, 0), o->width, o->height};
    // The region starts at column 0 of the current frame, so a seam column is also a column of
    // frame k; blend_frames and prepare_mask both rely on that.
    o->cur = {&cur, 0, max_i(-r.dy, 0), o->width, o->height};
    // A negative dx, or an overlap wider than the current frame, is refused. The regions are
    // filled in either way, so use them only after a true result.
    return r.dx >= 0 && o->width <= cur.width;
}

// The ramp weights across a seam at column s, for output bytes written from
// frame bytes: `luma` for columns a0 .. a1 - 1 of one row, `chroma` for the
// chroma bytes of the same stretch.
struct general_ramp_t {
    // Half the ramp's width in columns; t runs from -m to m - 1 around the seam.
    int32_t m;
    uint8_t mix(int32_t fresh, int32_t old, int32_t t) const
    {
        // The two weights add up to 4m and 2m rounds to nearest. With m = 8 the new frame has 1/32
        // at t = -8, 17/32 at t = 0 and 31/32 at t = 7. An empty ramp never gets here, so m = 0
        // does not divide by zero.
        return clamp_byte((fresh * (2 * m + 2 * t + 1) + old * (2 * m - 2 * t - 1) + 2 * m) / (4 * m));
    }
    void luma(uint8_t* out, const uint8_t* frame, int32_t a0, int32_t a1, int32_t s) const
    {
        // The output row already holds the earlier frames, so it serves as the old side and is
        // overwritten in place.
        for (int32_t c = a0; c < a1; ++c) out[c] = mix(frame[c], out[c], c - s);
    }
    // Pairs at even bytes of both rows: left of the seam with the pair's own
    // t, from the seam on with t = 0, 2, 4, ...
    void chroma(uint8_t* out_row, int32_t x, const uint8_t* frame, int32_t a0, int32_t a1, int32_t s) const
    {
        // Output and frame offsets are rounded down to even separately, because x + c and c can
        // differ in parity; both bytes of a pair get the same t.
        auto pair = [&](int32_t c, int32_t t) {
            uint8_t* o = out_row + ((x + c) & ~1);
            const uint8_t* f = frame + (c & ~1);
            o[0] = mix(f[0], o[0], t);
            o[1] = mix(f[1], o[1], t);
        };
        // A seam past the stretch (the output ends before the overlap does)
        // leaves only a0 .. a1 - 1 to blend.
        const int32_t left = s < a1 ? s : a1;
        for (int32_t j = 0; j < ((left - a0) + 1) / 2; ++j) pair(a0 + 2 * j, a0 + 2 * j - s);
        // When the stretch ends before the seam, a1 - s is negative and this loop does not run.
        for (int32_t j = 0; j < ((a1 - s) + 1) / 2; ++j) pair(s + 2 * j, 2 * j);
    }
};

// The table form for m = 16, 32 or 64: weights in 1/128 that restart at a0
// on every row (the full 128 rounding raises an unchanged pixel by one).
struct table_ramp_t {
    // 4, 2 or 1 for m = 16, 32 or 64, so the 2m columns of a full ramp span the 128 weight steps.
    int32_t step;  // 128 / (2m)
    void luma(uint8_t* out, const uint8_t* frame, int32_t a0, int32_t a1, int32_t) const
    {
        for (int32_t c = a0; c < a1; ++c) {
            const int32_t i = c - a0;
            // The weights add up to 128. With m = 16 the new frame goes from 1/128 at i = 0 to
            // 125/128 at i = 31. Two inputs of 255 give 256 after the rounding, hence the cap
            // below.
            const int32_t v = (frame[c] * (1 + step * i) + out[c] * (127 - step * i) + 128) >> 7;
            out[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    void chroma(uint8_t* out_row, int32_t x, const uint8_t* frame, int32_t a0, int32_t a1, int32_t) const
    {
        for (int32_t i = 0; i < a1 - a0; ++i) {
            uint8_t* o = out_row + x + a0 + i;
            // Dropping the low bit of i gives bytes i and i + 1 of an even i the same weight: with
            // step 4, bytes 2 and 3 both use 9 and 119. There is no rounding term here, so the
            // result cannot pass 255 and needs no cap.
            const int32_t w = 2 * step * (i >> 1);
            *o = static_cast<uint8_t>((frame[a0 + i] * (1 + w) + *o * (127 - w)) >> 7);
        }
    }
};

// Both blends: frame 0 as it is, then every later frame from its seam on.
template <class Ramp>
int32_t blend_frames(const panorama_core_t* core, const PanoImg* frames, PanoImg* out,
                     const panorama_alignment_t* results, const panorama_seam_t* seams, int32_t top, const Ramp& ramp)
{
    // `top` is the row of frame 0 that becomes output row 0. The frames are painted in order, each
    // over the result of those before it, so the order of this loop matters.
    const int32_t m = core->margin, w_out = out->width, h_out = out->height;
    const PanoImg& first = frames[0];
    const int32_t first_bytes = min_i(first.width, w_out);
    for (int32_t r = 0; r < h_out && top + r < first.height; ++r) {
        std::memcpy(luma_row(*out, r), luma_row(first, top + r), static_cast<size_t>(first_bytes));
        // One chroma row serves two luma rows, so it is copied on even output rows only.
        // Interleaved pairs at half resolution take as many bytes as the luma row.
        if (!(r & 1)) std::memcpy(chroma_row(*out, r >> 1), chroma_row(first, (top + r) >> 1), static_cast<size_t>(first_bytes));
    }
    int32_t x = 0, cy = 0;
    for (int32_t k = 1; k < core->g_nCount; ++k) {
        const PanoImg& frame = frames[k];
        const panorama_alignment_t& res = results[k];
        // Shifts are relative to the previous frame, so position and drift are summed before any
        // `continue`; skipping a frame must not lose its shift for the later ones.
        x += res.dx;
        cy += res.dy;
        // L is the number of this frame's columns that fit in the output, R the end of the overlap
        // with the previous frame, cut to L.
        const int32_t L = min_i(frame.width, w_out - x);
        const int32_t R = min_i(frames[k - 1].width - res.dx, L);
        if (L <= 0) continue;
        for (int32_t r = 0; r < h_out; ++r) {
            // Output row r shows row f of this frame: with top = 5 and a summed drift of 3, output
            // row 0 takes frame row 2.
            const int32_t f = r + top - cy;
            // Seam entries count from the overlap's first row, which is row -dy of this frame when
            // dy is negative. With dy = -5, frame row 5 uses entry 0.
            const int32_t entry = res.dy > 0 ? f : f + res.dy;
            if (f < 0 || f >= frame.height || entry < 0 || entry >= seams[k].length) continue;
            const int32_t s = static_cast<int32_t>(seams[k].path[entry]);
            // The ramp covers m columns each side of the seam, cut to the frame's left edge and to
            // the overlap's end. With m = 16 and R = 220, a seam at 100 blends 84..115 and one at
            // 210 blends 194..219. Holding a1 at a0 or above keeps the stretch from having a
            // negative length.
            const int32_t a0 = max_i(s - m, 0);
            const int32_t a1 = max_i(min_i(s + m, R), a0);
            uint8_t* out_luma = luma_row(*out, r) + x;
            const uint8_t* frame_luma = luma_row(frame, f);
            ramp.luma(out_luma, frame_luma, a0, a1, s);
            // Right of the ramp the frame replaces whatever the output held; left of it the
            // earlier frames stay.
            if (a1 < L) std::memcpy(out_luma + a1, frame_luma + a1, static_cast<size_t>(L - a1));
            if (r & 1) continue;
            uint8_t* out_chroma = chroma_row(*out, r >> 1);
            const uint8_t* frame_chroma = chroma_row(frame, f >> 1);
            ramp.chroma(out_chroma, x, frame_chroma, a0, a1, s);
            // The copy runs to L rounded up to a whole pair, within the row.
            const int32_t from = a1 & ~1;
            const int32_t bytes = min_i((L - from + 1) & ~1, w_out - (x + from));
            if (bytes > 0) std::memcpy(out_chroma + x + from, frame_chroma + from, static_cast<size_t>(bytes));
        }
    }
    return PANO_OK;
}

// Edge bands of m columns on both sides (narrowed until they meet), and the
// part left of the previous seam (plus m), are discouraged.
void prepare_mask(uint8_t* mask, const overlap_t& o, int32_t m, const panorama_seam_t* previous,
                  const panorama_alignment_t& prev_res, const panorama_alignment_t& res)
{
    // b + e stays equal to the overlap's width, so the right band always ends at the row's last
    // column. With width 20 and m = 16 the bands shrink to 10 each and cover the whole row; with
    // width 21 column 10 stays free.
    int32_t b = m, e = o.width - m;
    while (b > e) --b, ++e;
    for (int32_t row = 0; row < o.height; ++row) {
        uint8_t* line = mask + static_cast<int64_t>(row) * o.width;
        if (b > 0) {
            std::memset(line, kDiscouraged, static_cast<size_t>(b));
            std::memset(line + e, kDiscouraged, static_cast<size_t>(b));
        }
    }
    // The first seam has no predecessor; `prev_res` is not read in that case.
    if (!previous) return;
    const int32_t pdy = prev_res.dy, dy = res.dy;
    // Matches rows of the two overlaps through frame k - 1, which both share: entry r0 of the
    // previous seam and row q0 of this mask are the same row of that frame. With pdy = -4 and dy =
    // 10, r0 = 6 and q0 = 0, both row 10 of frame k - 1; with pdy = -10 and dy = 4, r0 = 0 and q0
    // = 6, again row 10.
    const int32_t r0 = pdy < 1 ? max_i(pdy + dy, 0) : max_i(dy, 0);
    const int32_t q0 = dy < 1 ? max_i(-pdy, 0) : max_i(-(pdy + dy), 0);
    for (int32_t i = 0; i < min_i(previous->length - r0, o.height - q0); ++i) {
        // The previous seam is in columns of frame k - 1; subtracting dx moves it into this
        // overlap. Left of it the output still shows older frames, and up to m columns right of it
        // frame k - 1 is still being ramped in, so a new seam there would not join frame k - 1
        // alone.
        const int32_t c = static_cast<int32_t>(previous->path[r0 + i]) - res.dx;
        // A count of zero or less means the previous seam and its ramp end left of this overlap,
        // so the row needs no mask.
        const int32_t n = min_i(c + m + 1, o.width);
        if (n > 0) std::memset(mask + static_cast<int64_t>(q0 + i) * o.width, kDiscouraged, static_cast<size_t>(n));
    }
}

// The sums are taken in 64 bits so that a large offset plus size cannot wrap and pass. `image`
// must not be null; panorama_core_find_seam checks that first.
bool region_inside(const panorama_region_t* r)
{
    const PanoImg* img = r->image;
    return r->x >= 0 && r->y >= 0 && r->width >= 0 && r->height >= 0 &&
           static_cast<int64_t>(r->x) + r->width <= img->width && static_cast<int64_t>(r->y) + r->height <= img->height &&
           pano_img_plane_readable(img, 1);
}

}  // namespace

// Writes each pixel's own cost: the absolute luma difference, or 255 where the mask is set.
// panorama_seam_accumulate then adds the path costs in place.
void panorama_seam_costs_scalar(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int32_t w, uint32_t* out)
{
    for (int32_t x = 0; x < w; ++x) {
        const int32_t d = a[x] - b[x];
        out[x] = static_cast<uint32_t>((d < 0 ? -d : d) | mask[x]);
    }
}

#if TEZ_HAVE_SSE2
void panorama_seam_costs_sse2(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int32_t w, uint32_t* out)
{
    int32_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x));
        // Saturating subtraction leaves zero in one direction and the difference in the other, so
        // OR-ing both gives the absolute difference without widening.
        const __m128i c = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va)), vm);
        const __m128i lo = _mm_unpacklo_epi8(c, zero), hi = _mm_unpackhi_epi8(c, zero);
        __m128i* o = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
    }
    // The scalar form finishes the last 0 to 15 columns, so no load or store passes the end of a
    // row.
    panorama_seam_costs_scalar(a + x, b + x, mask + x, w - x, out + x);
}
#endif

// `above` must already hold accumulated costs. Afterwards row[x] is the cost of the cheapest path
// from the top row to x that moves at most one column per row.
void panorama_seam_accumulate_scalar(const uint32_t* above, uint32_t* row, int32_t w)
{
    for (int32_t x = 0; x < w; ++x) {
        uint32_t best = above[x];
        if (x > 0 && above[x - 1] < best) best = above[x - 1];
        if (x + 1 < w && above[x + 1] < best) best = above[x + 1];
        row[x] += best;
    }
}

#if TEZ_HAVE_SSE2
// The sums stay below 2^31 (at most 255 per row), so signed compares order them.
void panorama_seam_accumulate_sse2(const uint32_t* above, uint32_t* row, int32_t w)
{
    // The vector loop needs four inner columns between the two edge columns, so six is the
    // smallest width at which it runs.
    if (w < 6) {
        panorama_seam_accumulate_scalar(above, row, w);
        return;
    }
    const uint32_t first = min_i(static_cast<int32_t>(above[0]), static_cast<int32_t>(above[1]));
    int32_t x = 1;
    // SSE2 has no 32-bit minimum, so the smaller value is picked with a compare mask.
    auto min4 = [](__m128i p, __m128i q) {
        const __m128i gt = _mm_cmpgt_epi32(p, q);
        return _mm_or_si128(_mm_and_si128(gt, q), _mm_andnot_si128(gt, p));
    };
    // The load at x + 1 reaches above[x + 4], which the loop condition keeps inside the row.
    for (; x + 4 < w; x += 4) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x + 1));
        __m128i* out = reinterpret_cast<__m128i*>(row + x);
        _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), min4(min4(l, c), r)));
    }
    for (; x < w - 1; ++x) {
        uint32_t best = above[x];
        if (above[x - 1] < best) best = above[x - 1];
        if (above[x + 1] < best) best = above[x + 1];
        row[x] += best;
    }
    // The edge columns have two predecessors instead of three and are done apart from the loops.
    row[0] += first;
    row[w - 1] += above[w - 2] < above[w - 1] ? above[w - 2] : above[w - 1];
}
#endif

// Clears every slot, used or not, so the array must be zeroed before panorama_core_prepare_seams,
// whose failure paths call this with only some slots filled.
void panorama_core_free_seams(panorama_seam_t seams[PANO_MAX_FRAMES])
{
    for (int k = 0; k < PANO_MAX_FRAMES; ++k) {
        tez_free(seams[k].path);
        seams[k].path = nullptr;
        seams[k].length = 0;
    }
}

// Finds the cheapest top-to-bottom path by dynamic programming: accumulated costs downwards, then
// a walk back up. `path` needs one entry per region row and `mask` width × height bytes without
// row padding. Neighbouring entries of the result differ by at most one column.
int32_t panorama_core_find_seam(uint32_t* path, const uint8_t* mask, const panorama_region_t* a,
                                const panorama_region_t* b)
{
    if (!path || !mask || !a || !b) return PANO_ERR_NULL;
    if (!a->image || !b->image || a->width != b->width || a->height != b->height) return PANO_ERR_ARGUMENT;
    if (a->width == 0 || a->height == 0) return PANO_ERR_FORMAT;
    // Negative sizes are also refused here, before the size of the cost table is computed.
    if (!region_inside(a) || !region_inside(b)) return PANO_ERR_ARGUMENT;
    const int32_t w = a->width, h = a->height;
    uint32_t* cost = static_cast<uint32_t*>(tez_malloc(static_cast<size_t>(w) * h * sizeof(uint32_t)));
    if (!cost) return PANO_ERR_NOMEM;
    auto at = [&](int32_t x, int32_t y) -> uint32_t& { return cost[static_cast<int64_t>(y) * w + x]; };
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = cost + static_cast<int64_t>(y) * w;
        panorama_seam_costs(luma_row(*a->image, a->y + y) + a->x, luma_row(*b->image, b->y + y) + b->x,
                                   mask + static_cast<int64_t>(y) * w, w, row);
        // Row 0 keeps its plain costs; each later row builds on the finished row above it.
        if (y) panorama_seam_accumulate(row - w, row, w);
    }
    // The strict compare lets the leftmost of equal end columns win.
    int32_t end = 0;
    for (int32_t x = 1; x < w; ++x)
        if (at(x, h - 1) < at(end, h - 1)) end = x;
    path[h - 1] = static_cast<uint32_t>(end);
    for (int32_t y = h - 2; y >= 0; --y) {
        const int32_t c = static_cast<int32_t>(path[y + 1]);
        // On equal costs the path stays in its column, and left wins over right. For costs 7, 5, 5
        // around c it goes straight up; for 4, 5, 4 it goes left.
        uint32_t best = at(c, y);
        int32_t step = 0;
        if (c > 0 && at(c - 1, y) < best) best = at(c - 1, y), step = -1;
        if (c < w - 1 && at(c + 1, y) < best) step = 1;
        path[y] = static_cast<uint32_t>(c + step);
    }
    tez_free(cost);
    return PANO_OK;
}

// Seams are found in frame order because each mask needs the finished seam before it. On success
// the caller owns the paths and frees them with panorama_core_free_seams; on failure they are
// already freed.
int32_t panorama_core_prepare_seams(panorama_core_t* core, const PanoImg* frames, panorama_pyramid_t* pyramids,
                                    const panorama_alignment_t* results, panorama_seam_t seams[PANO_MAX_FRAMES])
{
    for (int32_t k = 1; k < core->g_nCount; ++k) {
        overlap_t o;
        if (!overlap_of(frames[k - 1], frames[k], results[k], &o)) {
            panorama_core_free_seams(seams);
            return PANO_ERR_ARGUMENT;
        }
        if (o.width < 1 || o.height < 1) {
            panorama_core_free_seams(seams);
            return PANO_ERR_FORMAT;
        }
        seams[k].length = o.height;
        seams[k].path = static_cast<uint32_t*>(tez_malloc(static_cast<size_t>(o.height) * sizeof(uint32_t)));
        uint8_t* mask = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(o.width) * o.height, 1));
        int32_t code = seams[k].path && mask ? PANO_OK : PANO_ERR_NOMEM;
        if (code == PANO_OK) {
            prepare_mask(mask, o, core->margin, k >= 2 ? &seams[k - 1] : nullptr, results[k - 1], results[k]);
            code = panorama_core_find_seam(seams[k].path, mask, &o.prev, &o.cur);
        }
        // The mask serves one seam only and is released on success and failure alike.
        tez_free(mask);
        if (code != PANO_OK) {
            panorama_core_free_seams(seams);
            return code;
        }
    }
    if (core->g_nCount >= 1) panorama_core_free_pyramid(&pyramids[core->g_nCount - 1]);
    return PANO_OK;
}

int32_t panorama_core_blend_seams(const panorama_core_t* core, const PanoImg* frames, PanoImg* out,
                                  const panorama_alignment_t* results, const panorama_seam_t* seams, int32_t top)
{
    // With m = 0 the ramp is empty (a0 = a1 = s): the frame starts at its seam.
    return blend_frames(core, frames, out, results, seams, top, general_ramp_t{core->margin});
}

int32_t panorama_core_blend_seams_ramp(const panorama_core_t* core, const PanoImg* frames, PanoImg* out,
                                       const panorama_alignment_t* results, const panorama_seam_t* seams, int32_t top)
{
    const int32_t m = core->margin;
    // For these margins 128 / (2m) is exact and the weights stay within 1..127. Other margins are
    // refused before the output is touched.
    if (m != 16 && m != 32 && m != 64) return PANO_ERR_STATUS;
    return blend_frames(core, frames, out, results, seams, top, table_ramp_t{128 / (2 * m)});
}

namespace {

template <class T>
void reverse_first(T* items, int32_t count)
{
    // Swaps inwards from both ends; counts of 0 and 1 change nothing.
    for (int32_t i = 0, j = count - 1; i < j; ++i, --j) {
        T t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}

// Frames are dropped from the first one whose vertical drift leaves a band
// common to all frames of less than half the height.
void panorama_core_drift_cut(panorama_core_t* core, int32_t* width, int32_t* lo, int32_t* hi)
{
    // lo and hi start at 0, the position of the reference row, and track the lowest and highest
    // summed drift, so height + lo - hi is the number of rows common to all kept frames.
    int32_t w = core->width, cy = 0;
    *lo = *hi = 0;
    for (int32_t k = 0; k < core->g_nCount; ++k) {
        cy += core->results[k].dy;
        const int32_t lo2 = min_i(*lo, cy), hi2 = max_i(*hi, cy);
        // With height 480 and half_height 240, drifts from -100 to 141 leave 239 rows, so frame k
        // and all after it are dropped. lo, hi and the width then still describe the kept frames
        // only.
        if (core->half_height > core->height + lo2 - hi2) {
            core->g_nCount = k;
            core->last_index = k - 1;
            PANO_TRACE("Actual # of image in synthesis is %d. (ignored after)", k);
            break;
        }
        *lo = lo2;
        *hi = hi2;
        w += core->results[k].dx;
    }
    *width = w;
}

int32_t cancelled(panorama_core_t* core)
{
    // The request is used up here, so that it does not also stop the next synthesis.
    core->cancel = 0;
    return PANO_ERR_CANCELLED;
}

}  // namespace

int32_t panorama_core_panorama(panorama_core_t* core, int32_t count, PanoImg* out)
{
    // This comes before the check of `core`: a negative count succeeds without touching anything.
    if (count < 0) return PANO_OK;
    if (!core || count > PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    core->g_nCount = count;
    core->last_index = count - 1;
    PANO_TRACE("start synthesis %d image(s), (size: %dx%d)", count, core->width, core->height);
    for (int32_t k = 0; k < count; ++k)
        if (!core->aligned[k]) return PANO_ERR_FRAME_NOT_READY;
    // Must come before the reversal, while count - 1 is still the last captured frame.
    if (count >= 1) panorama_core_free_pyramid(&core->pyramids[count - 1]);
    // The seam code needs each frame to lie at or right of the one before it. The three arrays are
    // reversed in place and stay so after the call, so an index means a different capture from
    // here on.
    if (!core->order) {
        reverse_first(core->pProject, count);
        reverse_first(core->pyramids, count);
        reverse_first(core->results, count);
    }
    int32_t width = 0, lo = 0, hi = 0;
    // May lower g_nCount, which the seam and blend loops use as their bound; `count` keeps the
    // requested number.
    panorama_core_drift_cut(core, &width, &lo, &hi);
    if (core->g_nCount < 1) {
        PANO_TRACE("Exiting synthesis: pi->g_nCount(%d) < 1", core->g_nCount);
        return PANO_ERR_FORMAT;
    }
    if (core->g_nCount == 1) {
        // The first captured frame, whichever end of the array it is now.
        const int32_t first = core->order ? 0 : count - 1;
        if (first) PANO_TRACE("saving pProject[%d]", first);
        else PANO_TRACE("saving pProject[0]");
        PANO_TRACE("Exiting synthesis: pi->g_nCount(%d) == 1", core->g_nCount);
        if (!out) return PANO_ERR_ARGUMENT;
        // A single frame is cloned as it is, without the cropping to multiples of 16 below.
        return PanoImg_Clone(&core->pProject[first], out);
    }
    // The flag is read before the seams, after them and after the output is created; blending
    // itself does not poll it.
    if (core->cancel) return cancelled(core);
    // Zeroed so that a failure part way through can free every slot.
    panorama_seam_t seams[PANO_MAX_FRAMES] = {};
    if (int32_t code = panorama_core_prepare_seams(core, core->pProject, core->pyramids, core->results, seams)) {
        core->cancel = 0;
        return code;
    }
    int32_t code = PANO_OK;
    // The mask rounds down to a multiple of 16: a width of 1003 becomes 992. With height 480, lo =
    // -3 and hi = 5, h is 472 and the output gets 464 rows.
    const int32_t w_out = width & 0xFFF0, h = core->height + lo - hi;
    if (core->cancel) {
        code = cancelled(core);
    } else if (h < 0 || (h & 0xFFF0) == 0) {
        // Fewer than 16 common rows round down to an empty image.
        code = PANO_ERR_FORMAT;
    } else if (!out || w_out < 1) {
        code = PANO_ERR_ARGUMENT;
    } else if ((code = PanoImg_Create(out, w_out, h & 0xFFF0, PANOIMG_FORMAT_NV12)) != PANO_OK) {
        // Whatever code the creation returned, callers see an allocation failure.
        code = PANO_ERR_NOMEM;
    } else if (core->cancel) {
        code = cancelled(core);
    } else {
        const int32_t m = core->margin;
        // `hi` is passed as the top row: the frame with the largest drift then starts at its own
        // row 0, and no kept frame is asked for a row above its first.
        code = (m == 16 || m == 32 || m == 64)
                   ? panorama_core_blend_seams_ramp(core, core->pProject, out, core->results, seams, hi)
                   : panorama_core_blend_seams(core, core->pProject, out, core->results, seams, hi);
        if (code != PANO_OK) PanoImg_Destroy(out);
    }
    panorama_core_free_seams(seams);
    return code;
}
