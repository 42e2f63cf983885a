// Feature analyzer: the 2106 key-point descriptors of a normalized face, the
// comparison of a feature with the database and the decoy gallery, and the
// support-vector check of uncertain decisions.
#ifndef TEZ_FACE_RECOGNITION_FACE_FEATURE_ANALYZER_H
#define TEZ_FACE_RECOGNITION_FACE_FEATURE_ANALYZER_H

#include "face_recognition/face_feature_database.h"
#include "face_recognition/face_normalizer.h"
#include "foundation/tez_simd.h"
#include "models/face_recognition_models.h"
#include "tez.h"

#define NUM_X_SAMPLES 39
#define NUM_Y_SAMPLES 54
#define FR_GF_KEY_POINT_SIZE (NUM_X_SAMPLES * NUM_Y_SAMPLES)
#define FR_DESCRIPTOR_LENGTH 16
#define FEATURE_SIZE (FR_GF_KEY_POINT_SIZE * FR_DESCRIPTOR_LENGTH * 2)
static_assert(FEATURE_SIZE == FR_DECOY_FEATURE_SIZE && FR_GF_KEY_POINT_SIZE == FR_DECOY_KEY_POINTS, "decoys are features");
#define FR_GF_MIN_GALLERY_SIZE 20
#define FR_MATCH_DISTANCE_LIMIT 1826147
#define FR_UNKNOWN_PERSON (-10000)
#define FR_EXACT_MATCH_SIMILARITY 2106

struct face_feature_extracted_t {
    uint8_t* feature;  // FEATURE_SIZE bytes
    uint32_t timestamp;
};

struct face_feature_analyzer_internal_t {
    tez_config public_info;
    face_feature_extracted_t extracted_feature;
    int32_t num_max_db;
    int64_t latest_feature_id;
    int32_t feature_size;
    svm_model_t builtin_svm;
    const svm_model_t* svm_model;  // builtin_svm unless another model is put in
    int32_t decision_thresholds[4];  // still vote limit, still nearest limit, preview vote, preview nearest
    int32_t** dist0;                 // num_max_db rows of FR_GF_KEY_POINT_SIZE
    uint16_t* vote;                  // num_max_db
    uint8_t* mask;                   // one bit per slot, the first slot the most significant
};

// Analyzer record and descriptors.
face_feature_analyzer_internal_t* face_feature_analyzer_create(const tez_config* config, int32_t num_max_db);
void face_feature_analyzer_destroy(face_feature_analyzer_internal_t* self);
tez_err face_feature_analyzer_reset(face_feature_analyzer_internal_t* self);
int32_t face_feature_analyzer_extract_feature(face_feature_analyzer_internal_t* self,
                                              const face_normalizer_result_t* face);
face_feature_extracted_t* face_feature_analyzer_get_extracted_feature(face_feature_analyzer_internal_t* self);
int32_t face_feature_analyzer_get_feature_size(const face_feature_analyzer_internal_t* self);
int64_t face_feature_analyzer_get_latest_feature_id(const face_feature_analyzer_internal_t* self);
// A feature buffer (aligned allocator, alignment 2); `self` is not read.
uint8_t* face_feature_analyzer_malloc_internal_feature(const face_feature_analyzer_internal_t* self = nullptr);
void init_distance_info(face_feature_analyzer_internal_t* self, int32_t n);
int32_t get_descriptors(const uint8_t* face, uint8_t* out);
void get_descriptor(const float* weights, const float* gx, const float* gy, int32_t face_w, int32_t face_h,
                    int32_t k, int16_t* out);

