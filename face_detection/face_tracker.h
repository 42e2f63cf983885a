// Face tracker: follows faces across preview frames with stable tracking ids.
// Each frame it spends a pixel budget on part of a full search for new faces,
// confirms new faces by local re-detection, follows known faces by template
// matching and smooths their rectangles with Kalman filters.
#ifndef TEZ_FACE_DETECTION_FACE_TRACKER_H
#define TEZ_FACE_DETECTION_FACE_TRACKER_H

#include <cstdint>

#include "tez.h"
#include "face_detection/face_detector_core.h"

#define FACE_TRACKER_MAX_FACES 32
#define FACE_TRACKER_MAX_TRACKS 64
#define FACE_TRACKER_NUM_LEVELS 12
#define FACE_TRACKER_NUM_BUCKETS 4
// 0 and the frame size plus both edges of up to 64 faces.
#define FACE_TRACKER_MAX_BOUNDARIES (2 + 2 * FACE_TRACKER_MAX_TRACKS)
#define FACE_TEMPLATE_PATCH_SIZE 16

// One tracked face as reported for the last frame.
struct face_tracker_face_t {
    tez_rect rect;
    uint16_t confidence;  // the detector's cost-confidence, 0 best .. 1024 worst
    int16_t rip;          // degrees, relative to the frame's rotation
    int16_t rop;          // degrees
    int32_t tracking_id;  // from 1
};

// A 16 x 16 appearance sample of a face and the result of its last match.
struct face_template_t {
    uint8_t* patch;           // owned, patch_size x patch_size bytes
    int32_t patch_size;       // 16; also the smallest side a followed track may have
    int32_t width;            // size of the rectangle the patch was taken from
    int32_t height;
    int32_t match_threshold;  // a match costs less than this
    int32_t matched;
    float dx;                 // displacement of the last match, frame pixels
    float dy;
};

enum face_track_state {
    face_track_state_new = 0,      // found by the scan, not yet confirmed, never reported
    face_track_state_tracked = 1
};

// A lost track has missed at least this many frames; a template miss sets 11.
#define FACE_TRACK_LOST_MISS_COUNT 10
#define FACE_TRACK_TEMPLATE_MISS_COUNT 11

struct face_track_t {
    int32_t state;  // a face_track_state
    int32_t id;     // given at confirmation
    tez_rect rect;  // frame pixels, the measured (unsmoothed) rectangle
    int32_t rop;
    int32_t miss_count;
    uint32_t confidence;
    face_template_t* template_;  // owned by the slot, or null
    int32_t rip;
    // 16 x centre x, 16 x centre y, 8 x width.
    tez_kalmanfilter1d32i filters[3];
};

struct face_tracker_internal_data_t {
    // Incremental scan state: boundary lists of the current frame.
    int32_t num_boundaries;
    int32_t x_boundaries[FACE_TRACKER_MAX_BOUNDARIES];
    int32_t y_boundaries[FACE_TRACKER_MAX_BOUNDARIES];
    // Persisting walk: rotation phase, per-bucket level and cursor.
    int32_t phase;
    int32_t bucket_level[FACE_TRACKER_NUM_BUCKETS];
    tez_point bucket_cursor[FACE_TRACKER_NUM_BUCKETS];
    // Level tables, recomputed on a frame size change.
    int32_t level_window[FACE_TRACKER_NUM_LEVELS];
    int32_t level_window_height[FACE_TRACKER_NUM_LEVELS];
    int32_t level_scale[FACE_TRACKER_NUM_LEVELS];
    // Per-frame parameters and flags.
    int32_t scan_width;
    int32_t scan_height;
    int32_t scan_rotation;
    int16_t scan_rip_range;
    int32_t scan_min_face_size;
    int32_t scan_budget;
    int32_t scan_regions;  // regions charged in this frame
    tez_rect scan_region;
    int32_t bucket;
    int32_t level;
    int32_t level_done;
    int32_t cycle_done;
    int32_t stop;
    int32_t bucket_done[FACE_TRACKER_NUM_BUCKETS];
    int32_t first_phase;  // -1 while unset
    int32_t first_level;  // -1 while unset

    // Tracks.
    int32_t num_tracks;
    face_track_t tracks[FACE_TRACKER_MAX_TRACKS];
    uint32_t id_counter;     // last id given; the next is id_counter + 1
    int32_t incremental_flag;
    int32_t kalman_flag;
    uint32_t frame_count;
    int32_t last_width;
    int32_t last_height;
};

struct face_tracker_t {
    tez_config config;
    int32_t num_faces;
    face_tracker_face_t faces[FACE_TRACKER_MAX_FACES];
    int32_t min_face_size;
    uint32_t max_num_faces;
    face_detector_core_t* fd_core;            // owned
    face_detector_core_result_t core_result;  // last region scan, frame coordinates
    face_tracker_internal_data_t* ft_internal;  // owned
};

// Takes over fd_core on success; on failure returns null and leaves fd_core
// to the caller.
face_tracker_t* face_tracker_create(const tez_config* config, uint32_t max_num_faces,
                                    face_detector_core_t* fd_core);
// Destroys the core, every template and the tracker; null is accepted.
void face_tracker_destroy(face_tracker_t* ft);
// No tracks, ids from 1 again, the scan from its first phase, smoothing on.
tez_err face_tracker_reset(face_tracker_t* ft);

// One preview frame (gray plane). rip_range in degrees either way; returns the
// number of faces reported (also in ft->num_faces) or a negative tez_err.
int32_t face_tracker_run(face_tracker_t* ft, const uint8_t* src_data, int32_t src_w, int32_t src_h,
                         int32_t stride, int32_t rotation, int32_t rip_range, int32_t min_face_size,
                         int32_t max_computable_pixels);

// The faces reported for the last frame; their number goes to *num_faces.
const face_tracker_face_t* face_tracker_get_faces(const face_tracker_t* ft, int32_t* num_faces);

#endif
