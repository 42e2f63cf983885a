// Helpers of the panorama tests: a synthetic scene of round soft spots on a
// 24-pixel grid, on which the motion search finds odd shifts exactly, and the
// offset that the projection gives a horizontal shift.
#ifndef TEZ_TESTS_PANORAMA_SCENES_H
#define TEZ_TESTS_PANORAMA_SCENES_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "panorama/cylindrical_projection.h"

namespace pano_test {

inline uint8_t spots(int x, int y)
{
    static const std::vector<uint8_t> cell = [] {
        std::vector<uint8_t> c(24 * 24);
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 24; ++i)
                c[j * 24 + i] = static_cast<uint8_t>(
                    30 + 200 * std::exp(-((i - 12.0) * (i - 12.0) + (j - 12.0) * (j - 12.0)) / 50));
        return c;
    }();
    return cell[(((y % 24) + 24) % 24) * 24 + ((x % 24) + 24) % 24];
}

// The horizontal offset after the cylindrical projection of two w × h frames
// whose content is `shift` source pixels apart: the projected distance
// between the overlap's centre in each frame (the projection magnifies the
// centre, so it is larger than the shift).
inline int projected_offset(int w, int h, int shift)
{
    auto column = [&](int source_x) {
        int best = 0, best_err = 1 << 30;
        for (int d = 0; d < w; ++d) {
            int32_t X, Y;
            panorama_projection_position(w, h, d, h / 2, &X, &Y);
            const int err = std::abs(X - 16 * source_x);
            if (err < best_err) best_err = err, best = d;
        }
        return best;
    };
    const int centre = (shift + w) / 2;
    return column(centre) - column(centre - shift);
}

}  // namespace pano_test

#endif
