// The face recognition handle and the recognizer behind it: normalizer,
// feature analyzer, database and the per-face or per-track working records.
#ifndef TEZ_FACE_RECOGNITION_INTERNAL_H
#define TEZ_FACE_RECOGNITION_INTERNAL_H

#include "face_recognition/face_feature_analyzer.h"
#include "face_recognition/face_feature_database.h"
#include "face_recognition/face_normalizer.h"
#include "tez.h"

// Bounds the track slots, the faces handled in one preview call and the results stored in the
// handle.
#define FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE 30
// Deciding by equal history needs all of these entries to name the same known person.
#define FR_HISTORY_LENGTH 5
#define FR_MAX_FACES_IN_DATABASE 300
// Published to callers as a limit; the arrays for faces and tracks are sized by the larger 30.
#define FR_MAX_SUPPORTED_FACES_PER_FRAME 5

// Track states.
#define FR_TRACK_NEW 0
// Left alone by preview recognition while the decision stands, though the track still counts
// against the frame's budget.
#define FR_TRACK_DECIDED 2
// Recognized without a decision; the track is paused once undecided_count reaches 5.
#define FR_TRACK_UNDECIDED 3

// One track's working record. It stays in its slot while the face keeps its tracking id, even if
// the order of faces changes between frames.
struct tracking_info_t {
    face_feature_data_t feature_data;  // feature: this slot's place in the recognizer's block
    int32_t tracking_id;
    // A ring that runs in parallel with similarity_history: the same index holds the person and
    // the similarity of one recognition.
    int32_t person_history[FR_HISTORY_LENGTH];
    int32_t similarity_history[FR_HISTORY_LENGTH];
    // During a preview run this is the entry just written; after the run it moves on to the next
    // one to write, modulo 5.
    int32_t history_index;
    int32_t decided_person;
    // Goes back to 0 on a decision or when a paused track may be tried again.
    int32_t undecided_count;
    int32_t candidate_person;
    int32_t run_person;
    // Number of recognitions in a row with the same candidate_person, run_person; a change of
    // candidate sets it to 1.
    int32_t run_length;
    int32_t state;
};

struct recognize_info_t {
    tracking_info_t tracking_info[FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE];
    int32_t track_order[FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE];  // slot of each face of the last frame; -1 unused
    int32_t num_tracks;
};

struct face_recognizer_parameters_t {
    uint32_t max_num_faces_per_frame;
};

struct face_recognizer_t {
    tez_config config;
    face_normalizer_t* normalizer;
    face_feature_analyzer_internal_t* feature_comparer;
    face_feature_database_t* feature_database;
    recognize_info_t recognize_info;
    face_recognizer_parameters_t params;
    uint8_t* tracking_features;  // 30 features, one per slot
};

// What stands behind a public handle: callers hold the address of tez_fr, and tez_internal leads
// back to the whole record.
struct tez_face_recognition_internal {
    tez_face_recognition tez_fr;
    face_recognizer_t* fr;
    // Owns no pixels; they belong to the caller's image or to preview_image_buffer.
    tez_image preview_image;
    // Owned by the handle and kept between frames, so that converting a stream does not allocate
    // for each frame.
    tez_image preview_image_buffer;
    tez_face_recognition_result tez_fr_result[FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE];
    // Holds the feature bytes that the data pointers in tez_fr_result point into.
    uint8_t* tez_fr_result_block;
    int32_t num_stored_results;
};

face_recognizer_t* face_recognizer_create(const tez_config* config, int32_t max_num_database);
void face_recognizer_destroy(face_recognizer_t* self);
tez_err face_recognizer_reset(face_recognizer_t* self);
tez_err check_status(const face_recognizer_t* self);
void recognize_info_init(face_recognizer_t* self);
// A track starting again: empty history, nothing decided, state new.
void reset_track(tracking_info_t* t);
// Entry k of slots names the track that face k belongs to, so the faces passed may be any
// selection in any order. A negative return means failure.
int32_t face_recognizer_run_core(face_recognizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                                 int32_t num_faces, const tez_point* left_eyes, const tez_point* right_eyes,
                                 const int32_t* slots, tez_bool preview);
tez_err face_recognizer_run_in_image(face_recognizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                                     int32_t num_faces, const tez_point* left_eyes, const tez_point* right_eyes,
                                     tez_face_recognition_result* results);
tez_err face_recognizer_run_in_preview(face_recognizer_t* self, const uint8_t* src_img, int32_t src_w,
                                       int32_t src_h, int32_t num_faces, const tez_point* left_eyes,
                                       const tez_point* right_eyes, const int32_t* tracking_ids,
                                       tez_face_recognition_result* results);
tez_err face_recognizer_add_database(face_recognizer_t* self, const tez_face_recognition_facedata* facedata);
tez_err face_recognizer_delete_database(face_recognizer_t* self, int64_t face_id);
tez_err face_recognizer_delete_person(face_recognizer_t* self, int32_t person_id);
tez_err face_recognizer_change_database(face_recognizer_t* self, int64_t face_id, int32_t new_person_id);
int32_t face_recognizer_get_num_databases(face_recognizer_t* self);
int32_t face_recognizer_get_feature_size(face_recognizer_t* self);
tez_err face_recognizer_set_parameter(face_recognizer_t* self, const face_recognizer_parameters_t* params);
face_recognizer_parameters_t* face_recognizer_get_parameter(face_recognizer_t* self);
// The decision of a track from the recognition just written at its history index.
void decide_person(tracking_info_t& t);
// Copies the face's slot into its result record (the feature bytes too).
tez_err write_result(const face_recognizer_t* self, const tracking_info_t* slot, int32_t person_id,
                     tez_face_recognition_result* result);

#endif
