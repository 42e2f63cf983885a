// The six pixel formats: every one gives the faces of its gray plane, in
// still images and in preview, and preview conversions reuse their buffer.
#include "api_test_support.h"

namespace {

using fd_test::Engine;

const int kFormats[] = {tez_image_format_nv12, tez_image_format_yv12, tez_image_format_gray,
                        tez_image_format_rgba32, tez_image_format_yuy2, tez_image_format_nv21};

// A BioID frame when the data is there, else a synthetic pattern.
void load_frame(tez_image* gray)
{
    if (tez_test::have_data("bioid") &&
        tez_test::load_image(fd_test::bioid_path(1011, "jpg"), tez_image_format_gray, gray))
        return;
    tez_image_create(gray, 384, 286, 0, tez_image_format_gray, 0);
    fd_test::fill_pattern(gray);
}

TEST(FaceDetectionFormats, AllSixFormatsGiveTheFacesOfTheirGrayPlane)
{
    tez_image frame{};
    load_frame(&frame);
    for (int format : kFormats) {
        SCOPED_TRACE(format);
        tez_image img{}, luma{};
        ASSERT_TRUE(fd_test::make_format(frame, format, &img, &luma));
        std::vector<tez_face_detection_result> want, got, want_preview, got_preview;
        {
            Engine e;
            fd_test::run_image(e.h, luma, &want);
            tez_face_detection_result r[64];
            int n = tez_face_detection_run_in_preview(e.h, &luma, r, 64);
            ASSERT_GE(n, 0);
            want_preview.assign(r, r + n);
        }
        {
            Engine e;
            ASSERT_GE(fd_test::run_image(e.h, img, &got), 0);
            tez_face_detection_result r[64];
            int n = tez_face_detection_run_in_preview(e.h, &img, r, 64);
            ASSERT_GE(n, 0);
            got_preview.assign(r, r + n);
        }
        EXPECT_TRUE(fd_test::same_results(want, got));
        EXPECT_TRUE(fd_test::same_results(want_preview, got_preview));
        if (tez_test::have_data("bioid") && fd_test::models_are_trained()) { EXPECT_FALSE(want.empty()); }
        tez_image_destroy(&img);
        tez_image_destroy(&luma);
    }
    tez_image_destroy(&frame);
}

// The luma plane is read with the caller's stride, not the width.
TEST(FaceDetectionFormats, PaddedStrideReadsTheSameLuma)
{
    tez_image frame{};
    load_frame(&frame);
    tez_image padded{};
    ASSERT_EQ(tez_image_create(&padded, frame.width, frame.height, frame.width + 40, tez_image_format_gray, 0),
              tez_success);
    ASSERT_EQ(padded.stride, frame.width + 40);
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(padded.data + y * padded.stride, frame.data + y * frame.stride, frame.width);
        std::memset(padded.data + y * padded.stride + frame.width, 255, 40);
    }
    std::vector<tez_face_detection_result> want, got;
    Engine e;
    ASSERT_GE(fd_test::run_image(e.h, frame, &want), 0);
    ASSERT_GE(fd_test::run_image(e.h, padded, &got), 0);
    EXPECT_TRUE(fd_test::same_results(want, got));
    tez_image_destroy(&padded);
    tez_image_destroy(&frame);
}

TEST(FaceDetectionFormats, PreviewConversionReusesItsBuffer)
{
    tez_image frame{};
    load_frame(&frame);
    tez_image rgba{};
    ASSERT_EQ(tez_image_convert_to_rgba(&frame, &rgba), tez_success);
    Engine e;
    tez_face_detection_result r[8];
    ASSERT_GE(tez_face_detection_run_in_preview(e.h, &rgba, r, 8), 0);
    const uint8_t* buffer = e.internal()->preview_image_buffer.data;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(e.internal()->preview_image.data, buffer);
    ASSERT_GE(tez_face_detection_run_in_preview(e.h, &rgba, r, 8), 0);
    EXPECT_EQ(e.internal()->preview_image_buffer.data, buffer);
    // A gray frame is used as it is; the buffer stays for later frames.
    ASSERT_GE(tez_face_detection_run_in_preview(e.h, &frame, r, 8), 0);
    EXPECT_EQ(e.internal()->preview_image.data, frame.data);
    EXPECT_EQ(e.internal()->preview_image_buffer.data, buffer);
    // Reset forgets the frame but keeps the buffer.
    ASSERT_EQ(tez_face_detection_reset(e.h), tez_success);
    EXPECT_EQ(e.internal()->preview_image.data, nullptr);
    EXPECT_EQ(e.internal()->preview_width, 0);
    EXPECT_EQ(e.internal()->preview_image_buffer.data, buffer);
    tez_image_destroy(&rgba);
    tez_image_destroy(&frame);
}

}  // namespace
