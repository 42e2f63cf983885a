// Feature comparison: coarse and fine scores, the gallery of 20 with decoys,
// the top-20 choice and the certain / uncertain decision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "face_recognition/face_feature_analyzer.h"
#include "fr_fixture.h"
#include "test_util.h"

namespace {

using fr_test::pack;
using fr_test::random_descriptors;

// Follows a comparison from the distance between two descriptors, through the coarse score and the
// nearest-descriptor votes, to the 20 chosen slots and the final decision. The Compare fixture
// registers packed random descriptors and runs whole comparisons; Decision instead writes
// distances and votes straight into the analyzer, so that determine_person_id can be tried at
// exact counts. Both leave their choice in the analyzer's mask, which this helper reads with the
// highest bit first: slot 0 is 0x80 of byte 0, and slot 9 is 0x40 of byte 1.
bool marked(const face_feature_analyzer_internal_t* an, int k) { return (an->mask[k / 8] >> (7 - k % 8)) & 1; }

TEST(Distances, RegisteredBytesOfAnyValueAreClampedWhenRead)
{
    // 16 x 65535^2 would not fit 32 bits; read values stay in +-4095.
    std::vector<int16_t> hi(FR_GF_KEY_POINT_SIZE * 16, 32767), lo(FR_GF_KEY_POINT_SIZE * 16, -32768);
    std::vector<int16_t> a(hi.size()), b(lo.size());
    unpack_feature(pack(hi).data(), a.data());
    unpack_feature(pack(lo).data(), b.data());
    EXPECT_EQ(a[5], 4095);
    EXPECT_EQ(b[5], -4095);
    // Opposite limits differ by 4095 + 4095 = 8190 in each of 16 places. The sum of squares,
    // 1,073,217,600, is the largest distance clamped values can give and still fits a signed
    // 32-bit integer.
    EXPECT_EQ(descriptor_distance(a.data(), b.data()), 16 * 8190 * 8190);
    EXPECT_EQ(get_similarity_3x3(a.data(), b.data()), 0);
}

#if TEZ_HAVE_SSE2
TEST(Distances, VectorKernelEqualsScalarReference)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> v(-4095, 4095);
    for (int t = 0; t < 2000; ++t) {
        int16_t a[16], b[16];
        for (int i = 0; i < 16; ++i) {
            // The first ten rounds set alternating limits against their negatives, so each
            // difference is +-8190 and the sums are as large as they can get; later rounds draw
            // from the whole clamped range.
            a[i] = int16_t(t < 10 ? (i % 2 ? 4095 : -4095) : v(rng));
            b[i] = int16_t(t < 10 ? -a[i] : v(rng));
        }
        ASSERT_EQ(descriptor_distance_sse2(a, b), descriptor_distance_scalar(a, b)) << t;
    }
}
#endif

TEST(Distances, CoarseAndFineScoresOfIdenticalAndUnrelatedFeatures)
{
    const std::vector<int16_t> q = random_descriptors(1), r = random_descriptors(2);
    EXPECT_EQ(get_similarity_3x3(q.data(), q.data()), 540);
    EXPECT_EQ(get_similarity_3x3(q.data(), r.data()), 0);
    // Filled with -1, so a key point that the call leaves unwritten cannot pass for a distance of
    // 0.
    std::vector<int32_t> row(FR_GF_KEY_POINT_SIZE, -1);
    uint16_t vote = 0;
    get_key_point_distances(q.data(), q.data(), row.data(), &vote);
    EXPECT_EQ(vote, 2106);
    for (int32_t d : row) ASSERT_EQ(d, 0);
    // Two equal nearest descriptors: d2 = d1, and 7 (d >> 4) > d fails.
    std::vector<int16_t> g = r;
    // Row 10, column 10 lies inside the grid, so the copy at k + 1 is a neighbour in the same row
    // and not the start of the next one.
    const int k = 10 * NUM_X_SAMPLES + 10;
    std::vector<int16_t> q2 = r;
    for (int i = 0; i < 16; ++i) {
        // An offset of 100 in all 16 places puts the query at 16 x 100 x 100 = 160000 from both
        // equal descriptors.
        q2[k * 16 + i] = int16_t(r[k * 16 + i] + 100);
        g[(k + 1) * 16 + i] = r[k * 16 + i];  // the same descriptor one column on
    }
    get_key_point_distances(q2.data(), g.data(), row.data(), &vote);
    EXPECT_EQ(row[k], 16 * 100 * 100);
    // Key point k gives no vote: 160000 >> 4 is 10000, and 7 x 10000 = 70000 is not above 160000.
    // A nearest descriptor counts only if it is clearly closer than the second.
    EXPECT_LT(vote, 2106);
}

