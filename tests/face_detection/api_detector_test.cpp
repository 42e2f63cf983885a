// The detector layer under the interface: faces found in quarter-turned
// copies mapped back into the input, and images whose sides are far beyond
// the 32-bit range of the point rotation.
#include "api_test_support.h"

namespace {

// The position of the one bright pixel of a plane.
tez_point find_bright(const std::vector<uint8_t>& plane, int width)
{
    for (size_t i = 0; i < plane.size(); ++i)
        if (plane[i] == 255) return {int32_t(i % width), int32_t(i / width)};
    return {-1, -1};
}

// A face centred on a pixel of a turned copy comes back centred on the
// pixel it was copied from, for images 70000 pixels long (the 32-bit
// point rotation overflows past 32767 pixels from the pivot).
TEST(FaceDetectorLayer, FacesInTurnedCopiesMapBackToTheirSourcePixels)
{
    struct Case {
        int width, height, x, y;
    };
    const Case cases[] = {{96, 64, 10, 50}, {96, 64, 90, 3}, {70000, 40, 69990, 20}, {40, 70000, 5, 69000}};
    for (const Case& k : cases) {
        std::vector<uint8_t> input(size_t(k.width) * k.height, 0);
        input[size_t(k.y) * k.width + k.x] = 255;
        for (int a : {0, 90, -90, 180}) {
            SCOPED_TRACE(::testing::Message() << k.width << "x" << k.height << " angle " << a);
            const bool sideways = a % 180 != 0;
            const int cw = sideways ? k.height : k.width, ch = sideways ? k.width : k.height;
            std::vector<uint8_t> copy(size_t(cw) * ch);
            ASSERT_EQ(rotate_grayimage_eighth(copy.data(), cw, ch, input.data(), k.width, k.height, k.width,
                                              face_detector_normalize_angle(-a)),
                      tez_success);
            const tez_point p = find_bright(copy, cw);
            ASSERT_GE(p.x, 0);
            detected_face_t face = {{p.x - 16, p.y - 16, p.x + 16, p.y + 16}, 100, 0, 0};
            detected_face_t back = map_face_to_input(face, a, cw, ch, k.width, k.height, 0);
            const int cx = (back.rect.left + back.rect.right) / 2, cy = (back.rect.top + back.rect.bottom) / 2;
            // Pixel centres and the copies' centres differ by at most one pixel.
            EXPECT_LE(std::abs(cx - k.x), 1);
            EXPECT_LE(std::abs(cy - k.y), 1);
            EXPECT_EQ(back.rect.right - back.rect.left, 32);
            EXPECT_EQ(back.rect.bottom - back.rect.top, 32);
            EXPECT_EQ(back.rip, a);
        }
    }
}

TEST(FaceDetectorLayer, RipIsRelativeToTheRotationInOneRange)
{
    detected_face_t face = {{0, 0, 32, 32}, 0, 20, 0};
    struct Case {
        int angle, rotation, rip;
    };
    // rip + angle - rotation, brought into -179..180.
    const Case cases[] = {{0, 0, 20}, {90, 0, 110}, {-90, 180, 110}, {180, 0, -160}, {-90, 90, -160},
                          {180, 180, 20}, {90, -180, -70}};
    for (const Case& k : cases) {
        detected_face_t out = map_face_to_input(face, k.angle, 64, 64, 64, 64, k.rotation);
        EXPECT_EQ(out.rip, k.rip) << k.angle << " " << k.rotation;
    }
    EXPECT_EQ(face_detector_normalize_angle(-180), 180);
    EXPECT_EQ(face_detector_normalize_angle(INT32_MIN), face_detector_normalize_angle(INT32_MIN % 360));
}

TEST(FaceDetectorLayer, LongStripsRunThroughAllCopies)
{
    fd_test::Engine e;
    for (auto size : {std::pair<int, int>{40000, 40}, {40, 40000}}) {
        tez_test::OwnedImage img(size.first, size.second, tez_image_format_gray);
        fd_test::fill_pattern(img.get());
        tez_face_detection_result r[8];
        EXPECT_GE(tez_face_detection_run_in_image(e.h, img.get(), r, 8), 0);
        EXPECT_GE(tez_face_detection_run_in_preview(e.h, img.get(), r, 8), 0);
    }
}

}  // namespace
