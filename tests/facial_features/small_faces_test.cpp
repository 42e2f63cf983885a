// Eyes and mouths on small, degraded faces as group photos show them: the
// held-out faces of the small-face benchmark (support/small_faces.h:
// shrunk to eye distances of 10 to 30 pixels, blurred, noisy, compressed,
// scanned or lit from the side), with face boxes spread as the face detector
// spreads them. The bounds sit a margin below the figures that
// `tez-eval-ffd --small` prints for the same faces (models/README.md).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "tez.h"
#include "support/small_faces.h"

namespace {

using ffd_train::Point2;

// Per bin (10-14, 14-20, 20-30 px): a few points below the shares measured
// on these faces (eyes within 0.10: 0.530, 0.610, 0.644; within 0.25: 0.972,
// 0.993, 0.996; mouth centre within 0.10: 0.463, 0.538, 0.699; BioID eyes
// within 0.10: 0.856, 0.895, 0.965). The tables trained with the face
// detector's round-2 tables gave 0.520, 0.605, 0.623 for the eyes, 0.473,
// 0.540, 0.669 for the mouth and 0.860, 0.911, 0.973 on BioID; those trained
// with the face detector before its retrain gave 0.523, 0.607, 0.678 for the eyes, 0.473,
// 0.542, 0.695 for the mouth and 0.844, 0.903, 0.965 on BioID; the tables
// before those 0.443, 0.526, 0.564 for the eyes, 0.430, 0.489, 0.614 for the
// mouth and 0.883, 0.946, 0.977 on BioID; those before the small-face
// training 0.35 to 0.45 within 0.10 on such faces.
const double kEyes10[3] = {0.48, 0.56, 0.58}, kEyes25[3] = {0.95, 0.97, 0.97}, kMouth10[3] = {0.43, 0.50, 0.64},
             kBioId10[3] = {0.84, 0.87, 0.93};

struct Shares {
    int n[3] = {}, eyes10[3] = {}, eyes25[3] = {}, mouths[3] = {}, mouth10[3] = {};
    double share(const int* k, const int* of, int b) const { return of[b] ? double(k[b]) / of[b] : 0; }
    int total(const int* v) const { return v[0] + v[1] + v[2]; }
};

Shares measure(const std::vector<ffd_train::SmallFace>& set, bool with_mouth)
{
    tez_eye_detection* eye = nullptr;
    tez_mouth_detection* mouth = nullptr;
    EXPECT_EQ(tez_eye_detection_create(nullptr, &eye), tez_success);
    EXPECT_EQ(tez_mouth_detection_create(nullptr, &mouth), tez_success);
    Shares s;
    for (size_t i = 0; i < set.size(); ++i) {
        const ffd_train::SmallFace& f = set[i];
        const ffd_train::FaceSample& p = f.sample;
        tez_image img = {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()), f.image.width,
                         f.image.height, tez_image_format_gray, f.image.width, 0};
        std::mt19937 rng(uint32_t(i) * 2246822519u + 11u);
        const ffd_train::FaceBox box = ffd_train::face_box_with_detector_spread(p.eye_left, p.eye_right, rng);
        tez_eye_detection_result er{};
        EXPECT_EQ(tez_eye_detection_run(eye, &img, &box.rect, box.rip, &er), tez_success);
        const double e = ffd_train::relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                                   {double(er.right_eye.x), double(er.right_eye.y)}, p.eye_left,
                                                   p.eye_right, f.eye_distance);
        ++s.n[f.bin];
        s.eyes10[f.bin] += e <= 0.10;
        s.eyes25[f.bin] += e <= 0.25;
        if (!with_mouth) continue;
        tez_mouth_detection_result mr{};
        EXPECT_EQ(tez_mouth_detection_run(mouth, &img, &box.rect, box.rip, &mr), tez_success);
        const Point2 c = {(p.mouth_left.x + p.mouth_right.x) / 2, (p.mouth_left.y + p.mouth_right.y) / 2};
        ++s.mouths[f.bin];
        s.mouth10[f.bin] += std::hypot(mr.mouth.x - c.x, mr.mouth.y - c.y) / f.eye_distance <= 0.10;
    }
    tez_eye_detection_destroy(eye);
    tez_mouth_detection_destroy(mouth);
    return s;
}

