// Object tracking engine: up to 30 caller-chosen rectangles, one GOTrack
// tracker each, advanced together on every NV12 frame.
#include <cstring>

#include "foundation/tez_engine.h"
#include "object_tracking/tez_object_tracking_internal.h"

static_assert(sizeof(tez_object_tracking_result) == 28, "the result record is 28 bytes");

namespace {

// No name of its own in tez_err; logged as "tez_err_unknown".
constexpr int32_t kIdNotFound = -9;

// Any version is accepted.
const tez_engine_rules kRules = {tez_engine_default_config("TEZ 1.0.1-314 - Object Tracking 1.0.0"),
                                 tez_engine_logs::before_checks, false};

void free_tracker(GOTrack_t* tracker)
{
    GOTrack_Release(tracker);
    tez_free(tracker);
}

void clear_objects(tez_object_tracking_internal* oti)
{
    for (int32_t i = 0; i < oti->count; ++i) free_tracker(oti->trackers[i]);
    std::memset(oti->trackers, 0, sizeof oti->trackers);
    std::memset(oti->ids, 0, sizeof oti->ids);
    oti->count = 0;
}

// An NV12 frame the trackers can read whole: the record covers its geometry,
// including the last chroma pair of an odd width or height, and the frame is
// at least 2 x 2 so that half its size is a box of at least one pixel.
bool nv12_frame_readable(const tez_image* image)
{
    if (!tez_image_is_readable(image) || image->width < 2 || image->height < 2) return false;
    const int64_t stride = image->stride;
    const int64_t last_byte = stride * image->height + stride * ((image->height - 1) / 2) +
                              ((image->width - 1) & ~1) + 1;
    return last_byte < static_cast<int64_t>(image->size);
}

// The frame size the present objects were added on (all share one).
bool matches_objects(const tez_object_tracking_internal* oti, const tez_image* image)
{
    for (int32_t i = 0; i < oti->count; ++i)
        if (oti->trackers[i]->image_width != image->width || oti->trackers[i]->image_height != image->height)
            return false;
    return true;
}

// The rectangle cut to the frame; false when nothing of it is inside.
bool clip_to_frame(const tez_rect& rect, const tez_image* image, tez_rect* clipped)
{
    clipped->left = rect.left < 0 ? 0 : rect.left;
    clipped->top = rect.top < 0 ? 0 : rect.top;
    clipped->right = rect.right > image->width ? image->width : rect.right;
    clipped->bottom = rect.bottom > image->height ? image->height : rect.bottom;
    return clipped->left < clipped->right && clipped->top < clipped->bottom;
}

int32_t next_tracking_id(const tez_object_tracking_internal* oti)
{
    int32_t largest = 0;
    for (int32_t i = 0; i < oti->count; ++i)
        if (oti->ids[i] > largest) largest = oti->ids[i];
    return largest + 1;
}

}  // namespace

TEZ_ENGINE_HANDLE(tez_object_tracking, tez_object_tracking_internal);

tez_err tez_object_tracking_get_default_config(tez_config* config)
{
    return tez_engine_get_default_config(kRules, config);
}

tez_err tez_object_tracking_create(const tez_config* config, tez_object_tracking** handle)
{
    tez_object_tracking_internal* tez_oti;
    TEZ_ENGINE_ALLOCATE(handle, tez_oti,
                        (tez_object_tracking_internal*)tez_malloc(sizeof(tez_object_tracking_internal)));
    tez_engine_partial partial(&tez_oti->pub, tez_object_tracking_destroy);
    config = tez_engine_config(kRules, config);
    if (!tez_engine_config_supported(kRules, config)) TEZ_RAISE(tez_err_not_supported);
    tez_oti->pub.max_supported_num_objects = TEZ_OBJECT_TRACKING_MAX_OBJECTS;
    tez_oti->max_num_objects = TEZ_OBJECT_TRACKING_MAX_OBJECTS;
    return partial.deliver(kRules, config, handle);
}

void tez_object_tracking_destroy(tez_object_tracking* handle)
{
    if (!handle) return;
    tez_object_tracking_internal* oti = tez_internal(handle);
    clear_objects(oti);
    tez_free(oti);
}

tez_err tez_object_tracking_reset(tez_object_tracking* handle)
{
    if (!handle) TEZ_RAISE(tez_err_invalid_argument);
    clear_objects(tez_internal(handle));
    return tez_success;
}

