// Detector core: the overlap test, the grouping of one classifier's windows,
// the merge across classifiers, creation and status failures, and whole scans
// with synthetic cascades that fire on a drawn pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "face_detection/face_detector_core.h"
#include "test_util.h"

namespace {

const tez_config kConfig = {{1, 0, 1, 0, "test"}, 0, 0, 0, 0, {}, nullptr, nullptr, nullptr, nullptr, {}};

tez_rect square(int x, int y, int side) { return {x, y, x + side, y + side}; }

TEST(DetectorCoreOverlap, ShrinksEachRectangleByAnEighthOfItsWidth)
{
    struct Case {
        tez_rect a, b;
        tez_bool expected;
    } cases[] = {
        {square(0, 0, 40), square(30, 0, 40), tez_true},    // [5, 35] and [35, 65] touch
        {square(0, 0, 40), square(31, 0, 40), tez_false},
        {square(0, 0, 40), square(0, 30, 40), tez_true},
        {square(0, 0, 40), square(0, 31, 40), tez_false},
        {square(0, 0, 40), square(30, 30, 40), tez_true},
        {square(10, 10, 32), square(10, 10, 32), tez_true},
        {{0, 0, 40, 8}, {0, 12, 40, 20}, tez_false},        // vertical shrink uses the width
        {{0, 0, 40, 20}, {0, 10, 40, 30}, tez_true},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, square(0, 0, 32), tez_true},
        {{INT_MAX - 1, 0, INT_MAX, 1}, {INT_MIN, 0, INT_MIN + 1, 1}, tez_false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(face_detector_core_check_overlap(&k.a, &k.b), k.expected) << k.b.left << "," << k.b.top;
        EXPECT_EQ(face_detector_core_check_overlap(&k.b, &k.a), k.expected);
        EXPECT_EQ(face_detector_core_check_overlap_tight(&k.a, &k.b), k.expected);
    }
    const tez_rect r = square(0, 0, 40);
    EXPECT_EQ(face_detector_core_check_overlap(&r, nullptr), tez_false);
}

// Candidate windows of one classifier run, as the classifier hands them out.
struct Windows {
    std::vector<uint16_t> x, y, confidence;
    void add(int wx, int wy, int c)
    {
        x.push_back((uint16_t)wx);
        y.push_back((uint16_t)wy);
        confidence.push_back((uint16_t)c);
    }
    lut_cascade_result_t result()
    {
        return {(int32_t)x.size(), (int32_t)x.size(), x.data(), y.data(), confidence.data()};
    }
};

face_candidate_t group(tez_rect rect, int hits, int confidence, int rip = 0, int rop = 0)
{
    face_candidate_t g{};
    g.valid = 1;
    g.rect = rect;
    g.rect_sum[0] = (int64_t)rect.left * hits;
    g.rect_sum[1] = (int64_t)rect.top * hits;
    g.rect_sum[2] = (int64_t)rect.right * hits;
    g.rect_sum[3] = (int64_t)rect.bottom * hits;
    g.hits = hits;
    g.best_confidence = (uint16_t)confidence;
    g.rip = (int16_t)rip;
    g.rop = (int16_t)rop;
    g.rip_sum = (int64_t)rip * hits;
    g.rip_count = hits;
    return g;
}

TEST(DetectorCoreGrouping, WindowsJoinTheFirstOverlappingGroup)
{
    std::vector<face_candidate_t> groups(8);
    Windows w;
    w.add(10, 10, 500);
    w.add(11, 10, 300);
    w.add(10, 13, 300);
    w.add(100, 100, 800);  // a group of its own
    lut_cascade_result_t r = w.result();
    int32_t n = collect_face_candidates(groups.data(), 0, 8, &r, -30, 90, 640, 640);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(groups[0].hits, 3);
    EXPECT_EQ(groups[0].best_confidence, 300);
    EXPECT_EQ(groups[0].rect.left, (10 + 11 + 10) / 3);
    EXPECT_EQ(groups[0].rect.top, (10 + 10 + 13) / 3);
    EXPECT_EQ(groups[0].rect.right, (42 + 43 + 42) / 3);
    EXPECT_EQ(groups[0].rip, -30);
    EXPECT_EQ(groups[0].rop, 90);
    EXPECT_EQ(groups[1].hits, 1);

    // Level coordinates are scaled to the source: half width doubles them.
    Windows half;
    half.add(10, 20, 0);
    r = half.result();
    n = collect_face_candidates(groups.data(), 0, 8, &r, 0, 0, 320, 640);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(groups[0].rect.left, 20);
    EXPECT_EQ(groups[0].rect.top, 40);
    EXPECT_EQ(groups[0].rect.right, 84);
    EXPECT_EQ(groups[0].rect.bottom, 104);

    // At the capacity the remaining windows are dropped.
    Windows apart;
    for (int i = 0; i < 5; ++i) apart.add(100 * i, 0, 10);
    r = apart.result();
    n = collect_face_candidates(groups.data(), 0, 3, &r, 0, 0, 640, 640);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(groups[2].rect.left, 200);
}

TEST(DetectorCoreGrouping, OverlappingGroupsMergeIntoTheBetterOne)
{
    // b beats a and takes its counters; c also overlaps the beaten a and takes
    // its counters as well (a stays in its walk); slot 0 is then refilled by c.
    std::vector<face_candidate_t> groups = {
        group(square(40, 0, 32), 2, 300),   // a
        group(square(20, 0, 32), 4, 100),   // b overlaps a, not c
        group(square(60, 0, 32), 5, 50),    // c overlaps a
    };
    lut_cascade_result_t none{};
    const int32_t n = collect_face_candidates(groups.data(), 3, 12, &none, 0, 0, 640, 640);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(groups[0].best_confidence, 50);
    EXPECT_EQ(groups[0].hits, 7);
    EXPECT_EQ(groups[0].rect.left, (60 * 5 + 40 * 2) / 7);
    EXPECT_EQ(groups[1].best_confidence, 100);
    EXPECT_EQ(groups[1].hits, 6);

    // A tie keeps the earlier group.
    groups = {group(square(0, 0, 32), 3, 200, 0, 0), group(square(2, 0, 32), 3, 200, 0, -90)};
    ASSERT_EQ(collect_face_candidates(groups.data(), 2, 12, &none, 0, 0, 640, 640), 1);
    EXPECT_EQ(groups[0].rop, 0);
    EXPECT_EQ(groups[0].hits, 6);
}

TEST(DetectorCoreGrouping, ManyWindowsKeepTheirAverageAngle)
{
    // 1200 windows of a +30 classifier sum to 36000 degrees: more than 16 bits hold.
    std::vector<face_candidate_t> groups(4);
    Windows w;
    for (int i = 0; i < 1200; ++i) w.add(50 + i % 3, 50, 100);
    lut_cascade_result_t r = w.result();
    int32_t n = collect_face_candidates(groups.data(), 0, 4, &r, 30, 0, 640, 640);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(groups[0].hits, 1200);
    face_candidate_t* all[1] = {groups.data()};
    detected_face_t* faces = nullptr;
    ASSERT_EQ(merge_face_candidates(all, &n, 1, 32, &faces), 1);
    EXPECT_EQ(faces[0].rip, 30);
    tez_free(faces);
}

TEST(DetectorCoreMerge, KeepsGroupsOfThreeOrMoreAndTheBestAcrossClassifiers)
{
    std::vector<face_candidate_t> frontal = {
        group(square(0, 0, 40), 2, 10),             // too few windows
        group(square(100, 0, 40), 3, 400, 0, 0),    // loses to the profile group below
        group(square(300, 0, 40), 3, 600, 0, 0),
    };
    std::vector<face_candidate_t> profile = {
        group(square(104, 2, 40), 6, 200, -30, -90),
        group(square(500, 0, 40), 4, 700, 30, -90),
    };
    face_candidate_t* all[2] = {frontal.data(), profile.data()};
    int32_t counts[2] = {3, 2};
    detected_face_t* faces = nullptr;
    ASSERT_EQ(merge_face_candidates(all, counts, 2, 32, &faces), 3);
    EXPECT_EQ(faces[0].rect.left, 300);  // classifier order, then group order
    EXPECT_EQ(faces[1].rect.left, 104);
    EXPECT_EQ(faces[1].confidence, 200);
    EXPECT_EQ(faces[1].rip, (-30 * 6 + 0 * 3) / 9);  // weighted by window counts
    EXPECT_EQ(faces[1].rop, -90);
    EXPECT_EQ(faces[2].rect.left, 500);

    // The output stops at max_num_faces, in classifier creation order.
    frontal = {group(square(0, 0, 40), 3, 10), group(square(100, 0, 40), 3, 20)};
    profile = {group(square(300, 0, 40), 3, 5)};
    all[0] = frontal.data();
    all[1] = profile.data();
    counts[0] = 2;
    counts[1] = 1;
    ASSERT_EQ(merge_face_candidates(all, counts, 2, 2, &faces), 2);
    EXPECT_EQ(faces[0].rect.left, 0);
    EXPECT_EQ(faces[1].rect.left, 100);
    tez_free(faces);
}

// ---------------------------------------------------------------------------
// Whole scans with synthetic cascades.

constexpr int kBackground = 40;
constexpr int kBright = 200;

// The drawn pattern in a 32 x 32 window: a square [x0, x0 + 16) x [8, 24) of
// vertical stripes two pixels wide on a uniform background. Its MLBP codes are
// the same under shifts of a pixel or two, so neighbouring windows pass too.
// The two-part variant, [x0, x0 + 24), has horizontal stripes in its right
// half, so that it differs from its mirror image.
int pattern_pixel(int u, int v, int x0, bool two_part)
{
    const int width = two_part ? 24 : 16;
    if (u < x0 || u >= x0 + width || v < 8 || v >= 24) return kBackground;
    if (two_part && u - x0 >= 12) return ((v - 8) / 2) % 2 == 0 ? kBright : kBackground;
    return ((u - x0) / 2) % 2 == 0 ? kBright : kBackground;
}

// The pattern scaled by `scale` with its window's top-left at (x, y);
// `mirrored` draws its left-right mirror.
void draw_pattern(std::vector<uint8_t>& image, int stride, int x, int y, int scale, int x0, bool mirrored = false,
                  bool two_part = false)
{
    for (int v = 0; v < 32 * scale; ++v)
        for (int u = 0; u < 32 * scale; ++u) {
            const int pu = mirrored ? 31 - u / scale : u / scale;
            image[(size_t)(y + v) * stride + x + u] = (uint8_t)pattern_pixel(pu, v / scale, x0, two_part);
        }
}

struct TestModel {
    int32_t num_features[5] = {};
    int32_t thresholds[5] = {};
    std::vector<uint8_t> x, y, luts;
    face_cascade_model_t view() const
    {
        face_cascade_model_t m{};
        m.num_stages = 5;
        std::memcpy(m.num_features, num_features, sizeof(num_features));
        std::memcpy(m.thresholds, thresholds, sizeof(thresholds));
        m.total_features = (int32_t)x.size();
        m.feature_x = x.data();
        m.feature_y = y.data();
        m.luts = luts.data();
        return m;
    }
};

// Never passes: one feature costing 255 against a zero threshold.
TestModel reject_all_model()
{
    TestModel m;
    m.num_features[0] = 1;
    m.x = {2};
    m.y = {2};
    m.luts.assign(256, 255);
    return m;
}

// A cascade that accepts the pattern: each feature point costs 0 for the codes
// it sees on the pattern under shifts of up to two pixels and 255 otherwise.
// Only points whose codes are all background (0) or all stripes (never 0) are
// used, stripe points first so that stage 0 rejects plain background.
TestModel pattern_model(int x0, bool two_part)
{
    const int canvas = 64, origin = 16;
    std::vector<uint8_t> image((size_t)canvas * canvas, kBackground);
    draw_pattern(image, canvas, origin, origin, 1, x0, false, two_part);
    image2feature_converter_t* conv = image2mlbp_converter_create(&kConfig);
    EXPECT_EQ(image2mlbp_converter_run(conv, image.data(), canvas, canvas, canvas), tez_success);
    const uint8_t* map = image2mlbp_converter_get_result(conv)->data;

    struct Point {
        uint8_t x, y;
        bool accepted[256];
    };
    std::vector<Point> stripes, plain;
    for (int fy = 2; fy <= 29; fy += 3) {
        for (int fx = 2; fx <= 29; fx += 1) {
            Point p{(uint8_t)fx, (uint8_t)fy, {}};
            bool any_zero = false, any_code = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const uint8_t code = map[(size_t)(origin + fy + dy) * canvas + origin + fx + dx];
                    p.accepted[code] = true;
                    (code ? any_code : any_zero) = true;
                }
            if (any_code && !any_zero) stripes.push_back(p);
            if (any_zero && !any_code) plain.push_back(p);
        }
    }
    image2mlbp_converter_destroy(conv);
    EXPECT_GE(stripes.size(), 10u);
    EXPECT_GE(plain.size(), 10u);

