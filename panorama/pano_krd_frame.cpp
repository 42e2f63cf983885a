// The GPU core's per-frame step: the frame is projected and halved on the
// GPU, its shift measured there, and the host cuts a seam through the
// half-size overlap and ramps the frame into the canvas across it.
#include <cstring>

#include "panorama/pano_krd_core.h"

namespace {

// Mask mark and pixel cost in one: a marked pixel costs 255, the same as the largest possible luma
// difference. Marked columns are therefore expensive but not closed, and a path still exists when
// a whole row is marked.
constexpr uint8_t kDiscouraged = 255;

inline int32_t max_i(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }

uint8_t* luma_row(const tez_image& img, int32_t r) { return img.data + static_cast<int64_t>(r) * img.stride; }
// The chroma plane starts right after img.height luma rows, so changing img.height moves where
// this looks. Callers that crop an image must finish their chroma reads before they store the new
// height.
uint8_t* chroma_row(const tez_image& img, int32_t r)
{
    return img.data + static_cast<int64_t>(img.height + r) * img.stride;
}

// Resetting the struct along with the free leaves a null pointer and a zero count, so error paths
// may release a seam and a later frame can release the same slot again.
void release_seam(pano_krd_seam_t* seam)
{
    tez_free(seam->positions);
    *seam = {nullptr, 0};
}

// The ramp weight of the new frame at distance k from the ramp's start
// (0 ... 2m - 1), m the seam margin.
float ramp_weight(int32_t k, int32_t m)
{
    // With m = 4, k = 0 gives 1/16 and k = 7 gives 1 - 3/16 = 13/16, so the frame's share is small
    // at the left end and large at the right. m must not be 0; the blend loops are empty in that
    // case and never get here.
    if (k < m) return static_cast<float>(2 * k + 1) / static_cast<float>(4 * m);
    return 1.0f - static_cast<float>(2 * (2 * m - k) + 1) / static_cast<float>(4 * m);
}

inline uint8_t mix(uint8_t canvas, uint8_t frame, float w)
{
    // The 0.5 turns the truncating cast into rounding: canvas 100 and frame 103 at w = 0.5 give
    // 102.0 and store 102.
    const int32_t v = static_cast<int32_t>(canvas * (1.0f - w) + 0.5f + frame * w);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Projection of the work frame into the newest slot, waited for.
int32_t run_projection(PanoCore* core)
{
    KxDevice* d = core->device;
    KxKernel* k = core->projection_kernel;
    KxIndex* sampler = nullptr;
    KxIndex* input_sampler = nullptr;
    core->projection_sampler->GetIndex(&sampler);
    d->CreateSamplerSurface2DUP(core->input_surface, &input_sampler);
    const float fw = 1.0f / static_cast<float>(core->proj_width), fh = 1.0f / static_cast<float>(core->proj_height);
    // Integer arithmetic throughout, with the width first cut to a multiple of 32: a width of 1280
    // gives 40 * 345 / 10 = 1380 and 40 * 418 / 10 = 1672. Reordering the operations changes the
    // values the kernel gets.
    const int32_t f = (core->proj_width >> 5) * 345 / 10, r = (core->proj_width >> 5) * 418 / 10;
    const int32_t hw = core->proj_width >> 1, hh = core->proj_height >> 1;
    k->SetKernelArg(0, sizeof(KxIndex), sampler);
    k->SetKernelArg(1, sizeof(KxIndex), input_sampler);
    k->SetKernelArg(2, sizeof(KxIndex), core->input_index);
    k->SetKernelArg(3, sizeof(KxIndex), core->projected_indices[core->cur]);
    k->SetKernelArg(4, 4, &fw);
    k->SetKernelArg(5, 4, &fh);
    k->SetKernelArg(6, 4, &f);
    k->SetKernelArg(7, 4, &r);
    k->SetKernelArg(8, 4, &hw);
    k->SetKernelArg(9, 4, &hh);
    int32_t result = d->CreateTask(&core->projection_task);
    KxEvent* event = nullptr;
    if (result) {
        tez_log_error("KxDevice CreateTask error");
    } else if ((result = core->projection_task->AddKernel(k)) != 0) {
        tez_log_error("KxDevice AddKernel error");
    } else if ((result = core->queue->Enqueue(core->projection_task, &event, core->projection_space)) != 0) {
        tez_log_error("KX Enqueue error");
    } else {
        // The wait makes the projected pixels complete before the half-size step reads them, and
        // before the task is destroyed below.
        result = event->Wait(KX_WAIT_FOREVER);
    }
    // Reached on success and on failure alike, so the task kept in the core does not outlive this
    // call.
    d->DestroyTask(&core->projection_task);
    core->queue->DestroyEvent(&event);
    return result;
}

// The half-size gray copy of the newest slot's luma, through a plane surface
// over the NV12 block (the runtime gives both formats one pitch).
int32_t run_half_gray(PanoCore* core)
{
    KxDevice* d = core->device;
    if (!d) return -1;
    tez_image& proj = core->projected[core->cur];
    const tez_image& half = core->half[core->cur];
    KxSurface2DUP* luma = nullptr;
    if (int32_t r = d->CreateSurface2DUP(proj.width, proj.height, KX_FORMAT_PLANE8, proj.data, &luma)) {
        tez_log_error("_panoKRDRunResizeHalfGrayGeneral:: KX CreateSurface2DUP error");
        // Nothing else has been created yet, so this early return has nothing to release. Later
        // failures fall through to the common clean-up.
        return r;
    }
    KxIndex *luma_index = nullptr, *luma_sampler = nullptr, *sampler = nullptr;
    luma->GetIndex(&luma_index);
    d->CreateSamplerSurface2DUP(luma, &luma_sampler);
    core->resize_sampler->GetIndex(&sampler);
    // One thread per 8 x 4 block of the half-size image, rounded up so that partial blocks at the
    // right and bottom get a thread too: 644 x 362 needs 81 x 91 threads.
    const uint32_t tw = static_cast<uint32_t>((half.width + 7) / 8), th = static_cast<uint32_t>((half.height + 3) / 4);
    KxThreadSpace* space = nullptr;
    KxTask* task = nullptr;
    KxEvent* event = nullptr;
    KxKernel* k = core->resize_kernel;
    // The size of one half-size pixel in normalised coordinates.
    const float du = 1.0f / static_cast<float>(half.width), dv = 1.0f / static_cast<float>(half.height);
    int32_t r = d->CreateThreadSpace(tw, th, &space);
    if (r) {
        tez_log_error("_panoKRDResizeHalfGray:: KX CreateThreadSpace error");
    } else {
        k->SetThreadCount(tw * th);
        k->SetKernelArg(0, sizeof(KxIndex), sampler);
        k->SetKernelArg(1, sizeof(KxIndex), luma_sampler);
        k->SetKernelArg(2, sizeof(KxIndex), luma_index);
        k->SetKernelArg(3, sizeof(KxIndex), core->half_indices[core->cur]);
        k->SetKernelArg(4, 4, &du);
        k->SetKernelArg(5, 4, &dv);
        if ((r = d->CreateTask(&task)) != 0)
            tez_log_error("_panoKRDResizeHalfGray:: KxDevice CreateTask error");
        else if ((r = task->AddKernel(k)) != 0)
            tez_log_error("_panoKRDResizeHalfGray:: KxDevice AddKernel error");
        else if ((r = core->queue->Enqueue(task, &event, space)) != 0)
            tez_log_error("KX Enqueue error");
        else
            r = event->Wait(KX_WAIT_FOREVER);
    }
    d->DestroyTask(&task);
    d->DestroyThreadSpace(&space);
    core->queue->DestroyEvent(&event);
    // The surface is only a view over the projected block and lives for this one call; the wait
    // above has to come before it goes.
    d->DestroySurface2DUP(&luma);
    return r;
}

// Frame 0 fills the canvas's left part.
void copy_first_frame(PanoCore* core)
{
    const tez_image& f = core->projected[core->cur];
    tez_image& c = core->canvas;
    // The same byte count serves both planes: an NV12 chroma row holds half as many samples, but
    // two bytes for each.
    const int32_t bytes = min_i(f.width, c.width);
    for (int32_t r = 0; r < f.height && r < c.height; ++r) std::memcpy(luma_row(c, r), luma_row(f, r), bytes);
    for (int32_t r = 0; r < f.height / 2 && r < c.height / 2; ++r) std::memcpy(chroma_row(c, r), chroma_row(f, r), bytes);
}

bool region_inside(const pano_krd_region_t* r)
{
    const tez_image* img = r->image;
    // The sums are widened to 64 bits so that a large offset plus a size cannot wrap and pass.
    // Negative sizes are not caught here; the caller rejects them first.
    return r->x >= 0 && r->y >= 0 && static_cast<int64_t>(r->x) + r->width <= img->width &&
           static_cast<int64_t>(r->y) + r->height <= img->height && img->data && img->stride >= img->width;
}

}  // namespace

// Finds the cheapest top-to-bottom path by dynamic programming: each cell holds its own cost plus
// the best of the three cells above, and the path is then read back from the bottom row. seam must
// have room for a->height entries, mask holds width * height bytes without padding, and the
// columns returned are relative to the regions' left edge.
int32_t _panoKRDFindSeam(int32_t* seam, const uint8_t* mask, const pano_krd_region_t* a, const pano_krd_region_t* b)
{
    if (!seam || !mask || !a || !b) return PANO_ERR_NULL;
    if (!a->image || !b->image || a->width != b->width || a->height != b->height) return PANO_ERR_ARGUMENT;
    if (a->width == 0 || a->height == 0) return PANO_ERR_FORMAT;
    if (a->width < 0 || a->height < 0 || !region_inside(a) || !region_inside(b)) return PANO_ERR_ARGUMENT;
    const int32_t w = a->width, h = a->height;
    const size_t n = static_cast<size_t>(w) * h;
    uint32_t* cost = static_cast<uint32_t*>(tez_malloc(n * sizeof(uint32_t)));
    int8_t* steps = static_cast<int8_t*>(tez_malloc(n));
    if (!cost || !steps) {
        tez_free(cost);
        tez_free(steps);
        return PANO_ERR_NOMEM;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* pa = luma_row(*a->image, a->y + y) + a->x;
        const uint8_t* pb = luma_row(*b->image, b->y + y) + b->x;
        const uint8_t* pm = mask + static_cast<int64_t>(y) * w;
        uint32_t* row = cost + static_cast<int64_t>(y) * w;
        const uint32_t* above = row - w;
        int8_t* step = steps + static_cast<int64_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t d = pa[x] - pb[x];
            // The mark replaces the luma difference instead of adding to it, so a marked pixel
            // costs 255 even where the two images agree.
            row[x] = pm[x] ? kDiscouraged : static_cast<uint32_t>(d < 0 ? -d : d);
            step[x] = 0;
            // The top row has no row above it, so its costs stand alone and its steps stay 0.
            if (y == 0) continue;
            // Ties go straight down, then to the left.
            uint32_t best = above[x];
            // The strict comparisons set the order of preference: with 3, 5, 3 above, the left
            // cell wins, and with 3, 3, 3 the path goes straight.
            if (x > 0 && above[x - 1] < best) best = above[x - 1], step[x] = -1;
            if (x + 1 < w && above[x + 1] < best) best = above[x + 1], step[x] = 1;
            row[x] += best;
        }
    }
    const uint32_t* last = cost + static_cast<int64_t>(h - 1) * w;
    // Equal totals in the bottom row go to the leftmost column.
    int32_t c = 0;
    for (int32_t x = 1; x < w; ++x)
        if (last[x] < last[c]) c = x;
    for (int32_t y = h - 1; y >= 0; --y) {
        seam[y] = c;
        // The step stored at the current cell leads to the column in the row above, so
        // neighbouring entries differ by at most one.
        c += steps[static_cast<int64_t>(y) * w + c];
    }
    tez_free(cost);
    tez_free(steps);
    return PANO_OK;
}

