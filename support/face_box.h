// The face box that face detection reports for a face with known eyes,
// shared by the trainer, the evaluation and the real-image tests.
//
// The detector's window is a 32 x 32 square whose eye centres sit at (9.5,
// 12.5) and (22.5, 12.5) of its cells; it is reported as the axis-aligned
// square about the window's centre, with the in-plane angle (positive
// clockwise on the image) in steps of 30 degrees.
#ifndef TEZ_SUPPORT_FACE_BOX_H
#define TEZ_SUPPORT_FACE_BOX_H

#include <cmath>
#include <cstdint>
#include <random>

#include "tez.h"

namespace ffd_train {

struct Point2 {
    double x = 0, y = 0;
};

struct FaceBox {
    tez_rect rect;
    int32_t rip;
};

// The centre and side of the box face detection reports for these eyes
// (the image's left eye first), before any rounding.
inline void reference_box_geometry(const Point2& l, const Point2& r, double* cx, double* cy, double* side)
{
    constexpr double kWindow = 32, kEyeLeftX = 9.5, kEyeRightX = 22.5, kEyeY = 12.5;
    const double dx = r.x - l.x, dy = r.y - l.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double s = d / (kEyeRightX - kEyeLeftX);  // source pixels per window cell
    const double c = dx / d, sn = dy / d;
    const double ox = kWindow / 2 - (kEyeLeftX + kEyeRightX) / 2, oy = kWindow / 2 - kEyeY;
    *cx = (l.x + r.x) / 2 + s * (c * ox - sn * oy);
    *cy = (l.y + r.y) / 2 + s * (sn * ox + c * oy);
    *side = kWindow * s;
}

// From the eye on the image's left and the one on its right. The jitter
// (centre shift in box sides, scale factor, degrees added before the angle
// is rounded, or kept whole without rounding) imitates a detector's spread.
inline FaceBox face_box_from_eyes(const Point2& l, const Point2& r, double shift_x = 0, double shift_y = 0,
                                  double scale = 1, double angle_offset = 0, bool round_angle = true)
{
    constexpr double kPi = 3.14159265358979323846;
    double cx, cy, side;
    reference_box_geometry(l, r, &cx, &cy, &side);
    side *= scale;
    cx += shift_x * side;
    cy += shift_y * side;
    const double angle = std::atan2(r.y - l.y, r.x - l.x) * 180 / kPi + angle_offset;
    FaceBox b;
    b.rect.left = int32_t(std::lround(cx - side / 2));
    b.rect.top = int32_t(std::lround(cy - side / 2));
    b.rect.right = int32_t(std::lround(cx + side / 2));
    b.rect.bottom = int32_t(std::lround(cy + side / 2));
    b.rip = round_angle ? int32_t(std::lround(angle / 30.0)) * 30 : int32_t(std::lround(angle));
    return b;
}

// The box the library's face detector reports for these eyes, with its
// measured spread: centre 2 to 4% of the side higher and +-3% across, side 1
// to 10% smaller, the angle rounded to 30 degrees as it reports it.
inline FaceBox face_box_with_detector_spread(const Point2& l, const Point2& r, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double sx = 0.03 * (2 * u(rng) - 1), sy = -(0.02 + 0.02 * u(rng)), scale = 0.90 + 0.09 * u(rng);
    return face_box_from_eyes(l, r, sx, sy, scale);
}

// The larger of the two point errors over the true eye distance.
inline double relative_error(const Point2& a, const Point2& b, const Point2& ta, const Point2& tb, double eye_distance)
{
    double ea = std::hypot(a.x - ta.x, a.y - ta.y), eb = std::hypot(b.x - tb.x, b.y - tb.y);
    return (ea > eb ? ea : eb) / eye_distance;
}

}  // namespace ffd_train

#endif
