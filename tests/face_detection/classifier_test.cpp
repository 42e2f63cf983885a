// LUT cascade classifier: scan choice by map size, stage thresholds and
// confidences, the coarse scan's grid, candidate buffers, the mirror rule and
// the vector kernel against the scalar sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "face_detection/face_detector_core.h"
#include "face_detection/lut_cascade_classifier.h"
#include "test_util.h"

namespace {

// A model held in vectors: five stages, coordinates and cost tables.
struct TestModel {
    int32_t num_features[5] = {};
    int32_t thresholds[5] = {};
    std::vector<uint8_t> x, y, luts;

    // Appends one feature to stage `s`; stages must be filled in order.
    void add(int32_t s, uint8_t fx, uint8_t fy, const uint8_t* costs)
    {
        ++num_features[s];
        x.push_back(fx);
        y.push_back(fy);
        luts.insert(luts.end(), costs, costs + 256);
    }
    void add_constant(int32_t s, uint8_t fx, uint8_t fy, uint8_t cost)
    {
        uint8_t costs[256];
        std::memset(costs, cost, sizeof(costs));
        add(s, fx, fy, costs);
    }
    face_cascade_model_t view() const
    {
        face_cascade_model_t m{};
        m.num_stages = 5;
        std::memcpy(m.num_features, num_features, sizeof(num_features));
        std::memcpy(m.thresholds, thresholds, sizeof(thresholds));
        m.total_features = (int32_t)x.size();
        m.feature_x = x.data();
        m.feature_y = y.data();
        m.luts = luts.data();
        return m;
    }
};

struct ClassifierDeleter {
    void operator()(lut_cascade_classifier_ox_t* c) const { delete c; }
};
using Classifier = std::unique_ptr<lut_cascade_classifier_ox_t, ClassifierDeleter>;

const tez_config kConfig = {{1, 0, 1, 0, "test"}, 0, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr, {}};

Classifier make(const TestModel& m)
{
    return Classifier(create_lut_cascade_classifier_ox(&kConfig, 0, 0, m.num_features, m.thresholds, m.x.data(),
                                                       m.y.data(), m.luts.data()));
}

// Random model: `features` per stage, costs 0..max_cost, thresholds that let
// part of the windows through.
TestModel random_model(std::mt19937& rng, const int32_t (&features)[5], int max_cost, int threshold_per_feature)
{
    TestModel m;
    std::uniform_int_distribution<int> coord(2, 29), cost(0, max_cost);
    for (int32_t s = 0; s < 5; ++s) {
        for (int32_t i = 0; i < features[s]; ++i) {
            uint8_t costs[256];
            for (uint8_t& c : costs) c = (uint8_t)cost(rng);
            m.add(s, (uint8_t)coord(rng), (uint8_t)coord(rng), costs);
        }
        m.thresholds[s] = features[s] * threshold_per_feature;
    }
    return m;
}

std::vector<uint8_t> random_map(std::mt19937& rng, int w, int h)
{
    std::vector<uint8_t> map((size_t)w * h);
    std::uniform_int_distribution<int> code(0, 255);
    for (uint8_t& c : map) c = (uint8_t)code(rng);
    return map;
}

struct Candidate {
    int x, y, confidence;
    bool operator==(const Candidate& o) const { return x == o.x && y == o.y && confidence == o.confidence; }
};

std::vector<Candidate> candidates_of(lut_cascade_classifier_ox_t& c)
{
    lut_cascade_result_t r{};
    EXPECT_EQ(c.get_result(&r), tez_success);
    std::vector<Candidate> out;
    for (int32_t i = 0; i < r.num_candidates; ++i)
        out.push_back({r.candidate_x[i], r.candidate_y[i], r.candidate_confidence[i]});
    return out;
}

// Every stage reads one feature at (10, 10) that costs 0 for `code` and 255
// otherwise: only windows whose pixel (10, 10) holds `code` pass.
TestModel single_code_model(uint8_t code)
{
    TestModel m;
    uint8_t costs[256];
    std::memset(costs, 255, sizeof(costs));
    costs[code] = 0;
    for (int32_t s = 0; s < 5; ++s) m.add(s, 10, 10, costs);
    return m;
}

TEST(LutCascadeClassifier, MapSizeChoosesScan)
{
    // One window passes, at (3, 0): off the coarse grid, so only the
    // exhaustive scan (search area under 4 in a dimension) reports it.
    const TestModel model = single_code_model(7);
    Classifier c = make(model);
    ASSERT_TRUE(c);
    struct Case {
        int w, h;
        size_t expected;
    } cases[] = {
        {31, 60, 0}, {60, 31, 0}, {31, 31, 0},  // no window fits
        {60, 32, 1}, {60, 33, 1}, {60, 34, 1},  // exhaustive
        {36, 32, 1}, {36, 34, 1},
        {35, 35, 0}, {60, 35, 0}, {40, 40, 0},  // coarse: off-grid window missed
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> map((size_t)k.w * k.h, 0);
        if (k.w >= 32 && k.h >= 32) map[(size_t)10 * k.w + 3 + 10] = 7;
        ASSERT_EQ(c->run(map.data(), k.w, k.h), tez_success) << k.w << "x" << k.h;
        std::vector<Candidate> found = candidates_of(*c);
        ASSERT_EQ(found.size(), k.expected) << k.w << "x" << k.h;
        if (k.expected) { EXPECT_EQ(found[0], (Candidate{3, 0, 0})); }
    }
}

TEST(LutCascadeClassifier, CoarseScanReportsOnlyNearPassingGridPoints)
{
    // Stage 0 passes only at the grid point (8, 12); stages 1-4 pass everywhere.
    // The final stages then see exactly the 7 x 7 block around it (stage 0 marks
    // +-2, stage 1 marks +-1), although stage 0 fails there.
    TestModel m;
    uint8_t costs[256];
    std::memset(costs, 255, sizeof(costs));
    costs[9] = 0;
    m.add(0, 3, 4, costs);
    for (int32_t s = 1; s < 5; ++s) m.add_constant(s, 2, 2, 0);
    Classifier c = make(m);
    ASSERT_TRUE(c);
    const int w = 64, h = 64;
    std::vector<uint8_t> map((size_t)w * h, 0);
    map[(12 + 4) * w + 8 + 3] = 9;
    ASSERT_EQ(c->run(map.data(), w, h), tez_success);
    std::vector<Candidate> found = candidates_of(*c);
    std::vector<Candidate> expected;
    for (int y = 9; y <= 15; ++y)
        for (int x = 5; x <= 11; ++x) expected.push_back({x, y, 0});
    EXPECT_EQ(found, expected);

    // The same window one pixel off the grid is never reported.
    std::memset(map.data(), 0, map.size());
    map[(12 + 4) * w + 9 + 3] = 9;
    ASSERT_EQ(c->run(map.data(), w, h), tez_success);
    EXPECT_TRUE(candidates_of(*c).empty());
}

TEST(LutCascadeClassifier, StageThresholdsAndConfidence)
{
    // Four features per stage read a uniform map; each costs `cost`, so every
    // window's stage sums are 4 x cost against the thresholds given.
    struct Case {
        int cost;
        int last_threshold;
        int other_threshold;
        bool passes;
        int confidence;
    } cases[] = {
        {25, 100, 100, true, 1024},  // sum equal to the threshold passes, worst confidence
        {0, 100, 100, true, 0},      // sum 0 is the best
        {10, 160, 100, true, 256},   // (40 x 1024) / 160
        {26, 100, 200, false, 0},    // last stage one over its threshold
        {25, 200, 99, false, 0},     // an earlier stage one over
        {0, 0, 0, true, 0},          // a zero last threshold passes only 0, without dividing by it
    };
    for (const Case& k : cases) {
        TestModel m;
        for (int32_t s = 0; s < 5; ++s) {
            for (int i = 0; i < 4; ++i) m.add_constant(s, (uint8_t)(2 + i), (uint8_t)(3 + s), (uint8_t)k.cost);
            m.thresholds[s] = s == 4 ? k.last_threshold : k.other_threshold;
        }
        Classifier c = make(m);
        ASSERT_TRUE(c);
        for (int size : {33, 40}) {  // exhaustive and coarse
            std::vector<uint8_t> map((size_t)size * size, 77);
            ASSERT_EQ(c->run(map.data(), size, size), tez_success);
            std::vector<Candidate> found = candidates_of(*c);
            const size_t windows = (size_t)(size - 31) * (size - 31);
            ASSERT_EQ(found.size(), k.passes ? windows : 0) << "cost " << k.cost << " size " << size;
            for (const Candidate& f : found) EXPECT_EQ(f.confidence, k.confidence);
        }
    }
}

TEST(LutCascadeClassifier, CandidateArraysGrowAndReset)
{
    // Every window passes: 69 x 69 candidates, far beyond the first n / 8.
    TestModel m;
    for (int32_t s = 0; s < 5; ++s) {
        m.add_constant(s, 5, 5, 1);
        m.thresholds[s] = 1;
    }
    Classifier c = make(m);
    ASSERT_TRUE(c);
    const int size = 100, side = size - 31;
    std::vector<uint8_t> map((size_t)size * size, 3);
    ASSERT_EQ(c->run(map.data(), size, size), tez_success);
    std::vector<Candidate> first = candidates_of(*c);
    ASSERT_EQ(first.size(), (size_t)side * side);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], (Candidate{(int)(i % side), (int)(i / side), 1024}));
    lut_cascade_result_t r{};
    c->get_result(&r);
    EXPECT_GE(r.max_candidates, side * side);

    EXPECT_EQ(c->reset(), tez_success);
    c->get_result(&r);
    EXPECT_EQ(r.max_candidates, 0);
    EXPECT_EQ(r.candidate_x, nullptr);
    EXPECT_EQ(r.candidate_confidence, nullptr);

    ASSERT_EQ(c->run(map.data(), size, size), tez_success);
    EXPECT_EQ(candidates_of(*c), first);
    tez_test::LogCapture log;
    EXPECT_EQ(c->get_result(nullptr), tez_err_invalid_argument);
}

