// The CPU panorama engine. Offsets travel in preview pixels; the preview is
// followed on frames scaled to 320 pixels on their long side, and captured
// frames are turned so that the core always sees a horizontal pan.
#include "panorama/panorama_engine.h"

#include <cstring>

#include "panorama/motion_estimate.h"
#include "panorama/pano_composition.h"
#include "panorama/pano_img.h"
#include "panorama/pano_motion_rules.h"
#include "panorama/pano_trace.h"

namespace {

constexpr uintptr_t kPageAlignment = 4096;
constexpr int64_t kOutputSlack = 8192;

bool vertical(int32_t direction) { return direction == PANO_DIR_DOWN || direction == PANO_DIR_UP; }

// The frame's luma scaled into a packed motion frame by the 10-bit bilinear
// rule: the first plane of gray and NV12, the even bytes of YUYV.
int32_t scale_to_motion(const PanoImg* frame, uint8_t* dst, int32_t mw, int32_t mh)
{
    // The distance in bytes between neighbouring luma samples; YUYV puts a chroma byte after each
    // of them. Formats other than these three are refused.
    int32_t step;
    if (frame->format == PANOIMG_FORMAT_GRAY || frame->format == PANOIMG_FORMAT_NV12)
        step = 1;
    else if (frame->format == PANOIMG_FORMAT_YUYV)
        step = 2;
    else
        return PANO_ERR_FORMAT;
    if (!pano_img_plane_readable(frame, step)) return PANO_ERR_ARGUMENT;
    // A frame already at motion size needs no interpolation. Its rows are still copied one by one,
    // because the motion frame is packed and the source may have a longer stride.
    if (frame->width == mw && frame->height == mh) {
        for (int32_t y = 0; y < mh; ++y) {
            const uint8_t* in = frame->data + static_cast<int64_t>(y) * frame->stride;
            for (int32_t x = 0; x < mw; ++x) dst[static_cast<int64_t>(y) * mw + x] = in[x * step];
        }
        return PANO_OK;
    }
    pano_resize_plane_bilinear({frame->data, frame->width, frame->height, frame->stride, step}, dst, mw, mh, mw, true);
    return PANO_OK;
}

// Zeroing leaves the slot as the engine's calloc made it, the state in which init and destroy also
// call this for unused slots.
void free_frame_slot(panorama_engine_t* pe, int32_t i)
{
    PanoImg_Destroy(&pe->frames[i]);
    std::memset(&pe->frames[i], 0, sizeof pe->frames[i]);
    pe->frame_present[i] = 0;
}

// The output's pixels lie inside output_block, so the record is only cleared and the block is what
// gets freed.
void free_output(panorama_engine_t* pe)
{
    std::memset(&pe->output, 0, sizeof pe->output);
    tez_free(pe->output_block);
    pe->output_block = nullptr;
}

// The core's contents are released before the record that holds them is freed.
void free_core(panorama_engine_t* pe)
{
    panorama_core_release(pe->core);
    tez_free(pe->core);
    pe->core = nullptr;
}

// The frame turned or cloned into the core's horizontal orientation, with the
// offset turned alike.
int32_t normalise_frame(const panorama_engine_t* pe, const PanoImg* frame, PanoImg* out, tez_point* offset)
{
    // A horizontal pan is cloned although nothing changes, so the caller can destroy the result in
    // both cases.
    if (!vertical(pe->direction)) return PanoImg_Clone(frame, out);
    if (int32_t code = PanoImg_Create(out, frame->height, frame->width, PANOIMG_FORMAT_NV12)) return code;
    if (int32_t code = PanoImg_RotateCW90(out, frame)) {
        PanoImg_Destroy(out);
        return code;
    }
    // A clockwise quarter turn maps down to left: {0, 300} becomes {-300, 0}, and {0, -300} from
    // an upward pan becomes {300, 0}. Both old values are read before the offset is overwritten.
    const tez_point turned = {-offset->y, offset->x};
    *offset = turned;
    return PANO_OK;
}

// The offset is passed by value, so turning it leaves the engine's frame_offsets as they were. The
// normalised copy lives only for this call and is destroyed whatever the core returns.
int32_t add_normalised(panorama_engine_t* pe, const PanoImg* frame, int32_t index, tez_point offset)
{
    if (!pe || !frame || index < 0 || index >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    if (frame->format != PANOIMG_FORMAT_NV12) return PANO_ERR_FORMAT;
    PanoImg normal{};
    if (int32_t code = normalise_frame(pe, frame, &normal, &offset)) return code;
    int32_t code = panorama_core_add_frame(pe->core, index, &normal, offset.x, offset.y);
    PanoImg_Destroy(&normal);
    return code;
}

// Both end states need panorama_engine_init before another capture, since panorama_engine_start
// accepts only PANO_STATUS_INIT. The code is handed back so that a caller can return it directly.
int32_t synthesis_failed(panorama_engine_t* pe, int32_t code)
{
    pe->status = code == PANO_ERR_CANCELLED ? PANO_STATUS_CANCELLED : PANO_STATUS_FAILED;
    return code;
}

// The composed image kept in a block of its own, 4096-aligned inside it, and
// turned back for a vertical pan.
int32_t keep_output(panorama_engine_t* pe, const PanoImg* image)
{
    // The core's image lies on its side here, so the sizes swap: 3000 x 500 comes out as 500 x
    // 3000. If the rotation fails, the block stays in pe for the caller to free.
    if (vertical(pe->direction)) {
        if (int32_t code = PanoImg_CreateAligned(&pe->output, image->height, image->width, PANOIMG_FORMAT_NV12,
                                                 &pe->output_block))
            return code;
        return PanoImg_RotateCW270(&pe->output, image);
    }
    pe->output_block = static_cast<uint8_t*>(tez_calloc(static_cast<size_t>(image->size + kOutputSlack), 1));
    if (!pe->output_block) return PANO_ERR_NOMEM;
    // Adding 8192 and rounding down lands 4097 to 8192 bytes into the block, so the image still
    // fits in the size plus slack. A block at 0x10010 gives 0x12010, rounded to 0x12000, which is
    // 8176 bytes in.
    uint8_t* data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pe->output_block) + kOutputSlack) &
                                               ~(kPageAlignment - 1));
    std::memcpy(data, image->data, static_cast<size_t>(image->size));
    PANO_TRACE("Original Pointer : 0x%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pe->output_block)));
    return PanoImg_CreateRef(&pe->output, data, image->width, image->height, image->stride, image->format);
}

}  // namespace

