// Support-vector verification of an uncertain candidate: the displacement
// pattern of key-point matches against up to three of the candidate's faces,
// judged by a radial-basis support-vector model.
#include <cmath>
#include <cstring>

#include "face_recognition/face_feature_analyzer.h"
#include "foundation/tez_internal.h"

namespace {

// Decides whether a query face belongs to a candidate person by looking at how its key points move
// against that person's stored faces. For each face compared, key points are matched within a
// small window, poor matches are marked, the displacements are collected into a normalized
// histogram, and the support-vector model votes on it. A majority of votes decides. The steps
// share one set of buffers that is refilled for each face, so they must run in that order.
constexpr int32_t kMatchRadius = 2;
// Cells are found by integer division: columns 0 to 12 fall in cell 0 and column 13 starts cell 1.
// The cell counts WDIV and HDIV must cover the whole key-point grid at these sizes.
constexpr int32_t kCellWidth = 13;   // key-point columns per histogram cell
constexpr int32_t kCellHeight = 14;  // key-point rows per histogram cell

// Owns the working buffers, so that each early return from the verification releases them. The
// pointers start as null because a failed allocation runs the destructor before the later ones are
// set.
struct verify_buffers {
    fr_match_pairs_t* temp_buffer = nullptr;
    float* svm_feature = nullptr;
    int16_t* query = nullptr;
    int16_t* reference = nullptr;
    ~verify_buffers()
    {
        tez_free_aligned(temp_buffer);
        tez_free_aligned(svm_feature);
        tez_free_aligned(query);
        tez_free_aligned(reference);
    }
};

}  // namespace

// Finds, for each query key point, the reference key point with the smallest descriptor distance
// at most kMatchRadius columns and rows away. Matching goes one way only, so several query points
// may choose the same reference point.
void face_feature_analyzer_get_match_pair(const int16_t* query, const int16_t* reference, fr_match_pairs_t* pairs)
{
    for (int32_t r = 0; r < NUM_Y_SAMPLES; ++r)
        for (int32_t c = 0; c < NUM_X_SAMPLES; ++c) {
            const int32_t k = r * NUM_X_SAMPLES + c;
            const int16_t* q = query + k * FR_DESCRIPTOR_LENGTH;
            int32_t best = INT32_MAX, bx = c, by = r;
            // The window is cut off at the grid's edges: row 1 searches rows 0 to 3, row 5
            // searches 3 to 7 where the grid has them.
            const int32_t y0 = r > kMatchRadius ? r - kMatchRadius : 0, y1 = r + kMatchRadius < NUM_Y_SAMPLES ? r + kMatchRadius : NUM_Y_SAMPLES - 1;
            const int32_t x0 = c > kMatchRadius ? c - kMatchRadius : 0, x1 = c + kMatchRadius < NUM_X_SAMPLES ? c + kMatchRadius : NUM_X_SAMPLES - 1;
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    const int32_t d = descriptor_distance(q, reference + (y * NUM_X_SAMPLES + x) * FR_DESCRIPTOR_LENGTH);
                    // On equal distances the first point in row order wins, which keeps the result
                    // repeatable.
                    if (d < best) {
                        best = d;
                        bx = x;
                        by = y;
                    }
                }
            }
            pairs->query_index_x[k] = int8_t(c);
            pairs->query_index_y[k] = int8_t(r);
            pairs->ref_index_x[k] = int8_t(bx);
            pairs->ref_index_y[k] = int8_t(by);
            pairs->distance[k] = best;
        }
}

// Must run between matching and the histogram. The matcher always names some nearest point,
// however distant its descriptor, and this step is what turns a poor one into an unmatched point.
void mark_unmatched_pairs(fr_match_pairs_t* pairs)
{
    for (int32_t k = 0; k < FR_GF_KEY_POINT_SIZE; ++k)
        if (pairs->distance[k] >= FR_MATCH_DISTANCE_LIMIT) {
            pairs->ref_index_x[k] = FR_UNMATCHED_INDEX;
            pairs->ref_index_y[k] = FR_UNMATCHED_INDEX;
        }
}

// Builds one displacement histogram per grid cell, laid out by cell row, cell column and then bin,
// and scales the whole vector to unit length.
tez_err svm_extract_feature(const int8_t* query_index_x, const int8_t* query_index_y, const int8_t* ref_index_x,
                            const int8_t* ref_index_y, float* svm_feature)
{
    int32_t counts[SVM_DIM] = {};
    for (int32_t k = 0; k < FR_GF_KEY_POINT_SIZE; ++k) {
        const int32_t x1 = query_index_x[k], y1 = query_index_y[k];
        TEZ_ASSERT(x1 >= 0 && x1 < NUM_X_SAMPLES);
        TEZ_ASSERT(y1 >= 0 && y1 < NUM_Y_SAMPLES);
        const int32_t hx = x1 / kCellWidth, hy = y1 / kCellHeight;
        TEZ_ASSERT(hy >= 0 && hy < HDIV);
        TEZ_ASSERT(hx >= 0 && hx < WDIV);
        // Unmatched points are counted as well, in the last bin of their cell.
        int32_t idx = BINS - 1;
        if (ref_index_x[k] != FR_UNMATCHED_INDEX) {
            const int32_t x2 = ref_index_x[k], y2 = ref_index_y[k];
            TEZ_ASSERT(x2 >= 0 && x2 < NUM_X_SAMPLES);
            TEZ_ASSERT(y2 >= 0 && y2 < NUM_Y_SAMPLES);
            // Numbers the 5 x 5 possible displacements from 0 to 24, with 12 for no movement. A
            // point at (5, 5) matched to (6, 3) gives 1 + 5 * (-2) + 12 = 3. The 5 and the 12
            // follow from kMatchRadius being 2 and must change with it.
            idx = (x2 - x1) + 5 * (y2 - y1) + 12;
        }
        TEZ_ASSERT(idx >= 0 && idx < BINS);
        ++counts[hy * (WDIV * BINS) + hx * BINS + idx];
    }
    float norm = 0.0f;
    for (int32_t i = 0; i < SVM_DIM; ++i) norm += float(counts[i]) * float(counts[i]);
    norm = sqrtf(norm);  // never 0: every key point counts once
    // If the only counts were 3 and 4, the norm would be 5 and the values 0.6 and 0.8.
    for (int32_t i = 0; i < SVM_DIM; ++i) svm_feature[i] = float(counts[i]) / norm;
    return tez_success;
}

