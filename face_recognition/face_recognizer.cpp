// The recognizer: normalizes, describes and compares each face, keeps the
// face id counter, and serves the database operations of the interface.
#include <cstring>

#include "face_recognition/tez_face_recognition_internal.h"
#include "foundation/tez_internal.h"

namespace {

// Bounds the slot loops, the shared feature block and the number of faces one still image run can
// describe, so the three stay in step when it changes.
constexpr int32_t kMaxSlots = FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE;

// The registered face whose feature equals `feature`, or null.
const face_feature_data_t* find_exact_match(const face_feature_database_t* db, const uint8_t* feature, uint32_t size)
{
    // Entries are compared over all `size` bytes, so one differing bit is no match. If two entries
    // hold the same feature, the one with the lower index wins; an empty database gives null.
    for (int32_t i = 0; i < db->num_database; ++i)
        if (std::memcmp(db->database[i].feature, feature, size) == 0) return &db->database[i];
    return nullptr;
}

// The next face id; -1 (which fails the caller's assertion) once the counter
// cannot grow.
int64_t next_face_id(const face_feature_analyzer_internal_t* fc)
{
    // The limit is tested before adding because signed overflow is undefined. A latest id of 41
    // gives 42. Nothing is stored here: the caller writes the new id back to the counter.
    const int64_t latest = face_feature_analyzer_get_latest_feature_id(fc);
    return latest < INT64_MAX ? latest + 1 : -1;
}

// Lower similarity loses a duplicated person; on a tie the earlier face,
// unless both are exact matches.
void resolve_duplicate_persons(face_recognizer_t* self, int32_t m)
{
    // Only history entry 0 is read and changed, so this suits callers that set history_index to 0
    // for their slots before the run.
    tracking_info_t* slots = self->recognize_info.tracking_info;
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = i + 1; j < m; ++j) {
            tracking_info_t& a = slots[i];
            tracking_info_t& b = slots[j];
            // A face that has lost becomes unknown and is skipped by this test for its remaining
            // pairs. Say three faces of person 7 score 500, 700 and 600: the first loses to the
            // second, its pair with the third is skipped, then the third loses to the second, and
            // one face keeps the person.
            if (a.person_history[0] == FR_UNKNOWN_PERSON || a.person_history[0] != b.person_history[0]) continue;
            const int32_t sa = a.similarity_history[0], sb = b.similarity_history[0];
            if (sa == FR_EXACT_MATCH_SIMILARITY && sb == FR_EXACT_MATCH_SIMILARITY) continue;
            // A reference, so the slot itself is edited. Its face id, timestamp and feature stay
            // as they are; only the person and the similarity are withdrawn.
            tracking_info_t& loser = sa > sb ? b : a;
            loser.person_history[0] = FR_UNKNOWN_PERSON;
            loser.similarity_history[0] = 0;
        }
}

}  // namespace

// Clears the recognition history and decision state of a slot but leaves its tracking id, feature
// data and similarity history alone. recognize_info_init clears the id and the feature data
// itself.
void reset_track(tracking_info_t* t)
{
    for (int32_t& p : t->person_history) p = FR_UNKNOWN_PERSON;
    t->history_index = 0;
    t->decided_person = FR_UNKNOWN_PERSON;
    t->run_person = FR_UNKNOWN_PERSON;
    t->run_length = 0;
    t->undecided_count = 0;
    t->state = FR_TRACK_NEW;
}

tez_err check_status(const face_recognizer_t* self)
{
    if (!self->normalizer || !self->feature_comparer || !self->feature_database) TEZ_RAISE(tez_err_invalid_status);
    return tez_success;
}

// Puts every slot back to its starting state; used at creation, on reset and after each change to
// the database. num_tracks is not touched here, so face_recognizer_reset clears it separately.
void recognize_info_init(face_recognizer_t* self)
{
    recognize_info_t& ri = self->recognize_info;
    for (int32_t s = 0; s < kMaxSlots; ++s) {
        tracking_info_t& t = ri.tracking_info[s];
        reset_track(&t);
        t.tracking_id = 0;
        t.feature_data.metadata.face_id = 0;
        t.feature_data.metadata.person_id = 0;
        t.feature_data.metadata.timestamp = 0;
        // The bytes are cleared but the pointer is kept, since it refers to the slot's part of
        // tracking_features and is set only once, at creation.
        if (t.feature_data.feature) std::memset(t.feature_data.feature, 0, FEATURE_SIZE);
        ri.track_order[s] = -1;
    }
}

