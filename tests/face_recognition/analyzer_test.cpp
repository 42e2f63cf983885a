// Feature analyzer: record life cycle and the key-point descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "face_recognition/face_feature_analyzer.h"
#include "test_util.h"

namespace {

// Checks the analyzer from creation through reset and extraction to the stored feature, then
// get_descriptors by itself on faces built so that facts about their descriptors are known
// beforehand. The Analyzer fixture owns the state for the first group of tests, while the
// Descriptors tests call the free functions without one. A face is a row-major byte image of
// kFacePixels values; its feature is a byte string that unpack_feature or load_descriptor turns
// back into 16 signed values per key point.
constexpr int kFacePixels = FACE_GF_WIDTH * FACE_GF_HEIGHT;

// Ties the analyzer to the scope of a test, so it is destroyed even when an ASSERT ends the test
// early. config is a member, so the address passed to create stays valid for as long as the
// analyzer exists.
struct Analyzer {
    tez_config config{};
    face_feature_analyzer_internal_t* an;
    Analyzer(int slots = 4)
    {
        config.version = {1, 0, 1, 0, "test"};
        an = face_feature_analyzer_create(&config, slots);
    }
    ~Analyzer() { face_feature_analyzer_destroy(an); }
};

std::vector<int16_t> descriptors_of(const std::vector<uint8_t>& face)
{
    std::vector<uint8_t> bytes(FEATURE_SIZE);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so need a
    // void function.
    EXPECT_EQ(get_descriptors(face.data(), bytes.data()), FEATURE_SIZE);
    std::vector<int16_t> d(FR_GF_KEY_POINT_SIZE * FR_DESCRIPTOR_LENGTH);
    unpack_feature(bytes.data(), d.data());
    return d;
}

std::vector<uint8_t> random_face(uint32_t seed)
{
    // The standard fixes the mt19937 sequence, so a seed gives the same face on every platform;
    // the cast below keeps the low 8 bits.
    std::mt19937 rng(seed);
    std::vector<uint8_t> f(kFacePixels);
    for (auto& p : f) p = uint8_t(rng());
    return f;
}

TEST(FeatureAnalyzer, CreateSetsLimitsAndRejectsBadArguments)
{
    Analyzer a(300);
    ASSERT_NE(a.an, nullptr);
    // 2106 key points of 16 two-byte values: 2106 x 32 = 67392.
    EXPECT_EQ(face_feature_analyzer_get_feature_size(a.an), 67392);
    EXPECT_EQ(face_feature_analyzer_get_latest_feature_id(a.an), 0);
    EXPECT_EQ(a.an->extracted_feature.feature, nullptr);
    const int32_t thresholds[4] = {71, 573, 65, 573};
    EXPECT_EQ(std::memcmp(a.an->decision_thresholds, thresholds, sizeof thresholds), 0);
    tez_test::LogCapture log;
    EXPECT_EQ(face_feature_analyzer_create(nullptr, 300), nullptr);
    EXPECT_EQ(face_feature_analyzer_get_feature_size(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_analyzer_get_latest_feature_id(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_analyzer_get_extracted_feature(nullptr), nullptr);
    EXPECT_EQ(face_feature_analyzer_reset(nullptr), tez_err_invalid_argument);
}

TEST(FeatureAnalyzer, ResetAllocatesAndZeroesTheFeatureAndClearsSlots)
{
    Analyzer a;
    a.an->vote[3] = 9;
    // Slot 3 is the last of the 4 slots and 2105 the last of the 2106 key points, so a reset that
    // stops short fails here.
    a.an->dist0[3][2105] = 7;
    a.an->mask[0] = 0xFF;
    ASSERT_EQ(face_feature_analyzer_reset(a.an), tez_success);
    ASSERT_NE(a.an->extracted_feature.feature, nullptr);
    for (int i = 0; i < FEATURE_SIZE; ++i) ASSERT_EQ(a.an->extracted_feature.feature[i], 0);
    EXPECT_EQ(a.an->vote[3], 0);
    EXPECT_EQ(a.an->dist0[3][2105], 0);
    EXPECT_EQ(a.an->mask[0], 0);
}

TEST(FeatureAnalyzer, ExtractionChecksTheFaceAndStampsTheTime)
{
    Analyzer a;
    std::vector<uint8_t> face = random_face(1);
    face_normalizer_result_t r{face.data(), FACE_GF_WIDTH, FACE_GF_HEIGHT};
    tez_test::LogCapture log;
    // Each bad result starts from a fresh copy of r, so one field is wrong at a time.
    face_normalizer_result_t bad = r;
    bad.width = 139;
    EXPECT_EQ(face_feature_analyzer_extract_feature(a.an, &bad), tez_err_invalid_argument);
    bad = r;
    bad.normalized_face = nullptr;
    EXPECT_EQ(face_feature_analyzer_extract_feature(a.an, &bad), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_analyzer_extract_feature(nullptr, &r), tez_err_invalid_argument);
    const uint32_t before = uint32_t(std::time(nullptr));
    // No reset came first, so extraction has to provide the feature buffer itself.
    ASSERT_EQ(face_feature_analyzer_extract_feature(a.an, &r), FEATURE_SIZE);
    EXPECT_GE(a.an->extracted_feature.timestamp, before);
    EXPECT_LE(a.an->extracted_feature.timestamp, before + 5);
    // Bit for bit the same on every extraction.
    std::vector<uint8_t> first(a.an->extracted_feature.feature, a.an->extracted_feature.feature + FEATURE_SIZE);
    ASSERT_EQ(face_feature_analyzer_extract_feature(a.an, &r), FEATURE_SIZE);
    EXPECT_EQ(std::memcmp(first.data(), a.an->extracted_feature.feature, FEATURE_SIZE), 0);
}

TEST(Descriptors, UniformFaceGivesAZeroFeature)
{
    for (int16_t v : descriptors_of(std::vector<uint8_t>(kFacePixels, 128))) ASSERT_EQ(v, 0);
}

TEST(Descriptors, VerticalEdgeHasNoVerticalGradientSums)
{
    std::vector<uint8_t> face(kFacePixels);
    for (int y = 0; y < FACE_GF_HEIGHT; ++y)
        for (int x = 0; x < FACE_GF_WIDTH; ++x) face[y * FACE_GF_WIDTH + x] = x < 70 ? 30 : 220;
    const std::vector<int16_t> d = descriptors_of(face);
    int nonzero_gx = 0;
    for (int k = 0; k < FR_GF_KEY_POINT_SIZE; ++k) {
        const int16_t* v = &d[k * 16];
        for (int q = 0; q < 4; ++q) {
            // All rows are alike, so the vertical gradient is 0 everywhere and places 2 and 3 of
            // each group of four have nothing to add up.
            ASSERT_EQ(v[4 * q + 2], 0) << k;
            ASSERT_EQ(v[4 * q + 3], 0) << k;
            nonzero_gx += v[4 * q + 1] != 0;
        }
        for (int i = 0; i < 16; ++i) ASSERT_LE(std::abs(int(v[i])), 4095);
    }
    // Without this an all-zero feature would pass the checks above.
    EXPECT_GT(nonzero_gx, 0);
}

TEST(Descriptors, TopRowSeesOnlyFaceRowsUpToTen)
{
    // Rows from 12 on cannot reach the j = 0 windows (face rows -5..10; the
    // vertical gradient of row 10 reads row 11).
    std::vector<uint8_t> a = random_face(2), b = a;
    // 255 - p differs from p for every byte, as 255 is odd, so each pixel from row 12 on really
    // changes.
    for (int i = 12 * FACE_GF_WIDTH; i < kFacePixels; ++i) b[i] = uint8_t(255 - b[i]);
    const std::vector<int16_t> da = descriptors_of(a), db = descriptors_of(b);
    // Key points are stored row by row, so the first NUM_X_SAMPLES descriptors are the j = 0 row.
    for (int k = 0; k < NUM_X_SAMPLES; ++k)
        for (int i = 0; i < 16; ++i) ASSERT_EQ(da[k * 16 + i], db[k * 16 + i]) << k;
    // Row 3 is inside them.
    std::vector<uint8_t> c = a;
    for (int x = 0; x < FACE_GF_WIDTH; ++x) c[3 * FACE_GF_WIDTH + x] ^= 0x80;
    const std::vector<int16_t> dc = descriptors_of(c);
    EXPECT_NE(std::memcmp(da.data(), dc.data(), NUM_X_SAMPLES * 32), 0);
}

TEST(Descriptors, FeatureIsLittleEndian)
{
    std::vector<uint8_t> face = random_face(3);
    std::vector<uint8_t> bytes(FEATURE_SIZE);
    ASSERT_EQ(get_descriptors(face.data(), bytes.data()), FEATURE_SIZE);
    int16_t d[16];
    load_descriptor(bytes.data(), 100, d);
    for (int i = 0; i < 16; ++i) {
        // Going through uint16_t makes the shift below bring in zeros for negative values too: -2
        // becomes 0xFFFE, stored as 0xFE and then 0xFF.
        const uint16_t u = uint16_t(d[i]);
        EXPECT_EQ(bytes[100 * 32 + 2 * i], u & 0xFF);
        EXPECT_EQ(bytes[100 * 32 + 2 * i + 1], u >> 8);
    }
}

}  // namespace
