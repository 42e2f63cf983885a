// Eye and mouth detection runs: the eye pair's plausibility checks, the
// no-face rectangle, and the gray view of every input format.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facial_features/ffd_engine.h"
#include "ffd_test_support.h"

namespace {

using tez_test::LogCapture;
using tez_test::OwnedImage;

// Gives the judgement tests fixed limits, 3.5 for face width over eye distance and 27.5 degrees of
// angle, so their expected outcomes don't depend on an engine handle's settings. The remaining
// fields are zero from the braces.
tez_eye_detection public_record()
{
    tez_eye_detection pub{};
    pub.face_width_ratio = 3.5f;
    pub.rip_tolerance = 27.5f;
    return pub;
}

// Matches by substring, so a test can give just the part of a line it cares about, without the
// text around it. It looks through the lines the capture keeps apart from errors, where the
// accuracy messages go.
bool has_other(const LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.others())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Feeds hand-made eye pairs straight to judge_eye_pair, with no detector run. A pair must pass two
// checks, its line angle against the face angle and the face width against the eye distance.
// Failing either turns the confidence into -1 and logs the measured value, while the points are
// still reported.
TEST(EyeDetectionJudgement, EyeLineAngleAndFaceWidth)
{
    struct Case {
        const char* what;
        tez_point left, right;
        tez_rect face;
        int32_t rip, rotation;
        int32_t confidence;
        const char* debug;  // expected debug text, or null for none
    };
    // The rejected rows break one limit each. In the first, 300 over a distance of about 116 is a
    // fine ratio, so the angle alone fails it; in the fourth the line is level, but 300 / 30 = 10
    // exceeds 3.5. The second sits on the limit: its distance of 107.7 counts as 108, and 378 /
    // 108 = 3.5 still passes. In the last, 0 - 370 = -370 is brought back to -10, which equals
    // rip. The -180 row shows that the difference to rip itself is not wrapped, and that the
    // message prints the line's angle, not the difference.
    const Case cases[] = {
        {"31 degrees leaves the tolerance", {100, 100}, {200, 158}, {0, 0, 300, 300}, 0, 0, -1,
         "Accuracy Drop:RIP_TOLERANCE(31.0000):rip(0) l(100,100)r(200,158) @ tez_eye_detection_run():"},
        {"21 degrees and a face of exactly 3.5 eye distances", {100, 100}, {200, 140}, {0, 0, 378, 378}, 0, 0, 7,
         nullptr},
        {"31 degrees fits a face at 30", {100, 100}, {200, 158}, {0, 0, 300, 300}, 30, 0, 7, nullptr},
        {"eyes too close for the face", {100, 100}, {130, 100}, {0, 0, 300, 300}, 0, 0, -1,
         "Accuracy Drop:FACE_WIDTH_RATIO(10.0000) l(100,100)r(130,100) @ tez_eye_detection_run():"},
        {"a quarter-turned image: the eye line less the rotation", {100, 100}, {100, 200}, {0, 0, 300, 300}, 0, 90,
         7, nullptr},
        {"eyes swapped on a level line read +180", {200, 100}, {100, 100}, {0, 0, 300, 300}, 180, 0, 7, nullptr},
        {"... which is far from -180", {200, 100}, {100, 100}, {0, 0, 300, 300}, -180, 0, -1,
         "RIP_TOLERANCE(180.0000):rip(-180)"},
        {"rotation brought back into -180..180", {100, 100}, {200, 100}, {0, 0, 300, 300}, -10, 370, 7, nullptr},
    };
    const tez_eye_detection pub = public_record();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        tez_eye_detection_result r{};
        // The slot confidences are 7 and 12. An accepted pair reports the smaller, 7, which can't
        // be mistaken for the -1 of a rejected one.
        judge_eye_pair(pub, k.face, k.rip, k.rotation, false, {k.left, k.right, 7, 12}, &r);
        EXPECT_EQ(r.confidence, k.confidence);
        // The points must come through unchanged for rejected pairs too, since the judgement
        // alters the confidence and not the places.
        EXPECT_EQ(r.left_eye.x, k.left.x);
        EXPECT_EQ(r.right_eye.y, k.right.y);
        if (k.debug) EXPECT_TRUE(has_other(log, k.debug));
        else EXPECT_TRUE(log.others().empty());
        // A rejected pair is an ordinary outcome, so its message must not be logged as an error.
        EXPECT_TRUE(log.errors().empty());
    }
}

