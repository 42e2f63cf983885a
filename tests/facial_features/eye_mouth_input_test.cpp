// Input records of the eye and mouth detection runs (the life cycle is in
// the engines' suite, tests/engines).
#include <string>

#include <gtest/gtest.h>

#include "ffd_test_support.h"

namespace {

using tez_test::LogCapture;
using tez_test::OwnedImage;

// Records the runs cannot read are refused before anything is read, with one
// line each; an unknown format is left to the gray sampler.
TEST(FaceFeatureEngines, RunsRefuseRecordsTheyCannotRead)
{
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    ASSERT_NE(eye.h, nullptr);
    ASSERT_NE(mouth.h, nullptr);
    OwnedImage img(64, 64, tez_image_format_gray);
    const tez_rect face = {16, 16, 48, 48};
    tez_eye_detection_result er{};
    tez_mouth_detection_result mr{};
    tez_image short_block = img.image;
    short_block.size = static_cast<uint32_t>(short_block.stride * 63);
    tez_image no_width = img.image;
    no_width.width = 0;
    tez_image narrow_stride = img.image;
    narrow_stride.stride = 32;

    struct Case {
        const char* what;
        const tez_image* image;
    };
    // Null handles and pointers are in the engines' suite.
    const Case cases[] = {
        {"block shorter than the geometry", &short_block},
        {"no width", &no_width},
        {"stride below the width", &narrow_stride},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        er.confidence = 77;
        EXPECT_EQ(tez_eye_detection_run(eye.h, k.image, &face, 0, &er), tez_err_invalid_argument);
        EXPECT_EQ(er.confidence, 77);
        EXPECT_EQ(tez_mouth_detection_run(mouth.h, k.image, &face, 0, &mr), tez_err_invalid_argument);
        ASSERT_EQ(log.errors().size(), 2u);
        EXPECT_NE(log.errors()[0].find("@ tez_eye_detection_run()"), std::string::npos);
    }
    {
        LogCapture log;
        tez_image odd = img.image;
        odd.format = 9;
        EXPECT_EQ(tez_eye_detection_run(eye.h, &odd, &face, 0, &er), tez_err_not_supported);
        EXPECT_TRUE(log.has_error("from tez_image_sample_gray(&gray_image_buffer, image, 1) @ tez_eye_detection_run()"));
    }
}

}  // namespace
