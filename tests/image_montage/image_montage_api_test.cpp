// The image montage interface: the margin's effect, the checks of the calls
// with their codes and messages, and what a run hands back (the life cycle
// and the parameter's round trips are in the engines' suite).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "montage_fixtures.h"
#include "test_util.h"

namespace {

using montage_test::Rgba;
using montage_test::textured;
using tez_test::LogCapture;

// Drives the montage through its C interface: both photos are loaded with their face boxes, a run
// writes into a block the test owns, and the return code, the log and the pixels are checked. One
// handle lasts through a test, so images and parameters carry over between runs until they are set
// again or reset. The fixed cases use photos of 96 x 80, whose last pixel is (95, 79) and whose
// rows take 384 bytes; a seeded random test at the end varies sizes, faces, margins and indices.
constexpr int kW = 96, kH = 80;

// Holds one fresh handle per test and two textures with different seeds, so that pixels taken from
// the second photo can be told from the main one.
class ImageMontage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tez_image_montage_create(nullptr, &im_), tez_success); }
    void TearDown() override { tez_image_montage_destroy(im_); }

    // Sets the main photo first and stops at the first error. The tez_image headers end with this
    // call, but the pixels they point to belong to main_ and sub_ and outlast the later runs. The
    // default faces are both 31 x 31 with inclusive edges, the second one moved by (2, 1).
    tez_err load(const tez_rect& main_face = {30, 25, 60, 55}, const tez_rect& sub_face = {32, 26, 62, 56})
    {
        tez_image m = main_.image(), s = sub_.image();
        tez_err err = tez_image_montage_set_main_image(im_, &m, &main_face, 1);
        if (err != tez_success) return err;
        return tez_image_montage_set_sub_image(im_, &s, &sub_face, 1);
    }
    // Hands run() a header for the block in `out`. The header is dropped afterwards, so tests that
    // check the returned geometry call the interface directly.
    tez_err run(Rgba& out, int idx_main = 0, int idx_sub = 0)
    {
        tez_image r = out.image();
        return tez_image_montage_run(im_, idx_main, idx_sub, &r);
    }

    tez_image_montage* im_ = nullptr;
    Rgba main_ = textured(kW, kH, 11);
    Rgba sub_ = textured(kW, kH, 12);
};

TEST_F(ImageMontage, MarginChangesTheNextRun)
{
    ASSERT_EQ(load(), tez_success);
    Rgba out(kW, kH);
    // This success with the initial margin shows that the pair is usable, so the failure below can
    // only come from the changed parameter. The photos are not loaded again in between.
    ASSERT_EQ(run(out), tez_success);
    // A margin of 0 puts the face on its region's left and top edges: no cut.
    tez_image_montage_parameters p{0};
    ASSERT_EQ(tez_image_montage_set_parameters(im_, &p), tez_success);
    LogCapture log;
    EXPECT_EQ(run(out), tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("### Error: BoundaryCut(-6)"));
}

// Each row spoils one property of an otherwise valid image, so the expected code can be traced to
// that property. Both setters go through the same table and must agree.
TEST_F(ImageMontage, ImageChecksTable)
{
    const tez_rect face{30, 25, 60, 55};
    struct Case {
        const char* name;
        void (*edit)(tez_image&);
        int num_objects;
        bool null_objects;
        tez_err expected;
    };
    // The valid image has a size of 384 * 80 = 30720 bytes and a stride of 384. One byte less is
    // already too short for the rows. The stride case gives 380, for which 30720 bytes would be
    // enough, so only a check of stride against width can refuse it.
    const Case cases[] = {
        {"no objects", [](tez_image&) {}, 0, false, tez_err_invalid_argument},
        {"null objects", [](tez_image&) {}, 1, true, tez_err_invalid_argument},
        {"null data", [](tez_image& i) { i.data = nullptr; }, 1, false, tez_err_invalid_argument},
        {"zero size", [](tez_image& i) { i.size = 0; }, 1, false, tez_err_invalid_argument},
        {"yuy2", [](tez_image& i) { i.format = tez_image_format_yuy2; }, 1, false, tez_err_not_supported},
        {"nv12", [](tez_image& i) { i.format = tez_image_format_nv12; }, 1, false, tez_err_not_supported},
        {"size short of the rows", [](tez_image& i) { i.size -= 1; }, 1, false, tez_err_invalid_argument},
        {"stride below the row", [](tez_image& i) { i.stride = 4 * i.width - 4; }, 1, false, tez_err_invalid_argument},
        {"no width", [](tez_image& i) { i.width = 0; }, 1, false, tez_err_invalid_argument},
        {"negative height", [](tez_image& i) { i.height = -2; }, 1, false, tez_err_invalid_argument},
    };
    for (const Case& k : cases) {
        for (int sub = 0; sub <= 1; ++sub) {
            // A new header for each pass, since the edit changes it in place; the pixels stay as
            // they are.
            tez_image img = (sub ? sub_ : main_).image();
            k.edit(img);
            LogCapture log;
            const tez_rect* objects = k.null_objects ? nullptr : &face;
            const tez_err err = sub ? tez_image_montage_set_sub_image(im_, &img, objects, k.num_objects)
                                    : tez_image_montage_set_main_image(im_, &img, objects, k.num_objects);
            EXPECT_EQ(err, k.expected) << k.name << (sub ? " (sub)" : " (main)");
            // Compares in both directions: the format message must appear for the unsupported
            // formats and must be absent for the other refusals.
            EXPECT_EQ(log.has_error("# Current version of Blender doesnt support this input image format"),
                      k.expected == tez_err_not_supported)
                << k.name;
        }
    }
    // A refused image leaves the handle without it.
    Rgba out(kW, kH);
    LogCapture log;
    EXPECT_EQ(run(out), tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("### No main image has been loaded."));
}

