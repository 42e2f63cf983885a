// Incremental new-face scan: level tables, rotation phases, region planning
// with its pixel budget, and the rotated region scan.
#include <set>

#include "tracker_test_support.h"

using namespace tracker_test;

namespace {

struct Region {
    int32_t angle, scale;
    tez_rect rect;
    int32_t level;
};

// The regions one frame's share would scan, without scanning them.
std::vector<Region> plan_frame(Tracker& t, int w, int h, int rotation, int rip_range, int min_face, int budget)
{
    start_incremental_scan(t.ft, w, h, rotation, rip_range, min_face, budget);
    std::vector<Region> out;
    Region r{};
    while (get_next_scan_region(t.ft, &r.angle, &r.scale, &r.rect)) {
        r.level = t.d()->level;
        out.push_back(r);
        if (out.size() > 10000) break;
    }
    return out;
}

int64_t area_at(const tez_rect& r, int s)
{
    return (((int64_t)(r.right - r.left) * s) >> 10) * (((int64_t)(r.bottom - r.top) * s) >> 10);
}

// Window positions the core visits in a region's crop (32 x 32 windows), as
// detect_faces_in_rotated_region cuts it.
int64_t window_positions(const Region& r)
{
    int64_t cw = r.rect.right - r.rect.left, ch = r.rect.bottom - r.rect.top;
    if (r.angle == 90 || r.angle == -90) std::swap(cw, ch);
    const int64_t ow = (cw * r.scale + 512) / 1024, oh = (ch * r.scale + 512) / 1024;
    return std::max<int64_t>(0, ow - 31) * std::max<int64_t>(0, oh - 31);
}

}  // namespace

