// The synthetic cascade the tracker tests run on: it finds an upright dome at
// its place and about its size, and nothing on a plain frame or a dome turned
// by 30 degrees or more, so the tests can tell rotations apart.
#include "tracker_test_support.h"

using namespace tracker_test;

TEST(TrackerSyntheticCascade, FindsUprightDomeOnly)
{
    face_detector_core_t* core = make_synthetic_core();
    ASSERT_NE(core, nullptr);
    face_detector_core_result_t res{};
    for (double r : {14.0, 20.0, 30.0, 45.0, 60.0}) {
        Frame f(320, 240);
        f.draw_dome(150, 110, r);
        ASSERT_EQ(face_detector_core_scan_all_scales(core, f.data(), 320, 240, 320, 0, 32, &res), 1) << r;
        const tez_rect& q = res.faces[0].rect;
        EXPECT_NEAR(centre_x(q), 150, 3 + r / 8) << r;
        EXPECT_NEAR(centre_y(q), 110, 3 + r / 8) << r;
        EXPECT_NEAR(q.right - q.left, kFacePerRadius * r, 0.35 * r) << r;
        EXPECT_EQ(res.faces[0].rip, 0);
    }
    for (double deg : {30.0, 90.0, -90.0, 180.0}) {
        Frame f(320, 240);
        f.draw_dome(150, 110, 30, deg);
        EXPECT_EQ(face_detector_core_scan_all_scales(core, f.data(), 320, 240, 320, 0, 32, &res), 0) << deg;
    }
    Frame plain(320, 240);
    EXPECT_EQ(face_detector_core_scan_all_scales(core, plain.data(), 320, 240, 320, 0, 32, &res), 0);
    face_detector_core_destroy(core);
}
