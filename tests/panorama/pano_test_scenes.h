// A synthetic scene for the panorama tests: round soft spots on a 24-pixel
// grid, on which the motion search finds odd shifts exactly.
#ifndef TEZ_TESTS_PANORAMA_SCENES_H
#define TEZ_TESTS_PANORAMA_SCENES_H

#include <cmath>
#include <cstdint>
#include <vector>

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

}  // namespace pano_test

#endif