// The pair is level and 200 / 60 = 3.33 stays under 3.5, so neither check steps in. The -3 is
// therefore the smaller slot confidence passed on, negative as it is, and not the -1 of a
// rejection.
TEST(EyeDetectionJudgement, TheSmallerSlotConfidenceIsReported)
{
    tez_eye_detection_result r{};
    judge_eye_pair(public_record(), {0, 0, 200, 200}, 0, 0, false, {{50, 50}, {110, 50}, 40, -3}, &r);
    EXPECT_EQ(r.confidence, -3);
}

// The prior pair (100, 100) and (200, 100): pairs much closer or wider, or
// turned far from the face's angle, give way to it.
TEST(EyeDetectionJudgement, PairsFarFromThePriorShapeGiveWayToIt)
{
    struct Case {
        const char* what;
        tez_point left, right;
        int32_t rip, rotation;
        bool fits;
    };
    // The distance rows bracket the accepted range: its lower end lies between 0.7 and 0.8 of the
    // prior distance, its upper end between 1.25 and 1.35. The turned rows keep the distance near
    // 100, so the angle alone decides, with the limit between 15 and 25 degrees. At rip 30 the 25
    // degree pair is 5 away and fits. The quarter-turned row fits a level prior because the angle
    // is measured against rip after taking off the rotation, not against the prior's own line.
    const Case cases[] = {
        {"the prior pair itself", {100, 100}, {200, 100}, 0, 0, true},
        {"0.7 of its distance", {110, 100}, {180, 100}, 0, 0, false},
        {"0.8 of its distance", {105, 100}, {185, 100}, 0, 0, true},
        {"1.25 times", {95, 100}, {220, 100}, 0, 0, true},
        {"1.35 times", {90, 100}, {225, 100}, 0, 0, false},
        {"turned 15 degrees", {100, 100}, {197, 126}, 0, 0, true},
        {"turned 25 degrees", {100, 100}, {191, 142}, 0, 0, false},
        {"turned 25 degrees on a face at 30", {100, 100}, {191, 142}, 30, 0, true},
        {"a quarter-turned image: the eye line less the rotation", {100, 100}, {100, 200}, 0, 90, true},
        {"swapped sides read as 180 degrees", {200, 100}, {100, 100}, 0, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(eye_pair_fits_prior({k.left, k.right, 5, 5}, {100, 100}, {200, 100}, k.rip, k.rotation), k.fits);
    }
    // A prior pair collapsed onto a pixel (a one-pixel image) says nothing of
    // the distance; the angle still counts.
    EXPECT_TRUE(eye_pair_fits_prior({{0, 0}, {9, 0}, 5, 5}, {0, 0}, {1, 0}, 0, 0));
    // Nine pixels against a prior distance of one would fail as a ratio, yet the level pair above
    // fits. This pair has the same length but stands at 90 degrees to rip 0, so the angle refuses
    // it.
    EXPECT_FALSE(eye_pair_fits_prior({{0, 0}, {0, 9}, 5, 5}, {0, 0}, {1, 0}, 0, 0));
}

// A slot whose kept group never grows past 10 windows, even relaxed, takes
// its trained prior place; one with many survivors keeps its group mean. The
// face box is the frame itself, so places read as frame coordinates.
TEST(EyeAndMouthRuns, UnsureSlotsTakeTheirPriorPlace)
{
    // A table that votes for each of the 256 codes, which makes the stage scores independent of
    // the picture. It is static because the features keep a bare pointer to it.
    static const std::vector<uint8_t> ones(256, 1);
    std::vector<uint8_t> gray(160 * 160, 90);
    const int32_t corners[4] = {40, 40, 120, 120};
    // The first threshold is far above what full votes can score, so no window survives at any
    // level. The second is below the score of full votes, so the first scan already keeps plenty
    // of windows.
    for (int32_t threshold : {1 << 20, -1}) {
        SCOPED_TRACE(threshold);
        ffd_t* ffd = ffd_create();
        ASSERT_NE(ffd, nullptr);
        // At 1024 the box is neither grown nor shrunk. By contrast, 808 widens a 40 pixel box by
        // 40 * 108 >> 10, about 5 pixels, on each side, and places would no longer read as frame
        // coordinates.
        ffd->box_scale = 1024;
        for (int32_t k = 0; k < 4; ++k) {
            ffd_model_t* m = ffd->models[k];
            for (int32_t s = 0; s < m->num_stages; ++s) {
                m->stages[s].threshold = threshold;
                for (int32_t i = 0; i < m->stages[s].num_features; ++i) {
                    ffd_feature_t& f = m->stages[s].features[i];
                    // An owned table is overwritten in place, so the pointer stays the slot's own.
                    // A table that is not owned is swapped for another pointer instead, which
                    // leaves its bytes as they were.
                    if (f.owns_lut) std::memset(const_cast<uint8_t*>(f.lut), 1, 256);  // a mirrored slot's own
                    else f.lut = ones.data();
                }
            }
        }
        for (uint32_t mask : {FFD_EYE_MASK, FFD_MOUTH_MASK}) {
            // Setting the mask is enough: the next ffd_run sees that it differs from the prepared
            // one and lays out the work buffer for the new pair of slots.
            ffd->active_mask = mask;
            ASSERT_EQ(ffd_run(ffd, gray.data(), 160, 160, corners), tez_success);
            int32_t found[4][2];
            // Settling writes into the same x and y, so the places found by the scan are copied
            // first for comparison.
            for (int32_t k = 0; k < 4; ++k) found[k][0] = ffd->x[k], found[k][1] = ffd->y[k];
            settle_unsure_landmarks(ffd, mask);
            for (int32_t k = 0; k < 4; ++k) {
                // Slots outside the mask took no part in this run, so their places and levels say
                // nothing here.
                if (!(mask >> k & 1u)) continue;
                const ffd_model_t* m = ffd->models[k];
                if (threshold > 0) {
                    // Level 3 means that relaxing went as far as it can without gathering enough
                    // windows, which is what makes a slot unsure.
                    EXPECT_EQ(m->level, 3);
                    EXPECT_EQ(ffd->x[k], m->prior_x) << k;
                    EXPECT_EQ(ffd->y[k], m->prior_y) << k;
                } else {
                    // Level 0 means the unrelaxed scan was enough. In the eye slot, for one, all
                    // 20 x 22 = 440 window origins survive, far more than 10.
                    EXPECT_EQ(m->level, 0);
                    EXPECT_EQ(ffd->x[k], found[k][0]) << k;
                    EXPECT_EQ(ffd->y[k], found[k][1]) << k;
                }
            }
        }
        // The mirrored slots' priors mirror the stored ones across the frame.
        EXPECT_EQ(ffd->models[ffd_slot_mirrored_eye]->prior_x, 160 - ffd->models[ffd_slot_eye]->prior_x);
        EXPECT_EQ(ffd->models[ffd_slot_mirrored_mouth_corner]->prior_y, ffd->models[ffd_slot_mouth_corner]->prior_y);
        ffd_destroy(ffd);
    }
}

// An all-zero rectangle is a valid request meaning that there is no face: both runs succeed and
// write zero points. The eye run still compares rip with the 0 degree line of its two zero points,
// so its confidence can drop to -1. The mouth has no line to compare and stays at 0.
TEST(EyeAndMouthRuns, AZeroRectangleIsNoFace)
{
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    OwnedImage img(64, 48, tez_image_format_gray);
    const tez_rect zero = {0, 0, 0, 0};
    struct Case {
        int32_t rip, confidence;
    };
    // The angles sit on both sides of the engine's tolerance: 27 is accepted, while 30 and -28 are
    // not, so the sign doesn't matter.
    for (const Case& k : {Case{0, 0}, Case{27, 0}, Case{30, -1}, Case{-28, -1}}) {
        SCOPED_TRACE(k.rip);
        LogCapture log;
        // Starting from fives shows that the run really writes the zeros instead of leaving the
        // record alone.
        tez_eye_detection_result er{{5, 5}, {5, 5}, 5};
        ASSERT_EQ(tez_eye_detection_run(eye.h, &img.image, &zero, k.rip, &er), tez_success);
        EXPECT_EQ(er.left_eye.x, 0);
        EXPECT_EQ(er.left_eye.y, 0);
        EXPECT_EQ(er.right_eye.x, 0);
        EXPECT_EQ(er.right_eye.y, 0);
        EXPECT_EQ(er.confidence, k.confidence);
        // Compares two truth values: the message must appear when the confidence is negative and
        // must be absent otherwise.
        EXPECT_EQ(has_other(log, "Accuracy Drop:RIP_TOLERANCE(0.0000):rip(" + std::to_string(k.rip) +
                                     ") l(0,0)r(0,0)"),
                  k.confidence < 0);
        tez_mouth_detection_result mr{{5, 5}, 5};
        ASSERT_EQ(tez_mouth_detection_run(mouth.h, &img.image, &zero, k.rip, &mr), tez_success);
        EXPECT_EQ(mr.mouth.x, 0);
        EXPECT_EQ(mr.mouth.y, 0);
        EXPECT_EQ(mr.confidence, 0);
        EXPECT_TRUE(log.errors().empty());
    }
}

// Rectangles far outside, degenerate or at the ends of the i32 range, and
// angles at its ends: the runs succeed and stay inside 32-bit arithmetic
// (the sanitizer build checks the latter).
TEST(EyeAndMouthRuns, ExtremeRectanglesAndAnglesAreSafe)
{
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    OwnedImage img(96, 64, tez_image_format_gray);
    // The card fills the same box as the last two cases, so there the face is ordinary and the
    // angles alone are extreme.
    ffd_test::draw_face_card(&img.image, {24, 8, 72, 56});
    struct Case {
        tez_rect face;
        int32_t rip, rotation;
    };
    // The first box is 2^32 - 1 wide, which a signed 32-bit subtraction can't hold, and the second
    // is the same box inside out. {10, 10, 10, 10} has no area but is not the all-zero "no face"
    // rectangle. The last two rows pair opposite ends of the range, so rip and rotation can't
    // simply be subtracted either.
    const Case cases[] = {
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 45, 0},
        {{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, 0, 0},
        {{-1000, -1000, -900, -900}, 0, 0},
        {{5000, 5000, 9000, 9000}, -30, 90},
        {{10, 10, 10, 10}, 0, 0},
        {{24, 8, 72, 56}, INT32_MAX, INT32_MIN},
        {{24, 8, 72, 56}, INT32_MIN, INT32_MAX},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.face.left);
        // The image is shared by the cases, so the rotation is set afresh for each one.
        img.image.rotation = k.rotation;
        tez_eye_detection_result er{};
        tez_mouth_detection_result mr{};
        LogCapture log;
        EXPECT_EQ(tez_eye_detection_run(eye.h, &img.image, &k.face, k.rip, &er), tez_success);
        EXPECT_EQ(tez_mouth_detection_run(mouth.h, &img.image, &k.face, k.rip, &mr), tez_success);
        // Accuracy messages are allowed for such input; error lines are not.
        EXPECT_TRUE(log.errors().empty());
    }
}

