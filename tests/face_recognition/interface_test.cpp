// The exported face recognition interface: result buffers, the records a
// run cannot read, still-image recognition and the database exports (the
// life cycle is in the engines' suite).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "face_recognition/tez_face_recognition_internal.h"
#include "fr_fixture.h"

namespace {

using fr_test::Engine;
using fr_test::Frame;

TEST_F(Engine, ResultBuffers)
{
    tez_face_recognition_result* b = nullptr;
    EXPECT_EQ(tez_face_recognition_create_result_buffer(fr, 0, &b), tez_err_out_of_bound);
    ASSERT_EQ(tez_face_recognition_create_result_buffer(fr, 3, &b), tez_success);
    EXPECT_EQ(b[1].facedata.data - b[0].facedata.data, 67392);
    EXPECT_EQ(b[2].facedata.data - b[1].facedata.data, 67392);
    std::memset(b[2].facedata.data, 1, 67392);  // the whole block is there
    // Freed whole even when the caller moved its data pointers.
    b[0].facedata.data = nullptr;
    tez_face_recognition_destroy_result_buffer(b);
    tez_face_recognition_destroy_result_buffer(nullptr);
}

// Records the run cannot read, a face it cannot normalise, and ids that are
// not registered (null handles and pointers, and the status checks, are in
// the engines' suite).
TEST_F(Engine, RunRecordsAndUnknownIds)
{
    Frame f(1);
    f.fill(0, 1);
    const tez_point l = f.left(0), r = f.right(0);
    tez_test::LogCapture log;
    EXPECT_EQ(tez_face_recognition_run_in_image(fr, &f.image, 0, &l, &r, res), tez_success);
    // A record whose size does not cover its rows.
    tez_image small = f.image;
    small.size -= 1;
    EXPECT_EQ(tez_face_recognition_run_in_image(fr, &small, 1, &l, &r, res), tez_err_invalid_argument);
    tez_image unknown = f.image;
    unknown.format = 6;
    EXPECT_EQ(tez_face_recognition_run_in_image(fr, &unknown, 1, &l, &r, res), tez_err_not_supported);
    const int32_t id = 1;
    EXPECT_EQ(tez_face_recognition_run_in_preview(fr, &unknown, 1, &l, &r, &id, res), tez_err_not_supported);
    EXPECT_EQ(tez_face_recognition_run_in_preview(fr, &small, 1, &l, &r, &id, res), tez_err_invalid_argument);
    // Results without feature bytes.
    tez_face_recognition_result bare{};
    EXPECT_EQ(tez_face_recognition_run_in_image(fr, &f.image, 1, &l, &r, &bare), tez_err_invalid_argument);
    // An eye outside the image fails the run and writes no result.
    res[0].facedata.face_id = 12345;
    const tez_point outside{200, 90};
    EXPECT_EQ(tez_face_recognition_run_in_image(fr, &f.image, 1, &l, &outside, res), tez_err_invalid_argument);
    EXPECT_EQ(res[0].facedata.face_id, 12345);
    EXPECT_TRUE(log.has_error("from face_recognizer_run_in_image(fr, gray_image->data, gray_image->width, gray_image->height, num_faces, left_eyes, right_eyes, result)"));

    EXPECT_EQ(tez_face_recognition_unregister_facedata(fr, 1), -9);
    EXPECT_EQ(tez_face_recognition_unregister_person(fr, 1), -9);
    EXPECT_EQ(tez_face_recognition_update_person(fr, 1, 2), -9);
}

TEST_F(Engine, RegisteredFeatureIsAnExactMatch)
{
    Frame f(1);
    f.fill(0, 2);
    const uint32_t before = uint32_t(std::time(nullptr));
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, -10000);  // empty database
    EXPECT_EQ(res[0].similarity, 0);
    EXPECT_EQ(res[0].facedata.face_id, 1);
    EXPECT_GE(res[0].facedata.timestamp, before);
    EXPECT_EQ(res[0].facedata.reserved[0], 0u);
    const tez_face_recognition_facedata first = res[0].facedata;
    ASSERT_EQ(enroll(0, 3), tez_success);
    EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 1);
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.face_id, first.face_id);
    EXPECT_EQ(res[0].facedata.person_id, 3);
    EXPECT_EQ(res[0].facedata.timestamp, first.timestamp);
    EXPECT_EQ(res[0].similarity, 2106);
    // Registering the same bytes again is refused.
    tez_test::LogCapture log;
    tez_face_recognition_facedata again = res[0].facedata;
    again.face_id = 99;
    EXPECT_EQ(tez_face_recognition_register_facedata(fr, &again), tez_err_invalid_argument);
}

