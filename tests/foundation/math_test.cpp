/*
 * Checks the fixed-point trigonometry tables, the whole-degree functions built on the same scale,
 * the integer arctangent and the integer square root. Hand-picked rows pin exact results at edges,
 * and loops compare against the floating-point library. Whole-degree cosines are scaled by 65536,
 * the five-degree and tangent values by 1024.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/tez_math_tables.h"
#include "tez.h"

namespace {

TEST(MathTables, QuarterWaveCosineAndItsCopy)
{
    EXPECT_EQ(tez_math_cos_table[0], 65536);
    EXPECT_EQ(tez_math_cos_table[1], 65526);
    EXPECT_EQ(tez_math_cos_table[45], 46340);
    EXPECT_EQ(tez_math_cos_table[60], 32767);
    EXPECT_EQ(tez_math_cos_table[90], 0);
    for (int a = 0; a <= 90; ++a) {
        EXPECT_EQ(tez_math_cos_table_tiny[a], tez_math_cos_table[a]) << a;
        // Entry 60 holds 32767, one below half of 65536, so the formula does not reproduce it.
        // Other entries are truncated: 65536 * cos 45 is about 46340.95 and gives 46340.
        if (a != 60) {
            EXPECT_EQ(tez_math_cos_table[a], static_cast<int32_t>(65536.0 * std::cos(a * M_PI / 180.0))) << a;
        }
    }
}

// The argument counts steps of five degrees, so k = 6 means 30 degrees: 1024 * 0.866 is 886.8,
// rounded to 887. These values round to nearest, unlike the truncated whole-degree table. The
// tangent of 90 degrees is represented by the largest int.
TEST(MathTables, FiveDegreeQ10AndTangent)
{
    const struct { int k; int cos5; int sin5; } rows[] = {
        {0, 1024, 0}, {1, 1020, 89}, {-1, 1020, -89}, {6, 887, 512}, {18, 0, 1024},
        {-18, 0, -1024}, {36, -1024, 0}, {-36, -1024, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tez_math_cos5(r.k), r.cos5) << r.k;
        EXPECT_EQ(tez_math_sin5(r.k), r.sin5) << r.k;
    }
    for (int k = -36; k <= 36; ++k) {
        EXPECT_EQ(tez_math_cos5(k), std::lround(1024.0 * std::cos(5 * k * M_PI / 180.0))) << k;
        EXPECT_EQ(tez_math_sin5(k), std::lround(1024.0 * std::sin(5 * k * M_PI / 180.0))) << k;
    }
    EXPECT_EQ(tez_math_tan_table[1], 18);
    EXPECT_EQ(tez_math_tan_table[45], 1024);
    EXPECT_EQ(tez_math_tan_table[89], 58665);
    EXPECT_EQ(tez_math_tan_table[90], 2147483647);
}

// Angles outside one turn are reduced first: 725 acts as 5. INT32_MIN cannot be negated in 32
// bits, which makes it the hard case; 232 is 180 + 52, so both results are the negated values for
// 52 degrees.
TEST(MathTrig, WholeDegreeCosineAndSine)
{
    const struct { int deg; int cos; int sin; } rows[] = {
        {0, 65536, 0}, {90, 0, 65536}, {180, -65536, 0}, {270, 0, -65536}, {360, 65536, 0},
        {-90, 0, -65536}, {30, 56755, 32767}, {-30, 56755, -32767}, {300, 32767, -56755},
        {725, 65286, 5711}, {-360, 65536, 0}, {INT32_MIN, -40347, -51643},  // INT32_MIN is 232 mod 360
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tez_math_cosi16_d(r.deg), r.cos) << r.deg;
        EXPECT_EQ(tez_math_sini16_d(r.deg), r.sin) << r.deg;
        EXPECT_EQ(tez_math_cos_tiny(r.deg), r.cos) << r.deg;
        EXPECT_EQ(tez_math_sin_tiny(r.deg), r.sin) << r.deg;
    }
    EXPECT_DOUBLE_EQ(tez_math_cos(1.0), std::cos(1.0));
    EXPECT_DOUBLE_EQ(tez_math_sin(1.0), std::sin(1.0));
}

// The arguments are y, then x, and results are whole degrees. The tangent of 89 degrees is about
// 57.29, so ratios 58 and 59 both give 90. The origin also gives 90.
TEST(MathArctan, QuadrantsAndEdges)
{
    const struct { int y, x, deg; } rows[] = {
        {1, 1, 45}, {1, -1, 135}, {-1, -1, -135}, {-1, 1, -45}, {0, -5, 180}, {0, 5, 0},
        {59, 1, 90}, {-59, 1, -90}, {0, 0, 90}, {-3, 0, -90}, {58, 1, 90}, {1732, 1000, 60},
        // i32 extremes no longer overflow the ratio
        {INT32_MIN, 1, -90}, {INT32_MAX, INT32_MIN, 136}, {0, INT32_MIN, 180},
    };
    for (const auto& r : rows) EXPECT_EQ(tez_math_arctan(r.y, r.x), r.deg) << r.y << "," << r.x;
}

TEST(MathSqrt, ValuesAndTopOfRange)
{
    // Results are not floors: 3 gives 2 and 8 gives 3, while 0 gives 1. The top rows give 65536,
    // which does not fit in 16 bits.
    const struct { uint32_t n; int root; } rows[] = {
        {0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 3}, {15, 4}, {16, 4}, {24, 5}, {100, 10},
        {1000000, 1000}, {65536u * 65535u, 65536},
        // The Newton sum used to wrap here (and reach a division by zero).
        {0xFFFFFFFEu, 65536}, {0xFFFFFFFFu, 65536},
    };
    for (const auto& r : rows) EXPECT_EQ(tez_math_sqrt(r.n), r.root) << r.n;
    // Near every root the result is within one of the true root.
    for (uint64_t n = 3; n < 0xFFFFFFFFull; n = n * 3 + 7) {
        // The 64-bit counter lets n * 3 + 7 pass the 32-bit limit and end the loop instead of
        // wrapping.
        double t = std::sqrt(static_cast<double>(n));
        EXPECT_LE(std::fabs(tez_math_sqrt(static_cast<uint32_t>(n)) - t), 1.0) << n;
    }
}

}  // namespace