// A converted input is read through its gray sample, the caller's pixels
// untouched; luma-first formats are read in place, stride included.
TEST(EyeAndMouthRuns, EveryFormatIsReadThroughItsGrayView)
{
    const tez_rect face = {60, 50, 140, 130};
    OwnedImage card(200, 180, tez_image_format_gray);
    ffd_test::draw_face_card(&card.image, face);
    OwnedImage rgba;
    ASSERT_EQ(tez_image_convert_to_rgba(&card.image, &rgba.image), tez_success);
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    for (int32_t format : {tez_image_format_nv12, tez_image_format_nv21, tez_image_format_yv12,
                           tez_image_format_yuy2, tez_image_format_rgba32, tez_image_format_gray}) {
        SCOPED_TRACE(format);
        OwnedImage input;
        ASSERT_EQ(tez_image_convert(&rgba.image, &input.image, format), tez_success);
        input.image.rotation = 0;
        OwnedImage gray;
        // Uses the sampler, and the last argument, that the eye run names in its own error trace.
        // The two runs therefore see the same gray bytes, and their results can be compared
        // exactly rather than within a tolerance.
        ASSERT_EQ(tez_image_sample_gray(&gray.image, &input.image, 1), tez_success);
        // A copy of the whole block, padding and chroma included, taken before the runs so that a
        // write anywhere in the caller's image shows up.
        const std::vector<uint8_t> before(input.image.data, input.image.data + input.image.size);

        tez_eye_detection_result from_input{}, from_gray{};
        ASSERT_EQ(tez_eye_detection_run(eye.h, &input.image, &face, 0, &from_input), tez_success);
        ASSERT_EQ(tez_eye_detection_run(eye.h, &gray.image, &face, 0, &from_gray), tez_success);
        EXPECT_EQ(std::memcmp(&from_input, &from_gray, sizeof from_gray), 0);
        tez_mouth_detection_result m_input{}, m_gray{};
        ASSERT_EQ(tez_mouth_detection_run(mouth.h, &input.image, &face, 0, &m_input), tez_success);
        ASSERT_EQ(tez_mouth_detection_run(mouth.h, &gray.image, &face, 0, &m_gray), tez_success);
        EXPECT_EQ(std::memcmp(&m_input, &m_gray, sizeof m_gray), 0);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), input.image.data));
        // The eyes land on the face's upper half, the mouth below them.
        EXPECT_GT(from_gray.right_eye.x, from_gray.left_eye.x);
        // Rows count downwards, so a larger y is lower in the picture.
        EXPECT_GT(m_gray.mouth.y, from_gray.left_eye.y);
        EXPECT_GE(m_gray.mouth.x, face.left);
        EXPECT_LT(m_gray.mouth.x, face.right);
    }
}