// Serves both a zeroed record from create and a used engine on reset, so old allocations are freed
// before their pointers are replaced. Work in progress has to have ended before the call.
int32_t panorama_engine_init(panorama_engine_t* pe)
{
    if (!pe) return PANO_ERR_NULL;
    PANO_TRACE("panorama_engine_init() status = %d", pe->status);
    free_core(pe);
    pe->core = static_cast<panorama_core_t*>(tez_calloc(1, sizeof(panorama_core_t)));
    if (!pe->core) return PANO_ERR_NOMEM;
    pe->core->order = 0xFF;
    // The same default as the overlap of 0.7 below, held in percent by the core and as a fraction
    // by the engine.
    pe->core->ratio = 70;
    pe->direction = PANO_DIR_NONE;
    pe->offset_x = pe->offset_y = 0;
    pe->num_frames = 0;
    pe->status = PANO_STATUS_INIT;
    pe->overlap = 0.7f;
    pe->tolerance = 0.02f;
    pe->max_images = PANO_MAX_FRAMES;
    tez_free(pe->motion_prev);
    tez_free(pe->motion_cur);
    pe->motion_prev = pe->motion_cur = nullptr;
    for (int32_t i = 0; i < PANO_MAX_FRAMES; ++i) {
        free_frame_slot(pe, i);
        pe->frame_offsets[i] = {0, 0};
        pe->frame_state[i] = PANO_FRAME_EMPTY;
    }
    free_output(pe);
    // Zero means that no capture has set a preview size yet; panorama_engine_process_input tests
    // for it before dividing.
    pe->frame_width = pe->frame_height = 0;
    pe->motion_scale = 1.0f;
    pe->motion_width = pe->motion_height = 0;
    pe->direction_threshold = 0;
    pe->capture_dx = pe->capture_dy = pe->tolerance_dx = pe->tolerance_dy = 0;
    pe->cancel = 0;
    return PANO_OK;
}

int32_t panorama_engine_create(panorama_engine_t** out)
{
    if (!out) return PANO_ERR_NULL;
    *out = static_cast<panorama_engine_t*>(tez_calloc(1, sizeof(panorama_engine_t)));
    if (!*out) return PANO_ERR_NOMEM;
    // The caller gets either an initialised engine or null, never one whose init failed.
    if (int32_t code = panorama_engine_init(*out)) {
        panorama_engine_destroy(*out);
        *out = nullptr;
        return code;
    }
    return PANO_OK;
}