// Walks through the checks in the order a caller meets them: negative indices, missing main photo,
// missing second photo, then indices against the loaded face counts.
TEST_F(ImageMontage, RunChecksAndMessages)
{
    Rgba out(kW, kH);
    tez_image r = out.image();
    LogCapture log;
    // Nothing is loaded yet, so getting invalid_argument rather than invalid_status shows that
    // negative indices are refused before the images are looked for.
    EXPECT_EQ(tez_image_montage_run(im_, -1, 0, &r), tez_err_invalid_argument);
    EXPECT_EQ(tez_image_montage_run(im_, 0, -1, &r), tez_err_invalid_argument);

    log.clear();
    EXPECT_EQ(run(out), tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("### No main image has been loaded."));
    tez_image m = main_.image();
    const tez_rect face{30, 25, 60, 55};
    ASSERT_EQ(tez_image_montage_set_main_image(im_, &m, &face, 1), tez_success);
    log.clear();
    EXPECT_EQ(run(out), tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("### No sub image has been loaded."));

    ASSERT_EQ(load(), tez_success);
    log.clear();
    // With one face per photo only index 0 is valid, so 1 is the first value past the end. The log
    // is cleared between the two calls, otherwise the message of the first would satisfy the check
    // on the second.
    EXPECT_EQ(run(out, 1, 0), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("### Invalid index argument"));
    log.clear();
    EXPECT_EQ(run(out, 0, 1), tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("### Invalid index argument"));
    EXPECT_TRUE(log.has_error("@ tez_image_montage_run()"));

    // Reset drops the loaded photos, so the same run falls back to the code for a missing image.
    ASSERT_EQ(tez_image_montage_reset(im_), tez_success);
    EXPECT_EQ(run(out), tez_err_invalid_status);
}

