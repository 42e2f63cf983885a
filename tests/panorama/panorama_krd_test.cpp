// The GPU panorama engine and class on the CPU runtime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/tez_internal.h"
#include "panorama/panorama_krd_engine.h"
#include "pano_test_scenes.h"
#include "test_util.h"

namespace {

// An NV12 frame of a gray scene crop (or of the spot scene), chroma 128.
struct Frame {
    std::vector<uint8_t> pixels;
    tez_image image{};
    Frame(int w, int h) : pixels(static_cast<size_t>(w) * h * 3 / 2, 128)
    {
        image = {pixels.data(), static_cast<uint32_t>(pixels.size()), w, h, tez_image_format_nv12, w, 0};
    }
    void crop(const tez_image& scene, int x0, int y0)
    {
        for (int y = 0; y < image.height; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * image.width],
                        scene.data + static_cast<size_t>(y + y0) * scene.stride + x0, image.width);
    }
};

struct GpuHandle {
    tez_panorama* h = nullptr;
    GpuHandle()
    {
        tez_config config;
        tez_panorama_get_default_config(&config);
        config.gpu_requested = 1;
        EXPECT_EQ(tez_panorama_create(&config, &h), tez_success);
    }
    ~GpuHandle() { tez_panorama_destroy(h); }
};

TEST(PanoramaKrdEngine, ThresholdsFormatsAndAnEmptySynthesis)
{
    PanoramaEngine* pe = nullptr;
    ASSERT_EQ(PanoramaEngine_Create(&pe), 0);
    ASSERT_NE(pe->core, nullptr);
    Frame big(1920, 1080), gray(64, 48);
    gray.image.format = tez_image_format_gray;
    EXPECT_EQ(PanoramaEngine_Start(pe, &gray.image), PANO_ERR_FORMAT);
    pe->strict = 1;
    ASSERT_EQ(PanoramaEngine_Start(pe, &big.image), 0);
    EXPECT_FLOAT_EQ(pe->tolerance, 0.05f);
    EXPECT_EQ(pe->motion_width, 320);
    EXPECT_EQ(pe->motion_height, 180);
    EXPECT_FLOAT_EQ(pe->motion_scale, 6.0f);
    EXPECT_EQ(pe->direction_threshold, 22500);
    EXPECT_EQ(pe->capture_dx, 576);
    EXPECT_EQ(PanoramaEngine_ProcessFrame(pe, &gray.image), PANO_ERR_FORMAT);
    const tez_point zero{0, 0};
    pe->frame_state[0] = PANO_FRAME_QUEUED;
    pe->num_frames = 1;
    EXPECT_EQ(PanoramaEngine_StitchFrame(pe, &gray.image, 0, &zero), PANO_ERR_FORMAT);
    EXPECT_EQ(pe->frame_state[0], PANO_FRAME_FAILED);
    pe->status = PANO_STATUS_CAPTURED;
    EXPECT_EQ(PanoramaEngine_ProcessSynthesis(pe), PANO_ERR_NO_FRAMES);
    EXPECT_EQ(pe->status, PANO_STATUS_FAILED);
    PanoramaEngine_Destroy(pe);
}

// Frames too small to project or to compose fail alike on both paths, with
// the same codes at the same calls, and write nothing with logging off.
TEST(PanoramaKrd, SmallFramesFailAsOnTheCpuPath)
{
    struct Case {
        int w, h;
        tez_err second, run;  // the second frame's stitch, then run
    };
    const Case cases[] = {
        {2, 2, tez_err_invalid_status, tez_err_invalid_status},    // no cylinder below 32 columns
        {16, 64, tez_err_invalid_status, tez_err_invalid_status},
        {31, 48, tez_err_invalid_status, tez_err_invalid_status},
        {32, 2, tez_success, tez_err_not_supported},                // under 16 rows across: not composed
        {32, 4, tez_success, tez_err_not_supported},
        {48, 15, tez_success, tez_err_not_supported},
        {32, 16, tez_success, tez_success},
        {64, 48, tez_success, tez_success},
    };
    tez_config gpu;
    tez_panorama_get_default_config(&gpu);
    gpu.gpu_requested = 1;
    for (const Case& c : cases) {
        for (const tez_config* config : {(const tez_config*)nullptr, (const tez_config*)&gpu}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (config ? " gpu" : " cpu"));
            tez_panorama* h = nullptr;
            ASSERT_EQ(tez_panorama_create(config, &h), tez_success);
            const tez_panorama_parameters right{70, PANO_DIR_RIGHT};
            ASSERT_EQ(tez_panorama_set_parameters(h, &right), tez_success);
            Frame f(c.w, c.h);
            for (size_t i = 0; i < static_cast<size_t>(c.w) * c.h; ++i) f.pixels[i] = static_cast<uint8_t>(i * 37 ^ i >> 3);
            tez_log_disable();
            tez_test::StdioCapture out;
            EXPECT_EQ(tez_panorama_stitch_one_image(h, &f.image, nullptr), tez_success);
            EXPECT_EQ(tez_panorama_stitch_one_image(h, &f.image, nullptr), c.second);
            tez_image result{};
            EXPECT_EQ(tez_panorama_run(h, &result), c.run);
            EXPECT_EQ(tez_panorama_reset(h), tez_success);
            tez_panorama_destroy(h);
            tez_log_enable();
            EXPECT_EQ(out.text(), "");
        }
    }
}

