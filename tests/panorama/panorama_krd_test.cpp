// The GPU panorama engine and class on the CPU runtime.
#include <gtest/gtest.h>

#include <cstdint>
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

// The gray photograph the crops of a real scene come from (664 x 1000);
// tests check for it with TEZ_NEED_DATA(kScene) first.
const char* const kScene = "panorama/Xue-Mountain-Enterance/DSC_0182.jpg";
void load_scene(tez_test::OwnedImage* scene)
{
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + kScene, tez_image_format_gray, scene->get()));
}

// A handle of either path.
struct Handle {
    tez_panorama* h = nullptr;
    explicit Handle(bool gpu)
    {
        tez_config config;
        tez_panorama_get_default_config(&config);
        config.gpu_requested = gpu ? 1 : 0;
        EXPECT_EQ(tez_panorama_create(&config, &h), tez_success);
    }
    ~Handle() { tez_panorama_destroy(h); }
};

// One capture of `frames` with the given offsets (null: by the overlap
// ratio): the result of every stitch, and the panorama's size (0 x 0 when
// run fails).
struct Capture {
    std::vector<tez_err> stitched;
    int width = 0, height = 0;
};

Capture capture(bool gpu, tez_panorama_parameters params, const std::vector<const tez_image*>& frames,
                const tez_point* offset)
{
    Handle handle(gpu);
    Capture c;
    EXPECT_EQ(tez_panorama_set_parameters(handle.h, &params), tez_success);
    tez_log_disable();  // the refused frames' lines
    for (size_t k = 0; k < frames.size(); ++k)
        c.stitched.push_back(tez_panorama_stitch_one_image(handle.h, frames[k], k ? offset : nullptr));
    tez_log_enable();
    tez_image out{};
    if (tez_panorama_run(handle.h, &out) == tez_success) c.width = out.width, c.height = out.height;
    return c;
}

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
    tez_test::OwnedImage owned;
    TEZ_NEED_DATA(kScene);
    ASSERT_NO_FATAL_FAILURE(load_scene(&owned));
    const tez_image& scene = owned.image;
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
}

// Crops of a real scene whose shift between frames (70 % of the frame along
// the pan) lies beyond the GPU path's fixed search window, stitched with the
// caller's offsets, in every direction: the GPU panorama is as long as the
// CPU one (rounded down to 16 on that path), which places the frames where
// the offsets say.
TEST(PanoramaKrd, FramesOutsideTheFixedWindowArePlacedByTheCallersOffset)
{
    tez_test::OwnedImage owned;
    TEZ_NEED_DATA(kScene);
    ASSERT_NO_FATAL_FAILURE(load_scene(&owned));
    const tez_image& scene = owned.image;
    const int step = 168, across = 180, along = 240;  // 168 = 70 % of 240
    const struct { int direction, dx, dy; } pans[] = {
        {PANO_DIR_RIGHT, 1, 0}, {PANO_DIR_LEFT, -1, 0}, {PANO_DIR_DOWN, 0, 1}, {PANO_DIR_UP, 0, -1}};
    for (const auto& pan : pans) {
        SCOPED_TRACE("direction " + std::to_string(pan.direction));
        const bool turned = pan.dy != 0;
        std::vector<Frame> frames;
        frames.reserve(3);  // the images point into the frames' pixels
        std::vector<const tez_image*> images;
        for (int k = 0; k < 3; ++k) {
            frames.emplace_back(turned ? across : along, turned ? along : across);
            const int x0 = pan.dx < 0 ? 2 * step - k * step : k * step * pan.dx;
            const int y0 = 100 + (pan.dy < 0 ? 2 * step - k * step : k * step * pan.dy);
            frames.back().crop(scene, turned ? 200 : x0, turned ? y0 : 300);
        }
        for (const Frame& f : frames) images.push_back(&f.image);
        const tez_point offset{step * pan.dx, step * pan.dy};
        const tez_panorama_parameters params{70, pan.direction};
        const Capture gpu = capture(true, params, images, &offset), cpu = capture(false, params, images, &offset);
        ASSERT_EQ(gpu.stitched, std::vector<tez_err>(3, tez_success));
        ASSERT_EQ(cpu.stitched, std::vector<tez_err>(3, tez_success));
        const int g = turned ? gpu.height : gpu.width, c = turned ? cpu.height : cpu.width;
        EXPECT_NEAR(g, along + 2 * pano_test::projected_offset(along, across, step), 8);
        EXPECT_GE(g, c - 4);
        EXPECT_LT(g, c + 16 + 4);
    }
}

