#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/tez_image_internal.h"
#include "image_test_util.h"
#include "test_util.h"

namespace {

using image_test::fill_random;
using image_test::RawImage;

TEST(SampleGray, EveryNthPixelOfGray)
{
    tez_test::OwnedImage src(10, 7, tez_image_format_gray);
    fill_random(src.image, 1);
    src.image.rotation = 90;
    tez_image dst{};
    ASSERT_EQ(tez_image_sample_gray(&dst, &src.image, 2), tez_success);
    EXPECT_EQ(dst.width, 5);
    EXPECT_EQ(dst.height, 3);
    EXPECT_EQ(dst.format, tez_image_format_gray);
    EXPECT_EQ(dst.stride, 16);
    EXPECT_EQ(dst.rotation, 90);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.data[y * 16 + x], src.image.data[2 * y * src.image.stride + 2 * x]);
    tez_image_destroy(&dst);
}

TEST(SampleGray, RgbaUsesVideoLumaAndYuy2PicksLumaBytes)
{
    tez_test::OwnedImage rgba(10, 10, tez_image_format_rgba32);
    fill_random(rgba.image, 2);
    tez_image dst{};
    ASSERT_EQ(tez_image_sample_gray(&dst, &rgba.image, 3), tez_success);
    ASSERT_EQ(dst.width, 3);
    ASSERT_EQ(dst.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t* p = rgba.image.data + 3 * y * rgba.image.stride + 12 * x;
            EXPECT_EQ(dst.data[y * dst.stride + x], ((66 * p[0] + 128 * p[1] + 25 * p[2] + 128) >> 8) + 16);
        }
    tez_image_destroy(&dst);

    // Every pixel, through the 16-wide kernel and its scalar tail.
    tez_test::OwnedImage wide(37, 3, tez_image_format_rgba32);
    fill_random(wide.image, 6);
    ASSERT_EQ(tez_image_sample_gray(&dst, &wide.image, 1), tez_success);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 37; ++x) {
            const uint8_t* p = wide.image.data + y * wide.image.stride + 4 * x;
            ASSERT_EQ(dst.data[y * dst.stride + x], ((66 * p[0] + 128 * p[1] + 25 * p[2] + 128) >> 8) + 16);
        }
    tez_image_destroy(&dst);

    tez_test::OwnedImage yuy2(6, 2, tez_image_format_yuy2);
    fill_random(yuy2.image, 3);
    ASSERT_EQ(tez_image_sample_gray(&dst, &yuy2.image, 1), tez_success);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.data[y * dst.stride + x], yuy2.image.data[y * yuy2.image.stride + 2 * x]);
    tez_image_destroy(&dst);
}

TEST(SampleGray, EqualStridesCopyTheLumaPlaneInOnePiece)
{
    tez_test::OwnedImage nv21(12, 4, tez_image_format_nv21);
    fill_random(nv21.image, 4);
    tez_image dst{};
    ASSERT_EQ(tez_image_sample_gray(&dst, &nv21.image, 1), tez_success);
    ASSERT_EQ(dst.stride, nv21.image.stride);
    // The padding beyond the width comes along.
    EXPECT_EQ(std::memcmp(dst.data, nv21.image.data, size_t(4) * dst.stride), 0);
    tez_image_destroy(&dst);
}

TEST(SampleGray, KeptDestinationKeepsFormatAndStride)
{
    tez_test::OwnedImage src(8, 8, tez_image_format_gray);
    fill_random(src.image, 5);
    tez_test::OwnedImage dst(4, 4, tez_image_format_rgba32);
    const uint8_t* block = dst.image.data;
    ASSERT_EQ(tez_image_sample_gray(&dst.image, &src.image, 2), tez_success);
    EXPECT_EQ(dst.image.data, block);
    EXPECT_EQ(dst.image.format, tez_image_format_rgba32);
    EXPECT_EQ(dst.image.stride, 16);
    EXPECT_EQ(dst.image.data[16 + 3], src.image.data[2 * src.image.stride + 6]);
}

