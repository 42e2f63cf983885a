// The trained tables embedded in the library: one model file per table
// (models/NAME.bin, see foundation/tez_model_file.h), the layout each is
// checked against, and the check an engine makes when it is created.
//
// A table is read in place through its layout header's accessor
// (blink_smile_models.h, skin_models.h, face_detection_models.h,
// facial_features_models.h, face_recognition_models.h), which points into
// the embedded file, once tez_model_check has passed for it: an engine that
// reads a table checks it in create and fails with tez_err_general on a
// mismatch.
#ifndef TEZ_MODELS_MODEL_TABLES_H
#define TEZ_MODELS_MODEL_TABLES_H

#include <cstddef>
#include <cstdint>

#include "foundation/tez_model_file.h"

// The tables that are model files, in the order of models/CMakeLists.txt.
enum class tez_model_table : int {
    blink_classifier,
    smile_classifier,
    skin_color_table,
    face_detection_cascades,
    face_recognition_eye_refiner,
    face_recognition_decoys,
    face_recognition_svm,
    facial_features_eye,
    facial_features_mouth,
    count
};

// Layout ids: one per table layout, never reused.
enum tez_model_layout_id : uint16_t {
    tez_layout_blink_lbp_lut = 1,                // dims: records, patch width, patch height, record bytes
    tez_layout_smile_lbp_lut = 2,                // as blink
    tez_layout_skin_color_yuv = 3,               // dims: Y levels, U levels, V levels, entry bytes
    tez_layout_face_cascades = 4,                // dims: models, features of all models, cost table entries, window side
    tez_layout_face_recognition_eye_ferns = 10,  // dims: ferns, points per fern, bins, deltas per bin
    tez_layout_face_recognition_decoys = 11,     // dims: decoys, key points, descriptor length, value bytes
    tez_layout_face_recognition_svm_rbf = 12,    // dims: support vectors, feature length, parameters, value bytes
    tez_layout_ffd_eye_cascade = 20,             // dims: features, window height, window width, reference buffer width
    tez_layout_ffd_mouth_cascade = 21,           // as the eye
};

// The embedded file of table NAME (models/NAME.bin): its bytes and size,
// assembled by the build (models/CMakeLists.txt).
#define TEZ_MODEL_EMBEDDED(name)                                                                  \
    extern "C" __attribute__((visibility("hidden"))) const uint8_t tez_model_##name##_file[];   \
    extern "C" __attribute__((visibility("hidden"))) const uint64_t tez_model_##name##_size
TEZ_MODEL_EMBEDDED(blink_classifier);
TEZ_MODEL_EMBEDDED(smile_classifier);
TEZ_MODEL_EMBEDDED(skin_color_table);
TEZ_MODEL_EMBEDDED(face_detection_cascades);
TEZ_MODEL_EMBEDDED(face_recognition_eye_refiner);
TEZ_MODEL_EMBEDDED(face_recognition_decoys);
TEZ_MODEL_EMBEDDED(face_recognition_svm);
TEZ_MODEL_EMBEDDED(facial_features_eye);
TEZ_MODEL_EMBEDDED(facial_features_mouth);

// The table inside an embedded file.
inline const uint8_t* tez_model_embedded_payload(const uint8_t* file) { return file + kTezModelHeaderBytes; }

// The layout the library's code expects of a table's file.
const tez_model_layout& tez_model_expected(tez_model_table table);

struct tez_model_bytes {
    const uint8_t* data;
    size_t size;
};

// The file of a table: the embedded one, unless a test has put another in
// its place.
tez_model_bytes tez_model_file(tez_model_table table);

// The table inside tez_model_file(table): a file put in the embedded one's
// place serves reads too.
inline const uint8_t* tez_model_payload(tez_model_table table) { return tez_model_file(table).data + kTezModelHeaderBytes; }

// For tests, and for trainers that run the library's code with the tables
// they are training: `bytes` stands in for the table's embedded file until
// it is called again with {nullptr, 0}.
void tez_model_substitute(tez_model_table table, tez_model_bytes bytes);

// Checks the table's file against its layout; a mismatch is logged as the
// failure of `site` with the table's name and gives tez_err_general.
tez_err tez_model_check(tez_model_table table, tez_log_site site);

#endif
