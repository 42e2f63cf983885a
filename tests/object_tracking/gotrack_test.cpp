// The GOTrack tracker on synthetic NV12 scenes: kernel and histogram, the bin
// loops against their scalar references, mean shift, scales, lost rule and
// the model pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/nv12_frames.h"
#include "object_tracking/gotrack.h"
#include "test_util.h"

namespace {

using tez_test::Nv12Frame;
using tez_test::paint_target;
using tez_test::target_scene;

struct TrackerDeleter {
    void operator()(GOTrack_t* t) const
    {
        GOTrack_Release(t);
        std::free(t);
    }
};
using Tracker = std::unique_ptr<GOTrack_t, TrackerDeleter>;

Tracker make_tracker(const Nv12Frame& f, int x, int y, int w, int h)
{
    Tracker t(static_cast<GOTrack_t*>(std::calloc(1, sizeof(GOTrack_t))));
    EXPECT_EQ(GOTrack_Init(t.get(), f.data(), f.width(), f.height(), f.stride(), x, y, w, h), 0);
    return t;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

int32_t step(GOTrack_t* t, const Nv12Frame& f, Box& b)
{
    return GOTrack_Track(t, f.data(), f.width(), f.height(), f.stride(), &b.x, &b.y, &b.w, &b.h);
}

GOTrack_Frame frame_of(const Nv12Frame& f) { return GOTrack_Frame{f.data(), f.width(), f.height(), f.stride()}; }

TEST(GOTrackKernel, EpanechnikovWeightsAndSum)
{
    GOTrack_t* t = static_cast<GOTrack_t*>(std::calloc(1, sizeof(GOTrack_t)));
    ASSERT_TRUE(GOTrack_BuildKernel(t, 5, 5));
    // Half-size 2: weight 1 - ((c - 2) / 2)^2 - ((r - 2) / 2)^2 inside the unit disc.
    EXPECT_FLOAT_EQ(t->kernel[2 * 5 + 2], 1.0f);
    EXPECT_FLOAT_EQ(t->kernel[2 * 5 + 1], 0.75f);
    EXPECT_FLOAT_EQ(t->kernel[1 * 5 + 1], 0.5f);
    EXPECT_FLOAT_EQ(t->kernel[2 * 5 + 0], 0.0f);  // d = 1 is outside
    EXPECT_FLOAT_EQ(t->kernel[0], 0.0f);
    float sum = 0.0f;
    for (int i = 0; i < 25; ++i) sum += t->kernel[i];
    EXPECT_FLOAT_EQ(t->kernel_sum, sum);
    EXPECT_FLOAT_EQ(sum, 1.0f + 4 * 0.75f + 4 * 0.5f);

    // One-pixel axes have half-size 0: the weights stay finite and the centre
    // keeps weight 1, so a histogram never divides by a zero sum.
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {2, 2}}) {
        ASSERT_TRUE(GOTrack_BuildKernel(t, w, h));
        for (int i = 0; i < w * h; ++i) EXPECT_TRUE(std::isfinite(t->kernel[i])) << w << "x" << h;
        EXPECT_GE(t->kernel_sum, 1.0f) << w << "x" << h;
    }
    EXPECT_FALSE(GOTrack_BuildKernel(t, 0, 4));
    GOTrack_Release(t);
    std::free(t);
}

TEST(GOTrackKernel, HistogramBinsAndNormalisation)
{
    Nv12Frame f(40, 30, {200, 60, 60});
    f.fill_rect(20, 0, 20, 30, {17, 255, 128});
    Tracker t = make_tracker(f, 0, 0, 8, 8);
    std::vector<float> hist(GOTRACK_BINS);
    ASSERT_TRUE(GOTrack_Histogram(t.get(), frame_of(f), 4, 4, hist.data()));
    // Y in bits 0-3, U in 4-7, V in 8-11: (200 >> 4) + (60 & 0xF0) + ((60 >> 4) << 8).
    EXPECT_FLOAT_EQ(hist[12 + 48 + 768], 1.0f);
    ASSERT_TRUE(GOTrack_Histogram(t.get(), frame_of(f), 24, 4, hist.data()));
    EXPECT_FLOAT_EQ(hist[1 + 240 + 2048], 1.0f);
    // Straddling the edge between the two colours splits the mass.
    ASSERT_TRUE(GOTrack_Histogram(t.get(), frame_of(f), 16, 4, hist.data()));
    double total = 0.0;
    for (float v : hist) total += v;
    EXPECT_NEAR(total, 1.0, 1e-5);
    EXPECT_GT(hist[828], 0.0f);
    EXPECT_GT(hist[2289], 0.0f);
    // The tracker lists exactly the bins that hold something.
    EXPECT_EQ(t->hist_bin_count, 2);
    EXPECT_EQ(t->hist_bins[0] + t->hist_bins[1], 828 + 2289);
}

