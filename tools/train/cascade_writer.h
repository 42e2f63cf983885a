// Writes and reads the trained cascades as the library's model file
// (models/face_detection_cascades.bin, laid out as
// models/face_detection_models.h declares).
#ifndef TEZ_TOOLS_TRAIN_CASCADE_WRITER_H
#define TEZ_TOOLS_TRAIN_CASCADE_WRITER_H

#include <string>

#include "model_layout.h"

namespace train {

// models[i] belongs to kModelSpecs[i].
bool write_cascade_file(const std::string& path, const TrainedModel models[5]);

// Reads a file that write_cascade_file wrote (to measure tables with
// tez-eval --models before they are embedded); false, with a line on
// stderr, if it is not one.
bool read_cascade_file(const std::string& path, TrainedModel models[5]);

// A model that rejects every window (all costs 126, above every stage's allowance), at valid feature points.
TrainedModel rejecting_model(const ModelSpec& spec);

}  // namespace train

#endif
