// Blink detection: the run's arguments and flags, the eye segment and patch
// geometry, the classifier kernel and the built-in tables' layout.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facial_features/lbp_lut_classifier.h"
#include "facial_features/tez_blink_detection_internal.h"
#include "test_util.h"

namespace {

using tez_test::LogCapture;
using tez_test::OwnedImage;

// Owns one detector for the length of a test. The destructor releases it even when an ASSERT
// leaves the test early.
struct BlinkHandle {
    tez_blink_detection* h = nullptr;
    BlinkHandle() { EXPECT_EQ(tez_blink_detection_create(nullptr, &h), tez_success); }
    ~BlinkHandle() { tez_blink_detection_destroy(h); }
    // Views the public handle as the internal struct, which is how the tests reach bd_core and the
    // patch inside it.
    tez_blink_detection_internal_t* self() { return reinterpret_cast<tez_blink_detection_internal_t*>(h); }
    // The ASSERT sits in a void helper, so a failure returns from here only and the calling test
    // goes on with the old threshold.
    void set_threshold(int32_t t)
    {
        tez_blink_detection_parameters p{t};
        ASSERT_EQ(tez_blink_detection_set_parameters(h, &p), tez_success);
    }
};

// Writes all size bytes of the block, so chroma planes and row padding get noise too. The standard
// fixes the mt19937 sequence, so a seed gives the same pixels on every platform.
void fill_noise(tez_image* img, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < img->size; ++i) img->data[i] = uint8_t(rng());
}

// A gray noise image; eyes well inside it.
struct Scene {
    OwnedImage image{120, 90, tez_image_format_gray};
    tez_point left{40, 45}, right{80, 47};
    explicit Scene(uint32_t seed = 1) { fill_noise(image.get(), seed); }
};

// Fills the result with 0x55 bytes first, so a field the run leaves unwritten shows up as a value
// far outside 0 to 100. EXPECT is used because ASSERT cannot return from a function with a result;
// after a failed run the caller gets whatever the struct then holds.
tez_blink_detection_result run(tez_blink_detection* h, const tez_image* img, tez_point l, tez_point r)
{
    tez_blink_detection_result res;
    std::memset(&res, 0x55, sizeof res);
    EXPECT_EQ(tez_blink_detection_run(h, img, &l, &r, &res), tez_success);
    return res;
}

// Compares field by field, scores and flags alike, so two runs count as equal only when the
// threshold decision agrees as well.
bool same(const tez_blink_detection_result& a, const tez_blink_detection_result& b)
{
    return a.left_score == b.left_score && a.right_score == b.right_score && a.left_blink == b.left_blink &&
           a.right_blink == b.right_blink;
}