    std::vector<Point> order;
    for (size_t i = 0; i < stripes.size() || i < plain.size(); ++i) {
        if (i < stripes.size()) order.push_back(stripes[i]);
        if (i < plain.size()) order.push_back(plain[i]);
    }
    TestModel m;
    const size_t per_stage = (order.size() + 4) / 5;
    for (size_t i = 0; i < order.size(); ++i) {
        ++m.num_features[std::min<size_t>(i / per_stage, 4)];
        m.x.push_back(order[i].x);
        m.y.push_back(order[i].y);
        for (int c = 0; c < 256; ++c) m.luts.push_back(order[i].accepted[c] ? 0 : 255);
    }
    return m;
}

// Five models: `active` of them fire on the pattern drawn with its square at x0.
struct ModelSet {
    TestModel models[face_cascade_model_count];
    face_cascade_model_t views[face_cascade_model_count];
    ModelSet(int active, int x0, bool two_part = false)
    {
        for (int i = 0; i < face_cascade_model_count; ++i) {
            models[i] = i == active ? pattern_model(x0, two_part) : reject_all_model();
            views[i] = models[i].view();
        }
    }
};

struct Core {
    face_detector_core_t* core;
    explicit Core(const ModelSet& set, uint32_t option = 0, uint32_t max_faces = 32, uint32_t resize = 0)
        : core(face_detector_core_create_with_models(&kConfig, resize, option, max_faces, set.views))
    {
    }
    ~Core() { face_detector_core_destroy(core); }
};

