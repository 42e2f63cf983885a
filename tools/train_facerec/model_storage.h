// The trainer's own storage behind the model symbols that the recognition
// code reads (eye_refiner_model, decoy_features); the support-vector model is
// handed to each analyzer instead.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_MODEL_STORAGE_H
#define TEZ_TOOLS_TRAIN_FACEREC_MODEL_STORAGE_H

#include <string>
#include <vector>

#include "models/face_recognition_models.h"

namespace facerec {

extern float g_anchor[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
extern float g_offset_y[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
extern float g_offset_x[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_POINTS];
extern float g_delta[FR_REFINER_NUM_FERNS][FR_REFINER_NUM_BINS][4];
extern char g_decoys[FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE + 1];

// A support-vector model with its own arrays.
struct TrainedSvm {
    std::vector<float> shift, scale, alpha, sv;
    float bias = 0.0f;
    svm_model_t model{};
    void bind();
};

// Values as the generated tables hold them (5 significant digits), so that
// what the trainer measures is what the library will compute.
float stored(float v);

bool write_refiner(const std::string& path);
bool write_decoys(const std::string& path);
bool write_svm(const std::string& path, const TrainedSvm& svm);

}  // namespace facerec

#endif
