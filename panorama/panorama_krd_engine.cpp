// The GPU panorama engine.
#include "panorama/panorama_krd_engine.h"

#include <cstdint>
#include <cstring>

#include "foundation/tez_internal.h"
#include "panorama/motion_estimate.h"
#include "panorama/pano_motion_rules.h"
#include "panorama/pano_trace.h"

namespace {

// Measures camera movement on a small luma copy of the preview, decides when to capture, and feeds
// the captured NV12 frames to the GPU core turned so that the pan runs right; synthesis turns the
// result back. The status enforces the order: Init, then Start, then ProcessFrame and StitchFrame
// in alternation, then ProcessSynthesis once the status is CAPTURED. Frame 0 waits in its slot
// until frame 1 arrives, because the direction may still be unknown and a one-frame capture
// returns it unturned. The cancel flag is read before a frame is processed and around the final
// copy.
constexpr int32_t kNoFrames = PANO_ERR_NO_FRAMES;

bool vertical(int32_t d) { return d == PANO_DIR_DOWN || d == PANO_DIR_UP; }

bool nv12_readable(const tez_image* img)
{
    return img && img->data && img->format == tez_image_format_nv12 && tez_image_is_readable(img);
}

// Bilinear 10-bit downscale of the luma; the last row and column have no
// neighbour beyond them.
void downscale_luma(const tez_image* f, uint8_t* dst, int32_t mw, int32_t mh)
{
    // Steps are 22.10 fixed point, rounded down. From 1280 to 192 columns sx is 6826, so column 1
    // reads at 6826: source column 6 with weight 682 of 1024 for column 7.
    const int64_t sx = (static_cast<int64_t>(f->width) << 10) / mw, sy = (static_cast<int64_t>(f->height) << 10) / mh;
    for (int32_t j = 0; j < mh; ++j) {
        const int64_t fy = j * sy;
        int32_t r0 = static_cast<int32_t>(fy >> 10);
        if (r0 >= f->height) r0 = f->height - 1;
        const int32_t r1 = j == mh - 1 || r0 + 1 >= f->height ? r0 : r0 + 1;
        const uint32_t b = static_cast<uint32_t>(fy & 1023);
        const uint8_t* p0 = f->data + static_cast<int64_t>(r0) * f->stride;
        const uint8_t* p1 = f->data + static_cast<int64_t>(r1) * f->stride;
        for (int32_t i = 0; i < mw; ++i) {
            const int64_t fx = i * sx;
            int32_t c0 = static_cast<int32_t>(fx >> 10);
            if (c0 >= f->width) c0 = f->width - 1;
            const int32_t c1 = i == mw - 1 || c0 + 1 >= f->width ? c0 : c0 + 1;
            const uint32_t a = static_cast<uint32_t>(fx & 1023);
            // The two weights multiply to a total of 1 << 20, which the shift takes out again; 255
            // << 20 still fits 32 bits. The result is cut, not rounded: halfway between 100 and
            // 103 gives 101.
            dst[static_cast<int64_t>(j) * mw + i] = static_cast<uint8_t>(
                ((1024 - b) * ((1024 - a) * p0[c0] + a * p0[c1]) + b * ((1024 - a) * p1[c0] + a * p1[c1])) >> 20);
        }
    }
}

// An NV12 record of w × h laid out as the core's device lays out a surface.
int32_t device_image(const PanoCore* core, int32_t w, int32_t h, tez_image* img)
{
    if (!core || !core->device) return -1;
    uint32_t pitch = 0, size = 0;
    // The device decides both the row pitch and the block size, so code using the record must step
    // by stride, not by width.
    if (core->device->GetSurface2DInfo(static_cast<uint32_t>(w), static_cast<uint32_t>(h), KX_FORMAT_NV12, &pitch,
                                       &size))
        return PANO_ERR_ARGUMENT;
    // The caller owns this block and releases it with tez_image_destroy. On failure img is left as
    // it was.
    uint8_t* block = static_cast<uint8_t*>(tez_calloc_aligned(1, size, 4096));
    if (!block) return PANO_ERR_NOMEM;
    *img = {block, size, w, h, tez_image_format_nv12, static_cast<int32_t>(pitch), 0};
    return 0;
}

inline uint8_t* row(const tez_image& img, int32_t r) { return img.data + static_cast<int64_t>(r) * img.stride; }
// The interleaved chroma plane starts at row `height`, two bytes to a pair. With a height of 480,
// pair 3 of chroma row 10 is bytes 6 and 7 of row 490.
inline uint8_t* pair(const tez_image& img, int32_t k, int32_t r) { return row(img, img.height + r) + 2 * k; }

// Quarter turns of NV12 records whose sizes are swapped; chroma pairs move
// on the half-size grid and keep their U, V order.
void turn_clockwise(const tez_image& src, const tez_image& dst)
{
    // Source row y becomes column height - 1 - y, so the top edge ends up on the right and an
    // upward pan becomes a rightward one.
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) row(dst, x)[src.height - 1 - y] = row(src, y)[x];
    const int32_t pw = src.width / 2, ph = src.height / 2;
    for (int32_t r = 0; r < ph; ++r)
        for (int32_t k = 0; k < pw && k < dst.height / 2; ++k)
            if (ph - 1 - r < dst.width / 2) std::memcpy(pair(dst, ph - 1 - r, k), pair(src, k, r), 2);
}