struct Scene {
    int w, h;
    std::vector<uint8_t> pixels;
    Scene(int width, int height) : w(width), h(height), pixels((size_t)width * height, kBackground) {}
};

// `expected` faces, in any order, each within `tolerance` of its square.
void expect_faces(const face_detector_core_result_t& out, std::vector<tez_rect> expected, int tolerance,
                  int16_t rop = 0)
{
    ASSERT_EQ(out.num_faces, (int32_t)expected.size());
    for (const tez_rect& e : expected) {
        bool found = false;
        for (int i = 0; i < out.num_faces && !found; ++i) {
            const detected_face_t& f = out.faces[i];
            found = std::abs(f.rect.left - e.left) <= tolerance && std::abs(f.rect.top - e.top) <= tolerance &&
                    std::abs(f.rect.right - e.right) <= tolerance && std::abs(f.rect.bottom - e.bottom) <= tolerance;
            if (found) {
                EXPECT_EQ(f.rop, rop);
                EXPECT_EQ(f.rip, 0);
                EXPECT_LE(f.confidence, 1024);
            }
        }
        EXPECT_TRUE(found) << "no face near " << e.left << "," << e.top << " side " << e.right - e.left;
    }
}

class DetectorCoreScan : public ::testing::Test {
protected:
    DetectorCoreScan() : frontal(face_cascade_frontal_0, 8), scene(640, 480)
    {
        draw_pattern(scene.pixels, scene.w, 100, 60, 1, 8);   // 32 pixels: the first level
        draw_pattern(scene.pixels, scene.w, 300, 200, 2, 8);  // 64 pixels: the level of half size
        draw_pattern(scene.pixels, scene.w, 520, 400, 1, 8);
    }
    const std::vector<tez_rect> all_three = {square(100, 60, 32), square(300, 200, 64), square(520, 400, 32)};
    ModelSet frontal;
    Scene scene;
};