TEST_F(ImageMontage, ResultWithoutPixelsIsZeroedThenASecondRunDelivers)
{
    // The texture's alpha lies between 200 and 231, so 17 marks this corner pixel; the alpha
    // comparison below then also covers a value that no other pixel has.
    main_.at(0, 0)[3] = 17;
    ASSERT_EQ(load(), tez_success);
    tez_image r;
    // Fills the header with a non-zero pattern so that the later comparison with zero proves the
    // failing run cleared it, not that it was empty from the start.
    std::memset(&r, 0x5A, sizeof r);
    r.data = nullptr;
    LogCapture log;
    EXPECT_EQ(tez_image_montage_run(im_, 0, 0, &r), tez_err_nomem);
    tez_image zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);

    Rgba out(kW, kH);
    tez_image o = out.image();
    // A wrong format on entry must be overwritten, which shows that the run treats this field as
    // output and does not refuse the block for it.
    o.format = tez_image_format_gray;
    o.rotation = 0;
    ASSERT_EQ(tez_image_montage_run(im_, 0, 0, &o), tez_success);
    EXPECT_EQ(o.format, tez_image_format_rgba32);
    EXPECT_EQ(o.width, kW);
    EXPECT_EQ(o.height, kH);
    EXPECT_EQ(o.stride, 4 * kW);
    EXPECT_EQ(o.size, uint32_t(4 * kW * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(out.at(x, y)[3], main_.at(x, y)[3]) << x << "," << y;
    // Something of the sub photo arrived inside the face, nothing outside the region.
    int changed_in_face = 0;
    // Counts the pixels of the inclusive 31 x 31 face whose colour differs, leaving alpha out.
    // More than 480 of the 961 must change; a full count is not required, since blended values may
    // equal the main photo's by chance.
    for (int y = 25; y <= 55; ++y)
        for (int x = 30; x <= 60; ++x) changed_in_face += std::memcmp(out.at(x, y), main_.at(x, y), 3) != 0;
    EXPECT_GT(changed_in_face, 31 * 31 / 2);
    // Compares 20 pixels from column 0 and 24 from column 72, that is columns 0..19 and 72..95.
    // The search region has to stay within columns 20..71 for this to hold.
    for (int y = 0; y < kH; ++y) {
        ASSERT_EQ(std::memcmp(out.at(0, y), main_.at(0, y), 4 * 20), 0);
        ASSERT_EQ(std::memcmp(out.at(72, y), main_.at(72, y), 4 * 24), 0);
    }
}

TEST_F(ImageMontage, KeepsTheMainRotationAndRefusesSmallResultBlocks)
{
    tez_image m = main_.image(), s = sub_.image();
    // The two rotations differ so that the 90 in the result can only be the main photo's.
    m.rotation = 90;
    s.rotation = 270;
    const tez_rect face{30, 25, 60, 55};
    ASSERT_EQ(tez_image_montage_set_main_image(im_, &m, &face, 1), tez_success);
    ASSERT_EQ(tez_image_montage_set_sub_image(im_, &s, &face, 1), tez_success);
    // A block that does not hold the main photo is refused, and untouched.
    Rgba small(kW, kH - 1);
    // One row short of the main photo, filled with a known byte, so that a partial write before
    // the refusal would show.
    std::memset(small.pixels.data(), 0x33, small.pixels.size());
    tez_image r = small.image();
    LogCapture log;
    EXPECT_EQ(tez_image_montage_run(im_, 0, 0, &r), tez_err_invalid_argument);
    EXPECT_EQ(r.height, kH - 1);
    for (uint8_t b : small.pixels) ASSERT_EQ(b, 0x33);
    Rgba out(kW, kH);
    tez_image o = out.image();
    ASSERT_EQ(tez_image_montage_run(im_, 0, 0, &o), tez_success);
    EXPECT_EQ(o.rotation, 90);
}

TEST_F(ImageMontage, SecondShotOfAnotherSizeIsResizedToTheMainRegion)
{
    // The same smooth scene at full and at half size: the half-size face,
    // resized to the main region, lands where the main face was.
    const auto scene = [](int w, int h, double scale) {
        // Samples one continuous function in full-size coordinates: at scale 0.5, pixel (15, 12)
        // takes the value of (30, 24). The two photos therefore show the same content at matching
        // places.
        Rgba im(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = x / scale, v = y / scale;
                uint8_t* p = im.at(x, y);
                p[0] = uint8_t(100 + 60 * std::sin(u / 9.0) * std::cos(v / 11.0));
                p[1] = uint8_t(60 + u + v / 2);
                p[2] = uint8_t(128 + 50 * std::sin((u + v) / 13.0));
                p[3] = 255;
            }
        return im;
    };
    main_ = scene(kW, kH, 1.0);
    // Six levels brighter; the scene's values stay far enough below 255 that the shift is not
    // clamped and remains uniform.
    sub_ = montage_test::shifted_colour(scene(kW / 2, kH / 2, 0.5), 6);
    ASSERT_EQ(load({30, 24, 61, 55}, {15, 12, 30, 27}), tez_success);
    Rgba out(kW, kH);
    ASSERT_EQ(run(out), tez_success);
    long error = 0;
    for (int y = 24; y <= 55; ++y)
        for (int x = 30; x <= 61; ++x)
            for (int k = 0; k < 3; ++k) error += std::abs(out.at(x, y)[k] - main_.at(x, y)[k]);
    // Mean difference per channel over the 32 x 32 face. Copying the second shot without colour
    // correction would leave about 6, so a limit of 3 needs both the right placement and a blend
    // that takes out most of the shift.
    EXPECT_LT(double(error) / (32 * 32 * 3), 3.0);
}

// Setting the photo accepts these faces; they are judged only in the run. A box that is inverted
// or wholly outside gives invalid_argument, while one whose region leaves no room for a cut gives
// invalid_status.
TEST_F(ImageMontage, FacesThatLeaveNoRegionAreRefused)
{
    struct Case {
        const char* name;
        tez_rect main_face;
        tez_err expected;
    };
    // Left and top are stricter than right and bottom: a face at column 0 sits on its clipped
    // region's edge and fails, while one ending at column 95 and row 79 succeeds. A single pixel
    // has a size of 40 - 40 = 0, and a percentage of 0 adds no margin, so it lies on its region's
    // edge too.
    const Case cases[] = {
        {"inverted columns", {60, 25, 30, 55}, tez_err_invalid_argument},
        {"inverted rows", {30, 55, 60, 25}, tez_err_invalid_argument},
        {"right of the photo", {kW + 5, 25, kW + 40, 55}, tez_err_invalid_argument},
        {"below the photo", {30, kH, 60, kH + 30}, tez_err_invalid_argument},
        {"on the left border", {0, 25, 30, 55}, tez_err_invalid_status},
        {"on the top border", {30, 0, 60, 30}, tez_err_invalid_status},
        {"past the left border", {-10, 25, 30, 55}, tez_err_invalid_status},
        {"on the right and bottom borders", {60, 45, kW - 1, kH - 1}, tez_success},
        {"past the right and bottom borders", {60, 45, kW + 20, kH + 20}, tez_success},
        {"one pixel", {40, 40, 40, 40}, tez_err_invalid_status},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(load(k.main_face), tez_success) << k.name;
        Rgba out(kW, kH);
        LogCapture log;
        EXPECT_EQ(run(out), k.expected) << k.name;
    }
}

TEST_F(ImageMontage, HugeAndNegativeMarginsAreHeldInRange)
{
    ASSERT_EQ(load(), tez_success);
    Rgba out(kW, kH);
    LogCapture log;
    // The extremes of int would overflow if multiplied by the face size unchecked. The smallest is
    // written as a subtraction because 2147483648 does not fit an int before the sign is applied.
    for (int margin : {2147483647, 1000, -2147483647 - 1, -60}) {
        tez_image_montage_parameters p{margin};
        ASSERT_EQ(tez_image_montage_set_parameters(im_, &p), tez_success);
        const tez_err err = run(out);
        // Large margins take the whole photo; negative ones shrink the region
        // until nothing is left or the face sits on its edge.
        if (margin > 0)
            EXPECT_EQ(err, tez_success) << margin;
        else
            EXPECT_NE(err, tez_success) << margin;
    }
}

}  // namespace