// Also ends the life of the pixels that panorama_t::run handed out, as they belong to the output
// block.
void panorama_engine_destroy(panorama_engine_t* pe)
{
    if (!pe) return;
    PANO_TRACE("panorama_engine_Destory() status = %d", pe->status);
    free_core(pe);
    for (int32_t i = 0; i < PANO_MAX_FRAMES; ++i) free_frame_slot(pe, i);
    free_output(pe);
    tez_free(pe->motion_prev);
    tez_free(pe->motion_cur);
    tez_free(pe);
}

// Makes the first captured frame the reference for following the preview: its size sets the motion
// size and thresholds, and its luma fills motion_prev. The status changes last, so after a failure
// the engine is still in PANO_STATUS_INIT and start can be called again.
int32_t panorama_engine_start(panorama_engine_t* pe, const PanoImg* frame)
{
    if (!pe || !frame || !frame->data) return PANO_ERR_NULL;
    if (pe->status != PANO_STATUS_INIT) return PANO_ERR_STATUS;
    if (frame->width < 1 || frame->height < 1) return PANO_ERR_ARGUMENT;
    pe->tolerance = 0.02f;
    // For 1280 x 960 the factor is 320 / 1280 = 0.25, which gives 320 x 240 motion frames and a
    // motion_scale of 4.
    pano_motion::start_capture(pe, frame->width, frame->height);
    const size_t bytes = static_cast<size_t>(pe->motion_width) * pe->motion_height;
    tez_free(pe->motion_prev);
    tez_free(pe->motion_cur);
    pe->motion_prev = static_cast<uint8_t*>(tez_malloc(bytes));
    pe->motion_cur = static_cast<uint8_t*>(tez_malloc(bytes));
    if (!pe->motion_prev || !pe->motion_cur) return PANO_ERR_NOMEM;
    if (int32_t code = scale_to_motion(frame, pe->motion_prev, pe->motion_width, pe->motion_height)) return code;
    pe->status = PANO_STATUS_CAPTURING;
    return PANO_OK;
}

// Adds the shift between this preview frame and the one before to the offset, and returns 1 when a
// capture is due. It does not clear the offset then; pano_class::detect_result does, after copying
// it out.
int32_t panorama_engine_process_frame(panorama_engine_t* pe, const PanoImg* frame)
{
    if (!pe || !frame || !frame->data) return PANO_ERR_NULL;
    if (pe->status != PANO_STATUS_CAPTURING) return PANO_ERR_STATUS;
    // With the image limit reached, the preview closes the capture itself;
    // panorama_engine_finish_capture accepts that state too.
    if (pe->num_frames >= pe->max_images) {
        pe->status = PANO_STATUS_CAPTURED;
        return 0;
    }
    if (!pe->motion_cur &&
        !(pe->motion_cur = static_cast<uint8_t*>(tez_malloc(static_cast<size_t>(pe->motion_width) * pe->motion_height))))
        return PANO_ERR_NOMEM;
    // Scaling goes into motion_cur, so a failure leaves the previous motion frame and the offset
    // intact.
    if (int32_t code = scale_to_motion(frame, pe->motion_cur, pe->motion_width, pe->motion_height)) return code;
    int32_t dx = 0, dy = 0;
    if (frame->width != pe->frame_width) {
        // A preview of another size: thresholds for it, and no shift this time.
        pano_motion::set_thresholds(pe, frame->width, frame->height);
        // The motion size stays as start chose it, so only the factor back to preview pixels
        // changes: 320 against a width of 640 gives 2.
        pe->motion_scale = 1.0f / (static_cast<float>(pe->motion_width) / static_cast<float>(frame->width));
    } else {
        MotionEstimate(pe->motion_prev, pe->motion_cur, pe->motion_width, pe->motion_height, &dx, &dy);
    }
    // The buffers trade places instead of being copied: the frame just scaled is the reference for
    // the next call, even when no shift was estimated from it.
    uint8_t* swap = pe->motion_prev;
    pe->motion_prev = pe->motion_cur;
    pe->motion_cur = swap;
    // The estimated shift is negated and brought to preview pixels: a dx of -5 at a scale of 4
    // adds 20. Fractions are dropped towards zero.
    pe->offset_x += static_cast<int32_t>(static_cast<float>(-dx) * pe->motion_scale);
    pe->offset_y += static_cast<int32_t>(static_cast<float>(-dy) * pe->motion_scale);

    // The direction comes first, since capture_now returns 0 without one. For 1280 x 960 at
    // overlap 0.7 the threshold is 2240 * 2240 / 400 = 12544, the square of 112, so a move of more
    // than 112 pixels decides it. To the right, a capture is then due beyond 384 - 25 = 359
    // pixels.
    pano_motion::update_direction(pe);
    return pano_motion::capture_now(pe);
}

