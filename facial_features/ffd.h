// The face feature detector: eyes and mouth corners inside a detected face.
// The face box is normalised to a 160 x 160 frame (its corners on (40, 40) and
// (120, 120)), turned into LBP code planes at several block sizes, and each
// landmark's cascade of look-up-table features scans a small search window;
// the largest group of surviving positions gives the landmark.
#ifndef TEZ_FACIAL_FEATURES_FFD_H
#define TEZ_FACIAL_FEATURES_FFD_H

#include <cstdint>

#include "tez.h"

constexpr int32_t FFD_MAX_SLOTS = 26;
constexpr int32_t FFD_FRAME_SIZE = 160;

// Slots of the built-in models.
enum ffd_slot {
    ffd_slot_eye = 0,
    ffd_slot_mirrored_eye = 1,
    ffd_slot_mouth_corner = 2,
    ffd_slot_mirrored_mouth_corner = 3
};
constexpr uint32_t FFD_EYE_MASK = 3u;
constexpr uint32_t FFD_MOUTH_MASK = 12u;

struct ffd_feature_t {
    int32_t pos;   // row * W + column inside the model window
    int32_t pos2;  // the same cell as an offset into the work buffer
    int32_t scale; // code plane read
    const uint8_t* lut;  // 256 entries, 0 or 1
    bool owns_lut;
    int32_t plane_offset;  // scale * W2 * H2 + pos2: the code's offset from a window origin in the planes
};

struct ffd_stage_t {
    int32_t num_features;
    ffd_feature_t* features;
    int32_t* weights;
    int32_t threshold;     // Q10
    int64_t weight_sum;    // sum of the weights, the score's denominator
};

struct ffd_model_t {
    int32_t H, W;
    int32_t anchor_x, anchor_y;
    int32_t y_min, y_max, x_min, x_max;  // landmark range in the 160 x 160 frame
    int32_t scan_y_start, scan_y_end, scan_x_start, scan_x_end;  // window origins, work buffer
    int32_t num_stages;
    ffd_stage_t* stages;
    int32_t min_scale, max_scale;
    int32_t count;
    int32_t num_candidates;  // windows that passed every stage in the last scan, before grouping
    int32_t level;           // relaxation level the last run stopped at (3: more than 10 never survived)
    int32_t prior_x, prior_y;  // the landmark's trained mean place in the 160 x 160 frame
    int32_t group_dx, group_dy;
    int32_t best_x, best_y, best_score;
};

struct ffd_candidate_t {
    int32_t score;
    int32_t x, y;
};

struct ffd_workspace_t {
    uint8_t* warped;        // H2 rows of W2 bytes
    uint8_t** warped_rows;  // row pointers into `warped`
    uint8_t* second;        // a second byte buffer of the same size
    int32_t* integral;      // inclusive sums, H2 x W2
    int32_t* box_sums;      // H2 x W2
    uint8_t* planes;        // (max scale + 1) planes of H2 x W2 codes
    int32_t* labels;        // grouping: a label per candidate
    int32_t* label_sizes;   // grouping: members per label
    int32_t num_planes;
    int32_t W2, H2;
};

// Stage scores of one slot's windows, kept across the relaxation levels of a
// run: a window's scores do not depend on the level, only the thresholds do,
// so a relaxed scan scores only the stages the earlier scans did not reach.
struct ffd_scan_cache_t {
    int32_t* scores;   // windows x max_stages, window index (y - scan_y_start) * columns + x - scan_x_start
    uint8_t* known;    // stages scored so far, per window
    int32_t* grid;     // grouping: the candidate at each window, or -1
    int32_t* parent;   // grouping: union-find links, per candidate
    int32_t* set_label;  // grouping: the label of each set, at its root
    int32_t windows, max_stages;
};

