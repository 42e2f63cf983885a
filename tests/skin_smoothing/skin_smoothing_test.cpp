// Public skin smoothing interface: strength 0, run checks, real photos (the
// life cycle and the strength's range are in the engines' suite).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skin_smoothing/skin_detector.h"
#include "skin_test_util.h"
#include "test_util.h"

namespace {

using skin_test::Frame;

// Runs skin smoothing through its public handle: create, set the strength, run on a frame, then
// compare the output bytes with the input or with another run. A Handle owns one engine for its
// scope, so a fresh one starts at the default strength with no earlier frames behind it. Two tests
// repeat their checks with a null config and with one that requests the GPU, as both paths keep
// the same rules there. Refusals are checked by error code and, where it matters, by logged text
// and untouched output. The last test rebuilds the skin map with the detector to judge a photo.
struct Handle {
    tez_skin_smoothing* h = nullptr;
    explicit Handle(const tez_config* config = nullptr)
    {
        // The fatal ASSERT macros of gtest cannot be used in a constructor, so a failed create is
        // recorded and the test carries on.
        EXPECT_EQ(tez_skin_smoothing_create(config, &h), tez_success);
    }
    ~Handle() { tez_skin_smoothing_destroy(h); }
    int32_t strength()
    {
        // Starts at -1, so a getter that reports success without writing is noticed.
        tez_skin_smoothing_parameters p{-1};
        EXPECT_EQ(tez_skin_smoothing_get_parameters(h, &p), tez_success);
        return p.strength;
    }
    tez_err set_strength(int32_t s)
    {
        const tez_skin_smoothing_parameters p{s};
        return tez_skin_smoothing_set_parameters(h, &p);
    }
};

// A skin-coloured, gently noisy RGBA32 frame.
Frame skin_frame(int w, int h, int format = tez_image_format_rgba32)
{
    Frame f(w, h, format);
    // The noise is written first and the base colours are added to it in place; 214 + 12 = 226
    // stays below 255, so no channel wraps.
    skin_test::fill_noise(&f.pixels, 99, 0, 12);
    if (format == tez_image_format_rgba32) {
        for (size_t i = 0; i < f.pixels.size(); i += 4) {
            f.pixels[i] = uint8_t(214 + f.pixels[i]), f.pixels[i + 1] = uint8_t(160 + f.pixels[i + 1]);
            // Alpha follows the pixel index, so alpha taken from a neighbouring pixel shows up as
            // a difference.
            f.pixels[i + 2] = uint8_t(130 + f.pixels[i + 2]), f.pixels[i + 3] = uint8_t(i / 4 % 251);
        }
    } else {
        const size_t luma = size_t(w) * h;
        // Luma gets the noise; chroma is flat, with U = 108 on even and V = 152 on odd bytes after
        // the luma plane. This counts on packed rows.
        for (size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = uint8_t(i < luma ? 170 + f.pixels[i] : (i - luma) % 2 ? 152 : 108);
    }
    return f;
}

// The strength's range is in the engines' suite.
TEST(SkinSmoothingParameters, StrengthZeroCopiesEveryFormat)
{
    tez_test::LogCapture log;
    Handle e;
    ASSERT_EQ(e.set_strength(0), tez_success);
    EXPECT_EQ(e.strength(), 0);
    // Strength 0 copies any format, even those the filter refuses.
    for (int format : {tez_image_format_nv12, tez_image_format_yv12, tez_image_format_gray, tez_image_format_rgba32,
                       tez_image_format_nv21}) {
        Frame in(40, 30, format), out(40, 30, format);
        skin_test::fill_noise(&in.pixels, uint32_t(format + 1));
        ASSERT_EQ(tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &out.image), tez_success) << format;
        EXPECT_EQ(out.pixels, in.pixels) << format;
    }
}

TEST(SkinSmoothingRun, ArgumentAndImageErrorsTable)
{
    tez_test::LogCapture log;
    Handle e;
    Frame in = skin_frame(64, 48);
    // Left, top, right, bottom. Right and bottom are the coordinates of an edge inside the frame:
    // 64 and 48 are already refused for a 64 x 48 frame.
    const tez_rect good{4, 4, 40, 30};
    struct Case {
        const char* name;
        int32_t num_rois;
        bool pass_rects;
        tez_rect rect;
        // Damages one property of an otherwise valid pair; null leaves the images alone. The
        // short-size case shortens both images, so that they still agree and the geometry is what
        // gives the error.
        void (*spoil)(tez_image* in, tez_image* out);
    } cases[] = {
        {"two rects, none given", 2, false, good, nullptr},
        {"no rects, pointer given", 0, true, good, nullptr},
        {"negative count", -1, true, good, nullptr},
        {"right equal to width", 1, true, {0, 0, 64, 30}, nullptr},
        {"bottom equal to height", 1, true, {0, 0, 40, 48}, nullptr},
        {"negative left", 1, true, {-2, 0, 40, 30}, nullptr},
        {"reversed rect", 1, true, {40, 4, 4, 30}, nullptr},
        {"other stride", 1, true, good, [](tez_image*, tez_image* out) { out->stride += 4; }},
        {"other format", 1, true, good, [](tez_image*, tez_image* out) { out->format = tez_image_format_gray; }},
        {"other rotation", 1, true, good, [](tez_image*, tez_image* out) { out->rotation = 90; }},
        {"other size", 1, true, good, [](tez_image*, tez_image* out) { out->size -= 1; }},
        {"result on the input block", 1, true, good, [](tez_image* in, tez_image* out) { out->data = in->data; }},
        {"size short of the geometry", 1, true, good,
         [](tez_image* in, tez_image* out) { in->size -= 4, out->size -= 4; }},
        {"null pixels", 1, true, good, [](tez_image* in, tez_image*) { in->data = nullptr; }},
    };
    for (const Case& c : cases) {
        // Fresh copies per case, so one case's damage does not reach the next.
        Frame input = in, out(64, 48, tez_image_format_rgba32);
        if (c.spoil) c.spoil(&input.image, &out.image);
        const std::vector<uint8_t> before = out.pixels;
        EXPECT_EQ(tez_skin_smoothing_run(e.h, &input.image, c.num_rois, c.pass_rects ? &c.rect : nullptr, &out.image),
                  tez_err_invalid_argument)
            << c.name;
        EXPECT_EQ(out.pixels, before) << c.name;
    }
    Frame out(64, 48, tez_image_format_rgba32);
    EXPECT_EQ(tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &in.image), tez_err_invalid_argument);
    // The handle stays usable.
    EXPECT_EQ(tez_skin_smoothing_run(e.h, &in.image, 1, &good, &out.image), tez_success);
}