// Builds the seam between the previous and the newest frame, found at half size and stored at full
// resolution in the newest frame's columns. It needs shifts[cur] measured and both half-size
// images ready. On failure the newest slot holds no seam, while the previous slot's is untouched.
int32_t _panoKRDPrepareSeamMasks(PanoCore* core)
{
    const pano_shift_t shift = core->shifts[core->cur];
    // Right-shifting rounds a negative shift down: dy = -5 gives -3, not -2. The row count below
    // and the expansion at the end have to cope with that.
    const int32_t dx2 = shift.dx >> 1, dy2 = shift.dy >> 1;
    const tez_image& P = core->half[core->prev];
    const tez_image& C = core->half[core->cur];
    const int32_t ow = P.width - dx2;
    const int32_t oh = (dy2 < 0 ? C.height : P.height) - (dy2 < 0 ? -dy2 : dy2);
    pano_krd_seam_t* seam = &core->seams[core->cur];
    release_seam(seam);
    if (ow < 1 || oh < 1 || dx2 < 0) return -1;
    // Both regions show the same scene. At a half width of 320 and dx2 = 100, columns 100 to 319
    // of the previous frame match columns 0 to 219 of the newest. A positive dy2 skips rows at the
    // top of the previous frame, a negative one at the top of the newest.
    const pano_krd_region_t pr = {&P, dx2, max_i(dy2, 0), ow, oh}, cr = {&C, 0, max_i(-dy2, 0), ow, oh};
    seam->positions = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(oh), sizeof(int32_t)));
    uint8_t* mask = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(ow) * oh, 1));
    if (!seam->positions || !mask) {
        tez_free(mask);
        release_seam(seam);
        return PANO_ERR_NOMEM;
    }
    seam->count = oh;
    // Bands of m columns on both sides, narrowed until they meet.
    const int32_t m0 = core->seam_margin >> 1;
    // m + r stays equal to ow while the bands shrink. With m0 = 16 and ow = 20 they stop at m = r
    // = 10, which marks the whole row at equal cost.
    int32_t m = m0, r = ow - m;
    while (m > r) --m, ++r;
    for (int32_t row = 0; row < oh && m > 0; ++row) {
        std::memset(mask + static_cast<int64_t>(row) * ow, kDiscouraged, static_cast<size_t>(m));
        std::memset(mask + static_cast<int64_t>(row) * ow + r, kDiscouraged, static_cast<size_t>(m));
    }
    // The new seam stays right of the previous one (full-resolution entries,
    // every second one taken).
    const pano_krd_seam_t& previous = core->seams[core->prev];
    const int32_t pdy2 = core->shifts[core->prev].dy >> 1;
    const int32_t s0 = pdy2 >= 1 ? max_i(dy2, 0) : max_i(pdy2 + dy2, 0);
    const int32_t r0 = dy2 < 1 ? max_i(-pdy2, 0) : max_i(-(pdy2 + dy2), 0);
    const int32_t r_end = r0 + min_i(oh - r0, (previous.count >> 1) - s0);
    for (int32_t row = r0, j = 0; row < r_end; ++row, ++j) {
        const int32_t at = s0 + 1 + 2 * j;
        // The seam is sampled at odd entries, so the index is checked against the count before
        // each read.
        if (!previous.positions || at >= previous.count) break;
        // From the previous frame's full-resolution column to the newest frame's half-size one:
        // position 700 with dx2 = 250 gives 350 - 250 = 100, and m0 = 16 then marks columns 0 to
        // 116. Left of its seam the previous frame was not copied to the canvas, so a cut there
        // would be matched against pixels the canvas does not show.
        const int32_t x = (previous.positions[at] >> 1) - dx2;
        const int32_t n = min_i(x + m0 + 1, ow);
        if (n > 0) std::memset(mask + static_cast<int64_t>(row) * ow, kDiscouraged, static_cast<size_t>(n));
    }
    const int32_t found = _panoKRDFindSeam(seam->positions, mask, &pr, &cr);
    tez_free(mask);
    if (found != PANO_OK) {
        release_seam(seam);
        return -1;
    }
    // To full resolution: each half entry twice, the rows between averaged.
    const int32_t ohh = shift.dy < 0 ? core->projected[core->cur].height + shift.dy
                                     : core->projected[core->prev].height - shift.dy;
    if (ohh < 1) {
        release_seam(seam);
        return -1;
    }
    // For 720-row frames with 360 half rows, dy = 5 gives oh = 358 and ohh = 715, one less than
    // twice oh, so the first entry is written once. dy = -5 gives oh = 357 and ohh = 715, one
    // more, so the last entry is repeated.
    int32_t* full = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(ohh), sizeof(int32_t)));
    if (!full) {
        release_seam(seam);
        return PANO_ERR_NOMEM;
    }
    const int32_t* S = seam->positions;
    int32_t n = 0;
    auto put = [&](int32_t v) {
        // Entries beyond ohh are dropped, which keeps the expansion inside the block whatever the
        // rounding.
        if (n < ohh) full[n++] = v;
    };
    put(2 * S[0]);
    if (ohh >= 2 * oh) put(2 * S[0]);
    for (int32_t k = 1; k < oh; ++k) {
        put(S[k] + S[k - 1]);
        put(2 * S[k]);
    }
    if (ohh > 2 * oh) put(2 * S[oh - 1]);
    release_seam(seam);
    *seam = {full, ohh};
    return 0;
}

