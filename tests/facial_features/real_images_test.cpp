// Eyes and mouths on held-out faces that no training saw: faces_5pt's
// testing list and the BioID frames from 1200 on, with the face boxes that
// face detection reports for the true eyes. The bounds sit a margin below
// the figures measured with tools/train_ffd (models/README.md).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ffd_test_support.h"
#include "support/face_box.h"

namespace {

using ffd_train::Point2;
using tez_test::OwnedImage;

struct Face {
    std::string path;
    Point2 left, right;  // the image's left and right eye
    bool has_mouth = false;
    Point2 mouth_left, mouth_right;
};

// The first `limit` faces of faces_5pt/testing.txt (image's left point first).
std::vector<Face> faces_5pt_testing(size_t limit)
{
    std::vector<Face> out;
    std::ifstream in(tez_test::data_dir() + "/faces_5pt/testing.txt");
    std::string line;
    while (out.size() < limit && std::getline(in, line)) {
        std::istringstream ss(line);
        Face f;
        double x[5], y[5];
        ss >> f.path;
        for (double& v : x) ss >> v;
        for (double& v : y) ss >> v;
        if (!ss) continue;
        f.path = tez_test::data_dir() + "/faces_5pt/" + f.path;
        f.left = {x[0], y[0]};
        f.right = {x[1], y[1]};
        f.has_mouth = true;
        f.mouth_left = {x[3], y[3]};
        f.mouth_right = {x[4], y[4]};
        out.push_back(f);
    }
    return out;
}

// BioID frames 1200 and later; their .eye files give the person's left eye
// (the image's right) first.
std::vector<Face> bioid_held_out()
{
    std::vector<Face> out;
    for (int n = 1200; n < 1600; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/bioid/BioID_%04d", n);
        std::ifstream in(tez_test::data_dir() + name + ".eye");
        std::string header;
        double lx, ly, rx, ry;
        if (!std::getline(in, header) || !(in >> lx >> ly >> rx >> ry)) continue;
        Face f;
        f.path = tez_test::data_dir() + name + ".jpg";
        f.left = {rx, ry};
        f.right = {lx, ly};
        out.push_back(f);
    }
    return out;
}

struct Shares {
    int n = 0, eyes10 = 0, eyes25 = 0, mouths = 0, mouth25 = 0;
    double share(int k, int of) const { return of ? double(k) / of : 0; }
};

// Runs both engines on each face, the image given in `format`, turned by a
// quarter turn first when `turn` is set (then said by its rotation).
Shares measure(const std::vector<Face>& faces, int32_t format, bool turn)
{
    ffd_test::EyeHandle eye;
    ffd_test::MouthHandle mouth;
    Shares s;
    for (const Face& f : faces) {
        OwnedImage img;
        if (!tez_test::load_image(f.path, tez_image_format_gray, &img.image)) continue;
        Point2 l = f.left, r = f.right, ml = f.mouth_left, mr = f.mouth_right;
        OwnedImage turned;
        tez_image* input = &img.image;
        if (turn) {
            // Clockwise: (x, y) lands on (h - 1 - y, x).
            const int32_t w = img.image.width, h = img.image.height;
            EXPECT_EQ(tez_image_create(&turned.image, h, w, h, tez_image_format_gray, 90), tez_success);
            EXPECT_EQ(rotate_grayimage_eighth(turned.image.data, h, w, img.image.data, w, h, img.image.stride, 90),
                      tez_success);
            for (Point2* p : {&l, &r, &ml, &mr}) *p = {h - 1 - p->y, p->x};
            input = &turned.image;
        }
        OwnedImage rgba, converted;
        if (format != tez_image_format_gray) {
            // Gray reaches the other formats through rgba32.
            EXPECT_EQ(tez_image_convert_to_rgba(input, &rgba.image), tez_success);
            EXPECT_EQ(tez_image_convert(&rgba.image, &converted.image, format), tez_success);
            converted.image.rotation = input->rotation;
            input = &converted.image;
        }
        // The box of the upright face, turned with the image.
        ffd_train::FaceBox box = ffd_train::face_box_from_eyes(f.left, f.right);
        if (turn) {
            const int32_t h = img.image.height;
            box.rect = {h - 1 - box.rect.bottom, box.rect.left, h - 1 - box.rect.top, box.rect.right};
        }
        const double d = std::hypot(f.right.x - f.left.x, f.right.y - f.left.y);
        tez_eye_detection_result er{};
        EXPECT_EQ(tez_eye_detection_run(eye.h, input, &box.rect, box.rip, &er), tez_success);
        double e = ffd_train::relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                             {double(er.right_eye.x), double(er.right_eye.y)}, l, r, d);
        ++s.n;
        s.eyes10 += e <= 0.10;
        s.eyes25 += e <= 0.25;
        if (!f.has_mouth) continue;
        tez_mouth_detection_result m{};
        EXPECT_EQ(tez_mouth_detection_run(mouth.h, input, &box.rect, box.rip, &m), tez_success);
        ++s.mouths;
        s.mouth25 += std::hypot(m.mouth.x - (ml.x + mr.x) / 2, m.mouth.y - (ml.y + mr.y) / 2) / d <= 0.25;
    }
    return s;
}