// Shifts and scales the vector in place, so a second call on the same vector would apply both
// twice; the caller extracts a new one before each prediction.
float svm_decision_value(const svm_model_t* model, float* svm_feature)
{
    for (int32_t i = 0; i < SVM_DIM; ++i) svm_feature[i] = (svm_feature[i] + model->shift[i]) * model->scale[i];
    const float two_sigma2 = 2.0f * model->sigma * model->sigma;
    float sum = 0.0f;
    for (int32_t j = 0; j < model->num_support_vectors; ++j) {
        const float* sv = model->support_vectors + size_t(j) * SVM_DIM;
        float d = 0.0f;
        for (int32_t i = 0; i < SVM_DIM; ++i) {
            const float t = sv[i] - svm_feature[i];
            d += t * t;
        }
        // A support vector equal to the input has distance 0 and adds its full alpha; the share
        // shrinks as the distance grows. The exponential is taken in double and each term is
        // rounded to float before it is added.
        sum += float(double(model->alpha[j]) * std::exp(double(-d / two_sigma2)));
    }
    return sum + model->bias;
}

// The negative side of the decision value means the same person: 1 is returned only for a value
// strictly below -T, otherwise -1.
int32_t svm_predict(const svm_model_t* model, float* svm_feature, int32_t nearest_count, tez_bool preview)
{
    const float value = svm_decision_value(model, svm_feature);
    const float floor_t = model->svm_thresholds[preview ? 2 : 0];
    const float base_t = model->svm_thresholds[preview ? 3 : 1];
    // A higher nearest_count lowers T and so makes acceptance easier, but never below the floor.
    // With a base of 0.5, a floor of 0.4 and a count of 20, T would be 0.3 and is raised to 0.4,
    // so values under -0.4 are accepted.
    float T = base_t - float(nearest_count) / 100.0f;
    if (T < floor_t) T = floor_t;
    return value < -T ? 1 : -1;
}

int32_t face_feature_analyzer_verify_face_svm(face_feature_analyzer_internal_t* self,
                                              face_feature_database_t* database, const face_feature_data_t* query,
                                              int32_t candidate_person, int32_t nearest_count, tez_bool preview)
{
    if (!self || !self->svm_model || !database || !database->database || !query || !query->feature)
        TEZ_RAISE(tez_err_invalid_argument);
    verify_buffers b;
    TEZ_CHECK_ALLOC(b.temp_buffer = (fr_match_pairs_t*)tez_malloc_aligned(sizeof(fr_match_pairs_t), 16));
    TEZ_CHECK_ALLOC(b.svm_feature = (float*)tez_malloc_aligned(sizeof(float) * SVM_DIM, 16));
    TEZ_CHECK_ALLOC(b.query = (int16_t*)tez_malloc_aligned(FEATURE_SIZE, 16));
    TEZ_CHECK_ALLOC(b.reference = (int16_t*)tez_malloc_aligned(FEATURE_SIZE, 16));
    // The query is unpacked once because it stays the same for all faces; the reference buffer is
    // overwritten in each pass.
    unpack_feature(query->feature, b.query);
    int32_t compared = 0, same = 0;
    // Takes the candidate's first faces in entry order, up to FR_SVM_MAX_FACES, not the newest or
    // the closest ones.
    for (int32_t i = 0; i < database->num_database && compared < FR_SVM_MAX_FACES; ++i) {
        if (i >= database->max_db) TEZ_RAISE(tez_err_invalid_status);
        const face_feature_data_t& ref = database->database[i];
        if (ref.metadata.person_id != candidate_person) continue;
        unpack_feature(ref.feature, b.reference);
        face_feature_analyzer_get_match_pair(b.query, b.reference, b.temp_buffer);
        mark_unmatched_pairs(b.temp_buffer);
        const int8_t* query_index_x = b.temp_buffer->query_index_x;
        const int8_t* query_index_y = b.temp_buffer->query_index_y;
        const int8_t* ref_index_x = b.temp_buffer->ref_index_x;
        const int8_t* ref_index_y = b.temp_buffer->ref_index_y;
        float* svm_feature = b.svm_feature;
        TEZ_CHECK(svm_extract_feature(query_index_x, query_index_y, ref_index_x, ref_index_y, svm_feature));
        ++compared;
        if (svm_predict(self->svm_model, svm_feature, nearest_count, preview) == 1) ++same;
    }
    // Needs a strict majority: one of one, two of two or two of three. A candidate without stored
    // faces gives 0.
    return compared > 0 && same > compared / 2 ? 1 : 0;
}
