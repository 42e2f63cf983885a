// The montage engine's own steps: search regions, the weight map over other
// faces, and the crop resize at the photo's edges.
#include <gtest/gtest.h>

#include <vector>

#include "image_montage/image_montage_engine.h"
#include "montage_fixtures.h"

namespace {

using montage_test::Rgba;
using montage_test::textured;

TEST(SearchRegion, MarginIsAPercentOfTheFaceSizeTruncatedAndClipped)
{
    struct Case {
        tez_rect face;
        int margin;
        tez_rect expected;
    };
    const Case cases[] = {
        {{200, 200, 300, 260}, 20, {180, 188, 320, 272}},  // 100 -> 20, 60 -> 12
        {{200, 200, 299, 260}, 20, {181, 188, 318, 272}},  // 99 -> 19 (19.8 truncated)
        {{200, 200, 300, 260}, 0, {200, 200, 300, 260}},
        {{10, 5, 110, 105}, 20, {0, 0, 130, 125}},          // clipped at left and top
        {{550, 400, 650, 470}, 20, {530, 386, 639, 479}},   // and at right and bottom
        {{200, 200, 300, 260}, -10, {210, 206, 290, 254}},  // a negative margin shrinks it
    };
    for (const Case& k : cases) {
        const tez_rect r = compute_search_region(&k.face, 640, 480, k.margin);
        EXPECT_EQ(r.left, k.expected.left);
        EXPECT_EQ(r.top, k.expected.top);
        EXPECT_EQ(r.right, k.expected.right);
        EXPECT_EQ(r.bottom, k.expected.bottom);
    }
}

struct Photo {
    image_handle_t h{};
    std::vector<tez_rect> faces;
    Photo(int w, int h_, std::vector<tez_rect> f) : faces(std::move(f))
    {
        h.width = w;
        h.height = h_;
        h.objects = faces.data();
        h.num_objects = static_cast<int32_t>(faces.size());
    }
};

int marked(const std::vector<int32_t>& map, int w, int x, int y) { return map[size_t(y) * w + x]; }

TEST(WeightMap, MarksOtherFacesOfBothPhotosInsideTheRegion)
{
    // Main region 0..40 x 0..30 (41 x 31); a second main face overlaps its
    // right part; the sub region is twice as large and holds a face that maps
    // to half its coordinates.
    Photo main(200, 200, {{10, 10, 20, 20}, {35, 5, 60, 12}});
    Photo sub(200, 200, {{20, 20, 40, 40}, {10, 40, 30, 60}});
    const tez_rect mr{0, 0, 40, 30}, sr{0, 0, 80, 60};
    const int w = 41, h = 31;
    std::vector<int32_t> map(size_t(w) * h, 0);
    WeightInfo weight{w, h, w, map.data()};
    fill_weight_map(&weight, &main.h, &mr, 0, &sub.h, &sr, 0);
    // Main face 1 clipped to columns 35..40, rows 5..12.
    EXPECT_EQ(marked(map, w, 35, 5), 1);
    EXPECT_EQ(marked(map, w, 40, 12), 1);
    EXPECT_EQ(marked(map, w, 34, 5), 0);
    EXPECT_EQ(marked(map, w, 35, 13), 0);
    // Sub face 1: x 10..30 -> 5..15, y 40..60 -> 20..30.
    EXPECT_EQ(marked(map, w, 5, 20), 1);
    EXPECT_EQ(marked(map, w, 15, 30), 1);
    EXPECT_EQ(marked(map, w, 4, 20), 0);
    EXPECT_EQ(marked(map, w, 16, 25), 0);
    EXPECT_EQ(marked(map, w, 10, 19), 0);
    // The chosen faces themselves are free.
    EXPECT_EQ(marked(map, w, 15, 15), 0);
}

TEST(WeightMap, SubRegionOfOneColumnMapsWithoutDividingByZero)
{
    Photo main(100, 100, {{10, 10, 30, 30}});
    Photo sub(100, 100, {{50, 10, 50, 30}, {40, 0, 60, 50}});
    const tez_rect mr{6, 6, 34, 34}, sr{50, 6, 50, 34};
    const int w = 29, h = 29;
    std::vector<int32_t> map(size_t(w) * h, 0);
    WeightInfo weight{w, h, w, map.data()};
    fill_weight_map(&weight, &main.h, &mr, 0, &sub.h, &sr, 0);
    EXPECT_EQ(marked(map, w, 0, 0), 1);  // the one column maps to the region's start
}

TEST(CropResize, ReadsNoFurtherThanTheRegionAtThePhotosCorner)
{
    // A sub region of one pixel in the photo's last row and column: the
    // bilinear neighbours would lie past the block, but carry no weight.
    Rgba sub = textured(9, 7, 5);
    image_handle_t s = sub.handle();
    Rgba crop(4, 3);
    image_handle_t c = crop.handle();
    const tez_rect corner{8, 6, 8, 6};
    ASSERT_EQ(resize_cropped_image(&c, &s, &corner), tez_success);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(crop.at(x, y)[k], sub.at(8, 6)[k]);
    EXPECT_EQ(resize_cropped_image(&c, &s, nullptr), tez_err_invalid_argument);
}

TEST(CropResize, BilinearStepsInTenBitFixedPoint)
{
    // Region 0..4 into 4 columns: step (4 << 10) / 4 = 1024, so the crop takes
    // the region's first four columns and rows exactly.
    Rgba sub = textured(10, 10, 2);
    image_handle_t s = sub.handle();
    Rgba crop(4, 4);
    image_handle_t c = crop.handle();
    const tez_rect region{3, 2, 7, 6};
    ASSERT_EQ(resize_cropped_image(&c, &s, &region), tez_success);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(crop.at(x, y)[k], sub.at(3 + x, 2 + y)[k]);
    // Half steps: region 0..2 into 4 columns, step 512.
    Rgba half(4, 1);
    image_handle_t hc = half.handle();
    const tez_rect row{0, 0, 2, 0};
    ASSERT_EQ(resize_cropped_image(&hc, &s, &row), tez_success);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(half.at(1, 0)[k], (sub.at(0, 0)[k] * 512u * 1024u + sub.at(1, 0)[k] * 512u * 1024u) >> 20);
}

}  // namespace