TEST(SampleGray, BadArgumentsAreSilent)
{
    tez_test::LogCapture log;
    tez_test::OwnedImage src(8, 8, tez_image_format_gray);
    tez_image dst{};
    EXPECT_EQ(tez_image_sample_gray(nullptr, &src.image, 1), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_sample_gray(&dst, nullptr, 1), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_sample_gray(&dst, &src.image, 0), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_sample_gray(&src.image, &src.image, 2), tez_err_invalid_argument);
    tez_image bogus = src.image;
    bogus.format = 8;
    EXPECT_EQ(tez_image_sample_gray(&dst, &bogus, 1), tez_err_not_supported);
    RawImage short_src(8, 8, tez_image_format_gray, 8, 63);
    EXPECT_EQ(tez_image_sample_gray(&dst, &short_src.image, 1), tez_err_invalid_argument);
    // A kept destination whose size does not cover its rows is not written.
    RawImage short_dst(4, 4, tez_image_format_gray, 4, 15);
    EXPECT_EQ(tez_image_sample_gray(&short_dst.image, &src.image, 2), tez_err_invalid_argument);
    EXPECT_EQ(short_dst.bytes, std::vector<uint8_t>(15, 0x5A));
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_TRUE(log.errors().empty());
}

TEST(SampleByN, StepsAndZeroStrides)
{
    std::vector<uint8_t> src(12 * 5);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    std::vector<uint8_t> dst(4 * 2, 0);
    // Zero strides: the source is packed at `width`, the output at width / n.
    ASSERT_EQ(sample_image_by_n(dst.data(), 0, src.data(), 12, 5, 0, 3, 2), tez_success);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 3, 6, 9, 24, 27, 30, 33}));
    EXPECT_EQ(sample_image_by_n(dst.data(), 0, src.data(), 12, 5, 0, 0, 1), tez_err_invalid_argument);
    EXPECT_EQ(sample_image_by_n(dst.data(), 0, src.data(), 12, 5, 0, 1, 0), tez_err_invalid_argument);
    EXPECT_EQ(sample_image_by_n(nullptr, 0, src.data(), 12, 5, 0, 1, 1), tez_err_invalid_argument);
    EXPECT_EQ(sample_image_by_n(dst.data(), 0, nullptr, 12, 5, 0, 1, 1), tez_err_invalid_argument);
}

#if TEZ_HAVE_SSE2
TEST(SampleByN, VectorHalvingEqualsScalar)
{
    std::mt19937 rng(9);
    for (int count : {0, 1, 31, 32, 33, 63, 64, 65, 100, 960}) {
        std::vector<uint8_t> src(2 * size_t(count));
        for (auto& b : src) b = uint8_t(rng());
        std::vector<uint8_t> scalar(count + 1, 0), vector(count + 1, 0);
        sample_row_by_2_scalar(scalar.data(), src.data(), count);
        sample_row_by_2_sse2(vector.data(), src.data(), count);
        ASSERT_EQ(vector, scalar) << count;
    }
}
#endif

}  // namespace

namespace {

#if TEZ_HAVE_SSE2
TEST(SampleGray, VectorRgbaLumaEqualsScalar)
{
    std::mt19937 rng(4);
    for (const luma_weights_t& weights : {kVideoLuma, kFullRangeGray})
        for (int count : {0, 1, 15, 16, 17, 31, 48, 100}) {
            std::vector<uint8_t> rgba(4 * size_t(count));
            for (auto& b : rgba) b = uint8_t(rng());
            // Extremes too: white and black pixels.
            if (count > 2) {
                std::fill(rgba.begin(), rgba.begin() + 4, 255);
                std::fill(rgba.begin() + 4, rgba.begin() + 8, 0);
            }
            std::vector<uint8_t> scalar(count + 1, 0), vector(count + 1, 0);
            rgba_row_to_luma_scalar(scalar.data(), rgba.data(), count, weights);
            rgba_row_to_luma_sse2(vector.data(), rgba.data(), count, weights);
            ASSERT_EQ(vector, scalar) << count;
        }
}
#endif

}  // namespace