tez_err tez_object_tracking_set_parameters(tez_object_tracking* handle, const tez_object_tracking_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    tez_object_tracking_internal* oti = tez_internal(handle);
    if (params->max_num_objects < 1 || params->max_num_objects > oti->pub.max_supported_num_objects)
        TEZ_RAISE(tez_err_invalid_argument);
    // Objects already present stay, even above a lowered limit.
    oti->max_num_objects = params->max_num_objects;
    return tez_success;
}

tez_err tez_object_tracking_get_parameters(tez_object_tracking* handle, tez_object_tracking_parameters* params)
{
    if (!handle || !params) TEZ_RAISE(tez_err_invalid_argument);
    params->max_num_objects = tez_internal(handle)->max_num_objects;
    return tez_success;
}

tez_err tez_object_tracking_add_object(tez_object_tracking* handle, const tez_image* image, const tez_rect* rect)
{
    if (!handle || !image || !rect || rect->left >= rect->right || rect->top >= rect->bottom)
        TEZ_RAISE(tez_err_invalid_argument);
    if (image->format != tez_image_format_nv12) TEZ_RAISE(tez_err_not_supported);
    tez_object_tracking_internal* oti = tez_internal(handle);
    // The trackers read the whole frame and keep its size; the box must lie inside.
    tez_rect box;
    if (!nv12_frame_readable(image) || !matches_objects(oti, image) || !clip_to_frame(*rect, image, &box))
        TEZ_RAISE(tez_err_invalid_argument);
    if (oti->count >= oti->max_num_objects) TEZ_RAISE(tez_err_out_of_bound);

    GOTrack_t* tracker = static_cast<GOTrack_t*>(tez_calloc(1, sizeof(GOTrack_t)));
    if (!tracker || GOTrack_Init(tracker, image->data, image->width, image->height, image->stride, box.left,
                                 box.top, box.right - box.left, box.bottom - box.top) != 0) {
        free_tracker(tracker);
        TEZ_RAISE(tez_err_nomem);
    }
    const int32_t slot = oti->count;
    oti->trackers[slot] = tracker;
    oti->ids[slot] = next_tracking_id(oti);
    oti->count = slot + 1;
    return tez_success;
}

tez_err tez_object_tracking_remove_object(tez_object_tracking* handle, int32_t tracking_id)
{
    if (!handle || tracking_id < 1) TEZ_RAISE(tez_err_invalid_argument);
    tez_object_tracking_internal* oti = tez_internal(handle);
    int32_t slot = -1;
    for (int32_t i = 0; i < oti->count && slot < 0; ++i)
        if (oti->ids[i] == tracking_id) slot = i;
    if (slot < 0) {
        TEZ_LOG_EXCEPTION(kIdNotFound);
        return static_cast<tez_err>(kIdNotFound);
    }
    if (!oti->trackers[slot]) TEZ_RAISE(tez_err_invalid_status);
    free_tracker(oti->trackers[slot]);
    const int32_t last = oti->count - 1;
    oti->trackers[slot] = oti->trackers[last];
    oti->ids[slot] = oti->ids[last];
    oti->trackers[last] = nullptr;
    oti->ids[last] = 0;
    oti->count = last;
    return tez_success;
}

int32_t tez_object_tracking_run(tez_object_tracking* handle, const tez_image* image,
                                tez_object_tracking_result* results, int32_t max_num_results)
{
    if (!handle || !image || !results || max_num_results < 1) TEZ_RAISE(tez_err_invalid_argument);
    if (image->format != tez_image_format_nv12) TEZ_RAISE(tez_err_not_supported);
    tez_object_tracking_internal* oti = tez_internal(handle);
    // A frame of another size than the objects' would make the trackers read
    // outside it: reject it before any tracker moves.
    if (!nv12_frame_readable(image) || !matches_objects(oti, image)) TEZ_RAISE(tez_err_invalid_argument);

    const int32_t n = oti->count < max_num_results ? oti->count : max_num_results;
    for (int32_t i = 0; i < n; ++i) {
        GOTrack_t* tracker = oti->trackers[i];
        int32_t x = 0, y = 0, w = 0, h = 0;
        const bool stepped =
            GOTrack_Track(tracker, image->data, image->width, image->height, image->stride, &x, &y, &w, &h) == 0;
        tez_object_tracking_result& r = results[i];
        // A failed step has no box this frame, so it does not count as found.
        r.tracked = stepped && tracker->tracked ? 1 : 0;
        r.confidence = r.tracked ? 100 : 0;
        r.tracking_id = oti->ids[i];
        // Right and bottom exclusive, like every tez_rect.
        r.rect.left = x;
        r.rect.top = y;
        r.rect.right = x + w < image->width ? x + w : image->width;
        r.rect.bottom = y + h < image->height ? y + h : image->height;
    }
    return n;
}
