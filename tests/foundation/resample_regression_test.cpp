// The separable bilinear resize once left the vertical pass short of the
// column an earlier pixel's right neighbour needs when the last pixels share
// a column (found by fuzzing: 38 -> 39 reads an unwritten value).
#include <gtest/gtest.h>

#include <vector>

#include "foundation/tez_resample_internal.h"
#include "tez.h"

namespace {

TEST(ResizeRegression, SeparableBilinearCoversEveryNeighbourColumn)
{
    // Widths where an earlier pixel's right neighbour lies past the last
    // pixel's column, and one where it does not.
    const struct { int sw, dw; } cases[] = {{38, 39}, {45, 46}, {49, 51}, {54, 55}, {5, 17}};
    for (const auto& c : cases) {
        const int sh = 3, dh = 4;
        std::vector<uint8_t> src(size_t(c.sw) * sh);
        for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(40 + (k * 53) % 200);
        std::vector<uint8_t> direct(size_t(c.dw) * dh, 0), separable(direct.size(), 0), exported(direct.size(), 0);
        tez_resize_bi_direct(direct.data(), c.dw, dh, c.dw, src.data(), c.sw, sh, c.sw);
        ASSERT_TRUE(tez_resize_bi_separable(separable.data(), c.dw, dh, c.dw, src.data(), c.sw, sh, c.sw));
        ASSERT_EQ(resize_grayimage_bi(exported.data(), c.dw, dh, c.dw, src.data(), c.sw, sh, c.sw), tez_success);
        EXPECT_EQ(separable, direct) << c.sw << " -> " << c.dw;
        EXPECT_EQ(exported, direct) << c.sw << " -> " << c.dw;
    }
}

}  // namespace