TEST_F(DetectorCoreScan, FindsThePatternAtItsPositionsAndScales)
{
    for (uint32_t resize : {0u, 1u}) {
        Core c(frontal, 0, 32, resize);
        ASSERT_NE(c.core, nullptr);
        face_detector_core_result_t out{};
        const int32_t n = face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w,
                                                             0, 32, &out);
        EXPECT_EQ(n, out.num_faces);
        expect_faces(out, all_three, 2);
    }
    // Portrait source: the same pattern on the turned canvas geometry.
    Scene tall(480, 640);
    draw_pattern(tall.pixels, tall.w, 40, 500, 1, 8);
    draw_pattern(tall.pixels, tall.w, 200, 100, 2, 8);
    Core c(frontal);
    face_detector_core_result_t out{};
    face_detector_core_scan_all_scales(c.core, tall.pixels.data(), tall.w, tall.h, tall.w, 0, 0, &out);
    expect_faces(out, {square(40, 500, 32), square(200, 100, 64)}, 2);
}

TEST_F(DetectorCoreScan, MinimumFaceSizeStrideAndMask)
{
    Core c(frontal);
    face_detector_core_result_t out{};
    // min_face_size 64: the pyramid starts at half size.
    face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 64, &out);
    expect_faces(out, {square(300, 200, 64)}, 4);

    // Rows wider than the image: the padding holds stripes that must be ignored.
    const int stride = scene.w + 24;
    std::vector<uint8_t> padded((size_t)stride * scene.h);
    for (int y = 0; y < scene.h; ++y) {
        std::memcpy(&padded[(size_t)y * stride], &scene.pixels[(size_t)y * scene.w], scene.w);
        for (int x = scene.w; x < stride; ++x) padded[(size_t)y * stride + x] = (x / 2) % 2 ? kBright : 0;
    }
    face_detector_core_scan_all_scales(c.core, padded.data(), scene.w, scene.h, stride, 0, 32, &out);
    expect_faces(out, all_three, 2);

    // A mask without the frontal in-plane-0 kind skips the only classifier that fires.
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w,
                                                 FD_CLASSIFIER_RIP_M30 | FD_CLASSIFIER_RIP_P30, 32, &out),
              0);
    EXPECT_EQ(out.num_faces, 0);

    // A short side under one window: nothing to scan.
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, 31, scene.w, 0, 32, &out), 0);
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, 100, scene.w, 0, 200, &out),
              0);
}

