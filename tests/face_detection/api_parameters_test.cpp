// Public parameters: the mapping onto the detector's bit sets, and the face
// size and pixel budget that follow the image size (defaults and range checks
// are in the engines' suite).
#include <cmath>

#include "api_test_support.h"

namespace {

using fd_test::Engine;

// Pixel budget of a 640 x 480 frame with the default ratio: face size 36,
// so the levels 32 to 371 are visited; sum of s x (int)(s x 4 / 3).
constexpr int32_t kTcp640x480 = 434550;

void run_preview_frame(const Engine& e, int width, int height)
{
    tez_test::OwnedImage img(width, height, tez_image_format_gray);
    fd_test::fill_pattern(img.get());
    tez_face_detection_result r[4];
    ASSERT_GE(tez_face_detection_run_in_preview(e.h, img.get(), r, 4), 0);
}

TEST(FaceDetectionParameters, RoundTripAndBitSets)
{
    Engine e;
    tez_face_detection_parameters p = {5, 0.25f, 45, 45, 10};
    ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
    tez_face_detection_parameters q = e.params();
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    EXPECT_EQ(e.fd_params().max_num_faces, 5u);
    EXPECT_EQ(e.fd_params().rip_flag, 3u);
    EXPECT_EQ(e.fd_params().rop_flag, 1u);

    struct RipCase {
        uint16_t range;
        uint32_t flag;
    };
    // Masks 1, 3, 7, 15, 31, 63, 127, 255 by range, within the supported 443.
    const RipCase rips[] = {{0, 1},    {15, 1},   {16, 3},   {45, 3},   {67, 3},   {68, 11},
                            {75, 11},  {105, 27}, {135, 59}, {157, 59}, {158, 187}, {180, 187}};
    for (const RipCase& k : rips) {
        p.rip_range = k.range;
        ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
        EXPECT_EQ(e.fd_params().rip_flag, k.flag) << "rip_range " << k.range;
    }
    struct RopCase {
        uint16_t range;
        uint32_t flag;
    };
    const RopCase rops[] = {{0, 1}, {45, 1}, {46, 1}, {67, 1}, {68, 5}, {90, 5}};
    for (const RopCase& k : rops) {
        p.rop_range = k.range;
        ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
        EXPECT_EQ(e.fd_params().rop_flag, k.flag) << "rop_range " << k.range;
    }
}

TEST(FaceDetectionParameters, PreviewSizeSetsFaceSizeAndBudget)
{
    Engine e;
    run_preview_frame(e, 640, 480);
    EXPECT_EQ(e.fd_params().min_face_size, 36);                     // (int)(480 x 0.076)
    EXPECT_EQ(e.fd_params().max_computable_pixels, kTcp640x480 / 30 * 3);  // 135 degrees: 3 rotations
    EXPECT_EQ(calculate_TCP(640, 480, 36), kTcp640x480);

    // 180 degrees asks for the flag 187, whose range is 165: still a factor 3.
    tez_face_detection_parameters p = e.params();
    p.rip_range = 180;
    ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
    run_preview_frame(e, 480, 640);
    EXPECT_EQ(e.fd_params().rip_flag, 187u);
    EXPECT_EQ(e.fd_params().max_computable_pixels, kTcp640x480 / 30 * 3);
    p.rip_range = 45;
    ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
    run_preview_frame(e, 640, 480);
    EXPECT_EQ(e.fd_params().max_computable_pixels, kTcp640x480 / 30);

    // With a known size a new rollover gives the budget at once, without the
    // rotation factor; a new ratio the face size, without the lower bound.
    p.num_rollover_frames = 15;
    p.min_face_ratio = 0.25f;
    ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
    EXPECT_EQ(e.fd_params().min_face_size, 120);
    EXPECT_EQ(e.fd_params().max_computable_pixels, calculate_TCP(640, 480, 120) / 15);
}

TEST(FaceDetectionParameters, SmallRatioIsRefusedAtAKnownSizeAndClampedBeforeOne)
{
    {
        Engine e;
        run_preview_frame(e, 640, 480);
        tez_face_detection_parameters p = e.params();
        p.min_face_ratio = 0.01f;  // 4 pixels
        EXPECT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_err_not_supported);
        EXPECT_EQ(e.params().min_face_ratio, 0.076f);
        EXPECT_EQ(e.fd_params().min_face_size, 36);
    }
    {
        Engine e;
        tez_face_detection_parameters p = e.params();
        p.min_face_ratio = 0.01f;
        ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
        run_preview_frame(e, 640, 480);
        EXPECT_EQ(e.fd_params().min_face_size, 32);
    }
}

// A still image sets the detector to its own size; the next preview frame
// must get its own face size back, even at the old preview size.
TEST(FaceDetectionParameters, PreviewRecomputesAfterAStillImage)
{
    Engine e;
    run_preview_frame(e, 640, 480);
    tez_test::OwnedImage still(1280, 720, tez_image_format_gray);
    fd_test::fill_pattern(still.get());
    tez_face_detection_result r[4];
    ASSERT_GE(tez_face_detection_run_in_image(e.h, still.get(), r, 4), 0);
    EXPECT_EQ(e.fd_params().min_face_size, 54);  // (int)(720 x 0.076)
    run_preview_frame(e, 640, 480);
    EXPECT_EQ(e.fd_params().min_face_size, 36);
    EXPECT_EQ(e.fd_params().max_computable_pixels, kTcp640x480 / 30 * 3);
}

TEST(FaceDetectionParameters, BudgetSaturatesForVeryLongImages)
{
    // 640 x (640 x 6250) pixels per level overflow 32 bits; the sum saturates.
    EXPECT_EQ(calculate_TCP(4000000, 640, 32), INT32_MAX);
    EXPECT_EQ(calculate_TCP(640, 4000000, 32), INT32_MAX);
    EXPECT_GT(calculate_TCP(65535, 65535, 32), 0);
}

TEST(FaceDetectionParameters, ConfidenceMapping)
{
    struct Case {
        uint32_t cost;
        int32_t confidence;
    };
    // 100 - (c x 50) / 1024, integer division.
    const Case cases[] = {{0, 100}, {20, 100}, {21, 99}, {512, 75}, {1000, 52}, {1023, 51}, {1024, 50}};
    for (const Case& k : cases) EXPECT_EQ(confidence_from_cost(k.cost), k.confidence) << k.cost;
}

}  // namespace