// Adds the shift to the running canvas position, narrows the common row range, then writes the
// frame row by row: canvas kept left of the ramp, mixed within it, frame copied right of it. Call
// it once per accepted frame, since a repeat would add the shift again.
int32_t _panoKRDBlendIntoCanvas(PanoCore* core, const pano_krd_seam_t* seam, int32_t i)
{
    tez_image& canvas = core->canvas;
    const int32_t H = canvas.height, m = core->seam_margin;
    const pano_shift_t shift = core->shifts[core->cur];
    const tez_image& Fc = core->projected[core->cur];
    const tez_image& Fp = core->projected[core->prev];
    if (i == 1) {
        core->valid_top = 0;
        core->valid_bottom = H;
    }
    core->canvas_x += shift.dx;
    core->canvas_y += shift.dy;
    const int32_t X = core->canvas_x, Y = core->canvas_y;
    // One frame can tighten just one end. With H = 720, Y = 12 raises the top to 12, and a later Y
    // = -8 lowers the bottom to 712.
    if (core->valid_top < Y)
        core->valid_top = Y;
    else if (Y < core->valid_bottom - H)
        core->valid_bottom = H + Y;
    const int32_t ww = min_i(canvas.width - X, Fc.width);
    if (ww <= 0 || X < 0) return 0;
    // The ramp must end where the previous frame does; beyond it there is nothing from that frame
    // to mix with.
    const int32_t ob = min_i(ww, Fp.width - shift.dx);
    for (int32_t r = 0; r < H; ++r) {
        // fr is the row in the newest frame, s the row in the seam. With a negative dy the overlap
        // starts at frame row -dy, and that row maps to seam entry 0.
        const int32_t fr = r - Y, s = fr + min_i(shift.dy, 0);
        if (s >= seam->count) break;
        if (s < 0 || fr < 0 || fr >= Fc.height) continue;
        const int32_t sx = seam->positions[s];
        // Taking the maximum with a keeps b from falling below it, so a seam near the overlap's
        // end shortens or drops the ramp but never yields a negative length.
        const int32_t a = max_i(sx - m, 0), b = max_i(min_i(sx + m, ob), a);
        uint8_t* cl = luma_row(canvas, r) + X;
        const uint8_t* fl = luma_row(Fc, fr);
        for (int32_t c = a; c < b; ++c) cl[c] = mix(cl[c], fl[c], ramp_weight(m + c - sx, m));
        if (b < ww) std::memcpy(cl + b, fl + b, static_cast<size_t>(ww - b));
        // One chroma row serves two luma rows, so it is written on even canvas rows only.
        if (r & 1) continue;
        uint8_t* cc = chroma_row(canvas, r / 2);
        const uint8_t* fc = chroma_row(Fc, fr >> 1);
        for (int32_t c = a; c < b; c += 2) {
            const float w = ramp_weight(m + c - sx, m);
            // Both offsets are rounded down to even so that the two chroma components stay in
            // their places when X is odd: X = 101 and c = 4 mix canvas pair 104 with frame pair 4.
            uint8_t* pair = cc + ((X + c) & ~1);
            const uint8_t* from = fc + (c & ~1);
            pair[0] = mix(pair[0], from[0], w);
            pair[1] = mix(pair[1], from[1], w);
        }
        // From b rounded down to a pair, to the frame's end rounded up to one,
        // within the canvas row.
        const int32_t to = (X + b) & ~1, from = b & ~1;
        // With X = 101, b = 117 and ww = 640, the copy goes from frame byte 116 to canvas byte
        // 218, and the 523 remaining bytes become 524.
        const int32_t bytes = min_i((ww - b) + ((ww - b) & 1), canvas.width - to);
        if (bytes > 0 && from + bytes <= Fc.stride) std::memcpy(cc + to, fc + from, static_cast<size_t>(bytes));
    }
    return 0;
}