namespace {

// Random photos, faces (inverted, partly outside, overlapping), margins and
// indices: every run either delivers the main photo's geometry with its alpha
// or fails with one of the documented codes, and never reads or writes past a
// block (the sanitizer build watches).
TEST(ImageMontageFuzz, RandomFacesAndMarginsStayInBounds)
{
    // A fixed seed makes a failing trial repeatable. The state wraps modulo 2^32, and the low 8
    // bits are dropped because they repeat after short periods in such a generator. The result is
    // in 0..n-1, so n must be positive.
    uint32_t state = 2024;
    const auto next = [&](int n) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(n));
    };
    // The corner starts up to 10 pixels before the photo or up to 9 past its last index plus one,
    // and the extent runs from -4 to w - 5 or h - 5, so some boxes are inverted and some reach
    // outside.
    const auto random_face = [&](int w, int h) {
        const int l = next(w + 20) - 10, t = next(h + 20) - 10;
        return tez_rect{l, t, l + next(w) - 4, t + next(h) - 4};
    };
    // One handle serves all 300 trials, so photos of changing size and face lists of changing
    // length replace each other in it, as in long use.
    tez_image_montage* im = nullptr;
    ASSERT_EQ(tez_image_montage_create(nullptr, &im), tez_success);
    LogCapture log;
    int delivered = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int w = 8 + next(90), h = 8 + next(90), w2 = 8 + next(90), h2 = 8 + next(90);
        Rgba main = textured(w, h, 100 + trial), sub = textured(w2, h2, 500 + trial);
        std::vector<tez_rect> mf(1 + next(3)), sf(1 + next(3));
        for (auto& f : mf) f = random_face(w, h);
        for (auto& f : sf) f = random_face(w2, h2);
        // Margins from -10 to 109 percent, so regions shrink below the face as well as grow past
        // the photo.
        tez_image_montage_parameters p{next(120) - 10};
        ASSERT_EQ(tez_image_montage_set_parameters(im, &p), tez_success);
        tez_image m = main.image(), s = sub.image();
        ASSERT_EQ(tez_image_montage_set_main_image(im, &m, mf.data(), int(mf.size())), tez_success);
        ASSERT_EQ(tez_image_montage_set_sub_image(im, &s, sf.data(), int(sf.size())), tez_success);
        Rgba out(w, h);
        tez_image r = out.image();
        // The main index may equal the face count, one past the end, which has to be refused; the
        // second index stays valid.
        const tez_err err = tez_image_montage_run(im, next(int(mf.size()) + 1), next(int(sf.size())), &r);
        if (err == tez_success) {
            ++delivered;
            ASSERT_EQ(r.width, w);
            ASSERT_EQ(r.height, h);
            for (size_t i = 3; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i], main.pixels[i]);
        } else {
            // The block has pixels and the photos are well formed, so neither nomem nor
            // not_supported is acceptable here.
            ASSERT_TRUE(err == tez_err_invalid_argument || err == tez_err_invalid_status) << err;
        }
        log.clear();
    }
    tez_image_montage_destroy(im);
    // Guards against a run that refuses everything, which would pass the checks in the loop
    // without testing the blend.
    EXPECT_GT(delivered, 20);
}

}  // namespace