#if TEZ_HAVE_SSE2
TEST(GOTrackBinLoops, VectorBhattacharyyaEqualsScalarReference)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> p(GOTRACK_BINS), q(GOTRACK_BINS);
    for (int trial = 0; trial < 4; ++trial) {
        for (int i = 0; i < GOTRACK_BINS; ++i) {
            // Sparse like real histograms: many empty bins on either side.
            p[i] = (rng() % 3 == 0) ? 0.0f : value(rng) / 512;
            q[i] = (rng() % 3 == 0) ? 0.0f : value(rng) / 512;
        }
        const float rho = GOTrack_Bhattacharyya_sse2(p.data(), q.data());
        const float rho_ref = GOTrack_Bhattacharyya_scalar(p.data(), q.data());
        EXPECT_EQ(std::memcmp(&rho, &rho_ref, sizeof rho), 0) << rho << " vs " << rho_ref;
    }
    // Edge histograms: empty, all in the last bin, uniform.
    std::vector<float> empty(GOTRACK_BINS, 0.0f), last = empty, uniform(GOTRACK_BINS, 1.0f / GOTRACK_BINS);
    last[GOTRACK_BINS - 1] = 1.0f;
    const std::vector<float>* pairs[][2] = {{&empty, &empty}, {&last, &last}, {&last, &uniform}, {&uniform, &uniform}};
    for (const auto& h : pairs) {
        const float rho = GOTrack_Bhattacharyya_sse2(h[0]->data(), h[1]->data());
        const float rho_ref = GOTrack_Bhattacharyya_scalar(h[0]->data(), h[1]->data());
        EXPECT_EQ(std::memcmp(&rho, &rho_ref, sizeof rho), 0) << rho << " vs " << rho_ref;
    }
    EXPECT_NEAR(GOTrack_Bhattacharyya(p.data(), p.data()), [&] {
        double s = 0;
        for (float v : p) s += v;
        return s;
    }(), 1e-4);
}
#endif

TEST(GOTrackInit, BoxWiderOrHigherThanHalfTheFrameKeepsItsCentre)
{
    Nv12Frame f(160, 120, tez_test::kBackground);
    Tracker wide = make_tracker(f, 10, 10, 120, 40);
    EXPECT_FLOAT_EQ(wide->box[0], 10 - 160 / 4 + 120 / 2);
    EXPECT_FLOAT_EQ(wide->box[2], 80);
    EXPECT_FLOAT_EQ(wide->box[1], 10);
    EXPECT_FLOAT_EQ(wide->box[3], 40);
    Tracker high = make_tracker(f, 5, 0, 30, 100);
    EXPECT_FLOAT_EQ(high->box[1], 0 - 120 / 4 + 100 / 2);
    EXPECT_FLOAT_EQ(high->box[3], 60);
    EXPECT_EQ(high->model_count, 1);
    EXPECT_EQ(high->tracked, 1);
    EXPECT_FLOAT_EQ(high->centres[2][0], 5 + 15);
}

TEST(GOTrackStep, StillTargetKeepsItsBoxExactly)
{
    Nv12Frame f = target_scene(160, 120, 60, 40, 32, 32);
    Tracker t = make_tracker(f, 60, 40, 32, 32);
    Box b;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(step(t.get(), f, b), 0);
        EXPECT_EQ(b.x, 60);
        EXPECT_EQ(b.y, 40);
        EXPECT_EQ(b.w, 32);
        EXPECT_EQ(b.h, 32);
    }
    EXPECT_FLOAT_EQ(t->scale, 1.0f);
    EXPECT_EQ(t->frame_count, 6);
}

TEST(GOTrackStep, FollowsAMovingTargetAndStopsAtTheEdges)
{
    const int w = 24, h = 24;
    Nv12Frame first = target_scene(160, 120, 60, 40, w, h);
    Tracker t = make_tracker(first, 60, 40, w, h);
    Box b;
    // To the right and into the border: the box ends flush with it.
    for (int x = 63; x <= 150; x += 3) {
        Nv12Frame f = target_scene(160, 120, x, 40, w, h);
        ASSERT_EQ(step(t.get(), f, b), 0);
        EXPECT_LE(b.x + b.w, 160);
        if (x + w <= 160) {
            EXPECT_NEAR(b.x + b.w / 2, x + w / 2, 6) << "target at " << x;
        }
    }
    EXPECT_FLOAT_EQ(t->box[0] + t->box[2], 160.0f);
    // Back to the left and up against the top-left corner.
    for (int x = 140; x >= -10; x -= 3) {
        const int y = 40 - (140 - x) / 3;
        Nv12Frame f = target_scene(160, 120, x, y, w, h);
        ASSERT_EQ(step(t.get(), f, b), 0);
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
    }
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(t->tracked, 1);
}