// Offsets measured on previews half the size of the shots are scaled to the
// shots, as on the CPU path: a shot stitched with the offset of its preview
// lies where the same shot stitched with the full-size offset lies.
TEST(PanoramaKrd, OffsetsOfSmallerPreviewsAreScaledToTheShots)
{
    tez_test::OwnedImage owned;
    TEZ_NEED_DATA(kScene);
    ASSERT_NO_FATAL_FAILURE(load_scene(&owned));
    const tez_image& scene = owned.image;
    Frame first(240, 180), second(240, 180), preview(120, 90);
    first.crop(scene, 0, 300);
    second.crop(scene, 168, 300);
    int widths[2] = {0, 0};
    for (int scaled = 0; scaled < 2; ++scaled) {
        GpuHandle g;
        const tez_panorama_parameters params{70, PANO_DIR_RIGHT};
        ASSERT_EQ(tez_panorama_set_parameters(g.h, &params), tez_success);
        ASSERT_EQ(tez_panorama_stitch_one_image(g.h, &first.image, nullptr), tez_success);
        tez_point offset{168, 0};
        if (scaled) {
            tez_point measured{};
            int32_t direction = 0;
            ASSERT_GE(tez_panorama_detect_frame_to_stitch(g.h, &preview.image, &measured, &direction), 0);
            offset = {84, 0};  // in the preview's pixels
        }
        ASSERT_EQ(tez_panorama_stitch_one_image(g.h, &second.image, &offset), tez_success);
        tez_image out{};
        ASSERT_EQ(tez_panorama_run(g.h, &out), tez_success);
        widths[scaled] = out.width;
    }
    EXPECT_EQ(widths[1], widths[0]);
    EXPECT_NEAR(widths[0], 240 + pano_test::projected_offset(240, 180, 168), 6);
}

// Offsets at the ends of the integer range, in every direction, are taken
// without overflow: they ask for no shift the frames can have, and the
// frames are placed by the fixed window alone.
TEST(PanoramaKrd, OffsetsAtTheEndsOfTheRangeAreSafe)
{
    Frame f(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) f.pixels[y * 64 + x] = pano_test::spots(x, y);
    const tez_point ends[] = {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MIN}};
    for (int direction = PANO_DIR_RIGHT; direction <= PANO_DIR_UP; ++direction)
        for (const tez_point& offset : ends) {
            GpuHandle g;
            const tez_panorama_parameters params{70, direction};
            ASSERT_EQ(tez_panorama_set_parameters(g.h, &params), tez_success);
            ASSERT_EQ(tez_panorama_stitch_one_image(g.h, &f.image, nullptr), tez_success);
            EXPECT_EQ(tez_panorama_stitch_one_image(g.h, &f.image, &offset), tez_success) << direction;
            tez_image out{};
            EXPECT_EQ(tez_panorama_run(g.h, &out), tez_success) << direction;
        }
}

// The parrington stills (384 x 512, about 250 pixels apart: a projected shift
// of three quarters of the width) placed by a 50 % overlap, panning left, as
// tez-demo stitches them. Captured frame by frame, the GPU panorama is as
// wide as the CPU one at every frame, so each frame lies where the CPU path
// puts it. The GPU canvas (4.5 widths) holds five of them: the sixth and
// every later frame are refused as when a capture is full, and the panorama
// is the five frames', uncut.
TEST(PanoramaKrd, ParringtonStillsArePlacedAsOnTheCpuPath)
{
    std::vector<tez_test::OwnedImage> nv12(7);
    std::vector<const tez_image*> frames;
    for (int k = 0; k < 7; ++k) {
        const std::string rel = "panorama/parrington/prtn0" + std::to_string(k) + ".jpg";
        TEZ_NEED_DATA(rel);
        tez_image rgba{};
        ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_rgba32, &rgba));
        ASSERT_EQ(tez_image_convert_to_nv12(&rgba, nv12[k].get()), tez_success);
        tez_image_destroy(&rgba);
        frames.push_back(nv12[k].get());
    }
    const tez_panorama_parameters params{50, PANO_DIR_LEFT};
    const Capture all = capture(true, params, frames, nullptr);
    std::vector<tez_err> five(7, tez_success);
    five[5] = five[6] = tez_err_out_of_bound;
    EXPECT_EQ(all.stitched, five);
    EXPECT_LE(all.width, static_cast<int>(384 * 4.5f));
    for (size_t n = 2; n <= 5; ++n) {
        SCOPED_TRACE(std::to_string(n) + " frames");
        const std::vector<const tez_image*> first(frames.begin(), frames.begin() + n);
        const Capture gpu = capture(true, params, first, nullptr), cpu = capture(false, params, first, nullptr);
        EXPECT_GE(gpu.width, cpu.width - 4);
        EXPECT_LT(gpu.width, cpu.width + 16 + 4);
        EXPECT_NEAR(gpu.height, cpu.height, 16);
        if (n == 5) {
            EXPECT_EQ(gpu.width, all.width);
        }
    }
    // The CPU path has no canvas: it takes six, as many as the ratio allows.
    EXPECT_EQ(capture(false, params, frames, nullptr).stitched[5], tez_success);
}

}  // namespace
