// Layout of the built-in face recognition models: the eye refiner (one stage
// of pixel-comparison ferns), the decoy gallery (features in the ordinary
// 67,392-byte layout) and the radial-basis support-vector model of match
// geometry. The trained values are the model files
// face_recognition_eye_refiner.bin, face_recognition_decoys.bin and
// face_recognition_svm.bin (model_tables.h), written by tools/train_facerec
// and never edited by hand.
#ifndef TEZ_MODELS_FACE_RECOGNITION_MODELS_H
#define TEZ_MODELS_FACE_RECOGNITION_MODELS_H

#include <cstdint>

#include "models/model_tables.h"

#define FR_REFINER_NUM_FERNS 400
#define FR_REFINER_NUM_POINTS 10  // two sample points for each of five tests
#define FR_REFINER_NUM_BINS 32

// Sample points are given in the eye frame (unit 1/70 of the eye distance, x
// from the left to the right eye, y turned +90 degrees from x) around their
// anchor: 0.0 the left eye, 1.0 the right eye. Deltas are the increments of
// (left y, left x, right y, right x) in the same frame. Float32 throughout.
struct eye_refiner_table_t {
    float anchor[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
    float offset_y[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
    float offset_x[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
    float delta[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_BINS][4];
};
static_assert(sizeof(eye_refiner_table_t) ==
                  4 * (3 * FR_REFINER_NUM_FERNS * FR_REFINER_NUM_POINTS + FR_REFINER_NUM_FERNS * FR_REFINER_NUM_BINS * 4),
              "no padding");

#define FR_NUM_DECOYS 20
#define FR_DECOY_FEATURE_SIZE 67392
#define FR_DECOY_KEY_POINTS 2106
#define FR_DECOY_DESCRIPTOR_LENGTH 16
static_assert(FR_DECOY_FEATURE_SIZE == FR_DECOY_KEY_POINTS * FR_DECOY_DESCRIPTOR_LENGTH * 2, "i16 values");

#define FR_SVM_DIM 312
// The trainer writes a model of exactly this many support vectors.
#define FR_SVM_NUM_SUPPORT_VECTORS 1142
#define FR_SVM_NUM_PARAMETERS 6  // bias, sigma, four thresholds

// The support-vector table, float32 throughout. A query histogram h scores
// sum_j alpha[j] exp(-|sv_j - (h + shift) * scale|^2 / (2 sigma^2)) + bias.
struct svm_table_t {
    float bias;
    float sigma;
    float thresholds[4];  // still floor, still base, preview floor, preview base
    float shift[FR_SVM_DIM];
    float scale[FR_SVM_DIM];
    float alpha[FR_SVM_NUM_SUPPORT_VECTORS];
    float support_vectors[FR_SVM_NUM_SUPPORT_VECTORS][FR_SVM_DIM];
};
static_assert(sizeof(svm_table_t) ==
                  4 * (FR_SVM_NUM_PARAMETERS + 2 * FR_SVM_DIM + FR_SVM_NUM_SUPPORT_VECTORS * (1 + FR_SVM_DIM)),
              "no padding");

// A support-vector model as the check reads it: the built-in table's or one
// of any size held elsewhere (the trainer's, the tests').
struct svm_model_t {
    int32_t num_support_vectors;
    float bias;
    float sigma;
    const float* shift;            // [FR_SVM_DIM]
    const float* scale;            // [FR_SVM_DIM]
    const float* alpha;            // [num_support_vectors]
    const float* support_vectors;  // [num_support_vectors][FR_SVM_DIM]
    float svm_thresholds[4];       // still floor, still base, preview floor, preview base
};

// The tables, read in place once tez_model_check has passed for them (a
// table another file stands in for is read from that file).
inline const eye_refiner_table_t* eye_refiner_table()
{
    return reinterpret_cast<const eye_refiner_table_t*>(tez_model_payload(tez_model_table::face_recognition_eye_refiner));
}
// FR_NUM_DECOYS features; decoy d is bytes d * FR_DECOY_FEATURE_SIZE onwards.
inline const uint8_t* decoy_features() { return tez_model_payload(tez_model_table::face_recognition_decoys); }
inline const svm_table_t* svm_table()
{
    return reinterpret_cast<const svm_table_t*>(tez_model_payload(tez_model_table::face_recognition_svm));
}

// The built-in support-vector model, pointing into its table.
inline svm_model_t face_recognition_svm_model()
{
    const svm_table_t& t = *svm_table();
    return {FR_SVM_NUM_SUPPORT_VECTORS, t.bias,  t.sigma,
            t.shift,
            t.scale,
            t.alpha,
            &t.support_vectors[0][0],
            {t.thresholds[0], t.thresholds[1], t.thresholds[2], t.thresholds[3]}};
}

#endif
