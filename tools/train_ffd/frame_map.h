// Image points in the detector's work buffer and back, under the mapping that
// its warp really followed: the reduced point pairs of the last run
// (ffd_t::warp_points), with the Foundation's rounded centres. The trainer
// places its truth points with it; the diagnosis measures errors with it.
#ifndef TEZ_TOOLS_TRAIN_FFD_FRAME_MAP_H
#define TEZ_TOOLS_TRAIN_FFD_FRAME_MAP_H

#include <cmath>
#include <cstdint>

#include "support/face_box.h"

namespace ffd_train {

// A similarity x -> c_d + k R (x - c_s) from the source pair's centre to the
// destination pair's centre (w: s1x, s1y, s2x, s2y, d1x, d1y, d2x, d2y).
struct FrameMap {
    double csx = 0, csy = 0, cdx = 0, cdy = 0;  // centres as the warp rounds them
    double a = 1, b = 0;                        // source -> buffer: (a, -b; b, a)
    explicit FrameMap(const int32_t w[8])
    {
        const double dx = double(w[4] - w[6]), dy = double(w[5] - w[7]);
        const double ex = double(w[2] - w[0]), ey = double(w[3] - w[1]);
        const double dd = dx * dx + dy * dy, ra = -(dx * ex + dy * ey), rb = dx * ey - dy * ex;
        const double k = dd / (ra * ra + rb * rb);
        a = k * ra;
        b = k * rb;
        csx = double((int64_t(w[0]) + w[2] + 1) >> 1);
        csy = double((int64_t(w[1]) + w[3] + 1) >> 1);
        cdx = double((int64_t(w[4]) + w[6] + 1) >> 1);
        cdy = double((int64_t(w[5]) + w[7] + 1) >> 1);
    }
    Point2 to_buffer(Point2 s) const
    {
        const double vx = s.x - csx, vy = s.y - csy;
        return {cdx + a * vx - b * vy, cdy + b * vx + a * vy};
    }
    Point2 to_image(Point2 p) const
    {
        const double vx = p.x - cdx, vy = p.y - cdy, n = a * a + b * b;
        return {csx + (a * vx + b * vy) / n, csy + (-b * vx + a * vy) / n};
    }
    // Buffer pixels per image pixel.
    double scale() const { return std::sqrt(a * a + b * b); }
};

}  // namespace ffd_train

#endif
