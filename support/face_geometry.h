// Where a face sits in the detector's 32x32 window, shared by the trainer,
// the evaluation and the tests.
//
// The detector core reports a window at (x, y) of a pyramid level as the
// square [x, y, x + 32, y + 32] scaled back to the source, and groups
// windows by overlap, so the reported rectangle is the window itself. A
// training face is therefore cropped so that this square is its face box:
// the eye centres of an upright frontal face lie at (9.5, 12.5) and
// (22.5, 12.5) in window coordinates (pixel i spans [i, i + 1)), mirror
// images of each other about the window's centre column; the window spans
// 32 / 13 eye distances, from the brows to below the mouth.
//
// Angles are in-plane rotations in degrees, positive clockwise on the image
// (rows going down), as the detector reports `rip`: a face at +30 has its
// right-hand eye lower than its left-hand one.
#ifndef TEZ_SUPPORT_FACE_GEOMETRY_H
#define TEZ_SUPPORT_FACE_GEOMETRY_H

#include <cmath>

namespace face_geometry {

constexpr int kWindow = 32;
constexpr double kEyeLeftX = 9.5;  // the eye on the image's left
constexpr double kEyeRightX = 22.5;
constexpr double kEyeY = 12.5;
constexpr double kEyeDistance = kEyeRightX - kEyeLeftX;  // 13 window pixels
// Eye-midpoint to mouth-midpoint distance of an upright frontal face in
// window pixels (the mean over the frontal faces of faces_5pt is 1.06 eye
// distances); scales faces whose eye distance is foreshortened by a turn.
constexpr double kEyeMouth = 13.8;
constexpr double kPi = 3.14159265358979323846;

// A face box: centre and side of the square in source pixels (continuous
// coordinates) and the in-plane angle of the face in degrees.
struct FaceBox {
    double cx = 0, cy = 0, side = 0, angle = 0;
};

// From the two eye centres, given as the eye on the image's left (lx, ly)
// and the one on its right (rx, ry).
inline FaceBox box_from_eyes(double lx, double ly, double rx, double ry) {
    const double dx = rx - lx, dy = ry - ly;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double s = d / kEyeDistance;  // source pixels per window pixel
    const double c = dx / d, sn = dy / d;
    // Offset of the window centre from the eye midpoint, rotated with the face.
    const double ox = 16.0 - (kEyeLeftX + kEyeRightX) / 2, oy = 16.0 - kEyeY;
    FaceBox b;
    b.cx = (lx + rx) / 2 + s * (c * ox - sn * oy);
    b.cy = (ly + ry) / 2 + s * (sn * ox + c * oy);
    b.side = kWindow * s;
    b.angle = std::atan2(dy, dx) * 180 / kPi;
    return b;
}

// From the eye midpoint and the mouth midpoint: the scale and the angle come
// from the eye-mouth line, which a turn of the head hardly changes.
inline FaceBox box_from_eye_mouth(double ex, double ey, double mx, double my) {
    const double dx = mx - ex, dy = my - ey;
    const double l = std::sqrt(dx * dx + dy * dy);
    const double s = l / kEyeMouth;
    const double ux = dx / l, uy = dy / l;  // down the face
    const double oy = 16.0 - kEyeY;
    FaceBox b;
    b.cx = ex + s * oy * ux;
    b.cy = ey + s * oy * uy;
    b.side = kWindow * s;
    b.angle = std::atan2(-ux, uy) * 180 / kPi;
    return b;
}

// Source point of the window point (u, v) (window coordinates, continuous)
// when the window is laid over box b turned by b.angle.
inline void window_to_source(const FaceBox& b, double u, double v, double* x, double* y) {
    const double s = b.side / kWindow;
    const double a = b.angle * kPi / 180;
    const double c = std::cos(a), sn = std::sin(a);
    const double du = (u - 16.0) * s, dv = (v - 16.0) * s;
    *x = b.cx + c * du - sn * dv;
    *y = b.cy + sn * du + c * dv;
}

// The axis-aligned reference box of a face for matching detections: the
// square of side b.side about its centre (whatever the angle).
struct RefBox {
    double left, top, right, bottom;
};
inline RefBox reference_box(const FaceBox& b) {
    return {b.cx - b.side / 2, b.cy - b.side / 2, b.cx + b.side / 2, b.cy + b.side / 2};
}

// A detection (right and bottom exclusive) matches a face when its centre
// lies inside the face's reference box and its side is 0.5 to 2 times the
// reference side.
inline bool detection_matches(const FaceBox& face, int left, int top, int right, int bottom) {
    const RefBox r = reference_box(face);
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    const double side = ((right - left) + (bottom - top)) / 2.0;
    return cx >= r.left && cx <= r.right && cy >= r.top && cy <= r.bottom && side >= 0.5 * face.side &&
           side <= 2.0 * face.side;
}

}  // namespace face_geometry

#endif