face_recognizer_t* face_recognizer_create(const tez_config* config, int32_t max_num_database)
{
    if (!config) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    face_recognizer_t* self = (face_recognizer_t*)tez_malloc(sizeof(face_recognizer_t));
    if (!self) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (face_recognizer_t*)tez_malloc(sizeof(face_recognizer_t))");
        return nullptr;
    }
    // Each failure exit below goes through face_recognizer_destroy, which hands on every member
    // pointer. Zeroing first makes the members not yet created null instead of garbage.
    std::memset(self, 0, sizeof *self);
    std::memcpy(&self->config, config, sizeof self->config);
    self->params.max_num_faces_per_frame = FR_MAX_SUPPORTED_FACES_PER_FRAME;
    // One block holds the features of all slots: slot s begins s * FEATURE_SIZE bytes in, so a
    // single free releases them all. The product is taken in size_t to keep it out of 32-bit
    // arithmetic.
    if (!(self->tracking_features = (uint8_t*)tez_malloc_aligned(size_t(FEATURE_SIZE) * kMaxSlots, 16))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self->tracking_features = (uint8_t*)tez_malloc_aligned(FEATURE_SIZE*FACE_RECOGNIZER_MAX_PERSON_IN_IMAGE, 16)");
        face_recognizer_destroy(self);
        return nullptr;
    }
    for (int32_t s = 0; s < kMaxSlots; ++s)
        self->recognize_info.tracking_info[s].feature_data.feature = self->tracking_features + size_t(s) * FEATURE_SIZE;
    // Must follow the loop above: with the feature pointers still null, the slots' feature bytes
    // would be left unset.
    recognize_info_init(self);
    if (!(self->normalizer = face_normalizer_create(config))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self->normalizer = face_normalizer_create(config)");
        face_recognizer_destroy(self);
        return nullptr;
    }
    if (!(self->feature_comparer = face_feature_analyzer_create(config, max_num_database))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self->feature_comparer = face_feature_analyzer_create(config, max_num_database)");
        face_recognizer_destroy(self);
        return nullptr;
    }
    // The analyzer decides the feature size of the database, so it has to be created first. The
    // sign is checked before the cast below, where -1 would turn into 4294967295.
    const int32_t ret = face_feature_analyzer_get_feature_size(self->feature_comparer);
    if (!(ret >= 0)) {
        TEZ_LOG_ASSERT("ret >= 0");
        face_recognizer_destroy(self);
        return nullptr;
    }
    if (!(self->feature_database = face_feature_database_create(config, max_num_database, uint32_t(ret)))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self->feature_database = face_feature_database_create(config, max_num_database, ret)");
        face_recognizer_destroy(self);
        return nullptr;
    }
    return self;
}

// Takes a partly built object as well as a complete one, and null does nothing. self is freed last
// because the member pointers are read from it.
void face_recognizer_destroy(face_recognizer_t* self)
{
    if (!self) return;
    face_normalizer_destroy(self->normalizer);
    face_feature_analyzer_destroy(self->feature_comparer);
    face_feature_database_destroy(self->feature_database);
    tez_free_aligned(self->tracking_features);
    tez_free(self);
}

// Also empties the database of registered faces, not just the tracking state; the parameters set
// by the caller are kept. A failing step returns at once, so the database is cleared only after
// both helpers have been reset.
tez_err face_recognizer_reset(face_recognizer_t* self)
{
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(face_normalizer_reset(self->normalizer));
    TEZ_CHECK(face_feature_analyzer_reset(self->feature_comparer));
    face_feature_database_clear(self->feature_database);
    recognize_info_init(self);
    self->recognize_info.num_tracks = 0;
    return tez_success;
}