TEST_F(DetectorCoreScan, MaxFacesCapsTheOutput)
{
    Core c(frontal, 0, 2);
    face_detector_core_result_t out{};
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out),
              2);
    face_detector_core_param_t p{};
    ASSERT_EQ(face_detector_core_get_parameters(c.core, &p), tez_success);
    EXPECT_EQ(p.max_num_faces, 2u);
    EXPECT_EQ(p.min_face_size, 32);
    EXPECT_EQ(p.supported_classifier_mask, 61u);
    p = {3, 99, 0};
    ASSERT_EQ(face_detector_core_set_parameters(c.core, &p), tez_success);
    ASSERT_EQ(face_detector_core_get_parameters(c.core, &p), tez_success);
    EXPECT_EQ(p.max_num_faces, 3u);
    EXPECT_EQ(p.min_face_size, 32);
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out),
              3);

    // No range check: zero faces gives empty scans, a count whose group
    // arrays cannot be sized fails as out of memory instead of wrapping.
    p.max_num_faces = 0;
    ASSERT_EQ(face_detector_core_set_parameters(c.core, &p), tez_success);
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out),
              0);
    p.max_num_faces = 0xffffffffu;
    ASSERT_EQ(face_detector_core_set_parameters(c.core, &p), tez_success);
    tez_test::LogCapture log;
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out),
              tez_err_nomem);
    EXPECT_TRUE(log.has_error("from candidates[i] = (face_candidate_t *)tez_malloc("));
}

TEST_F(DetectorCoreScan, OneScale)
{
    Core c(frontal);
    face_detector_core_result_t out{};
    EXPECT_EQ(face_detector_core_scan_one_scale(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 1, 2, &out),
              1);
    expect_faces(out, {square(300, 200, 64)}, 4);
    EXPECT_EQ(face_detector_core_scan_one_scale(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 1, 1, &out),
              2);
    expect_faces(out, {square(100, 60, 32), square(520, 400, 32)}, 2);
    // Upscales and levels under the minimum face size give nothing.
    EXPECT_EQ(face_detector_core_scan_one_scale(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 3, 2, &out),
              0);
    EXPECT_EQ(face_detector_core_scan_one_scale(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 1, 20, &out),
              0);
    EXPECT_EQ(face_detector_core_scan_one_scale(c.core, scene.pixels.data(), 31, scene.h, scene.w, 0, 1, 1, &out), 0);
    EXPECT_EQ(face_detector_core_scan_one_scale(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 1, 0, &out),
              tez_err_invalid_argument);
    EXPECT_EQ(out.num_faces, tez_err_invalid_argument);
}

