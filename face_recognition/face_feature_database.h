// Face feature database: the registered faces, packed at the front of a
// fixed array, with per-person and total limits.
#ifndef TEZ_FACE_RECOGNITION_FACE_FEATURE_DATABASE_H
#define TEZ_FACE_RECOGNITION_FACE_FEATURE_DATABASE_H

#include "tez.h"

#define MAX_PERSONS_IN_DATABASE 30
#define MAX_FACES_PER_PERSON 10
// Marks a free entry; the comparison may leave other negative ids in free
// entries that it used as decoy slots.
#define FR_FREE_PERSON_ID INT32_MIN
// Returned for a face or person id that is not there; it has no name.
#define FR_ERR_ID_NOT_FOUND ((tez_err)-9)

struct face_feature_metadata_t {
    int64_t face_id;
    int32_t person_id;
    uint32_t timestamp;
};

struct face_feature_data_t {
    face_feature_metadata_t metadata;
    uint8_t* feature;
};

struct face_feature_database_t {
    tez_config config;
    int32_t max_db;
    uint32_t feature_size;
    int32_t num_database;  // used entries are 0 .. num_database - 1
    int32_t num_persons;
    face_feature_data_t* database;
};

face_feature_database_t* face_feature_database_create(const tez_config* config, int32_t max_database_faces,
                                                      uint32_t feature_size);
void face_feature_database_destroy(face_feature_database_t* self);
// Every entry free; the feature bytes stay as they are.
void face_feature_database_clear(face_feature_database_t* self);
tez_err face_feature_database_add(face_feature_database_t* self, const face_feature_metadata_t* metadata,
                                  const uint8_t* feature, uint32_t feature_size);
tez_err face_feature_database_delete(face_feature_database_t* self, int64_t face_id);
tez_err face_feature_database_delete_person(face_feature_database_t* self, int32_t person_id);
tez_err face_feature_database_change(face_feature_database_t* self, int64_t face_id, int32_t new_person_id);
face_feature_data_t* face_feature_database_get_face_feature(face_feature_database_t* self, int32_t k);

#endif