// Describes face i into slot slots[i], at that slot's current history_index, which the caller sets
// beforehand and this function doesn't advance. Returns num_faces, or a negative error code; the
// faces handled before an error keep what was written to their slots.
int32_t face_recognizer_run_core(face_recognizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                                 int32_t num_faces, const tez_point* left_eyes, const tez_point* right_eyes,
                                 const int32_t* slots, tez_bool preview)
{
    for (int32_t i = 0; i < num_faces; ++i) {
        tracking_info_t& t = self->recognize_info.tracking_info[slots[i]];
        TEZ_CHECK(face_normalizer_run(self->normalizer, src_img, src_w, src_h, &left_eyes[i], &right_eyes[i]));
        face_normalizer_result_t* fn_result;
        TEZ_ASSERT((fn_result = face_normalizer_get_result(self->normalizer)) != NULL);
        const uint32_t feature_size = (uint32_t)face_feature_analyzer_extract_feature(self->feature_comparer, fn_result);
        TEZ_ASSERT((uint32_t)face_feature_analyzer_get_feature_size(self->feature_comparer) == feature_size);
        const face_feature_extracted_t* extracted = face_feature_analyzer_get_extracted_feature(self->feature_comparer);
        // The slot gets its own copy, which outlasts the extraction of the next face. The exact
        // match, the comparison and write_result all read the feature from there.
        std::memcpy(t.feature_data.feature, extracted->feature, FEATURE_SIZE);
        const int32_t h = t.history_index;
        const face_feature_data_t* exact = find_exact_match(self->feature_database, t.feature_data.feature, FEATURE_SIZE);
        // A face already registered takes over the stored face id, timestamp and person. It skips
        // the comparison and uses up no new id.
        if (exact) {
            t.feature_data.metadata.face_id = exact->metadata.face_id;
            t.feature_data.metadata.timestamp = exact->metadata.timestamp;
            t.person_history[h] = exact->metadata.person_id;
            t.similarity_history[h] = FR_EXACT_MATCH_SIMILARITY;
            continue;
        }
        t.feature_data.metadata.timestamp = extracted->timestamp;
        const int64_t ret_id = next_face_id(self->feature_comparer);
        if (!(ret_id >= 0)) {
            TEZ_LOG_ASSERT("(ret_id = face_feature_analyzer_get_latest_feature_id(self->feature_comparer)+1) >= 0");
            return tez_err_general;
        }
        // The counter moves on before the comparison, so the id is spent whatever the outcome, in
        // preview too. With 41 as the latest id and three faces of which the second is an exact
        // match, the first gets 42 and the third 43.
        self->feature_comparer->latest_feature_id = ret_id;
        t.feature_data.metadata.face_id = ret_id;
        int32_t out[2] = {0, 0};
        const int32_t person = face_feature_analyzer_compare(self->feature_comparer, self->feature_database,
                                                             &t.feature_data, out, &t.candidate_person, preview);
        t.person_history[h] = person;
        // A negative value other than FR_UNKNOWN_PERSON gets similarity 0, while an unknown person
        // keeps the similarity the comparison reported in out[0].
        t.similarity_history[h] = (person < 0 && person != FR_UNKNOWN_PERSON) ? 0 : out[0];
    }
    return num_faces;
}

// The person is passed apart from the slot, so a caller can report one that differs from the
// history; the similarity comes from the entry at history_index. fd.data is the caller's buffer
// and must hold the full feature size.
tez_err write_result(const face_recognizer_t* self, const tracking_info_t* slot, int32_t person_id,
                     tez_face_recognition_result* result)
{
    const int32_t size = face_feature_analyzer_get_feature_size(self->feature_comparer);
    // Also stops a negative error code from becoming a huge byte count in the memcpy below.
    if (size < 1) TEZ_RAISE(tez_err_invalid_status);
    tez_face_recognition_facedata& fd = result->facedata;
    fd.face_id = slot->feature_data.metadata.face_id;
    fd.person_id = person_id;
    fd.timestamp = slot->feature_data.metadata.timestamp;
    fd.reserved[0] = fd.reserved[1] = 0;
    result->similarity = slot->similarity_history[slot->history_index];
    std::memcpy(fd.data, slot->feature_data.feature, size_t(size));
    return tez_success;
}

