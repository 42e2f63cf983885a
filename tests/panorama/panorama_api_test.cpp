#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/tez_internal.h"
#include "panorama/panorama_class.h"
#include "pano_test_scenes.h"
#include "test_util.h"

namespace {

using pano_test::spots;

// A frame of the spot scene moved by (sx, sy), gray or NV12.
struct Frame {
    std::vector<uint8_t> pixels;
    tez_image image{};
    Frame(int w, int h, int sx, int sy, int format = tez_image_format_nv12)
        : pixels(static_cast<size_t>(w) * h * (format == tez_image_format_gray ? 2 : 3) / 2, 128)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = spots(x + sx, y + sy);
        image = {pixels.data(), static_cast<uint32_t>(pixels.size()), w, h, format, w, 0};
    }
};

struct Handle {
    tez_panorama* h = nullptr;
    explicit Handle(const tez_config* config = nullptr) { EXPECT_EQ(tez_panorama_create(config, &h), tez_success); }
    ~Handle() { tez_panorama_destroy(h); }
};

tez_err set_ratio(tez_panorama* h, int ratio, int direction = 0)
{
    tez_panorama_parameters p{ratio, direction};
    return tez_panorama_set_parameters(h, &p);
}

// The ratio's range and rounding are in the engines' suite.
TEST(PanoramaApi, ParametersChangeOnlyBeforeTheFirstFrame)
{
    Handle handle;
    tez_panorama_parameters p{};
    ASSERT_EQ(set_ratio(handle.h, 60, PANO_DIR_RIGHT), tez_success);
    ASSERT_EQ(tez_panorama_get_parameters(handle.h, &p), tez_success);
    EXPECT_EQ(p.overlapping_ratio, 60);
    EXPECT_EQ(p.direction, PANO_DIR_RIGHT);

    // Ratio 60 allows 8 images; the frame after them is out of bound.
    for (int k = 0; k < 8; ++k) {
        Frame f(320, 96, k * 128, 0);
        ASSERT_EQ(tez_panorama_stitch_one_image(handle.h, &f.image, nullptr), tez_success) << k;
    }
    Frame extra(320, 96, 8 * 128, 0);
    EXPECT_EQ(tez_panorama_stitch_one_image(handle.h, &extra.image, nullptr), tez_err_out_of_bound);
    EXPECT_EQ(set_ratio(handle.h, 70), tez_err_invalid_status);
}

TEST(PanoramaApi, DetectionNeedsAStartedCaptureAndCountsUpToNine)
{
    Handle handle;
    Frame first(320, 180, 0, 0);
    tez_point offset{};
    int32_t direction = -1;
    EXPECT_EQ(tez_panorama_detect_frame_to_stitch(handle.h, &first.image, &offset, &direction), tez_err_invalid_status);
    // A second frame before any direction is known.
    ASSERT_EQ(tez_panorama_stitch_one_image(handle.h, &first.image, nullptr), tez_success);
    EXPECT_EQ(tez_panorama_stitch_one_image(handle.h, &first.image, nullptr), tez_err_invalid_status);

    Frame nv21(320, 180, 0, 0, tez_image_format_nv21);
    EXPECT_EQ(tez_panorama_detect_frame_to_stitch(handle.h, &nv21.image, &offset, &direction), tez_err_not_supported);
    Frame truncated(320, 180, 0, 0);
    truncated.image.size = 320 * 180;  // no room for the chroma plane
    EXPECT_EQ(tez_panorama_detect_frame_to_stitch(handle.h, &truncated.image, &offset, &direction),
              tez_err_invalid_argument);

    // Gray previews panning right 3 pixels at a time: a capture every 31
    // (beyond 96 - 6 pixels).
    std::vector<int32_t> numbers;
    for (int i = 1; i <= 31 * 11; ++i) {
        Frame v(320, 180, 3 * i, 0, tez_image_format_gray);
        const int32_t r = tez_panorama_detect_frame_to_stitch(handle.h, &v.image, &offset, &direction);
        ASSERT_GE(r, 0);
        if (i % 31 == 0) numbers.push_back(r);
        else ASSERT_EQ(r, 0) << i;
    }
    EXPECT_EQ(direction, PANO_DIR_RIGHT);
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}));
}

