// Real frames through the public interface: held-out BioID faces in still
// images (upright, turned, in rotated records), and a preview sequence of
// real faces moving over a real scene. Skipped while the built-in cascades
// are the placeholder set.
#include <algorithm>
#include <map>

#include "api_test_support.h"

namespace {

using fd_test::Engine;
using face_geometry::FaceBox;

// Share of held-out frames whose face must be found; below what the trained
// cascades reach, so that the test guards against regressions, not noise.
constexpr double kMinDetectionRate = 0.9;
// Share of held-out faces found at every in-plane angle of the default range.
constexpr double kMinTurnedRate = 0.75;

bool matches(const FaceBox& face, const tez_rect& r)
{
    return face_geometry::detection_matches(face, r.left, r.top, r.right, r.bottom);
}

bool load_gray(int number, tez_image* img, FaceBox* box)
{
    return tez_test::load_image(fd_test::bioid_path(number, "jpg"), tez_image_format_gray, img) &&
           fd_scenes::bioid_face(tez_test::data_dir(), number, box);
}

TEST(FaceDetectionRealFrames, FindsHeldOutBioIdFaces)
{
    FD_REQUIRE_MODELS();
    Engine e;
    int frames = 0, found = 0, false_positives = 0;
    for (int number : fd_test::held_out_bioid_frames()) {
        tez_image img{};
        FaceBox box;
        if (!load_gray(number, &img, &box)) continue;
        std::vector<tez_face_detection_result> faces;
        ASSERT_GE(fd_test::run_image(e.h, img, &faces), 0);
        ++frames;
        bool hit = false;
        const face_detector_result_t& raw = e.internal()->result;
        for (size_t i = 0; i < faces.size(); ++i) {
            const tez_face_detection_result& f = faces[i];
            if (matches(box, f.rect) && !hit)
                hit = true;
            else
                ++false_positives;
            // The public record of the detector's i-th face.
            EXPECT_EQ(f.confidence, 100 - int(raw.confidences[i] * 50 / 1024));
            EXPECT_GE(f.confidence, 50);
            EXPECT_LE(f.confidence, 100);
            EXPECT_EQ(f.tracking_id, 0);
            EXPECT_TRUE(f.rop_angle == 0 || f.rop_angle == 90 || f.rop_angle == -90) << f.rop_angle;
        }
        found += hit;
        // Suppression leaves no two overlapping faces, whichever copies found them.
        for (size_t i = 0; i < faces.size(); ++i)
            for (size_t j = i + 1; j < faces.size(); ++j)
                EXPECT_FALSE(face_detector_core_check_overlap(&faces[i].rect, &faces[j].rect)) << number;
        tez_image_destroy(&img);
    }
    ASSERT_GE(frames, 38);
    const double rate = double(found) / frames;
    std::printf("held-out BioID: %d of %d faces found (%.1f%%), %d false positives\n", found, frames, 100 * rate,
                false_positives);
    EXPECT_GE(rate, kMinDetectionRate);
    EXPECT_LE(false_positives, frames);
}

// Held-out faces at the defaults, turned in the image plane to the angles
// between the models' own (0, +-30 and their quarter-turn copies): each
// model must hold its rate over 15 degrees either way of its angle, so that
// the nine cascades and the three copies tile the searched range (up to
// 125: beyond it only the 120 model's band edge is left).
TEST(FaceDetectionRealFrames, FindsFacesTurnedBetweenTheModelAngles)
{
    FD_REQUIRE_MODELS();
    Engine e;
    fd_scenes::Plane background;
    ASSERT_TRUE(fd_scenes::load_background(tez_test::data_dir(), 480, 360, &background));
    const std::vector<int>& held_out = fd_test::held_out_bioid_frames();
    struct Case {
        double angle;
        int tried, found;
    };
    Case cases[] = {{0, 0, 0}, {-15, 0, 0}, {15, 0, 0}, {-45, 0, 0}, {45, 0, 0}, {75, 0, 0}, {-105, 0, 0}, {125, 0, 0}};
    for (size_t i = 0; i < held_out.size(); i += 3) {
        fd_scenes::FaceSprite sprite;
        if (!fd_scenes::load_sprite(tez_test::data_dir(), held_out[i], &sprite)) continue;
        for (Case& c : cases) {
            tez_test::OwnedImage scene(480, 360, tez_image_format_gray);
            for (int y = 0; y < 360; ++y)
                std::memcpy(scene.image.data + y * scene.image.stride, background.pixels.data() + y * 480, 480);
            // About 90 px faces: well above the default smallest size.
            const FaceBox turned = fd_scenes::paste_face(scene.image.data, 480, 360, scene.image.stride, sprite,
                                                         {240, 180, 90.0 / sprite.box.side, c.angle - sprite.box.angle});
            std::vector<tez_face_detection_result> faces;
            ASSERT_GE(fd_test::run_image(e.h, scene.image, &faces), 0);
            ++c.tried;
            for (const tez_face_detection_result& f : faces)
                if (matches(turned, f.rect)) {
                    ++c.found;
                    break;
                }
        }
    }
    for (const Case& c : cases) {
        ASSERT_GT(c.tried, 0);
        std::printf("turned %.0f degrees: %d of %d found\n", c.angle, c.found, c.tried);
        EXPECT_GE(c.found, c.tried * kMinTurnedRate) << "turned " << c.angle;
    }
}

// The frame's face found in a record turned by a quarter: once as a face
// lying on its side (rotation 0), once upright in the record's own
// orientation (rotation 90 or its equivalent -270).
TEST(FaceDetectionRealFrames, QuarterTurnedRecordsMapFacesBack)
{
    FD_REQUIRE_MODELS();
    Engine e;
    int tried = 0, sideways_found = 0, upright_found = 0;
    const std::vector<int>& held_out = fd_test::held_out_bioid_frames();
    for (size_t i = 0; i < held_out.size(); i += 4) {
        const int number = held_out[i];
        tez_image img{};
        FaceBox box;
        if (!load_gray(number, &img, &box)) continue;
        // turned(i, j) = img(j, H - 1 - i): the frame turned a quarter clockwise.
        tez_image turned{};
        ASSERT_EQ(tez_image_create(&turned, img.height, img.width, img.height, tez_image_format_gray, 0),
                  tez_success);
        ASSERT_EQ(rotate_grayimage_eighth(turned.data, turned.width, turned.height, img.data, img.width, img.height,
                                          img.stride, 90),
                  tez_success);
        FaceBox turned_box = box;
        turned_box.cx = img.height - box.cy;
        turned_box.cy = box.cx;
        ++tried;

        std::vector<tez_face_detection_result> faces;
        ASSERT_GE(fd_test::run_image(e.h, turned, &faces), 0);
        for (const tez_face_detection_result& f : faces)
            if (matches(turned_box, f.rect) && std::abs(std::abs(f.rip_angle) - 90) <= 30) {
                ++sideways_found;
                break;
            }

        turned.rotation = 90;
        std::vector<tez_face_detection_result> upright;
        ASSERT_GE(fd_test::run_image(e.h, turned, &upright), 0);
        for (const tez_face_detection_result& f : upright)
            if (matches(turned_box, f.rect) && std::abs(f.rip_angle) <= 30) {
                ++upright_found;
                break;
            }
        // The same orientation however it is written.
        turned.rotation = -270;
        std::vector<tez_face_detection_result> again;
        ASSERT_GE(fd_test::run_image(e.h, turned, &again), 0);
        EXPECT_TRUE(fd_test::same_results(upright, again)) << number;

        tez_image_destroy(&turned);
        tez_image_destroy(&img);
    }
    ASSERT_GT(tried, 0);
    EXPECT_GE(sideways_found, tried * 7 / 10);
    EXPECT_GE(upright_found, tried * 7 / 10);
}

// The ranges choose the copies and classifiers: 15 degrees and frontal
// faces only scan the upright copy with the upright frontal cascade; 180
// degrees adds the upside-down copy with the tilted cascades, which finds
// faces turned by 150 degrees.
TEST(FaceDetectionRealFrames, RangesChooseCopiesAndClassifiers)
{
    FD_REQUIRE_MODELS();
    Engine narrow, wide;
    tez_face_detection_parameters p = narrow.params();
    p.rip_range = 15;
    p.rop_range = 0;
    ASSERT_EQ(tez_face_detection_set_parameters(narrow.h, &p), tez_success);
    p = wide.params();
    p.rip_range = 180;
    ASSERT_EQ(tez_face_detection_set_parameters(wide.h, &p), tez_success);
    fd_scenes::Plane background;
    ASSERT_TRUE(fd_scenes::load_background(tez_test::data_dir(), 480, 360, &background));
    int tried = 0, upright_found = 0, upside_down_found = 0;
    const std::vector<int>& held_out = fd_test::held_out_bioid_frames();
    for (size_t i = 0; i < held_out.size(); i += 4) {
        tez_image img{};
        FaceBox box;
        if (!load_gray(held_out[i], &img, &box)) continue;
        ++tried;
        std::vector<tez_face_detection_result> faces;
        ASSERT_GE(fd_test::run_image(narrow.h, img, &faces), 0);
        for (const tez_face_detection_result& f : faces) {
            EXPECT_EQ(f.rip_angle, 0);
            EXPECT_EQ(f.rop_angle, 0);
            upright_found += matches(box, f.rect);
        }
        // The face turned by 150 degrees (either way) over a real scene.
        fd_scenes::FaceSprite sprite;
        ASSERT_TRUE(fd_scenes::load_sprite(tez_test::data_dir(), held_out[i], &sprite));
        for (double angle : {150.0, -150.0}) {
            tez_test::OwnedImage scene(480, 360, tez_image_format_gray);
            for (int y = 0; y < 360; ++y) std::memcpy(scene.image.data + y * scene.image.stride, background.pixels.data() + y * 480, 480);
            const FaceBox turned = fd_scenes::paste_face(scene.image.data, 480, 360, scene.image.stride, sprite,
                                                         {240, 180, 1.0, angle - box.angle});
            ASSERT_GE(fd_test::run_image(wide.h, scene.image, &faces), 0);
            for (const tez_face_detection_result& f : faces)
                if (matches(turned, f.rect) && std::abs(f.rip_angle) >= 135) {
                    ++upside_down_found;
                    break;
                }
        }
        tez_image_destroy(&img);
    }
    ASSERT_GT(tried, 0);
    std::printf("ranges: upright %d of %d, turned by 150 degrees %d of %d\n", upright_found, tried,
                upside_down_found, 2 * tried);
    EXPECT_GE(upright_found, tried * 6 / 10);
    EXPECT_GE(upside_down_found, 2 * tried * 6 / 10);
}

// Three frames side by side: three faces, of which a capacity of 1 returns one.
TEST(FaceDetectionRealFrames, CapacityLimitsTheResultsWritten)
{
    FD_REQUIRE_MODELS();
    const int numbers[3] = {1000, 1027, 1040};
    tez_image frames[3] = {};
    FaceBox boxes[3];
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(load_gray(numbers[k], &frames[k], &boxes[k]));
    const int w = frames[0].width, h = frames[0].height;
    tez_image strip{};
    ASSERT_EQ(tez_image_create(&strip, 3 * w, h, 0, tez_image_format_gray, 0), tez_success);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y) std::memcpy(strip.data + y * strip.stride + k * w, frames[k].data + y * frames[k].stride, w);
    Engine e;
    std::vector<tez_face_detection_result> all;
    ASSERT_GE(fd_test::run_image(e.h, strip, &all), 3);
    tez_face_detection_result one[1];
    EXPECT_EQ(tez_face_detection_run_in_image(e.h, &strip, one, 1), 1);
    EXPECT_EQ(std::memcmp(&one[0], &all[0], sizeof one[0]), 0);
    tez_image_destroy(&strip);
    for (tez_image& f : frames) tez_image_destroy(&f);
}

