// The object tracking interface: life cycle, ids and slots, limits, counted
// results, the errors of every call, and the records it must not misread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/nv12_frames.h"
#include "object_tracking/tez_object_tracking_internal.h"
#include "test_util.h"

namespace {

using tez_test::LogCapture;
using tez_test::Nv12Frame;
using tez_test::target_scene;

// Objects are bound to the frame size they were added with, so the fixture's scenes share this one
// unless a test wants a refusal.
constexpr int kWidth = 160, kHeight = 120;
// Returned when removing an id that no object has. The value has no name of its own:
// tez_err_to_string gives "tez_err_unknown" for it.
constexpr int kIdNotFound = -9;

// Gives every test a fresh tracking handle and a still scene with one target. Tests add rectangles
// and run frames through the helpers, which build the image record for each call, then compare the
// returned results with the slots seen through internal(). Running is not a passive query: it
// steps the trackers, so frame counts depend on how often run(), run_on() or ids() was called
// before.
class ObjectTracking : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, then with
    // whatever ot_ holds, null by default.
    void SetUp() override { ASSERT_EQ(tez_object_tracking_create(nullptr, &ot_), tez_success); }
    void TearDown() override { tez_object_tracking_destroy(ot_); }

    tez_err add(const tez_rect& r) { return add_on(frame_, r); }
    tez_err add_on(Nv12Frame& f, const tez_rect& r)
    {
        tez_image img = f.image();
        return tez_object_tracking_add_object(ot_, &img, &r);
    }
    std::vector<tez_object_tracking_result> run(int capacity = 30) { return run_on(frame_, capacity); }
    // Steps the objects once on the given frame and returns one entry per object reported. The
    // capacity must be at least 1, since the interface refuses 0 and the expectation below would
    // fail.
    std::vector<tez_object_tracking_result> run_on(Nv12Frame& f, int capacity = 30)
    {
        tez_image img = f.image();
        std::vector<tez_object_tracking_result> results(capacity);
        // The return value is either the number of results written or a negative error code.
        const int32_t n = tez_object_tracking_run(ot_, &img, results.data(), capacity);
        EXPECT_GE(n, 0);
        // Drops the unused tail; an error gives an empty vector, so callers that index the result
        // should check its size first.
        results.resize(n < 0 ? 0 : n);
        return results;
    }
    // Ids in slot order. This runs a frame, so each object advances one step; check frame_count
    // before calling it.
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (const auto& r : run()) out.push_back(r.tracking_id);
        return out;
    }
    // The public handle is the internal record under another type, which lets tests read the
    // slots, ids and trackers directly.
    tez_object_tracking_internal* internal() { return reinterpret_cast<tez_object_tracking_internal*>(ot_); }

    tez_object_tracking* ot_ = nullptr;
    Nv12Frame frame_ = target_scene(kWidth, kHeight, 60, 40, 32, 32);
    // The painted square as an exclusive rectangle: 60 + 32 = 92 and 40 + 32 = 72.
    const tez_rect target_{60, 40, 92, 72};
};

// ---------------------------------------------------------------- life cycle

// The rest of the life cycle is in the engines' suite (tests/engines).
TEST_F(ObjectTracking, ResetEmptiesTheSlotsAndKeepsTheLimit)
{
    // Any limit other than the default of 30 will do, so that a reset which restored the default
    // would show.
    tez_object_tracking_parameters p{5};
    ASSERT_EQ(tez_object_tracking_set_parameters(ot_, &p), tez_success);
    ASSERT_EQ(add(target_), tez_success);
    ASSERT_EQ(add(target_), tez_success);
    ASSERT_EQ(tez_object_tracking_reset(ot_), tez_success);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(internal()->count, 0);
    EXPECT_EQ(internal()->trackers[0], nullptr);
    EXPECT_EQ(internal()->ids[1], 0);
    // Cleared first, so the 5 below can only come from the getter.
    p.max_num_objects = 0;
    ASSERT_EQ(tez_object_tracking_get_parameters(ot_, &p), tez_success);
    EXPECT_EQ(p.max_num_objects, 5);
    ASSERT_EQ(add(target_), tez_success);
    EXPECT_EQ(ids(), std::vector<int>{1});  // ids start again from 1
}

