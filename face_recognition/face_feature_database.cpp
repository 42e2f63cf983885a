// Face feature database: registered faces in a packed array with fixed
// feature places, 10 faces per person, 30 persons, max_db faces.
#include "face_recognition/face_feature_database.h"

#include <cstring>

#include "foundation/tez_internal.h"

namespace {

// Keeps registered faces in one array whose used entries sit at the front, each tied to a fixed
// slice of a single shared feature block. Adding refuses duplicates, deletes the person's oldest
// face when that person is at the limit, and writes into the first free entry; deleting moves the
// last used entry into the gap. A negative person id marks an entry as free. The counters
// num_database and num_persons are kept in step by add, delete and change, and the searches and
// limits rely on them.
bool is_used(const face_feature_data_t& e) { return e.metadata.person_id >= 0; }

// A result of 0 is how the other functions learn that a person is not registered, or no longer is,
// and so when num_persons has to change.
int32_t count_faces_of(const face_feature_database_t* self, int32_t person_id)
{
    int32_t n = 0;
    for (int32_t i = 0; i < self->num_database; ++i)
        if (self->database[i].metadata.person_id == person_id) ++n;
    return n;
}

// Last used entry holding the face id, or -1.
int32_t find_face(const face_feature_database_t* self, int64_t face_id)
{
    // The search must stay below num_database: freeing an entry resets only its person id, so
    // places further back can still hold the face id of a deleted face.
    for (int32_t i = self->num_database - 1; i >= 0; --i)
        if (self->database[i].metadata.face_id == face_id) return i;
    return -1;
}

// The person's oldest face: the first, in entry order, with the smallest time stamp.
int32_t find_oldest_face_of(const face_feature_database_t* self, int32_t person_id)
{
    int32_t oldest = -1;
    for (int32_t i = 0; i < self->num_database; ++i) {
        const face_feature_metadata_t& m = self->database[i].metadata;
        // The strict comparison keeps the earlier entry on a tie: time stamps 7, 3, 3 give the
        // second entry. Without any face of this person the result stays -1, so callers check the
        // face count before they use it as an index.
        if (m.person_id == person_id && (oldest < 0 || m.timestamp < self->database[oldest].metadata.timestamp))
            oldest = i;
    }
    return oldest;
}

// With the used entries packed, the first free place is entry num_database. Testing the sign of
// the person id, not FR_FREE_PERSON_ID itself, lets entries with other negative ids be reused too.
// The result is -1 when the array is full.
int32_t find_place_to_store_db(const face_feature_database_t* self)
{
    for (int32_t i = 0; i < self->max_db; ++i)
        if (!is_used(self->database[i])) return i;
    return -1;
}

// Exchanges the feature bytes and the metadata but never the feature pointers: each entry must
// keep its own slice, and entry 0 must keep the start of the block, because that pointer is the
// one used to free it.
tez_err swap_two_db_entry(face_feature_data_t* a, face_feature_data_t* b, uint32_t feature_size)
{
    uint8_t* feature;
    TEZ_CHECK_ALLOC(feature = (uint8_t*)tez_malloc(feature_size));
    std::memcpy(feature, a->feature, feature_size);
    std::memcpy(a->feature, b->feature, feature_size);
    std::memcpy(b->feature, feature, feature_size);
    tez_free(feature);
    const face_feature_metadata_t m = a->metadata;
    a->metadata = b->metadata;
    b->metadata = m;
    return tez_success;
}

void free_database(face_feature_database_t* self)
{
    // The block is reached through entry 0, so it has to be released before the array that holds
    // the pointer.
    if (self->database) tez_free_aligned(self->database[0].feature);
    tez_free(self->database);
    // A null array tells the other functions that there is no storage, and keeps a later call from
    // freeing it again.
    self->database = nullptr;
}

tez_err face_feature_database_malloc_database(face_feature_database_t* self)
{
    free_database(self);
    const int32_t max_db = self->max_db;
    TEZ_CHECK_ALLOC(self->database = (face_feature_data_t *)tez_malloc(sizeof(face_feature_data_t) * max_db));
    // Zeroing comes before the block is allocated because the failure path below calls
    // free_database, which reads entry 0's feature pointer.
    std::memset(self->database, 0, sizeof(face_feature_data_t) * max_db);
    if (!((self->database)[0].feature = (uint8_t *)tez_malloc_aligned(self->feature_size * max_db, 4096))) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "(self->database)[0].feature = (uint8_t *)tez_malloc_aligned(self->feature_size * max_db, 4096)");
        free_database(self);
        return tez_err_nomem;
    }
    for (int32_t i = 0; i < max_db; ++i) {
        // Entry i gets the slice starting at i * feature_size: with 100 bytes per feature, entry 3
        // starts at byte 300. The index is widened first so that the product is formed in size_t.
        self->database[i].feature = self->database[0].feature + size_t(i) * self->feature_size;
        self->database[i].metadata.person_id = FR_FREE_PERSON_ID;
    }
    self->num_database = 0;
    self->num_persons = 0;
    return tez_success;
}

