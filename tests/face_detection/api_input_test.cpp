// Input records of the face detection engine: records that do not cover
// their geometry, and still-image rotations. The life cycle is in the
// engines' suite (tests/engines).
#include <climits>

#include "api_test_support.h"

namespace {

using fd_test::Engine;

// Records the engine cannot read are refused before anything is read, and
// leave the engine as it was.
TEST(FaceDetectionApi, RejectsImageRecordsThatDoNotCoverTheirGeometry)
{
    Engine e;
    tez_test::OwnedImage big(640, 480, tez_image_format_rgba32);  // a block large enough for every case
    std::memset(big.image.data, 90, big.image.size);
    struct Case {
        const char* name;
        int format, width, height, stride;
        uint32_t size;
        tez_err expected;
    };
    const Case cases[] = {
        {"0 x 0 gray", tez_image_format_gray, 0, 0, 0, 0, tez_err_invalid_argument},
        {"0 x 48 gray", tez_image_format_gray, 0, 48, 64, 64 * 48, tez_err_invalid_argument},
        {"64 x 0 nv12", tez_image_format_nv12, 64, 0, 64, 0, tez_err_invalid_argument},
        {"negative width", tez_image_format_gray, -64, 48, 64, 64 * 48, tez_err_invalid_argument},
        {"gray one byte short", tez_image_format_gray, 64, 48, 64, 64 * 48 - 1, tez_err_invalid_argument},
        {"nv12 without chroma", tez_image_format_nv12, 64, 48, 64, 64 * 48, tez_err_invalid_argument},
        {"nv21 stride below width", tez_image_format_nv21, 64, 48, 32, 64 * 48 * 2, tez_err_invalid_argument},
        {"rgba32 size of gray", tez_image_format_rgba32, 64, 48, 256, 64 * 48, tez_err_invalid_argument},
        {"yuy2 half a frame", tez_image_format_yuy2, 64, 48, 128, 64 * 48, tez_err_invalid_argument},
        {"yv12 without V plane", tez_image_format_yv12, 64, 48, 64, 64 * 48 * 5 / 4, tez_err_invalid_argument},
        {"unknown format", 6, 64, 48, 64, 64 * 48 * 4, tez_err_not_supported},
    };
    tez_face_detection_result r[4];
    for (const Case& k : cases) {
        tez_image im{big.image.data, k.size, k.width, k.height, k.format, k.stride, 0};
        EXPECT_EQ(tez_face_detection_run_in_image(e.h, &im, r, 4), k.expected) << k.name;
        EXPECT_EQ(tez_face_detection_run_in_preview(e.h, &im, r, 4), k.expected) << k.name;
    }
    tez_image null_block{nullptr, 64 * 48, 64, 48, tez_image_format_gray, 64, 0};
    EXPECT_EQ(tez_face_detection_run_in_image(e.h, &null_block, r, 4), tez_err_invalid_argument);
    // Nothing was taken from the refused frames.
    EXPECT_EQ(e.internal()->preview_width, 0);
    tez_image ok{big.image.data, 64 * 48, 64, 48, tez_image_format_gray, 64, 0};
    EXPECT_EQ(tez_face_detection_run_in_preview(e.h, &ok, r, 4), 0);
    EXPECT_EQ(e.internal()->preview_width, 64);
}

// Still images are scanned in quarter-turned copies; other rotations are
// refused instead of scanning copies that were never filled.
TEST(FaceDetectionApi, StillImageRotationsMustBeQuarterTurns)
{
    Engine e;
    tez_test::OwnedImage img(96, 64, tez_image_format_gray);
    fd_test::fill_pattern(img.get());
    tez_face_detection_result r[4];
    for (int rotation : {1, 30, 45, -45, 135, 100, INT_MIN, INT_MAX}) {
        img.image.rotation = rotation;
        EXPECT_EQ(tez_face_detection_run_in_image(e.h, img.get(), r, 4), tez_err_not_supported) << rotation;
    }
    // Any quarter turn, whatever its range (the last two would overflow the
    // copies' angle sums if used unreduced).
    for (int rotation : {0, 90, -90, 180, -180, 270, 450, -720, 2147483610, -2147483610}) {
        img.image.rotation = rotation;
        EXPECT_GE(tez_face_detection_run_in_image(e.h, img.get(), r, 4), 0) << rotation;
    }
    // Preview frames take any rotation: the tracker samples in 5-degree steps.
    for (int rotation : {0, 30, -45, INT_MAX, INT_MIN}) {
        img.image.rotation = rotation;
        EXPECT_GE(tez_face_detection_run_in_preview(e.h, img.get(), r, 4), 0) << rotation;
    }
}

}  // namespace
