// The embedded model files (assembled from models/*.bin by the build, see
// models/CMakeLists.txt) and the layouts the library checks them against.
#include "models/model_tables.h"

#include "models/blink_smile_models.h"
#include "models/face_detection_models.h"
#include "models/face_recognition_models.h"
#include "models/facial_features_models.h"
#include "models/skin_models.h"

namespace {

using namespace blink_smile_layout;

// Ties each table id to its embedded file and to the layout that file must have. The id is the
// index into both a constant array of expectations and a parallel array of substitutes, which
// starts zeroed. A lookup tries the substitute first and falls back to the embedded file, and the
// check goes through that same lookup, so a substitute is held to the same layout as the file it
// replaces.
constexpr uint32_t kRecordBytes = sizeof(lbp_lut_record_t);

struct table_entry {
    tez_model_layout layout;
    const uint8_t* file;
    // A pointer because the size is a symbol assembled with the file: its address can go into this
    // table, while its value is read on lookup.
    const uint64_t* size;
};

// Rows must stand in the order of tez_model_table, since the enum value is the row index. Each
// layout gives name, id, four dimensions and payload bytes without the file header; the skin table
// has 32 x 32 x 32 one-byte entries, so 32,768.
const table_entry kTables[] = {
    {{"blink_classifier", tez_layout_blink_lbp_lut,
      {kBlinkRecords, kBlinkPatchWidth, kBlinkPatchHeight, kRecordBytes}, kBlinkRecords * kRecordBytes},
     tez_model_blink_classifier_file, &tez_model_blink_classifier_size},
    {{"smile_classifier", tez_layout_smile_lbp_lut,
      {kSmileRecords, kSmilePatchWidth, kSmilePatchHeight, kRecordBytes}, kSmileRecords * kRecordBytes},
     tez_model_smile_classifier_file, &tez_model_smile_classifier_size},
    {{"skin_color_table", tez_layout_skin_color_yuv,
      {skin_layout::kLevels, skin_layout::kLevels, skin_layout::kLevels, 1}, skin_layout::kEntries},
     tez_model_skin_color_table_file, &tez_model_skin_color_table_size},
    {{"face_detection_cascades", tez_layout_face_cascades,
      {face_cascade_layout::kModels, face_cascade_layout::kTotalFeatures, face_cascade_layout::kLutSize,
       face_cascade_layout::kWindow},
      face_cascade_layout::kPayloadBytes},
     tez_model_face_detection_cascades_file, &tez_model_face_detection_cascades_size},
    {{"face_recognition_eye_refiner", tez_layout_face_recognition_eye_ferns,
      {FR_REFINER_NUM_FERNS, FR_REFINER_NUM_POINTS, FR_REFINER_NUM_BINS, 4}, sizeof(eye_refiner_table_t)},
     tez_model_face_recognition_eye_refiner_file, &tez_model_face_recognition_eye_refiner_size},
    {{"face_recognition_decoys", tez_layout_face_recognition_decoys,
      {FR_NUM_DECOYS, FR_DECOY_KEY_POINTS, FR_DECOY_DESCRIPTOR_LENGTH, 2}, FR_NUM_DECOYS * FR_DECOY_FEATURE_SIZE},
     tez_model_face_recognition_decoys_file, &tez_model_face_recognition_decoys_size},
    {{"face_recognition_svm", tez_layout_face_recognition_svm_rbf,
      {FR_SVM_NUM_SUPPORT_VECTORS, FR_SVM_DIM, FR_SVM_NUM_PARAMETERS, 4}, sizeof(svm_table_t)},
     tez_model_face_recognition_svm_file, &tez_model_face_recognition_svm_size},
    {{"facial_features_eye", tez_layout_ffd_eye_cascade,
      {ffd_layout::kEyeFeatures, ffd_layout::kEyeHeight, ffd_layout::kEyeWidth, ffd_layout::kEyeBufferWidth},
      uint32_t(ffd_layout::payload_bytes(ffd_layout::kEyeFeatures))},
     tez_model_facial_features_eye_file, &tez_model_facial_features_eye_size},
    {{"facial_features_mouth", tez_layout_ffd_mouth_cascade,
      {ffd_layout::kMouthFeatures, ffd_layout::kMouthHeight, ffd_layout::kMouthWidth, ffd_layout::kMouthBufferWidth},
      uint32_t(ffd_layout::payload_bytes(ffd_layout::kMouthFeatures))},
     tez_model_facial_features_mouth_file, &tez_model_facial_features_mouth_size},
};
// Compares the number of rows only; two rows in swapped order would still compile.
static_assert(sizeof kTables / sizeof kTables[0] == size_t(tez_model_table::count), "one entry per table");

// Process-wide and unguarded, like the log switch: only tests set it.
tez_model_bytes g_substitutes[size_t(tez_model_table::count)];

// No range check: `count` is one past the last row and must not be passed.
const table_entry& entry(tez_model_table table) { return kTables[size_t(table)]; }

}  // namespace

const tez_model_layout& tez_model_expected(tez_model_table table) { return entry(table).layout; }

tez_model_bytes tez_model_file(tez_model_table table)
{
    const tez_model_bytes& s = g_substitutes[size_t(table)];
    // A null data pointer means no substitute is set, whatever its size field holds.
    if (s.data) return s;
    return {entry(table).file, size_t(*entry(table).size)};
}

// Only the pointer and size are stored, so the caller's buffer must outlive its use as a
// substitute.
void tez_model_substitute(tez_model_table table, tez_model_bytes bytes) { g_substitutes[size_t(table)] = bytes; }

tez_err tez_model_check(tez_model_table table, tez_log_site site)
{
    const tez_model_bytes f = tez_model_file(table);
    // Required by the call but dropped here; readers find the table themselves by skipping
    // kTezModelHeaderBytes.
    const void* payload;
    return tez_model_open(f.data, f.size, entry(table).layout, &payload, site);
}
