// The detector core: an image pyramid, the MLBP map of every level, up to nine
// cascade classifiers per level, grouping of the windows that pass per
// classifier, and the merge of all classifiers' groups into one list of faces.
// The core knows nothing of rotation; callers rotate images and results.
#ifndef TEZ_FACE_DETECTION_FACE_DETECTOR_CORE_H
#define TEZ_FACE_DETECTION_FACE_DETECTOR_CORE_H

#include <cstdint>

#include "face_detection/lut_cascade_classifier.h"
#include "models/face_detection_models.h"
#include "tez.h"

#define FD_MAX_CANDIDATE_MULTIPLIER 4
#define FD_MAX_CLASSIFIERS 9
#define FD_MIN_FACE_SIZE 32
#define FD_SUPPORTED_CLASSIFIER_MASK 61u
// best_confidence of a group removed during the merge.
#define FD_REMOVED_CONFIDENCE 65535

typedef tez_err (*resize_grayimage_func_t)(uint8_t* dst, int32_t dst_w, int32_t dst_h, int32_t dst_stride,
                                           const uint8_t* src, int32_t src_w, int32_t src_h, int32_t src_stride);

// One group of windows of one classifier during a scan. The counters are 64
// bits wide: merged groups pass their counters on to every group they
// overlap, so on busy images the sums outgrow 16 and even 32 bits.
struct face_candidate_t {
    int32_t valid;
    tez_rect rect;          // representative window
    int64_t rect_sum[4];    // sums of left, top, right, bottom of all windows
    int64_t hits;           // windows in the group
    uint16_t best_confidence;
    int16_t rip;            // the classifier's angle; the average after each compaction
    int16_t rop;
    int64_t rip_sum;
    int64_t rip_count;
};

struct face_detector_core_t {
    tez_config config;
    face_detector_core_param_t param;
    uint32_t classifier_mask;       // kinds this core was built for; the default scan mask
    int32_t num_classifiers;
    lut_cascade_classifier_t* lut_classifiers[FD_MAX_CLASSIFIERS];
    uint32_t classifier_types[FD_MAX_CLASSIFIERS];
    image2feature_converter_t* img2feat;
    int32_t num_faces;              // last scan: a count or a negative tez_err
    detected_face_t* faces;         // owned results of the last scan
    uint32_t resize_method;         // 1 bilinear, else nearest neighbour
    resize_grayimage_func_t resize_grayimage;
    const face_cascade_model_t* models;  // the five independent models
    // Owned x coordinates and cost tables of the mirrored classifiers (null for the others).
    uint8_t* mirrored_tables[FD_MAX_CLASSIFIERS];
};

// Builds a core for the face detector layer: nearest-neighbour resampling,
// frontal classifiers always, profile ones when rop_flag has the bit 4.
face_detector_core_t* create_face_detector_core_module(uint32_t rop_flag, uint32_t max_num_faces,
                                                       const tez_config* config);
// face_detector_core_destroy without the null check.
void destroy_face_detector_core_module(face_detector_core_t* self);

// face_detector_core_create with models of the caller's choice (indexed by
// face_cascade_model_id); the library passes its built-in face_cascade_models.
face_detector_core_t* face_detector_core_create(const tez_config* config, uint32_t resize_method,
                                                uint32_t rop_classifier_option, uint32_t max_faces,
                                                const face_cascade_model_t* models);
inline face_detector_core_t* face_detector_core_create_with_models(const tez_config* config, uint32_t resize_method,
                                                                   uint32_t rop_classifier_option, uint32_t max_faces,
                                                                   const face_cascade_model_t* models)
{
    return face_detector_core_create(config, resize_method, rop_classifier_option, max_faces, models);
}

// The code of the mirrored image's pixel: bits 1/4, 8/128 and 16/64 exchanged.
uint8_t mirror_mlbp_code(uint8_t code);
// The left-right mirror of a model's tables: one owned block of N x
// coordinates (31 - x) followed by N cost tables with cost'[c] = cost[m(c)].
// The y coordinates are the model's own. Null when allocation fails.
uint8_t* create_mirrored_tables(const face_cascade_model_t* model);

// Adds one classifier's candidates (level coordinates, level width level_w)
// to its `n` groups and merges and compacts them; returns the new group count.
int32_t collect_face_candidates(face_candidate_t* groups, int32_t n, int32_t capacity,
                                const lut_cascade_result_t* candidates, int16_t rip, int16_t rop, int32_t level_w,
                                int32_t src_w);

// Merges the groups of all classifiers into a new array of at most
// max_num_faces faces that replaces *faces; returns the count or tez_err_nomem.
int32_t merge_face_candidates(face_candidate_t* const* groups, const int32_t* num_groups, int32_t num_classifiers,
                              uint32_t max_num_faces, detected_face_t** faces);

#endif