// No row covered by every frame leaves nothing to crop: PANO_ERR_FORMAT. So
// do frames of fewer than 16 rows across the pan, which the CPU path cannot
// compose either: both paths give one answer for the same frames.
constexpr int32_t kMinComposedRows = 16;

int32_t _panoKRDCopyResult(PanoCore* core, int32_t n, tez_image* out)
{
    // A negative n returns success before the pointers are looked at, and leaves out untouched.
    if (n < 0) return 0;
    if (!core || !out || !core->canvas.data) return PANO_ERR_NULL;
    if (core->proj_height < kMinComposedRows) return PANO_ERR_FORMAT;
    tez_image& c = core->canvas;
    const int32_t width = min_i(core->canvas_x + core->proj_width, c.stride) & ~1;
    const int32_t top = (core->valid_top + 1) & ~1;
    // The 1 taken off makes up for rounding the top up: rows 13 to 712 become top 14 and height
    // 698, ending at 712. Even values keep luma and chroma rows paired.
    const int32_t height = (core->valid_bottom - core->valid_top - 1) & ~1;
    if (width < 2 || height < 2 || top < 0 || top + height > c.height) return PANO_ERR_FORMAT;
    uint8_t* base = c.data;
    for (int32_t r = 0; r < height; ++r)
        std::memmove(base + static_cast<int64_t>(r) * width, luma_row(c, top + r), static_cast<size_t>(width));
    uint8_t* chroma = base + static_cast<int64_t>(height) * width;
    for (int32_t r = 0; r < height / 2; ++r)
        std::memmove(chroma + static_cast<int64_t>(r) * width, chroma_row(c, top / 2 + r), static_cast<size_t>(width));
    // The new size goes in after both loops, because chroma_row works from the old height and
    // stride.
    c.width = width;
    c.height = height;
    c.stride = width;
    *out = c;
    // Clearing the core's copy leaves one owner, and a second call then stops at the null data
    // check.
    std::memset(&c, 0, sizeof c);  // the block is the output's now
    return 0;
}

