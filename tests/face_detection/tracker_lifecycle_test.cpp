// Face tracker records and life cycle: creation, status, reset, destruction,
// and the ownership of templates across compaction.
#include "test_util.h"
#include "tracker_test_support.h"

using namespace tracker_test;

TEST(TrackerLifecycle, CreateKeepsAtMost32FacesAndSmoothingOn)
{
    Tracker t40(40);
    ASSERT_NE(t40.ft, nullptr);
    EXPECT_EQ(t40.ft->max_num_faces, 32u);
    EXPECT_EQ(t40.ft->min_face_size, 32);
    EXPECT_EQ(t40.d()->kalman_flag, 1);
    EXPECT_EQ(t40.d()->id_counter, 0u);
    EXPECT_EQ(t40.d()->num_tracks, 0);
    EXPECT_EQ(t40.ft->num_faces, 0);
    Tracker t5(5);
    EXPECT_EQ(t5.ft->max_num_faces, 5u);
}

TEST(TrackerLifecycle, CreateFailureLeavesTheCoreToTheCaller)
{
    tez_test::LogCapture log;
    tez_config c = default_config();
    c.version.patch = 2;
    face_detector_core_t* core = make_synthetic_core();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(face_tracker_create(&c, 32, core), nullptr);
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_status) from set_default_parameters(self, config, "
                              "max_num_faces, fd_core) @ face_tracker_create()"));
    // Still the caller's: usable and destroyed once here (ASan reports a double free otherwise).
    face_detector_core_param_t p;
    EXPECT_EQ(face_detector_core_get_parameters(core, &p), tez_success);
    face_detector_core_destroy(core);

    tez_config ok = default_config();
    EXPECT_EQ(face_tracker_create(&ok, 32, nullptr), nullptr);
    face_tracker_destroy(nullptr);
}

TEST(TrackerLifecycle, StatusNeedsCoreAndInternalData)
{
    Tracker t;
    EXPECT_EQ(check_status(t.ft), tez_success);
    face_detector_core_t* core = t.ft->fd_core;
    t.ft->fd_core = nullptr;
    EXPECT_EQ(check_status(t.ft), tez_err_invalid_status);
    {
        tez_test::LogCapture log;
        EXPECT_EQ(face_tracker_reset(t.ft), tez_err_invalid_status);
        EXPECT_TRUE(log.has_error("from check_status(self) @ face_tracker_reset()"));
        Frame f(64, 64);
        EXPECT_EQ(t.run(f), tez_err_invalid_status);
        EXPECT_TRUE(log.has_error("from check_status(self) @ face_tracker_run()"));
    }
    t.ft->fd_core = core;
    face_tracker_internal_data_t* d = t.ft->ft_internal;
    t.ft->ft_internal = nullptr;
    EXPECT_EQ(check_status(t.ft), tez_err_invalid_status);
    t.ft->ft_internal = d;
    EXPECT_EQ(check_status(nullptr), tez_err_invalid_status);
}

TEST(TrackerLifecycle, ResetForgetsTracksIdsAndScanButKeepsSmoothing)
{
    Tracker t;
    Frame f(320, 240);
    f.draw_dome(100, 120, 30);
    f.draw_dome(230, 120, 30);
    ASSERT_EQ(t.run(f), 2);
    ASSERT_EQ(t.d()->id_counter, 2u);
    t.d()->kalman_flag = 0;
    t.d()->phase = 3;

    ASSERT_EQ(face_tracker_reset(t.ft), tez_success);
    EXPECT_EQ(t.ft->num_faces, 0);
    EXPECT_EQ(t.d()->num_tracks, 0);
    EXPECT_EQ(t.d()->id_counter, 0u);
    EXPECT_EQ(t.d()->kalman_flag, 1);
    EXPECT_EQ(t.d()->phase, 0);
    EXPECT_EQ(t.d()->last_width, 0);
    EXPECT_EQ(t.d()->frame_count, 0u);
    for (int i = 0; i < FACE_TRACKER_MAX_TRACKS; ++i) EXPECT_EQ(t.d()->tracks[i].template_, nullptr);

    // Ids start at 1 again and the report is smoothed (a square) as before.
    Frame g(320, 240);
    g.draw_dome(160, 120, 30);
    ASSERT_EQ(t.run(g), 1);
    EXPECT_EQ(t.ft->faces[0].tracking_id, 1);
    const tez_rect& r = t.ft->faces[0].rect;
    EXPECT_EQ(r.right - r.left, r.bottom - r.top);
}

// Moving a track to an earlier slot hands its template over; without that the
// source slot kept a second pointer and reset or destroy freed it twice.
TEST(TrackerLifecycle, CompactionHandsTemplatesOverSoResetAndDestroyFreeOnce)
{
    Frame f(320, 240);
    f.draw_blob(200, 120, 8);
    for (bool reset_first : {true, false}) {
        Tracker t;
        ASSERT_EQ(t.run(Frame(320, 240)), 0);  // sets the frame size
        // Slot 0 has no template, so following it fails and it is dropped;
        // slot 1 follows its blob and moves to slot 0.
        put_tracked_track(t.ft, 0, tez_rect{40, 40, 80, 80}, 1, nullptr);
        put_tracked_track(t.ft, 1, tez_rect{180, 100, 220, 140}, 2, &f);
        t.d()->kalman_flag = 0;
        ASSERT_EQ(update_face_tracks(t.ft, f.data(), f.width, f.height, f.width), 1);
        EXPECT_EQ(t.d()->num_tracks, 1);
        EXPECT_EQ(t.d()->tracks[0].id, 2);
        EXPECT_NE(t.d()->tracks[0].template_, nullptr);
        EXPECT_EQ(t.d()->tracks[1].template_, nullptr);
        EXPECT_TRUE(templates_uniquely_owned(t.ft));
        // A new track written over the stale slot 1 must not free slot 0's template.
        put_tracked_track(t.ft, 1, tez_rect{40, 150, 80, 190}, 3, &f);
        EXPECT_TRUE(templates_uniquely_owned(t.ft));
        ASSERT_EQ(update_face_tracks(t.ft, f.data(), f.width, f.height, f.width), 2);
        EXPECT_TRUE(templates_uniquely_owned(t.ft));
        if (reset_first) {
            EXPECT_EQ(face_tracker_reset(t.ft), tez_success);
        }
    }
}