// ---------------------------------------------------------------- ids and slots

TEST_F(ObjectTracking, IdsAreOnePlusTheLargestPresent)
{
    // With ids 1 and 2, removing 2 leaves 1 as the largest, so 2 is handed out again. Removing 1
    // then leaves 2 as the largest, so the next id is 3 and the free 1 is not reused.
    ASSERT_EQ(add(target_), tez_success);
    ASSERT_EQ(add({10, 10, 30, 30}), tez_success);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
    ASSERT_EQ(tez_object_tracking_remove_object(ot_, 2), tez_success);
    ASSERT_EQ(add({10, 10, 30, 30}), tez_success);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2}));  // 2 given again
    ASSERT_EQ(tez_object_tracking_remove_object(ot_, 1), tez_success);
    ASSERT_EQ(add(target_), tez_success);
    EXPECT_EQ(ids(), (std::vector<int>{2, 3}));
}

// Removal keeps the slots dense by moving the last object into the gap, so results are not sorted
// by id afterwards.
TEST_F(ObjectTracking, RemovingSlotZeroMovesTheLastObjectThere)
{
    // Ids 1, 2 and 3 land in slots 0, 1 and 2. Removing id 1 moves id 3 from slot 2 to slot 0, and
    // the old last slot must be cleared.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(add({10 + 20 * i, 10, 30 + 20 * i, 30}), tez_success);
    ASSERT_EQ(tez_object_tracking_remove_object(ot_, 1), tez_success);
    const auto results = run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].tracking_id, 3);
    EXPECT_EQ(results[1].tracking_id, 2);
    EXPECT_EQ(internal()->trackers[2], nullptr);
    EXPECT_EQ(internal()->ids[2], 0);
}

// The limit is checked when an object is added, not when the limit is set: a lower limit evicts
// nothing but blocks new objects until the count drops below it.
TEST_F(ObjectTracking, LimitsOfObjects)
{
    for (int i = 0; i < 30; ++i) ASSERT_EQ(add(target_), tez_success) << i;
    LogCapture log;
    EXPECT_EQ(add(target_), tez_err_out_of_bound);
    EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_out_of_bound)  @ tez_object_tracking_add_object()"));
    EXPECT_EQ(run().size(), 30u);

    // Lowering the limit below the count keeps every object.
    tez_object_tracking_parameters p{3};
    ASSERT_EQ(tez_object_tracking_set_parameters(ot_, &p), tez_success);
    EXPECT_EQ(run().size(), 30u);
    // Removes ids 30 down to 4, which leaves three objects, exactly the limit, so the next add
    // still fails. Only removing one more, id 2, makes room.
    for (int i = 30; i > 3; --i) ASSERT_EQ(tez_object_tracking_remove_object(ot_, i), tez_success);
    EXPECT_EQ(add(target_), tez_err_out_of_bound);
    ASSERT_EQ(tez_object_tracking_remove_object(ot_, 2), tez_success);
    EXPECT_EQ(add(target_), tez_success);
}

// The capacity bounds the work, not just the output: objects without room for a result are not
// stepped and fall a frame behind the others.
TEST_F(ObjectTracking, RunAdvancesOnlyAsManyObjectsAsItHasRoomFor)
{
    ASSERT_EQ(add(target_), tez_success);
    ASSERT_EQ(add({10, 10, 30, 30}), tez_success);
    const auto first = run(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].tracking_id, 1);
    // Slot 0 was stepped once; slot 1 was left alone.
    EXPECT_EQ(internal()->trackers[0]->frame_count, 1);
    EXPECT_EQ(internal()->trackers[1]->frame_count, 0);
    EXPECT_EQ(run(30).size(), 2u);
}

// ---------------------------------------------------------------- results

