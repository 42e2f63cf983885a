// Tracking quality on a real sequence: a walking person, 120 frames of
// 360 x 240, started from the first frame's ground truth; the overlap is
// measured on frames 2 to 120.
#include <gtest/gtest.h>

#include <cstdio>

#include "nv12_frames.h"
#include "test_util.h"

namespace {

using tez_test::Sequence;

TEST(ObjectTrackingCrossing, FollowsThePedestrian)
{
    if (!tez_test::have_data("tracking/Crossing/groundtruth_rect.txt")) GTEST_SKIP() << "no Crossing data";
    Sequence seq;
    ASSERT_TRUE(tez_test::load_sequence(tez_test::data_dir() + "/tracking/Crossing", seq));
    ASSERT_EQ(seq.frames.size(), 120u);

    tez_object_tracking* ot = nullptr;
    ASSERT_EQ(tez_object_tracking_create(nullptr, &ot), tez_success);
    tez_image first = seq.frames[0].image();
    ASSERT_EQ(tez_object_tracking_add_object(ot, &first, &seq.truth[0]), tez_success);

    double sum = 0.0;
    int above = 0, tracked = 0;
    for (size_t i = 1; i < seq.frames.size(); ++i) {
        tez_image img = seq.frames[i].image();
        tez_object_tracking_result r{};
        ASSERT_EQ(tez_object_tracking_run(ot, &img, &r, 1), 1);
        const double o = tez_test::iou(r.rect, seq.truth[i]);
        sum += o;
        above += o > 0.5;
        tracked += r.tracked;
    }
    tez_object_tracking_destroy(ot);
    const int n = int(seq.frames.size()) - 1;
    const double mean = sum / n, share = double(above) / n;
    std::printf("Crossing: mean IoU %.3f, IoU > 0.5 on %.1f%% of %d frames, tracked on %d\n", mean,
                100.0 * share, n, tracked);
    // Measured: mean IoU 0.289, 11.8% of the frames above 0.5 (the box lags the
    // walker and loses her near frame 90). Fail clearly below that.
    EXPECT_GE(mean, 0.25);
    EXPECT_GE(share, 0.08);
}

}  // namespace