// The same face at a quarter turn, given by the image's rotation or by the
// face's angle, is the same face for the detector.
TEST(EyeAndMouthRuns, RotationAndAngleTurnTheFaceBox)
{
    const tez_rect face = {60, 50, 140, 130};
    OwnedImage card(200, 180, tez_image_format_gray);
    ffd_test::draw_face_card(&card.image, face);
    // Clockwise quarter turn: source (x, y) lands on (179 - y, x).
    OwnedImage turned(180, 200, tez_image_format_gray, 180);
    ASSERT_EQ(rotate_grayimage_eighth(turned.image.data, 180, 200, card.image.data, 200, 180, card.image.stride, 90),
              tez_success);
    // Under (x, y) -> (179 - y, x) the old bottom edge becomes the new left one, so the y limits
    // swap to keep left below right. The box comes out as {49, 60, 129, 140}.
    const tez_rect turned_face = {179 - 130, 60, 179 - 50, 140};
    ffd_test::EyeHandle eye;
    tez_eye_detection_result upright{}, by_rip{}, by_rotation{};
    ASSERT_EQ(tez_eye_detection_run(eye.h, &card.image, &face, 0, &upright), tez_success);
    ASSERT_EQ(tez_eye_detection_run(eye.h, &turned.image, &turned_face, 90, &by_rip), tez_success);
    // From here the turn is told by the image and no longer by rip. Giving both at once would turn
    // the face box twice.
    turned.image.rotation = 90;
    ASSERT_EQ(tez_eye_detection_run(eye.h, &turned.image, &turned_face, 0, &by_rotation), tez_success);
    // 16 bytes cover the two neighbouring points, four 32-bit coordinates, and leave the
    // confidence out.
    EXPECT_EQ(std::memcmp(&by_rip.left_eye, &by_rotation.left_eye, 16), 0);
    EXPECT_GE(by_rotation.confidence, 0) << "the eye line less the rotation matches rip 0";
    // Up to the rounding of the warp, the turned result is the upright one turned.
    EXPECT_NEAR(by_rotation.left_eye.x, 179 - upright.left_eye.y, 3);
    EXPECT_NEAR(by_rotation.left_eye.y, upright.left_eye.x, 3);
    EXPECT_NEAR(by_rotation.right_eye.x, 179 - upright.right_eye.y, 3);
    EXPECT_NEAR(by_rotation.right_eye.y, upright.right_eye.x, 3);
}

