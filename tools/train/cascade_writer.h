// Writes the trained cascades as the library's generated model source.
#ifndef TEZ_TOOLS_TRAIN_CASCADE_WRITER_H
#define TEZ_TOOLS_TRAIN_CASCADE_WRITER_H

#include <string>

#include "model_layout.h"

namespace train {

// models[i] belongs to kModelSpecs[i]; `recipe` goes into the header comment.
bool write_cascade_source(const std::string& path, const TrainedModel models[5], const std::string& recipe);

// A model that rejects every window (all costs 126, above every stage's allowance), at valid feature points.
TrainedModel rejecting_model(const ModelSpec& spec);

// The five models' bytes (x, y and cost tables of each, in model order) as
// a plain file, for trying tables with tez-eval --models before they are
// compiled in.
bool write_model_blob(const std::string& path, const TrainedModel models[5]);
bool read_model_blob(const std::string& path, TrainedModel models[5]);

}  // namespace train

#endif
