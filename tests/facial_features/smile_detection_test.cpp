// Smile detection: still-image scoring, the per-face preview history and its
// slots, the gray input of each format.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facial_features/tez_smile_detection_internal.h"
#include "test_util.h"

namespace {

using tez_test::LogCapture;
using tez_test::OwnedImage;

void fill_noise(tez_image* img, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < img->size; ++i) img->data[i] = uint8_t(rng());
}

struct SmileHandle {
    tez_smile_detection* h = nullptr;
    SmileHandle() { EXPECT_EQ(tez_smile_detection_create(nullptr, &h), tez_success); }
    ~SmileHandle() { tez_smile_detection_destroy(h); }
    tez_smile_detection_internal_t* self() { return reinterpret_cast<tez_smile_detection_internal_t*>(h); }
    void set_threshold(int32_t t)
    {
        tez_smile_detection_parameters p{t};
        ASSERT_EQ(tez_smile_detection_set_parameters(h, &p), tez_success);
    }
};

// A gray noise frame with the eyes well inside.
struct Frame {
    OwnedImage image{100, 100, tez_image_format_gray};
    tez_point left{35, 30}, right{65, 31};
    explicit Frame(uint32_t seed = 1) { fill_noise(image.get(), seed); }
};

tez_smile_detection_result still(tez_smile_detection* h, const tez_image* img, tez_point l, tez_point r)
{
    tez_smile_detection_result res{-1, -1};
    EXPECT_EQ(tez_smile_detection_run_in_image(h, img, &l, &r, &res), tez_success);
    return res;
}

tez_smile_detection_result preview(tez_smile_detection* h, const Frame& f, int32_t id)
{
    tez_smile_detection_result res{-1, -1};
    EXPECT_EQ(tez_smile_detection_run_in_preview(h, &f.image.image, &f.left, &f.right, id, &res), tez_success);
    return res;
}

// A frame whose score lies strictly between 0 and 100, so that thresholds
// just above and at it make the core's flag false and true.
struct Scored {
    std::unique_ptr<Frame> frame;
    int32_t score = -1;
};
Scored middle_frame(tez_smile_detection* h)
{
    Scored s;
    for (uint32_t seed = 1; seed < 60; ++seed) {
        s.frame.reset(new Frame(seed));
        s.score = still(h, s.frame->image.get(), s.frame->left, s.frame->right).score;
        if (s.score > 0 && s.score < 100) return s;
    }
    ADD_FAILURE() << "no frame with a middle score";
    return s;
}

