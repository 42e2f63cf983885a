// tez-train: trains the five independent face cascades and writes
// models/face_detection_cascades.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "cascade_writer.h"

int main(int argc, char** argv) {
    std::string out = "face_detection_cascades.cpp";
    bool placeholder = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--placeholder")) placeholder = true;
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    }
    if (placeholder) {
        train::TrainedModel models[5];
        for (int m = 0; m < 5; ++m) models[m] = train::rejecting_model(train::kModelSpecs[m]);
        if (!train::write_cascade_source(out, models, "placeholder: every window rejected")) {
            std::fprintf(stderr, "cannot write %s\n", out.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: tez-train --placeholder --out FILE\n");
    return 2;
}
