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

}  // namespace train

#endif