TEST_F(ObjectTracking, ResultOfAStillTargetIsItsRectangle)
{
    ASSERT_EQ(add(target_), tez_success);
    for (int i = 0; i < 3; ++i) {
        const auto r = run();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].tracked, 1);
        EXPECT_EQ(r[0].confidence, 100);
        // Compares all four edges at once; the rectangle must come back exact, without drift over
        // the steps.
        EXPECT_EQ(std::memcmp(&r[0].rect, &target_, sizeof target_), 0);
    }
}

TEST_F(ObjectTracking, LostObjectReportsZeroConfidence)
{
    ASSERT_EQ(add(target_), tez_success);
    Nv12Frame empty(kWidth, kHeight, tez_test::kBackground);
    // A tracker stays tracked through ten poor steps in a row and is lost on the eleventh; the run
    // after the loop checks that it remains lost.
    for (int i = 0; i < 11; ++i) run_on(empty);
    const auto r = run_on(empty);
    EXPECT_EQ(r[0].tracked, 0);
    EXPECT_EQ(r[0].confidence, 0);
    // The target is back in the fixture's frame, and a single good step is enough to find it
    // again.
    EXPECT_EQ(run()[0].tracked, 1);
}

// Right and bottom are exclusive on both axes, so a box against the border
// reports the frame size and a reported rectangle can be added back as it is.
TEST_F(ObjectTracking, RectangleEdgesAreExclusiveOnBothAxes)
{
    Nv12Frame corner = target_scene(kWidth, kHeight, kWidth - 32, kHeight - 32, 32, 32);
    const tez_rect r{kWidth - 32, kHeight - 32, kWidth, kHeight};
    ASSERT_EQ(add_on(corner, r), tez_success);
    const auto res = run_on(corner);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].rect.right, kWidth);
    EXPECT_EQ(res[0].rect.bottom, kHeight);
    EXPECT_EQ(res[0].rect.right - res[0].rect.left, 32);
    EXPECT_EQ(res[0].rect.bottom - res[0].rect.top, 32);
    // Adds the reported rectangle unchanged as a second object, hence index 1 below. If the edges
    // were inclusive on one side, the size would change by a pixel with each round trip.
    ASSERT_EQ(add_on(corner, res[0].rect), tez_success);
    EXPECT_EQ(std::memcmp(&run_on(corner)[1].rect, &r, sizeof r), 0);
}

TEST_F(ObjectTracking, RectangleReachingPastTheFrameIsClipped)
{
    Nv12Frame corner = target_scene(kWidth, kHeight, 0, 0, 24, 24);
    // Clipped to 0..24 on both axes, which makes the tracker's box 24 wide rather than 32.
    ASSERT_EQ(add_on(corner, {-8, -8, 24, 24}), tez_success);
    // Spans 150..210 by 110..170 and is clipped to the 10 x 10 pixels left in the corner.
    ASSERT_EQ(add_on(corner, {kWidth - 10, kHeight - 10, kWidth + 50, kHeight + 50}), tez_success);
    for (int i = 0; i < 3; ++i)
        for (const auto& r : run_on(corner)) {
            EXPECT_GE(r.rect.left, 0);
            EXPECT_GE(r.rect.top, 0);
            EXPECT_LE(r.rect.right, kWidth);
            EXPECT_LE(r.rect.bottom, kHeight);
            EXPECT_LT(r.rect.left, r.rect.right);
        }
    // The tracker's box holds x, y, width and height, in that order.
    EXPECT_EQ(internal()->trackers[0]->box[2], 24.0f);
    EXPECT_EQ(internal()->trackers[1]->box[0], kWidth - 10.0f);
    // Extreme coordinates: clipped before any width is computed from them.
    ASSERT_EQ(add_on(corner, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), tez_success);
    // Right minus left of the raw values would overflow 32 bits. Clipping gives 160 x 120, and the
    // tracker then limits its box to half the frame on each axis, 80 x 60.
    EXPECT_EQ(internal()->trackers[2]->box[2], kWidth / 2.0f);  // the whole frame, halved
    EXPECT_EQ(internal()->trackers[2]->box[3], kHeight / 2.0f);
}