TEST(BlinkRun, ArgumentErrorsChangeNothing)
{
    BlinkHandle b;
    Scene s;
    // The 7s are markers: a refused call that wrote a flag would leave 0 or 1 here. The first
    // score and the last flag are read back at the end.
    tez_blink_detection_result res{7, 7, 7, 7};
    LogCapture log;
    EXPECT_EQ(tez_blink_detection_run(nullptr, s.image.get(), &s.left, &s.right, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_blink_detection_run(b.h, nullptr, &s.left, &s.right, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_blink_detection_run(b.h, s.image.get(), nullptr, &s.right, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_blink_detection_run(b.h, s.image.get(), &s.left, nullptr, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_blink_detection_run(b.h, s.image.get(), &s.left, &s.right, nullptr), tez_err_invalid_argument);
    // A block too small for the record's stride and height is never read.
    tez_image short_block = s.image.image;
    // Only the copied record is changed. It shares its pixels with s.image, whose own record must
    // stay whole for the later calls.
    short_block.size -= 1;
    EXPECT_EQ(tez_blink_detection_run(b.h, &short_block, &s.left, &s.right, &res), tez_err_invalid_argument);
    tez_image no_block = s.image.image;
    no_block.data = nullptr;
    EXPECT_EQ(tez_blink_detection_run(b.h, &no_block, &s.left, &s.right, &res), tez_err_invalid_argument);
    // One error line per refused call: five null arguments, the short block and the null data
    // pointer.
    EXPECT_EQ(log.errors().size(), 7u);
    EXPECT_EQ(res.left_score, 7);
    EXPECT_EQ(res.right_blink, 7);

    // Without its core the handle reports its status.
    blink_detection_core_destroy(b.self()->bd_core);
    // The pointer has to be cleared with the core, since the run below and the handle's destructor
    // would otherwise work with a dangling one.
    b.self()->bd_core = nullptr;
    log.clear();
    EXPECT_EQ(tez_blink_detection_run(b.h, s.image.get(), &s.left, &s.right, &res), tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("from check_core_status(self)"));
}

TEST(BlinkRun, CoreRefusesOtherOperationsAndNulls)
{
    blink_detection_core_t* core = blink_detection_core_create(nullptr);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->normaliser, 202456);
    EXPECT_EQ(core->patch.image.width, 24);
    // Rows are 32 bytes apart although only 24 are pixels, so code that walks this patch has to
    // step by the stride. Later tests index it with y * 32 for that reason.
    EXPECT_EQ(core->patch.image.stride, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(core->patch.image.data) % 4096, 0u);
    Scene s;
    // An operation code the core does not know is a general error, kept apart from the argument
    // error that null pointers give.
    EXPECT_EQ(blink_detection_core_run(core, s.image.get(), &s.left, &s.right, 2), tez_err_general);
    EXPECT_EQ(blink_detection_core_run(core, nullptr, &s.left, &s.right, BlinkD_OP_Avg5), tez_err_invalid_argument);
    EXPECT_EQ(blink_detection_core_run(nullptr, s.image.get(), &s.left, &s.right, BlinkD_OP_Avg5),
              tez_err_invalid_argument);
    EXPECT_EQ(blink_detection_core_run(core, s.image.get(), &s.left, &s.right, BlinkD_OP_Avg5), tez_success);
    EXPECT_EQ(core->score[0], lbp_lut_score(core->raw[0]));
    blink_detection_core_destroy(core);
}

TEST(BlinkRun, FlagIsStrictlyAboveThreshold)
{
    BlinkHandle b;
    // A scene whose left eye scores strictly between 0 and 100.
    int32_t score = -1;
    uint32_t seed = 1;
    Scene* s = nullptr;
    // Each scene sits in its own allocation, so s stays valid while the vector grows, and the
    // scenes tried on the way are reused at the end.
    std::vector<std::unique_ptr<Scene>> scenes;
    // Tries seeds 1 to 39 and stops at the first left score strictly between 0 and 100; s and
    // score then belong to the same scene.
    for (; seed < 40 && !(score > 0 && score < 100); ++seed) {
        scenes.emplace_back(new Scene(seed));
        s = scenes.back().get();
        score = run(b.h, s->image.get(), s->left, s->right).left_score;
    }
    ASSERT_TRUE(score > 0 && score < 100) << "no scene with a middle score";
    // The threshold equals the score, so a comparison with >= instead of > would raise the flag
    // here.
    b.set_threshold(score);
    EXPECT_EQ(run(b.h, s->image.get(), s->left, s->right).left_blink, 0);
    // A threshold below 1 is refused, so a score of 1 has no valid threshold under it; then 1 is
    // set and the check is skipped. A score of 37 gets threshold 36 and must raise the flag.
    b.set_threshold(score - 1 > 0 ? score - 1 : 1);
    if (score > 1) {
        EXPECT_EQ(run(b.h, s->image.get(), s->left, s->right).left_blink, 1);
    }
    // Scores end at 100, so no score can be strictly above this threshold and both flags stay 0
    // for every scene.
    b.set_threshold(100);
    for (auto& scene : scenes) {
        tez_blink_detection_result r = run(b.h, scene->image.get(), scene->left, scene->right);
        EXPECT_EQ(r.left_blink | r.right_blink, 0);
        EXPECT_GE(r.left_score, 0);
        EXPECT_LE(r.right_score, 100);
    }
}

TEST(BlinkRun, CloseEyesSampleTheFirstPixelEverywhere)
{
    // Eyes less than 4 pixels apart: every patch pixel is source pixel (0, 0),
    // so the scores are those of a plain image of that value.
    BlinkHandle b;
    Scene s;
    const uint8_t v = s.image.image.data[0];
    // The eyes differ by 1 on each axis, a distance of 1 once the root of 2 is cut to an integer,
    // which is below the limit of 4.
    tez_blink_detection_result close = run(b.h, s.image.get(), {60, 40}, {61, 41});
    // This refers to the core's own buffer, which each run overwrites. It has to be examined
    // before the plain image is run below.
    const tez_image& patch = b.self()->bd_core->patch.image;
    for (int y = 0; y < patch.height; ++y)
        for (int x = 0; x < patch.width; ++x) ASSERT_EQ(patch.data[y * patch.stride + x], v);
    OwnedImage plain(120, 90, tez_image_format_gray);
    std::memset(plain.image.data, v, plain.image.size);
    tez_blink_detection_result flat = run(b.h, plain.get(), {40, 45}, {80, 45});
    EXPECT_TRUE(same(close, flat));
    // Both eyes see the same constant patch, and mirroring a constant patch changes nothing, so
    // the two scores must agree.
    EXPECT_EQ(close.left_score, close.right_score);
}

// With d the integer eye distance and q = d / 4, the segment is (dx * q / d, dy * q / d). Each
// division drops its fraction, so the order of the operations shows in the expected values.
TEST(BlinkRun, EyeSegmentIsAQuarterOfTheEyeDistance)
{
    struct Case {
        tez_point l, r;
        // Expected for d below 4, where q would be 0 and the segment has no length.
        bool degenerate;
        int64_t ox, oy;
    };
    // In the fifth case dx = -40 and dy = -30, so -480 / 50 gives -9 and -360 / 50 gives -7;
    // rounding down would give -10 and -8. In the last case dx = 4294967295, q = 1073741823, and
    // their product still fits 64 signed bits.
    const Case cases[] = {
        {{0, 0}, {1, 1}, true, 0, 0},          // d = 1
        {{0, 0}, {3, 0}, true, 0, 0},          // d = 3
        {{10, 10}, {14, 10}, false, 1, 0},     // d = 4, q = 1
        {{0, 0}, {40, 30}, false, 9, 7},       // d = 50, q = 12: (40 * 12) / 50, (30 * 12) / 50
        {{50, 0}, {10, -30}, false, -9, -7},   // truncating towards 0
        {{0, 0}, {50000, 0}, false, 12500, 0}, // squares beyond 32 bits
        {{INT32_MIN, 0}, {INT32_MAX, 0}, false, 1073741823, 0},
    };
    for (const Case& c : cases) {
        blink_eye_segment_t seg = blink_eye_segment(c.l, c.r);
        // The right eye's x differs in every case, so it serves as the case's label in the
        // message.
        EXPECT_EQ(seg.degenerate, c.degenerate) << c.r.x;
        EXPECT_EQ(seg.ox, c.ox) << c.r.x;
        EXPECT_EQ(seg.oy, c.oy) << c.r.x;
    }
}

TEST(BlinkRun, FarApartEyesStillRunInTheCore)
{
    // The run refuses such eyes; the core, which the trainer also drives,
    // scores them without overflow.
    BlinkHandle b;
    Scene s;
    blink_detection_core_t* core = b.self()->bd_core;
    // In the corner pair dx and dy are both 4294967295, so the sum of their squares is near 2 to
    // the 65th, more than a 64-bit integer holds. The other pairs cover a negative eye position
    // and a right eye left of the left one.
    const tez_point pairs[][2] = {{{-40000, 7}, {40000, -7}}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}},
                                  {{INT32_MAX, 0}, {INT32_MIN, 0}}};
    for (const auto& p : pairs) {
        ASSERT_EQ(blink_detection_core_run(core, s.image.get(), &p[0], &p[1], BlinkD_OP_Avg5), tez_success);
        for (int e = 0; e < 2; ++e) EXPECT_TRUE(core->score[e] >= 0 && core->score[e] <= 100) << e;
    }
}

TEST(BlinkRun, TinyImagesRun)
{
    // Sizes down to one pixel: patches sample 0 outside, nothing is read past
    // the block.
    BlinkHandle b;
    const int sizes[][3] = {{1, 1, tez_image_format_gray}, {2, 1, tez_image_format_rgba32},
                            {2, 2, tez_image_format_nv21}};
    for (const auto& sz : sizes) {
        tez_image img{};
        ASSERT_EQ(tez_image_create(&img, sz[0], sz[1], 0, sz[2], 0), tez_success);
        std::memset(img.data, 200, img.size);
        // The eyes are the image's opposite corners. They are at most one pixel apart on each
        // axis, so all three sizes stay below the distance of 4 that a real segment needs.
        tez_blink_detection_result r = run(b.h, &img, {0, 0}, {sz[0] - 1, sz[1] - 1});
        EXPECT_TRUE(r.left_score >= 0 && r.left_score <= 100 && r.right_score >= 0 && r.right_score <= 100);
        tez_image_destroy(&img);
    }
}

TEST(BlinkRun, RightEyeIsScoredMirrored)
{
    // A ramp mirrored about the middle column: the right eye's patch, once
    // mirrored, is the left eye's patch of the mirrored shift (up to the
    // warp's rounding of the patch centre, about a pixel), and far from its
    // own unmirrored cut, whose ramp runs the other way.
    BlinkHandle b;
    // The odd width gives a true middle column, 60, and the eyes at 30 and 90 are mirror images
    // about it. The ramp changes by 2 per column, and y % 5 makes rows differ so that a vertical
    // slip shows too.
    OwnedImage img(121, 60, tez_image_format_gray);
    tez_image& m = img.image;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) m.data[y * m.stride + x] = uint8_t(2 * (x <= 60 ? x : 120 - x) + y % 5);
    const tez_point l{30, 30}, r{90, 30};
    run(b.h, img.get(), l, r);  // the core's patch is now the right eye's, last pass (shift +1, 0)
    blink_detection_core_t* core = b.self()->bd_core;
    // The right patch must be copied out now, because the cuts below write into the same core
    // buffer.
    std::vector<uint8_t> right_patch(24 * 24);
    for (int y = 0; y < 24; ++y) std::memcpy(&right_patch[y * 24], core->patch.image.data + y * 32, 24);
    const blink_eye_segment_t seg = blink_eye_segment(l, r);
    // Cuts one patch into the core's buffer, replacing what was there, and returns its largest
    // absolute difference from the saved right patch.
    auto largest_difference = [&](const tez_point& eye, int jx, bool mirror) {
        EXPECT_EQ(blink_cut_eye_patch(&m, eye, seg, jx, 0, mirror, &core->patch.image), tez_success);
        int worst = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                worst = std::max(worst, std::abs(right_patch[y * 24 + x] - core->patch.image.data[y * 32 + x]));
        return worst;
    };
    // Mirroring the scene turns a shift of +1 at the right eye into -1 at the left. The limit of 6
    // gray levels equals three columns of the ramp.
    EXPECT_LE(largest_difference(l, -1, false), 6);
    EXPECT_GT(largest_difference(r, 1, false), 40);
}

