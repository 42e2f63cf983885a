// A cascade under training in the library's integer form: stage sums of u8
// costs against the fixed thresholds, exactly as the detector evaluates them.
#ifndef TEZ_TOOLS_TRAIN_CASCADE_H
#define TEZ_TOOLS_TRAIN_CASCADE_H

#include <cstdint>
#include <vector>

#include "model_layout.h"
#include "windows.h"

namespace train {

struct IntStage {
    int threshold = 0;
    std::vector<uint8_t> x, y;     // feature points, 2..29
    std::vector<uint8_t> luts;     // [features][256]
};

struct IntCascade {
    std::vector<IntStage> stages;  // the stages trained so far

    int stage_sum_codes(int s, const uint8_t* codes) const {
        const IntStage& st = stages[s];
        int sum = 0;
        for (size_t i = 0; i < st.x.size(); ++i) sum += st.luts[i * 256 + codes[point_index(st.x[i], st.y[i])]];
        return sum;
    }
    bool accepts_codes(const uint8_t* codes) const {
        for (size_t s = 0; s < stages.size(); ++s)
            if (stage_sum_codes(static_cast<int>(s), codes) > stages[s].threshold) return false;
        return true;
    }
    TrainedModel to_model() const {
        TrainedModel m;
        for (const IntStage& st : stages) {
            m.feature_x.insert(m.feature_x.end(), st.x.begin(), st.x.end());
            m.feature_y.insert(m.feature_y.end(), st.y.begin(), st.y.end());
            m.luts.insert(m.luts.end(), st.luts.begin(), st.luts.end());
        }
        return m;
    }
};

}  // namespace train

#endif