TEST(GOTrackStep, LostAfterElevenPoorStepsAndFoundAgain)
{
    Nv12Frame with = target_scene(160, 120, 60, 40, 32, 32);
    Nv12Frame without(160, 120, tez_test::kBackground);
    Tracker t = make_tracker(with, 60, 40, 32, 32);
    Box b;
    ASSERT_EQ(step(t.get(), with, b), 0);
    for (int i = 1; i <= 11; ++i) {
        ASSERT_EQ(step(t.get(), without, b), 0);
        EXPECT_EQ(t->lost_count, i);
        EXPECT_EQ(t->tracked, i <= 10 ? 1 : 0) << "poor step " << i;
    }
    ASSERT_EQ(step(t.get(), with, b), 0);
    EXPECT_EQ(t->tracked, 1);
    EXPECT_EQ(t->lost_count, 0);
    EXPECT_EQ(b.x, 60);
    EXPECT_EQ(b.y, 40);
}

// A square of one colour with a centred square of another, half its size.
Nv12Frame nested_scene(int width, int height, int size)
{
    Nv12Frame f(width, height, tez_test::kBackground);
    const int cx = width / 2, cy = height / 2;
    f.fill_rect(cx - size / 2, cy - size / 2, size, size, {200, 60, 60});
    f.fill_rect(cx - size / 4, cy - size / 4, size / 2, size / 2, {100, 200, 200});
    return f;
}

TEST(GOTrackScale, NeverBelowThreeQuartersOfTheFirstBox)
{
    Nv12Frame first = target_scene(200, 160, 70, 50, 40, 40);
    Tracker t = make_tracker(first, 70, 50, 40, 40);
    Box b;
    for (int s = 38; s >= 10; s -= 2) {
        ASSERT_EQ(step(t.get(), target_scene(200, 160, 90 - s / 2, 70 - s / 2, s, s), b), 0);
        EXPECT_GE(t->scale, 0.75f);
    }
    EXPECT_LT(t->scale, 0.9f);  // it did shrink
    EXPECT_GE(b.w, 30);
}

TEST(GOTrackScale, NeverPastHalfTheFrame)
{
    // Half the frame (60 rows) binds before the scale limit of 3.0 would.
    Tracker t = make_tracker(nested_scene(160, 120, 30), 65, 45, 30, 30);
    Box b;
    float largest = 0.0f;
    for (int s = 32; s <= 120; s += 3) {
        ASSERT_EQ(step(t.get(), nested_scene(160, 120, s), b), 0);
        EXPECT_LE(t->scale, 3.0f);
        EXPECT_LE(t->box[2], 80.0f);
        EXPECT_LE(t->box[3], 60.0f);
        largest = std::fmax(largest, t->scale);
    }
    EXPECT_GT(largest, 1.9f);  // it did grow, up to 1.1 steps short of 60 rows
}

TEST(GOTrackScale, OnePixelBoxesNeverShrinkToNothing)
{
    Nv12Frame f = target_scene(64, 48, 20, 10, 24, 24);
    for (Box start : {Box{31, 21, 1, 1}, Box{25, 15, 1, 12}, Box{25, 15, 12, 1}, Box{30, 20, 2, 2}}) {
        Tracker t = make_tracker(f, start.x, start.y, start.w, start.h);
        Box b;
        for (int i = 0; i < 14; ++i) {
            ASSERT_EQ(step(t.get(), f, b), 0) << start.w << "x" << start.h;
            EXPECT_GE(b.w, 1);
            EXPECT_GE(b.h, 1);
            EXPECT_TRUE(std::isfinite(t->box[0]) && std::isfinite(t->box[1]));
        }
        EXPECT_EQ(t->tracked, 1) << start.w << "x" << start.h;
    }
}

TEST(GOTrackModels, PoolFillsToTenAndNeverReplacesTheFirst)
{
    Nv12Frame f = target_scene(160, 120, 60, 40, 32, 32);
    Tracker t = make_tracker(f, 60, 40, 32, 32);
    std::vector<float> first(t->models[0], t->models[0] + GOTRACK_BINS);
    Box b;
    ASSERT_EQ(step(t.get(), f, b), 0);
    EXPECT_EQ(t->model_count, 2);  // confident, distinct and stable: learns
    for (int i = 0; i < 12; ++i) ASSERT_EQ(step(t.get(), f, b), 0);
    EXPECT_EQ(t->model_count, GOTRACK_MAX_MODELS);
    EXPECT_EQ(std::memcmp(first.data(), t->models[0], sizeof(float) * GOTRACK_BINS), 0);
    EXPECT_EQ(t->model_index, 0);  // every model equals the first: no switch
}

