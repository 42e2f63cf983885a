// The face feature detector: geometry of the active slots, mirroring, the
// code planes, the scan with its relaxation levels and the grouping.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "facial_features/ffd.h"

namespace {

struct Detector {
    ffd_t* ffd = ffd_create();
    ~Detector() { ffd_destroy(ffd); }
};

TEST(FaceFeatureDetector, CreatesFourSlotsPreparedForAll)
{
    Detector d;
    ASSERT_NE(d.ffd, nullptr);
    for (int32_t k = 0; k < FFD_MAX_SLOTS; ++k) EXPECT_EQ(d.ffd->slot_ids[k], k < 4 ? k : -1);
    EXPECT_EQ(d.ffd->active_mask, 15u);
    EXPECT_EQ(d.ffd->prepared_mask, 15u);
    EXPECT_EQ(d.ffd->max_scale, 3);
    EXPECT_EQ(d.ffd->min_scale, 0);
    const ffd_model_t* eye = d.ffd->models[ffd_slot_eye];
    const ffd_model_t* mirrored = d.ffd->models[ffd_slot_mirrored_eye];
    EXPECT_EQ(eye->H, 32);
    EXPECT_EQ(eye->W, 24);
    EXPECT_EQ(mirrored->anchor_x, 11);
    EXPECT_EQ(mirrored->x_min, 85);
    EXPECT_EQ(mirrored->x_max, 104);
    EXPECT_EQ(d.ffd->models[ffd_slot_mirrored_mouth_corner]->x_min, 83);
    EXPECT_EQ(d.ffd->models[ffd_slot_mirrored_mouth_corner]->x_max, 112);
    const int32_t eye_sizes[] = {22, 98, 300}, mouth_sizes[] = {5, 10, 40, 100};
    ASSERT_EQ(eye->num_stages, 3);
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(eye->stages[s].num_features, eye_sizes[s]);
    ASSERT_EQ(d.ffd->models[ffd_slot_mouth_corner]->num_stages, 4);
    for (int32_t s = 0; s < 4; ++s)
        EXPECT_EQ(d.ffd->models[ffd_slot_mouth_corner]->stages[s].num_features, mouth_sizes[s]);
    EXPECT_EQ(eye->stages[2].threshold, 440);
    EXPECT_EQ(d.ffd->models[ffd_slot_mouth_corner]->stages[0].threshold, 311);
}

// The work buffer of each slot pair, and a run after a mask change
// re-preparing once.
TEST(FaceFeatureDetector, PreparesTheWorkBufferOfTheActiveSlots)
{
    struct Case {
        uint32_t mask;
        int32_t left, top, W2, H2, d1x, d1y, d2x, d2y;
    };
    const Case cases[] = {
        {FFD_EYE_MASK, 44, 35, 73, 53, -4, 5, 76, 85},
        {FFD_MOUTH_MASK, 40, 83, 81, 40, 0, -43, 80, 37},
    };
    std::vector<uint8_t> gray(200 * 200, 100);
    const int32_t corners[4] = {50, 50, 150, 150};
    for (const Case& k : cases) {
        Detector d;
        d.ffd->active_mask = k.mask;
        ASSERT_EQ(ffd_run(d.ffd, gray.data(), 200, 200, corners), tez_success);
        EXPECT_EQ(d.ffd->prepared_mask, k.mask);
        EXPECT_EQ(d.ffd->left, k.left);
        EXPECT_EQ(d.ffd->top, k.top);
        EXPECT_EQ(d.ffd->W2, k.W2);
        EXPECT_EQ(d.ffd->H2, k.H2);
        EXPECT_EQ(d.ffd->workspace->W2, k.W2);
        EXPECT_EQ(d.ffd->dst1[0], k.d1x);
        EXPECT_EQ(d.ffd->dst1[1], k.d1y);
        EXPECT_EQ(d.ffd->dst2[0], k.d2x);
        EXPECT_EQ(d.ffd->dst2[1], k.d2y);
        const ffd_workspace_t* ws = d.ffd->workspace;
        ASSERT_EQ(ffd_run(d.ffd, gray.data(), 200, 200, corners), tez_success);
        EXPECT_EQ(d.ffd->workspace, ws) << "an unchanged mask keeps its workspace";
    }
    Detector d;
    d.ffd->active_mask = FFD_EYE_MASK;
    ASSERT_TRUE(ffd_prepare(d.ffd));
    const ffd_model_t* eye = d.ffd->models[ffd_slot_eye];
    EXPECT_EQ(eye->scan_x_start, 0);
    EXPECT_EQ(eye->scan_x_end, 19);
    EXPECT_EQ(eye->scan_y_start, 0);
    EXPECT_EQ(eye->scan_y_end, 21);
    const ffd_feature_t& f = eye->stages[1].features[5];
    EXPECT_EQ(f.pos2, (f.pos / 24) * 73 + f.pos % 24);
}

TEST(FaceFeatureDetector, MirroringTwiceGivesTheModelBack)
{
    for (int32_t c = 0; c < 256; ++c) EXPECT_EQ(ffd_mirror_code(ffd_mirror_code(uint8_t(c))), c);
    // Upper left <-> upper right, right <-> left, lower right <-> lower left.
    EXPECT_EQ(ffd_mirror_code(0x01), 0x04);
    EXPECT_EQ(ffd_mirror_code(0x08), 0x80);
    EXPECT_EQ(ffd_mirror_code(0x10), 0x40);
    EXPECT_EQ(ffd_mirror_code(0x22), 0x22);

    Detector d;
    for (int32_t slot : {int32_t(ffd_slot_eye), int32_t(ffd_slot_mouth_corner)}) {
        const ffd_model_t* m = d.ffd->models[slot];
        ffd_model_t* twice = ffd_model_create_mirrored(d.ffd->models[slot + 1]);
        ASSERT_NE(twice, nullptr);
        EXPECT_EQ(twice->anchor_x, m->anchor_x);
        EXPECT_EQ(twice->x_min, m->x_min);
        EXPECT_EQ(twice->x_max, m->x_max);
        for (int32_t s = 0; s < m->num_stages; ++s) {
            EXPECT_EQ(twice->stages[s].threshold, m->stages[s].threshold);
            for (int32_t i = 0; i < m->stages[s].num_features; ++i) {
                const ffd_feature_t& a = m->stages[s].features[i];
                const ffd_feature_t& b = twice->stages[s].features[i];
                ASSERT_EQ(a.pos, b.pos);
                ASSERT_EQ(a.scale, b.scale);
                ASSERT_EQ(std::memcmp(a.lut, b.lut, 256), 0);
                ASSERT_EQ(m->stages[s].weights[i], twice->stages[s].weights[i]);
            }
        }
        // The first mirror moves each cell to the other side of its row.
        const ffd_feature_t& a = m->stages[0].features[0];
        const ffd_feature_t& b = d.ffd->models[slot + 1]->stages[0].features[0];
        EXPECT_EQ(b.pos / m->W, a.pos / m->W);
        EXPECT_EQ(b.pos % m->W, m->W - 1 - a.pos % m->W);
        for (int32_t c = 0; c < 256; ++c) ASSERT_EQ(b.lut[ffd_mirror_code(uint8_t(c))], a.lut[c]);
        ffd_model_destroy(twice);
    }
}

// Codes against a direct computation: box sums of each block size, the
// centre compared with its eight neighbours, zero outside the range where
// the neighbourhood fits, and scale 3 reading block size 5.
TEST(FaceFeatureDetector, CodePlanesCompareBlockSums)
{
    Detector d;
    d.ffd->active_mask = FFD_EYE_MASK;
    ASSERT_TRUE(ffd_prepare(d.ffd));
    ffd_workspace_t* ws = d.ffd->workspace;
    const int32_t W2 = ws->W2, H2 = ws->H2;
    uint32_t state = 12345;
    for (int32_t i = 0; i < W2 * H2; ++i) {
        state = state * 1103515245u + 12345u;
        ws->warped[i] = uint8_t(state >> 16);
    }
    ffd_compute_lbp_planes(d.ffd);
    const size_t P = size_t(W2) * H2;
    auto box = [&](int32_t x, int32_t y, int32_t b) {
        int32_t s = 0;
        for (int32_t v = y - b / 2; v <= y + b / 2; ++v)
            for (int32_t u = x - b / 2; u <= x + b / 2; ++u) s += ws->warped[v * W2 + u];
        return s;
    };
    const int32_t nx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, ny[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    for (int32_t b : {1, 3, 5}) {
        const uint8_t* plane = ws->planes + ((b - 1) / 2) * P;
        const int32_t lo = 3 * b / 2, hi = (3 * b + 1) / 2;
        for (int32_t y = 0; y < H2; ++y) {
            for (int32_t x = 0; x < W2; ++x) {
                int32_t expect = 0;
                if (x >= lo && x < W2 - hi && y >= lo && y < H2 - hi) {
                    int32_t c = box(x, y, b);
                    for (int32_t k = 0; k < 8; ++k)
                        if (c < box(x + nx[k] * b, y + ny[k] * b, b)) expect |= 1 << k;
                }
                ASSERT_EQ(plane[y * W2 + x], expect) << "b " << b << " at " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(std::memcmp(ws->planes + 3 * P, ws->planes + 2 * P, P), 0);
}

// Makes every stage of the slot-0 model score 1024 (all votes) and gives its
// stages the threshold t.
void vote_everywhere(ffd_t* ffd, int32_t t)
{
    static const std::vector<uint8_t> ones(256, 1);
    ffd_model_t* m = ffd->models[ffd_slot_eye];
    for (int32_t s = 0; s < m->num_stages; ++s) {
        m->stages[s].threshold = t;
        for (int32_t i = 0; i < m->stages[s].num_features; ++i) m->stages[s].features[i].lut = ones.data();
    }
}

// corners (40, 40) and (120, 120) with no box adjustment: frame = image.
struct FrameRun {
    std::vector<uint8_t> gray = std::vector<uint8_t>(160 * 160, 90);
    const int32_t corners[4] = {40, 40, 120, 120};
};

TEST(FaceFeatureDetector, ALandmarkNotFoundIsTheMiddleOfItsRange)
{
    Detector d;
    d.ffd->box_scale = 1024;
    d.ffd->active_mask = 1;
    vote_everywhere(d.ffd, 1 << 20);  // no score reaches it, even relaxed twice
    FrameRun f;
    ASSERT_EQ(ffd_run(d.ffd, f.gray.data(), 160, 160, f.corners), tez_success);
    // Window origins 0..19 x 0..21 in a buffer at (44, 35) of the frame.
    EXPECT_EQ(d.ffd->x[0], 44 + 9 + 12);
    EXPECT_EQ(d.ffd->y[0], 35 + 10 + 18);
    EXPECT_EQ(d.ffd->confidence[0], 1 + 0 - 10);
}

// Every window survives at level 0: no relaxation, the score is kept, and
// the one group of all 440 origins is centred on the range.
TEST(FaceFeatureDetector, ManySurvivorsStopTheRelaxation)
{
    struct Case {
        int32_t threshold;
        int32_t confidence;
    };
    // 1100 is passed only from level 1 on (1100 * 819 >> 10 = 879): the score
    // is reduced once; at -1 it is not.
    const Case cases[] = {{-1, 440 + 1024 - 10}, {1100, 440 + (1024 - 256) - 10}};
    for (const Case& k : cases) {
        Detector d;
        d.ffd->box_scale = 1024;
        d.ffd->active_mask = 1;
        vote_everywhere(d.ffd, k.threshold);
        FrameRun f;
        ASSERT_EQ(ffd_run(d.ffd, f.gray.data(), 160, 160, f.corners), tez_success);
        EXPECT_EQ(d.ffd->models[0]->count, 440);
        EXPECT_EQ(d.ffd->confidence[0], k.confidence);
        EXPECT_EQ(d.ffd->models[0]->best_score, k.confidence);
        // Mean origin (9.5, 10.5) rounds, halves up, to (10, 11): the middle
        // of the range, not half a pixel left of and above it.
        EXPECT_EQ(d.ffd->x[0], 44 + 10 + 12);
        EXPECT_EQ(d.ffd->y[0], 35 + 11 + 18);
    }
}

TEST(FaceFeatureDetector, GroupingKeepsTheLargestConnectedGroup)
{
    struct Case {
        const char* what;
        std::vector<ffd_candidate_t> in;
        int32_t count, x, y, score;
    };
    const std::vector<Case> cases = {
        // Means round, halves up: (0.5, 0.5) gives (1, 1), 1.5 gives 2.
        {"equal sizes: the first label wins", {{10, 0, 0}, {20, 5, 5}, {30, 6, 6}, {40, 1, 1}}, 2, 1, 1, 25},
        {"a bridge merges two labels",
         {{100, 0, 0}, {100, 3, 0}, {100, 1, 0}, {200, 2, 0}, {0, 9, 9}},
         4,
         2,
         0,
         125},
        {"diagonal neighbours", {{8, 0, 0}, {8, 1, 1}, {8, 2, 2}, {8, 7, 0}}, 3, 1, 1, 8},
        {"a lone candidate", {{512, 4, 7}}, 1, 4, 7, 512},
    };
    ffd_model_t m{};
    m.group_dx = 1;
    m.group_dy = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<ffd_candidate_t> c = k.in;
        std::vector<int32_t> labels(c.size()), sizes(c.size());
        ffd_group_candidates(&m, c.data(), int32_t(c.size()), labels.data(), sizes.data());
        EXPECT_EQ(m.count, k.count);
        EXPECT_EQ(m.best_x, k.x);
        EXPECT_EQ(m.best_y, k.y);
        EXPECT_EQ(m.best_score, k.score);
    }
}

TEST(FaceFeatureDetector, BoxAdjustmentAndClampingKeepTheWarpInsideTheImage)
{
    Detector d;
    d.ffd->shift_y = 85;
    d.ffd->box_scale = 808;
    d.ffd->active_mask = FFD_EYE_MASK;
    std::vector<uint8_t> gray(100 * 80, 50);
    tez_point p1, p2;
    const int32_t inside[4] = {20, 10, 60, 50};
    ASSERT_EQ(ffd_prepare_frame(d.ffd, gray.data(), 100, 80, inside, &p1, &p2), tez_success);
    // Down by 85 * 40 >> 10 = 3, then out by (-40 * 108) >> 10 = -5 (floored)
    // on each side.
    EXPECT_EQ(p1.x, 20 - 5);
    EXPECT_EQ(p1.y, 10 + 3 - 5);
    EXPECT_EQ(p2.x, 60 + 5);
    EXPECT_EQ(p2.y, 50 + 3 + 5);
    const int32_t outside[4] = {-500, -2000000000, 2000000000, 900};
    ASSERT_EQ(ffd_prepare_frame(d.ffd, gray.data(), 100, 80, outside, &p1, &p2), tez_success);
    EXPECT_EQ(p1.x, 0);
    EXPECT_EQ(p1.y, 0);
    EXPECT_EQ(p2.x, 99);
    EXPECT_EQ(p2.y, 79);
    EXPECT_EQ(ffd_run(d.ffd, gray.data(), 0, 80, inside), tez_err_invalid_argument);
}

}  // namespace

namespace {

// A landmark maps back to the image point whose pixel the warp put there:
// on ramps whose values are the source column (or row), the warped byte at
// the landmark's buffer position is its source coordinate. Small boxes make
// the warp reduce its point pairs with rounding, which the mapping must
// follow.
TEST(FaceFeatureDetector, LandmarksMapBackThroughTheWarpsOwnMapping)
{
    const int32_t boxes[][4] = {{20, 25, 59, 64}, {31, 17, 70, 58}, {45, 45, 96, 96}, {10, 30, 33, 53}};
    std::vector<uint8_t> columns(200 * 200), rows(200 * 200);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            columns[y * 200 + x] = uint8_t(x);
            rows[y * 200 + x] = uint8_t(y);
        }
    for (const auto& box : boxes) {
        SCOPED_TRACE(box[0]);
        int32_t found[2], warped[2];
        const std::vector<uint8_t>* ramps[2] = {&columns, &rows};
        for (int32_t axis = 0; axis < 2; ++axis) {
            Detector d;
            d.ffd->box_scale = 1024;
            d.ffd->active_mask = 1;
            vote_everywhere(d.ffd, -1);  // the landmark is the range's middle, buffer (22, 29)
            ASSERT_EQ(ffd_run(d.ffd, ramps[axis]->data(), 200, 200, box), tez_success);
            found[axis] = axis == 0 ? d.ffd->x[0] : d.ffd->y[0];
            warped[axis] = d.ffd->workspace->warped[29 * d.ffd->W2 + 22];
        }
        // The warped byte truncates the source coordinate, so its rounding
        // is that byte or the next.
        EXPECT_GE(found[0] - warped[0], 0);
        EXPECT_LE(found[0] - warped[0], 1);
        EXPECT_GE(found[1] - warped[1], 0);
        EXPECT_LE(found[1] - warped[1], 1);
    }
}

// A relaxed scan that reuses the stage scores of the earlier levels finds
// what a scan from scratch finds, on faces where the built-in tables relax.
TEST(FaceFeatureDetector, RelaxedScansReusingScoresMatchFreshScans)
{
    Detector d;
    ASSERT_NE(d.ffd, nullptr);
    uint32_t state = 12345;
    int32_t relaxed = 0;
    for (int32_t image = 0; image < 12; ++image) {
        // Smooth blobs plus grain: some windows pass early stages, few pass all.
        std::vector<uint8_t> gray(160 * 160);
        const int32_t cx = 60 + image * 3, cy = 70 - image;
        for (int32_t y = 0; y < 160; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                state = state * 1664525u + 1013904223u;
                const int32_t dx = (x - cx) % 40, dy = (y - cy) % 30;
                const int32_t v = 120 + ((dx * dx + dy * dy) >> (image % 3 + 3)) - int32_t(state >> 28) * (image % 4);
                gray[y * 160 + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        tez_point p1, p2;
        const int32_t corners[4] = {40, 40, 120, 120};
        ASSERT_EQ(ffd_prepare_frame(d.ffd, gray.data(), 160, 160, corners, &p1, &p2), tez_success);
        for (int32_t k = 0; k < 4; ++k) {
            ffd_model_t* m = d.ffd->models[k];
            std::memset(d.ffd->scan_cache.known, 0, size_t(ffd_model_windows(m)));
            for (int32_t level = 0; level < 3; ++level) {
                SCOPED_TRACE(testing::Message() << "image " << image << " slot " << k << " level " << level);
                m->count = 0;
                ffd_model_scan(m, d.ffd->candidates, d.ffd->workspace, level, &d.ffd->scan_cache);
                const ffd_model_t cached = *m;
                m->count = 0;
                ffd_model_scan(m, d.ffd->candidates, d.ffd->workspace, level);
                EXPECT_EQ(cached.num_candidates, m->num_candidates);
                EXPECT_EQ(cached.count, m->count);
                EXPECT_EQ(cached.best_x, m->best_x);
                EXPECT_EQ(cached.best_y, m->best_y);
                EXPECT_EQ(cached.best_score, m->best_score);
                if (level > 0 && m->num_candidates > 0) ++relaxed;
            }
        }
    }
    EXPECT_GT(relaxed, 0);  // the relaxed levels found windows the fresh scans had to score again
}

// The grid grouping of a scan's candidates keeps the group the reference
// keeps, ties and bridged labels included, on random sets of windows.
TEST(FaceFeatureDetector, GridGroupingMatchesTheReference)
{
    Detector d;
    ASSERT_NE(d.ffd, nullptr);
    ffd_model_t* m = d.ffd->models[0];
    const int32_t columns = m->scan_x_end - m->scan_x_start + 1, rows = m->scan_y_end - m->scan_y_start + 1;
    // Trial 0, fixed: a bridge at (1, 2) meets the set of label 2 at (0, 1)
    // first and that of label 0 at (2, 1) second, so the joined set of four
    // keeps label 2 and loses the tie to the set of label 1 at (10, 0).
    const int32_t fixed[][2] = {{3, 0}, {10, 0}, {11, 0}, {12, 0}, {0, 1}, {2, 1}, {10, 1}, {1, 2}};
    uint32_t state = 99;
    for (int32_t trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const uint32_t density = 1 + trial % 7;  // in eighths: from lone points to one big group
        std::vector<ffd_candidate_t> in;
        if (trial == 0) {
            for (const auto& p : fixed)
                in.push_back({100 * p[0], p[0] + m->scan_x_start + m->anchor_x, p[1] + m->scan_y_start + m->anchor_y});
        }
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < columns; ++x) {
                state = state * 1664525u + 1013904223u;
                if (trial > 0 && (state >> 29) < density)
                    in.push_back({int32_t(state >> 20 & 1023), x + m->scan_x_start + m->anchor_x,
                                  y + m->scan_y_start + m->anchor_y});
            }
        if (in.empty()) continue;
        std::vector<ffd_candidate_t> a = in, b = in;
        std::vector<int32_t> labels(in.size()), sizes(in.size());
        ffd_group_candidates(m, a.data(), int32_t(a.size()), labels.data(), sizes.data());
        const ffd_model_t reference = *m;
        ASSERT_TRUE(ffd_group_scan_candidates(m, b.data(), int32_t(b.size()), labels.data(), sizes.data(),
                                              &d.ffd->scan_cache));
        ASSERT_EQ(m->count, reference.count);
        EXPECT_EQ(m->best_x, reference.best_x);
        EXPECT_EQ(m->best_y, reference.best_y);
        EXPECT_EQ(m->best_score, reference.best_score);
        for (int32_t i = 0; i < m->count; ++i) EXPECT_EQ(a[i].x * 1000 + a[i].y, b[i].x * 1000 + b[i].y);
        if (trial == 0) {
            EXPECT_EQ(m->best_score, (1000 + 1100 + 1200 + 1000) / 4);
        }
    }
    // Candidates out of scan order are left to the reference.
    std::vector<ffd_candidate_t> c = {{1, m->scan_x_start + m->anchor_x + 1, m->scan_y_start + m->anchor_y},
                                      {1, m->scan_x_start + m->anchor_x, m->scan_y_start + m->anchor_y}};
    std::vector<int32_t> labels(2), sizes(2);
    m->count = -7;
    EXPECT_FALSE(ffd_group_scan_candidates(m, c.data(), 2, labels.data(), sizes.data(), &d.ffd->scan_cache));
    EXPECT_EQ(m->count, -7);
}

}  // namespace