TEST_F(ObjectTracking, OnePixelRectanglesStayTracked)
{
    // One pixel in both directions, one pixel wide and one pixel high, all inside the painted
    // target.
    for (tez_rect r : {tez_rect{75, 55, 76, 56}, tez_rect{70, 45, 71, 65}, tez_rect{65, 50, 85, 51}})
        ASSERT_EQ(add(r), tez_success);
    // More steps than the eleven poor ones that lose an object, so a box that matched badly
    // throughout would show up as lost.
    for (int i = 0; i < 14; ++i)
        for (const auto& r : run()) {
            EXPECT_EQ(r.tracked, 1) << "id " << r.tracking_id << " step " << i;
            EXPECT_GE(r.rect.right - r.rect.left, 1);
            EXPECT_GE(r.rect.bottom - r.rect.top, 1);
        }
}

TEST_F(ObjectTracking, FailedStepIsNotReportedAsTracked)
{
    ASSERT_EQ(add(target_), tez_success);
    ASSERT_EQ(add(target_), tez_success);
    // Object 1's pool is full of models unlike each other or anything, so its
    // learning step fails; object 2 goes on.
    GOTrack_t* t = internal()->trackers[0];
    // Claims a full pool, so learning has to replace a model instead of appending one.
    t->model_count = GOTRACK_MAX_MODELS;
    // Zeroed models have no similarity to any other, so the choice of a model to remove finds none
    // and the step returns an error. Model 0 stays, as the match itself must still succeed for
    // learning to be tried.
    for (int m = 1; m < GOTRACK_MAX_MODELS; ++m) std::memset(t->models[m], 0, sizeof t->models[m]);
    LogCapture log;
    const auto r = run();
    ASSERT_EQ(r.size(), 2u);
    // The failed step left the flag from before, so the result has to come from the step's return
    // value and not from this field.
    EXPECT_EQ(t->tracked, 1);  // the tracker's own flag is stale
    EXPECT_EQ(r[0].tracked, 0);
    EXPECT_EQ(r[0].confidence, 0);
    EXPECT_EQ(r[0].tracking_id, 1);
    const tez_rect none{0, 0, 0, 0};
    // A failed step reports an all-zero rectangle but still fills its entry, so the results stay
    // lined up with the slots.
    EXPECT_EQ(std::memcmp(&r[0].rect, &none, sizeof none), 0);
    EXPECT_EQ(r[1].tracked, 1);
    EXPECT_TRUE(log.has_error("removalIdx != -1"));
}

// ---------------------------------------------------------------- errors