// The exact inverse of turn_clockwise for luma: the right edge goes back to the top. Synthesis
// uses it to restore a vertical panorama.
void turn_counter_clockwise(const tez_image& src, const tez_image& dst)
{
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) row(dst, src.width - 1 - x)[y] = row(src, y)[x];
    const int32_t pw = src.width / 2, ph = src.height / 2;
    for (int32_t r = 0; r < ph; ++r)
        for (int32_t k = 0; k < pw; ++k)
            if (pw - 1 - k < dst.height / 2 && r < dst.width / 2) std::memcpy(pair(dst, r, pw - 1 - k), pair(src, k, r), 2);
}

// Also runs on empty slots: Init calls it on freshly zeroed memory, and Addframe before filling a
// slot.
void free_slot(PanoramaEngine* pe, int32_t i)
{
    tez_image_destroy(&pe->frames[i]);
    pe->frame_present[i] = 0;
}

// Callers compute in 64 bits, so negating INT32_MIN gives 2147483648 and is clamped to INT32_MAX
// instead of overflowing.
int32_t clamp_i32(int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); }

// The offset handed in with frame i (preview pixels, camera movement) as the
// shift of the normalised frame against the one before it, as the CPU path
// scales and turns it: (x, y) right, (-x, y) left, (-y, x) up, (y, x) down.
pano_shift_t expected_shift(const PanoramaEngine* pe, const tez_image* frame, int32_t i)
{
    int64_t x = pe->frame_offsets[i].x, y = pe->frame_offsets[i].y;
    // Multiplying before dividing keeps the precision: an x of 150 on a preview 1000 wide becomes
    // 600 on a frame 4000 wide.
    if (frame->width != pe->frame_width && pe->frame_width > 0 && pe->frame_height > 0) {
        x = x * frame->width / pe->frame_width;
        y = y * frame->height / pe->frame_height;
    }
    // Movement along the pan comes out positive in the first component, movement across it in the
    // second. Left with (-600, 20) and up with (20, -600) both give (600, 20).
    switch (pe->direction) {
    case PANO_DIR_LEFT: return {clamp_i32(-x), clamp_i32(y)};
    case PANO_DIR_UP: return {clamp_i32(-y), clamp_i32(x)};
    case PANO_DIR_DOWN: return {clamp_i32(y), clamp_i32(x)};
    default: return {clamp_i32(x), clamp_i32(y)};
    }
}

}  // namespace