TEST(LutCascadeClassifier, RejectsTablesReadingOutsideTheWindow)
{
    TestModel m = single_code_model(1);
    m.x[3] = 32;
    EXPECT_FALSE(make(m));
    m.x[3] = 31;
    EXPECT_TRUE(make(m));
    // A first stage whose sum could leave 16 bits.
    TestModel wide;
    for (int i = 0; i < 129; ++i) wide.add_constant(0, 2, 2, 0);
    EXPECT_FALSE(make(wide));

    const TestModel model = single_code_model(1);  // the classifier reads its tables in place
    Classifier c = make(model);
    tez_test::LogCapture log;
    EXPECT_EQ(c->run(nullptr, 40, 40), tez_err_invalid_argument);
    lut_cascade_result_t r{};
    c->get_result(&r);
    EXPECT_EQ(r.num_candidates, tez_err_invalid_argument);  // a failed run's list is not to be used
    // Window positions are stored in 16 bits: a wider search area is refused.
    std::vector<uint8_t> wide_map((size_t)(65536 + 32) * 32, 0);
    EXPECT_EQ(c->run(wide_map.data(), 65536 + 32, 32), tez_err_invalid_argument);
    EXPECT_EQ(c->run(wide_map.data(), 65536 + 31, 32), tez_success);
}