TEST(GOTrackModels, NoLearningFromPoorMatchesOrLookalikeSurroundings)
{
    // The target's colours fade: the match drops below 0.7 and nothing is learnt.
    Nv12Frame f = target_scene(160, 120, 60, 40, 32, 32);
    Tracker t = make_tracker(f, 60, 40, 32, 32);
    Nv12Frame faded = target_scene(160, 120, 60, 40, 32, 32);
    faded.fill_rect(60, 40, 16, 32, tez_test::kBackground);
    Box b;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(step(t.get(), faded, b), 0);
    EXPECT_EQ(t->model_count, 1);
    EXPECT_EQ(t->no_learn, 1);

    // A copy of the target right beside it is a distractor.
    Nv12Frame twins = target_scene(160, 120, 60, 40, 32, 32);
    paint_target(twins, 76, 56, 32, 32);
    Tracker u = make_tracker(twins, 60, 40, 32, 32);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(step(u.get(), twins, b), 0);
    EXPECT_EQ(u->model_count, 1);
}

TEST(GOTrackModels, NoLearningWhileMovingTenPixelsOrMorePredictionFromTheFourthStep)
{
    Tracker t = make_tracker(target_scene(320, 120, 20, 40, 32, 32), 20, 40, 32, 32);
    auto mass = [](const float* h) {
        double s = 0;
        for (int i = 0; i < GOTRACK_BINS; ++i) s += h[i];
        return s;
    };
    Box b;
    int x = 20;
    for (int i = 1; i <= 10; ++i) {
        x += 12;
        ASSERT_EQ(step(t.get(), target_scene(320, 120, x, 40, 32, 32), b), 0);
        EXPECT_NEAR(b.x + b.w / 2, x + 16, 6) << "step " << i;
        // The prediction needs three completed steps.
        if (i == 3) {
            EXPECT_EQ(mass(t->predicted_hist), 0.0);
        } else if (i == 4) {
            EXPECT_NEAR(mass(t->predicted_hist), 1.0, 1e-4);
        }
    }
    EXPECT_EQ(t->model_count, 1);
    Nv12Frame still = target_scene(320, 120, x, 40, 32, 32);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(step(t.get(), still, b), 0);
    EXPECT_GT(t->model_count, 1);
}

TEST(GOTrackModels, RemovalIndexFavoursTheMostRedundantModel)
{
    Nv12Frame f = target_scene(160, 120, 60, 40, 32, 32);
    Tracker t = make_tracker(f, 60, 40, 32, 32);
    t->model_count = GOTRACK_MAX_MODELS;
    // Models 1..9 each a single bin of its own, but 3 and 7 share theirs.
    for (int m = 1; m < GOTRACK_MAX_MODELS; ++m) {
        std::memset(t->models[m], 0, sizeof(float) * GOTRACK_BINS);
        t->models[m][100 + m] = 1.0f;
    }
    t->models[7][100 + 7] = 0.0f;
    t->models[7][103] = 1.0f;
    const int idx = getRemovalIdx(t.get());
    EXPECT_TRUE(idx == 3 || idx == 7) << idx;
    EXPECT_FLOAT_EQ(t->model_similarity[3][7], 1.0f);

    // No two models alike at all: no choice, and the assertion is logged.
    t->models[7][103] = 0.0f;
    t->models[7][107] = 1.0f;
    tez_test::LogCapture log;
    EXPECT_EQ(getRemovalIdx(t.get()), -1);
    EXPECT_TRUE(log.has_error("TEZ_ASSERTmaxjIdx != -1 FAILED @ getRemovalIdx()"));
}

TEST(GOTrackStep, FailedStepWritesNothing)
{
    Nv12Frame f = target_scene(160, 120, 60, 40, 32, 32);
    Tracker t = make_tracker(f, 60, 40, 32, 32);
    // A full pool of models nobody resembles: the learning step cannot pick one.
    t->model_count = GOTRACK_MAX_MODELS;
    for (int m = 1; m < GOTRACK_MAX_MODELS; ++m) std::memset(t->models[m], 0, sizeof(float) * GOTRACK_BINS);
    tez_test::LogCapture log;
    Box b{-5, -5, -5, -5};
    EXPECT_EQ(step(t.get(), f, b), -1);
    EXPECT_EQ(b.x, -5);
    EXPECT_EQ(b.w, -5);
    EXPECT_TRUE(log.has_error("TEZ_ASSERTremovalIdx != -1 FAILED @ GOTrack_Track()"));
    // Another frame size than the tracker's is refused before anything is read.
    Nv12Frame other(80, 60, tez_test::kBackground);
    EXPECT_EQ(step(t.get(), other, b), -1);
    EXPECT_EQ(b.x, -5);
}

}  // namespace
