// Track update: templates and the diamond search, local detection, Kalman
// smoothing, and the per-frame step over sequences of synthetic frames.
#include <climits>

#include "test_util.h"
#include "tracker_test_support.h"

using namespace tracker_test;

namespace {

face_template_t* new_template(const Frame& f, const tez_rect& r)
{
    face_template_t* t = (face_template_t*)tez_calloc(1, sizeof(face_template_t));
    EXPECT_EQ(create_face_template(t, f.data(), f.width, f.height, f.width, &r), tez_success);
    return t;
}

tez_rect grown(const tez_rect& r, int m) { return tez_rect{r.left - m, r.top - m, r.right + m, r.bottom + m}; }

}  // namespace

TEST(TrackerTemplate, DiscMaskHas208OnesSymmetricInBothAxes)
{
    const int rows[16] = {6, 10, 12, 14, 14, 16, 16, 16, 16, 16, 16, 14, 14, 12, 10, 6};
    int total = 0;
    for (int y = 0; y < 16; ++y) {
        int n = 0;
        for (int x = 0; x < 16; ++x) {
            n += face_template_disc_mask[y][x];
            EXPECT_EQ(face_template_disc_mask[y][x], face_template_disc_mask[y][15 - x]);
            EXPECT_EQ(face_template_disc_mask[y][x], face_template_disc_mask[15 - y][x]);
        }
        EXPECT_EQ(n, rows[y]) << y;
        total += n;
    }
    EXPECT_EQ(total, 208);
}

// Flat patches have threshold 0 and never match; a 0/255 checkerboard has
// variance 16383, whose threshold needs 64 bits: 16383 x 160000 / 1296.
TEST(TrackerTemplate, ThresholdFollowsTheMaskedVariance)
{
    Frame flat(64, 64);
    face_template_t* t = new_template(flat, tez_rect{16, 16, 48, 48});
    EXPECT_EQ(t->match_threshold, 0);
    EXPECT_EQ(t->patch_size, 16);
    EXPECT_EQ(t->width, 32);
    const tez_rect whole{0, 0, 64, 64};
    ASSERT_EQ(match_face_template(t, flat.data(), 64, 64, 64, &whole), tez_success);
    EXPECT_EQ(t->matched, 0);
    destroy_face_template(t);

    Frame checker(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) checker.pixels[y * 64 + x] = ((x + y) & 1) ? 255 : 0;
    const tez_rect r{24, 24, 40, 40};
    t = new_template(checker, r);
    EXPECT_EQ(t->match_threshold, 2022592);
    const tez_rect search = grown(r, 16);
    ASSERT_EQ(match_face_template(t, checker.data(), 64, 64, 64, &search), tez_success);
    EXPECT_EQ(t->matched, 1);
    destroy_face_template(t);
}

TEST(TrackerTemplate, BadArguments)
{
    Frame f(64, 64);
    f.draw_blob(32, 32, 6);
    const tez_rect r{24, 24, 40, 40};
    face_template_t empty{};
    EXPECT_EQ(create_face_template(nullptr, f.data(), 64, 64, 64, &r), tez_err_invalid_argument);
    EXPECT_EQ(create_face_template(&empty, nullptr, 64, 64, 64, &r), tez_err_invalid_argument);
    const tez_rect no_width{10, 10, 10, 30};
    EXPECT_EQ(create_face_template(&empty, f.data(), 64, 64, 64, &no_width), tez_err_invalid_argument);
    EXPECT_EQ(match_face_template(nullptr, f.data(), 64, 64, 64, &r), tez_err_invalid_argument);
    EXPECT_EQ(match_face_template(&empty, f.data(), 64, 64, 64, &r), tez_err_invalid_status);
    face_template_t* t = new_template(f, r);
    EXPECT_EQ(match_face_template(t, nullptr, 64, 64, 64, &r), tez_err_invalid_argument);
    // A search area smaller than the face cannot hold a window: no match.
    const tez_rect small{26, 26, 38, 38};
    ASSERT_EQ(match_face_template(t, f.data(), 64, 64, 64, &small), tez_success);
    EXPECT_EQ(t->matched, 0);
    destroy_face_template(t);
}

