// Face normalizer: argument checks, the eye shift, the warp's low byte, the
// smoothing of large faces before the warp, the stretch steps, the borders
// of the 3 x 3 filters and the run from given refined points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "face_recognition/face_normalizer.h"
#include "test_util.h"

namespace {

constexpr int kFacePixels = FACE_GF_WIDTH * FACE_GF_HEIGHT;

tez_config default_config()
{
    tez_config c{};
    c.version = {1, 0, 1, 0, "test"};
    return c;
}

struct Normalizer {
    tez_config config = default_config();
    face_normalizer_t* nz = face_normalizer_create(&config);
    ~Normalizer() { face_normalizer_destroy(nz); }
    uint8_t* face() { return nz->result.normalized_face; }
};

std::vector<uint8_t> random_image(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * h);
    for (auto& p : px) p = uint8_t(rng());
    return px;
}

TEST(FaceNormalizer, CreateGivesZeroedFaceAndRejectsNullConfig)
{
    tez_test::LogCapture log;
    EXPECT_EQ(face_normalizer_create(nullptr), nullptr);
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_argument)"));
    Normalizer n;
    ASSERT_NE(n.nz, nullptr);
    face_normalizer_result_t* r = face_normalizer_get_result(n.nz);
    ASSERT_EQ(r, &n.nz->result);
    EXPECT_EQ(r->width, FACE_GF_WIDTH);
    EXPECT_EQ(r->height, FACE_GF_HEIGHT);
    EXPECT_TRUE(std::all_of(r->normalized_face, r->normalized_face + kFacePixels, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(face_normalizer_get_result(nullptr), nullptr);
}

TEST(FaceNormalizer, RejectsBadArgumentsAndEyesOutsideTheImage)
{
    Normalizer n;
    const int w = 64, h = 48;
    std::vector<uint8_t> img = random_image(w, h, 1);
    struct Case {
        tez_point l, r;
        int w, h;
        bool null_src;
    };
    const Case cases[] = {
        {{w, 10}, {20, 10}, w, h, false},   // x == width
        {{10, h}, {20, 10}, w, h, false},   // y == height
        {{10, 10}, {-1, 10}, w, h, false},  // negative
        {{10, 10}, {20, 10}, 0, h, false},  // empty source
        {{10, 10}, {20, 10}, w, h, true},   // no pixels
    };
    tez_test::LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(face_normalizer_run(n.nz, c.null_src ? nullptr : img.data(), c.w, c.h, &c.l, &c.r), tez_err_invalid_argument);
    EXPECT_EQ(face_normalizer_run(nullptr, img.data(), w, h, &cases[0].l, &cases[0].r), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from ubo_eye_refiner("));
    // A 1 x 1 source cannot feed the 2 x 2 bilinear sample.
    const uint8_t one = 7;
    const tez_point o{0, 0};
    EXPECT_EQ(face_normalizer_run(n.nz, &one, 1, 1, &o, &o), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from align_by_eyes_140_168(self, src_img, src_w, src_h, &refined_left_eye, &refined_right_eye)"));
}

TEST(FaceNormalizer, RefinerAcceptsBorderEyesAndKeepsIdenticalPoints)
{
    const int w = 40, h = 30;
    std::vector<uint8_t> img = random_image(w, h, 2);
    tez_point l{0, 0}, r{w - 1, h - 1}, rl, rr;
    EXPECT_EQ(ubo_eye_refiner(img.data(), w, h, &l, &r, &rl, &rr), tez_success);
    // Zero scale: every sample reads the eye pixel and every delta is scaled to 0.
    const tez_point e{17, 11};
    EXPECT_EQ(ubo_eye_refiner(img.data(), w, h, &e, &e, &rl, &rr), tez_success);
    EXPECT_EQ(rl.x, 17);
    EXPECT_EQ(rl.y, 11);
    EXPECT_EQ(rr.x, 17);
    EXPECT_EQ(rr.y, 11);
}

TEST(FaceNormalizer, IdenticalEyesGiveAnAllZeroFace)
{
    Normalizer n;
    const int w = 80, h = 60;
    std::vector<uint8_t> img = random_image(w, h, 3);
    std::memset(n.face(), 0x5A, kFacePixels);
    const tez_point e{30, 30};
    ASSERT_EQ(face_normalizer_run(n.nz, img.data(), w, h, &e, &e), tez_success);
    EXPECT_TRUE(std::all_of(n.face(), n.face() + kFacePixels, [](uint8_t v) { return v == 0; }));
}

TEST(FaceNormalizer, LevelEyesSixtyApartMoveUpThreePixels)
{
    const tez_point l{100, 100}, r{160, 100};
    tez_point rl = l, rr = r;
    shift_eyes_up(&l, &r, &rl, &rr);
    EXPECT_EQ(rl.x, 100);
    EXPECT_EQ(rl.y, 97);
    EXPECT_EQ(rr.x, 160);
    EXPECT_EQ(rr.y, 97);
    // Tilted eyes move perpendicular to the eye line, up the face.
    const tez_point tl{100, 100}, tr{142, 142};
    tez_point a = tl, b = tr;
    shift_eyes_up(&tl, &tr, &a, &b);
    EXPECT_GT(a.x, tl.x);
    EXPECT_LT(a.y, tl.y);
}

TEST(FaceNormalizer, WarpKeepsTheLowByteOfItsSum)
{
    // Eyes (50, 50) and (61, 48): output pixel (41, 63) samples source
    // (49, 48) with both fractions 8191.
    Normalizer n;
    const int w = 200, h = 200;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    img[48 * w + 49] = 255;
    const tez_point l{50, 50}, r{61, 48};
    ASSERT_EQ(align_by_eyes_140_168(n.nz, img.data(), w, h, &l, &r), tez_success);
    EXPECT_EQ(n.face()[63 * FACE_GF_WIDTH + 41], 252);
    const tez_point out{w, 0};
    EXPECT_EQ(align_by_eyes_140_168(n.nz, img.data(), w, h, &out, &r), tez_err_invalid_argument);
}

TEST(FaceNormalizer, WideSourcesDoNotOverflowTheFixedPointSums)
{
    // 8192 x 300000 and the eye distance squared exceed 32 bits; the warp and
    // the shift must stay exact (and defined) there.
    Normalizer n;
    const int w = 300000, h = 2;
    std::vector<uint8_t> img(size_t(w) * h);
    for (int x = 0; x < w; ++x) img[x] = img[w + x] = uint8_t(x * 7);
    const tez_point l{299990, 0}, r{299995, 0};
    ASSERT_EQ(align_by_eyes_140_168(n.nz, img.data(), w, h, &l, &r), tez_success);
    // Eye row 68 at face column 40 samples about source column 299990.
    EXPECT_NEAR(int(n.face()[68 * FACE_GF_WIDTH + 40]), int(uint8_t(299990 * 7)), 8);
    const tez_point a{0, 0}, b{w - 1, 1};
    tez_point sa = a, sb = b;
    shift_eyes_up(&a, &b, &sa, &sb);
    EXPECT_LT(sa.y, 0);  // moved up by a large, finite amount
    EXPECT_EQ(face_normalizer_run(n.nz, img.data(), w, h, &a, &b), tez_err_invalid_argument);
}

TEST(FaceNormalizer, StretchStepsOfEqualValuesGiveZero)
{
    Normalizer n;
    std::memset(n.face(), 77, kFacePixels);
    ASSERT_EQ(log_normalizer(n.nz, n.face(), FACE_GF_WIDTH, FACE_GF_HEIGHT), tez_success);
    EXPECT_TRUE(std::all_of(n.face(), n.face() + kFacePixels, [](uint8_t v) { return v == 0; }));
    std::memset(n.face(), 77, kFacePixels);
    ASSERT_EQ(high_pass_filter_3x3(n.nz), tez_success);
    // Interior 9c - 8c = c equals the border's own value: all equal.
    EXPECT_TRUE(std::all_of(n.face(), n.face() + kFacePixels, [](uint8_t v) { return v == 0; }));
    // Two values stretch to the ends of the range (the f32 gain lands the top
    // just below 255).
    std::memset(n.face(), 0, kFacePixels);
    n.face()[500] = 255;
    ASSERT_EQ(log_normalizer(n.nz, n.face(), FACE_GF_WIDTH, FACE_GF_HEIGHT), tez_success);
    EXPECT_GE(n.face()[500], 254);
    EXPECT_EQ(n.face()[0], 0);
}

TEST(FaceNormalizer, MedianLeavesTheBorderAndSeesOnlyUnfilteredValues)
{
    Normalizer n;
    std::vector<uint8_t> before = random_image(FACE_GF_WIDTH, FACE_GF_HEIGHT, 4);
    std::memcpy(n.face(), before.data(), kFacePixels);
    ASSERT_EQ(median_filter_3x3(n.nz), tez_success);
    const int W = FACE_GF_WIDTH, H = FACE_GF_HEIGHT;
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(n.face()[x], before[x]);
        EXPECT_EQ(n.face()[(H - 1) * W + x], before[(H - 1) * W + x]);
    }
    for (int y = 0; y < H; ++y) {
        EXPECT_EQ(n.face()[y * W], before[y * W]);
        EXPECT_EQ(n.face()[y * W + W - 1], before[y * W + W - 1]);
    }
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            std::vector<uint8_t> v;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) v.push_back(before[(y + dy) * W + x + dx]);
            std::sort(v.begin(), v.end());
            ASSERT_EQ(n.face()[y * W + x], v[4]) << x << "," << y;
        }
}

TEST(FaceNormalizer, HighBoostStretchesBorderByItsOwnValue)
{
    // All 100 with one interior 200: interior 100, the peak 1000, its
    // neighbours 0, the border its own 100; stretched over 0..1000.
    Normalizer n;
    std::memset(n.face(), 100, kFacePixels);
    const int peak = 50 * FACE_GF_WIDTH + 60;
    n.face()[peak] = 200;
    ASSERT_EQ(high_pass_filter_3x3(n.nz), tez_success);
    EXPECT_EQ(n.face()[peak], 255);
    EXPECT_EQ(n.face()[peak + 1], 0);
    EXPECT_EQ(n.face()[0], 25);
    EXPECT_EQ(n.face()[10 * FACE_GF_WIDTH + 10], 25);
}

// The normalizer's result for a source and eyes, by the step functions, with
// or without the smoothing before the warp.
std::vector<uint8_t> normalize_by_steps(const std::vector<uint8_t>& img, int w, int h, tez_point l, tez_point r,
                                        bool smooth)
{
    Normalizer n;
    tez_point rl, rr;
    EXPECT_EQ(ubo_eye_refiner(img.data(), w, h, &l, &r, &rl, &rr), tez_success);
    shift_eyes_up(&l, &r, &rl, &rr);
    smoothed_source_t s{nullptr, 0, 0, w, h};
    if (smooth) { EXPECT_EQ(smooth_before_warp(img.data(), w, h, &rl, &rr, &s), tez_success); }
    const tez_point sl{rl.x - s.x, rl.y - s.y}, sr{rr.x - s.x, rr.y - s.y};
    EXPECT_EQ(align_by_eyes_140_168(n.nz, s.pixels ? s.pixels : img.data(), s.width, s.height, &sl, &sr), tez_success);
    tez_free(s.pixels);
    EXPECT_EQ(log_normalizer(n.nz, n.face(), FACE_GF_WIDTH, FACE_GF_HEIGHT), tez_success);
    EXPECT_EQ(median_filter_3x3(n.nz), tez_success);
    EXPECT_EQ(high_pass_filter_3x3(n.nz), tez_success);
    return std::vector<uint8_t>(n.face(), n.face() + kFacePixels);
}

std::vector<uint8_t> run_normalizer(const std::vector<uint8_t>& img, int w, int h, tez_point l, tez_point r)
{
    Normalizer n;
    EXPECT_EQ(face_normalizer_run(n.nz, img.data(), w, h, &l, &r), tez_success);
    return std::vector<uint8_t>(n.face(), n.face() + kFacePixels);
}

TEST(FaceNormalizer, FacesUpToTheDetailDistanceAreNotSmoothed)
{
    // Eyes 10 and FR_DETAIL_EYE_DISTANCE pixels apart: nothing is allocated
    // and the run is the plain warp's.
    const int w = 160, h = 120;
    const std::vector<uint8_t> img = random_image(w, h, 5);
    for (int d : {10, FR_DETAIL_EYE_DISTANCE}) {
        const tez_point l{60, 50}, r{60 + d, 50};
        smoothed_source_t s{reinterpret_cast<uint8_t*>(&s), -1, -1, -1, -1};
        ASSERT_EQ(smooth_before_warp(img.data(), w, h, &l, &r, &s), tez_success);
        EXPECT_EQ(s.pixels, nullptr);
        EXPECT_EQ(s.x, 0);
        EXPECT_EQ(s.width, w);
        EXPECT_EQ(s.height, h);
        EXPECT_EQ(run_normalizer(img, w, h, l, r), normalize_by_steps(img, w, h, l, r, false)) << d;
    }
    // Eyes outside the source are left to the warp to refuse.
    const tez_point out{w, 50}, in{10, 50};
    smoothed_source_t s{};
    EXPECT_EQ(smooth_before_warp(img.data(), w, h, &in, &out, &s), tez_success);
    EXPECT_EQ(s.pixels, nullptr);
}

TEST(FaceNormalizer, SmoothedRectangleKeepsRampsAndMovesNothing)
{
    // A ramp is its own blur: the smoothed rectangle holds the source's
    // values, so the run (which warps from the rectangle, the eyes moved by
    // its origin) equals the plain warp of the whole source. Across the
    // image: a horizontal ramp, the face inside; along the left edge, where
    // the warp clamps: a vertical ramp.
    const int w = 700, h = 500, d = 2 * FR_DETAIL_EYE_DISTANCE;
    struct Case {
        bool horizontal;
        tez_point l;
    };
    for (const Case& c : {Case{true, {250, 260}}, Case{false, {20, 230}}}) {
        std::vector<uint8_t> img(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = uint8_t(std::clamp(c.horizontal ? x - 150 : y - 100, 0, 255));
        const tez_point r{c.l.x + d, c.l.y + 2};
        smoothed_source_t s{};
        ASSERT_EQ(smooth_before_warp(img.data(), w, h, &c.l, &r, &s), tez_success);
        ASSERT_NE(s.pixels, nullptr);
        EXPECT_LT(s.width, w);
        EXPECT_LT(s.height, h);
        EXPECT_EQ(s.x == 0, !c.horizontal);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                ASSERT_EQ(s.pixels[size_t(y) * s.width + x], img[size_t(y + s.y) * w + x + s.x]) << x << "," << y;
        tez_free(s.pixels);
        EXPECT_EQ(normalize_by_steps(img, w, h, c.l, r, true), normalize_by_steps(img, w, h, c.l, r, false));
        EXPECT_EQ(run_normalizer(img, w, h, c.l, r), normalize_by_steps(img, w, h, c.l, r, false));
    }
}

// Correlation of the warped faces (before the light normalisation) of two
// sources.
double warped_correlation(const std::vector<uint8_t>& a, int aw, int ah, tez_point al, tez_point ar, bool smooth_a,
                          const std::vector<uint8_t>& b, int bw, int bh, tez_point bl, tez_point br)
{
    auto warp = [](const std::vector<uint8_t>& img, int w, int h, tez_point l, tez_point r, bool smooth) {
        Normalizer n;
        smoothed_source_t s{nullptr, 0, 0, w, h};
        if (smooth) { EXPECT_EQ(smooth_before_warp(img.data(), w, h, &l, &r, &s), tez_success); }
        const tez_point sl{l.x - s.x, l.y - s.y}, sr{r.x - s.x, r.y - s.y};
        EXPECT_EQ(align_by_eyes_140_168(n.nz, s.pixels ? s.pixels : img.data(), s.width, s.height, &sl, &sr), tez_success);
        tez_free(s.pixels);
        return std::vector<double>(n.face(), n.face() + kFacePixels);
    };
    const std::vector<double> p = warp(a, aw, ah, al, ar, smooth_a), q = warp(b, bw, bh, bl, br, false);
    double mp = 0, mq = 0;
    for (int i = 0; i < kFacePixels; ++i) {
        mp += p[i];
        mq += q[i];
    }
    mp /= kFacePixels;
    mq /= kFacePixels;
    double spq = 0, spp = 0, sqq = 0;
    for (int i = 0; i < kFacePixels; ++i) {
        spq += (p[i] - mp) * (q[i] - mq);
        spp += (p[i] - mp) * (p[i] - mp);
        sqq += (q[i] - mq) * (q[i] - mq);
    }
    return spq / std::sqrt(spp * sqq);
}

TEST(FaceNormalizer, LargeFaceMatchesItsSmallCopyOnceSmoothed)
{
    // Fine texture seen with the eyes 4 x FR_DETAIL_EYE_DISTANCE apart, and
    // the same scene shrunk by 4 (4 x 4 means): the plain warp of the large
    // view samples single pixels of the texture and disagrees with the small
    // view; smoothed first, both carry the same coarse detail.
    const int f = 4, sw = 120, sh = 110, w = sw * f, h = sh * f;
    const std::vector<uint8_t> big = random_image(w, h, 6);
    std::vector<uint8_t> small(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            int sum = 0;
            for (int dy = 0; dy < f; ++dy)
                for (int dx = 0; dx < f; ++dx) sum += big[size_t(y * f + dy) * w + x * f + dx];
            small[size_t(y) * sw + x] = uint8_t((sum + f * f / 2) / (f * f));
        }
    const int d = FR_DETAIL_EYE_DISTANCE;
    const tez_point sl{40, 45}, sr{40 + d, 45};
    // The same places in the large view: pixel centres scale about (-0.5, -0.5).
    const tez_point bl{sl.x * f + f / 2, sl.y * f + f / 2}, br{sr.x * f + f / 2, sr.y * f + f / 2};
    const double plain = warped_correlation(big, w, h, bl, br, false, small, sw, sh, sl, sr);
    const double smoothed = warped_correlation(big, w, h, bl, br, true, small, sw, sh, sl, sr);
    EXPECT_LT(plain, 0.5);
    EXPECT_GT(smoothed, 0.8);
}

TEST(FaceNormalizer, SmoothingOfHugeEyeDistancesStaysInsideTheSource)
{
    // Eyes 3000 pixels apart in a thin source: the blur's reach is bounded
    // and the rectangle is clipped to the source.
    const int w = 4000, h = 40;
    const std::vector<uint8_t> img = random_image(w, h, 7);
    const tez_point l{500, 20}, r{3500, 20};
    smoothed_source_t s{};
    ASSERT_EQ(smooth_before_warp(img.data(), w, h, &l, &r, &s), tez_success);
    ASSERT_NE(s.pixels, nullptr);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.width, w);
    EXPECT_EQ(s.height, h);
    tez_free(s.pixels);
    tez_test::LogCapture log;
    EXPECT_EQ(smooth_before_warp(nullptr, w, h, &l, &r, &s), tez_err_invalid_argument);
}

TEST(FaceNormalizer, RunFromRefinedPointsIsTheRunAfterTheRefiner)
{
    // With the refiner's own points the two runs agree byte for byte, with
    // and without the smoothing of large faces; the upward shift is measured
    // on the caller's points, so other caller points change the face.
    const int w = 200, h = 160;
    const std::vector<uint8_t> img = random_image(w, h, 11);
    for (int d : {14, 70}) {
        const tez_point l{60, 70}, r{60 + d, 72};
        tez_point rl, rr;
        ASSERT_EQ(ubo_eye_refiner(img.data(), w, h, &l, &r, &rl, &rr), tez_success);
        Normalizer n;
        ASSERT_EQ(face_normalizer_run_refined(n.nz, img.data(), w, h, &l, &r, &rl, &rr), tez_success);
        EXPECT_EQ(std::vector<uint8_t>(n.face(), n.face() + kFacePixels), run_normalizer(img, w, h, l, r)) << d;
        const tez_point far_r{60 + 2 * d, 72};
        ASSERT_EQ(face_normalizer_run_refined(n.nz, img.data(), w, h, &l, &far_r, &rl, &rr), tez_success);
        EXPECT_NE(std::vector<uint8_t>(n.face(), n.face() + kFacePixels), run_normalizer(img, w, h, l, r)) << d;
    }
    Normalizer n;
    const tez_point l{60, 70}, r{100, 70}, outside{w, 70};
    tez_test::LogCapture log;
    EXPECT_EQ(face_normalizer_run_refined(nullptr, img.data(), w, h, &l, &r, &l, &r), tez_err_invalid_argument);
    EXPECT_EQ(face_normalizer_run_refined(n.nz, nullptr, w, h, &l, &r, &l, &r), tez_err_invalid_argument);
    EXPECT_EQ(face_normalizer_run_refined(n.nz, img.data(), w, h, &l, &r, &l, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(face_normalizer_run_refined(n.nz, img.data(), 0, h, &l, &r, &l, &r), tez_err_invalid_argument);
    EXPECT_EQ(face_normalizer_run_refined(n.nz, img.data(), w, h, &l, &r, &l, &outside), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from align_by_eyes_140_168(self, src_img, src_w, src_h, &refined_left_eye, &refined_right_eye)"));
}

TEST(FaceNormalizer, ResetZeroesTheFace)
{
    Normalizer n;
    std::memset(n.face(), 9, kFacePixels);
    ASSERT_EQ(face_normalizer_reset(n.nz), tez_success);
    EXPECT_TRUE(std::all_of(n.face(), n.face() + kFacePixels, [](uint8_t v) { return v == 0; }));
    tez_test::LogCapture log;
    EXPECT_EQ(face_normalizer_reset(nullptr), tez_err_invalid_argument);
}

}  // namespace
