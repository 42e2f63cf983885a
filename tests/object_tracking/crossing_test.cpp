// Tracking quality on a real sequence: a walking person, 120 frames of
// 360 x 240, started from the first frame's ground truth; the overlap is
// measured on frames 2 to 120.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/nv12_frames.h"
#include "test_util.h"

namespace {

using tez_test::Sequence;

TEST(ObjectTrackingCrossing, FollowsThePedestrian)
{
    TEZ_NEED_DATA("tracking/Crossing/groundtruth_rect.txt");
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

// Padded rows of any value track as the packed frames do: the walker and a
// box against the right edge, beside the padding, over the first 20 frames.
TEST(ObjectTrackingCrossing, PaddedRowsTrackAsPackedOnes)
{
    TEZ_NEED_DATA("tracking/Crossing/groundtruth_rect.txt");
    Sequence seq;
    ASSERT_TRUE(tez_test::load_sequence(tez_test::data_dir() + "/tracking/Crossing", seq));
    const tez_rect starts[] = {seq.truth[0], {300, 60, 360, 160}};
    auto track = [&](int pad, uint8_t fill) {
        std::vector<tez_object_tracking_result> all;
        tez_object_tracking* ot = nullptr;
        EXPECT_EQ(tez_object_tracking_create(nullptr, &ot), tez_success);
        for (size_t i = 0; i < 20; ++i) {
            const tez_image packed = seq.frames[i].image();
            const tez_test::PaddedImage frame(packed, pad, fill);
            if (i == 0) {
                for (const tez_rect& r : starts) EXPECT_EQ(tez_object_tracking_add_object(ot, &frame.image, &r), tez_success);
                continue;
            }
            tez_object_tracking_result r[2];
            EXPECT_EQ(tez_object_tracking_run(ot, &frame.image, r, 2), 2);
            all.insert(all.end(), r, r + 2);
        }
        tez_object_tracking_destroy(ot);
        return all;
    };
    const std::vector<tez_object_tracking_result> want = track(0, 0);
    for (uint8_t fill : {0, 255}) {
        const std::vector<tez_object_tracking_result> got = track(36, fill);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof want[0]), 0) << int(fill);
    }
}

}  // namespace