// The diamond search follows a smooth pattern; displacements come in steps of
// width / 16 frame pixels.
TEST(TrackerTemplate, FollowsAMovingPattern)
{
    const struct {
        int side, dx, dy;
    } cases[] = {{16, 3, -2}, {16, -5, 4}, {16, 0, 0}, {16, 9, 7}, {32, 6, -4}, {32, -10, 8}};
    for (const auto& c : cases) {
        Frame a(200, 200), b(200, 200);
        a.draw_blob(100, 100, c.side / 2.5);
        b.draw_blob(100 + c.dx, 100 + c.dy, c.side / 2.5);
        const tez_rect r{100 - c.side / 2, 100 - c.side / 2, 100 + c.side / 2, 100 + c.side / 2};
        face_template_t* t = new_template(a, r);
        ASSERT_GT(t->match_threshold, 0);
        const tez_rect search = grown(r, c.side);
        ASSERT_EQ(match_face_template(t, b.data(), 200, 200, 200, &search), tez_success);
        EXPECT_EQ(t->matched, 1) << c.side << " " << c.dx << " " << c.dy;
        EXPECT_EQ(t->dx, (float)c.dx) << c.side << " " << c.dx;
        EXPECT_EQ(t->dy, (float)c.dy) << c.side << " " << c.dy;
        destroy_face_template(t);
    }
}

TEST(TrackerKalman, FiltersStartAtTheRectangle)
{
    tez_kalmanfilter1d32i f[3];
    const tez_rect r{100, 50, 140, 110};
    init_face_kalman_filters(f, &r);
    EXPECT_EQ(f[0].position, 8 * 240);
    EXPECT_EQ(f[1].position, 8 * 160);
    EXPECT_EQ(f[2].position, 8 * 40);
    for (const auto& k : f) {
        EXPECT_EQ(k.velocity, 0);
        EXPECT_EQ(k.p00, 0);
    }
}

// With smoothing the report is a square of side fw >> 3 around the filtered
// centre, while the track keeps its measured rectangle.
TEST(TrackerKalman, ReportIsASmoothedSquare)
{
    Frame f(320, 240);
    f.draw_blob(120, 125, 9);
    const tez_rect measured{100, 100, 140, 150};
    for (int kalman : {1, 0}) {
        Tracker t;
        t.d()->kalman_flag = kalman;
        put_tracked_track(t.ft, 0, measured, 1, &f);
        ASSERT_EQ(update_face_tracks(t.ft, f.data(), 320, 240, 320), 1);
        const tez_rect& r = t.ft->faces[0].rect;
        const tez_rect& m = t.d()->tracks[0].rect;
        EXPECT_EQ(m.left, 100);
        EXPECT_EQ(m.bottom, 150);
        if (kalman) {
            EXPECT_EQ(r.left, 100);
            EXPECT_EQ(r.top, 105);
            EXPECT_EQ(r.right, 140);
            EXPECT_EQ(r.bottom, 145);
        } else {
            EXPECT_EQ(r.top, 100);
            EXPECT_EQ(r.bottom, 150);
        }
    }
}

// A track lying outside the frame leaves an empty search region: the local
// detection fails (it divided by the region's zero side before).
TEST(TrackerUpdate, TrackOutsideTheFrameIsDroppedByItsLocalDetection)
{
    Tracker t;
    Frame f(320, 240);
    face_track_t& n = t.d()->tracks[0];
    n.state = face_track_state_new;
    n.rect = tez_rect{-500, -500, -440, -440};
    face_track_t& lost = t.d()->tracks[1];
    lost.state = face_track_state_tracked;
    lost.miss_count = 11;
    lost.rect = tez_rect{900, 100, 960, 160};
    t.d()->num_tracks = 2;
    EXPECT_EQ(update_face_tracks(t.ft, f.data(), 320, 240, 320), 0);
    EXPECT_EQ(t.d()->num_tracks, 0);
}