face_feature_database_t* create_face_feature_database_module(const tez_config* config, int32_t max_database_faces,
                                                             uint32_t feature_size)
{
    // The feature block must be describable in size_t and its places in i32 steps.
    if (max_database_faces < 1 || feature_size == 0 || uint64_t(feature_size) * uint64_t(max_database_faces) > INT32_MAX) {
        // The product is formed in 64 bits so that it can't wrap before the comparison: 10000
        // faces of 300000 bytes make 3000000000, which is above INT32_MAX and refused. The
        // allocation later multiplies in 32 bits and depends on this limit.
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    face_feature_database_t* self = (face_feature_database_t*)tez_malloc(sizeof(face_feature_database_t));
    if (!self) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "self = (face_feature_database_t*)tez_malloc(sizeof(face_feature_database_t))");
        return nullptr;
    }
    // The array pointer must be null before the first allocation, which starts by freeing whatever
    // is there.
    std::memset(self, 0, sizeof *self);
    // Both sizes must be set before the array is allocated, since the allocation takes them from
    // self.
    self->max_db = max_database_faces;
    self->feature_size = feature_size;
    if (face_feature_database_malloc_database(self) != tez_success) {
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem, "face_feature_database_malloc_database(self)");
        tez_free(self);
        return nullptr;
    }
    std::memcpy(&self->config, config, sizeof self->config);
    return self;
}

}  // namespace

face_feature_database_t* face_feature_database_create(const tez_config* config, int32_t max_database_faces,
                                                      uint32_t feature_size)
{
    if (!config) {
        TEZ_LOG_EXCEPTION(tez_err_invalid_argument);
        return nullptr;
    }
    face_feature_database_t* self = create_face_feature_database_module(config, max_database_faces, feature_size);
    if (!self)
        TEZ_LOG_EXCEPTION_FROM(tez_err_nomem,
                               "self = create_face_feature_database_module(config, max_database_faces, feature_size)");
    return self;
}

void face_feature_database_destroy(face_feature_database_t* self)
{
    if (!self) return;
    free_database(self);
    tez_free(self);
}

// Walks all max_db places, not just the used ones, so that free entries carrying another negative
// id also return to FR_FREE_PERSON_ID. The storage is kept for reuse.
void face_feature_database_clear(face_feature_database_t* self)
{
    if (!self) return;
    if (self->database)
        for (int32_t i = 0; i < self->max_db; ++i) self->database[i].metadata.person_id = FR_FREE_PERSON_ID;
    self->num_database = 0;
    self->num_persons = 0;
}

face_feature_data_t* face_feature_database_get_face_feature(face_feature_database_t* self, int32_t k)
{
    // The bound is max_db, not num_database, so free entries can be fetched too. The pointer
    // refers to a place, not to a face: a later delete can put another face there.
    if (!self || !self->database || k < 0 || k >= self->max_db) return nullptr;
    return &self->database[k];
}

tez_err face_feature_database_delete(face_feature_database_t* self, int64_t face_id)
{
    if (!self || !self->database) TEZ_RAISE(tez_err_invalid_argument);
    const int32_t number_left_to_search = find_face(self, face_id);
    if (number_left_to_search < 0) TEZ_RAISE(FR_ERR_ID_NOT_FOUND);
    // The person must be read before the swap, which puts another face's metadata into this place.
    const int32_t person = self->database[number_left_to_search].metadata.person_id;
    const int32_t last = self->num_database - 1;
    // The last used entry moves into the freed place, so the used entries stay
    // packed; swapping first leaves everything as it was when that fails.
    if (number_left_to_search != last)
        TEZ_CHECK(swap_two_db_entry( &self->database[number_left_to_search], &self->database[last], self->feature_size));
    self->database[last].metadata.person_id = FR_FREE_PERSON_ID;
    // With five used entries, deleting entry 1 moves entry 4 there, frees place 4 and leaves a
    // count of 4. Entry order is therefore not the order of registration.
    self->num_database = last;
    if (count_faces_of(self, person) == 0) --self->num_persons;
    return tez_success;
}