TEST(BlinkRun, FormatsShareTheLumaPlane)
{
    BlinkHandle b;
    Scene s;
    tez_blink_detection_result gray = run(b.h, s.image.get(), s.left, s.right);
    // nv12 and nv21 with that luma and different chroma: used as they are.
    for (int32_t format : {tez_image_format_nv12, tez_image_format_nv21}) {
        OwnedImage yuv(120, 90, format);
        // The noise covers luma and chroma. The row copies below then replace the luma alone, so
        // any difference in the scores could only come from the chroma.
        fill_noise(yuv.get(), 77 + format);
        for (int y = 0; y < 90; ++y)
            std::memcpy(yuv.image.data + y * yuv.image.stride, s.image.image.data + y * s.image.image.stride, 120);
        EXPECT_TRUE(same(run(b.h, yuv.get(), s.left, s.right), gray)) << format;
    }
    // rgba32 is sampled to gray first, and the caller's pixels stay.
    OwnedImage rgba(120, 90, tez_image_format_rgba32);
    fill_noise(rgba.get(), 5);
    // A snapshot of the whole block, compared after the run to show that the conversion to gray
    // did not write into the caller's image.
    std::vector<uint8_t> before(rgba.image.data, rgba.image.data + rgba.image.size);
    tez_image sampled{};
    ASSERT_EQ(tez_image_sample_gray(&sampled, rgba.get(), 1), tez_success);
    EXPECT_TRUE(same(run(b.h, rgba.get(), s.left, s.right), run(b.h, &sampled, s.left, s.right)));
    EXPECT_EQ(std::memcmp(before.data(), rgba.image.data, before.size()), 0);
    tez_image_destroy(&sampled);
}