TEST_F(ObjectTracking, ErrorsOfEveryCallLeaveTheObjectsAsTheyWere)
{
    ASSERT_EQ(add(target_), tez_success);
    tez_image img = frame_.image();
    // Copies that differ in format; they still point at the same pixels, and the format is what
    // has to be refused.
    tez_image yv12 = img, gray = img, rgba = img;
    yv12.format = tez_image_format_yv12;
    gray.format = tez_image_format_gray;
    rgba.format = tez_image_format_rgba32;
    rgba.size = 4 * kWidth * kHeight;
    tez_object_tracking_result results[4];
    tez_object_tracking_parameters p{};
    // One rectangle without width and one without height, both well inside the frame.
    const tez_rect flat{10, 10, 10, 20}, low{10, 20, 30, 20};

    // One call already made, with its return value, the expected code and the function name suffix
    // expected in the log.
    struct Case {
        const char* what;
        int32_t got;
        int32_t want;
        const char* func;
    };
    // Must exist before the array below, because the calls happen inside its initialiser. A braced
    // list is evaluated in order, so log entry i belongs to case i.
    LogCapture log;
    // Null handles are in the engines' suite.
    const Case cases[] = {
        {"set null params", tez_object_tracking_set_parameters(ot_, nullptr), tez_err_invalid_argument,
         "set_parameters"},
        {"set 0", (p.max_num_objects = 0, tez_object_tracking_set_parameters(ot_, &p)), tez_err_invalid_argument,
         "set_parameters"},
        {"set 31", (p.max_num_objects = 31, tez_object_tracking_set_parameters(ot_, &p)),
         tez_err_invalid_argument, "set_parameters"},
        {"get null", tez_object_tracking_get_parameters(ot_, nullptr), tez_err_invalid_argument, "get_parameters"},
        {"add null image", tez_object_tracking_add_object(ot_, nullptr, &target_), tez_err_invalid_argument,
         "add_object"},
        {"add null rect", tez_object_tracking_add_object(ot_, &img, nullptr), tez_err_invalid_argument,
         "add_object"},
        {"add left == right", tez_object_tracking_add_object(ot_, &img, &flat), tez_err_invalid_argument,
         "add_object"},
        {"add top == bottom", tez_object_tracking_add_object(ot_, &img, &low), tez_err_invalid_argument,
         "add_object"},
        {"add yv12", tez_object_tracking_add_object(ot_, &yv12, &target_), tez_err_not_supported, "add_object"},
        {"add gray", tez_object_tracking_add_object(ot_, &gray, &target_), tez_err_not_supported, "add_object"},
        {"add rgba", tez_object_tracking_add_object(ot_, &rgba, &target_), tez_err_not_supported, "add_object"},
        {"remove id 0", tez_object_tracking_remove_object(ot_, 0), tez_err_invalid_argument, "remove_object"},
        {"remove absent", tez_object_tracking_remove_object(ot_, 2), kIdNotFound, "remove_object"},
        {"run null image", tez_object_tracking_run(ot_, nullptr, results, 4), tez_err_invalid_argument, "run"},
        {"run null results", tez_object_tracking_run(ot_, &img, nullptr, 4), tez_err_invalid_argument, "run"},
        {"run capacity 0", tez_object_tracking_run(ot_, &img, results, 0), tez_err_invalid_argument, "run"},
        {"run yv12", tez_object_tracking_run(ot_, &yv12, results, 4), tez_err_not_supported, "run"},
        {"run gray", tez_object_tracking_run(ot_, &gray, results, 4), tez_err_not_supported, "run"},
        {"run rgba", tez_object_tracking_run(ot_, &rgba, results, 4), tez_err_not_supported, "run"},
    };
    // Every refused call logs exactly one error. This has to be fatal, since the loop indexes the
    // log by case number.
    ASSERT_EQ(log.errors().size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.got, c.want) << c.what;
        const std::string expect = std::string("TEZ_EXCEPTION(") + tez_err_to_string(c.want) + ")  @ tez_object_tracking_" +
                                   c.func + "()";
        // Position 0 means that the message starts with this text, not merely that it contains it.
        EXPECT_EQ(log.errors()[i].find(expect), 0u) << c.what << ": " << log.errors()[i];
    }
    // Entry 12 is the "remove absent" case, whose code has no name. Inserting a case before it
    // shifts this index.
    EXPECT_NE(log.errors()[12].find("tez_err_unknown"), std::string::npos);

    ASSERT_EQ(tez_object_tracking_get_parameters(ot_, &p), tez_success);
    // p still held the rejected 31, so 30 shows both that the getter wrote it and that no refused
    // call changed the limit.
    EXPECT_EQ(p.max_num_objects, 30);
    // Checked before ids(), which would itself step the object.
    EXPECT_EQ(internal()->trackers[0]->frame_count, 0);
    EXPECT_EQ(ids(), std::vector<int>{1});
}