TEST(SkinSmoothingRun, UnsupportedFormatsAndTinyFrames)
{
    tez_test::LogCapture log;
    Handle e;
    for (int format : {tez_image_format_yv12, tez_image_format_nv21, tez_image_format_gray}) {
        Frame in(64, 48, format), out(64, 48, format);
        EXPECT_EQ(tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &out.image), tez_err_not_supported) << format;
    }
    std::vector<uint8_t> yuy2(64 * 48 * 2), yuy2_out(yuy2.size());
    // YUY2 takes 2 bytes per pixel, hence the stride of 128 for 64 pixels.
    tez_image in{yuy2.data(), uint32_t(yuy2.size()), 64, 48, tez_image_format_yuy2, 128, 0}, out = in;
    out.data = yuy2_out.data();
    EXPECT_EQ(tez_skin_smoothing_run(e.h, &in, 0, nullptr, &out), tez_err_not_supported);
    in.format = out.format = 9;  // no such format
    EXPECT_EQ(tez_skin_smoothing_run(e.h, &in, 0, nullptr, &out), tez_err_not_supported);
    // The expected text is the source of the call itself, cast and spaces included, so an edit to
    // that call has to be repeated here.
    EXPECT_TRUE(log.has_error("skin_detector_detect_skin(this->skin_detector, (int32_t)sqrt(sigma_s*2), input_image)"));
    // 20 x 20: radius 0, refused by the detector.
    for (int format : {tez_image_format_nv12, tez_image_format_rgba32}) {
        // The radius is the whole part of sqrt(2 * 20 * 0.01953125) = 0.88, which is 0.
        Frame small(20, 20, format), small_out(20, 20, format);
        EXPECT_EQ(tez_skin_smoothing_run(e.h, &small.image, 0, nullptr, &small_out.image), tez_err_invalid_argument)
            << format;
    }
}