// Serves as first set-up and as reset. It releases what the record holds before overwriting it, so
// the record must be zeroed or initialised earlier. `strict` is not touched and so survives a
// reset.
int32_t PanoramaEngine_Init(PanoramaEngine* pe)
{
    if (!pe) return PANO_ERR_NULL;
    PANO_TRACE("PanoramaEngine_Init() status = %d", pe->status);
    _panoKRDDestroyContext(pe->core);
    pe->core = nullptr;
    // A failure here returns before the fields below are reset, so the caller must not go on using
    // the engine.
    if (int32_t code = _panoKRDCreateDevice(&pe->core)) return code;
    pe->direction = PANO_DIR_NONE;
    pe->status = PANO_STATUS_INIT;
    pe->offset_x = pe->offset_y = 0;
    pe->num_frames = 0;
    pe->overlap = 0.7f;
    pe->tolerance = 0.02f;
    pe->max_images = 10;
    tez_free(pe->motion_prev);
    tez_free(pe->motion_cur);
    pe->motion_prev = pe->motion_cur = nullptr;
    for (int32_t i = 0; i < 10; ++i) {
        free_slot(pe, i);
        pe->frame_offsets[i] = {0, 0};
        pe->frame_state[i] = PANO_FRAME_EMPTY;
    }
    tez_image_destroy(&pe->output);
    tez_image_destroy(&pe->work);
    pe->frame_width = pe->frame_height = 0;
    pe->motion_scale = 1.0f;
    pe->motion_width = pe->motion_height = 0;
    pe->direction_threshold = pe->capture_dx = pe->capture_dy = pe->tolerance_dx = pe->tolerance_dy = 0;
    pe->cancel = 0;
    return 0;
}

int32_t PanoramaEngine_Create(PanoramaEngine** out)
{
    if (!out) return PANO_ERR_NULL;
    // Zeroed memory is required, since Init frees the buffers and images it finds in the record.
    PanoramaEngine* pe = static_cast<PanoramaEngine*>(tez_calloc(1, sizeof(PanoramaEngine)));
    *out = pe;
    if (!pe) return PANO_ERR_NOMEM;
    if (int32_t code = PanoramaEngine_Init(pe)) {
        PanoramaEngine_Destroy(pe);
        *out = nullptr;
        return code;
    }
    pe->strict = 0;
    return 0;
}

// Accepts null and a partly built engine; Create calls it after a failed Init.
void PanoramaEngine_Destroy(PanoramaEngine* pe)
{
    if (!pe) return;
    PANO_TRACE("PanoramaEngine_Destory() status = %d", pe->status);
    _panoKRDDestroyContext(pe->core);
    for (int32_t i = 0; i < 10; ++i) free_slot(pe, i);
    tez_image_destroy(&pe->output);
    tez_image_destroy(&pe->work);
    tez_free(pe->motion_prev);
    tez_free(pe->motion_cur);
    tez_free(pe);
}

int32_t PanoramaEngine_Start(PanoramaEngine* pe, const tez_image* first)
{
    if (!pe || !first || !first->data) return PANO_ERR_NULL;
    if (first->format != tez_image_format_nv12) return PANO_ERR_FORMAT;
    // One Start for each Init: a second capture has to go through Init first.
    if (pe->status != PANO_STATUS_INIT) return PANO_ERR_STATUS;
    if (!nv12_readable(first) || first->width < 1 || first->height < 1) return PANO_ERR_ARGUMENT;
    pe->tolerance = pe->strict ? 0.05f : 0.02f;
    pano_motion::start_capture(pe, first->width, first->height);
    // The motion size was 0 after Init, so start_capture has to run before the buffers are sized
    // from it.
    const size_t bytes = static_cast<size_t>(pe->motion_width) * pe->motion_height;
    tez_free(pe->motion_prev);
    tez_free(pe->motion_cur);
    pe->motion_prev = static_cast<uint8_t*>(tez_malloc(bytes));
    pe->motion_cur = static_cast<uint8_t*>(tez_malloc(bytes));
    if (!pe->motion_prev || !pe->motion_cur) return PANO_ERR_NOMEM;
    // The first frame is the reference that the first ProcessFrame measures against.
    downscale_luma(first, pe->motion_prev, pe->motion_width, pe->motion_height);
    // Set last, so a failed Start leaves INIT and can be repeated; the repeat frees whichever
    // buffer was allocated.
    pe->status = PANO_STATUS_CAPTURING;
    return 0;
}