// Gives each test an analyzer and a database with 300 slots each. registered mirrors the database
// in the order of adding, so registered[i] holds the descriptors of slot i as long as nothing is
// removed or replaced.
struct Compare : ::testing::Test {
    tez_config config{};
    face_feature_analyzer_internal_t* an = nullptr;
    face_feature_database_t* db = nullptr;
    std::vector<std::vector<int16_t>> registered;
    void SetUp() override
    {
        config.version = {1, 0, 1, 0, "test"};
        an = face_feature_analyzer_create(&config, 300);
        db = face_feature_database_create(&config, 300, FEATURE_SIZE);
    }
    void TearDown() override
    {
        face_feature_analyzer_destroy(an);
        face_feature_database_destroy(db);
    }
    void add(int32_t person, const std::vector<int16_t>& d)
    {
        const std::vector<uint8_t> f = pack(d);
        // The count so far plus one gives each face an id of its own, which the database requires.
        const face_feature_metadata_t m{int64_t(registered.size() + 1), person, 0};
        ASSERT_EQ(face_feature_database_add(db, &m, f.data(), FEATURE_SIZE), tez_success);
        registered.push_back(d);
    }
    int32_t compare(const std::vector<int16_t>& query, int32_t out[2], tez_bool preview = tez_false)
    {
        // q.feature points into this vector, so it has to live until the comparison returns.
        std::vector<uint8_t> f = pack(query);
        face_feature_data_t q{};
        q.feature = f.data();
        int32_t person = 0;
        const int32_t r = face_feature_analyzer_compare(an, db, &q, out, &person, preview);
        // The person written out has to equal the return value for a match and for -10000, the
        // unknown result. For other negative returns person is compared with itself, so the check
        // does not apply to errors.
        EXPECT_EQ(person, r < 0 && r != -10000 ? person : r);
        return r;
    }
};

TEST(Decoys, BuiltInDecoysAreDistinctFeaturesOfTheOrdinaryLayout)
{
    // Every descriptor as the descriptor code writes it: values in +-4095 and
    // a length just under 4095 (values truncated), or all zero; no two
    // decoys alike, so that each takes key points of its own.
    std::vector<std::vector<int16_t>> d(FR_NUM_DECOYS, std::vector<int16_t>(FR_GF_KEY_POINT_SIZE * 16));
    for (int k = 0; k < FR_NUM_DECOYS; ++k) {
        const uint8_t* bytes = decoy_features() + size_t(k) * FR_DECOY_FEATURE_SIZE;
        for (int p = 0; p < FR_GF_KEY_POINT_SIZE; ++p) {
            double n = 0;
            for (int i = 0; i < 16; ++i) {
                // Joins the low byte and the high byte, then reads the 16 bits as signed: 0xFF,
                // 0xFF gives 65535 and so -1.
                const int16_t v = int16_t(uint16_t(bytes[32 * p + 2 * i] | (bytes[32 * p + 2 * i + 1] << 8)));
                ASSERT_LE(std::abs(int(v)), 4095) << k << " " << p;
                d[size_t(k)][size_t(p) * 16 + size_t(i)] = v;
                n += double(v) * v;
            }
            // An all-zero descriptor is allowed and has no length to check.
            if (n == 0) continue;
            // Truncation takes less than 1 off each of 16 values, so less than 4 off the length;
            // 4080 leaves room below 4095 - 4.
            EXPECT_GE(std::sqrt(n), 4080.0) << k << " " << p;
            EXPECT_LE(std::sqrt(n), 4095.0) << k << " " << p;
        }
        for (int j = 0; j < k; ++j) EXPECT_NE(d[size_t(j)], d[size_t(k)]) << j << " " << k;
    }
}