// The class's default offset of a frame stitched without one.
struct ClassProbe : panorama_t {
    using panorama_t::panorama_t;
    const panorama_engine_t* e() const { return engine; }
};

TEST(PanoramaApi, DefaultOffsetFollowsTheOverlap)
{
    tez_config config;
    tez_panorama_get_default_config(&config);
    ClassProbe probe(&config);
    ASSERT_TRUE(probe.has_engine());
    panorama_param_block_t p{0, 10, 70, PANO_DIR_RIGHT};
    ASSERT_EQ(probe.set_parameters(&p), tez_success);
    Frame a(1920, 32, 0, 0), b(1920, 32, 576, 0);
    ASSERT_EQ(probe.stitch_one_image(&a.image, nullptr), tez_success);
    ASSERT_EQ(probe.stitch_one_image(&b.image, nullptr), tez_success);
    EXPECT_EQ(probe.e()->frame_offsets[1].x, 576);
    EXPECT_EQ(probe.e()->frame_offsets[1].y, 0);
}

TEST(PanoramaApi, CapturedFramesMustBeNv12)
{
    for (int format : {tez_image_format_gray, tez_image_format_nv21, tez_image_format_rgba32}) {
        Handle handle;
        Frame f(320, 240, 0, 0, format == tez_image_format_rgba32 ? tez_image_format_gray : format);
        if (format == tez_image_format_rgba32) f.image = {f.pixels.data(), 320u * 60 * 4, 80, 60, format, 320, 0};
        EXPECT_EQ(tez_panorama_stitch_one_image(handle.h, &f.image, nullptr), tez_err_not_supported) << format;
        // The engine counted the refused frame, the class did not: the next
        // one is refused as well, until a reset.
        Frame good(320, 240, 0, 0);
        EXPECT_EQ(tez_panorama_stitch_one_image(handle.h, &good.image, nullptr),
                  format == tez_image_format_gray ? tez_err_invalid_status : tez_success)
            << format;
    }
}

// A whole capture of real scene crops through the interface, then a reset
// before the next one.
TEST(PanoramaApi, RealCaptureRunsAndResets)
{
    const std::string rel = "panorama/Xue-Mountain-Enterance/DSC_0180.jpg";
    TEZ_NEED_DATA(rel);
    tez_image scene{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &scene));
    Handle handle;
    ASSERT_EQ(set_ratio(handle.h, 70, PANO_DIR_RIGHT), tez_success);
    const int w = 320, h = 240, step = 96;
    for (int k = 0; k < 3; ++k) {
        Frame f(w, h, 0, 0);
        for (int y = 0; y < h; ++y) std::memcpy(&f.pixels[y * w], scene.data + (y + 200) * scene.stride + k * step, w);
        const tez_point offset{step, 0};
        ASSERT_EQ(tez_panorama_stitch_one_image(handle.h, &f.image, k ? &offset : nullptr), tez_success) << k;
    }
    tez_image_destroy(&scene);
    tez_image out{};
    ASSERT_EQ(tez_panorama_run(handle.h, &out), tez_success);
    EXPECT_EQ(out.format, tez_image_format_nv12);
    EXPECT_GT(out.width, w + step);
    EXPECT_EQ(out.stride, out.width);
    EXPECT_TRUE(tez_image_is_readable(&out));
    EXPECT_EQ(tez_panorama_run(handle.h, &out), tez_err_invalid_status);  // the capture is over
    ASSERT_EQ(tez_panorama_reset(handle.h), tez_success);
}