// Returns a negative code on error, otherwise nonzero when the current position calls for a
// capture.
int32_t PanoramaEngine_ProcessFrame(PanoramaEngine* pe, const tez_image* f)
{
    if (!pe || !f || !f->data) return PANO_ERR_NULL;
    if (f->format != tez_image_format_nv12) return PANO_ERR_FORMAT;
    if (pe->status != PANO_STATUS_CAPTURING) return PANO_ERR_STATUS;
    // StitchFrame lowers max_images when the canvas is full, so this also ends a capture early.
    if (pe->num_frames >= pe->max_images) {
        pe->status = PANO_STATUS_CAPTURED;
        return 0;
    }
    if (!nv12_readable(f) || f->width < 1 || f->height < 1) return PANO_ERR_ARGUMENT;
    downscale_luma(f, pe->motion_cur, pe->motion_width, pe->motion_height);
    int32_t dx = 0, dy = 0;
    // No movement is estimated across a change of preview width. dx and dy stay 0, and this frame
    // becomes the new reference at the new scale.
    if (f->width != pe->frame_width) {
        pe->motion_scale = 1.0f / (static_cast<float>(pe->motion_width) / static_cast<float>(f->width));
        pano_motion::set_thresholds(pe, f->width, f->height);
    } else {
        MotionEstimate(pe->motion_prev, pe->motion_cur, pe->motion_width, pe->motion_height, &dx, &dy);
    }
    // The picture moves against the camera, hence the minus sign. With a 1280-wide preview and a
    // 160-wide motion image the scale is 8, so a dx of -3 adds 24 preview pixels.
    pe->offset_x += static_cast<int32_t>(static_cast<float>(-dx) * pe->motion_scale);
    pe->offset_y += static_cast<int32_t>(static_cast<float>(-dy) * pe->motion_scale);
    // Swapping the pointers makes this frame the next reference without copying it.
    uint8_t* swap = pe->motion_prev;
    pe->motion_prev = pe->motion_cur;
    pe->motion_cur = swap;
    // Has to follow the offset update and precede the decision, which depends on the direction.
    pano_motion::update_direction(pe);
    if (!pe->strict) return pano_motion::capture_now(pe);
    // Strict: within the tolerance on both sides, and little movement across.
    const int64_t x = pe->offset_x, y = pe->offset_y, ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    const int64_t cdx = pe->capture_dx, cdy = pe->capture_dy, tdx = pe->tolerance_dx, tdy = pe->tolerance_dy;
    // Bounds are exclusive and mirrored for left and up. With capture_dx 300, tolerance_dx 50 and
    // tolerance_dy 40, right needs 250 < x < 350 and left -350 < x < -250, both with |y| below 40.
    switch (pe->direction) {
    case PANO_DIR_RIGHT: return cdx - tdx < x && x < cdx + tdx && ay < tdy;
    case PANO_DIR_LEFT: return -(cdx + tdx) < x && x < tdx - cdx && ay < tdy;
    case PANO_DIR_DOWN: return cdy - tdy < y && y < cdy + tdy && ax < tdx;
    case PANO_DIR_UP: return -(cdy + tdy) < y && y < tdy - cdy && ax < tdx;
    default: return 0;
    }
}

int32_t _PanoramaEngine_Addframe(PanoramaEngine* pe, const tez_image* frame, int32_t i)
{
    if (!pe || !frame || i < 0 || i > 9) return PANO_ERR_ARGUMENT;
    if (frame->format != tez_image_format_nv12) return PANO_ERR_FORMAT;
    // Tested here because a failure in device_image below is reported as PANO_ERR_NOMEM whatever
    // its cause.
    if (!pe->core || !pe->core->device) return -1;
    // Releases an earlier frame in this slot, whose block would otherwise be lost when the record
    // is overwritten.
    free_slot(pe, i);
    if (device_image(pe->core, frame->width, frame->height, &pe->frames[i]) != 0 ||
        tez_image_copy(frame, &pe->frames[i]) != tez_success) {
        PANO_TRACE("not enough memory for %dth.", i);
        free_slot(pe, i);
        return PANO_ERR_NOMEM;
    }
    pe->frame_present[i] = 1;
    return 0;
}

