/*
 * Holds the tables that training fills in, hands them to the recognition code and writes them to
 * disk. The refiner and the decoys live in globals: a use_trained call packs their current
 * contents as model file bytes and registers those, and the write functions pack the same globals
 * with the same layout and dimensions. The support-vector model goes another way, through pointers
 * that bind sets.
 */
#include "model_storage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/model_file.h"

namespace facerec {

eye_refiner_table_t g_refiner;
uint8_t g_decoys[FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE];

namespace {

// Shared by bind and write_svm, so that the model run in memory and the one on disk have the same
// sigma and thresholds.
constexpr float kSigma = 30.0f;
constexpr float kThresholds[4] = {0.0f, 3.0f, -1.5f, 2.25f};

constexpr uint32_t kRefinerDims[4] = {FR_REFINER_NUM_FERNS, FR_REFINER_NUM_POINTS, FR_REFINER_NUM_BINS, 4};
constexpr uint32_t kDecoyDims[4] = {FR_NUM_DECOYS, FR_DECOY_KEY_POINTS, FR_DECOY_DESCRIPTOR_LENGTH, 2};

// Keeps the file of a table alive while it stands in for the embedded one.
void substitute(tez_model_table table, std::vector<uint8_t>& keep, std::vector<uint8_t> bytes)
{
    // The move comes first because the table is registered by pointer, which has to be that of the
    // new bytes.
    keep = std::move(bytes);
    tez_model_substitute(table, {keep.data(), keep.size()});
}

}  // namespace

void use_trained_refiner()
{
    static std::vector<uint8_t> bytes;
    substitute(tez_model_table::face_recognition_eye_refiner, bytes,
               tez_tools::model_file_bytes(tez_layout_face_recognition_eye_ferns, kRefinerDims, &g_refiner, sizeof g_refiner));
}

void use_trained_decoys()
{
    static std::vector<uint8_t> bytes;
    substitute(tez_model_table::face_recognition_decoys, bytes,
               tez_tools::model_file_bytes(tez_layout_face_recognition_decoys, kDecoyDims, g_decoys, sizeof g_decoys));
}

// The model only borrows the arrays: call this once they have their final size, and again after
// resizing them or copying the struct, whose model would still point into the old arrays.
void TrainedSvm::bind()
{
    model.num_support_vectors = int32_t(alpha.size());
    model.bias = bias;
    model.sigma = kSigma;
    model.shift = shift.data();
    model.scale = scale.data();
    model.alpha = alpha.data();
    model.support_vectors = sv.data();
    std::copy(kThresholds, kThresholds + 4, model.svm_thresholds);
}

// Prints and parses back: 0.1234567 becomes the float nearest to 0.12346.
float stored(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5g", v);
    return std::strtof(buf, nullptr);
}

bool write_refiner(const std::string& path)
{
    return tez_tools::write_model_file(path, tez_layout_face_recognition_eye_ferns, kRefinerDims, &g_refiner,
                                       sizeof g_refiner);
}

bool write_decoys(const std::string& path)
{
    return tez_tools::write_model_file(path, tez_layout_face_recognition_decoys, kDecoyDims, g_decoys, sizeof g_decoys);
}

bool write_svm(const std::string& path, const TrainedSvm& svm)
{
    const size_t n = svm.alpha.size();
    if (n != FR_SVM_NUM_SUPPORT_VECTORS) {
        std::fprintf(stderr,
                     "the support-vector model has %zu support vectors, its table's layout %d: set "
                     "FR_SVM_NUM_SUPPORT_VECTORS in models/face_recognition_models.h to %zu\n",
                     n, FR_SVM_NUM_SUPPORT_VECTORS, n);
        return false;
    }
    // The size check below catches a wrong total, not a wrong order of these blocks.
    std::vector<float> v = {svm.bias, kSigma, kThresholds[0], kThresholds[1], kThresholds[2], kThresholds[3]};
    v.insert(v.end(), svm.shift.begin(), svm.shift.end());
    v.insert(v.end(), svm.scale.begin(), svm.scale.end());
    v.insert(v.end(), svm.alpha.begin(), svm.alpha.end());
    v.insert(v.end(), svm.sv.begin(), svm.sv.end());
    if (v.size() * sizeof(float) != sizeof(svm_table_t)) return false;
    const uint32_t dims[4] = {FR_SVM_NUM_SUPPORT_VECTORS, FR_SVM_DIM, FR_SVM_NUM_PARAMETERS, 4};
    return tez_tools::write_model_file(path, tez_layout_face_recognition_svm_rbf, dims, v.data(), sizeof(svm_table_t));
}

}  // namespace facerec