// --- The classifier kernel -------------------------------------------------

void fill_patch(lbp_patch_t* p, std::mt19937& rng)
{
    // Writes only the pixels of each row; bytes between width and stride keep their old values.
    for (int y = 0; y < p->image.height; ++y)
        for (int x = 0; x < p->image.width; ++x) p->image.data[y * p->image.stride + x] = uint8_t(rng());
}

TEST(BlinkClassifier, IntegralImageSumsThePatch)
{
    lbp_patch_t p;
    ASSERT_EQ(lbp_patch_create(&p, 20, 18, 20), tez_success);
    std::mt19937 rng(3);
    fill_patch(&p, rng);
    lbp_patch_integral(&p);
    // The integral has one more row and column than the patch, hence the row step of 21 for 20
    // pixels. Entry (r, c) is the sum of the pixels above row r and left of column c, so row 0 and
    // column 0 are zero.
    for (int r = 0; r <= 18; ++r) {
        for (int c = 0; c <= 20; ++c) {
            uint32_t sum = 0;
            for (int y = 0; y < r; ++y)
                for (int x = 0; x < c; ++x) sum += p.image.data[y * 20 + x];
            ASSERT_EQ(p.integral[r * 21 + c], sum) << r << "," << c;
        }
    }
    lbp_patch_destroy(&p);
}

