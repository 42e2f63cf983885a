// The six pixel formats: every one gives the faces of its gray plane, in
// still images and in preview, and preview conversions reuse their buffer.
#include <algorithm>

#include "api_test_support.h"

namespace {

using fd_test::Engine;

const int kFormats[] = {tez_image_format_nv12, tez_image_format_yv12, tez_image_format_gray,
                        tez_image_format_rgba32, tez_image_format_yuy2, tez_image_format_nv21};

// A BioID frame when the data is there (a failure when it is required), else
// a synthetic pattern.
void load_frame(tez_image* gray)
{
    if (tez_test::data_available("bioid") &&
        tez_test::load_image(fd_test::bioid_path(1040, "jpg"), tez_image_format_gray, gray))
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
        if (tez_test::have_data("bioid")) {
            EXPECT_FALSE(want.empty());
        }
        tez_image_destroy(&img);
        tez_image_destroy(&luma);
    }
    tez_image_destroy(&frame);
}

// The luma plane is read with the caller's stride, not the width: padding of
// any value gives the faces of the packed frame, in still images and over a
// run of preview frames, also with the face at the right edge, beside the
// padding.
TEST(FaceDetectionFormats, PaddedRowsGiveTheFacesOfPackedOnes)
{
    TEZ_NEED_DATA("bioid");
    tez_image frame{};
    ASSERT_TRUE(tez_test::load_image(fd_test::bioid_path(1040, "jpg"), tez_image_format_gray, &frame));
    auto preview = [](const tez_image& img) {
        Engine e;
        std::vector<tez_face_detection_result> all;
        for (int k = 0; k < 32; ++k) {  // the new-face search is spread over 30 frames
            tez_face_detection_result r[16];
            const int n = tez_face_detection_run_in_preview(e.h, &img, r, 16);
            EXPECT_GE(n, 0);
            all.insert(all.end(), r, r + (n > 0 ? n : 0));
        }
        return all;
    };
    // The frame, and the frame moved right until the face ends 6 pixels
    // before the right edge (the columns it leaves repeat the first one).
    tez_test::OwnedImage moved(frame.width, frame.height, tez_image_format_gray);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            moved.image.data[y * moved.image.stride + x] = frame.data[y * frame.stride + std::max(x - 166, 0)];
    for (const tez_image* source : {&frame, &moved.image}) {
        for (int format : {tez_image_format_gray, tez_image_format_nv12}) {
            SCOPED_TRACE(std::string(source == &frame ? "frame" : "moved frame") + ", format " +
                         std::to_string(format));
            const tez_image& cut = *source;
            tez_image converted{}, luma{};
            ASSERT_TRUE(fd_test::make_format(cut, format, &converted, &luma));
            const tez_test::PaddedImage packed(converted, 0, 0);
            const tez_image& img = packed.image;
            std::vector<tez_face_detection_result> want;
            {
                Engine e;
                ASSERT_GE(fd_test::run_image(e.h, img, &want), 0);
            }
            EXPECT_FALSE(want.empty());
            const std::vector<tez_face_detection_result> want_preview = preview(img);
            EXPECT_FALSE(want_preview.empty());
            for (uint8_t fill : {0, 255}) {
                tez_test::PaddedImage padded(img, 40, fill);
                std::vector<tez_face_detection_result> got;
                Engine e;
                ASSERT_GE(fd_test::run_image(e.h, padded.image, &got), 0);
                EXPECT_TRUE(fd_test::same_results(want, got)) << int(fill);
                EXPECT_TRUE(fd_test::same_results(want_preview, preview(padded.image))) << int(fill);
            }
            tez_image_destroy(&converted);
            tez_image_destroy(&luma);
        }
    }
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
