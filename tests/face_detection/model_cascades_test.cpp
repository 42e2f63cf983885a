// The committed face cascades: well-formed tables, faces found on held-out
// BioID frames through the detector core, and few false faces on held-out
// scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "models/face_detection_models.h"
#include "test_util.h"
#include "tez.h"
#include "support/face_geometry.h"
#include "support/files.h"

namespace {

TEST(ModelCascades, TablesHaveTheFixedLayoutAndEveryStageCanPassAndReject) {
    // Indexed by model, then stage, like thresholds below. Both have five rows, so a further model
    // needs its own row here and in rips and rops.
    const int features[5][5] = {{16, 30, 56, 96, 216},
                                {12, 28, 52, 80, 176},
                                {18, 36, 72, 112, 288},
                                {16, 36, 68, 96, 280},
                                {14, 32, 64, 96, 272}};
    const int thresholds[5][5] = {{1170, 2326, 4543, 6078, 13325},
                                  {889, 2005, 4086, 5191, 10478},
                                  {1278, 3162, 5153, 7160, 16130},
                                  {1308, 3134, 4995, 7142, 12819},
                                  {1061, 2469, 4768, 6103, 12846}};
    const int rips[5] = {0, -30, 0, -30, 30}, rops[5] = {0, 0, -90, -90, -90};
    for (int m = 0; m < face_cascade_model_count; ++m) {
        SCOPED_TRACE(m);
        const face_cascade_model_t& model = face_cascade_models[m];
        EXPECT_EQ(model.rip, rips[m]);
        EXPECT_EQ(model.rop, rops[m]);
        ASSERT_EQ(model.num_stages, 5);
        // The features of a model's stages lie end to end in one array, and first is where the
        // current stage begins. In model 0, stage 0 has features 0 to 15 and stage 1 has 16 to 45;
        // after the last stage first is 414, which must equal total_features.
        int first = 0;
        for (int s = 0; s < 5; ++s) {
            EXPECT_EQ(model.num_features[s], features[m][s]);
            EXPECT_EQ(model.thresholds[s], thresholds[m][s]);
            // A trained stage passes its best windows and rejects its worst.
            int lo = 0, hi = 0;
            for (int i = first; i < first + model.num_features[s]; ++i) {
                // Positions 2 to 29 leave two pixels on each side of a 32-pixel window, the margin
                // the ring of samples needs.
                ASSERT_GE(model.feature_x[i], 2);
                ASSERT_LE(model.feature_x[i], 29);
                ASSERT_GE(model.feature_y[i], 2);
                ASSERT_LE(model.feature_y[i], 29);
                int mn = 255, mx = 0;
                for (int c = 0; c < 256; ++c) {
                    mn = std::min(mn, int(model.luts[i * 256 + c]));
                    mx = std::max(mx, int(model.luts[i * 256 + c]));
                }
                // Adding up the smallest entry of each feature's 256-entry table gives a lower
                // bound on the stage score, and hi is the matching upper bound. Real windows may
                // not reach either one.
                lo += mn;
                hi += mx;
            }
            // Equality is allowed here but not for hi, so the threshold itself belongs to the low
            // side. With both bounds on one side, the stage would give the same answer for each
            // window and filter nothing.
            EXPECT_LE(lo, model.thresholds[s]) << "stage " << s;
            EXPECT_GT(hi, model.thresholds[s]) << "stage " << s;
            first += model.num_features[s];
        }
        EXPECT_EQ(model.total_features, first);
    }
}

// The crop geometry the trainer, the evaluation and these tests share: the
// eyes land on their window points whatever the face's angle.
TEST(ModelCascades, FaceBoxPutsTheEyesOnTheirWindowPoints) {
    // Level eyes, tilted eyes, and a pair whose first eye is to the right of the second, which
    // turns the face by more than 90 degrees.
    const double cases[][4] = {{100, 100, 152, 100}, {40, 60, 66, 75}, {300, 80, 260, 120}};
    for (const auto& e : cases) {
        const face_geometry::FaceBox b = face_geometry::box_from_eyes(e[0], e[1], e[2], e[3]);
        double x, y;
        face_geometry::window_to_source(b, face_geometry::kEyeLeftX, face_geometry::kEyeY, &x, &y);
        EXPECT_NEAR(x, e[0], 1e-9);
        EXPECT_NEAR(y, e[1], 1e-9);
        face_geometry::window_to_source(b, face_geometry::kEyeRightX, face_geometry::kEyeY, &x, &y);
        EXPECT_NEAR(x, e[2], 1e-9);
        EXPECT_NEAR(y, e[3], 1e-9);
    }
    // Upright eyes 52 px apart: a 128 px box, centred 3.5 window pixels below them.
    const face_geometry::FaceBox b = face_geometry::box_from_eyes(100, 100, 152, 100);
    // The window is 32 pixels wide, so one window pixel is 4 px here: the eyes are 13 window
    // pixels apart, and the centre is 3.5 * 4 = 14 px below them, at 114.
    EXPECT_NEAR(b.side, 128, 1e-9);
    EXPECT_NEAR(b.cx, 126, 1e-9);
    EXPECT_NEAR(b.cy, 114, 1e-9);
    EXPECT_NEAR(b.angle, 0, 1e-9);
    // Right-hand eye lower: turned clockwise, a positive angle.
    EXPECT_GT(face_geometry::box_from_eyes(100, 100, 150, 120).angle, 0);
    // Matching: centre in the box, side 0.5 to 2 times the box's.
    EXPECT_TRUE(face_geometry::detection_matches(b, 62, 50, 190, 178));
    // Side 64 is exactly half of 128 and still matches; the next box has side 60 and does not.
    EXPECT_TRUE(face_geometry::detection_matches(b, 94, 82, 158, 146));
    EXPECT_FALSE(face_geometry::detection_matches(b, 96, 84, 156, 144));
    // The size is right, but the centre x of 214 is outside the box, which spans 62 to 190.
    EXPECT_FALSE(face_geometry::detection_matches(b, 150, 50, 278, 178));
}

// Owns one detector core for a whole test, so images are scanned one after another with the same
// core. Creation may give null, which the tests check before scanning.
struct CoreScan {
    face_detector_core_t* core = nullptr;
    CoreScan() {
        tez_config config;
        tez_face_detection_get_default_config(&config);
        core = face_detector_core_create(&config, 0, 0, 32);
    }
    ~CoreScan() { face_detector_core_destroy(core); }
    std::vector<detected_face_t> scan(const tez_image& img) {
        face_detector_core_result_t out{};
        const int n = face_detector_core_scan_all_scales(core, img.data, img.width, img.height, img.stride, 0, 32, &out);
        std::vector<detected_face_t> faces;
        // A count of zero or below leaves the list empty.
        for (int i = 0; i < n; ++i) faces.push_back(out.faces[i]);
        return faces;
    }
};

// Frames the trainer never saw (it trains on frames below 1000).
TEST(ModelCascades, CoreFindsUprightFacesInHeldOutBioIdFrames) {
    TEZ_NEED_DATA("bioid");
    CoreScan scan;
    ASSERT_NE(scan.core, nullptr);
    int frames = 0, found = 0, false_faces = 0;
    // The step of 37 offers 15 candidates, 1000 to 1518, so some may be unreadable and eight
    // frames can still be reached.
    for (int number = 1000; number < 1520 && frames < 8; number += 37) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/bioid/BioID_%04d", tez_test::data_dir().c_str(), number);
        std::ifstream eye(std::string(name) + ".eye");
        std::string header;
        // Skips the heading line, so that the extraction below starts at the four coordinates.
        std::getline(eye, header);
        double lx, ly, rx, ry;  // the person's left eye (image right) first
        // Loaded last in the condition below, so a frame with unreadable coordinates is skipped
        // before there is an image to release.
        tez_image img{};
        if (!(eye >> lx >> ly >> rx >> ry) ||
            !tez_test::load_image(std::string(name) + ".jpg", tez_image_format_gray, &img))
            continue;
        // The pairs are swapped because the box wants the eye on the image's left first, which is
        // the person's right eye. In file order the face would come out turned by 180 degrees.
        const face_geometry::FaceBox face = face_geometry::box_from_eyes(rx, ry, lx, ly);
        ++frames;
        bool hit = false;
        for (const detected_face_t& f : scan.scan(img)) {
            // Just the first match counts as the hit; a second box on the same face is a false
            // one. Two matching boxes and one stray add 1 to found and 2 to false_faces.
            const bool match = !hit && face_geometry::detection_matches(face, f.rect.left, f.rect.top, f.rect.right,
                                                                        f.rect.bottom);
            hit = hit || match;
            false_faces += !match;
        }
        found += hit;
        tez_image_destroy(&img);
    }
    // Fatal, so missing data cannot satisfy the limits below with fewer frames.
    ASSERT_EQ(frames, 8);
    EXPECT_GE(found, 7);
    EXPECT_LE(false_faces, 1);
}

// Every fifth scene is held out of bootstrapping.
TEST(ModelCascades, CoreFindsFewFacesInHeldOutScenes) {
    TEZ_NEED_DATA("negatives");
    CoreScan scan;
    ASSERT_NE(scan.core, nullptr);
    const std::string dir = tez_test::data_dir() + "/negatives/";
    // Byte-wise name order, as the trainer splits them.
    const std::vector<std::string> files = tez_support::list_dir(dir, tez_support::Entries::all);
    int scenes = 0, false_faces = 0;
    // An unreadable file is passed over by another step of five, not by trying its neighbour, so
    // the sample stays within the held-out scenes. Reaching 20 takes at least 96 files.
    for (size_t i = 0; i < files.size() && scenes < 20; i += 5) {
        tez_image img{};
        if (!tez_test::load_image(dir + files[i], tez_image_format_gray, &img)) continue;
        ++scenes;
        // These scenes are taken to hold no faces, so each detection counts as false.
        false_faces += static_cast<int>(scan.scan(img).size());
        tez_image_destroy(&img);
    }
    ASSERT_EQ(scenes, 20);
    EXPECT_LE(false_faces, 4);
}

}  // namespace