// Padded rows are not part of the image: the same pixels with rows further
// apart (the padding set to 0 or 255) give the same points, for faces in
// the middle and across the right and bottom borders, where the search
// ranges reach past the last column.
TEST(EyeAndMouthRuns, PaddedRowsGiveTheResultsOfPackedRows)
{
    const int32_t w = 120, h = 96;
    OwnedImage card(w, h, tez_image_format_gray);
    ffd_test::draw_face_card(&card.image, {64, 20, 124, 80});
    OwnedImage card_rgba;
    ASSERT_EQ(tez_image_convert_to_rgba(&card.image, &card_rgba.image), tez_success);
    // One face in the middle, one over the right border (124 against a width of 120), one further
    // over it, one over both the right and bottom borders, and a small one that ends just inside
    // the last column.
    const tez_rect faces[] = {{30, 20, 90, 80}, {64, 20, 124, 80}, {90, 40, 140, 90}, {80, 60, 130, 110},
                              {100, 10, 119, 29}};
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    // The runs read the luma of these formats in place, so the padding really lies between the
    // rows the detector walks over.
    for (int32_t format : {tez_image_format_gray, tez_image_format_nv12, tez_image_format_nv21}) {
        OwnedImage packed;
        ASSERT_EQ(tez_image_convert(&card_rgba.image, &packed.image, format), tez_success);
        packed.image.rotation = 0;
        for (int32_t pad : {1, 8, 136}) {
            for (uint8_t fill : {uint8_t(0), uint8_t(255)}) {
                OwnedImage padded(w, h, format, w + pad);
                // The fill has to come before the copy, or it would wipe out the pixels. The copy
                // then replaces the image's own columns and leaves the fill in the padding.
                std::memset(padded.image.data, fill, padded.image.size);
                ASSERT_EQ(tez_image_copy(&packed.image, &padded.image), tez_success);
                for (const tez_rect& face : faces) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " pad " << pad << " fill "
                                                    << int(fill) << " face left " << face.left);
                    tez_eye_detection_result ep{}, eq{};
                    ASSERT_EQ(tez_eye_detection_run(eye.h, &packed.image, &face, 0, &ep), tez_success);
                    ASSERT_EQ(tez_eye_detection_run(eye.h, &padded.image, &face, 0, &eq), tez_success);
                    EXPECT_EQ(std::memcmp(&ep, &eq, sizeof ep), 0)
                        << "left (" << eq.left_eye.x << "," << eq.left_eye.y << ") right (" << eq.right_eye.x
                        << "," << eq.right_eye.y << ")";
                    // Equal results alone would not show this: a point at column w or beyond would
                    // lie in the padding.
                    EXPECT_LT(eq.right_eye.x, w);
                    tez_mouth_detection_result mp{}, mq{};
                    ASSERT_EQ(tez_mouth_detection_run(mouth.h, &packed.image, &face, 0, &mp), tez_success);
                    ASSERT_EQ(tez_mouth_detection_run(mouth.h, &padded.image, &face, 0, &mq), tez_success);
                    EXPECT_EQ(std::memcmp(&mp, &mq, sizeof mp), 0)
                        << "mouth (" << mq.mouth.x << "," << mq.mouth.y << ")";
                }
            }
        }
    }
}