TEST(DetectorCoreProfiles, RightProfilesAreTheMirroredLeftOnes)
{
    // The left-profile 0 model fires on the two-part pattern; its derived
    // mirror must fire on the pattern's mirror image, as rop +90.
    ModelSet left(face_cascade_left_profile_0, 4, true);
    Core c(left);
    ASSERT_NE(c.core, nullptr);
    EXPECT_EQ(c.core->num_classifiers, 9);
    Scene scene(320, 240);
    draw_pattern(scene.pixels, scene.w, 40, 40, 1, 4, false, true);
    draw_pattern(scene.pixels, scene.w, 200, 150, 1, 4, true, true);
    face_detector_core_result_t out{};
    face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out);
    ASSERT_EQ(out.num_faces, 2);
    for (int i = 0; i < 2; ++i) {
        const detected_face_t& f = out.faces[i];
        const bool is_left = std::abs(f.rect.left - 40) <= 2 && std::abs(f.rect.top - 40) <= 2;
        const bool is_right = std::abs(f.rect.left - 200) <= 2 && std::abs(f.rect.top - 150) <= 2;
        EXPECT_TRUE(is_left || is_right) << f.rect.left << "," << f.rect.top << " rop " << f.rop;
        EXPECT_EQ(f.rop, is_left ? -90 : 90);
        EXPECT_EQ(f.rip, 0);
    }
    // Frontal only: no profile classifiers are built.
    Core frontal_only(left, FD_CLASSIFIER_FRONTAL);
    EXPECT_EQ(frontal_only.core->num_classifiers, 3);
    EXPECT_EQ(face_detector_core_scan_all_scales(frontal_only.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0,
                                                 32, &out),
              0);
}

TEST(DetectorCoreProfiles, MirroredTiltedProfilesReportTheOppositeTilt)
{
    // A left profile tilted -30 mirrors into a right profile tilted +30.
    ModelSet left(face_cascade_left_profile_m30, 4, true);
    Core c(left);
    ASSERT_NE(c.core, nullptr);
    Scene scene(320, 240);
    draw_pattern(scene.pixels, scene.w, 40, 40, 1, 4, false, true);
    draw_pattern(scene.pixels, scene.w, 200, 150, 1, 4, true, true);
    face_detector_core_result_t out{};
    face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out);
    ASSERT_EQ(out.num_faces, 2);
    for (int i = 0; i < 2; ++i) {
        const detected_face_t& f = out.faces[i];
        const bool is_left = std::abs(f.rect.left - 40) <= 2 && std::abs(f.rect.top - 40) <= 2;
        EXPECT_EQ(f.rop, is_left ? -90 : 90);
        EXPECT_EQ(f.rip, is_left ? -30 : 30);
    }
}

TEST_F(DetectorCoreScan, ResetFreesCandidateArrays)
{
    Core c(frontal);
    face_detector_core_result_t out{};
    ASSERT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out),
              3);
    lut_cascade_result_t r{};
    c.core->lut_classifiers[0]->get_result(&r);
    EXPECT_GT(r.max_candidates, 0);
    ASSERT_EQ(face_detector_core_reset(c.core), tez_success);
    EXPECT_EQ(c.core->num_faces, 0);
    for (int i = 0; i < c.core->num_classifiers; ++i) {
        c.core->lut_classifiers[i]->get_result(&r);
        EXPECT_EQ(r.max_candidates, 0);
    }
    EXPECT_EQ(face_detector_core_scan_all_scales(c.core, scene.pixels.data(), scene.w, scene.h, scene.w, 0, 32, &out),
              3);
}