TEST(SmileRun, ArgumentErrorsChangeNothing)
{
    SmileHandle s;
    Frame f;
    tez_smile_detection_result res{7, 7};
    LogCapture log;
    EXPECT_EQ(tez_smile_detection_run_in_image(nullptr, f.image.get(), &f.left, &f.right, &res),
              tez_err_invalid_argument);
    EXPECT_EQ(tez_smile_detection_run_in_image(s.h, nullptr, &f.left, &f.right, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_smile_detection_run_in_image(s.h, f.image.get(), nullptr, &f.right, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_smile_detection_run_in_image(s.h, f.image.get(), &f.left, nullptr, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_smile_detection_run_in_image(s.h, f.image.get(), &f.left, &f.right, nullptr),
              tez_err_invalid_argument);
    for (int32_t id : {0}) {
        EXPECT_EQ(tez_smile_detection_run_in_preview(s.h, f.image.get(), &f.left, &f.right, id, &res),
                  tez_err_invalid_argument);
    }
    EXPECT_EQ(tez_smile_detection_run_in_preview(s.h, f.image.get(), nullptr, &f.right, 3, &res),
              tez_err_invalid_argument);
    EXPECT_EQ(tez_smile_detection_run_in_preview(nullptr, f.image.get(), &f.left, &f.right, 3, &res),
              tez_err_invalid_argument);
    // A block that does not cover the record's geometry is never read.
    tez_image short_block = f.image.image;
    short_block.size = short_block.stride * (short_block.height - 1);
    EXPECT_EQ(tez_smile_detection_run_in_image(s.h, &short_block, &f.left, &f.right, &res), tez_err_invalid_argument);
    EXPECT_EQ(tez_smile_detection_run_in_preview(s.h, &short_block, &f.left, &f.right, 3, &res),
              tez_err_invalid_argument);
    EXPECT_TRUE(log.has_error("from convert_to_gray_or_use_as_is(image, &gray_image, &self->preview_image_buffer)"));
    EXPECT_EQ(res.score, 7);
    EXPECT_EQ(res.smile, 7);
    EXPECT_EQ(s.self()->frame_counter, 0u);

    smile_detection_core_destroy(s.self()->sd_core);
    s.self()->sd_core = nullptr;
    EXPECT_EQ(tez_smile_detection_run_in_image(s.h, f.image.get(), &f.left, &f.right, &res), tez_err_invalid_status);
    EXPECT_EQ(tez_smile_detection_run_in_preview(s.h, f.image.get(), &f.left, &f.right, 3, &res),
              tez_err_invalid_status);
}

TEST(SmileRun, CoreDefaultsAndItsChecks)
{
    smile_detection_core_t* core = smile_detection_core_create(nullptr);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->threshold, 48);
    EXPECT_EQ(core->normaliser, 241593);
    EXPECT_EQ(core->patch.image.width, 20);
    EXPECT_EQ(core->patch.image.height, 18);
    EXPECT_EQ(core->patch.image.stride, 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(core->patch.image.data) % 4096, 0u);
    Frame f;
    EXPECT_EQ(smile_detection_core_run(core, f.image.get(), &f.left, nullptr, DEFAULT_AVG_OP), tez_err_invalid_argument);
    EXPECT_EQ(smile_detection_core_run(core, f.image.get(), &f.left, &f.right, DEFAULT_AVG_OP), tez_success);
    EXPECT_EQ(core->score, lbp_lut_score(core->raw));
    EXPECT_EQ(core->smile, core->score >= 48 ? 1 : 0);
    smile_detection_core_destroy(core);
}

TEST(SmileRun, ScoreEqualToThresholdIsASmile)
{
    SmileHandle s;
    Scored m = middle_frame(s.h);
    ASSERT_TRUE(m.frame);
    s.set_threshold(m.score);
    EXPECT_EQ(still(s.h, m.frame->image.get(), m.frame->left, m.frame->right).smile, 1);
    EXPECT_EQ(s.self()->sd_core->threshold, m.score);
    s.set_threshold(m.score + 1);
    tez_smile_detection_result r = still(s.h, m.frame->image.get(), m.frame->left, m.frame->right);
    EXPECT_EQ(r.smile, 0);
    EXPECT_EQ(r.score, m.score);
}

TEST(SmileRun, PatchLiesBelowTheEyeLine)
{
    // Pixels above the eye line do not reach the patch; the band below does.
    SmileHandle s;
    Frame f;
    tez_smile_detection_result base = still(s.h, f.image.get(), f.left, f.right);
    tez_image& img = f.image.image;
    for (int y = 0; y < 28; ++y) std::memset(img.data + y * img.stride, 0, img.width);
    EXPECT_EQ(still(s.h, f.image.get(), f.left, f.right).score, base.score);
    const tez_image& patch = s.self()->sd_core->patch.image;
    std::vector<uint8_t> before(patch.data, patch.data + patch.stride * patch.height);
    for (int y = 40; y < 70; ++y) std::memset(img.data + y * img.stride + 30, 255, 40);
    still(s.h, f.image.get(), f.left, f.right);
    EXPECT_NE(std::memcmp(before.data(), patch.data, before.size()), 0);
}

TEST(SmileRun, FormatsShareTheLumaPlane)
{
    SmileHandle s;
    Frame f;
    tez_smile_detection_result gray = still(s.h, f.image.get(), f.left, f.right);
    for (int32_t format : {tez_image_format_nv12, tez_image_format_nv21}) {
        OwnedImage yuv(100, 100, format);
        fill_noise(yuv.get(), 40 + format);  // the chroma differs between the two
        for (int y = 0; y < 100; ++y)
            std::memcpy(yuv.image.data + y * yuv.image.stride, f.image.image.data + y * f.image.image.stride, 100);
        tez_smile_detection_result r = still(s.h, yuv.get(), f.left, f.right);
        EXPECT_EQ(r.score, gray.score) << format;
        EXPECT_EQ(r.smile, gray.smile) << format;
    }
    // rgba32 frames go through the gray sampler; in preview through the
    // handle's buffer, which follows a change of frame size.
    for (int side : {64, 96, 64}) {
        OwnedImage rgba(side, side, tez_image_format_rgba32);
        fill_noise(rgba.get(), side);
        tez_image sampled{};
        ASSERT_EQ(tez_image_sample_gray(&sampled, rgba.get(), 1), tez_success);
        tez_point l{side / 3, side / 4}, r{2 * side / 3, side / 4};
        tez_smile_detection_result expected = still(s.h, &sampled, l, r);
        tez_smile_detection_result got{};
        ASSERT_EQ(tez_smile_detection_run_in_preview(s.h, rgba.get(), &l, &r, -1, &got), tez_success);
        EXPECT_EQ(got.score, expected.score);
        EXPECT_EQ(s.self()->preview_image_buffer.width, side);
        EXPECT_EQ(still(s.h, rgba.get(), l, r).score, expected.score);
        tez_image_destroy(&sampled);
    }
}

TEST(SmilePreview, FourthSmilingFrameInARowSmiles)
{
    SmileHandle s;
    Scored m = middle_frame(s.h);
    ASSERT_TRUE(m.frame);
    s.set_threshold(m.score);  // the core's flag: smiling
    const int expected[] = {0, 0, 0, 1, 1};
    for (int k = 0; k < 5; ++k) {
        tez_smile_detection_result r = preview(s.h, *m.frame, 5);
        EXPECT_EQ(r.smile, expected[k]) << "frame " << k + 1;
        EXPECT_EQ(r.score, m.score);
    }
    // One frame without a smile starts the count again.
    s.set_threshold(m.score + 1);
    EXPECT_EQ(preview(s.h, *m.frame, 5).smile, 0);
    s.set_threshold(m.score);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(preview(s.h, *m.frame, 5).smile, 0);
    EXPECT_EQ(preview(s.h, *m.frame, 5).smile, 1);
    // Another face keeps a count of its own.
    EXPECT_EQ(preview(s.h, *m.frame, 6).smile, 0);
    EXPECT_EQ(s.self()->frame_counter, 11u);
    const smile_history_entry_t& e = s.self()->history[0];
    EXPECT_EQ(e.tracking_id, 5);
    EXPECT_EQ(e.consecutive_smiles, 4);
    EXPECT_EQ(e.last_frame, 10u);
}

TEST(SmilePreview, NegativeIdScoresWithoutHistory)
{
    SmileHandle s;
    Scored m = middle_frame(s.h);
    ASSERT_TRUE(m.frame);
    s.set_threshold(m.score);
    preview(s.h, *m.frame, 2);
    std::vector<uint8_t> before(sizeof s.self()->history);
    std::memcpy(before.data(), s.self()->history, before.size());
    for (int k = 0; k < 5; ++k) {
        tez_smile_detection_result r = preview(s.h, *m.frame, -1);
        EXPECT_EQ(r.smile, 1);  // the still-image decision at once
        EXPECT_EQ(r.score, m.score);
    }
    EXPECT_EQ(std::memcmp(before.data(), s.self()->history, before.size()), 0);
    EXPECT_EQ(s.self()->frame_counter, 6u);
}

TEST(SmilePreview, ThirtyFirstFaceTakesTheLeastRecentSlot)
{
    SmileHandle s;
    Scored m = middle_frame(s.h);
    ASSERT_TRUE(m.frame);
    s.set_threshold(m.score);
    // Faces 1..30 smile three frames each, round robin: slot k holds face
    // k + 1, last updated in frame 60 + k + 1.
    for (int round = 0; round < 3; ++round)
        for (int id = 1; id <= 30; ++id) EXPECT_EQ(preview(s.h, *m.frame, id).smile, 0);
    for (int k = 0; k < kSmileHistorySize; ++k) {
        EXPECT_EQ(s.self()->history[k].tracking_id, k + 1);
        EXPECT_EQ(s.self()->history[k].last_frame, uint32_t(61 + k));
    }
    // Face 31 replaces face 1 in slot 0 and starts from 0.
    EXPECT_EQ(preview(s.h, *m.frame, 31).smile, 0);
    EXPECT_EQ(s.self()->history[0].tracking_id, 31);
    EXPECT_EQ(s.self()->history[0].consecutive_smiles, 1);
    // Face 2 kept its three frames; face 1 comes back into face 3's slot
    // (now the least recent) with a fresh count.
    EXPECT_EQ(preview(s.h, *m.frame, 2).smile, 1);
    EXPECT_EQ(preview(s.h, *m.frame, 1).smile, 0);
    EXPECT_EQ(s.self()->history[2].tracking_id, 1);
    EXPECT_EQ(s.self()->history[2].consecutive_smiles, 1);

    // Reset frees every slot and the frame counter; the threshold stays.
    ASSERT_EQ(tez_smile_detection_reset(s.h), tez_success);
    EXPECT_EQ(s.self()->frame_counter, 0u);
    for (const auto& e : s.self()->history) EXPECT_EQ(e.tracking_id | e.consecutive_smiles | int32_t(e.last_frame), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(preview(s.h, *m.frame, 2).smile, 0);
    EXPECT_EQ(preview(s.h, *m.frame, 2).smile, 1);
}

TEST(SmilePreview, FreeSlotComesBeforeTheLeastRecent)
{
    SmileHandle s;
    Frame f;
    preview(s.h, f, 7);
    preview(s.h, f, 8);
    // A hand-freed slot in the middle is taken first by a new face.
    s.self()->history[0].tracking_id = 0;
    preview(s.h, f, 9);
    EXPECT_EQ(s.self()->history[0].tracking_id, 9);
    EXPECT_EQ(s.self()->history[1].tracking_id, 8);
}

TEST(SmilePreview, HistoryStartsOverWhenNoSlotIsOlder)
{
    // After the frame counter wraps, no slot is older than the frame: a new
    // face frees all thirty and takes slot 0.
    SmileHandle s;
    Frame f;
    s.self()->frame_counter = UINT32_MAX;
    for (int k = 0; k < kSmileHistorySize; ++k) s.self()->history[k] = {k + 1, 2, UINT32_MAX};
    preview(s.h, f, 31);
    EXPECT_EQ(s.self()->frame_counter, 0u);
    EXPECT_EQ(s.self()->history[0].tracking_id, 31);
    EXPECT_EQ(s.self()->history[0].last_frame, 0u);
    for (int k = 1; k < kSmileHistorySize; ++k) EXPECT_EQ(s.self()->history[k].tracking_id, 0) << k;
}

TEST(SmilePreview, FarApartOrEqualEyesStillRun)
{
    // Far-apart eyes are refused by the runs; the core scores them without
    // overflow, and equal eyes through the run.
    SmileHandle s;
    Frame f;
    tez_smile_detection_result r = still(s.h, f.image.get(), {50, 50}, {50, 50});
    EXPECT_TRUE(r.score >= 0 && r.score <= 100);
    smile_detection_core_t* core = s.self()->sd_core;
    const tez_point pairs[][2] = {{{INT32_MIN, 0}, {INT32_MAX, 0}}, {{-40000, 3}, {40000, -3}}};
    for (const auto& p : pairs) {
        ASSERT_EQ(smile_detection_core_run(core, f.image.get(), &p[0], &p[1], DEFAULT_AVG_OP), tez_success);
        EXPECT_TRUE(core->score >= 0 && core->score <= 100);
    }
    // And on images down to one pixel.
    const int sizes[][3] = {{1, 1, tez_image_format_gray}, {2, 1, tez_image_format_rgba32}};
    for (const auto& sz : sizes) {
        tez_image img{};
        ASSERT_EQ(tez_image_create(&img, sz[0], sz[1], 0, sz[2], 0), tez_success);
        std::memset(img.data, 200, img.size);
        r = still(s.h, &img, {0, 0}, {sz[0] - 1, 0});
        EXPECT_TRUE(r.score >= 0 && r.score <= 100);
        tez_image_destroy(&img);
    }
}

}  // namespace