TEST(FaceFeaturesOnSmallFaces, Faces5ptTestingInEveryBin)
{
    TEZ_NEED_DATA("faces_5pt/testing.txt");
    std::vector<ffd_train::FaceSample> faces = ffd_train::load_faces_5pt(tez_test::data_dir(), "testing.txt");
    ASSERT_GT(faces.size(), 600u);
    faces.resize(600);
    const Shares s = measure(ffd_train::make_small_faces(faces, 20261226, 1, 4), true);
    ASSERT_GT(s.total(s.n), 1200);
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(ffd_train::kSmallFaceBins[b].name);
        std::printf("faces_5pt small %s: eyes <=0.10 %.3f <=0.25 %.3f, mouth centre <=0.10 %.3f of %d\n",
                    ffd_train::kSmallFaceBins[b].name, s.share(s.eyes10, s.n, b), s.share(s.eyes25, s.n, b),
                    s.share(s.mouth10, s.mouths, b), s.n[b]);
        EXPECT_GE(s.share(s.eyes10, s.n, b), kEyes10[b]);
        EXPECT_GE(s.share(s.eyes25, s.n, b), kEyes25[b]);
        EXPECT_GE(s.share(s.mouth10, s.mouths, b), kMouth10[b]);
    }
}

// Both lists carry the head pose of faces_5pt/attributes.txt (the trainer
// weighs turned faces by it; a path that failed to match would leave faces
// at 0, unknown): the file covers all but 81 of the 12,995 crops, every pose
// from left profile to right profile occurs, and frontal faces are the most
// common.
TEST(FaceSamples, ListsCarryTheirHeadPoses)
{
    TEZ_NEED_DATA("faces_5pt/attributes.txt");
    for (const char* list : {"training.txt", "testing.txt"}) {
        SCOPED_TRACE(list);
        const std::vector<ffd_train::FaceSample> faces = ffd_train::load_faces_5pt(tez_test::data_dir(), list);
        ASSERT_GT(faces.size(), 2000u);
        int by_pose[6] = {};
        for (const ffd_train::FaceSample& f : faces) {
            ASSERT_GE(f.head_pose, 0) << f.path;
            ASSERT_LE(f.head_pose, 5) << f.path;
            ++by_pose[f.head_pose];
        }
        EXPECT_LE(by_pose[0], 81);
        for (int p = 1; p <= 5; ++p) EXPECT_GT(by_pose[p], 0) << "pose " << p;
        EXPECT_EQ(*std::max_element(by_pose, by_pose + 6), by_pose[3]);
    }
}

TEST(FaceFeaturesOnSmallFaces, BioIdHeldOutShrunk)
{
    TEZ_NEED_DATA("bioid/BioID_1200.eye");
    const Shares s = measure(ffd_train::make_small_faces(ffd_train::load_bioid(tez_test::data_dir(), true), 20261226,
                                                         2, 4),
                             false);
    ASSERT_GT(s.total(s.n), 700);
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(ffd_train::kSmallFaceBins[b].name);
        std::printf("BioID small %s: eyes <=0.10 %.3f <=0.25 %.3f of %d\n", ffd_train::kSmallFaceBins[b].name,
                    s.share(s.eyes10, s.n, b), s.share(s.eyes25, s.n, b), s.n[b]);
        EXPECT_GE(s.share(s.eyes10, s.n, b), kBioId10[b]);
        EXPECT_GE(s.share(s.eyes25, s.n, b), 0.98);
    }
}

}  // namespace