TEST(TrackerScan, AnglesNormaliseAndFallIntoFourBuckets)
{
    const struct {
        int a, norm, bucket;
    } cases[] = {{0, 0, 2},    {89, 89, 2},     {90, 90, 3},   {179, 179, 3}, {180, 180, 0},  {-179, -179, 0},
                 {-91, -91, 0}, {-90, -90, 1}, {-1, -1, 1},   {270, -90, 1}, {-180, 180, 0}, {540, 180, 0},
                 {725, 5, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(face_tracker_norm_angle(c.a), c.norm) << c.a;
        EXPECT_EQ(face_tracker_rotation_bucket(c.norm), c.bucket) << c.a;
    }
}

TEST(TrackerScan, LevelTablesFollowTheShorterSide)
{
    Tracker t;
    update_scan_level_tables(t.ft, 640, 480);
    // (32 x 480 + s / 2) / s and (s x 1024 + 240) / 480.
    EXPECT_EQ(t.d()->level_window[0], 480);
    EXPECT_EQ(t.d()->level_window[2], 279);
    EXPECT_EQ(t.d()->level_window[11], 24);
    EXPECT_EQ(t.d()->level_window_height[2], 279);
    EXPECT_EQ(t.d()->level_scale[0], 68);
    EXPECT_EQ(t.d()->level_scale[11], 1365);

    // A size change clears the cursors and keeps the bucket levels.
    Frame f(320, 240);
    ASSERT_EQ(t.run(f), 0);
    t.d()->bucket_cursor[2] = tez_point{100, 0};
    t.d()->bucket_level[2] = 5;
    Frame g(160, 120);
    ASSERT_EQ(t.run(g, 0, 15, 10), 0);  // a budget below the short side scans nothing
    EXPECT_EQ(t.d()->bucket_cursor[2].x, 0);
    EXPECT_EQ(t.d()->bucket_level[2], 5);
    EXPECT_EQ(t.d()->level_scale[0], (32 * 1024 + 60) / 120);
}

TEST(TrackerScan, BudgetBelowTheShortSideOnlyAdvancesThePhase)
{
    Tracker t;
    update_scan_level_tables(t.ft, 320, 240);
    t.d()->phase = 1;
    EXPECT_TRUE(plan_frame(t, 320, 240, 0, 135, 32, 240).empty());
    EXPECT_EQ(t.d()->phase, 2);
    EXPECT_EQ(t.d()->bucket_level[2], 0);
    EXPECT_EQ(t.d()->bucket_cursor[2].x, 0);
}

TEST(TrackerScan, QuarterTurnsOnlyFromSeventyFiveDegrees)
{
    const struct {
        int rip_range, rotation;
        std::set<int> angles;
    } cases[] = {{15, 0, {0}}, {45, 0, {0}}, {75, 0, {0, 90, -90}}, {135, 0, {0, 90, -90}},
                 {15, 90, {90}}, {75, 90, {90, 180, 0}}};
    for (const auto& c : cases) {
        Tracker t;
        update_scan_level_tables(t.ft, 320, 240);
        std::set<int> angles;
        for (const Region& r : plan_frame(t, 320, 240, c.rotation, c.rip_range, 32, 1 << 24)) angles.insert(r.angle);
        EXPECT_EQ(angles, c.angles) << c.rip_range << " " << c.rotation;
        // A frame goes once through the four phases and ends where it began.
        EXPECT_EQ(t.d()->phase, 0);
    }
}

TEST(TrackerScan, WholeFrameAtALevelWhenItFitsTheBudget)
{
    Tracker t;
    update_scan_level_tables(t.ft, 320, 240);
    // A face tracked in the last frame does not split a level scanned whole.
    t.ft->num_faces = 1;
    t.ft->faces[0].rect = tez_rect{100, 60, 160, 120};
    std::vector<Region> regions = plan_frame(t, 320, 240, 0, 15, 32, 1 << 24);
    ASSERT_FALSE(regions.empty());
    int64_t charged = 0;
    int last_level = -1;
    for (const Region& r : regions) {
        EXPECT_EQ(r.rect.left, 0);
        EXPECT_EQ(r.rect.top, 0);
        EXPECT_EQ(r.rect.right, 320);
        EXPECT_EQ(r.rect.bottom, 240);
        EXPECT_GT(r.level, last_level);  // one region per level, largest faces first
        EXPECT_EQ(r.scale, std::min(t.d()->level_scale[r.level], 1024));
        last_level = r.level;
        charged += area_at(r.rect, r.scale);
    }
    EXPECT_EQ((1 << 24) - charged, t.d()->scan_budget);
}

TEST(TrackerScan, LevelsWhoseWindowIsBelowTheMinimumFaceAreSkipped)
{
    Tracker t;
    update_scan_level_tables(t.ft, 320, 240);
    // Windows cover 240, 183, 140, 107 and 81 frame pixels at levels 0 to 4.
    std::set<int> levels;
    for (const Region& r : plan_frame(t, 320, 240, 0, 15, 100, 1 << 24)) levels.insert(r.level);
    EXPECT_EQ(levels, (std::set<int>{0, 1, 2, 3}));
}

// The budget is spent over frames: each frame goes on where the last stopped,
// and a budget below the frame's shorter side ends the frame.
TEST(TrackerScan, BudgetIsSpentAcrossFrames)
{
    Tracker t;
    update_scan_level_tables(t.ft, 320, 240);
    // Level 0 costs 42 x 32 = 1344 pixels at scale 137: 1000 pays for a strip
    // 233 pixels wide, widened by the 240-pixel window.
    std::vector<Region> f1 = plan_frame(t, 320, 240, 0, 15, 32, 1000);
    ASSERT_EQ(f1.size(), 1u);
    EXPECT_EQ(f1[0].level, 0);
    EXPECT_EQ(f1[0].scale, 137);
    EXPECT_EQ(f1[0].rect.left, 0);
    EXPECT_EQ(f1[0].rect.right, 320);
    EXPECT_EQ(t.d()->bucket_cursor[2].x, 233);
    EXPECT_EQ(t.d()->scan_budget, 1000 - 31 * 32);

    std::set<int> levels_seen{0};
    int frames = 0;
    while (levels_seen.size() < 8 && frames < 200) {
        std::vector<Region> f = plan_frame(t, 320, 240, 0, 15, 32, 1000);
        ++frames;
        for (const Region& r : f) levels_seen.insert(r.level);
        EXPECT_GE(t.d()->scan_budget, 0);
        EXPECT_LE(f.size(), 6u);
    }
    EXPECT_GE(levels_seen.size(), 8u);
    EXPECT_GT(frames, 5);
}

// Strips narrowed by the budget to under one scaled pixel used to be charged
// nothing and were planned one after another across the level: 320 x 240 at
// 700 scanned about 150 times its budget in positions, 640 x 480 at the
// default 43455 six times. Every frame now stays near its budget.
TEST(TrackerScan, EveryFrameStaysWithinItsBudget)
{
    const struct {
        int w, h, budget;
    } cases[] = {{320, 240, 700},   {320, 240, 14485},  {640, 480, 1500}, {640, 480, 43455},
                 {480, 640, 3000},  {480, 640, 14485},  {1280, 720, 43455}};
    for (const auto& c : cases) {
        Tracker t;
        update_scan_level_tables(t.ft, c.w, c.h);
        for (int frame = 0; frame < 120; ++frame) {
            std::vector<Region> regions = plan_frame(t, c.w, c.h, 0, 135, 36, c.budget);
            int64_t positions = 0;
            for (const Region& r : regions) positions += window_positions(r);
            ASSERT_LE(positions, 2 * (int64_t)c.budget) << c.w << "x" << c.h << " " << c.budget << " frame " << frame;
            EXPECT_GE(t.d()->scan_budget, 0) << c.w << "x" << c.h << " " << c.budget << " frame " << frame;
        }
    }
}

// A frame that ends on the region completing a level goes on at the next
// level in the next frame; it used to scan the whole level again, and at 1500
// on 640 x 480 each frame scanned level 0 and nothing else.
TEST(TrackerScan, ACompletedLevelIsNotScannedAgain)
{
    Tracker t;
    update_scan_level_tables(t.ft, 640, 480);
    // Level 0 costs 42 x 31 = 1302; the 198 left is below the shorter side.
    std::vector<Region> f1 = plan_frame(t, 640, 480, 0, 15, 36, 1500);
    ASSERT_EQ(f1.size(), 1u);
    EXPECT_EQ(f1[0].level, 0);
    EXPECT_EQ(f1[0].rect.right, 640);
    EXPECT_EQ(t.d()->bucket_level[2], 1);
    std::set<int> levels;
    for (int frame = 0; frame < 40; ++frame)
        for (const Region& r : plan_frame(t, 640, 480, 0, 15, 36, 1500)) levels.insert(r.level);
    EXPECT_EQ(levels.count(0), 0u);
    EXPECT_GE(levels.size(), 3u);
}

// On a portrait frame the budget may pay for less than one column of windows
// at a level (here 485 against 494 at level 9); the frame's first region is
// then taken and overdraws, so the scan still moves on, one column a frame.
TEST(TrackerScan, ABudgetBelowOneColumnStillMovesTheScanOn)
{
    Tracker t;
    update_scan_level_tables(t.ft, 480, 640);
    t.d()->bucket_level[2] = 9;
    int frames = 0;
    while (t.d()->bucket_level[2] == 9 && frames < 1000) {
        std::vector<Region> f = plan_frame(t, 480, 640, 0, 15, 36, 485);
        ++frames;
        // Strips within a window of the right edge are charged, not scanned.
        ASSERT_LE(f.size(), 1u) << frames;
        if (!f.empty()) { EXPECT_LE(window_positions(f[0]), 2 * 485); }
        EXPECT_EQ(t.d()->scan_regions, 1);
        EXPECT_LT(t.d()->scan_budget, 0);
    }
    EXPECT_EQ(t.d()->bucket_level[2], 10);  // level 9 complete
    EXPECT_GT(frames, 100);
}

// Cells of a level are strips between the x edges of last frame's faces; a
// strip that a face only partly covers is cut into cells between the y edges.
TEST(TrackerScan, PlanningSkipsWhatTrackedFacesCover)
{
    Tracker t;
    const tez_rect R{0, 0, 320, 240};
    const int big = 1 << 20;
    struct Step {
        tez_rect region;
        int result;
        tez_point cursor;
    };
    auto walk = [&](const tez_rect& face) {
        t.ft->num_faces = 1;
        t.ft->faces[0].rect = face;
        start_incremental_scan(t.ft, 320, 240, 0, 15, 32, big);
        tez_point cursor{0, 0};
        std::vector<Step> steps;
        for (int i = 0; i < 10; ++i) {
            Step s{};
            s.result = plan_scan_region(t.ft, &s.region, &R, &cursor, t.d()->num_boundaries, big, 1024);
            s.cursor = cursor;
            steps.push_back(s);
            if (s.result != 0) break;
        }
        return steps;
    };
    auto same = [](const tez_rect& a, const tez_rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };

    // Fully covered strip: skipped.
    std::vector<Step> s = walk(tez_rect{100, 0, 200, 240});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(same(s[0].region, tez_rect{0, 0, 100, 240}));
    EXPECT_EQ(s[0].cursor.x, 100);
    EXPECT_TRUE(same(s[1].region, tez_rect{200, 0, 320, 240}));
    EXPECT_EQ(s[1].result, 1);
    EXPECT_EQ(s[1].cursor.x, 0);

    // Partly covered strip: its cells above and below the face are taken.
    s = walk(tez_rect{100, 80, 200, 160});
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(same(s[0].region, tez_rect{0, 0, 100, 240}));
    EXPECT_TRUE(same(s[1].region, tez_rect{100, 0, 200, 80}));
    EXPECT_EQ(s[1].cursor.y, 160);
    EXPECT_TRUE(same(s[2].region, tez_rect{100, 160, 200, 240}));
    EXPECT_EQ(s[2].cursor.x, 200);
    EXPECT_EQ(s[2].cursor.y, 0);
    EXPECT_TRUE(same(s[3].region, tez_rect{200, 0, 320, 240}));
    EXPECT_EQ(s[3].result, 1);

    // Nothing affordable: 2.
    tez_point cursor{0, 0};
    tez_rect out;
    t.ft->num_faces = 0;
    start_incremental_scan(t.ft, 320, 240, 0, 15, 32, 1);
    EXPECT_EQ(plan_scan_region(t.ft, &out, &R, &cursor, t.d()->num_boundaries, 1, 1024), 2);
}

// budget x 1024 exceeds 32 bits for budgets from 2^21 on; a wrapped product
// turned into a negative strip width and an empty plan.
TEST(TrackerScan, LargeBudgetsDoNotWrap)
{
    Tracker t;
    const tez_rect R{0, 0, 1920, 1080};
    start_incremental_scan(t.ft, 1920, 1080, 0, 15, 32, INT32_MAX);
    for (int budget : {1 << 21, 1 << 28, INT32_MAX}) {
        tez_point cursor{640, 0};
        tez_rect out;
        EXPECT_EQ(plan_scan_region(t.ft, &out, &R, &cursor, t.d()->num_boundaries, budget, 700), 1) << budget;
        EXPECT_EQ(out.left, 640);
        EXPECT_EQ(out.right, 1920);
        EXPECT_EQ(out.bottom, 1080);
    }
}

TEST(TrackerScan, FoundFacesBecomeNewTracksUpTo64)
{
    Tracker t;
    Frame f(320, 240);
    f.draw_dome(80, 120, 24);
    f.draw_dome(240, 120, 24);
    update_scan_level_tables(t.ft, 320, 240);
    ASSERT_EQ(detect_new_faces_incrementally(t.ft, f.data(), 320, 240, 320, 0, 15, 32, 1 << 24), tez_success);
    ASSERT_GE(t.d()->num_tracks, 2);
    for (int i = 0; i < t.d()->num_tracks; ++i) {
        const face_track_t& tr = t.d()->tracks[i];
        EXPECT_EQ(tr.state, face_track_state_new);
        EXPECT_EQ(tr.miss_count, 0);
        EXPECT_EQ(tr.id, 0);
        EXPECT_EQ(tr.template_, nullptr);
        EXPECT_EQ(tr.rip, 0);
        int cx = centre_x(tr.rect);
        EXPECT_TRUE(std::abs(cx - 80) < 8 || std::abs(cx - 240) < 8) << cx;
    }

    Tracker full;
    update_scan_level_tables(full.ft, 320, 240);
    full.d()->num_tracks = 63;
    ASSERT_EQ(detect_new_faces_incrementally(full.ft, f.data(), 320, 240, 320, 0, 15, 32, 1 << 24), tez_success);
    EXPECT_EQ(full.d()->num_tracks, 64);
}

// A region turned by a quarter turn is cut with width and height exchanged;
// its faces come back in frame coordinates with the turn added to rip.
TEST(TrackerScan, RotatedRegionsMapFacesBackToTheFrame)
{
    Tracker t;
    const tez_rect region{140, 40, 260, 170};  // 120 x 130
    for (int turn : {90, -90}) {
        Frame f(320, 240);
        f.draw_dome(200, 100, 20, turn);
        EXPECT_EQ(detect_faces_in_rotated_region(t.ft, f.data(), 320, 240, 320, 0, &region, 0, 135, 800), 0);
        EXPECT_EQ(detect_faces_in_rotated_region(t.ft, f.data(), 320, 240, 320, 0, &region, -turn, 135, 800), 0);
        ASSERT_EQ(detect_faces_in_rotated_region(t.ft, f.data(), 320, 240, 320, 0, &region, turn, 135, 800), 1)
            << turn;
        const detected_face_t& face = t.ft->core_result.faces[0];
        EXPECT_NEAR(centre_x(face.rect), 200, 5) << turn;
        EXPECT_NEAR(centre_y(face.rect), 100, 5) << turn;
        EXPECT_EQ(face.rip, turn);
    }
    // An upright dome in an upright region; an empty region scans nothing.
    Frame up(320, 240);
    up.draw_dome(200, 100, 20);
    EXPECT_EQ(detect_faces_in_rotated_region(t.ft, up.data(), 320, 240, 320, 0, &region, 0, 15, 800), 1);
    const tez_rect empty{50, 50, 50, 90};
    EXPECT_EQ(detect_faces_in_rotated_region(t.ft, up.data(), 320, 240, 320, 0, &empty, 0, 15, 800), 0);
}

// Sample positions are 64-bit: (left + right) x 2^19 wraps 32 bits once
// left + right reaches 4096, as on 4K frames.
TEST(TrackerScan, WideFramesSampleTheRightPixels)
{
    Tracker t;
    Frame f(4800, 120);
    f.draw_dome(4500, 60, 20);
    const tez_rect region{4400, 0, 4600, 120};
    ASSERT_EQ(detect_faces_in_rotated_region(t.ft, f.data(), 4800, 120, 4800, 0, &region, 0, 15, 800), 1);
    EXPECT_NEAR(centre_x(t.ft->core_result.faces[0].rect), 4500, 5);
    EXPECT_NEAR(centre_y(t.ft->core_result.faces[0].rect), 60, 5);
}
