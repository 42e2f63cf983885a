/*
 * Packs five trained models into one payload and unpacks them again. For each model the x points,
 * the y points and the cost tables follow one another without markers, so writer and reader must
 * walk them in the same order and with the same lengths. Both pass the library's expected layout
 * along, which ties the file to the tables the detector uses.
 */
#include "cascade_writer.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "common/model_file.h"
#include "foundation/tez_model_file.h"
#include "models/face_detection_models.h"
#include "models/model_tables.h"

namespace train {

TrainedModel rejecting_model(const ModelSpec& spec) {
    TrainedModel m;
    const int n = total_features(spec);
    for (int i = 0; i < n; ++i) {
        m.feature_x.push_back(static_cast<uint8_t>(2 + i % 28));
        // Points run along rows of 28: feature 30 sits at x 4, y 3, and the grid starts over after
        // 784 features.
        m.feature_y.push_back(static_cast<uint8_t>(2 + (i / 28) % 28));
    }
    // 126 per feature exceeds every stage's threshold divided by its size (at
    // most 88).
    m.luts.assign(static_cast<size_t>(n) * 256, 126);
    return m;
}

bool write_cascade_file(const std::string& path, const TrainedModel models[5]) {
    static_assert(face_cascade_layout::kModels == 5, "the trainer's five specs");
    std::vector<uint8_t> payload;
    for (int m = 0; m < 5; ++m) {
        const size_t n = static_cast<size_t>(total_features(kModelSpecs[m]));
        // The spec, the library's layout and the vectors must agree on the count; a mismatch
        // returns false before the file is written.
        if (n != static_cast<size_t>(face_cascade_layout::kFeatures[m]) || models[m].feature_x.size() != n ||
            models[m].feature_y.size() != n || models[m].luts.size() != n * 256)
            return false;
        for (const std::vector<uint8_t>* v : {&models[m].feature_x, &models[m].feature_y, &models[m].luts})
            payload.insert(payload.end(), v->begin(), v->end());
    }
    const tez_model_layout& layout = tez_model_expected(tez_model_table::face_detection_cascades);
    return tez_tools::write_model_file(path, layout.layout_id, layout.dims, payload.data(), payload.size());
}

bool read_cascade_file(const std::string& path, TrainedModel models[5]) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    const void* payload = nullptr;
    // The library's log says what does not match.
    if (tez_model_open(bytes.data(), bytes.size(), tez_model_expected(tez_model_table::face_detection_cascades),
                       &payload, tez_log_site("read_cascade_file")) != tez_success) {
        std::fprintf(stderr, "%s is not a face cascade model file\n", path.c_str());
        return false;
    }
    // The models are changed only from here on, after the file has been accepted, and get copies
    // because bytes ends with this function.
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    for (int m = 0; m < 5; ++m) {
        const size_t n = static_cast<size_t>(face_cascade_layout::kFeatures[m]);
        for (std::vector<uint8_t>* v : {&models[m].feature_x, &models[m].feature_y, &models[m].luts}) {
            // The table vector is told apart by its address: with n = 100 it takes 25600 bytes, a
            // point vector 100.
            const size_t len = v == &models[m].luts ? n * 256 : n;
            v->assign(p, p + len);
            p += len;
        }
    }
    return true;
}

}  // namespace train