TEST_F(Engine, FaceIdsGrowAndSurviveReset)
{
    Frame f(1);
    f.fill(0, 3);
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.face_id, 1);
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.face_id, 2);
    // Registration raises the counter to the registered id.
    res[0].facedata.face_id = 100;
    ASSERT_EQ(enroll(0, 1), tez_success);
    f.fill(0, 4);
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.face_id, 101);
    ASSERT_EQ(tez_face_recognition_reset(fr), tez_success);
    EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 0);
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.face_id, 102);
    EXPECT_EQ(res[0].facedata.person_id, -10000);
}

TEST_F(Engine, TheLastFaceIdEndsTheCounterWithoutWrapping)
{
    Frame f(1);
    f.fill(0, 5);
    ASSERT_EQ(run(f, {0}), tez_success);
    res[0].facedata.face_id = INT64_MAX;
    ASSERT_EQ(enroll(0, 1), tez_success);
    f.fill(0, 6);
    tez_test::LogCapture log;
    EXPECT_EQ(run(f, {0}), tez_err_general);
    EXPECT_TRUE(log.has_error("TEZ_ASSERT(ret_id = face_feature_analyzer_get_latest_feature_id(self->feature_comparer)+1) >= 0 FAILED"));
}

TEST_F(Engine, OnePersonPerImageGoesToTheHigherSimilarity)
{
    // Place 0 and 1 hold the same texture, place 2 a noisy copy of it.
    Frame f(3);
    f.fill(0, 7);
    f.fill(1, 7);
    f.fill(2, 7, 6);
    ASSERT_EQ(run(f, {0}), tez_success);
    ASSERT_EQ(enroll(0, 5), tez_success);
    ASSERT_EQ(run(f, {2, 0}), tez_success);
    EXPECT_EQ(res[1].facedata.person_id, 5);
    EXPECT_EQ(res[1].similarity, 2106);
    EXPECT_EQ(res[0].facedata.person_id, -10000);
    EXPECT_EQ(res[0].similarity, 0);
    // Two exact matches both keep the person.
    ASSERT_EQ(run(f, {0, 1}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, 5);
    EXPECT_EQ(res[1].facedata.person_id, 5);
    // Alone, the noisy copy is recognized as the person.
    ASSERT_EQ(run(f, {2}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, 5);
    EXPECT_GT(res[0].similarity, 0);
    EXPECT_LT(res[0].similarity, 2106);
}

TEST_F(Engine, ThirtyFirstFaceIsNotRecognized)
{
    Frame f(1);
    f.fill(0, 8);
    std::vector<int> places(31, 0);
    ASSERT_EQ(run(f, places), tez_success);
    for (int k = 0; k < 30; ++k) EXPECT_GT(res[k].facedata.face_id, 0) << k;
    EXPECT_EQ(res[30].facedata.face_id, -10000);
    EXPECT_EQ(res[30].facedata.person_id, -10000);
}

TEST_F(Engine, OtherFormatsAndPaddedRowsAreConvertedFirst)
{
    Frame f(1);
    f.fill(0, 9);
    ASSERT_EQ(run(f, {0}), tez_success);
    std::vector<uint8_t> packed(res[0].facedata.data, res[0].facedata.data + 67392);
    const tez_point l = f.left(0), r = f.right(0);
    tez_test::OwnedImage padded(200, 200, tez_image_format_gray, 232);
    tez_test::OwnedImage rgba(200, 200, tez_image_format_rgba32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t v = f.px[y * 200 + x];
            padded.image.data[y * padded.image.stride + x] = v;
            uint8_t* p = rgba.image.data + y * rgba.image.stride + 4 * x;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    ASSERT_EQ(tez_face_recognition_run_in_image(fr, padded.get(), 1, &l, &r, res), tez_success);
    EXPECT_EQ(std::memcmp(res[0].facedata.data, packed.data(), 67392), 0);
    // RGBA32 is read through its luma, as a packed gray plane would be.
    tez_test::OwnedImage luma(200, 200, tez_image_format_gray, 200);
    ASSERT_EQ(tez_image_sample_gray(luma.get(), rgba.get(), 1), tez_success);
    ASSERT_EQ(tez_face_recognition_run_in_image(fr, luma.get(), 1, &l, &r, res), tez_success);
    std::vector<uint8_t> from_luma(res[0].facedata.data, res[0].facedata.data + 67392);
    ASSERT_EQ(tez_face_recognition_run_in_image(fr, rgba.get(), 1, &l, &r, res), tez_success);
    EXPECT_EQ(std::memcmp(res[0].facedata.data, from_luma.data(), 67392), 0);
}

// Padded rows of any value give the packed image's face data, for the gray
// plane of gray and NV12 frames, also with the face at the right edge.
TEST_F(Engine, PaddedRowsGiveThePackedFaceData)
{
    Frame f(1);
    f.fill(0, 21);
    const tez_point eyes[][2] = {{f.left(0), f.right(0)}, {{150, 90}, {199, 92}}};
    for (int format : {tez_image_format_gray, tez_image_format_nv12}) {
        tez_test::OwnedImage packed(200, 200, format);
        std::memset(packed.image.data, 128, packed.image.size);
        for (int y = 0; y < 200; ++y) std::memcpy(packed.image.data + y * packed.image.stride, &f.px[y * 200], 200);
        for (const auto& e : eyes) {
            SCOPED_TRACE(std::to_string(format) + " eyes from x " + std::to_string(e[0].x));
            ASSERT_EQ(tez_face_recognition_run_in_image(fr, packed.get(), 1, &e[0], &e[1], res), tez_success);
            const std::vector<uint8_t> want(res[0].facedata.data, res[0].facedata.data + 67392);
            for (uint8_t fill : {0, 255}) {
                tez_test::PaddedImage padded(packed.image, 24, fill);
                ASSERT_EQ(tez_face_recognition_run_in_image(fr, padded.get(), 1, &e[0], &e[1], res), tez_success);
                EXPECT_EQ(std::memcmp(res[0].facedata.data, want.data(), want.size()), 0) << int(fill);
            }
        }
    }
}

TEST_F(Engine, RegisteredBytesOfAnyValueAreSafeToCompare)
{
    // Face data is the caller's: arbitrary bytes must not overflow the
    // distances or the check.
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> blocks(4, std::vector<uint8_t>(67392));
    for (size_t p = 0; p < blocks.size(); ++p) {
        for (auto& b : blocks[p]) b = uint8_t(rng());
        if (p == 3) std::fill(blocks[p].begin(), blocks[p].end(), 0x80);  // all -32640
        tez_face_recognition_facedata fd{int64_t(p + 1), int32_t(p + 1), 0, {0, 0}, blocks[p].data()};
        ASSERT_EQ(tez_face_recognition_register_facedata(fr, &fd), tez_success);
    }
    Frame f(1);
    f.fill(0, 12);
    ASSERT_EQ(run(f, {0}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, -10000);
    EXPECT_EQ(res[0].facedata.face_id, 5);
}

TEST_F(Engine, DatabaseExportsRestartTracksAndCountFaces)
{
    Frame f(2);
    f.fill(0, 10);
    f.fill(1, 11);
    ASSERT_EQ(run(f, {0, 1}), tez_success);
    ASSERT_EQ(enroll(0, 1), tez_success);
    ASSERT_EQ(enroll(1, 1), tez_success);
    EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 2);
    ASSERT_EQ(tez_face_recognition_update_person(fr, res[1].facedata.face_id, 2), tez_success);
    ASSERT_EQ(run(f, {1}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, 2);
    tez_test::LogCapture log;
    EXPECT_EQ(tez_face_recognition_update_person(fr, res[0].facedata.face_id, 0), tez_err_invalid_argument);
    ASSERT_EQ(tez_face_recognition_unregister_person(fr, 2), tez_success);
    EXPECT_EQ(tez_face_recognition_unregister_person(fr, 2), -9);
    EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 1);
    ASSERT_EQ(run(f, {0}), tez_success);
    ASSERT_EQ(tez_face_recognition_unregister_facedata(fr, res[0].facedata.face_id), tez_success);
    EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 0);
}

}  // namespace