TEST(LutCascadeClassifier, MirrorCodeMatchesTheMapOfTheMirroredImage)
{
    std::mt19937 rng(3);
    const int w = 41, h = 23;
    std::vector<uint8_t> image = random_map(rng, w, h), flipped(image.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) flipped[(size_t)y * w + (w - 1 - x)] = image[(size_t)y * w + x];
    image2feature_converter_t* a = image2mlbp_converter_create(&kConfig);
    image2feature_converter_t* b = image2mlbp_converter_create(&kConfig);
    ASSERT_EQ(image2mlbp_converter_run(a, image.data(), w, h, w), tez_success);
    ASSERT_EQ(image2mlbp_converter_run(b, flipped.data(), w, h, w), tez_success);
    const uint8_t* map = image2mlbp_converter_get_result(a)->data;
    const uint8_t* mirrored = image2mlbp_converter_get_result(b)->data;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(mirrored[(size_t)y * w + (w - 1 - x)], mirror_mlbp_code(map[(size_t)y * w + x]));
    image2mlbp_converter_destroy(a);
    image2mlbp_converter_destroy(b);
    for (int c = 0; c < 256; ++c) ASSERT_EQ(mirror_mlbp_code(mirror_mlbp_code((uint8_t)c)), c);
}

TEST(LutCascadeClassifier, MirroredClassifierMatchesOnMirroredMap)
{
    std::mt19937 rng(11);
    const int32_t features[5] = {6, 8, 10, 12, 14};
    TestModel m = random_model(rng, features, 40, 22);
    const face_cascade_model_t view = m.view();
    std::unique_ptr<uint8_t, void (*)(void*)> mirrored(create_mirrored_tables(&view), tez_free);
    ASSERT_TRUE(mirrored);
    const int32_t n = view.total_features;
    Classifier original = make(m);
    Classifier mirror(create_lut_cascade_classifier_ox(&kConfig, 0, 0, m.num_features, m.thresholds,
                                                       mirrored.get(), m.y.data(), mirrored.get() + n));
    ASSERT_TRUE(original && mirror);

    const int w = 34, h = 70;  // search width 3: the exhaustive scan
    std::vector<uint8_t> map = random_map(rng, w, h), flipped(map.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) flipped[(size_t)y * w + (w - 1 - x)] = mirror_mlbp_code(map[(size_t)y * w + x]);

    ASSERT_EQ(original->run(map.data(), w, h), tez_success);
    ASSERT_EQ(mirror->run(flipped.data(), w, h), tez_success);
    for (int s = 0; s < 5; ++s)
        for (int y = 0; y <= h - 32; ++y)
            for (int x = 0; x <= w - 32; ++x)
                ASSERT_EQ(original->stage_sum(s, map.data(), y * w + x),
                          mirror->stage_sum(s, flipped.data(), y * w + (w - 32 - x)));
    std::vector<Candidate> a = candidates_of(*original), b = candidates_of(*mirror);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (Candidate& c : b) c.x = w - 32 - c.x;
    auto raster = [](const Candidate& p, const Candidate& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; };
    std::sort(a.begin(), a.end(), raster);
    std::sort(b.begin(), b.end(), raster);
    EXPECT_EQ(a, b);
}