// Every point lies inside the image, however small the image and wherever
// the face box: landmarks beyond the border are clamped onto it.
TEST(EyeAndMouthRuns, PointsLieInsideTheImage)
{
    struct Case {
        int32_t w, h, stride;
        tez_rect face;
    };
    // The boxes cover the image exactly, reach past one or more borders, or dwarf it. At 1 x 1 the
    // sole valid point is (0, 0), so both eyes must land on the same pixel.
    const Case cases[] = {
        {1, 1, 0, {0, 0, 1, 1}},         {1, 1, 4, {0, 0, 1, 1}},          {1, 1, 0, {-20, -20, 20, 20}},
        {2, 3, 16, {0, 0, 2, 3}},        {5, 5, 0, {-40, -40, 60, 60}},    {24, 16, 32, {10, 4, 40, 34}},
        {64, 48, 0, {40, 30, 100, 90}},  {64, 48, 0, {-30, -30, 10, 10}},  {64, 48, 80, {0, 0, 64, 64}},
    };
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " stride " << k.stride << " face " << k.face.left
                                        << "," << k.face.top << "," << k.face.right << "," << k.face.bottom);
        OwnedImage img(k.w, k.h, tez_image_format_gray, k.stride);
        std::memset(img.image.data, 90, img.image.size);
        // Images narrower than 24 pixels stay evenly gray; the bounds must hold whether or not
        // there is a face to find.
        if (k.w >= 24) ffd_test::draw_face_card(&img.image, k.face);
        // A turned box sends its corners over different borders than an upright one, so the
        // clamping is checked for both.
        for (int32_t rip : {0, 30}) {
            tez_eye_detection_result er{};
            ASSERT_EQ(tez_eye_detection_run(eye.h, &img.image, &k.face, rip, &er), tez_success);
            for (const tez_point& p : {er.left_eye, er.right_eye}) {
                EXPECT_GE(p.x, 0);
                EXPECT_LT(p.x, k.w);
                EXPECT_GE(p.y, 0);
                EXPECT_LT(p.y, k.h);
            }
            tez_mouth_detection_result mr{};
            ASSERT_EQ(tez_mouth_detection_run(mouth.h, &img.image, &k.face, rip, &mr), tez_success);
            EXPECT_GE(mr.mouth.x, 0);
            EXPECT_LT(mr.mouth.x, k.w);
            EXPECT_GE(mr.mouth.y, 0);
            EXPECT_LT(mr.mouth.y, k.h);
        }
    }
}