// A preview sequence over a real scene: face A (whole sequence) moves right,
// grows by 30% and turns by 10 degrees; face B is there from frame kBArrives
// to kBLeaves - 1. Both are held-out faces the cascades find upright.
constexpr int kFrames = 90;
constexpr int kRollover = 10;
constexpr int kBArrives = 30;
constexpr int kBLeaves = 70;

struct Sequence {
    fd_scenes::Plane background;
    fd_scenes::FaceSprite a, b;
    bool load()
    {
        const std::string dir = tez_test::data_dir();
        return fd_scenes::load_background(dir, 640, 480, &background) && fd_scenes::load_sprite(dir, 1027, &a) &&
               fd_scenes::load_sprite(dir, 1040, &b);
    }
    // Fills `img` (640 x 480 gray) with frame i; the boxes of the faces in it.
    void frame(int i, tez_image* img, FaceBox* box_a, FaceBox* box_b, bool* has_b) const
    {
        for (int y = 0; y < 480; ++y)
            std::memcpy(img->data + y * img->stride, background.pixels.data() + y * 640, 640);
        *box_a = fd_scenes::paste_face(img->data, 640, 480, img->stride, a,
                                       fd_scenes::interpolate({170, 330, 1.0, -5}, {400, 300, 1.3, 5}, i, kFrames));
        *has_b = i >= kBArrives && i < kBLeaves;
        if (*has_b)
            *box_b = fd_scenes::paste_face(img->data, 640, 480, img->stride, b,
                                           fd_scenes::interpolate({520, 120, 0.9, 5}, {500, 140, 1.0, -5},
                                                                  i - kBArrives, kBLeaves - kBArrives));
    }
};