// A capture driven by detection on both paths: 320 x 240 crops of a real
// scene panning right 8 pixels a frame, each preview frame offered to
// detection and the frames it asks for stitched with its offset. Frames with
// padded rows of any value give the packed frames' captures and panorama.
TEST(PanoramaApi, PaddedRowsCaptureAsPackedOnes)
{
    const std::string rel = "panorama/Xue-Mountain-Enterance/DSC_0180.jpg";
    TEZ_NEED_DATA(rel);
    tez_image scene{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &scene));
    struct Capture {
        std::vector<int> taken;
        std::vector<uint8_t> panorama;
        int width = 0, height = 0;
    };
    auto capture = [&](const tez_config* config, int pad, uint8_t fill) {
        Capture c;
        Handle handle(config);
        for (int k = 0; k * 8 + 320 <= scene.width; ++k) {
            Frame f(320, 240, 0, 0);
            for (int y = 0; y < 240; ++y) std::memcpy(&f.pixels[y * 320], scene.data + (y + 300) * scene.stride + 8 * k, 320);
            const tez_test::PaddedImage frame(f.image, pad, fill);
            tez_point offset{0, 0};
            int32_t direction = 0;
            // Detection waits for the first shot: the engine is not capturing yet.
            if (k == 0) {
                EXPECT_EQ(tez_panorama_detect_frame_to_stitch(handle.h, &frame.image, &offset, &direction),
                          tez_err_invalid_status);
            }
            const int32_t n = k == 0 ? 1 : tez_panorama_detect_frame_to_stitch(handle.h, &frame.image, &offset, &direction);
            EXPECT_GE(n, 0) << k;
            if (n <= 0) continue;
            EXPECT_EQ(tez_panorama_stitch_one_image(handle.h, &frame.image, k ? &offset : nullptr), tez_success) << k;
            c.taken.push_back(k);
        }
        tez_image out{};
        EXPECT_EQ(tez_panorama_run(handle.h, &out), tez_success);
        // The whole block, beyond the planes too: none of it is undefined.
        EXPECT_TRUE(tez_image_is_readable(&out));
        if (out.data) c.panorama.assign(out.data, out.data + out.size), c.width = out.width, c.height = out.height;
        return c;
    };
    tez_config gpu;
    ASSERT_EQ(tez_panorama_get_default_config(&gpu), tez_success);
    gpu.gpu_requested = 1;
    for (const tez_config* config : {(const tez_config*)nullptr, (const tez_config*)&gpu}) {
        SCOPED_TRACE(config ? "gpu" : "cpu");
        const Capture want = capture(config, 0, 0);
        EXPECT_GE(want.taken.size(), 3u);
        EXPECT_GT(want.width, 320 + 2 * 90);
        for (uint8_t fill : {0, 255}) {
            const Capture got = capture(config, 24, fill);
            EXPECT_EQ(got.taken, want.taken) << int(fill);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(got.panorama == want.panorama) << int(fill);
        }
    }
    tez_image_destroy(&scene);
}

TEST(PanoramaApi, ResetOfAFinishedCaptureBeforeRunFailsAndLeavesItCancelled)
{
    Handle handle;
    ASSERT_EQ(set_ratio(handle.h, 70, PANO_DIR_RIGHT), tez_success);
    for (int k = 0; k < 2; ++k) {
        Frame f(320, 96, k * 96, 0);
        ASSERT_EQ(tez_panorama_stitch_one_image(handle.h, &f.image, nullptr), tez_success);
    }
    // Previews keep the engine capturing until max_images frames are in; a
    // finished capture waits for its synthesis.
    tez_image out{};
    Frame preview(320, 96, 0, 0);
    tez_point offset;
    for (int k = 2; k < 10; ++k) {
        Frame f(320, 96, k * 96, 0);
        ASSERT_EQ(tez_panorama_stitch_one_image(handle.h, &f.image, nullptr), tez_success) << k;
    }
    ASSERT_EQ(tez_panorama_detect_frame_to_stitch(handle.h, &preview.image, &offset, nullptr), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tez_panorama_reset(handle.h), tez_err_invalid_status);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(tez_panorama_run(handle.h, &out), tez_err_invalid_status);
    EXPECT_EQ(tez_panorama_reset(handle.h), tez_success);
}

}  // namespace
