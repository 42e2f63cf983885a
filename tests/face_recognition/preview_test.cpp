// Preview recognition: tracks per tracking id, the per-frame budget, the
// decisions of a track and one decided track per person.
#include <gtest/gtest.h>

#include <vector>

#include "face_recognition/tez_face_recognition_internal.h"
#include "fr_fixture.h"

namespace {

using fr_test::Engine;
using fr_test::Frame;

// A track as recognition leaves it: r and s written at the history index.
struct Track {
    tracking_info_t t{};
    Track()
    {
        reset_track(&t);
        t.candidate_person = -10000;
    }
    void recognize(int32_t r, int32_t s, int32_t candidate)
    {
        t.person_history[t.history_index] = r;
        t.similarity_history[t.history_index] = s;
        t.candidate_person = candidate;
        decide_person(t);
        t.history_index = (t.history_index + 1) % 5;
    }
};

TEST(TrackDecision, FiveAgreeingResultsDecideAtTheFifth)
{
    Track k;
    for (int i = 0; i < 4; ++i) {
        k.recognize(8, 150, 8);
        EXPECT_EQ(k.t.state, FR_TRACK_UNDECIDED) << i;
        EXPECT_EQ(k.t.decided_person, -10000);
        EXPECT_EQ(k.t.undecided_count, i + 1);
    }
    k.recognize(8, 150, 8);
    EXPECT_EQ(k.t.state, FR_TRACK_DECIDED);
    EXPECT_EQ(k.t.decided_person, 8);
    EXPECT_EQ(k.t.undecided_count, 0);
}

TEST(TrackDecision, StrongSimilarityDecidesAtOnce)
{
    Track k;
    k.recognize(4, 201, 4);
    EXPECT_EQ(k.t.decided_person, 4);
    Track w;
    w.recognize(4, 200, 4);
    EXPECT_EQ(w.t.decided_person, -10000);
    Track u;
    u.recognize(-10000, 0, -10000);
    EXPECT_EQ(u.t.state, FR_TRACK_UNDECIDED);
    EXPECT_EQ(u.t.undecided_count, 1);
}

TEST(TrackDecision, ARunOfTwentyOneCandidatesDecides)
{
    // The history alternates, the comparison's candidate stays 6.
    Track k;
    for (int i = 0; i < 20; ++i) {
        k.recognize(i % 2 ? 6 : 7, 100, 6);
        ASSERT_EQ(k.t.decided_person, -10000) << i;
        k.t.undecided_count = 0;  // keep it eligible, as the choice would after a pause
    }
    EXPECT_EQ(k.t.run_length, 20);
    k.recognize(7, 100, 6);
    EXPECT_EQ(k.t.run_length, 21);
    EXPECT_EQ(k.t.decided_person, 6);
    // A different candidate starts a new run.
    k.recognize(7, 100, 9);
    EXPECT_EQ(k.t.run_person, 9);
    EXPECT_EQ(k.t.run_length, 1);
}

TEST_F(Engine, PreviewRejectsRepeatedOrNegativeTrackingIds)
{
    Frame f(2);
    f.fill(0, 1);
    f.fill(1, 2);
    tez_test::LogCapture log;
    EXPECT_EQ(run_preview(f, {0, 1}, {3, 3}), tez_err_invalid_argument);
    EXPECT_EQ(run_preview(f, {0}, {-1}), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from has_unique_postivie_tracking_ids(tracking_ids, num_faces)"));
    const tez_point l = f.left(0), r = f.right(0);
    const int32_t id = 1;
    EXPECT_EQ(tez_face_recognition_run_in_preview(fr, &f.image, 0, &l, &r, &id, res), tez_success);
    EXPECT_EQ(tez_face_recognition_run_in_preview(fr, &f.image, 1, &l, &r, nullptr, res), tez_err_invalid_argument);
    EXPECT_EQ(tez_face_recognition_run_in_preview(fr, &f.image, -1, &l, &r, &id, res), tez_err_invalid_argument);
}

TEST_F(Engine, PreviewExactMatchIsDecidedInItsFirstFrame)
{
    Frame f(1);
    f.fill(0, 3);
    ASSERT_EQ(run(f, {0}), tez_success);
    ASSERT_EQ(enroll(0, 2), tez_success);
    ASSERT_EQ(run_preview(f, {0}, {1}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, 2);
    EXPECT_EQ(res[0].similarity, 2106);
    // Decided: kept without recognition in the next frames.
    ASSERT_EQ(run_preview(f, {0}, {1}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, 2);
}

TEST_F(Engine, UnknownTrackPausesAfterFiveRecognitions)
{
    Frame f(1);
    f.fill(0, 4);
    std::vector<int64_t> ids;
    for (int frame = 0; frame < 8; ++frame) {
        ASSERT_EQ(run_preview(f, {0}, {1}), tez_success);
        EXPECT_EQ(res[0].facedata.person_id, -10000);
        ids.push_back(res[0].facedata.face_id);
    }
    // Frames 1-5 recognize (a new face id each), frame 6 passes every face
    // without recognizing and lifts the pause, frame 7 recognizes again.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
    EXPECT_EQ(ids[5], ids[4]);
    EXPECT_EQ(ids[6], ids[5] + 1);
    EXPECT_EQ(ids[7], ids[6] + 1);
}

TEST_F(Engine, ANewTrackingIdStartsANewTrack)
{
    Frame f(1);
    f.fill(0, 5);
    for (int frame = 0; frame < 5; ++frame) ASSERT_EQ(run_preview(f, {0}, {1}), tez_success);
    const int64_t paused = res[0].facedata.face_id;
    ASSERT_EQ(run_preview(f, {0}, {2}), tez_success);  // came back with a new id
    EXPECT_EQ(res[0].facedata.face_id, paused + 1);
}

TEST_F(Engine, DecidedFacesCountAgainstTheBudget)
{
    // Places 0-2 registered (exact matches), 3-7 unknown.
    Frame f(8);
    for (int p = 0; p < 8; ++p) f.fill(p, 10 + p);
    ASSERT_EQ(run(f, {0, 1, 2}), tez_success);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(enroll(k, k + 1), tez_success);
    const std::vector<int> places = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<int32_t> tracks = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(run_preview(f, places, tracks), tez_success);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(res[k].facedata.person_id, k + 1);
    std::vector<int64_t> before;
    for (int k = 0; k < 8; ++k) before.push_back(res[k].facedata.face_id);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(run_preview(f, places, tracks), tez_success);
        int recognized = 0;
        for (int k = 0; k < 8; ++k) {
            recognized += res[k].facedata.face_id != before[k];
            before[k] = res[k].facedata.face_id;
        }
        EXPECT_EQ(recognized, 2) << frame;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(res[k].facedata.person_id, k + 1);
    }
}

TEST_F(Engine, OneDecidedTrackPerPerson)
{
    // Place 0 registered; place 1 the same texture; place 2 a copy with noise
    // that the smoothing before the warp does not average away.
    Frame f(3);
    f.fill(0, 20);
    f.fill(1, 20);
    f.fill(2, 20, 16);
    ASSERT_EQ(run(f, {0}), tez_success);
    ASSERT_EQ(enroll(0, 9), tez_success);
    // Alone, the noisy copy is decided within five frames (by a strong
    // similarity or by five agreeing recognitions).
    int frame = 0;
    for (; frame < 5; ++frame) {
        ASSERT_EQ(run_preview(f, {2}, {1}), tez_success);
        if (res[0].facedata.person_id == 9) break;
        ASSERT_EQ(res[0].facedata.person_id, -10000) << frame;
    }
    ASSERT_LT(frame, 5);
    ASSERT_LT(res[0].similarity, 2106);
    // The exact match arrives: the noisy copy's track loses its person.
    ASSERT_EQ(run_preview(f, {2, 0}, {1, 2}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, -10000);
    EXPECT_EQ(res[0].similarity, 0);
    EXPECT_EQ(res[1].facedata.person_id, 9);
    EXPECT_EQ(res[1].similarity, 2106);
    // Equal similarities: the earlier face loses.
    ASSERT_EQ(run_preview(f, {0, 1}, {5, 6}), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, -10000);
    EXPECT_EQ(res[1].facedata.person_id, 9);
}

TEST_F(Engine, PreviewWritesOnlyTheFirstThirtyResults)
{
    Frame f(1);
    f.fill(0, 30);
    std::vector<int> places(35, 0);
    std::vector<int32_t> tracks;
    for (int k = 0; k < 35; ++k) tracks.push_back(k + 1);
    for (int k = 30; k < 35; ++k) res[k].facedata.face_id = 777;
    ASSERT_EQ(run_preview(f, places, tracks), tez_success);
    for (int k = 30; k < 35; ++k) EXPECT_EQ(res[k].facedata.face_id, 777);
    for (int k = 0; k < 5; ++k) EXPECT_GT(res[k].facedata.face_id, 0);
}

TEST_F(Engine, PreviewConvertsFramesIntoAKeptBuffer)
{
    Frame f(1);
    f.fill(0, 31);
    tez_test::OwnedImage padded(200, 200, tez_image_format_gray, 216);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) padded.image.data[y * padded.image.stride + x] = f.px[y * 200 + x];
    ASSERT_EQ(run(f, {0}), tez_success);
    ASSERT_EQ(enroll(0, 4), tez_success);
    const tez_point l = f.left(0), r = f.right(0);
    const int32_t id = 1;
    ASSERT_EQ(tez_face_recognition_run_in_preview(fr, padded.get(), 1, &l, &r, &id, res), tez_success);
    EXPECT_EQ(res[0].facedata.person_id, 4);
    EXPECT_EQ(res[0].similarity, 2106);
    auto* internal = reinterpret_cast<tez_face_recognition_internal*>(fr);
    const uint8_t* kept = internal->preview_image_buffer.data;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(tez_face_recognition_run_in_preview(fr, padded.get(), 1, &l, &r, &id, res), tez_success);
    EXPECT_EQ(internal->preview_image_buffer.data, kept);
}

}  // namespace
