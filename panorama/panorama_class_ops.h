// The operations both panorama classes perform alike on their engine record
// (the CPU and the GPU engine share the field names these touch).
#ifndef TEZ_PANORAMA_PANORAMA_CLASS_OPS_H
#define TEZ_PANORAMA_PANORAMA_CLASS_OPS_H

#include "foundation/tez_internal.h"
#include "panorama/pano_krd_core.h"
#include "panorama/panorama_class.h"

namespace pano_class {

constexpr int32_t kMinRatio = 30;
constexpr int32_t kMaxRatio = 95;
constexpr int32_t kCancelRounds = 10;
constexpr uint32_t kCancelSleepMs = 100;

inline int32_t valid_direction(int32_t d) { return d >= PANO_DIR_RIGHT && d <= PANO_DIR_UP ? d : PANO_DIR_NONE; }

// The GPU core has no ratio of its own.
inline void set_core_ratio(panorama_core_t* core, int32_t ratio) { core->ratio = ratio; }
inline void set_core_ratio(PanoCore*, int32_t) {}

// The engine's overlap, image limit and core ratio for a ratio in percent.
template <class E>
void apply_ratio(E* e, int32_t ratio)
{
    e->overlap = static_cast<float>(ratio) / 100.0f;
    const int32_t images = static_cast<int32_t>(2.734f / (1.0f - e->overlap) + 1.5f);
    e->max_images = images < 10 ? images : 10;
    if (e->core) set_core_ratio(e->core, ratio);
}

template <class E>
void get_parameters(E* e, panorama_param_block_t* p)
{
    p->flag = 0;
    p->overlapping_ratio = static_cast<int32_t>(e->overlap * 100.0f);
    p->max_images = e->max_images;
    p->direction = valid_direction(e->direction);
}

// Parameters change only between a reset and the first frame.
template <class E>
tez_err set_parameters(E* e, panorama_param_block_t* block, const panorama_param_block_t* p)
{
    if (e->status != PANO_STATUS_INIT) return tez_err_invalid_status;
    if (p->overlapping_ratio != block->overlapping_ratio) {
        if (p->overlapping_ratio < kMinRatio || p->overlapping_ratio > kMaxRatio) return tez_err_not_supported;
        apply_ratio(e, p->overlapping_ratio);
    }
    if (valid_direction(e->direction) != p->direction) e->direction = valid_direction(p->direction);
    *block = *p;
    return tez_success;
}

// Sets the cancel flags of a capture in progress, then waits up to ten times
// 100 ms for no frame to be in progress and no synthesis to be pending.
template <class E>
int32_t cancel(E* e)
{
    if (e->status == PANO_STATUS_CAPTURING || e->status == PANO_STATUS_CAPTURED) {
        e->cancel = 1;
        if (e->core) e->core->cancel = 1;
    }
    int32_t pending = PANO_OK;
    for (int32_t round = 0; round < kCancelRounds; ++round) {
        if (e->status != PANO_STATUS_CAPTURING && e->status != PANO_STATUS_CAPTURED) return PANO_OK;
        bool processing = false;
        for (int32_t i = 0; i < e->num_frames && i < 10; ++i)
            processing = processing || e->frame_state[i] == PANO_FRAME_PROCESSING;
        if (processing)
            pending = PANO_ERR_FRAME_STATE;
        else if (e->status == PANO_STATUS_CAPTURED)
            pending = PANO_ERR_SYNTHESIS_PENDING;
        else
            return PANO_OK;
        tez_platform_sleep(kCancelSleepMs);
    }
    return pending;
}

// The class's part of a preview result: offset and direction out, the
// offset cleared on a capture, which counts up to max images - 1.
template <class E>
int32_t detect_result(E* e, int32_t result, tez_point* offset, int32_t* direction, int32_t* detected,
                      int32_t max_images)
{
    *offset = {e->offset_x, e->offset_y};
    if (direction) *direction = valid_direction(e->direction);
    if (result == 0) return 0;
    e->offset_x = e->offset_y = 0;
    if (*detected >= max_images - 1) return 0;
    return ++*detected;
}

// Queues the next frame; a code when the engine cannot take one.
template <class E>
int32_t queue_frame(E* e)
{
    if (e->status != PANO_STATUS_INIT && e->status != PANO_STATUS_CAPTURING) return PANO_ERR_STATUS;
    if (e->num_frames >= e->max_images) return PANO_ERR_TOO_MANY_FRAMES;
    e->frame_state[e->num_frames] = PANO_FRAME_QUEUED;
    e->num_frames += 1;
    return PANO_OK;
}

// The expected offset of a later frame stitched without one: the movement
// the overlap ratio leaves, in the panning direction.
inline tez_point default_offset(int32_t direction, int32_t ratio, int32_t w, int32_t h)
{
    const int32_t r = 100 - ratio;
    switch (direction) {
    case PANO_DIR_RIGHT: return {(r * w) / 100, 0};
    case PANO_DIR_LEFT: return {(-w * r) / 100, 0};
    case PANO_DIR_DOWN: return {0, (r * h) / 100};
    default: return {0, (-h * r) / 100};
    }
}

}  // namespace pano_class

#endif