// Images without pixels are refused as the other engines refuse them, in
// every format, and the result is left alone.
TEST(EyeAndMouthRuns, ImagesWithoutPixelsAreRefused)
{
    // The block is real memory with a true size, so a refusal comes from the geometry and not from
    // a missing buffer.
    std::vector<uint8_t> block(4096, 7);
    const tez_rect face = {0, 0, 32, 32};
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    struct Size {
        int32_t w, h, stride;
    };
    for (int32_t format : {tez_image_format_gray, tez_image_format_nv12, tez_image_format_nv21,
                           tez_image_format_yv12, tez_image_format_yuy2, tez_image_format_rgba32}) {
        // No width, no height, nothing at all, no width with no stride, and a negative width.
        for (const Size& z : {Size{0, 48, 64}, Size{64, 0, 64}, Size{0, 0, 0}, Size{0, 48, 0}, Size{-1, 48, 64}}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " " << z.w << "x" << z.h);
            tez_image img = {block.data(), uint32_t(block.size()), z.w, z.h, format, z.stride, 0};
            LogCapture log;
            // Recognisable values, so that a refused run which touched the record would be
            // noticed.
            tez_eye_detection_result er{{5, 5}, {6, 6}, 9};
            EXPECT_EQ(tez_eye_detection_run(eye.h, &img, &face, 0, &er), tez_err_invalid_argument);
            EXPECT_EQ(er.left_eye.x, 5);
            EXPECT_EQ(er.confidence, 9);
            tez_mouth_detection_result mr{{5, 5}, 9};
            EXPECT_EQ(tez_mouth_detection_run(mouth.h, &img, &face, 0, &mr), tez_err_invalid_argument);
            EXPECT_EQ(mr.mouth.x, 5);
            EXPECT_EQ(mr.confidence, 9);
            // The capture is new for each size, so two lines mean one from the eye run and one
            // from the mouth run.
            EXPECT_EQ(log.errors().size(), 2u);
        }
    }
}

}  // namespace
