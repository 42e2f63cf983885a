// Shared pieces of the eye and mouth detection tests: a gray face-like test
// card and a scoped engine handle.
#ifndef TEZ_TESTS_FACIAL_FEATURES_FFD_TEST_SUPPORT_H
#define TEZ_TESTS_FACIAL_FEATURES_FFD_TEST_SUPPORT_H

#include <cstdint>
#include <vector>

#include "test_util.h"
#include "tez.h"

namespace ffd_test {

// A gray image with dark blobs where an upright face of the given box would
// have its eyes, brows and mouth, on a mid-gray ramp; enough structure for
// the code planes to vary.
inline void draw_face_card(tez_image* img, const tez_rect& face)
{
    const int32_t w = img->width, h = img->height;
    const double side = face.right - face.left;
    const double cx = (face.left + face.right) / 2.0, cy = (face.top + face.bottom) / 2.0;
    const double ex = side * 6.5 / 32, ey = cy - side * 3.5 / 32, r = side / 20;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int v = 120 + (x + 2 * y) % 40;
            auto blob = [&](double bx, double by, double rx, double ry) {
                double dx = (x - bx) / rx, dy = (y - by) / ry;
                return dx * dx + dy * dy <= 1.0;
            };
            if (blob(cx - ex, ey, r, r) || blob(cx + ex, ey, r, r)) v = 30;
            if (blob(cx - ex, ey - 2.5 * r, 2 * r, r / 2) || blob(cx + ex, ey - 2.5 * r, 2 * r, r / 2)) v = 60;
            if (blob(cx, cy + side * 0.33, 3 * r, r)) v = 50;
            img->data[static_cast<size_t>(y) * img->stride + x] = static_cast<uint8_t>(v);
        }
    }
}

struct EyeHandle {
    tez_eye_detection* h = nullptr;
    EyeHandle() { tez_eye_detection_create(nullptr, &h); }
    ~EyeHandle() { tez_eye_detection_destroy(h); }
};

struct MouthHandle {
    tez_mouth_detection* h = nullptr;
    MouthHandle() { tez_mouth_detection_create(nullptr, &h); }
    ~MouthHandle() { tez_mouth_detection_destroy(h); }
};

}  // namespace ffd_test

#endif
