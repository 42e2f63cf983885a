// The trainer's own copies of the tables it trains, put in the place of the
// library's embedded ones (tez_model_substitute) so that the recognition
// code runs with them, and their model files.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_MODEL_STORAGE_H
#define TEZ_TOOLS_TRAIN_FACEREC_MODEL_STORAGE_H

#include <string>
#include <vector>

#include "models/face_recognition_models.h"

namespace facerec {

extern eye_refiner_table_t g_refiner;
extern uint8_t g_decoys[FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE];

// The library reads g_refiner and g_decoys as they are when these are
// called; call again after changing them.
void use_trained_refiner();
void use_trained_decoys();

// A support-vector model with its own arrays; each analyzer of the trainer
// is handed one instead of the built-in model.
struct TrainedSvm {
    std::vector<float> shift, scale, alpha, sv;
    float bias = 0.0f;
    svm_model_t model{};
    void bind();
};

// Values as the tables have always held them (5 significant digits), so
// that the recipe reproduces them and what the trainer measures is what the
// library computes.
float stored(float v);

bool write_refiner(const std::string& path);
bool write_decoys(const std::string& path);
// Fails, saying so, unless the model has FR_SVM_NUM_SUPPORT_VECTORS support
// vectors, the number the table's layout holds.
bool write_svm(const std::string& path, const TrainedSvm& svm);

}  // namespace facerec

#endif