// Keeps the engine's own copy of a frame. The first frame waits here because its turn depends on a
// direction that may be unknown until the second one arrives.
int32_t _panorama_engine_Addframe(panorama_engine_t* pe, const PanoImg* frame, int32_t slot)
{
    if (!pe || !frame || slot < 0 || slot >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    if (frame->format != PANOIMG_FORMAT_NV12) return PANO_ERR_FORMAT;
    free_frame_slot(pe, slot);
    if (PanoImg_Clone(frame, &pe->frames[slot]) != PANO_OK) {
        PANO_TRACE("not enough memory for %dth.", slot);
        free_frame_slot(pe, slot);
        return PANO_ERR_NOMEM;
    }
    pe->frame_present[slot] = 1;
    return PANO_OK;
}

// The first frame is the origin, so it needs no offset from frame_offsets and no scaling.
int32_t panorama_engine_process_first_input(panorama_engine_t* pe, const PanoImg* frame)
{
    return add_normalised(pe, frame, 0, tez_point{0, 0});
}

// Uses the offset that panorama_engine_stitch_frame stored for this index, which therefore has to
// be written before the call.
int32_t panorama_engine_process_input(panorama_engine_t* pe, const PanoImg* frame, int32_t index)
{
    if (!pe || !frame || index < 0 || index >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    tez_point offset = pe->frame_offsets[index];
    // Offsets come in preview pixels; a captured frame of another size scales them.
    if (frame->width != pe->frame_width && pe->frame_width > 0 && pe->frame_height > 0) {
        // An offset of 300 in a 1280 wide preview becomes 300 * 4000 / 1280 = 937 in a 4000 wide
        // capture. The product is formed in 64 bits so that it cannot overflow.
        offset.x = static_cast<int32_t>(static_cast<int64_t>(offset.x) * frame->width / pe->frame_width);
        offset.y = static_cast<int32_t>(static_cast<int64_t>(offset.y) * frame->height / pe->frame_height);
    }
    return add_normalised(pe, frame, index, offset);
}

// Frame 0 is only stored; frame 1 prepares the core and sends frame 0 ahead of itself; later
// frames go straight to the core. A slot moves from queued to processing and ends as done,
// cancelled or failed. Returns the number of queued frames or an error code.
int32_t panorama_engine_stitch_frame(panorama_engine_t* pe, const PanoImg* frame, int32_t i, const tez_point* offset)
{
    if (!pe || !frame || !offset) return PANO_ERR_NULL;
    // Tested before the status, so a frame stopped by a cancel is marked cancelled and not failed.
    if (pe->cancel) {
        if (i >= 0 && i < PANO_MAX_FRAMES) pe->frame_state[i] = PANO_FRAME_CANCELLED;
        return PANO_ERR_CANCELLED;
    }
    // Has to precede the next test, which writes frame_state[i] when it fails.
    if (i < 0 || i >= pe->max_images || i >= PANO_MAX_FRAMES) return PANO_ERR_ARGUMENT;
    if ((pe->status != PANO_STATUS_INIT && pe->status != PANO_STATUS_CAPTURING) ||
        pe->frame_state[i] != PANO_FRAME_QUEUED) {
        pe->frame_state[i] = PANO_FRAME_FAILED;
        return PANO_ERR_STATUS;
    }
    // pano_class::cancel waits while a slot is in this state, so every way out from here must
    // replace it.
    pe->frame_state[i] = PANO_FRAME_PROCESSING;
    pe->frame_offsets[i] = *offset;
    int32_t code = PANO_OK;
    if (i == 0) {
        code = _panorama_engine_Addframe(pe, frame, 0);
    } else {
        if (i == 1) {
            // The core learns the capture's geometry with the second frame;
            // a failed preparation shows up as an unprepared core below.
            const bool turned = vertical(pe->direction);
            // Set for the pans whose offsets point to positive x once normalised: right as it is,
            // and up after the clockwise turn.
            const uint8_t order = pe->direction == PANO_DIR_RIGHT || pe->direction == PANO_DIR_UP;
            // A turned frame swaps width and height, and its stride is given as its new width.
            panorama_core_prepare(pe->core, order, turned ? frame->height : frame->width,
                                  turned ? frame->width : frame->height, turned ? frame->height : frame->stride);
            if (!pe->frame_present[0]) {
                code = PANO_ERR_FRAME_STATE;
            } else {
                code = panorama_engine_process_first_input(pe, &pe->frames[0]);
                // The core has been given frame 0, so the copy goes whatever the code. Synthesis
                // can therefore fall back on it only while no second frame has got this far.
                free_frame_slot(pe, 0);
            }
        }
        if (code == PANO_OK) code = panorama_engine_process_input(pe, frame, i);
    }
    if (code != PANO_OK) {
        pe->frame_state[i] = code == PANO_ERR_CANCELLED ? PANO_FRAME_CANCELLED : PANO_FRAME_FAILED;
        return code;
    }
    pe->frame_state[i] = PANO_FRAME_DONE;
    return pe->num_frames;
}

// Succeeds again on a capture that is already closed; before a start, or after a synthesis, it
// returns PANO_ERR_STATUS.
int32_t panorama_engine_finish_capture(panorama_engine_t* pe)
{
    if (!pe) return PANO_ERR_NULL;
    if (pe->status == PANO_STATUS_CAPTURING) pe->status = PANO_STATUS_CAPTURED;
    return pe->status == PANO_STATUS_CAPTURED ? PANO_OK : PANO_ERR_STATUS;
}

// Composes the finished frames into pe->output. It runs once per capture, because each outcome
// moves the status away from PANO_STATUS_CAPTURED.
int32_t panorama_engine_process_synthesis(panorama_engine_t* pe)
{
    PANO_TRACE("process_synthesis()");
    if (!pe) return PANO_ERR_NULL;
    int32_t done = 0;
    // Failed and cancelled slots are not counted: three queued frames with one failure give 2. The
    // count selects the path below and is what the core receives.
    for (int32_t i = 0; i < pe->num_frames && i < PANO_MAX_FRAMES; ++i) done += pe->frame_state[i] == PANO_FRAME_DONE;
    if (pe->status != PANO_STATUS_CAPTURED || pe->num_frames < 1 || done == 0) {
        pe->status = PANO_STATUS_FAILED;
        return PANO_ERR_STATUS;
    }
    free_output(pe);
    int32_t code = PANO_OK;
    // A single frame needs no composition, and its stored copy was never turned, so it is copied
    // out as it is for either kind of pan.
    if (done == 1) {
        if (!pe->frame_present[0]) return synthesis_failed(pe, PANO_ERR_FRAME_STATE);
        const PanoImg& first = pe->frames[0];
        code = PanoImg_CreateAligned(&pe->output, first.width, first.height, first.format, &pe->output_block);
        if (code != PANO_OK) {
            PANO_TRACE("bitmap create err : %d", code);
            return synthesis_failed(pe, code);
        }
        PanoImg_CopyEx(&pe->output, &first, 0, 0);
        free_frame_slot(pe, 0);
    } else {
        PanoImg image{};
        // The cancel flag can be set while the core works, so it is read before and again after; a
        // result finished too late is dropped.
        if (pe->cancel) {
            code = PANO_ERR_CANCELLED;
        } else {
            code = panorama_core_panorama(pe->core, done, &image);
            if (code == PANO_OK && pe->cancel) code = PANO_ERR_CANCELLED;
            if (code == PANO_OK) code = keep_output(pe, &image);
        }
        PanoImg_Destroy(&image);
        // keep_output can fail after allocating its block, so the output is cleared here as well.
        if (code != PANO_OK) free_output(pe);
    }
    PANO_TRACE("out_img size = %dx%d", pe->output.width, pe->output.height);
    PANO_TRACE("return = %d", code);
    // The status changes only now because pano_class::cancel takes PANO_STATUS_CAPTURED to mean
    // that synthesis is still pending.
    if (code == PANO_OK)
        pe->status = PANO_STATUS_DONE;
    else
        synthesis_failed(pe, code);
    PANO_TRACE("process_synthesis end pe->status = %d ", pe->status);
    return code;
}
