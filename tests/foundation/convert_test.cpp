/*
 * Pins the image converters to exact integer results: small images are converted between RGBA,
 * gray and four YUV layouts, and the pixels are compared with formulas written out in the tests.
 * RGBA is the hub, so a conversion between two other formats takes two calls. The destination
 * usually starts as a zeroed record, which the converter allocates and the test destroys. Further
 * tests pin the refusals: the error code, the log lines and the state the destination is left in.
 * Where SSE2 is available, the vector row functions run beside the scalar ones on the same bytes
 * and must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "foundation/tez_image_internal.h"
#include "image_test_util.h"
#include "test_util.h"

namespace {

using image_test::fill_random;
using image_test::RawImage;
using image_test::yuv_at;

// Of these, yuy2 alone packs luma and chroma into one row, so the tests branch on it for strides,
// luma positions and chroma rows.
const int kYuvFormats[] = {tez_image_format_nv12, tez_image_format_nv21, tez_image_format_yv12,
                           tez_image_format_yuy2};

int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Compares the whole record, so a leftover pointer, size or rotation also counts as not empty.
bool is_empty(const tez_image& im)
{
    static const tez_image zero{};
    return std::memcmp(&im, &zero, sizeof im) == 0;
}

// Calls the entry point of each target directly, without going through tez_image_convert. Any
// value not listed goes to yuy2, so pass only one of the six formats.
tez_err convert_to(int format, const tez_image* src, tez_image* dst)
{
    switch (format) {
    case tez_image_format_nv12: return tez_image_convert_to_nv12(src, dst);
    case tez_image_format_nv21: return tez_image_convert_to_nv21(src, dst);
    case tez_image_format_yv12: return tez_image_convert_to_yv12(src, dst);
    case tez_image_format_gray: return tez_image_convert_to_gray(src, dst);
    case tez_image_format_rgba32: return tez_image_convert_to_rgba(src, dst);
    default: return tez_image_convert_to_yuy2(src, dst);
    }
}

TEST(Convert, WorkedColourValues)
{
    tez_test::OwnedImage white(2, 2, tez_image_format_rgba32);
    std::memset(white.image.data, 255, white.image.size);
    for (int f : kYuvFormats) {
        tez_image yuv{};
        ASSERT_EQ(tez_image_convert(&white.image, &yuv, f), tez_success) << f;
        for (int p = 0; p < 4; ++p) {
            image_test::Yuv c = yuv_at(yuv, p % 2, p / 2);
            // White gives 234 and not 235: (66 + 128 + 25) * 255 + 128 = 55973, shifted right by 8
            // is 218, plus 16. The chroma weights sum to 0, which leaves 128.
            EXPECT_EQ(c.y, 234);
            EXPECT_EQ(c.u, 128);
            EXPECT_EQ(c.v, 128);
        }
        // Video-range black and white back to RGBA.
        const struct { int y; uint8_t rgb; } rows[] = {{16, 0}, {235, 255}};
        for (const auto& row : rows) {
            // 128 everywhere makes the chroma neutral; the loop below then overwrites just the
            // luma bytes, which in yuy2 are every second byte.
            std::memset(yuv.data, 128, yuv.size);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    f == tez_image_format_yuy2 ? void(yuv.data[y * yuv.stride + 2 * x] = uint8_t(row.y))
                                               : void(yuv.data[y * yuv.stride + x] = uint8_t(row.y));
            tez_image rgba{};
            ASSERT_EQ(tez_image_convert_to_rgba(&yuv, &rgba), tez_success);
            for (int i = 0; i < 4; ++i) {
                const uint8_t* p = rgba.data + (i / 2) * rgba.stride + 4 * (i % 2);
                // With neutral chroma all three channels reach the same sum: luma 16 gives 128 >>
                // 8 = 0, and luma 235 gives 65390 >> 8 = 255.
                EXPECT_EQ(p[0], row.rgb);
                EXPECT_EQ(p[1], row.rgb);
                EXPECT_EQ(p[2], row.rgb);
                EXPECT_EQ(p[3], 255);
            }
            tez_image_destroy(&rgba);
        }
        tez_image_destroy(&yuv);
    }
}

TEST(Convert, RgbaToYuvTakesExactLumaAndTopLeftChroma)
{
    // 42 wide: two 16-pixel vector steps and a scalar tail.
    const int width = 42, stride = 4 * width + 8;
    // The 8 spare bytes per row make a converter that steps by width instead of stride read the
    // wrong pixels from the second row on.
    tez_test::OwnedImage rgba(width, 6, tez_image_format_rgba32, stride);
    fill_random(rgba.image, 1);
    for (int f : kYuvFormats) {
        tez_image yuv{};
        ASSERT_EQ(convert_to(f, &rgba.image, &yuv), tez_success);
        EXPECT_EQ(yuv.width, width);
        EXPECT_EQ(yuv.height, 6);
        // The expected strides are the row bytes rounded up to a multiple of 16: 42 luma bytes
        // become 48, and 84 packed bytes become 96.
        EXPECT_EQ(yuv.stride, f == tez_image_format_yuy2 ? 96 : 48);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = rgba.image.data + y * stride + 4 * x;
                // No averaging: chroma comes from the block's (or pair's) first pixel.
                const uint8_t* c = rgba.image.data + (f == tez_image_format_yuy2 ? y : y & ~1) * stride + 4 * (x & ~1);
                image_test::Yuv got = yuv_at(yuv, x, y);
                ASSERT_EQ(got.y, ((66 * p[0] + 128 * p[1] + 25 * p[2] + 128) >> 8) + 16) << f << " " << x << "," << y;
                // The shift has to round down for negative sums, where a division would round
                // towards zero. Pure red gives -38 * 255 + 128 = -9562, shifted to -38, so u is
                // 90; dividing would give 91.
                ASSERT_EQ(got.u, ((-38 * c[0] - 74 * c[1] + 112 * c[2] + 128) >> 8) + 128);
                ASSERT_EQ(got.v, ((112 * c[0] - 94 * c[1] - 18 * c[2] + 128) >> 8) + 128);
            }
        tez_image_destroy(&yuv);
    }
}

TEST(Convert, YuvToRgbaFollowsIntegerFormula)
{
    for (int f : kYuvFormats) {
        // 40 wide: two 16-pixel vector steps and a scalar tail.
        tez_test::OwnedImage yuv(40, 4, f, 96);
        fill_random(yuv.image, 7 + f);
        // Source and destination start with different rotations, so the result shows which of the
        // two survives.
        yuv.image.rotation = 90;
        tez_image rgba{};
        rgba.rotation = 180;  // converters keep the destination's rotation
        ASSERT_EQ(tez_image_convert_to_rgba(&yuv.image, &rgba), tez_success);
        EXPECT_EQ(rgba.rotation, 180);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 40; ++x) {
                image_test::Yuv c = yuv_at(yuv.image, x, y);
                const uint8_t* p = rgba.data + y * rgba.stride + 4 * x;
                // The constants fold in the offsets of luma (16) and chroma (128) and the
                // rounding: 298 * 16 + 409 * 128 - 128 = 56992. Random bytes leave the video
                // range, so the clamp matters: y = v = 255 gives 481 before it and 255 after.
                ASSERT_EQ(p[0], clamp((298 * c.y + 409 * c.v - 56992) >> 8)) << f;
                ASSERT_EQ(p[1], clamp((298 * c.y - 100 * c.u - 208 * c.v + 34784) >> 8));
                ASSERT_EQ(p[2], clamp((298 * c.y + 516 * c.u - 70688) >> 8));
                ASSERT_EQ(p[3], 255);
            }
        tez_image_destroy(&rgba);
    }
}

TEST(Convert, GrayFormulasBothWays)
{
    // Odd sides are fine here, since neither gray nor RGBA shares chroma between pixels.
    tez_test::OwnedImage rgba(5, 3, tez_image_format_rgba32);
    fill_random(rgba.image, 3);
    tez_image gray{}, back{};
    ASSERT_EQ(tez_image_convert_to_gray(&rgba.image, &gray), tez_success);
    ASSERT_EQ(tez_image_convert_to_rgba(&gray, &back), tez_success);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = rgba.image.data + y * rgba.image.stride + 4 * x;
            // The weights sum to 256, so white stays 255 and gray keeps the full range, unlike the
            // YUV luma with its offset of 16. The shift truncates; no rounding term is added.
            const int g = (77 * p[0] + 151 * p[1] + 28 * p[2]) >> 8;
            ASSERT_EQ(gray.data[y * gray.stride + x], g);
            const uint8_t* q = back.data + y * back.stride + 4 * x;
            ASSERT_EQ(q[0], g);
            ASSERT_EQ(q[1], g);
            ASSERT_EQ(q[2], g);
            ASSERT_EQ(q[3], 255);
        }
    tez_image_destroy(&gray);
    tez_image_destroy(&back);
}

// Which (source, target) pairs the converter table serves.
TEST(Convert, TableServesRgbaHubAndIdentityOnly)
{
    tez_test::LogCapture log;
    for (int s = 0; s < 6; ++s) {
        // 4x2 is even both ways, so no pair can fail on the size rules and a refusal can only mean
        // that the pair is not served.
        tez_test::OwnedImage src(4, 2, s);
        fill_random(src.image, s);
        src.image.rotation = 270;
        for (int t = 0; t < 6; ++t) {
            tez_image dst{};
            // 16 of the 36 pairs are served: six identities, five from RGBA and five to RGBA.
            const bool served = s == t || s == tez_image_format_rgba32 || t == tez_image_format_rgba32;
            // Cleared for each pair, so that an error logged by an earlier refusal cannot satisfy
            // or spoil the checks below.
            log.clear();
            ASSERT_EQ(tez_image_convert(&src.image, &dst, t), served ? tez_success : tez_err_not_supported)
                << s << " -> " << t;
            if (served) {
                EXPECT_EQ(dst.format, t);
                EXPECT_EQ(dst.rotation, s == t ? 270 : 0);  // only the identity copies the rotation
                EXPECT_TRUE(log.errors().empty());
            } else {
                EXPECT_TRUE(is_empty(dst));
                EXPECT_TRUE(log.has_error("from interface->to_")) << s << " -> " << t;
            }
            tez_image_destroy(&dst);
        }
    }
}

TEST(Convert, Nv12ThroughRgbaToGray)
{
    tez_test::OwnedImage nv12(6, 4, tez_image_format_nv12);
    fill_random(nv12.image, 5);
    tez_image rgba{}, gray{};
    // The direct way is refused even though nv12 holds a luma plane. The refusal leaves gray
    // empty, so the same record can take the result of the second step.
    ASSERT_EQ(tez_image_convert_to_gray(&nv12.image, &gray), tez_err_not_supported);
    ASSERT_EQ(tez_image_convert_to_rgba(&nv12.image, &rgba), tez_success);
    ASSERT_EQ(tez_image_convert_to_gray(&rgba, &gray), tez_success);
    EXPECT_EQ(gray.width, 6);
    tez_image_destroy(&rgba);
    tez_image_destroy(&gray);
}

TEST(Convert, PreconditionsLogAssertionThenCallerLine)
{
    // The 4:2:0 formats need an even width and height, because a 2x2 block shares its chroma; yuy2
    // shares it between two pixels of a row and needs just an even width. Each case breaks one
    // side only.
    const struct {
        int src_format, width, height, target;
        const char* line;
    } cases[] = {
        {tez_image_format_nv12, 5, 4, tez_image_format_rgba32,
         "TEZ_ASSERTis_even(src->width) && is_even(src->height) FAILED @ tez_image_nv12_to_rgba():"},
        {tez_image_format_yv12, 4, 3, tez_image_format_rgba32,
         "TEZ_ASSERTis_even(src->width) && is_even(src->height) FAILED @ tez_image_yv12_to_rgba():"},
        {tez_image_format_rgba32, 4, 3, tez_image_format_nv21,
         "TEZ_ASSERTis_even(src->width) && is_even(src->height) FAILED @ tez_image_rgba_to_nv21():"},
        {tez_image_format_yuy2, 3, 2, tez_image_format_rgba32,
         "TEZ_ASSERTis_even(src->width) FAILED @ tez_image_yuy2_to_rgba():"},
        {tez_image_format_rgba32, 3, 2, tez_image_format_yuy2,
         "TEZ_ASSERTis_even(src->width) FAILED @ tez_image_rgba_to_yuy2():"},
    };
    // Indexed by the target format's number, so the order has to follow the values of the
    // tez_image_format constants.
    const char* slot[] = {"nv12", "yv12", "gray", "rgba", "yuy2", "nv21"};
    for (const auto& c : cases) {
        tez_test::OwnedImage src(c.width, c.height, c.src_format);
        fill_random(src.image, 2);
        tez_image dst{};
        tez_test::LogCapture log;
        EXPECT_EQ(tez_image_convert(&src.image, &dst, c.target), tez_err_general);
        ASSERT_EQ(log.errors().size(), 2u) << c.line;
        // rfind with position 0 is a prefix test: the text after the function name is not
        // compared. The failed assertion is logged first, then the entry point that passes the
        // error on.
        EXPECT_EQ(log.errors()[0].rfind(c.line, 0), 0u) << log.errors()[0];
        const std::string from = std::string("TEZ_EXCEPTION(tez_err_general) from interface->to_") + slot[c.target] +
                                 "(src, dst) @ tez_image_convert_to_" + slot[c.target] + "():";
        EXPECT_EQ(log.errors()[1].rfind(from, 0), 0u) << log.errors()[1];
        EXPECT_TRUE(is_empty(dst));
    }
}

TEST(Convert, ValidationFailuresNameTheTargetAndDestroyDestination)
{
    tez_test::LogCapture log;
    tez_test::OwnedImage rgba(4, 4, tez_image_format_rgba32);
    tez_image dst{};
    // This success gives dst a block of its own, so that the failing call after it has something
    // to release.
    ASSERT_EQ(tez_image_convert_to_nv21(&rgba.image, &dst), tez_success);
    EXPECT_EQ(tez_image_convert_to_nv21(nullptr, &dst), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from validate_image_format_conversion(src, dst, tez_image_format_nv21) @ "
                              "tez_image_convert_to_nv21():"));
    EXPECT_TRUE(is_empty(dst));  // the earlier result is freed, not left behind
    EXPECT_EQ(tez_image_convert_to_rgba(&rgba.image, nullptr), tez_err_invalid_argument);

    // An unknown source format fails in the table look-up.
    tez_image bogus = rgba.image;
    bogus.format = 9;
    log.clear();
    EXPECT_EQ(tez_image_convert_to_rgba(&bogus, &dst), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from validate_image_format_conversion(src, dst, tez_image_format_rgba32)"));

    // The same record on both sides.
    tez_test::OwnedImage gray(4, 4, tez_image_format_gray);
    EXPECT_EQ(tez_image_convert_to_rgba(&gray.image, &gray.image), tez_err_invalid_argument);
    // A failed conversion otherwise destroys its destination. Here that record is also the
    // caller's source, so its pixels must survive the refusal.
    EXPECT_NE(gray.image.data, nullptr);

    log.clear();
    // A target number outside the six formats is refused without a log line, unlike a known target
    // that the source does not serve.
    EXPECT_EQ(tez_image_convert(&rgba.image, &dst, 6), tez_err_not_supported);
    EXPECT_EQ(tez_image_convert(&rgba.image, &dst, -1), tez_err_not_supported);
    EXPECT_TRUE(log.errors().empty());
}

TEST(Convert, DestinationOfSameGeometryIsKeptWhateverItsStride)
{
    tez_test::OwnedImage rgba(6, 4, tez_image_format_rgba32);
    fill_random(rgba.image, 4);
    // The stride of 64 is far more than 6 pixels need, so a destination that was allocated anew
    // would show up in the stride as well as in the block.
    tez_test::OwnedImage dst(6, 4, tez_image_format_nv12, 64);
    const uint8_t* block = dst.image.data;
    ASSERT_EQ(tez_image_convert_to_nv12(&rgba.image, &dst.image), tez_success);
    EXPECT_EQ(dst.image.data, block);
    EXPECT_EQ(dst.image.stride, 64);
    // The last pixel depends on each row being written at the destination's own stride. Byte 20 is
    // pixel 5 at four bytes per pixel.
    EXPECT_EQ(yuv_at(dst.image, 5, 3).y, [&] {
        const uint8_t* p = rgba.image.data + 3 * rgba.image.stride + 20;
        return ((66 * p[0] + 128 * p[1] + 25 * p[2] + 128) >> 8) + 16;
    }());
}

// Records whose size does not cover their stride and height are refused
// before anything is read or written.
TEST(Convert, ShortRecordsAreRejected)
{
    tez_test::LogCapture log;
    // At stride 8 the record needs 32 luma and 16 chroma bytes, 48 in all, but claims 32.
    RawImage short_src(8, 4, tez_image_format_nv12, 8, 8 * 4);  // lacks its chroma plane
    tez_image dst{};
    EXPECT_EQ(tez_image_convert_to_rgba(&short_src.image, &dst), tez_err_invalid_argument);
    EXPECT_TRUE(is_empty(dst));

    // A kept destination that claims too little.
    tez_test::OwnedImage rgba(8, 4, tez_image_format_rgba32);
    // Four rows of 8 bytes need 32, and this record claims 24, so the last row would run past the
    // block.
    RawImage short_dst(8, 4, tez_image_format_gray, 8, 8 * 3);
    EXPECT_EQ(tez_image_rgba_to_gray(&rgba.image, &short_dst.image), tez_err_invalid_argument);
    // All 24 bytes must still read 0x5A, so the refusal has to come before the first row is
    // written.
    EXPECT_EQ(short_dst.bytes, std::vector<uint8_t>(24, 0x5A));

    // Converters called directly check their pair.
    tez_test::OwnedImage gray(8, 2, tez_image_format_gray);
    // The heights differ, 2 against 4. The call after it also hands a gray source to the nv12
    // converter.
    EXPECT_EQ(tez_image_gray_to_rgba(&gray.image, &rgba.image), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_nv12_to_rgba(&gray.image, &rgba.image), tez_err_invalid_argument);
}

#if TEZ_HAVE_SSE2
TEST(Convert, VectorYuvRowsEqualScalar)
{
    // The counts fall below, on and just past multiples of 16, so they reach the empty row, the
    // tail alone, whole vector steps, and both together. They are even because two pixels share
    // one chroma sample.
    std::mt19937 rng(12);
    for (int count : {0, 2, 14, 16, 18, 32, 34, 64, 98}) {
        std::vector<uint8_t> luma(count + 16), packed(2 * count + 16), uv(count + 16), u(count + 16), v(count + 16);
        for (auto* buf : {&luma, &packed, &uv, &u, &v})
            for (auto& b : *buf) b = uint8_t(rng());
        // The three chroma layouts: interleaved with U first, interleaved with V first, and
        // separate planes. The step is the distance between two samples of the same channel.
        const chroma_row_t rows[] = {{uv.data(), uv.data() + 1, 2}, {uv.data() + 1, uv.data(), 2}, {u.data(), v.data(), 1}};
        for (const chroma_row_t& c : rows) {
            // The one byte past the row is a guard: at count 18 the pixels fill bytes 0 to 71, and
            // a non-zero write to byte 72 makes the buffers differ.
            std::vector<uint8_t> scalar(4 * size_t(count) + 1, 0), vector = scalar;
            yuv420_row_to_rgba_scalar(scalar.data(), luma.data(), c, count);
            yuv420_row_to_rgba_sse2(vector.data(), luma.data(), c, count);
            ASSERT_EQ(vector, scalar) << count << " step " << c.step;
        }
        std::vector<uint8_t> scalar(4 * size_t(count) + 1, 0), vector = scalar;
        yuy2_row_to_rgba_scalar(scalar.data(), packed.data(), count);
        yuy2_row_to_rgba_sse2(vector.data(), packed.data(), count);
        ASSERT_EQ(vector, scalar) << count << " yuy2";
    }
}

TEST(Convert, VectorRgbaRowsEqualScalar)
{
    std::mt19937 rng(13);
    for (int count : {0, 2, 14, 16, 18, 32, 46, 64, 98}) {
        std::vector<uint8_t> rgba(4 * size_t(count));
        for (auto& b : rgba) b = uint8_t(rng());
        // Whitens pixel 0 and blackens pixel 2. Both are the first of their pair, the one chroma
        // is taken from. A count of 2 has no pixel 2, hence the condition.
        if (count >= 4) {  // the extremes of every channel
            std::fill(rgba.begin(), rgba.begin() + 4, 255);
            std::fill(rgba.begin() + 8, rgba.begin() + 12, 0);
        }
        for (int layout = 0; layout < 3; ++layout) {
            // Large enough for each layout: the separate planes start at 0 and at count, each
            // filling half of its part. The gaps and the last byte start at 0 in both buffers, so
            // a stray non-zero write by one function shows up.
            std::vector<uint8_t> scalar(2 * size_t(count) + 1, 0), vector = scalar;
            // Builds the same layout over whichever buffer it is given, so that the scalar and
            // vector results can be compared byte by byte.
            auto row = [&](std::vector<uint8_t>& b) {
                return layout == 0   ? chroma_row_t{b.data(), b.data() + 1, 2}
                       : layout == 1 ? chroma_row_t{b.data() + 1, b.data(), 2}
                                     : chroma_row_t{b.data(), b.data() + count, 1};
            };
            rgba_row_to_chroma_scalar(row(scalar), rgba.data(), count);
            rgba_row_to_chroma_sse2(row(vector), rgba.data(), count);
            ASSERT_EQ(vector, scalar) << count << " layout " << layout;
        }
        std::vector<uint8_t> scalar(2 * size_t(count) + 1, 0), vector = scalar;
        rgba_row_to_yuy2_scalar(scalar.data(), rgba.data(), count);
        rgba_row_to_yuy2_sse2(vector.data(), rgba.data(), count);
        ASSERT_EQ(vector, scalar) << count << " yuy2";
    }
}
#endif

}  // namespace
