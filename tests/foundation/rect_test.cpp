/*
 * Pins down the point and rectangle helpers with small hand-computed cases. Rectangles are stored
 * as left, top, right and bottom, and right and bottom are exclusive. The helpers take pointers,
 * and the tests fix what a null one yields: an error code, or tez_false from the predicates.
 * Results come back through an out pointer or in place, so the tests read the rectangle after
 * checking the status.
 */
#include <gtest/gtest.h>

#include "tez.h"

namespace {

bool same(const tez_rect& a, const tez_rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Points, DistanceAndRotation)
{
    tez_point p = {3, 4}, q = {0, 0};
    EXPECT_EQ(tez_point_dist(&p, &q), 5);
    // The distance from a point to itself is expected to be 1, not 0, so a zero result can't serve
    // as a test for coinciding points.
    EXPECT_EQ(tez_point_dist(&p, &p), 1);

    // A positive angle turns (10, 0) towards negative y. At 30 degrees the exact result is (8.66,
    // -5), but (8, -4) is expected, so the integer results fall short of the real ones. The last
    // row turns the offset (10, 0) from centre (5, 5) into (0, -10), giving (5, -5).
    const struct { tez_point p, c; int deg; tez_point out; } rows[] = {
        {{10, 0}, {0, 0}, 90, {0, -10}},
        {{10, 0}, {0, 0}, 30, {8, -4}},
        {{10, 0}, {0, 0}, 180, {-10, 0}},
        {{10, 0}, {0, 0}, -90, {0, 10}},
        {{15, 5}, {5, 5}, 90, {5, -5}},
    };
    for (const auto& r : rows) {
        tez_point out;
        tez_point_rotate(&out, &r.p, &r.c, r.deg);
        EXPECT_EQ(out.x, r.out.x) << r.deg;
        EXPECT_EQ(out.y, r.out.y) << r.deg;
    }
}

TEST(Points, InsideRectIsHalfOpen)
{
    tez_rect r = {0, 0, 10, 10};
    tez_point in = {0, 9}, right = {10, 5}, below = {5, 10};
    EXPECT_EQ(tez_point_inside_rect(&in, &r), tez_true);
    EXPECT_EQ(tez_point_inside_rect(&right, &r), tez_false);
    EXPECT_EQ(tez_point_inside_rect(&below, &r), tez_false);
    EXPECT_EQ(tez_point_inside_rect(nullptr, &r), tez_false);
}

TEST(Rects, IntersectionOfTouchingApartAndOverlapping)
{
    tez_rect a = {0, 0, 10, 10};
    // The area is the product of signed extents. For gap the width is 10 - 15 = -5 and the height
    // 10, giving -50. For diagonal it is -5 * -5 = 25, the same as the real 5 x 5 overlap, so the
    // area alone doesn't tell whether two rectangles meet.
    tez_rect touching = {10, 0, 20, 10}, gap = {15, 0, 25, 10}, diagonal = {15, 15, 25, 25}, overlap = {5, 5, 15, 15};
    EXPECT_EQ(tez_rect_is_intersecting(&a, &touching), tez_false);
    EXPECT_EQ(tez_rect_get_intersecting_area(&a, &touching), 0);
    EXPECT_EQ(tez_rect_get_intersecting_area(&a, &gap), -50);
    EXPECT_EQ(tez_rect_get_intersecting_area(&a, &diagonal), 25);
    EXPECT_EQ(tez_rect_is_intersecting(&a, &overlap), tez_true);
    EXPECT_EQ(tez_rect_get_intersecting_area(&a, &overlap), 25);
    EXPECT_EQ(tez_rect_is_intersecting(&a, nullptr), tez_false);

    tez_rect out;
    ASSERT_EQ(tez_rect_get_intersecting_rect(&a, &gap, &out), tez_success);
    EXPECT_TRUE(same(out, {15, 0, 10, 10}));  // not checked for emptiness
    ASSERT_EQ(tez_rect_get_bounding_rect(&a, &diagonal, &out), tez_success);
    EXPECT_TRUE(same(out, {0, 0, 25, 25}));
    EXPECT_EQ(tez_rect_get_area(&overlap), 100);
}

TEST(Rects, NullPointersGiveInvalidArgument)
{
    tez_rect a = {0, 0, 1, 1}, out;
    EXPECT_EQ(tez_rect_get_area(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_rect_get_intersecting_rect(&a, nullptr, &out), tez_err_invalid_argument);
    EXPECT_EQ(tez_rect_get_intersecting_area(nullptr, &a), tez_err_invalid_argument);
    EXPECT_EQ(tez_rect_get_bounding_rect(&a, &a, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_rect_move(nullptr, 1, 1), tez_err_invalid_argument);
    EXPECT_EQ(tez_rect_clip(&a, nullptr), tez_err_invalid_argument);
}

TEST(Rects, MoveClipScaleRotate)
{
    tez_rect r = {1, 2, 3, 4};
    ASSERT_EQ(tez_rect_move(&r, 10, -2), tez_success);
    EXPECT_TRUE(same(r, {11, 0, 13, 2}));

    tez_rect c = {0, 0, 10, 10}, far = {20, 20, 30, 30}, edge = {10, 0, 20, 10};
    ASSERT_EQ(tez_rect_clip(&c, &far), tez_success);
    EXPECT_TRUE(same(c, {0, 0, 0, 0}));
    c = {0, 0, 10, 10};
    ASSERT_EQ(tez_rect_clip(&c, &edge), tez_success);
    EXPECT_TRUE(same(c, {10, 0, 10, 10}));  // zero width is kept

    tez_rect s = {10, 20, 30, 40}, out = {7, 7, 7, 7};
    tez_rect_scale(&out, &s, 3, 2);
    EXPECT_TRUE(same(out, {15, 30, 45, 60}));
    // The division drops the fraction: 10 / 3 is 3, 20 / 3 is 6 and 40 / 3 is 13.
    tez_rect_scale(&out, &s, 1, 3);
    EXPECT_TRUE(same(out, {3, 6, 10, 13}));
    tez_rect wide = {0x10000, 0, 0, 0};
    tez_rect_scale(&out, &wide, 0x10000, 1);  // the product wraps at 2^32
    EXPECT_EQ(out.left, 0);
    // A zero denominator leaves the output as it was.
    out = {7, 7, 7, 7};
    tez_rect_scale(&out, &s, 3, 0);
    EXPECT_TRUE(same(out, {7, 7, 7, 7}));

    tez_rect tall = {0, 0, 10, 20};
    tez_point centre = {5, 10};
    // Turning about its own centre leaves the centre in place. The result is an upright square
    // with half-side 5, half the width 10 and not the height 20, so it is the same for these
    // angles.
    for (int deg : {0, 17, 90, 180, -45, 359}) {
        ASSERT_EQ(tez_rect_rotate(&out, &tall, &centre, deg), tez_success);
        EXPECT_TRUE(same(out, {0, 5, 10, 15})) << deg;
    }
    tez_point origin = {0, 0};
    tez_rect box = {10, -2, 14, 2};  // centre (12, 0), half-side 2
    tez_rect_rotate(&out, &box, &origin, 90);
    EXPECT_TRUE(same(out, {-2, -14, 2, -10}));
}

}  // namespace