TEST(FaceDetectionRealFrames, PreviewKeepsIdsFindsNewFacesAndDropsLeavers)
{
    FD_REQUIRE_MODELS();
    Sequence seq;
    TEZ_NEED_DATA("negatives/UMD_001.jpg");
    ASSERT_TRUE(seq.load()) << "no background scene or BioID frames";
    Engine e;
    tez_face_detection_parameters p = e.params();
    p.num_rollover_frames = kRollover;
    ASSERT_EQ(tez_face_detection_set_parameters(e.h, &p), tez_success);
    tez_test::OwnedImage img(640, 480, tez_image_format_gray);

    // One full search for new faces is spread over kRollover frames per
    // rotation phase pair; a face must be confirmed within two of them and
    // the frame of its confirmation.
    const int kFindWithin = 2 * kRollover + 2;
    int first_a = -1, first_b = -1, id_a = 0, id_b = 0, b_gone = -1;
    FaceBox last_b;
    for (int i = 0; i < kFrames; ++i) {
        FaceBox box_a, box_b;
        bool has_b;
        seq.frame(i, img.get(), &box_a, &box_b, &has_b);
        if (has_b) last_b = box_b;
        tez_face_detection_result r[32];
        int n = tez_face_detection_run_in_preview(e.h, img.get(), r, 32);
        ASSERT_GE(n, 0) << "frame " << i;
        int seen_a = 0, seen_b = 0;
        for (int k = 0; k < n; ++k) {
            EXPECT_GE(r[k].tracking_id, 1);
            if (matches(box_a, r[k].rect)) {
                ++seen_a;
                if (first_a < 0) {
                    first_a = i;
                    id_a = r[k].tracking_id;
                }
                EXPECT_EQ(r[k].tracking_id, id_a) << "frame " << i;
            } else if (has_b ? matches(box_b, r[k].rect) : matches(last_b, r[k].rect)) {
                ++seen_b;
                if (has_b && first_b < 0) {
                    first_b = i;
                    id_b = r[k].tracking_id;
                }
                if (has_b) { EXPECT_EQ(r[k].tracking_id, id_b) << "frame " << i; }
            }
        }
        // Once found, a face is reported in every frame, by one track.
        if (first_a >= 0) { EXPECT_EQ(seen_a, 1) << "frame " << i; }
        if (has_b && first_b >= 0) { EXPECT_EQ(seen_b, 1) << "frame " << i; }
        if (!has_b && i >= kBLeaves && b_gone < 0 && seen_b == 0) b_gone = i;
    }
    EXPECT_GE(first_a, 0);
    EXPECT_LE(first_a, kFindWithin);
    EXPECT_GE(first_b, kBArrives);
    EXPECT_LE(first_b, kBArrives + kFindWithin);
    EXPECT_NE(id_a, id_b);
    EXPECT_GE(b_gone, kBLeaves);
    EXPECT_LE(b_gone, kBLeaves + 3);
    std::printf("preview: A found at frame %d (id %d), B at frame %d (id %d), B gone at frame %d\n", first_a, id_a,
                first_b, id_b, b_gone);

    // A still image between preview frames carries no tracking ids.
    FaceBox box_a, box_b;
    bool has_b;
    seq.frame(kBArrives, img.get(), &box_a, &box_b, &has_b);
    std::vector<tez_face_detection_result> still;
    ASSERT_GE(fd_test::run_image(e.h, img.image, &still), 2);
    for (const tez_face_detection_result& f : still) EXPECT_EQ(f.tracking_id, 0);

    // After a reset the ids start again from 1.
    ASSERT_EQ(tez_face_detection_reset(e.h), tez_success);
    int id_after_reset = 0;
    for (int i = 0; i < kFindWithin && id_after_reset == 0; ++i) {
        seq.frame(i, img.get(), &box_a, &box_b, &has_b);
        tez_face_detection_result r[32];
        int n = tez_face_detection_run_in_preview(e.h, img.get(), r, 32);
        for (int k = 0; k < n; ++k)
            if (matches(box_a, r[k].rect)) id_after_reset = r[k].tracking_id;
        if (id_after_reset == 0 && n > 0) id_after_reset = -1;  // another face took an id first
    }
    EXPECT_EQ(id_after_reset, 1);
}

}  // namespace