// The frame turned and mirrored into `work` so that the capture pans right.
int32_t PanoramaEngine_ProcessInput(PanoramaEngine* pe, const tez_image* frame, int32_t i)
{
    if (!pe || !frame || i < 0 || i > 9) return PANO_ERR_ARGUMENT;
    if (frame->format != tez_image_format_nv12) return PANO_ERR_FORMAT;
    if (!frame->data) return PANO_ERR_NULL;
    // With no direction there is no way to turn the frame, so it is stored as it is and the core
    // gets nothing.
    if (pe->direction == PANO_DIR_NONE) return _PanoramaEngine_Addframe(pe, frame, i);
    const bool turned = vertical(pe->direction);
    const int32_t w = turned ? frame->height : frame->width, h = turned ? frame->width : frame->height;
    // `work` is allocated for frame 0 and reused by later ones, so a later frame of another size
    // is refused below. A 4000x3000 frame panned up needs a `work` of 3000x4000.
    if (i == 0 || !pe->work.data) {
        tez_image_destroy(&pe->work);
        if (int32_t code = device_image(pe->core, w, h, &pe->work)) return code;
    }
    if (pe->work.width != w || pe->work.height != h || !nv12_readable(frame)) return PANO_ERR_ARGUMENT;
    int32_t code = 0;
    // Left is mirrored to run right. Vertical frames are turned clockwise, which makes up run
    // right and down run left, so down is mirrored afterwards. Synthesis undoes these steps in
    // reverse order.
    if (!turned) {
        code = tez_image_copy(frame, &pe->work) == tez_success ? 0 : PANO_ERR_ARGUMENT;
        if (!code && pe->direction == PANO_DIR_LEFT) tez_image_hflip(&pe->work);
    } else {
        turn_clockwise(*frame, pe->work);
        if (pe->direction == PANO_DIR_DOWN) tez_image_hflip(&pe->work);
    }
    if (code) {
        tez_image_destroy(&pe->work);
        return code;
    }
    // Frame 0 has no frame before it, so the core gets no expected shift for it.
    const pano_shift_t expected = expected_shift(pe, frame, i);
    return PanoCore_AddInput(pe->core, &pe->work, i, i ? &expected : nullptr);
}

int32_t PanoramaEngine_ProcessFirstInput(PanoramaEngine* pe, const tez_image* frame)
{
    return PanoramaEngine_ProcessInput(pe, frame, 0);
}

int32_t PanoramaEngine_StitchFrame(PanoramaEngine* pe, const tez_image* frame, int32_t i, const tez_point* offset)
{
    if (!pe) return PANO_ERR_ARGUMENT;
    const bool slot = i >= 0 && i < 10;
    int32_t code = 0;
    if (!frame || !offset)
        code = PANO_ERR_NULL;
    else if (pe->status != PANO_STATUS_INIT && pe->status != PANO_STATUS_CAPTURING)
        code = PANO_ERR_STATUS;
    else if (i < 0 || i >= pe->max_images || !slot)
        code = PANO_ERR_ARGUMENT;
    else if (pe->frame_state[i] != PANO_FRAME_QUEUED)
        code = PANO_ERR_STATUS;
    // A refused call still marks its slot as failed when the index lies inside the array, so
    // synthesis does not count that frame.
    if (code) {
        if (slot) pe->frame_state[i] = PANO_FRAME_FAILED;
        return code;
    }
    pe->frame_state[i] = PANO_FRAME_PROCESSING;
    pe->frame_offsets[i] = *offset;
    if (pe->cancel) {
        pe->frame_state[i] = PANO_FRAME_CANCELLED;
        return PANO_ERR_CANCELLED;
    }
    if (i == 0) {
        code = _PanoramaEngine_Addframe(pe, frame, 0);
    } else {
        // The second frame fixes the direction for the core. The stored frame 0 must go in ahead
        // of it, and its slot is then released because the core has taken its input.
        if (i == 1) {
            PanoCore_Prepare(pe->core, pe->direction, frame->width, frame->height);
            if (!pe->frame_present[0]) {
                code = PANO_ERR_FRAME_STATE;
            } else {
                code = PanoramaEngine_ProcessFirstInput(pe, &pe->frames[0]);
                free_slot(pe, 0);
            }
        }
        // Skipped when frame 0 failed, so that its error is the one returned.
        if (code >= 0) code = PanoramaEngine_ProcessInput(pe, frame, i);
    }
    if (code == PANO_ERR_TOO_MANY_FRAMES) {
        // The canvas is full: the frame is not taken, and neither is any
        // later one, as when a capture has its number of frames.
        pe->frame_state[i] = PANO_FRAME_EMPTY;
        // Frame i is dropped and 0 to i - 1 remain. If i is 6, six frames count, index 6 is now
        // out of range, and the next ProcessFrame sets CAPTURED.
        pe->num_frames = i;
        pe->max_images = i;
        return code;
    }
    if (code < 0) {
        pe->frame_state[i] = code == PANO_ERR_CANCELLED ? PANO_FRAME_CANCELLED : PANO_FRAME_FAILED;
        return code;
    }
    pe->frame_state[i] = PANO_FRAME_DONE;
    return pe->num_frames;
}

