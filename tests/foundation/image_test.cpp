#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/tez_image_internal.h"
#include "image_test_util.h"
#include "test_util.h"

namespace {

using image_test::fill_random;
using image_test::RawImage;

TEST(ImageCreate, StrideAndSizeTable)
{
    const struct {
        int width, height, stride, format;
        int32_t want_stride;
        uint32_t want_size;
    } cases[] = {
        {100, 1, 0, tez_image_format_gray, 112, 112},   {100, 1, 60, tez_image_format_gray, 100, 100},
        {100, 1, 128, tez_image_format_gray, 128, 128}, {100, 1, 0, tez_image_format_rgba32, 400, 400},
        {100, 1, 200, tez_image_format_rgba32, 400, 400}, {101, 2, 0, tez_image_format_gray, 112, 224},
        {100, 100, 0, tez_image_format_nv12, 112, 16800}, {100, 100, 0, tez_image_format_nv21, 112, 16800},
        {100, 100, 0, tez_image_format_yv12, 112, 16800}, {10, 3, 0, tez_image_format_yuy2, 32, 96},
        {7, 3, 0, tez_image_format_nv12, 16, 72},       {0, 0, 0, tez_image_format_gray, 0, 0},
    };
    for (const auto& c : cases) {
        tez_image im{};
        ASSERT_EQ(tez_image_create(&im, c.width, c.height, c.stride, c.format, 90), tez_success);
        EXPECT_EQ(im.stride, c.want_stride) << c.width << " " << c.format << " " << c.stride;
        EXPECT_EQ(im.size, c.want_size) << c.width << " " << c.format << " " << c.stride;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(im.data) % 4096, 0u);
        EXPECT_EQ(im.rotation, 90);
        tez_image_destroy(&im);
        const tez_image zero{};
        EXPECT_EQ(std::memcmp(&im, &zero, sizeof im), 0);
    }
    tez_image_destroy(nullptr);
}

TEST(ImageCreate, RejectsFullRecordNullAndUnknownFormat)
{
    tez_test::LogCapture log;
    EXPECT_EQ(tez_image_create(nullptr, 4, 4, 0, tez_image_format_gray, 0), tez_err_invalid_argument);
    tez_test::OwnedImage full(8, 8, tez_image_format_gray);
    const tez_image before = full.image;
    EXPECT_EQ(tez_image_create(&full.image, 4, 4, 0, tez_image_format_rgba32, 0), tez_err_invalid_argument);
    EXPECT_EQ(std::memcmp(&before, &full.image, sizeof before), 0);
    tez_image bogus{};
    EXPECT_EQ(tez_image_create(&bogus, 4, 4, 0, 6, 0), tez_err_not_supported);
    EXPECT_EQ(bogus.data, nullptr);
    EXPECT_EQ(bogus.size, 0xFFFFFFFFu);
    EXPECT_EQ(log.errors().size(), 3u);
}

// Sizes that do not fit the record's 32-bit size (or a row that does not fit
// the 32-bit stride) are refused instead of wrapping to a small block.
TEST(ImageCreate, SizesBeyond32BitsAreRejected)
{
    tez_test::LogCapture log;
    const struct { int width, height, stride, format; } cases[] = {
        {65536, 65536, 0, tez_image_format_gray},   {40000, 40000, 0, tez_image_format_rgba32},
        {60000, 60000, 0, tez_image_format_nv12},   {16, 3, INT32_MAX, tez_image_format_gray},
        {600000000, 1, 0, tez_image_format_rgba32}, {1200000000, 1, 0, tez_image_format_yuy2},
        {-4, 4, 0, tez_image_format_gray},          {4, -4, 0, tez_image_format_gray},
    };
    for (const auto& c : cases) {
        tez_image im{};
        EXPECT_EQ(tez_image_create(&im, c.width, c.height, c.stride, c.format, 0), tez_err_invalid_argument)
            << c.width << "x" << c.height;
        EXPECT_EQ(im.data, nullptr);
    }
}

TEST(ImageRecreate, KeepsMatchingBlockAndRotation)
{
    tez_image im{};
    ASSERT_EQ(tez_image_create(&im, 20, 10, 0, tez_image_format_gray, 270), tez_success);
    uint8_t* block = im.data;
    EXPECT_EQ(tez_image_recreate(&im, 20, 10, 0, tez_image_format_gray), tez_success);
    EXPECT_EQ(im.data, block);
    EXPECT_EQ(tez_image_recreate(&im, 20, 10, 32, tez_image_format_gray), tez_success);
    EXPECT_EQ(im.data, block);
    EXPECT_EQ(tez_image_recreate(&im, 20, 10, 48, tez_image_format_gray), tez_success);
    EXPECT_EQ(im.stride, 48);
    EXPECT_EQ(tez_image_recreate(&im, 20, 10, 0, tez_image_format_rgba32), tez_success);
    EXPECT_EQ(im.stride, 80);
    EXPECT_EQ(im.rotation, 270);
    tez_image_destroy(&im);

    tez_test::LogCapture log;
    EXPECT_EQ(tez_image_recreate(nullptr, 1, 1, 0, 0), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_recreate(&im, 4, 4, 0, 9), tez_err_not_supported);
    EXPECT_TRUE(log.has_error("from tez_image_create(image, width, height, stride, format, image->rotation)"));
}