struct ffd_t {
    ffd_model_t* models[FFD_MAX_SLOTS];
    int32_t slot_ids[FFD_MAX_SLOTS];
    ffd_candidate_t* candidates;  // W2 x H2 entries
    uint32_t active_mask;
    int32_t max_scale, min_scale;
    ffd_workspace_t* workspace;
    ffd_scan_cache_t scan_cache;
    int32_t left, top;
    int32_t W2, H2;
    int32_t dst1[2], dst2[2];
    uint32_t prepared_mask;
    int32_t x[FFD_MAX_SLOTS], y[FFD_MAX_SLOTS], confidence[FFD_MAX_SLOTS];
    int32_t shift_x, shift_y, box_scale;  // Q10 face-box adjustment before the warp
    // The point pairs (s1, s2, d1, d2) that the last warp mapped with, after
    // the Foundation's reduction; landmarks are mapped back through them.
    int32_t warp_points[8];
    int32_t image_width, image_height;  // of the last run's plane: results are clamped into it
};

// A detector with the four built-in models, all four slots active and the
// geometry prepared; null when an allocation fails.
ffd_t* ffd_create();
// Runs every active slot on an 8-bit plane of width x height pixels whose
// rows are `stride` bytes apart (0: `width`); corners are two opposite
// face-box corners (x1, y1, x2, y2) mapped to (40, 40) and (120, 120).
// Results go to the per-slot x, y and confidence; the points always lie
// inside the plane (a landmark beyond its border is clamped onto it).
// Fails with tez_err_nomem (and leaves the results) when the geometry for a
// new active mask cannot be allocated, and with tez_err_invalid_argument for
// a plane of no pixels or a stride below its width.
tez_err ffd_run(ffd_t* ffd, const uint8_t* gray, int32_t width, int32_t height, const int32_t corners[4],
                int32_t stride = 0);
// Recomputes the geometry for the active mask; false when an allocation fails
// (the detector then has no workspace until a later preparation succeeds).
bool ffd_prepare(ffd_t* ffd);
void ffd_destroy(ffd_t* ffd);

// Steps 1 to 4 of a run: the adjusted face-box corners (p1, p2; clamped into
// the image only when the box reaches far outside it, see ffd_adjust_face_box),
// the geometry for the active mask, the warped face and its code planes.
tez_err ffd_prepare_frame(ffd_t* ffd, const uint8_t* gray, int32_t width, int32_t height, const int32_t corners[4],
                          tez_point* p1, tez_point* p2, int32_t stride = 0);

// The reduction that the Foundation's uc_scale warp applies before warping:
// both pairs (s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y) move halfway to their
// midpoints while dd^2 of the destination pair is 6000001 or more.
void ffd_reduce_warp_points(int32_t points[8]);

// A work-buffer point of the last run mapped into the image with the
// warp's own mapping, clamped into the image.
void ffd_buffer_to_image(const ffd_t* ffd, int32_t bx, int32_t by, int32_t* x, int32_t* y);

// Internal steps, exposed for the tests.
ffd_model_t* ffd_model_create_mirrored(const ffd_model_t* model);
void ffd_model_destroy(ffd_model_t* model);
void ffd_compute_lbp_planes(ffd_t* ffd);
// One scan of the model's search range at a relaxation level. With a cache
// whose `known` entries were zeroed for this model and these planes, stage
// scores found by earlier levels are reused; the result is the same as
// without it.
void ffd_model_scan(ffd_model_t* model, ffd_candidate_t* candidates, const ffd_workspace_t* ws, int32_t level,
                    ffd_scan_cache_t* cache = nullptr);
// Windows in the model's search range (after the geometry is prepared).
int32_t ffd_model_windows(const ffd_model_t* model);
void ffd_group_candidates(ffd_model_t* model, ffd_candidate_t* candidates, int32_t n, int32_t* labels,
                          int32_t* label_sizes);
// The same grouping for a scan's candidates (in scan order, each at its own
// window of the search range), with the neighbours looked up in a grid of
// the range: linear instead of quadratic in the candidates. False, with the
// candidates and the model untouched, for candidates not in that form.
bool ffd_group_scan_candidates(ffd_model_t* model, ffd_candidate_t* candidates, int32_t n, int32_t* labels,
                               int32_t* label_sizes, ffd_scan_cache_t* cache);
// Bit permutation of a code under a left-right mirror of the neighbourhood.
uint8_t ffd_mirror_code(uint8_t code);

#endif