TEST(DetectorCoreLifecycle, CreationAndStatusFailures)
{
    tez_test::LogCapture log;
    face_detector_core_t* core = face_detector_core_create(&kConfig, 0, 0, 32);
    ASSERT_NE(core, nullptr);  // the built-in models
    EXPECT_EQ(core->num_classifiers, 9);
    EXPECT_EQ(core->classifier_types[0], 9u);
    EXPECT_EQ(core->classifier_types[2], 33u);
    EXPECT_EQ(core->classifier_types[8], 36u);
    face_detector_core_destroy(core);
    face_detector_core_destroy(nullptr);

    EXPECT_EQ(face_detector_core_create(nullptr, 0, 0, 32), nullptr);
    EXPECT_TRUE(log.errors().empty());

    tez_config old = kConfig;
    old.version.patch = 0;
    EXPECT_EQ(face_detector_core_create(&old, 0, 0, 32), nullptr);
    EXPECT_TRUE(log.has_error("from set_arguments(self, config, rop_classifier_option, max_faces)"));

    // A table reading outside the window fails the classifier group.
    log.clear();
    ModelSet set(face_cascade_frontal_0, 8);
    set.models[face_cascade_frontal_m30].x[0] = 40;
    set.views[face_cascade_frontal_m30] = set.models[face_cascade_frontal_m30].view();
    EXPECT_EQ(face_detector_core_create_with_models(&kConfig, 0, 0, 32, set.views), nullptr);
    EXPECT_TRUE(log.has_error("@ create_frontal_face_classifiers()"));
    EXPECT_TRUE(log.has_error("from create_frontal_face_classifiers(self, &self->config)"));
    EXPECT_TRUE(log.has_error("from create_classifier_module(self)"));
    // Stage sizes that do not add up to the model's feature count.
    set.views[face_cascade_frontal_m30] = set.models[face_cascade_frontal_m30].view();
    set.models[face_cascade_frontal_m30].x[0] = 2;
    set.views[face_cascade_frontal_m30].total_features = 0;
    EXPECT_EQ(face_detector_core_create_with_models(&kConfig, 0, 0, 32, set.views), nullptr);
    set.views[face_cascade_frontal_m30].total_features = 1;
    face_detector_core_t* rebuilt = face_detector_core_create_with_models(&kConfig, 0, 0, 32, set.views);
    EXPECT_NE(rebuilt, nullptr);
    face_detector_core_destroy(rebuilt);

    // Kind bits without frontal or profile build no classifier: every scan fails its status check.
    log.clear();
    core = face_detector_core_create(&kConfig, 0, FD_CLASSIFIER_RIP_0, 32);
    ASSERT_NE(core, nullptr);
    uint8_t pixels[64 * 64] = {};
    face_detector_core_result_t out{};
    EXPECT_EQ(face_detector_core_scan_all_scales(core, pixels, 64, 64, 64, 0, 32, &out), tez_err_invalid_status);
    EXPECT_EQ(out.num_faces, tez_err_invalid_status);
    EXPECT_TRUE(log.has_error("from check_status(self)"));
    EXPECT_EQ(face_detector_core_reset(core), tez_err_invalid_status);
    face_detector_core_destroy(core);

    // Bad arguments: no log for the scans, each an invalid argument.
    core = face_detector_core_create(&kConfig, 0, 0, 32);
    log.clear();
    EXPECT_EQ(face_detector_core_scan_all_scales(core, nullptr, 64, 64, 64, 0, 32, &out), tez_err_invalid_argument);
    EXPECT_EQ(face_detector_core_scan_all_scales(nullptr, pixels, 64, 64, 64, 0, 32, &out), tez_err_invalid_argument);
    EXPECT_EQ(face_detector_core_scan_all_scales(core, pixels, 0, 64, 64, 0, 32, &out), tez_err_invalid_argument);
    EXPECT_EQ(face_detector_core_scan_all_scales(core, pixels, 64, 64, 63, 0, 32, &out), tez_err_invalid_argument);
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(face_detector_core_scan_all_scales(core, pixels, 64, 64, 64, 0, 32, nullptr), 0);
    EXPECT_EQ(face_detector_core_reset(nullptr), tez_err_invalid_argument);
    face_detector_core_param_t p{};
    EXPECT_EQ(face_detector_core_get_parameters(core, nullptr), tez_err_invalid_argument);
    EXPECT_EQ(face_detector_core_set_parameters(nullptr, &p), tez_err_invalid_argument);
    face_detector_core_destroy(core);
}

}  // namespace