TEST(ImageFacts, BitsAndChannelsByFormat)
{
    const int bits[] = {12, 12, 8, 32, 16, 12}, channels[] = {1, 1, 1, 4, 2, 1};
    tez_image im{};
    for (int f = 0; f < 6; ++f) {
        im.format = f;
        EXPECT_EQ(tez_image_get_bits_per_pixel(&im), bits[f]);
        EXPECT_EQ(tez_image_get_channel(&im), channels[f]);
    }
    im.format = 6;
    EXPECT_EQ(tez_image_get_bits_per_pixel(&im), tez_err_not_supported);
    EXPECT_EQ(tez_image_get_channel(&im), 0);
    EXPECT_EQ(tez_image_get_bits_per_pixel(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_get_channel(nullptr), 0);
}

// Every plane byte that the format uses, read by its layout.
std::vector<uint8_t> used_bytes(const tez_image& im)
{
    std::vector<uint8_t> out;
    const int rows = im.height, w = im.width;
    const int row_bytes = im.format == tez_image_format_rgba32 ? 4 * w : im.format == tez_image_format_yuy2 ? 2 * w : w;
    for (int y = 0; y < rows; ++y) out.insert(out.end(), im.data + y * im.stride, im.data + y * im.stride + row_bytes);
    const uint8_t* plane = im.data + size_t(rows) * im.stride;
    if (im.format == tez_image_format_nv12 || im.format == tez_image_format_nv21)
        for (int r = 0; r < rows / 2; ++r) out.insert(out.end(), plane + r * im.stride, plane + r * im.stride + w / 2 * 2);
    if (im.format == tez_image_format_yv12)
        for (int r = 0; r < rows / 2; ++r) {
            const uint8_t* u = plane + (r * im.stride) / 2;
            out.insert(out.end(), u, u + w / 2);
            out.insert(out.end(), u + (rows * im.stride) / 4, u + (rows * im.stride) / 4 + w / 2);
        }
    return out;
}

TEST(ImageCopy, EveryFormatRowByRowAcrossStrides)
{
    for (int f = 0; f < 6; ++f) {
        tez_test::OwnedImage src(10, 6, f), dst(10, 6, f, 64);
        fill_random(src.image, f);
        src.image.rotation = 90;
        ASSERT_EQ(tez_image_copy(&src.image, &dst.image), tez_success);
        EXPECT_EQ(used_bytes(src.image), used_bytes(dst.image)) << f;
        EXPECT_EQ(dst.image.rotation, 90);

        tez_image clone{};
        ASSERT_EQ(tez_image_clone(&dst.image, &clone), tez_success);
        EXPECT_EQ(clone.stride, 64);
        EXPECT_EQ(used_bytes(clone), used_bytes(src.image));
        tez_image_destroy(&clone);
    }
}

TEST(ImageCopy, MismatchesAndShortRecordsAreRejected)
{
    tez_test::LogCapture log;
    tez_test::OwnedImage a(8, 4, tez_image_format_gray), b(8, 5, tez_image_format_gray);
    EXPECT_EQ(tez_image_copy(&a.image, &b.image), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from validate_image_copy(src, dst) @ tez_image_copy():"));
    EXPECT_EQ(tez_image_copy(nullptr, &b.image), tez_err_invalid_argument);

    RawImage short_src(8, 4, tez_image_format_gray, 8, 31), short_dst(8, 4, tez_image_format_gray, 8, 31);
    EXPECT_EQ(tez_image_copy(&short_src.image, &a.image), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_copy(&a.image, &short_dst.image), tez_err_invalid_argument);
    EXPECT_EQ(short_dst.bytes, std::vector<uint8_t>(31, 0x5A));
    tez_image clone{};
    EXPECT_EQ(tez_image_clone(&short_src.image, &clone), tez_err_invalid_argument);
    EXPECT_EQ(clone.data, nullptr);
    EXPECT_EQ(tez_image_clone(nullptr, &clone), tez_err_invalid_argument);

    tez_image odd_a = a.image, odd_b = a.image;
    odd_a.format = odd_b.format = 7;
    EXPECT_EQ(tez_image_copy(&odd_a, &odd_b), tez_err_not_supported);
}

TEST(ImageHflip, SmallImagesMirrorByTheirUnits)
{
    // gray, one row of 5: the middle column stays.
    tez_test::OwnedImage gray(5, 1, tez_image_format_gray);
    const uint8_t g[] = {1, 2, 3, 4, 5};
    std::memcpy(gray.image.data, g, 5);
    ASSERT_EQ(tez_image_hflip(&gray.image), tez_success);
    EXPECT_EQ(std::vector<uint8_t>(gray.image.data, gray.image.data + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));

    tez_test::OwnedImage rgba(3, 1, tez_image_format_rgba32);
    for (int i = 0; i < 12; ++i) rgba.image.data[i] = uint8_t(i);
    ASSERT_EQ(tez_image_hflip(&rgba.image), tez_success);
    EXPECT_EQ(std::vector<uint8_t>(rgba.image.data, rgba.image.data + 12),
              (std::vector<uint8_t>{8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}));

    // nv21 4 x 2: luma rows reversed, chroma pairs swapped keeping V, U order.
    tez_test::OwnedImage nv21(4, 2, tez_image_format_nv21);
    for (uint32_t i = 0; i < nv21.image.size; ++i) nv21.image.data[i] = uint8_t(i);
    ASSERT_EQ(tez_image_hflip(&nv21.image), tez_success);
    const int s = nv21.image.stride;
    EXPECT_EQ(std::vector<uint8_t>(nv21.image.data, nv21.image.data + 4), (std::vector<uint8_t>{3, 2, 1, 0}));
    const uint8_t* c = nv21.image.data + 2 * s;
    EXPECT_EQ(std::vector<uint8_t>(c, c + 4), (std::vector<uint8_t>{uint8_t(2 * s + 2), uint8_t(2 * s + 3),
                                                                     uint8_t(2 * s), uint8_t(2 * s + 1)}));

    // An odd width: the two pairs swap whole; the fifth byte is no chroma.
    tez_test::OwnedImage odd(5, 2, tez_image_format_nv12);
    uint8_t* chroma = odd.image.data + 2 * odd.image.stride;
    const uint8_t pairs[] = {10, 11, 20, 21, 99};
    std::memcpy(chroma, pairs, 5);
    ASSERT_EQ(tez_image_hflip(&odd.image), tez_success);
    EXPECT_EQ(std::vector<uint8_t>(chroma, chroma + 5), (std::vector<uint8_t>{20, 21, 10, 11, 99}));
}

TEST(ImageHflip, TwiceRestoresAndUnsupportedFormatsAreLeft)
{
    const int widths[] = {1, 2, 17, 32, 33, 64, 100, 257};
    const int formats[] = {tez_image_format_gray, tez_image_format_rgba32, tez_image_format_nv12,
                           tez_image_format_nv21};
    for (int f : formats)
        for (int w : widths) {
            tez_test::OwnedImage im(w, 4, f);
            fill_random(im.image, w);
            std::vector<uint8_t> before(im.image.data, im.image.data + im.image.size);
            ASSERT_EQ(tez_image_hflip(&im.image), tez_success);
            if (w > 1) {
                EXPECT_NE(std::vector<uint8_t>(im.image.data, im.image.data + im.image.size), before);
            }
            ASSERT_EQ(tez_image_hflip(&im.image), tez_success);
            EXPECT_EQ(std::vector<uint8_t>(im.image.data, im.image.data + im.image.size), before) << f << " " << w;
        }
    for (int f : {tez_image_format_yuy2, tez_image_format_yv12}) {
        tez_test::OwnedImage im(8, 2, f);
        fill_random(im.image, 1);
        std::vector<uint8_t> before(im.image.data, im.image.data + im.image.size);
        EXPECT_EQ(tez_image_hflip(&im.image), tez_err_not_supported);
        EXPECT_EQ(std::vector<uint8_t>(im.image.data, im.image.data + im.image.size), before);
    }
    tez_image empty{};
    EXPECT_EQ(tez_image_hflip(nullptr), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_hflip(&empty), tez_err_invalid_argument);
    RawImage short_rec(8, 4, tez_image_format_gray, 8, 31);
    EXPECT_EQ(tez_image_hflip(&short_rec.image), tez_err_invalid_argument);
    EXPECT_EQ(short_rec.bytes, std::vector<uint8_t>(31, 0x5A));
}

#if TEZ_HAVE_SSE2
TEST(ImageHflip, VectorMirrorEqualsScalar)
{
    std::mt19937 rng(3);
    for (int w = 0; w <= 130; ++w) {
        std::vector<uint8_t> row(w);
        for (auto& b : row) b = uint8_t(rng());
        std::vector<uint8_t> scalar = row, vector = row;
        mirror_bytes_scalar(scalar.data(), w);
        mirror_bytes_sse2(vector.data(), w);
        ASSERT_EQ(vector, scalar) << w;
    }
}
#endif

}  // namespace