// One smallest frame for both paths: 4 pixels on each side and 26 on the
// longer one; below it tez_err_invalid_argument, logged by the run, and
// nothing written. Strength 0 still copies any frame.
TEST(SkinSmoothingRun, BothPathsRefuseFramesBelowTheSameMinimum)
{
    tez_config gpu;
    ASSERT_EQ(tez_skin_smoothing_get_default_config(&gpu), tez_success);
    gpu.gpu_requested = 1;
    struct Case {
        int w, h;
        bool smoothed;
    };
    // The limit of 26 follows from the detector radius: sqrt(2 * 26 * 0.01953125) is 1.008 and
    // gives 1, while a side of 25 gives 0.988 and so 0. 27 x 3 passes that limit and fails on its
    // short side.
    const Case cases[] = {{2, 2, false},  {4, 4, false},   {24, 24, false}, {26, 2, false},  {2, 26, false},
                          {64, 2, false}, {26, 4, true},   {4, 26, true},   {26, 26, true},  {1000, 4, true},
                          {25, 25, false}, {27, 3, false}, {27, 4, true}};
    for (const tez_config* config : {(const tez_config*)nullptr, (const tez_config*)&gpu}) {
        for (int format : {tez_image_format_nv12, tez_image_format_rgba32}) {
            for (const Case& c : cases) {
                // The low bit of w | h is set when either side is odd; those sizes run as RGBA32
                // alone.
                if (format == tez_image_format_nv12 && ((c.w | c.h) & 1)) continue;
                SCOPED_TRACE(std::string(config ? "gpu " : "cpu ") + std::to_string(format) + " " +
                             std::to_string(c.w) + "x" + std::to_string(c.h));
                // A new handle per case, since the refused ones end with the strength set to 0.
                Handle e(config);
                // 0x77 marks the output, so a refused run that wrote other values shows below.
                Frame in = skin_frame(c.w, c.h, format), out(c.w, c.h, format, 0, 0x77);
                // Opened after the handle is created, so the text found comes from the run.
                tez_test::LogCapture log;
                const tez_err err = tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &out.image);
                if (c.smoothed) {
                    EXPECT_EQ(err, tez_success);
                    continue;
                }
                EXPECT_EQ(err, tez_err_invalid_argument);
                EXPECT_TRUE(log.has_error(config ? "@ skin_smoothing_krd_t::run()" : "@ skin_smoothing_t::run()"));
                EXPECT_EQ(out.pixels, std::vector<uint8_t>(out.pixels.size(), 0x77));
                ASSERT_EQ(e.set_strength(0), tez_success);
                EXPECT_EQ(tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &out.image), tez_success);
                EXPECT_EQ(out.pixels, in.pixels);
            }
        }
    }
}

TEST(SkinSmoothingRun, SmoothsSkinKeepsAlphaAndResetsBetweenFrames)
{
    Handle e;
    ASSERT_EQ(e.set_strength(10), tez_success);
    for (int format : {tez_image_format_rgba32, tez_image_format_nv12}) {
        Frame in = skin_frame(96, 64, format), out(96, 64, format);
        ASSERT_EQ(tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &out.image), tez_success);
        // The frame is skin-coloured throughout, so an unchanged result means that nothing was
        // smoothed.
        EXPECT_NE(out.pixels, in.pixels) << format;
        if (format == tez_image_format_rgba32) {
            for (size_t i = 3; i < in.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i], in.pixels[i]);
        }
        // A region leaves everything outside it as it was.
        Frame out2(96, 64, format);
        const tez_rect rect{10, 8, 50, 40};
        ASSERT_EQ(tez_skin_smoothing_run(e.h, &in.image, 1, &rect, &out2.image), tez_success);
        for (int y = 0; y < 64; ++y) {
            // Row 40, the rect's bottom, counts as outside. The loop covers 64 rows, so for NV12
            // it checks luma and leaves chroma out.
            if (y < 8 || y >= 40) {
                ASSERT_EQ(std::memcmp(out2.row(y), in.row(y), size_t(in.image.stride)), 0) << y;
            }
        }
        // After a reset the same frame has to repeat the first result exactly, so nothing from the
        // region run may carry over.
        ASSERT_EQ(tez_skin_smoothing_reset(e.h), tez_success);
        Frame out3(96, 64, format);
        ASSERT_EQ(tez_skin_smoothing_run(e.h, &in.image, 0, nullptr, &out3.image), tez_success);
        EXPECT_EQ(out3.pixels, out.pixels);
    }
}