tez_err face_recognizer_run_in_image(face_recognizer_t* self, const uint8_t* src_img, int32_t src_w, int32_t src_h,
                                     int32_t num_faces, const tez_point* left_eyes, const tez_point* right_eyes,
                                     tez_face_recognition_result* results)
{
    if (!self || !src_img || !left_eyes || !right_eyes || !results || src_w < 0 || src_h < 0 || num_faces < 0)
        TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    // Faces beyond the slot count are not processed; the last loop only marks them as unknown.
    const int32_t m = num_faces < kMaxSlots ? num_faces : kMaxSlots;
    int32_t slots[kMaxSlots] = {};
    // All the output buffers needed are checked before recognition starts, so a null one is
    // refused before any face id is spent. Setting history_index to 0 makes the run write the
    // entry that the duplicate check and the results read.
    for (int32_t i = 0; i < m; ++i) {
        if (!results[i].facedata.data) TEZ_RAISE(tez_err_invalid_argument);
        slots[i] = i;
        self->recognize_info.tracking_info[i].history_index = 0;
    }
    const int32_t done = face_recognizer_run_core(self, src_img, src_w, src_h, m, left_eyes, right_eyes, slots, tez_false);
    if (done < 0) {
        TEZ_LOG_EXCEPTION_FROM(done, "face_recognizer_run_core(self, src_img, src_w, src_h, num_faces_actual, left_eyes, right_eyes, recognize_info_index, tez_false)");
        return tez_err(done);
    }
    // Has to come before the results are written, as they are copied from the slots.
    resolve_duplicate_persons(self, m);
    for (int32_t k = 0; k < m; ++k) {
        const tracking_info_t& t = self->recognize_info.tracking_info[k];
        TEZ_CHECK(write_result(self, &t, t.person_history[0], &results[k]));
    }
    // Only the two ids are set here; similarity, timestamp and feature data keep what the caller
    // had in them.
    for (int32_t k = m; k < num_faces; ++k) {
        results[k].facedata.face_id = FR_UNKNOWN_PERSON;
        results[k].facedata.person_id = FR_UNKNOWN_PERSON;
    }
    return tez_success;
}

tez_err face_recognizer_add_database(face_recognizer_t* self, const tez_face_recognition_facedata* facedata)
{
    if (!self || !facedata || !facedata->data) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    const face_feature_metadata_t metadata = {facedata->face_id, facedata->person_id, facedata->timestamp};
    TEZ_CHECK(face_feature_database_add(self->feature_database, &metadata, facedata->data, face_feature_analyzer_get_feature_size(self->feature_comparer)));
    int64_t latest_feature_id;
    TEZ_ASSERT((latest_feature_id = face_feature_analyzer_get_latest_feature_id(self->feature_comparer)) >= 0);
    // Keeps new ids above every id added. With the counter at 41, adding face 100 makes the next
    // new face 101, while adding face 12 leaves the counter alone.
    if (facedata->face_id > latest_feature_id) self->feature_comparer->latest_feature_id = facedata->face_id;
    // The slots hold persons found against the previous database contents, so they are cleared
    // after a successful change.
    recognize_info_init(self);
    return tez_success;
}

// The id counter is not lowered, so the deleted id is not given to a new face. If the deletion
// fails, the function returns before the slots are cleared.
tez_err face_recognizer_delete_database(face_recognizer_t* self, int64_t face_id)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(face_feature_database_delete(self->feature_database, face_id));
    recognize_info_init(self);
    return tez_success;
}

tez_err face_recognizer_delete_person(face_recognizer_t* self, int32_t person_id)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(face_feature_database_delete_person(self->feature_database, person_id));
    recognize_info_init(self);
    return tez_success;
}

tez_err face_recognizer_change_database(face_recognizer_t* self, int64_t face_id, int32_t new_person_id)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    TEZ_CHECK(face_feature_database_change(self->feature_database, face_id, new_person_id));
    recognize_info_init(self);
    return tez_success;
}

// A negative return is an error code, not a count. The other helpers are not required here, and
// without a database the count is 0.
int32_t face_recognizer_get_num_databases(face_recognizer_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    return self->feature_database ? self->feature_database->num_database : 0;
}

int32_t face_recognizer_get_feature_size(face_recognizer_t* self)
{
    if (!self) TEZ_RAISE(tez_err_invalid_argument);
    if (!self->feature_comparer) TEZ_RAISE(tez_err_invalid_status);
    return face_feature_analyzer_get_feature_size(self->feature_comparer);
}

tez_err face_recognizer_set_parameter(face_recognizer_t* self, const face_recognizer_parameters_t* params)
{
    if (!self || !params) TEZ_RAISE(tez_err_invalid_argument);
    TEZ_CHECK(check_status(self));
    // Checked before the copy, so refused parameters leave the previous set in force.
    if (params->max_num_faces_per_frame < 1 || params->max_num_faces_per_frame > FR_MAX_SUPPORTED_FACES_PER_FRAME)
        TEZ_RAISE(tez_err_invalid_argument);
    self->params = *params;
    return tez_success;
}

// The pointer leads into self: the caller must not free it, and it is valid only until
// face_recognizer_destroy. Null signals an error, which is logged.
face_recognizer_parameters_t* face_recognizer_get_parameter(face_recognizer_t* self)
{
    if (!self) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    if (check_status(self) != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_invalid_status, "check_status(self)");
        return nullptr;
    }
    return &self->params;
}