// The kernels this processor runs besides the scalar reference.
std::vector<lut_sum_kernel_t> vector_kernels()
{
    std::vector<lut_sum_kernel_t> kernels = {lut_sum_kernel_sse2};
    if (lut_best_sum_kernel() == lut_sum_kernel_avx512vbmi) kernels.push_back(lut_sum_kernel_avx512vbmi);
    return kernels;
}

TEST(LutCascadeClassifier, VectorSumsEqualScalarSums)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 6; ++trial) {
        // Up to 126 first-stage features; the last stage's 300 costs of up to
        // 255 exceed 16 bits and must saturate alike in every kernel.
        const int32_t features[5] = {1 + trial * 25, 9, 40, 130, 300};
        TestModel m = random_model(rng, features, 255, 130);
        Classifier c = make(m);
        ASSERT_TRUE(c);
        const int w = 32 + 3 + trial * 17, h = 32 + 2 + trial * 9;
        std::vector<uint8_t> map = random_map(rng, w, h);
        ASSERT_EQ(c->run(map.data(), w, h), tez_success);  // sets the offsets for this width
        const int sw = w - 31, sh = h - 31;
        for (int s = 0; s < 5; ++s) {
            for (int y = 0; y < sh; ++y) {
                std::vector<uint16_t> scalar(sw);
                c->stage_sums(lut_sum_kernel_scalar, s, map.data(), y * w, sw, scalar.data());
                for (int x = 0; x < sw; ++x)
                    ASSERT_EQ(scalar[x], std::min(c->stage_sum(s, map.data(), y * w + x), 65535));
                for (lut_sum_kernel_t k : vector_kernels()) {
                    // Every count from one window to the whole row, so each tail length occurs.
                    const int count = 1 + (y * 7 + s * 13) % sw;
                    std::vector<uint16_t> vec(count + 1, 0xabcd);
                    c->stage_sums(k, s, map.data(), y * w, count, vec.data());
                    ASSERT_EQ(std::vector<uint16_t>(vec.begin(), vec.begin() + count),
                              std::vector<uint16_t>(scalar.begin(), scalar.begin() + count))
                        << "kernel " << k << " stage " << s << " row " << y;
                    ASSERT_EQ(vec[count], 0xabcd) << "wrote past the count";
                }
            }
        }
    }
    // Whole runs, coarse and exhaustive, give the same candidates with every kernel.
    const int32_t features[5] = {16, 30, 56, 96, 216};
    TestModel m = random_model(rng, features, 255, 135);
    Classifier c = make(m);
    for (auto size : {std::pair<int, int>{34, 90}, std::pair<int, int>{200, 150}, std::pair<int, int>{333, 97}}) {
        std::vector<uint8_t> map = random_map(rng, size.first, size.second);
        c->set_kernel(lut_sum_kernel_scalar);
        ASSERT_EQ(c->run(map.data(), size.first, size.second), tez_success);
        std::vector<Candidate> scalar = candidates_of(*c);
        EXPECT_FALSE(scalar.empty());
        for (lut_sum_kernel_t k : vector_kernels()) {
            c->set_kernel(k);
            ASSERT_EQ(c->run(map.data(), size.first, size.second), tez_success);
            EXPECT_EQ(scalar, candidates_of(*c)) << "kernel " << k;
        }
    }
}

}  // namespace