TEST(FaceFeaturesOnRealFaces, Faces5ptTesting)
{
    TEZ_NEED_DATA("faces_5pt/testing.txt");
    Shares s = measure(faces_5pt_testing(600), tez_image_format_gray, false);
    ASSERT_GT(s.n, 500);
    std::printf("faces_5pt: eyes <=0.10 %.3f <=0.25 %.3f, mouth centre <=0.25 %.3f of %d\n", s.share(s.eyes10, s.n),
                s.share(s.eyes25, s.n), s.share(s.mouth25, s.mouths), s.n);
    // Measured on these 600: 0.680, 0.995 and 0.910 (all 2,995: 0.648, 0.993,
    // 0.904); the tables trained with the face detector before its retrain
    // 0.695, 1.000 and 0.895, those before them 0.530, 0.957 and 0.913.
    EXPECT_GE(s.share(s.eyes10, s.n), 0.65);
    EXPECT_GE(s.share(s.eyes25, s.n), 0.97);
    EXPECT_GE(s.share(s.mouth25, s.mouths), 0.88);
}

TEST(FaceFeaturesOnRealFaces, BioIdHeldOutInEveryReading)
{
    TEZ_NEED_DATA("bioid/BioID_1200.eye");
    const std::vector<Face> faces = bioid_held_out();
    ASSERT_GT(faces.size(), 200u);
    Shares gray = measure(faces, tez_image_format_gray, false);
    std::printf("BioID: eyes <=0.10 %.3f <=0.25 %.3f of %d\n", gray.share(gray.eyes10, gray.n),
                gray.share(gray.eyes25, gray.n), gray.n);
    // Measured: 0.984 and 1.000.
    EXPECT_GE(gray.share(gray.eyes10, gray.n), 0.95);
    EXPECT_GE(gray.share(gray.eyes25, gray.n), 0.99);
    // A quarter-turned nv12 frame said by its rotation: the same faces found.
    const std::vector<Face> some(faces.begin(), faces.begin() + 60);
    Shares turned = measure(some, tez_image_format_nv12, true);
    std::printf("BioID turned nv12: eyes <=0.10 %.3f of %d\n", turned.share(turned.eyes10, turned.n), turned.n);
    EXPECT_GE(turned.share(turned.eyes10, turned.n), 0.90);
}

// Faces whose box reaches past the image's left and top border (a face at
// the edge of a photo): the frame the box gives must stay the box's, not a
// turned and shrunk one, so the eyes are found as on the whole frame.
TEST(FaceFeaturesOnRealFaces, FacesWhoseBoxCrossesTheBorder)
{
    TEZ_NEED_DATA("bioid/BioID_1200.eye");
    std::vector<Face> faces = bioid_held_out();
    ASSERT_GT(faces.size(), 200u);
    faces.resize(120);
    ffd_test::EyeHandle eye;
    int n = 0, eyes10 = 0;
    for (const Face& f : faces) {
        OwnedImage img;
        if (!tez_test::load_image(f.path, tez_image_format_gray, &img.image)) continue;
        const ffd_train::FaceBox box = ffd_train::face_box_from_eyes(f.left, f.right);
        const int32_t side = box.rect.right - box.rect.left;
        // The crop starts an eighth of the box inside its left and top side.
        const int32_t x0 = box.rect.left + side / 8, y0 = box.rect.top + side / 8;
        ASSERT_GE(x0, 0);
        ASSERT_GE(y0, 0);
        const int32_t w = int32_t(img.image.width) - x0, h = int32_t(img.image.height) - y0;
        OwnedImage crop(w, h, tez_image_format_gray);
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(crop.image.data + size_t(y) * crop.image.stride,
                        img.image.data + size_t(y + y0) * img.image.stride + x0, size_t(w));
        const tez_rect moved = {box.rect.left - x0, box.rect.top - y0, box.rect.right - x0, box.rect.bottom - y0};
        tez_eye_detection_result er{};
        ASSERT_EQ(tez_eye_detection_run(eye.h, &crop.image, &moved, box.rip, &er), tez_success);
        const Point2 l = {f.left.x - x0, f.left.y - y0}, r = {f.right.x - x0, f.right.y - y0};
        const double e = ffd_train::relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                                   {double(er.right_eye.x), double(er.right_eye.y)}, l, r,
                                                   std::hypot(r.x - l.x, r.y - l.y));
        ++n;
        eyes10 += e <= 0.10;
    }
    ASSERT_GT(n, 100);
    std::printf("BioID cut at the box: eyes <=0.10 %.3f of %d\n", double(eyes10) / n, n);
    // Measured: 0.942 (0.967 with the tables trained with the face detector
    // before its retrain; with the corners clamped one by one into the image,
    // as before: 0.025).
    EXPECT_GE(double(eyes10) / n, 0.90);
}

}  // namespace
