/*
 * Checks two texture codes computed from grey pixels: an eight-bit code taken from a ring of
 * samples two pixels out, and a nine-bit code taken from a 3x3 window. The ring tests mostly go
 * through Converter, which owns a library converter and hands back a reference to its result, and
 * compare the map with hand-worked values or with reference_code. The kernel comparison calls
 * mlbp_compute_map directly with two row functions, while the Mct tests need no converter because
 * image2mct writes into a buffer the caller supplies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "face_detection/image2mlbp_converter.h"
#include "test_util.h"

namespace {

struct Converter {
    // Must stay declared before self: members are initialised in declaration order, and self's
    // initialiser reads config.
    tez_config config{};
    image2feature_converter_t* self = image2mlbp_converter_create(&config);
    ~Converter() { image2mlbp_converter_destroy(self); }
    // The reference points at the result the converter holds, so it must not be used after the
    // Converter is gone, and a later run or reset on the same object shows through it.
    const image2feature_result_t& run(const std::vector<uint8_t>& pixels, int width, int height, int stride)
    {
        // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
        // function returning void.
        EXPECT_EQ(image2mlbp_converter_run(self, pixels.data(), width, height, stride), tez_success);
        return *image2mlbp_converter_get_result(self);
    }
};

// The standard fixes the output of mt19937, so a seed yields the same bytes on each platform and a
// failure can be reproduced.
std::vector<uint8_t> random_pixels(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The rule written out once more, independently of the library's helpers.
uint8_t reference_code(const std::vector<uint8_t>& img, int stride, int x, int y)
{
    // The offsets go clockwise from the top left, and the index is the bit number: 0 is top left,
    // 2 top right, 4 bottom right, 7 left. The caller must keep x and y at least two pixels from
    // the edges.
    const int dx[8] = {-2, 0, 2, 2, 2, 0, -2, -2};
    const int dy[8] = {-2, -2, -2, 0, 2, 2, 2, 0};
    // Starting at 1 biases the truncated mean: samples adding up to 7 give (7 + 1) >> 3 = 1, not
    // 0.
    int sum = 1;
    for (int i = 0; i < 8; ++i) sum += img[(y + dy[i]) * stride + x + dx[i]];
    int code = 0;
    for (int i = 0; i < 8; ++i)
        if (img[(y + dy[i]) * stride + x + dx[i]] > (sum >> 3)) code += 1 << i;
    return static_cast<uint8_t>(code);
}

TEST(Mlbp, CreateRejectsNullConfigWithLogLine)
{
    tez_test::LogCapture log;
    EXPECT_EQ(image2mlbp_converter_create(nullptr), nullptr);
    // Fatal, because the next check indexes errors()[0].
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("TEZ_EXCEPTION(tez_err_invalid_argument)  @ image2mlbp_converter_create():"),
              std::string::npos)
        << log.errors()[0];
}

TEST(Mlbp, NullArgumentsAreRejectedSilentlyAndChangeNothing)
{
    tez_test::LogCapture log;
    Converter c;
    std::vector<uint8_t> img(36, 7);
    c.run(img, 6, 6, 6);
    // A rejected run must neither replace nor drop the map of the last good run, so its address is
    // kept for comparison after the bad calls.
    const uint8_t* before = c.self->result.data;
    EXPECT_EQ(image2mlbp_converter_run(nullptr, img.data(), 6, 6, 6), tez_err_invalid_argument);
    EXPECT_EQ(image2mlbp_converter_run(c.self, nullptr, 6, 6, 6), tez_err_invalid_argument);
    EXPECT_EQ(image2mlbp_converter_run(c.self, img.data(), -1, 6, 6), tez_err_invalid_argument);
    EXPECT_EQ(image2mlbp_converter_run(c.self, img.data(), 6, 6, -6), tez_err_invalid_argument);
    EXPECT_EQ(c.self->result.data, before);
    EXPECT_EQ(image2mlbp_converter_get_result(nullptr), nullptr);
    EXPECT_EQ(image2mlbp_converter_reset(nullptr), tez_err_invalid_argument);
    image2mlbp_converter_destroy(nullptr);
    EXPECT_TRUE(log.errors().empty());
}

TEST(Mlbp, UniformImageGivesZeroEverywhere)
{
    Converter c;
    // The mean is (8 * 200 + 1) >> 3 = 200, and a sample must be strictly greater to set its bit,
    // so the interior gives 0 just like the border.
    std::vector<uint8_t> img(40 * 30, 200);
    const auto& r = c.run(img, 40, 30, 40);
    ASSERT_EQ(r.width, 40);
    ASSERT_EQ(r.height, 30);
    for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(r.data[i], 0) << i;
}

TEST(Mlbp, FiveByFiveComputesOnlyTheCentre)
{
    Converter c;
    std::vector<uint8_t> img(25, 0);
    // Samples: top-right and right bright, others dark; mean = (2*250 + 1) >> 3 = 62.
    img[0 * 5 + 4] = 250;
    img[2 * 5 + 4] = 250;
    img[2 * 5 + 2] = 255;  // the centre itself is not a sample
    const auto& r = c.run(img, 5, 5, 5);
    // Index 12 is 2 * 5 + 2, the one pixel with a full ring. Bit 2 (top right) gives 4 and bit 3
    // (right) gives 8.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(r.data[i], i == 12 ? 4 + 8 : 0) << i;
}

TEST(Mlbp, EachRingSampleSetsItsBit)
{
    const int dx[8] = {-2, 0, 2, 2, 2, 0, -2, -2};
    const int dy[8] = {-2, -2, -2, 0, 2, 2, 2, 0};
    Converter c;
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> img(25, 10);
        img[(2 + dy[i]) * 5 + 2 + dx[i]] = 11;  // mean (8*10 + 1 + 1) >> 3 = 10, so only this one is greater
        EXPECT_EQ(c.run(img, 5, 5, 5).data[12], 1 << i) << i;
    }
}

TEST(Mlbp, MapsSmallerThanFiveAreAllZeroAndStayInside)
{
    // Under 2 rows the last-rows clearing would start before the map; under 5
    // wide the border columns of a row would overlap its neighbours.
    const int sizes[][2] = {{0, 0}, {1, 1}, {7, 1}, {1, 7}, {4, 9}, {9, 4}, {3, 3}, {2, 2}, {5, 4}, {4, 5}};
    Converter c;
    for (const auto& s : sizes) {
        // The extra byte keeps the vector non-empty for the 0x0 case, since data() of an empty
        // vector may be null and a null pixel pointer is rejected.
        std::vector<uint8_t> img = random_pixels(size_t(s[0]) * s[1] + 1, 3);
        const auto& r = c.run(img, s[0], s[1], s[0]);
        EXPECT_EQ(r.width, s[0]);
        EXPECT_EQ(r.height, s[1]);
        // Even a 0x0 map must have a buffer; a null data pointer is the state after a reset.
        ASSERT_NE(r.data, nullptr);
        for (int i = 0; i < s[0] * s[1]; ++i) ASSERT_EQ(r.data[i], 0) << s[0] << "x" << s[1];
    }
}

TEST(Mlbp, MatchesRuleAndIgnoresStride)
{
    const int width = 37, height = 23, stride = 64;
    // The padding is random too, so a kernel that stepped rows by width instead of stride would
    // read different samples and fail.
    std::vector<uint8_t> padded = random_pixels(size_t(stride) * height, 11);
    std::vector<uint8_t> packed(size_t(width) * height);
    for (int y = 0; y < height; ++y) std::memcpy(&packed[y * width], &padded[y * stride], width);
    // Two converters, because ra and rb refer to results inside them; a second run on one object
    // would overwrite the first map.
    Converter a, b;
    const auto& ra = a.run(padded, width, height, stride);
    const auto& rb = b.run(packed, width, height, width);
    ASSERT_EQ(std::memcmp(ra.data, rb.data, size_t(width) * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The ring needs two pixels on each side, so x runs from 2 to 34 and y from 2 to 20
            // here; the remaining pixels must be 0.
            bool interior = x >= 2 && x <= width - 3 && y >= 2 && y <= height - 3;
            ASSERT_EQ(ra.data[y * width + x], interior ? reference_code(padded, stride, x, y) : 0) << x << "," << y;
        }
}

#if TEZ_HAVE_SSE2
TEST(Mlbp, VectorKernelEqualsScalarRule)
{
    // Entries are width, height, stride. The interior is width - 4 pixels, so widths 19, 20 and 21
    // give 15, 16 and 17, just around one 16-byte SSE2 register.
    const int shapes[][3] = {{5, 5, 5},     {20, 7, 20},   {21, 9, 33},   {36, 6, 36},   {37, 12, 48},
                             {64, 10, 64},  {100, 17, 128}, {129, 13, 130}, {640, 8, 640}, {19, 40, 1000}};
    unsigned seed = 1;
    for (const auto& s : shapes) {
        const int width = s[0], height = s[1], stride = s[2];
        // The seed is advanced before the parity test below, so the second, fourth and later
        // even-placed shapes get the low-contrast values 100 to 102.
        std::vector<uint8_t> img = random_pixels(size_t(stride) * height, seed++);
        // Also a low-contrast image, where ties with the mean decide the bits.
        if (seed % 2)
            for (auto& v : img) v = static_cast<uint8_t>(100 + v % 3);
        // The fills differ so that a byte left unwritten by both runs still compares unequal; the
        // border has to be written as well.
        std::vector<uint8_t> vec(size_t(width) * height, 0xAA), sca(size_t(width) * height, 0x55);
        mlbp_compute_map(vec.data(), img.data(), width, height, stride, mlbp_row_sse2);
        mlbp_compute_map(sca.data(), img.data(), width, height, stride, mlbp_row_scalar);
        EXPECT_EQ(vec, sca) << width << "x" << height << " stride " << stride;
    }
}
#endif

TEST(Mlbp, MirroringExchangesSideBits)
{
    const int width = 41, height = 19;
    std::vector<uint8_t> img = random_pixels(size_t(width) * height, 5), mirror(img.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) mirror[y * width + x] = img[y * width + width - 1 - x];
    Converter a, b;
    const auto& ra = a.run(img, width, height, width);
    const auto& rb = b.run(mirror, width, height, width);
    // Bits 1 and 5 (mask 0x22) lie on the vertical axis and stay. The pairs 0 and 2, 3 and 7, 4
    // and 6 trade places, so 12 (bits 2 and 3) becomes 129 (bits 0 and 7).
    auto swap_bits = [](int c) {
        return (c & 0x22) | ((c & 1) << 2) | ((c & 4) >> 2) | ((c & 8) << 4) | ((c & 128) >> 4) | ((c & 16) << 2) |
               ((c & 64) >> 2);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(rb.data[y * width + width - 1 - x], swap_bits(ra.data[y * width + x])) << x << "," << y;
}

TEST(Mlbp, SecondRunReplacesMapAndResetClearsResult)
{
    Converter c;
    std::vector<uint8_t> big = random_pixels(30 * 30, 2), small = random_pixels(8 * 6, 4);
    c.run(big, 30, 30, 30);
    const auto& r = c.run(small, 8, 6, 8);
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.height, 6);
    // The row step must be the new width 8; a leftover step of 30 would put this pixel elsewhere.
    EXPECT_EQ(r.data[2 * 8 + 2], reference_code(small, 8, 2, 2));
    EXPECT_EQ(image2mlbp_converter_reset(c.self), tez_success);
    const image2feature_result_t* after = image2mlbp_converter_get_result(c.self);
    EXPECT_EQ(after->width, 0);
    EXPECT_EQ(after->height, 0);
    EXPECT_EQ(after->data, nullptr);
}

TEST(Mct, ThreeByThreeWritesOnlyTheCentre)
{
    const std::vector<uint8_t> img = {10, 10, 10, 10, 90, 10, 10, 10, 50};  // sum 210
    // A code has nine bits and is at most 511, so 0xFFFF marks an entry that was not written.
    std::vector<uint16_t> out(9, 0xFFFF);
    image2mct(img.data(), 3, 3, out.data());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], i == 4 ? (1 << 4) | (1 << 8) : 0xFFFF) << i;
}

TEST(Mct, LinearSweepWrapsAndLeavesEndsUnwritten)
{
    const int width = 4, height = 5;
    std::vector<uint8_t> img = random_pixels(width * height, 9);
    std::vector<uint16_t> out(width * height, 0xFFFF);
    image2mct(img.data(), width, height, out.data());
    for (int i = 0; i < width + 1; ++i) EXPECT_EQ(out[i], 0xFFFF);
    for (int i = width * height - width - 1; i < width * height; ++i) EXPECT_EQ(out[i], 0xFFFF);
    // The window's top-left corner k runs straight through the row ends. With width 4, k = 2 takes
    // columns 2 and 3 and then the first pixel of the next row. The last k is 9, whose window ends
    // at index 9 + 2 * 4 + 2 = 19, the final pixel, so entries 5 to 14 are written.
    for (int k = 0; k <= (height - 2) * width - 3; ++k) {
        int sum = 0, code = 0;
        for (int i = 0; i < 9; ++i) sum += img[k + (i / 3) * width + i % 3];
        // Comparing nine times the pixel with the sum tests against the exact mean, with no
        // rounding from a division.
        for (int i = 0; i < 9; ++i)
            if (9 * img[k + (i / 3) * width + i % 3] > sum) code |= 1 << i;
        EXPECT_EQ(out[k + width + 1], code) << k;
    }
    // Too small: nothing is written.
    std::vector<uint16_t> tiny(4, 0xFFFF);
    image2mct(img.data(), 2, 2, tiny.data());
    image2mct(img.data(), 1, 2, tiny.data());
    EXPECT_EQ(tiny, std::vector<uint16_t>(4, 0xFFFF));
}

}  // namespace