tez_err face_feature_database_add(face_feature_database_t* self, const face_feature_metadata_t* metadata,
                                  const uint8_t* feature, uint32_t feature_size)
{
    // Person ids start at 1 here, although is_used would also take 0 as used.
    if (!self || !metadata || !feature || feature_size != self->feature_size || metadata->person_id < 1)
        TEZ_RAISE(tez_err_invalid_argument);
    if (!self->database) TEZ_CHECK(face_feature_database_malloc_database(self));
    for (int32_t i = 0; i < self->num_database; ++i) {
        const face_feature_data_t& e = self->database[i];
        // Both tests run over the faces of all persons, so the same feature bytes can't be
        // registered twice, even under a new face id.
        if (e.metadata.face_id == metadata->face_id || std::memcmp(e.feature, feature, feature_size) == 0)
            TEZ_RAISE(tez_err_invalid_argument);
    }
    const int32_t faces = count_faces_of(self, metadata->person_id);
    if (faces >= MAX_FACES_PER_PERSON) {
        const int32_t oldest = find_oldest_face_of(self, metadata->person_id);
        // This deletion frees a place, so the search for one below succeeds. The person keeps nine
        // faces and num_persons is unchanged; faces keeps its old, nonzero value, so the
        // new-person branches are not taken.
        TEZ_CHECK(face_feature_database_delete(self, self->database[oldest].metadata.face_id));
    } else if (faces == 0) {
        if (self->num_persons >= MAX_PERSONS_IN_DATABASE) TEZ_RAISE(tez_err_database_full);
        ++self->num_persons;
    }
    int32_t index_to_store;
    if (!((index_to_store = find_place_to_store_db(self))>=0)) {
        // A full array can stop a new person after the count was raised, so the increase is taken
        // back.
        if (faces == 0) --self->num_persons;
        TEZ_LOG_ASSERT("(index_to_store = find_place_to_store_db(self))>=0");
        return tez_err_general;
    }
    face_feature_data_t& e = self->database[index_to_store];
    // Copying the metadata also marks the entry as used, through its person id. The feature is
    // copied into the entry's own slice, so the caller keeps its buffer.
    e.metadata = *metadata;
    std::memcpy(e.feature, feature, feature_size);
    ++self->num_database;
    return tez_success;
}

tez_err face_feature_database_delete_person(face_feature_database_t* self, int32_t person_id)
{
    if (!self || !self->database) return tez_err_invalid_argument;
    if (self->num_database == 0) return FR_ERR_ID_NOT_FOUND;
    bool found = false;
    // Going backwards matters because a delete fills place i from the end, with an entry this loop
    // has already passed. For persons 1, 2, 1 and a removal of person 1, place 2 is freed, place 1
    // is skipped, and person 2 then moves into place 0. A forward walk could step over a moved
    // entry.
    for (int32_t i = self->num_database - 1; i >= 0; --i) {
        if (i >= self->num_database || self->database[i].metadata.person_id != person_id) continue;
        found = true;
        const tez_err err = face_feature_database_delete(self, self->database[i].metadata.face_id);
        if (err != tez_success) TEZ_LOG_EXCEPTION_FROM(err, "face_feature_database_delete(self, self->database[i].metadata.face_id)");
    }
    return found ? tez_success : FR_ERR_ID_NOT_FOUND;
}

tez_err face_feature_database_change(face_feature_database_t* self, int64_t face_id, int32_t new_person_id)
{
    if (!self || !self->database || new_person_id < 1) return tez_err_invalid_argument;
    if (self->num_database == 0) return FR_ERR_ID_NOT_FOUND;
    int32_t index = find_face(self, face_id);
    if (index < 0) return FR_ERR_ID_NOT_FOUND;
    const int32_t p = self->database[index].metadata.person_id;
    // Leaving early keeps a person with ten faces from losing the oldest one for a change that
    // alters nothing.
    if (p == new_person_id) return tez_success;
    const int32_t faces = count_faces_of(self, new_person_id);
    if (faces > 0) {
        if (faces >= MAX_FACES_PER_PERSON) {
            // The oldest face belongs to the new person and the face being changed still to p, so
            // this deletion can't remove the face being changed.
            const int32_t oldest = find_oldest_face_of(self, new_person_id);
            TEZ_CHECK(face_feature_database_delete(self, self->database[oldest].metadata.face_id));
            index = find_face(self, face_id);  // the deletion may have moved it
        }
    } else {
        // At 30 persons a new one is still accepted when this is p's only face: the count rises to
        // 31 here and falls back to 30 below, once p has none left.
        if (self->num_persons >= MAX_PERSONS_IN_DATABASE && count_faces_of(self, p) > 1) return tez_err_database_full;
        ++self->num_persons;
    }
    self->database[index].metadata.person_id = new_person_id;
    // The count must follow the reassignment, or the moved face would still be counted for p.
    if (count_faces_of(self, p) == 0) --self->num_persons;
    return tez_success;
}
