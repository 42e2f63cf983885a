// Support-vector verification: match pairs, the displacement histogram, the
// thresholds of the decision and the majority over up to three faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "face_recognition/face_feature_analyzer.h"
#include "fr_fixture.h"
#include "test_util.h"

namespace {

using fr_test::pack;
using fr_test::random_descriptors;

// Same matches as `d` (every key point at its own place), other bytes.
std::vector<int16_t> near_copy(std::vector<int16_t> d, int shift)
{
    for (size_t i = 0; i < d.size(); i += 7) d[i] = int16_t(d[i] + shift);
    return d;
}

std::vector<float> histogram(const std::vector<int16_t>& q, const std::vector<int16_t>& r)
{
    fr_match_pairs_t pairs;
    face_feature_analyzer_get_match_pair(q.data(), r.data(), &pairs);
    mark_unmatched_pairs(&pairs);
    std::vector<float> h(SVM_DIM);
    EXPECT_EQ(svm_extract_feature(pairs.query_index_x, pairs.query_index_y, pairs.ref_index_x, pairs.ref_index_y, h.data()),
              tez_success);
    return h;
}

TEST(SvmFeature, IdenticalFeaturesFillBinTwelveOfEveryCell)
{
    const std::vector<int16_t> q = random_descriptors(1);
    const std::vector<float> h = histogram(q, q);
    double norm = 0;
    for (int i = 0; i < SVM_DIM; ++i) {
        norm += double(h[i]) * h[i];
        if (i % BINS != 12) EXPECT_EQ(h[i], 0.0f) << i;
        else EXPECT_GT(h[i], 0.0f) << i;
    }
    EXPECT_NEAR(norm, 1.0, 1e-5);
    // Cell (hx 0, hy 0) holds 13 x 14 key points, cell (2, 3) 13 x 12.
    EXPECT_NEAR(h[12] / h[3 * 78 + 2 * 26 + 12], 182.0 / 156.0, 1e-5);
}

TEST(SvmFeature, UnrelatedFeaturesAreUnmatched)
{
    const std::vector<float> h = histogram(random_descriptors(2), random_descriptors(3));
    for (int i = 0; i < SVM_DIM; ++i)
        if (i % BINS != 25) { EXPECT_EQ(h[i], 0.0f) << i; }
}

TEST(SvmFeature, MatchIsTheFirstNearestInTheFiveByFiveWindow)
{
    // Query key point (10, 20); the reference holds its descriptor at
    // (12, 21) and (8, 22): row 21 comes first.
    std::vector<int16_t> q = random_descriptors(4), r = random_descriptors(5);
    const int k = 20 * NUM_X_SAMPLES + 10;
    std::memcpy(&r[(21 * NUM_X_SAMPLES + 12) * 16], &q[k * 16], 32);
    std::memcpy(&r[(22 * NUM_X_SAMPLES + 8) * 16], &q[k * 16], 32);
    fr_match_pairs_t pairs;
    face_feature_analyzer_get_match_pair(q.data(), r.data(), &pairs);
    EXPECT_EQ(pairs.query_index_x[k], 10);
    EXPECT_EQ(pairs.query_index_y[k], 20);
    EXPECT_EQ(pairs.ref_index_x[k], 12);
    EXPECT_EQ(pairs.ref_index_y[k], 21);
    EXPECT_EQ(pairs.distance[k], 0);
    // One column further away is outside the window.
    std::vector<int16_t> r2 = random_descriptors(6);
    std::memcpy(&r2[(20 * NUM_X_SAMPLES + 13) * 16], &q[k * 16], 32);
    face_feature_analyzer_get_match_pair(q.data(), r2.data(), &pairs);
    EXPECT_GT(pairs.distance[k], 0);
}

// One support vector at the identical-pair histogram: near copies score
// alpha + bias, unrelated faces bias.
struct TinyModel {
    std::vector<float> shift = std::vector<float>(SVM_DIM, 0.0f), scale = std::vector<float>(SVM_DIM, 1.0f);
    std::vector<float> sv;
    float alpha = -10.0f;
    svm_model_t model{};
    explicit TinyModel(float bias)
    {
        const std::vector<int16_t> q = random_descriptors(9);
        sv = histogram(q, q);
        model = {1, bias, 0.1f, shift.data(), scale.data(), &alpha, sv.data(), {0.0f, 3.0f, -1.5f, 2.25f}};
    }
};

TEST(SvmPredict, ThresholdFollowsTheNearestCountAndMode)
{
    TinyModel m(0.0f);
    m.alpha = 0.0f;  // the value is the bias alone
    struct Case {
        float bias;
        int nearest;
        tez_bool preview;
        int expected;
    };
    const Case cases[] = {
        {-2.5f, 100, tez_false, 1},  {-2.5f, 0, tez_false, -1},   {-1.9f, 100, tez_false, -1},
        {-0.1f, 300, tez_false, 1},  {0.1f, 1000, tez_false, -1}, {-2.3f, 0, tez_true, 1},
        {-2.2f, 0, tez_true, -1},    {1.4f, 1000, tez_true, 1},   {1.6f, 1000, tez_true, -1},
    };
    for (const Case& c : cases) {
        m.model.bias = c.bias;
        std::vector<float> f(SVM_DIM, 0.0f);
        EXPECT_EQ(svm_predict(&m.model, f.data(), c.nearest, c.preview), c.expected)
            << c.bias << " " << c.nearest << " " << c.preview;
    }
}

TEST(SvmPredict, BuiltInModelHasItsFixedParts)
{
    const svm_model_t m = face_recognition_svm_model();
    EXPECT_GT(m.num_support_vectors, 0);
    EXPECT_EQ(m.sigma, 30.0f);
    const float t[4] = {0.0f, 3.0f, -1.5f, 2.25f};
    EXPECT_EQ(std::memcmp(m.svm_thresholds, t, sizeof t), 0);
    // A query and its own copy look like one person.
    const std::vector<int16_t> q = random_descriptors(10);
    std::vector<float> h = histogram(q, q);
    EXPECT_LT(svm_decision_value(&m, h.data()), 0.0f);
}

struct Verify : ::testing::Test {
    tez_config config{};
    face_feature_analyzer_internal_t* an = nullptr;
    face_feature_database_t* db = nullptr;
    TinyModel model{1.0f};
    std::vector<int16_t> query = random_descriptors(20);
    std::vector<uint8_t> query_bytes = pack(query);
    face_feature_data_t q{};
    int64_t next_id = 1;