TEST(PanoramaKrd, OneFrameCaptureIsTheFrameAsCaptured)
{
    GpuHandle g;
    Frame f(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) f.pixels[y * 320 + x] = pano_test::spots(x, y);
    tez_panorama_parameters p{70, PANO_DIR_LEFT};
    ASSERT_EQ(tez_panorama_set_parameters(g.h, &p), tez_success);
    ASSERT_EQ(tez_panorama_stitch_one_image(g.h, &f.image, nullptr), tez_success);
    tez_image out{};
    ASSERT_EQ(tez_panorama_run(g.h, &out), tez_success);
    ASSERT_EQ(out.width, 320);
    ASSERT_EQ(out.height, 240);
    for (int y = 0; y < 240; ++y) ASSERT_EQ(std::memcmp(out.data + y * out.stride, &f.pixels[y * 320], 320), 0) << y;
}

TEST(PanoramaKrd, PreviewsPanningRightAskForACaptureEvery31Frames)
{
    GpuHandle g;
    auto view = [](int sx) {
        Frame f(320, 180);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) f.pixels[y * 320 + x] = pano_test::spots(x + sx, y);
        return f;
    };
    Frame first = view(0);
    ASSERT_EQ(tez_panorama_stitch_one_image(g.h, &first.image, nullptr), tez_success);
    tez_point offset{};
    int32_t direction = 0;
    std::vector<int32_t> numbers;
    for (int i = 1; i <= 93; ++i) {
        Frame v = view(3 * i);
        const int32_t r = tez_panorama_detect_frame_to_stitch(g.h, &v.image, &offset, &direction);
        ASSERT_GE(r, 0);
        if (r) numbers.push_back(i);
    }
    EXPECT_EQ(direction, PANO_DIR_RIGHT);
    EXPECT_EQ(numbers, (std::vector<int32_t>{31, 62, 93}));
}

// Crops of a real scene captured through the GPU class, panning right and
// panning down.
TEST(PanoramaKrd, RealCapturesAreStitchedOnTheGpuPath)
{
    const std::string rel = "panorama/Xue-Mountain-Enterance/DSC_0182.jpg";
    TEZ_NEED_DATA(rel);
    tez_image scene{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &scene));
    const struct { int w, h, sx, sy, direction; } captures[] = {
        {320, 240, 96, 0, PANO_DIR_RIGHT}, {240, 320, 0, 96, PANO_DIR_DOWN}};
    for (const auto& c : captures) {
        GpuHandle g;
        tez_panorama_parameters p{70, c.direction};
        ASSERT_EQ(tez_panorama_set_parameters(g.h, &p), tez_success);
        for (int k = 0; k < 3; ++k) {
            Frame f(c.w, c.h);
            f.crop(scene, k * c.sx, 100 + k * c.sy);
            const tez_point offset{c.sx, c.sy};
            ASSERT_EQ(tez_panorama_stitch_one_image(g.h, &f.image, k ? &offset : nullptr), tez_success) << k;
        }
        tez_image out{};
        ASSERT_EQ(tez_panorama_run(g.h, &out), tez_success) << c.direction;
        EXPECT_EQ(out.format, tez_image_format_nv12);
        EXPECT_TRUE(tez_image_is_readable(&out));
        EXPECT_EQ(out.width % 2, 0);
        EXPECT_EQ(out.height % 2, 0);
        if (c.direction == PANO_DIR_RIGHT) {
            EXPECT_GT(out.width, c.w + c.sx);
            EXPECT_LE(out.height, c.h);
        } else {
            EXPECT_GT(out.height, c.h + c.sy);
            EXPECT_LE(out.width, c.w);
            EXPECT_EQ(out.stride, out.width);
        }
        EXPECT_EQ(tez_panorama_reset(g.h), tez_success);
    }
    tez_image_destroy(&scene);
}

}  // namespace