// Descriptor access and distance, shared by the comparison and the check.
// Descriptors of this library lie in +-4095; values read from registered
// bytes are clamped to that range, so that the i16 differences and their i32
// sums of squares cannot overflow (at most 16 x 8190^2).
#define FR_DESCRIPTOR_MAX 4095
inline void load_descriptor(const uint8_t* feature, int32_t k, int16_t out[FR_DESCRIPTOR_LENGTH])
{
    const uint8_t* p = feature + k * (FR_DESCRIPTOR_LENGTH * 2);
    for (int32_t i = 0; i < FR_DESCRIPTOR_LENGTH; ++i) {
        const int16_t v = int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8)));
        out[i] = v > FR_DESCRIPTOR_MAX ? FR_DESCRIPTOR_MAX : v < -FR_DESCRIPTOR_MAX ? -FR_DESCRIPTOR_MAX : v;
    }
}
// The whole feature as FR_GF_KEY_POINT_SIZE x FR_DESCRIPTOR_LENGTH host i16 values.
void unpack_feature(const uint8_t* feature, int16_t* out);

// Squared Euclidean distance of two descriptors of values in +-4095.
inline int32_t descriptor_distance_scalar(const int16_t* a, const int16_t* b)
{
    int32_t s = 0;
    for (int32_t i = 0; i < FR_DESCRIPTOR_LENGTH; ++i) {
        const int32_t d = int32_t(a[i]) - int32_t(b[i]);
        s += d * d;
    }
    return s;
}

#if TEZ_HAVE_SSE2
// Eight i16 differences at a time, squared and added in pairs into i32.
inline int32_t descriptor_distance_sse2(const int16_t* a, const int16_t* b)
{
    const __m128i d0 = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)a), _mm_loadu_si128((const __m128i*)b));
    const __m128i d1 =
        _mm_sub_epi16(_mm_loadu_si128((const __m128i*)(a + 8)), _mm_loadu_si128((const __m128i*)(b + 8)));
    __m128i s = _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}
#endif

inline int32_t descriptor_distance(const int16_t* a, const int16_t* b) { return TEZ_KERNEL(descriptor_distance)(a, b); }

// Comparison and person decision.
int32_t face_feature_analyzer_compare(face_feature_analyzer_internal_t* self, face_feature_database_t* database,
                                      const face_feature_data_t* query, int32_t out[2], int32_t* person,
                                      tez_bool preview);
int32_t get_similarity_3x3(const int16_t* query, const int16_t* gallery);
void get_key_point_distances(const int16_t* query, const int16_t* gallery, int32_t* row, uint16_t* vote);
// Decision kinds of determine_person_id.
enum fr_decision { fr_decision_certain = 0, fr_decision_uncertain = 1, fr_decision_decoy = 2 };
tez_err determine_person_id(face_feature_analyzer_internal_t* self, face_feature_database_t* database,
                            int32_t num_slots, int32_t out[2], int32_t* person, tez_bool preview,
                            fr_decision* decision);

// Support-vector verification.
#define WDIV 3
#define HDIV 4
#define BINS 26
#define SVM_DIM (WDIV * HDIV * BINS)
#define FR_SVM_MAX_FACES 3
#define FR_UNMATCHED_INDEX (-128)

struct fr_match_pairs_t {
    int8_t query_index_x[FR_GF_KEY_POINT_SIZE];
    int8_t query_index_y[FR_GF_KEY_POINT_SIZE];
    int8_t ref_index_x[FR_GF_KEY_POINT_SIZE];
    int8_t ref_index_y[FR_GF_KEY_POINT_SIZE];
    int32_t distance[FR_GF_KEY_POINT_SIZE];
};

int32_t face_feature_analyzer_verify_face_svm(face_feature_analyzer_internal_t* self,
                                              face_feature_database_t* database, const face_feature_data_t* query,
                                              int32_t candidate_person, int32_t nearest_count, tez_bool preview);
void face_feature_analyzer_get_match_pair(const int16_t* query, const int16_t* reference, fr_match_pairs_t* pairs);
// Key points whose match is not closer than the distance limit lose their match.
void mark_unmatched_pairs(fr_match_pairs_t* pairs);
tez_err svm_extract_feature(const int8_t* query_index_x, const int8_t* query_index_y, const int8_t* ref_index_x,
                            const int8_t* ref_index_y, float* svm_feature);
int32_t svm_predict(const svm_model_t* model, float* svm_feature, int32_t nearest_count, tez_bool preview);
// The decision value before the threshold, for the trainer.
float svm_decision_value(const svm_model_t* model, float* svm_feature);

#endif