// Records whose block does not hold the frame they describe, and frames of
// another size than the objects', are refused before any pixel is read.
TEST_F(ObjectTracking, ImageRecordsThatDoNotCoverTheirFrameAreRefused)
{
    ASSERT_EQ(add(target_), tez_success);
    Nv12Frame odd(33, 21, tez_test::kBackground);  // stride 33: the last chroma pair is cut off
    Nv12Frame odd_padded(33, 21, tez_test::kBackground, 34);
    // A valid 80 x 60 frame; it is refused only because the object was added on 160 x 120.
    Nv12Frame other = target_scene(kWidth / 2, kHeight / 2, 20, 20, 16, 16);

    tez_image good = frame_.image();
    struct Bad {
        const char* what;
        tez_image img;
    };
    std::vector<Bad> bad;
    // Applies one change to a copy of the good record, so each entry has a single reason to be
    // refused.
    auto with = [&](const char* what, auto change) {
        tez_image img = good;
        change(img);
        bad.push_back({what, img});
    };
    // The full frame needs 160 * 120 luma and 160 * 60 chroma bytes, 28800 in all; this declares
    // 28799.
    with("size one byte short", [](tez_image& i) { i.size -= 1; });
    with("size of the luma plane only", [](tez_image& i) { i.size = i.stride * i.height; });
    with("no pixels", [](tez_image& i) { i.data = nullptr; });
    with("stride below width", [](tez_image& i) { i.stride = i.width - 2; });
    with("negative height", [](tez_image& i) { i.height = -i.height; });
    with("width 1", [](tez_image& i) { i.width = 1; });
    // 122 rows need 160 * 183 = 29280 bytes, more than the 28800 declared.
    with("height past the block", [](tez_image& i) { i.height += 2; });
    bad.push_back({"another frame size", other.image()});

    tez_object_tracking_result results[2];
    const tez_rect inside{1, 1, 10, 10};  // inside every frame here
    // Passes one record to both calls that take an image. The log capture is local, so an error
    // from an earlier record cannot satisfy the check.
    auto refused = [&](const Bad& b) {
        LogCapture log;
        EXPECT_EQ(tez_object_tracking_run(ot_, &b.img, results, 2), tez_err_invalid_argument) << b.what;
        EXPECT_EQ(tez_object_tracking_add_object(ot_, &b.img, &inside), tez_err_invalid_argument) << b.what;
        EXPECT_TRUE(log.has_error("TEZ_EXCEPTION(tez_err_invalid_argument)")) << b.what;
    };
    for (const Bad& b : bad) refused(b);
    // Neither call left a trace: no object was added and the existing one was not stepped.
    EXPECT_EQ(internal()->count, 1);
    EXPECT_EQ(internal()->trackers[0]->frame_count, 0);

    // Odd sizes: chroma pairs and rows are rounded up, so the last pair of an
    // odd width reaches one byte past the row and an odd height has one more
    // chroma row than 3/2 of the luma plane holds.
    ASSERT_EQ(tez_object_tracking_reset(ot_), tez_success);
    // The reset above is needed first, or these frames would be refused for their size alone. The
    // rectangle ends at the frame's exclusive corner, 33 x 21.
    ASSERT_EQ(add_on(odd_padded, {20, 10, 33, 21}), tez_success);
    EXPECT_EQ(run_on(odd_padded).size(), 1u);
    // Same 33 x 21 as the object's frame, so the size rule does not apply. 21 luma and 11 chroma
    // rows of 33 give 1056 bytes, but the last pair ends at byte 1057.
    refused({"odd width without padding", odd.image()});
    tez_image odd_rows = odd_padded.image();
    // 3 * 34 * 21 / 2 = 1071 bytes, while 21 luma and 11 chroma rows of 34 need 1088.
    odd_rows.size = uint32_t(3 * 34 * 21 / 2);
    refused({"odd height, block of 3/2 rows", odd_rows});
    // Only the one good run counted; the two refused ones did not step the object.
    EXPECT_EQ(internal()->trackers[0]->frame_count, 1);

    LogCapture quiet;
    // The fixture's 160 x 120 frame no longer fits, as the object present was added on 33 x 21.
    EXPECT_EQ(add(target_), tez_err_invalid_argument);  // objects keep their frame size

    // A rectangle with nothing inside the frame has nothing to track.
    ASSERT_EQ(tez_object_tracking_reset(ot_), tez_success);
    // Starts at x = 160, the first column past the frame. With no objects left, a frame size
    // mismatch cannot be the cause.
    EXPECT_EQ(add({kWidth, 0, kWidth + 10, 10}), tez_err_invalid_argument);
    // Right and bottom are exclusive, so ending at 0 covers no pixel of the frame.
    EXPECT_EQ(add({-20, -20, 0, 0}), tez_err_invalid_argument);
    EXPECT_EQ(internal()->count, 0);
}

}  // namespace