// The region is scaled so that its shorter side holds the verification sizes:
// a sliver that a strip-shaped frame leaves of a track's region was cut
// hundreds of times larger than usual. No side exceeds four times the other,
// keeping the part about the track; ordinary regions are as they were.
TEST(TrackerUpdate, LocalDetectionRegionsAreAtMostFourTimesAsLongAsWide)
{
    const struct {
        tez_rect rect;
        int margin, width, height;
        tez_rect region;
    } cases[] = {
        {{100, 100, 160, 160}, 30, 640, 480, {70, 70, 190, 190}},     // inside the frame
        {{200, 0, 500, 16}, 150, 640, 480, {50, 0, 640, 166}},        // cut by the top edge, 3.6 to 1
        {{-100, -95, 0, 5}, 50, 640, 480, {0, 0, 50, 55}},            // mostly outside
        {{600, 0, 1200, 4}, 300, 4000, 4, {892, 0, 908, 4}},          // strip-shaped frame
        {{3990, 0, 4000, 4}, 50, 4000, 4, {3984, 0, 4000, 4}},        // ... at its end
        {{0, 100, 16, 400}, 8, 640, 480, {0, 202, 24, 298}},          // sliver at the left edge
        {{-500, -500, -440, -440}, 30, 320, 240, {0, 0, 0, 0}},       // outside: empty
    };
    for (const auto& c : cases) {
        tez_rect r = local_detection_region(&c.rect, c.margin, c.width, c.height);
        EXPECT_EQ(r.left, c.region.left) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(r.top, c.region.top) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(r.right, c.region.right) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(r.bottom, c.region.bottom) << c.rect.left << "," << c.rect.top;
    }

    // A lost track as wide as a 1000 x 64 frame is still re-detected on the
    // face at its centre.
    Tracker t;
    Frame f(1000, 64);
    f.draw_dome(500, 32, 24);
    put_tracked_track(t.ft, 0, tez_rect{200, 0, 800, 64}, 1, nullptr);
    t.d()->tracks[0].miss_count = 11;
    ASSERT_EQ(update_face_tracks(t.ft, f.data(), 1000, 64, 1000), 1);
    EXPECT_NEAR(centre_x(t.d()->tracks[0].rect), 500, 8);
    EXPECT_EQ(t.d()->tracks[0].miss_count, 0);
}

TEST(TrackerUpdate, TracksDriftingOntoEachOtherKeepTheEarlierSlot)
{
    Frame a(320, 240);
    a.draw_blob(100, 100, 4);
    a.draw_blob(156, 100, 4);
    Tracker t;
    t.d()->kalman_flag = 0;
    put_tracked_track(t.ft, 0, tez_rect{84, 84, 116, 116}, 1, &a);
    put_tracked_track(t.ft, 1, tez_rect{140, 84, 172, 116}, 2, &a);
    // 4 pixels closer per frame: 48, 40, 32 apart, then 24, where the 32-pixel
    // rectangles overlap by a quarter.
    for (int step = 1; step <= 4; ++step) {
        Frame f(320, 240);
        f.draw_blob(100 + 4 * step, 100, 4);
        f.draw_blob(156 - 4 * step, 100, 4);
        const int n = update_face_tracks(t.ft, f.data(), 320, 240, 320);
        ASSERT_EQ(n, step < 4 ? 2 : 1) << step;
        EXPECT_EQ(t.ft->faces[0].tracking_id, 1);
        EXPECT_EQ(t.ft->faces[0].rect.left, 84 + 4 * step);
    }
}

TEST(TrackerUpdate, FollowedTrackShrinkingBelow16AtTheEdgeIsDropped)
{
    Frame a(320, 240), b(320, 240);
    a.draw_blob(12, 110, 5);
    b.draw_blob(4, 110, 5);
    Tracker t;
    t.d()->kalman_flag = 0;
    put_tracked_track(t.ft, 0, tez_rect{2, 100, 22, 120}, 1, &a);
    ASSERT_EQ(update_face_tracks(t.ft, a.data(), 320, 240, 320), 1);
    EXPECT_EQ(update_face_tracks(t.ft, b.data(), 320, 240, 320), 0);
    EXPECT_EQ(t.d()->num_tracks, 0);
}

// Frame sequences through the per-frame step with the synthetic cascade.

TEST(TrackerRun, NewFacesAreReportedOnceVerifiedWithIdsFromOne)
{
    Tracker t;
    Frame f(320, 240);
    f.draw_dome(60, 120, 24);
    f.draw_dome(160, 120, 24);
    f.draw_dome(260, 120, 24);
    ASSERT_EQ(t.run(f), 3);
    EXPECT_EQ(t.d()->incremental_flag, 1);
    int ids[3] = {t.ft->faces[0].tracking_id, t.ft->faces[1].tracking_id, t.ft->faces[2].tracking_id};
    std::sort(ids, ids + 3);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.ft->faces[i].tracking_id, t.d()->tracks[i].id);  // slot order
        EXPECT_EQ(t.ft->faces[i].rip, 0);
        EXPECT_LE(t.ft->faces[i].confidence, 1024);
    }
    // Still the same three faces on the next frames.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(t.run(f), 3);
    EXPECT_EQ(t.d()->id_counter, 3u);
    EXPECT_EQ(t.d()->frame_count, 4u);
}

TEST(TrackerRun, EightVerificationsPerFrameAndTheNinthWaits)
{
    Tracker t;
    Frame f(640, 480);
    for (int y : {90, 240, 390})
        for (int x : {110, 320, 530}) f.draw_dome(x, y, 24);
    ASSERT_EQ(t.run(f), 8);
    int waiting = 0;
    for (int i = 0; i < t.d()->num_tracks; ++i) waiting += t.d()->tracks[i].state == face_track_state_new;
    EXPECT_GE(waiting, 1);
    ASSERT_EQ(t.run(f), 9);
    EXPECT_EQ(t.d()->id_counter, 9u);
}