// Padded rows of any value smooth as packed ones on both paths, for the whole
// frame and for a region against the right edge.
TEST(SkinSmoothingRun, PaddedRowsSmoothAsPackedOnes)
{
    tez_config gpu;
    ASSERT_EQ(tez_skin_smoothing_get_default_config(&gpu), tez_success);
    gpu.gpu_requested = 1;
    // 95 is the largest right edge in a 96-pixel frame, so the region ends where the padding
    // begins.
    const tez_rect edge{40, 10, 95, 50};
    for (const tez_config* config : {(const tez_config*)nullptr, (const tez_config*)&gpu}) {
        for (int format : {tez_image_format_rgba32, tez_image_format_nv12}) {
            for (int rois : {0, 1}) {
                SCOPED_TRACE(std::string(config ? "gpu" : "cpu") + " format " + std::to_string(format) +
                             (rois ? " edge region" : " whole frame"));
                Handle e(config);
                ASSERT_EQ(e.set_strength(8), tez_success);
                Frame in = skin_frame(96, 64, format), out(96, 64, format);
                ASSERT_EQ(tez_skin_smoothing_run(e.h, &in.image, rois, rois ? &edge : nullptr, &out.image),
                          tez_success);
                // Two padding values, because a filter that read into the padding could agree with
                // the packed result for one of them by chance.
                for (uint8_t fill : {0, 255}) {
                    // 20 extra bytes per row on both images, which keeps their strides equal as
                    // the run requires.
                    tez_test::PaddedImage padded(in.image, 20, fill), padded_out(out.image, 20, 0);
                    ASSERT_EQ(tez_skin_smoothing_run(e.h, &padded.image, rois, rois ? &edge : nullptr,
                                                     &padded_out.image),
                              tez_success);
                    // Dividing by the stride counts chroma rows too: 96 x 64 NV12 is 9216 / 96 =
                    // 96 rows.
                    const size_t row = size_t(out.image.stride), rows = out.pixels.size() / row;
                    for (size_t r = 0; r < rows; ++r) {
                        const uint8_t* got = padded_out.image.data + r * padded_out.image.stride;
                        ASSERT_EQ(std::memcmp(got, out.pixels.data() + r * row, row), 0) << r << " " << int(fill);
                    }
                }
            }
        }
    }
}

// A colour portrait: skin changes, and every pixel whose skin value is 0 keeps its bytes.
TEST(SkinSmoothingRealImage, EssexPortraitSmoothsSkinOnly)
{
    const std::string photo_file = "identities/essex/faces94/female/9336923/9336923.1.jpg";
    TEZ_NEED_DATA(photo_file);
    const std::string path = tez_test::data_dir() + "/" + photo_file;
    tez_test::OwnedImage photo;
    ASSERT_TRUE(tez_test::load_image(path, tez_image_format_rgba32, photo.get()));
    const tez_image& in = photo.image;
    std::vector<uint8_t> result(in.size);
    // Takes over the input's size, stride and format; the block is then replaced, as sharing it is
    // refused.
    tez_image out = in;
    out.data = result.data();
    Handle e;
    ASSERT_EQ(e.set_strength(10), tez_success);
    ASSERT_EQ(tez_skin_smoothing_run(e.h, &in, 0, nullptr, &out), tez_success);

    tez_config config{};
    skin_detector_t* detector = skin_detector_create(&config);
    // Has to match the radius the run derives, or the map below is not the one it smoothed with. A
    // longer side of 200 gives 3.90625, then sqrt(7.8125), about 2.8, and radius 2.
    const float sigma_s = float(std::max(in.width, in.height)) * 0.01953125f;
    ASSERT_EQ(skin_detector_detect_skin(detector, int32_t(std::sqrt(2 * sigma_s)), &in), tez_success);
    const tez_image& map = skin_detector_get_result(detector)->skin_map;
    int64_t skin = 0, changed_skin = 0, still = 0;
    // Rounded down to even: the last column or row of an odd size counts as weight 0 and must stay
    // unchanged.
    const int32_t vw = in.width & ~1, vh = in.height & ~1;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const size_t i = size_t(y) * in.stride + 4 * size_t(x);
            const bool changed = std::memcmp(&in.data[i], &result[i], 4) != 0;
            const uint8_t s = x < vw && y < vh ? map.data[size_t(y) * map.stride + x] : 0;
            if (s == 0) {
                ASSERT_FALSE(changed) << x << "," << y;
                ++still;
            } else if (s >= 96) {
                // Weights from 1 to 95 are counted on neither side, as a weak blend can round back
                // to the same bytes.
                ++skin;
                changed_skin += changed;
            }
        }
    // map refers to the detector's storage, so this has to follow the loop.
    skin_detector_destroy(detector);
    EXPECT_GT(skin, int64_t(in.width) * in.height / 20);  // a face fills a good part of the frame
    EXPECT_GT(still, int64_t(in.width) * in.height / 10);  // so does the background
    // More than half is asked for, not the whole, since a pixel in an even patch can smooth to its
    // own value.
    EXPECT_GT(changed_skin * 2, skin);
}

}  // namespace
