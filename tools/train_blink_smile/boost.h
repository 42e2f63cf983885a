// Real AdaBoost over block-LBP codes of small patches, and the mapping of the
// trained real-valued tables onto the engines' integer record layout.
#ifndef TEZ_TOOLS_TRAIN_BLINK_SMILE_BOOST_H
#define TEZ_TOOLS_TRAIN_BLINK_SMILE_BOOST_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "models/blink_smile_models.h"

namespace bs {

// Patches of one size, packed, with labels +1 (closed eye, smile) or -1.
struct PatchSet {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<int8_t> labels;
    size_t size() const { return labels.size(); }
    const uint8_t* patch(size_t i) const { return pixels.data() + i * size_t(width) * height; }
    void add(const uint8_t* px, int label);
};

struct Feature {
    int y, x, h, w;
};

// Every 3 x 3 grid of h x w cells (1 <= h, w <= max_cell) inside the patch.
std::vector<Feature> all_features(int width, int height, int max_cell);

struct Boosted {
    std::vector<Feature> features;
    std::vector<std::array<double, 256>> tables;  // h(code), clamped to +-clamp
};

struct BoostOptions {
    int rounds = 0;
    double clamp = 1.0;
    int threads = 6;
};

Boosted real_adaboost(const PatchSet& set, const std::vector<Feature>& features, const BoostOptions& opt);

// Integer records whose largest lut values add up to `normaliser` exactly,
// each lut within 0..lut_max, and whose summed response crosses
// boundary_per_mille of the normaliser where the boosted sum crosses 0.
struct QuantizeTarget {
    int32_t normaliser;
    int32_t lut_max;
    double boundary_per_mille;
};
std::vector<lbp_lut_record_t> quantize(const Boosted& model, const QuantizeTarget& target);

// Writes the records as a model file of layout `layout_id` (model_tables.h).
bool write_table(const std::string& path, uint16_t layout_id, int patch_width, int patch_height,
                 const std::vector<lbp_lut_record_t>& records);

}  // namespace bs

#endif