TEST(TrackerRun, FollowsAMovingFaceWithOneId)
{
    Tracker t;
    double x = 100;
    for (int k = 0; k < 12; ++k, x += 5) {
        Frame f(320, 240);
        f.draw_dome(x, 120, 24);
        ASSERT_EQ(t.run(f), 1) << k;
        EXPECT_EQ(t.ft->faces[0].tracking_id, 1);
        EXPECT_NEAR(centre_x(t.d()->tracks[0].rect), x, 6) << k;
    }
    // The smoothed report lags behind a jump; the track's own rectangle does not.
    Frame jump(320, 240);
    jump.draw_dome(x + 10, 120, 24);
    int before = centre_x(t.ft->faces[0].rect);
    ASSERT_EQ(t.run(jump), 1);
    int reported = centre_x(t.ft->faces[0].rect);
    EXPECT_NEAR(centre_x(t.d()->tracks[0].rect), x + 10, 6);
    EXPECT_LT(reported - before, centre_x(t.d()->tracks[0].rect) - before);
}

TEST(TrackerRun, LostFaceIsKeptOneFrameThenRedetectedOrDropped)
{
    for (bool comes_back : {true, false}) {
        Tracker t;
        Frame face(320, 240), gone(320, 240);
        face.draw_dome(160, 120, 24);
        ASSERT_EQ(t.run(face), 1);
        ASSERT_EQ(t.run(face), 1);
        tez_rect last = t.d()->tracks[0].rect;
        ASSERT_EQ(t.run(gone), 1);
        EXPECT_EQ(t.d()->tracks[0].miss_count, 11);
        EXPECT_EQ(t.d()->tracks[0].rect.left, last.left);
        if (comes_back) {
            ASSERT_EQ(t.run(face), 1);
            EXPECT_EQ(t.ft->faces[0].tracking_id, 1);
            EXPECT_EQ(t.d()->tracks[0].miss_count, 0);
        } else {
            EXPECT_EQ(t.run(gone), 0);
            EXPECT_EQ(t.d()->num_tracks, 0);
        }
    }
}

TEST(TrackerRun, SizeChangeRescalesTracks)
{
    Tracker t;
    Frame big(640, 480);
    big.draw_dome(300, 200, 48);
    ASSERT_EQ(t.run(big), 1);
    ASSERT_EQ(t.run(big), 1);
    const tez_rect before = t.d()->tracks[0].rect;
    Frame small(320, 240);
    small.draw_dome(150, 100, 24);
    ASSERT_EQ(t.run(small), 1);
    EXPECT_EQ(t.ft->faces[0].tracking_id, 1);
    EXPECT_EQ(t.d()->last_width, 320);
    EXPECT_NEAR(centre_x(t.d()->tracks[0].rect), centre_x(before) / 2, 4);
    EXPECT_NEAR(t.d()->tracks[0].rect.right - t.d()->tracks[0].rect.left, (before.right - before.left) / 2, 4);
}

TEST(TrackerRun, AtMaxFacesNoNewFacesAreSearched)
{
    Tracker t(1);
    Frame one(320, 240);
    one.draw_dome(80, 120, 24);
    ASSERT_EQ(t.run(one), 1);
    Frame two = one;
    two.draw_dome(240, 120, 24);
    ASSERT_EQ(t.run(two), 1);
    EXPECT_EQ(t.d()->incremental_flag, 0);
    EXPECT_EQ(t.d()->num_tracks, 1);
    EXPECT_EQ(t.d()->id_counter, 1u);
}

// rip is reported relative to the frame's rotation.
TEST(TrackerRun, RotatedFrameReportsUprightFaceWithRipZero)
{
    Frame f(320, 240);
    f.draw_dome(160, 120, 24, 90);
    Tracker upright;
    EXPECT_EQ(upright.run(f, 0, 15), 0);
    Tracker turned;
    ASSERT_EQ(turned.run(f, 90, 15), 1);
    EXPECT_EQ(turned.ft->faces[0].rip, 0);
    EXPECT_EQ(turned.d()->tracks[0].rip, 90);
    EXPECT_NEAR(centre_x(turned.ft->faces[0].rect), 160, 6);
    // A quarter-turn search finds it in an upright frame, at rip 90.
    Tracker wide;
    ASSERT_EQ(wide.run(f, 0, 135), 1);
    EXPECT_EQ(wide.ft->faces[0].rip, 90);
}