namespace {

// Whether frame i at its measured shift lies inside the canvas and keeps at
// least half of its rows common to every frame (the CPU path's composition
// drops the frames from the first one that drifts further).
bool fits_canvas(const PanoCore* core, pano_shift_t shift, int32_t i)
{
    const int64_t x = static_cast<int64_t>(core->canvas_x) + shift.dx, y = static_cast<int64_t>(core->canvas_y) + shift.dy;
    if (x < 0 || x + core->proj_width > core->canvas.width) return false;
    const int64_t h = core->canvas.height;
    // The blend sets the row range only when it handles frame 1, so that frame is tested against
    // the full canvas height.
    const int64_t top = i == 1 ? 0 : core->valid_top, bottom = i == 1 ? h : core->valid_bottom;
    const int64_t common = (bottom < h + y ? bottom : h + y) - (top > y ? top : y);
    // With both heights at 720, y = 400 on a fresh range leaves 320 common rows, under 360, and
    // the frame is refused; y = -360 leaves exactly 360 and passes.
    return common >= (core->proj_height >> 1);
}

}  // namespace

// Runs one frame through the two-slot ring: even frames use slot 0, odd ones slot 1. Frames must
// come in order from 0, which sets up the memories and the first slot.
int32_t PanoCore_AddInput(PanoCore* core, const tez_image* work, int32_t i, const pano_shift_t* expected)
{
    if (!core || !work || i < 0 || i > 9) return PANO_ERR_ARGUMENT;
    if (core->cancel) return PANO_ERR_CANCELLED;
    if (!core->kernels_ready) return PANO_ERR_CORE_NOT_PREPARED;
    if (i == 0) {
        core->cur = 0;
        core->prev = 1;
        if (int32_t r = _panoInitializeMemories(core, work)) return r;
    }
    int32_t r = run_projection(core);
    if (r < 0) {
        tez_log_error("PanoCore_AddInput_Error_Exit\n");
        return r;
    }
    if ((r = run_half_gray(core)) < 0) return r;
    if (i == 0) {
        if ((r = _panoKRDRunHorizontalProfiler(core)) < 0) return r;
        pano_krd_seam_t* seam = &core->seams[core->cur];
        release_seam(seam);
        // An all-zero seam says that frame 0 owns its columns from the left edge on, so frame 1
        // can treat it like a real previous seam.
        seam->positions = static_cast<int32_t*>(tez_calloc(static_cast<size_t>(core->proj_height), sizeof(int32_t)));
        if (!seam->positions) return PANO_ERR_NOMEM;
        seam->count = core->proj_height;
        copy_first_frame(core);
        core->shifts[core->cur] = {0, 0};
    } else {
        // The newest slot's shift, seam and pixels belong to frame i - 2, which
        // is no longer needed: a frame that is not taken leaves the capture as
        // it was.
        pano_shift_t* shift = &core->shifts[core->cur];
        if ((r = _panoKRDRun1DAlignment(core, shift, expected)) < 0) return r;
        // This search works over the columns shared at shift->dx, so the horizontal result has to
        // be in place first.
        if ((r = _panoKRDRunVertical1DAlignment(core, shift, expected)) < 0) return r;
        if (!fits_canvas(core, *shift, i)) return PANO_ERR_TOO_MANY_FRAMES;
        if ((r = _panoKRDPrepareSeamMasks(core)) < 0) return r;
        // Last on purpose: the canvas and its position change here, after the steps that can
        // refuse the frame.
        if ((r = _panoKRDBlendIntoCanvas(core, &core->seams[core->cur], i)) < 0) return r;
    }
    // The slots swap only after success, so after an early return the next call writes to the same
    // slot and still compares with the last accepted frame.
    core->cur ^= 1;
    core->prev ^= 1;
    return 0;
}
