// Layout of the built-in face recognition models: the eye refiner (one stage
// of pixel-comparison ferns), the decoy gallery (features in the ordinary
// 67,392-byte layout) and the radial-basis support-vector model of match
// geometry. The trained values are generated into face_recognition_*.cpp by
// tools/train_facerec and never edited by hand.
#ifndef TEZ_MODELS_FACE_RECOGNITION_MODELS_H
#define TEZ_MODELS_FACE_RECOGNITION_MODELS_H

#include <cstdint>

#define FR_REFINER_NUM_FERNS 400
#define FR_REFINER_NUM_POINTS 10  // two sample points for each of five tests
#define FR_REFINER_NUM_BINS 32

// Sample points are given in the eye frame (unit 1/70 of the eye distance, x
// from the left to the right eye, y turned +90 degrees from x) around their
// anchor: 0.0 the left eye, 1.0 the right eye. Deltas are the increments of
// (left y, left x, right y, right x) in the same frame.
struct eye_refiner_model_t {
    const float (*refiner_anchor)[FR_REFINER_NUM_POINTS];
    const float (*refiner_offset_y)[FR_REFINER_NUM_POINTS];
    const float (*refiner_offset_x)[FR_REFINER_NUM_POINTS];
    const float (*refiner_delta)[FR_REFINER_NUM_BINS][4];
};

extern const eye_refiner_model_t eye_refiner_model;

#define FR_NUM_DECOYS 20
#define FR_DECOY_FEATURE_SIZE 67392

// FR_NUM_DECOYS features; decoy d is bytes d * FR_DECOY_FEATURE_SIZE onwards.
extern const char* const decoy_features;

#define FR_SVM_DIM 312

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

extern const svm_model_t face_recognition_svm_model;

#endif