TEST_F(Compare, EmptyDatabaseIsUnknownAtOnce)
{
    // Starts at 5 so that the 0 expected below must have been written by the call.
    int32_t out[2] = {5, 5};
    EXPECT_EQ(compare(random_descriptors(3), out), -10000);
    EXPECT_EQ(out[0], 0);
}

TEST_F(Compare, OnePersonBeatsTheNineteenDecoys)
{
    const std::vector<int16_t> face = random_descriptors(4);
    add(7, face);
    std::vector<int16_t> query = face;
    // Each descriptor has 3 or 4 of its 16 values moved by 3, so it lies at most 4 x 9 = 36 from
    // the registered one, far nearer than an unrelated descriptor.
    for (size_t i = 0; i < query.size(); i += 5) query[i] = int16_t(query[i] + 3);
    int32_t out[2] = {};
    EXPECT_EQ(compare(query, out), 7);
    EXPECT_EQ(out[1], 2106);  // every key point is nearest to the person
    EXPECT_GT(out[0], 2000);
    // The decoys sat in free entries 1..19 with ids -1..-19, which stay free.
    for (int s = 1; s < 20; ++s) {
        EXPECT_TRUE(marked(an, s)) << s;
        EXPECT_EQ(db->database[s].metadata.person_id, -s);
    }
    // One person and 19 decoys make up the gallery of 20, so the next slot stays out.
    EXPECT_FALSE(marked(an, 20));
    EXPECT_EQ(db->num_database, 1);
    // A query unlike the person: some decoy or the person, never a certain
    // match with similarity while unknown.
    const int32_t r = compare(random_descriptors(5), out);
    if (r == -10000) { EXPECT_EQ(out[0], 0); }
}

TEST_F(Compare, TwentyFivePersonsUseTheTwentyBestAndNoDecoy)
{
    for (int p = 1; p <= 25; ++p) add(p, random_descriptors(100 + p));
    // Ties of the coarse score keep the first 20 slots; the query's own person
    // (slot 22, score 540) replaces the weakest place, the first.
    int32_t out[2] = {};
    // Persons count from 1 and slots from 0, so slot 22 belongs to person 23.
    EXPECT_EQ(compare(registered[22], out), 23);
    int count = 0;
    for (int k = 0; k < 300; ++k) count += marked(an, k);
    EXPECT_EQ(count, 20);
    EXPECT_FALSE(marked(an, 0));
    for (int k = 1; k < 20; ++k) EXPECT_TRUE(marked(an, k)) << k;
    EXPECT_TRUE(marked(an, 22));
    // Slot 25 is the first free entry, where a decoy would go if the gallery had room left.
    EXPECT_FALSE(marked(an, 25));
}

TEST_F(Compare, EqualCoarseScoresKeepThePersonsEarlierFace)
{
    add(1, random_descriptors(7));
    add(1, random_descriptors(8));
    add(2, random_descriptors(9));
    int32_t out[2] = {};
    // The result does not matter here; the call is made for the mask it leaves behind.
    compare(random_descriptors(10), out);
    EXPECT_TRUE(marked(an, 0));
    EXPECT_FALSE(marked(an, 1));
    EXPECT_TRUE(marked(an, 2));
    // One face for each of two persons leaves 18 places for decoys. They start at slot 3, because
    // slot 1 is in use even though it was not chosen.
    for (int s = 3; s < 3 + 18; ++s) EXPECT_TRUE(marked(an, s)) << "decoy slot " << s;
}