    void SetUp() override
    {
        config.version = {1, 0, 1, 0, "test"};
        an = face_feature_analyzer_create(&config, 40);
        db = face_feature_database_create(&config, 40, FEATURE_SIZE);
        an->svm_model = &model.model;
        q.feature = query_bytes.data();
    }
    void TearDown() override
    {
        face_feature_analyzer_destroy(an);
        face_feature_database_destroy(db);
    }
    // near: a face that matches the query in place; otherwise unrelated.
    void add(int32_t person, bool near)
    {
        const std::vector<uint8_t> f = pack(near ? near_copy(query, int(next_id)) : random_descriptors(uint32_t(100 + next_id)));
        const face_feature_metadata_t m{next_id++, person, 0};
        ASSERT_EQ(face_feature_database_add(db, &m, f.data(), FEATURE_SIZE), tez_success);
    }
    int verify(int32_t person) { return face_feature_analyzer_verify_face_svm(an, db, &q, person, 0, tez_false); }
};

TEST_F(Verify, MajorityOfTheFirstThreeFacesInDatabaseOrder)
{
    // Person 1: three unrelated faces, then two near copies: only the first
    // three are asked.
    for (bool near : {false, false, false, true, true}) add(1, near);
    EXPECT_EQ(verify(1), 0);
    // Person 2: near, unrelated, near, then unrelated: 2 of 3.
    for (bool near : {true, false, true, false, false}) add(2, near);
    EXPECT_EQ(verify(2), 1);
    // Person 3: one near face; person 4: one near and one unrelated.
    add(3, true);
    EXPECT_EQ(verify(3), 1);
    add(4, true);
    add(4, false);
    EXPECT_EQ(verify(4), 0);
    add(5, false);
    EXPECT_EQ(verify(5), 0);
    EXPECT_EQ(verify(6), 0);  // no faces
}

TEST_F(Verify, RejectsMissingArguments)
{
    tez_test::LogCapture log;
    EXPECT_EQ(face_feature_analyzer_verify_face_svm(nullptr, db, &q, 1, 0, tez_false), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_analyzer_verify_face_svm(an, nullptr, &q, 1, 0, tez_false), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_analyzer_verify_face_svm(an, db, nullptr, 1, 0, tez_false), tez_err_invalid_argument);
    an->svm_model = nullptr;
    EXPECT_EQ(face_feature_analyzer_verify_face_svm(an, db, &q, 1, 0, tez_false), tez_err_invalid_argument);
}

}  // namespace
