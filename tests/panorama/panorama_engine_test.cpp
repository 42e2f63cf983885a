/*
 * Drives the capture engine from start to synthesis with a generated spot scene and with crops of
 * a photograph, checking return codes, the engine's public fields and the output pixels. A capture
 * starts from one frame that sets the size and thresholds, previews then tell when to take a shot,
 * and shots are stitched under an index from queue() before the capture is finished and
 * synthesised. Tests write some engine fields themselves, such as the frame count, direction and
 * cancel flag, to stand in for the calling class or to reach a state quickly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "panorama/panorama_engine.h"
#include "panorama/pano_img.h"
#include "pano_test_scenes.h"
#include "test_util.h"

namespace {

struct Engine {
    panorama_engine_t* pe = nullptr;
    Engine() { EXPECT_EQ(panorama_engine_create(&pe), PANO_OK); }
    ~Engine() { panorama_engine_destroy(pe); }
    // The class's part of accepting a captured frame.
    int32_t queue()
    {
        // The slot is marked before the count moves on, and the index returned is that slot's, so
        // a first call gives 0 and leaves num_frames at 1.
        pe->frame_state[pe->num_frames] = PANO_FRAME_QUEUED;
        return pe->num_frames++;
    }
};

using pano_test::spots;

// A gray view of the spot scene, moved by (sx, sy).
struct View {
    // Owned by the View: the pixels live until its destructor, so an engine call must not be
    // handed the image later than that.
    PanoImg img{};
    View(int w, int h, int sx, int sy, uint32_t format = PANOIMG_FORMAT_GRAY)
    {
        PanoImg_Create(&img, w, h, format);
        // A larger sx samples the scene further right, which is what a camera panning right would
        // see.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.data[y * img.stride + x] = spots(x + sx, y + sy);
        // The chroma plane starts right after w * h luma bytes; 128 is neutral, so the view stays
        // gray.
        if (format == PANOIMG_FORMAT_NV12) std::memset(img.data + w * h, 128, static_cast<size_t>(img.size - w * h));
    }
    ~View() { PanoImg_Destroy(&img); }
};

TEST(PanoramaEngine, ThresholdsOfA1920CaptureAndStateChecks)
{
    Engine e;
    View preview(16, 16, 0, 0);
    // No capture has been started, so a preview is refused by state.
    EXPECT_EQ(panorama_engine_process_frame(e.pe, &preview.img), PANO_ERR_STATUS);
    PanoImg big{};
    ASSERT_EQ(PanoImg_Create(&big, 1920, 1080, PANOIMG_FORMAT_NV12), PANO_OK);
    ASSERT_EQ(panorama_engine_start(e.pe, &big), PANO_OK);
    EXPECT_EQ(e.pe->status, PANO_STATUS_CAPTURING);
    // 1920 / 6 = 320 and 1080 / 6 = 180, hence the scale of 6.
    EXPECT_EQ(e.pe->motion_width, 320);
    EXPECT_EQ(e.pe->motion_height, 180);
    EXPECT_FLOAT_EQ(e.pe->motion_scale, 6.0f);
    // (1920 + 1080)² / 400 = 22500, a squared distance in frame pixels.
    EXPECT_EQ(e.pe->direction_threshold, 22500);
    // 30 % of each side: 0.3 * 1920 = 576 and 0.3 * 1080 = 324. The tolerances are 2 %, cut down:
    // 38.4 to 38 and 21.6 to 21.
    EXPECT_EQ(e.pe->capture_dx, 576);
    EXPECT_EQ(e.pe->capture_dy, 324);
    EXPECT_EQ(e.pe->tolerance_dx, 38);
    EXPECT_EQ(e.pe->tolerance_dy, 21);
    EXPECT_EQ(panorama_engine_start(e.pe, &big), PANO_ERR_STATUS);
    PanoImg_Destroy(&big);

    // A preview of another width sets the thresholds for it and moves nothing.
    View other(640, 360, 0, 0);
    EXPECT_EQ(panorama_engine_process_frame(e.pe, &other.img), 0);
    EXPECT_EQ(e.pe->frame_width, 640);
    EXPECT_EQ(e.pe->capture_dx, 192);
    EXPECT_FLOAT_EQ(e.pe->motion_scale, 2.0f);
    EXPECT_EQ(e.pe->offset_x, 0);
    PanoImg rgba{};
    ASSERT_EQ(PanoImg_Create(&rgba, 640, 360, PANOIMG_FORMAT_RGBA), PANO_OK);
    // The size matches the previous preview, so the format alone causes the refusal.
    EXPECT_EQ(panorama_engine_process_frame(e.pe, &rgba), PANO_ERR_FORMAT);
    PanoImg_Destroy(&rgba);
    // Fills the capture without stitching; the next preview then asks for nothing and closes the
    // capture.
    e.pe->num_frames = e.pe->max_images;
    EXPECT_EQ(panorama_engine_process_frame(e.pe, &other.img), 0);
    EXPECT_EQ(e.pe->status, PANO_STATUS_CAPTURED);
}

TEST(PanoramaEngine, PanningFindsTheDirectionThenTheMomentToCapture)
{
    // 640 × 360 previews, each 6 pixels further right: 3 motion pixels.
    const struct { int sx, sy, direction; } pans[] = {
        {6, 0, PANO_DIR_RIGHT}, {-6, 0, PANO_DIR_LEFT}, {0, 6, PANO_DIR_DOWN}, {0, -6, PANO_DIR_UP}};
    for (const auto& pan : pans) {
        Engine e;
        View first(640, 360, 0, 0);
        ASSERT_EQ(panorama_engine_start(e.pe, &first.img), PANO_OK);
        int captured_at = 0, direction_at = 0;
        for (int i = 1; i <= 80 && !captured_at; ++i) {
            // Views are placed from the start of the pan, not from the previous view, so step i
            // lies 6 * i pixels from the first.
            View v(640, 360, pan.sx * i, pan.sy * i);
            int32_t r = panorama_engine_process_frame(e.pe, &v.img);
            ASSERT_GE(r, 0);
            // Keeps the first step with a direction set; zero means that none is known yet.
            if (!direction_at && e.pe->direction) direction_at = i;
            if (r == 1) captured_at = i;
        }
        EXPECT_EQ(e.pe->direction, pan.direction);
        // The squared offset passes (640 + 360)² / 400 = 2500 after 9 steps.
        EXPECT_EQ(direction_at, 9);
        // Horizontal: beyond 192 - 12; vertical: beyond 108 - 7.
        EXPECT_EQ(captured_at, pan.sx ? 31 : 17);
    }
}

TEST(PanoramaEngine, OneCapturedFrameIsTheOutputAsItIs)
{
    Engine e;
    View frame(320, 240, 5, 5, PANOIMG_FORMAT_NV12);
    ASSERT_EQ(panorama_engine_start(e.pe, &frame.img), PANO_OK);
    const tez_point zero{0, 0};
    // A successful stitch returns the number of frames stitched so far, here 1.
    ASSERT_EQ(panorama_engine_stitch_frame(e.pe, &frame.img, e.queue(), &zero), 1);
    ASSERT_EQ(panorama_engine_finish_capture(e.pe), PANO_OK);
    ASSERT_EQ(panorama_engine_process_synthesis(e.pe), PANO_OK);
    EXPECT_EQ(e.pe->status, PANO_STATUS_DONE);
    ASSERT_EQ(e.pe->output.width, 320);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e.pe->output.data) % 4096, 0u);
    EXPECT_EQ(std::memcmp(e.pe->output.data, frame.img.data, static_cast<size_t>(frame.img.size)), 0);
    EXPECT_EQ(panorama_engine_process_synthesis(e.pe), PANO_ERR_STATUS);  // not capturing any more
}

TEST(PanoramaEngine, RefusedFramesFailAndTheNextIndexFindsThemFailed)
{
    Engine e;
    View frame(320, 240, 0, 0, PANOIMG_FORMAT_NV12);
    ASSERT_EQ(panorama_engine_start(e.pe, &frame.img), PANO_OK);
    const tez_point zero{0, 0};
    // A shallow copy that shares the frame's pixels, so it must not be destroyed on its own.
    PanoImg nv21 = frame.img;
    nv21.format = PANOIMG_FORMAT_NV21;
    const int32_t i = e.queue();
    EXPECT_EQ(panorama_engine_stitch_frame(e.pe, &nv21, i, &zero), PANO_ERR_FORMAT);
    EXPECT_EQ(e.pe->frame_state[i], PANO_FRAME_FAILED);
    // The class did not count it, so the same index comes again.
    EXPECT_EQ(panorama_engine_stitch_frame(e.pe, &frame.img, i, &zero), PANO_ERR_STATUS);
    // Index 10 was not handed out by queue(), and this is an argument error rather than a state
    // error.
    EXPECT_EQ(panorama_engine_stitch_frame(e.pe, &frame.img, 10, &zero), PANO_ERR_ARGUMENT);
    e.pe->cancel = 1;
    // queue() gives index 1 here because the failed frame still holds slot 0.
    EXPECT_EQ(panorama_engine_stitch_frame(e.pe, &frame.img, e.queue(), &zero), PANO_ERR_CANCELLED);
    EXPECT_EQ(e.pe->frame_state[1], PANO_FRAME_CANCELLED);
}

// Crops of a real scene as captured NV12 frames: a horizontal and a vertical
// capture each give one panorama, turned back for the vertical one.
TEST(PanoramaEngine, RealCapturesAreStitched)
{
    const std::string rel = "panorama/Xue-Mountain-Enterance/DSC_0178.jpg";
    TEZ_NEED_DATA(rel);
    tez_image scene{};
    ASSERT_TRUE(tez_test::load_image(tez_test::data_dir() + "/" + rel, tez_image_format_gray, &scene));
    // The step of 96 is 30 % of the 320 pixels along the pan, so neighbouring crops share 224.
    const struct { int w, h, sx, sy, direction; } captures[] = {
        {320, 240, 96, 0, PANO_DIR_RIGHT}, {240, 320, 0, 96, PANO_DIR_DOWN}};
    for (const auto& c : captures) {
        Engine e;
        const int frames = 3;
        ASSERT_GE(scene.width, c.w + frames * c.sx);
        ASSERT_GE(scene.height, c.h + frames * c.sy);
        std::vector<PanoImg> shots(frames);
        for (int k = 0; k < frames; ++k) {
            ASSERT_EQ(PanoImg_Create(&shots[k], c.w, c.h, PANOIMG_FORMAT_NV12), PANO_OK);
            for (int y = 0; y < c.h; ++y)
                std::memcpy(shots[k].data + y * c.w, scene.data + (y + k * c.sy) * scene.stride + k * c.sx, c.w);
            std::memset(shots[k].data + c.w * c.h, 128, static_cast<size_t>(c.w * c.h / 2));
        }
        ASSERT_EQ(panorama_engine_start(e.pe, &shots[0]), PANO_OK);
        // No previews run here, so the direction they would have found is set by hand.
        e.pe->direction = c.direction;
        for (int k = 0; k < frames; ++k) {
            // Offsets count from the previous shot, not from the first: 0, then 96, then 96 again.
            const tez_point offset{k ? c.sx : 0, k ? c.sy : 0};
            ASSERT_EQ(panorama_engine_stitch_frame(e.pe, &shots[k], e.queue(), &offset), k + 1) << k;
        }
        ASSERT_EQ(panorama_engine_finish_capture(e.pe), PANO_OK);
        ASSERT_EQ(panorama_engine_process_synthesis(e.pe), PANO_OK);
        const PanoImg& out = e.pe->output;
        EXPECT_EQ(out.format, PANOIMG_FORMAT_NV12);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data) % 4096, 0u);
        if (c.direction == PANO_DIR_RIGHT) {
            // The three crops span 320 + 2 * 96 = 512 pixels of the scene, and the panorama must
            // come out longer than that.
            EXPECT_GT(out.width, c.w + (frames - 1) * c.sx);
            EXPECT_LE(out.height, c.h);
        } else {
            EXPECT_GT(out.height, c.h + (frames - 1) * c.sy);
            EXPECT_LE(out.width, c.w);
        }
        for (PanoImg& s : shots) PanoImg_Destroy(&s);
    }
    tez_image_destroy(&scene);
}

}  // namespace
