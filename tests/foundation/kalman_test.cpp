#include <gtest/gtest.h>

#include <cstring>

#include "tez.h"

namespace {

tez_kalmanfilter1d32i started(int32_t position, int32_t variance, int32_t r)
{
    tez_kalmanfilter1d32i kf;
    tez_kalmanfilter1d32i_init(&kf, &position, variance);
    kf.r = r;
    return kf;
}

TEST(Kalman, InitClearsAndSetsPositionAndVariance)
{
    tez_kalmanfilter1d32i kf;
    std::memset(&kf, 0x5a, sizeof kf);
    tez_kalmanfilter1d32i_init(&kf, nullptr, 7);
    EXPECT_EQ(kf.position, 0);
    EXPECT_EQ(kf.p00, 7);
    EXPECT_EQ(kf.velocity | kf.p01 | kf.p10 | kf.p11 | kf.q00 | kf.q01 | kf.q10 | kf.q11 | kf.r, 0);
}

TEST(Kalman, GainOneHalfStep)
{
    tez_kalmanfilter1d32i kf = started(100, 1000, 1000);
    int32_t z = 110, out = 0;
    tez_kalmanfilter1d32i_filter(&kf, &z, 1, &out);
    EXPECT_EQ(out, 105);
    EXPECT_EQ(kf.position, 105);
    EXPECT_EQ(kf.velocity, 0);
    EXPECT_EQ(kf.p00, 500);
    EXPECT_EQ(kf.r, 1000);  // noise words are never written
}

TEST(Kalman, ZeroMeasurementNoiseJumpsToTheMeasurement)
{
    tez_kalmanfilter1d32i kf = started(100, 1000, 0);
    int32_t z = 137, out = 0;
    tez_kalmanfilter1d32i_filter(&kf, &z, 1, &out);
    EXPECT_EQ(out, 137);
    EXPECT_EQ(kf.p00, 0);
}

TEST(Kalman, VelocityIsLearnedAndPredicted)
{
    tez_kalmanfilter1d32i kf = started(0, 1000, 100);
    kf.q00 = 10;
    kf.q11 = 100;
    int32_t out = 0;
    for (int t = 1; t <= 30; ++t) {
        int32_t z = 10 * t;
        tez_kalmanfilter1d32i_filter(&kf, &z, 1, &out);
    }
    EXPECT_NEAR(out, 300, 5);
    EXPECT_NEAR(kf.velocity, 10, 2);
}

TEST(Kalman, ZeroInnovationVarianceKeepsThePrediction)
{
    // P00 + r = 0: no division by zero; the predicted state is kept.
    tez_kalmanfilter1d32i kf = started(50, 0, 0);
    kf.velocity = 3;
    int32_t z = 1000, out = 0;
    tez_kalmanfilter1d32i_filter(&kf, &z, 2, &out);
    EXPECT_EQ(out, 56);
    EXPECT_EQ(kf.position, 56);
    EXPECT_EQ(kf.velocity, 3);

    tez_kalmanfilter1d32i neg = started(0, 500, -500);
    tez_kalmanfilter1d32i_filter(&neg, &z, 1, &out);
    EXPECT_EQ(out, 0);
}

}  // namespace