TEST(TrackerRun, BadFramesAreRejectedWithoutChangingState)
{
    Tracker t;
    Frame f(64, 48);
    tez_test::LogCapture log;
    EXPECT_EQ(face_tracker_run(t.ft, f.data(), 0, 48, 64, 0, 15, 32, 1000), tez_err_invalid_argument);
    EXPECT_EQ(face_tracker_run(t.ft, f.data(), 64, 0, 64, 0, 15, 32, 1000), tez_err_invalid_argument);
    EXPECT_EQ(face_tracker_run(t.ft, nullptr, 64, 48, 64, 0, 15, 32, 1000), tez_err_invalid_argument);
    EXPECT_EQ(face_tracker_run(t.ft, f.data(), 64, 48, 32, 0, 15, 32, 1000), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_argument)  @ face_tracker_run()"));
    EXPECT_EQ(t.d()->frame_count, 0u);
    EXPECT_EQ(t.d()->last_width, 0);
}

// A failing region scan ends the frame with its code; the tracks stay.
TEST(TrackerRun, ScanFailureEndsTheFrameWithItsCode)
{
    Tracker t;
    Frame f(320, 240);
    f.draw_dome(160, 120, 24);
    ASSERT_EQ(t.run(f), 1);
    Frame none(320, 240);
    t.ft->num_faces = 0;  // so that the next frame searches for new faces
    image2feature_converter_t* converter = t.ft->fd_core->img2feat;
    t.ft->fd_core->img2feat = nullptr;  // the core's status check now fails
    {
        tez_test::LogCapture log;
        EXPECT_EQ(t.run(none), tez_err_invalid_status);
        EXPECT_TRUE(log.has_error("from detect_new_faces_incrementally(self, src_data, src_w, src_h, stride, "
                                  "rotation, rip_range, min_face_size, max_computable_pixels) @ face_tracker_run()"));
    }
    t.ft->fd_core->img2feat = converter;
    EXPECT_EQ(t.d()->num_tracks, 1);
    EXPECT_EQ(t.d()->frame_count, 1u);
}

// Rotations are taken modulo whole turns, whatever their range.
TEST(TrackerRun, AnyRotationIsReducedToOneTurn)
{
    Frame f(320, 240);
    f.draw_dome(160, 120, 24, 90);
    for (int rotation : {90, 450, -270, 90 + 360 * 5965232, INT_MIN, INT_MAX}) {
        Tracker t;
        int n = t.run(f, rotation, 15);
        ASSERT_GE(n, 0) << rotation;
        if (face_tracker_norm_angle(rotation) == 90) {
            ASSERT_EQ(n, 1) << rotation;
            EXPECT_EQ(t.ft->faces[0].rip, 0);
        }
    }
}

// Random sizes, budgets, ranges, rotations and moving domes: every frame
// ends, counts stay within their bounds and templates keep one owner.
TEST(TrackerRun, RandomSequencesKeepTheInvariants)
{
    uint32_t seed = 12345;
    auto rnd = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return (int)((seed >> 8) % (uint32_t)n);
    };
    const int ranges[] = {0, 15, 45, 75, 135, 180};
    Tracker t(8);
    for (int seq = 0; seq < 20; ++seq) {
        const int w = 48 + rnd(400), h = 48 + rnd(300);
        const int budget = rnd(4) == 0 ? rnd(300) : rnd(1 << 20);
        const int rip_range = ranges[rnd(6)], rotation = 90 * rnd(4) - 90;
        double x = rnd(w), y = rnd(h), vx = rnd(9) - 4, vy = rnd(9) - 4;
        for (int k = 0; k < 12; ++k, x += vx, y += vy) {
            Frame f(w, h);
            f.draw_dome(x, y, 12 + rnd(30), 90 * rnd(4));
            if (rnd(3) == 0) f.draw_blob(rnd(w), rnd(h), 3 + rnd(8));
            const int n = t.run(f, rotation, rip_range, budget);
            ASSERT_GE(n, 0) << seq << " " << k;
            ASSERT_LE(n, 8);
            ASSERT_LE(t.d()->num_tracks, FACE_TRACKER_MAX_TRACKS);
            ASSERT_TRUE(templates_uniquely_owned(t.ft));
            for (int i = 0; i < n; ++i) {
                EXPECT_GE(t.ft->faces[i].tracking_id, 1);
                EXPECT_GE(t.ft->faces[i].rip, -179);
                EXPECT_LE(t.ft->faces[i].rip, 180);
            }
        }
        if (seq == 3) {
            ASSERT_EQ(face_tracker_reset(t.ft), tez_success);
        }
    }
}