TEST_F(Compare, RejectsMissingArgumentsAndTooManyPersons)
{
    tez_test::LogCapture log;
    int32_t out[2], person;
    face_feature_data_t q{};
    EXPECT_EQ(face_feature_analyzer_compare(an, db, &q, out, &person, tez_false), tez_err_invalid_argument);
    EXPECT_EQ(face_feature_analyzer_compare(an, nullptr, &q, out, &person, tez_false), tez_err_invalid_argument);
    // 31 persons cannot come from the database itself; written directly.
    std::vector<uint8_t> f = pack(random_descriptors(11));
    q.feature = f.data();
    // One distinct id per entry makes 31 persons, one more than the database accepts through add.
    for (int k = 0; k < 31; ++k) db->database[k].metadata.person_id = k + 1;
    db->num_database = 31;
    EXPECT_EQ(face_feature_analyzer_compare(an, db, &q, out, &person, tez_false), tez_err_general);
    EXPECT_TRUE(log.has_error("TEZ_ASSERTi<MAX_PERSONS_IN_DATABASE FAILED"));
}

// Slot 0 is nearest for b key points, slot 1 for s, the other 18 share the rest.
struct Decision : Compare {
    // Sets up a finished distance table by hand and runs the decision on it. All distances are 1
    // except a 0 at the winner, so each key point has exactly one nearest slot. For slot 1 to be
    // the runner-up, s must exceed the share of the other 18: with b = 500 and s = 90, 1516 key
    // points remain, at most 85 for each.
    int32_t decide(int b, int s, int v, tez_bool preview, fr_decision* d)
    {
        init_distance_info(an, 20);
        for (int k = 0; k < 20; ++k) {
            an->mask[k / 8] |= uint8_t(0x80 >> (k % 8));
            db->database[k].metadata.person_id = 50 + k;
            for (int p = 0; p < FR_GF_KEY_POINT_SIZE; ++p) an->dist0[k][p] = 1;
        }
        for (int p = 0; p < FR_GF_KEY_POINT_SIZE; ++p) {
            const int winner = p < b ? 0 : p < b + s ? 1 : 2 + (p - b - s) % 18;
            an->dist0[winner][p] = 0;
        }
        // Only slot 0 gets votes here, as it is the slot meant to win.
        an->vote[0] = uint16_t(v);
        int32_t out[2] = {}, person = 0;
        EXPECT_EQ(determine_person_id(an, db, 20, out, &person, preview, d), tez_success);
        EXPECT_EQ(person, 50);
        EXPECT_EQ(out[0], v);
        EXPECT_EQ(out[1], b);
        return person;
    }
};

TEST_F(Decision, CertainOrUncertainByNearestCountsAndVotes)
{
    struct Case {
        int b, s, v;
        fr_decision still, preview;
    };
    // The first two rows are certain without a vote. In the next two, 72 and 70 votes lie on
    // either side of the point where a still image turns uncertain, while preview accepts 70 as
    // well. In the last, even 2000 votes do not make up for a runner-up with 300 against 500.
    const Case cases[] = {
        {600, 400, 0, fr_decision_certain, fr_decision_certain},
        {500, 90, 0, fr_decision_certain, fr_decision_certain},
        {500, 200, 72, fr_decision_certain, fr_decision_certain},
        {500, 200, 70, fr_decision_uncertain, fr_decision_certain},
        {500, 300, 2000, fr_decision_uncertain, fr_decision_uncertain},
    };
    for (const Case& c : cases) {
        fr_decision d;
        decide(c.b, c.s, c.v, tez_false, &d);
        EXPECT_EQ(d, c.still) << c.b << " " << c.s << " " << c.v;
        decide(c.b, c.s, c.v, tez_true, &d);
        EXPECT_EQ(d, c.preview) << c.b << " " << c.s << " " << c.v;
    }
    // A decoy (negative id) that wins reports nothing.
    db->database[0].metadata.person_id = -3;
    int32_t out[2] = {9, 9}, person = 0;
    fr_decision d;
    ASSERT_EQ(determine_person_id(an, db, 20, out, &person, tez_false, &d), tez_success);
    EXPECT_EQ(d, fr_decision_decoy);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

}  // namespace
