// What the blink and smile runs accept: images with pixels, eye points on or
// near the image, any stride. Refused input changes neither the result nor
// the engine's state.
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "facial_features/tez_blink_detection_internal.h"
#include "facial_features/tez_smile_detection_internal.h"
#include "test_util.h"

namespace {

using tez_test::LogCapture;
using tez_test::OwnedImage;
using tez_test::PaddedImage;

struct Engines {
    tez_blink_detection* blink = nullptr;
    tez_smile_detection* smile = nullptr;
    Engines()
    {
        EXPECT_EQ(tez_blink_detection_create(nullptr, &blink), tez_success);
        EXPECT_EQ(tez_smile_detection_create(nullptr, &smile), tez_success);
    }
    ~Engines()
    {
        tez_blink_detection_destroy(blink);
        tez_smile_detection_destroy(smile);
    }
    uint32_t smile_frames() const
    {
        return reinterpret_cast<const tez_smile_detection_internal_t*>(smile)->frame_counter;
    }
};

// Every score of the three runs, or the first failure.
struct Scores {
    tez_err err = tez_success;
    tez_blink_detection_result blink{-1, -1, -1, -1};
    tez_smile_detection_result still{-1, -1}, preview{-1, -1};
    bool operator==(const Scores& o) const
    {
        return err == o.err && std::memcmp(&blink, &o.blink, sizeof blink) == 0 &&
               std::memcmp(&still, &o.still, sizeof still) == 0 && std::memcmp(&preview, &o.preview, sizeof preview) == 0;
    }
};

Scores score(Engines& e, const tez_image& img, tez_point l, tez_point r)
{
    Scores s;
    if ((s.err = tez_blink_detection_run(e.blink, &img, &l, &r, &s.blink)) != tez_success) return s;
    if ((s.err = tez_smile_detection_run_in_image(e.smile, &img, &l, &r, &s.still)) != tez_success) return s;
    s.err = tez_smile_detection_run_in_preview(e.smile, &img, &l, &r, 5, &s.preview);
    return s;
}

void fill_noise(tez_image* img, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < img->size; ++i) img->data[i] = uint8_t(rng());
}

// Each of the three runs refuses these with tez_err_invalid_argument, one
// error line, an untouched result and no preview frame counted.
TEST(BlinkSmileInput, EmptyImagesAndFarOutsideEyesAreRefused)
{
    std::vector<uint8_t> block(3072, 128);
    struct Case {
        const char* what;
        int32_t width, height, stride;
        tez_point l, r;
    };
    // A 64 x 48 image; the eyes 20 apart may lie up to 10 outside it.
    const Case cases[] = {
        {"width 0", 0, 48, 64, {20, 20}, {40, 20}},
        {"height 0", 64, 0, 64, {20, 20}, {40, 20}},
        {"left eye 11 left of the image", 64, 48, 64, {-11, 20}, {9, 20}},
        {"right eye 11 right of it", 64, 48, 64, {54, 20}, {74, 20}},
        {"eyes 11 above it", 64, 48, 64, {20, -11}, {40, -11}},
        {"eyes 11 below it", 64, 48, 64, {20, 58}, {40, 58}},
        {"eyes on both sides, far apart", 64, 48, 64, {-1000, 20}, {1000, 20}},
        {"one eye inside, the other as far as i32 goes", 64, 48, 64, {20, 20}, {INT32_MAX, 20}},
        {"both eyes at the i32 corners", 64, 48, 64, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}},
        {"eyes on one point outside", 64, 48, 64, {-1, 0}, {-1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engines e;
        const tez_image img{block.data(), uint32_t(block.size()), c.width, c.height, tez_image_format_gray,
                            c.stride, 0};
        tez_blink_detection_result b{7, 7, 7, 7};
        tez_smile_detection_result s{7, 7};
        LogCapture log;
        EXPECT_EQ(tez_blink_detection_run(e.blink, &img, &c.l, &c.r, &b), tez_err_invalid_argument);
        EXPECT_EQ(tez_smile_detection_run_in_image(e.smile, &img, &c.l, &c.r, &s), tez_err_invalid_argument);
        EXPECT_EQ(tez_smile_detection_run_in_preview(e.smile, &img, &c.l, &c.r, 3, &s), tez_err_invalid_argument);
        EXPECT_EQ(log.errors().size(), 3u);
        EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_argument)  @ tez_blink_detection_run()"));
        EXPECT_EQ(b.left_score, 7);
        EXPECT_EQ(b.right_blink, 7);
        EXPECT_EQ(s.score, 7);
        EXPECT_EQ(e.smile_frames(), 0u);
    }
}

// The limits themselves: half the eye distance outside, on either axis, is
// still a face of this image.
TEST(BlinkSmileInput, EyesUpToHalfTheirDistanceOutsideAreScored)
{
    OwnedImage img(64, 48, tez_image_format_gray);
    fill_noise(img.get(), 3);
    const tez_point pairs[][2] = {
        {{-10, 20}, {10, 20}}, {{44, 20}, {73, 20}}, {{20, -10}, {40, -10}}, {{20, 57}, {40, 57}},
        {{0, 0}, {63, 47}},    {{5, 5}, {5, 5}},     {{0, 0}, {0, 0}},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::to_string(p[0].x) + "," + std::to_string(p[0].y) + " " + std::to_string(p[1].x) + "," +
                     std::to_string(p[1].y));
        Engines e;
        const Scores s = score(e, img.image, p[0], p[1]);
        EXPECT_EQ(s.err, tez_success);
        EXPECT_TRUE(s.blink.left_score >= 0 && s.blink.left_score <= 100);
        EXPECT_TRUE(s.still.score >= 0 && s.still.score <= 100);
    }
}

// Rows `stride` bytes apart: padding of any value changes nothing, also when
// the patches reach past the right and bottom edges, next to the padding.
TEST(BlinkSmileInput, PaddedRowsScoreAsPackedOnes)
{
    for (int format : {tez_image_format_gray, tez_image_format_nv12, tez_image_format_nv21}) {
        OwnedImage packed(96, 72, format);
        fill_noise(packed.get(), 11);
        const tez_point pairs[][2] = {{{30, 30}, {62, 31}}, {{70, 60}, {95, 71}}, {{60, 66}, {95, 66}}};
        for (const auto& p : pairs) {
            SCOPED_TRACE(std::to_string(format) + " eyes at " + std::to_string(p[0].x) + " and " +
                         std::to_string(p[1].x));
            Engines e;
            const Scores want = score(e, packed.image, p[0], p[1]);
            ASSERT_EQ(want.err, tez_success);
            for (uint8_t fill : {0, 255}) {
                PaddedImage padded(packed.image, 13, fill);
                Engines f;
                EXPECT_TRUE(score(f, padded.image, p[0], p[1]) == want) << int(fill);
            }
        }
    }
}

}  // namespace
