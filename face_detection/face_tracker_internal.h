// Inner operations of the face tracker, shared by its source files and tests.
#ifndef TEZ_FACE_DETECTION_FACE_TRACKER_INTERNAL_H
#define TEZ_FACE_DETECTION_FACE_TRACKER_INTERNAL_H

#include <cstdint>

#include "face_detection/face_tracker.h"

// The twelve pyramid level sizes a full search walks through.
extern const int32_t face_tracker_level_sizes[FACE_TRACKER_NUM_LEVELS];

// tez_err_invalid_status unless the tracker has its core and internal data.
tez_err check_status(const face_tracker_t* self);

// Frees a template and its patch; null is accepted.
void destroy_face_template(face_template_t* templ);
// Frees every slot's template and clears the pointers.
void free_all_face_templates(face_tracker_internal_data_t* data);

// An angle in whole degrees brought into -179..180.
int32_t face_tracker_norm_angle(int32_t a);
// Rotation bucket of an angle in -179..180: 0 for -179..-91 and 180,
// 1 for -90..-1, 2 for 0..89, 3 for 90..179.
int32_t face_tracker_rotation_bucket(int32_t a);
// True when the two rectangles overlap so that five times the overlap
// exceeds either rectangle's area.
bool face_tracker_overlaps_by_fifth(const tez_rect* a, const tez_rect* b);

// Incremental new-face scan.
void update_scan_level_tables(face_tracker_t* ft, int32_t width, int32_t height);
// Steps 1 to 3 of a frame's share: parameters, boundary lists, cleared flags.
void start_incremental_scan(face_tracker_t* ft, int32_t width, int32_t height, int32_t rotation, int32_t rip_range,
                            int32_t min_face_size, int32_t max_computable_pixels);
tez_err detect_new_faces_incrementally(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height,
                                       int32_t stride, int32_t rotation, int32_t rip_range, int32_t min_face_size,
                                       int32_t max_computable_pixels);
int32_t get_next_scan_region(face_tracker_t* ft, int32_t* angle, int32_t* scale, tez_rect* region);
void advance_scan_rotation(face_tracker_t* ft);
// Plans the next region of the current level from *cursor, reading the
// boundary lists of ft: 0 (a region, more to come), 1 (a region or none, the
// level is complete) or 2 (nothing can be planned).
int32_t plan_scan_region(face_tracker_t* ft, tez_rect* out_region, const tez_rect* scan_region, tez_point* cursor,
                         int32_t num_boundaries, int32_t budget, int32_t scale);
int32_t detect_faces_in_rotated_region(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height,
                                       int32_t stride, int32_t rotation, const tez_rect* region, int32_t angle,
                                       int32_t rip_range, int32_t scale);

// Track update and template following.
// The search region of a local detection: `rect` grown by `margin`, clipped
// to the frame, and no side longer than four times the other.
tez_rect local_detection_region(const tez_rect* rect, int32_t margin, int32_t width, int32_t height);
int32_t update_face_tracks(face_tracker_t* ft, const uint8_t* src, int32_t width, int32_t height, int32_t stride);
tez_err create_face_template(face_template_t* templ, const uint8_t* src, int32_t width, int32_t height,
                             int32_t stride, const tez_rect* rect);
tez_err match_face_template(face_template_t* templ, const uint8_t* src, int32_t width, int32_t height,
                            int32_t stride, const tez_rect* search_rect);
void init_face_kalman_filters(tez_kalmanfilter1d32i* filters, const tez_rect* rect);

// The 16 x 16 disc mask of the template statistics and matching.
extern const uint8_t face_template_disc_mask[FACE_TEMPLATE_PATCH_SIZE][FACE_TEMPLATE_PATCH_SIZE];

#endif