TEST(BlinkClassifier, CodeBitsFollowTheNeighbourOrder)
{
    // 2 x 1 cells from (x 1, y 2); neighbour k brighter than the centre sets
    // bit k: upper left, up, upper right, right, lower right, down, lower
    // left, left.
    lbp_patch_t p;
    ASSERT_EQ(lbp_patch_create(&p, 24, 24, 32), tez_success);
    lbp_lut_record_t r{};
    r.y = 2, r.x = 1, r.h = 1, r.w = 2;
    // Row and column of neighbour k in the 3 x 3 grid of cells; the centre (1, 1) is left out. For
    // k = 3 the bright pixel lands at row 2 + 1 * 1 = 3, column 1 + 2 * 2 = 5, and the code is 8.
    const int cell[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
    for (int k = 0; k < 8; ++k) {
        std::memset(p.image.data, 100, p.image.size);
        uint8_t* row = p.image.data + (r.y + cell[k][0] * r.h) * p.image.stride;
        row[r.x + cell[k][1] * r.w] = 101;  // one pixel of the neighbour cell
        lbp_patch_integral(&p);
        // Every other neighbour sums to 200, the same as the centre, so the exact value also shows
        // that a tie sets no bit. 25 is the integral's row step, the width plus one.
        EXPECT_EQ(lbp_lut_code(r, p.integral, 25), 1u << k) << k;
    }
    // A brighter centre clears every bit; equal sums set none either.
    std::memset(p.image.data, 100, p.image.size);
    // Hits the first pixel of the centre cell, one cell down and one cell (2 pixels) right. The
    // centre then sums to 300 against 200 for each neighbour.
    p.image.data[(r.y + 1) * p.image.stride + r.x + 2] = 200;
    lbp_patch_integral(&p);
    EXPECT_EQ(lbp_lut_code(r, p.integral, 25), 0u);
    lbp_patch_destroy(&p);
}

#if TEZ_HAVE_SSE2
TEST(BlinkClassifier, VectorKernelEqualsScalar)
{
    std::mt19937 rng(11);
    std::vector<lbp_lut_record_t> recs(1004);
    for (auto& r : recs) {
        r.h = int8_t(1 + rng() % 8), r.w = int8_t(1 + rng() % 8);
        // Three cells of at most 8 pixels take at most 24, so the modulus is at least 1 and the
        // grid ends inside the 24 x 24 patch. A height of 8 allows only y = 0; a height of 1
        // allows 0 to 21.
        r.y = int8_t(rng() % (25 - 3 * r.h)), r.x = int8_t(rng() % (25 - 3 * r.w));
        for (auto& v : r.lut) v = int16_t(rng() % 1476);
    }
    lbp_patch_t p;
    ASSERT_EQ(lbp_patch_create(&p, 24, 24, 32), tez_success);
    for (int trial = 0; trial < 20; ++trial) {
        fill_patch(&p, rng);
        if (trial == 0) std::memset(p.image.data, 9, p.image.size);  // equal cells everywhere
        lbp_patch_integral(&p);
        // The counts lie on and around multiples of 4, plus none at all, so leftover records after
        // the last full group are covered as well as whole groups.
        for (int32_t count : {0, 1, 3, 4, 5, 7, 8, 9, 1004})
            ASSERT_EQ(lbp_lut_classify_sse2(recs.data(), count, p.integral, 25),
                      lbp_lut_classify_scalar(recs.data(), count, p.integral, 25))
                << count;
    }
    lbp_patch_destroy(&p);
}
#endif

TEST(BlinkClassifier, RawAndScoreMapping)
{
    EXPECT_EQ(lbp_lut_raw(5 * 202456, 5, 202456), 1000);
    // 101228 is half of 202456, so the sum over 5 passes maps to 500 of 1000. The extra 4 is less
    // than one unit per pass and is lost in the integer division.
    EXPECT_EQ(lbp_lut_raw(5 * 101228 + 4, 5, 202456), 500);
    EXPECT_EQ(lbp_lut_raw(0, 5, 202456), 0);
    const int32_t raw[] = {0, 440, 441, 500, 501, 502, 559, 560, 1000};
    // The pairs fit (raw - 440) * 100 / 120 with the fraction dropped and the result held to 0 to
    // 100: 502 gives 6200 / 120 = 51, and 559 gives 11900 / 120 = 99.
    const int32_t score[] = {0, 0, 0, 50, 50, 51, 99, 100, 100};
    for (size_t i = 0; i < sizeof raw / sizeof raw[0]; ++i) EXPECT_EQ(lbp_lut_score(raw[i]), score[i]) << raw[i];
}

// The generated tables keep the layout the engines rely on: cells inside
// the patch, luts within range, and the normaliser as the sum of maxima.
void check_table(const lbp_lut_record_t* recs, int32_t count, int32_t width, int32_t height, int32_t max_cell,
                 int32_t lut_max, int32_t normaliser)
{
    int64_t sum_max = 0;
    for (int32_t n = 0; n < count; ++n) {
        const lbp_lut_record_t& r = recs[n];
        ASSERT_TRUE(r.h >= 1 && r.h <= max_cell && r.w >= 1 && r.w <= max_cell) << n;
        // A record describes 3 x 3 cells from (x, y), so three cell sizes must fit on each axis. A
        // grid past the edge would look up integral entries that do not belong to it.
        ASSERT_TRUE(r.y >= 0 && r.x >= 0 && r.y + 3 * r.h <= height && r.x + 3 * r.w <= width) << n;
        int32_t hi = 0;
        for (int16_t v : r.lut) {
            ASSERT_TRUE(v >= 0 && v <= lut_max) << n;
            hi = v > hi ? v : hi;
        }
        // Each record adds one lut entry to the sum, so the total of the largest entries is the
        // highest sum one pass can reach. Dividing by it keeps the raw value at 1000 or less.
        sum_max += hi;
    }
    EXPECT_EQ(sum_max, normaliser);
}

TEST(BlinkClassifier, BuiltInTablesKeepTheirLayout)
{
    using namespace blink_smile_layout;
    check_table(blink_classifier_records(), kBlinkRecords, kBlinkPatchWidth, kBlinkPatchHeight, kBlinkMaxCell,
                kBlinkLutMax, kBlinkNormaliser);
    check_table(smile_classifier_records(), kSmileRecords, kSmilePatchWidth, kSmilePatchHeight, kSmileMaxCell,
                kSmileLutMax, kSmileNormaliser);
}

}  // namespace