int32_t PanoramaEngine_ProcessSynthesis(PanoramaEngine* pe)
{
    PANO_TRACE("ProcessSynthesis()");
    if (!pe) return PANO_ERR_NULL;
    if (pe->status != PANO_STATUS_CAPTURED) {
        pe->status = PANO_STATUS_FAILED;
        return PANO_ERR_STATUS;
    }
    tez_image_destroy(&pe->work);
    int32_t done = 0;
    // Counts finished frames only; failed and cancelled slots do not contribute.
    for (int32_t i = 0; i < pe->num_frames && i < 10; ++i) done += pe->frame_state[i] == PANO_FRAME_DONE;
    if (pe->num_frames < 1 || done == 0) {
        pe->status = PANO_STATUS_FAILED;
        return kNoFrames;
    }
    tez_image_destroy(&pe->output);
    if (done == 1) {
        // The single frame as captured, not turned. Without it the synthesis
        // has failed, as on the CPU path, so that a reset need not wait for it.
        if (!pe->frame_present[0]) {
            // Slot 0 is emptied when the second frame arrives, so a capture whose second frame
            // then failed ends here, with one finished frame but no stored pixels.
            pe->status = PANO_STATUS_FAILED;
            return PANO_ERR_FRAME_STATE;
        }
        const tez_image& f = pe->frames[0];
        if (tez_image_create(&pe->output, f.width, f.height, f.stride, f.format, 0) != tez_success) {
            PANO_TRACE("bitmap create err : %d", PANO_ERR_NOMEM);
            pe->status = PANO_STATUS_FAILED;
            return PANO_ERR_NOMEM;
        }
        tez_image_copy(&f, &pe->output);
        free_slot(pe, 0);
        pe->status = PANO_STATUS_DONE;
        return 0;
    }
    int32_t code = 0;
    tez_image turned{};
    if (pe->cancel) {
        code = PANO_ERR_CANCELLED;
    } else {
        const bool is_vertical = vertical(pe->direction);
        code = _panoKRDCopyResult(pe->core, done, is_vertical ? &turned : &pe->output);
        // The flag may have been set during the copy, so it is read again before the result is
        // turned.
        if (code == 0 && pe->cancel) code = PANO_ERR_CANCELLED;
        if (code == 0 && pe->direction == PANO_DIR_LEFT) tez_image_hflip(&pe->output);
        if (code == 0 && is_vertical) {
            // The mirror is undone before the turn, the reverse of ProcessInput. A 9000x3000
            // result then becomes a 3000x9000 output with a stride of 3000.
            if (pe->direction == PANO_DIR_DOWN) tez_image_hflip(&turned);
            if (tez_image_create(&pe->output, turned.height, turned.width, turned.height, tez_image_format_nv12, 0) !=
                tez_success)
                code = PANO_ERR_NOMEM;
            else
                turn_counter_clockwise(turned, pe->output);
        }
    }
    tez_image_destroy(&turned);
    // A failed or cancelled synthesis leaves no partial panorama in `output`.
    if (code != 0) tez_image_destroy(&pe->output);
    PANO_TRACE("out_img size = %dx%d", pe->output.width, pe->output.height);
    PANO_TRACE("return = %d", code);
    pe->status = code >= 0 ? PANO_STATUS_DONE : code == PANO_ERR_CANCELLED ? PANO_STATUS_CANCELLED : PANO_STATUS_FAILED;
    PANO_TRACE("ProcessSynthesis end pe->status = %d ", pe->status);
    return code;
}
