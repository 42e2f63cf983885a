// Recognition of real faces of persons that no model saw in training: the
// ORL persons at odd places of the sorted folder list are held out by the
// trainer. Eye points are the reference eyes the held-out benchmark starts
// from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "test_util.h"

namespace {

std::vector<std::string> sorted_entries(const std::string& dir)
{
    return tez_support::list_dir(dir, tez_support::Entries::all);
}

struct Face {
    tez_image image{};
    tez_point left{}, right{};
    ~Face() { tez_image_destroy(&image); }
};

// A packed gray copy shrunk by `scale` (<= 1) by area averaging, as a camera
// further away sees the face.
bool shrink(tez_image& img, double scale)
{
    const int w = img.width, h = img.height;
    const int ow = std::max(1, int(std::lround(w * scale))), oh = std::max(1, int(std::lround(h * scale)));
    const double fx = double(w) / ow, fy = double(h) / oh;
    auto spans = [](int n_out, double f) {
        std::vector<std::vector<std::pair<int, double>>> s(static_cast<size_t>(n_out));
        for (int o = 0; o < n_out; ++o)
            for (int i = int(o * f); i < int(std::ceil((o + 1) * f)); ++i) {
                const double cover = std::min(double(i + 1), (o + 1) * f) - std::max(double(i), o * f);
                if (cover > 0) s[size_t(o)].push_back({i, cover / f});
            }
        return s;
    };
    const auto sx = spans(ow, fx), sy = spans(oh, fy);
    std::vector<double> rows(size_t(h) * ow);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < ow; ++x)
            for (const auto& [i, wgt] : sx[size_t(x)]) rows[size_t(y) * ow + x] += wgt * img.data[size_t(y) * img.stride + i];
    tez_image out{};
    if (tez_image_create(&out, ow, oh, ow, tez_image_format_gray, 0) != tez_success) return false;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            double v = 0;
            for (const auto& [i, wgt] : sy[size_t(y)]) v += wgt * rows[size_t(i) * ow + x];
            out.data[size_t(y) * ow + x] = uint8_t(std::clamp(int(std::lround(v)), 0, 255));
        }
    tez_image_destroy(&img);
    img = out;
    return true;
}

// Reference eye points of the identity sets, as the library's face and eye
// detectors found them (tools/train_facerec/identity_eyes.txt: "path lx ly rx
// ry", the path relative to the identities folder).
const std::map<std::string, std::array<float, 4>>& reference_eyes()
{
    static const std::map<std::string, std::array<float, 4>> eyes = [] {
        std::map<std::string, std::array<float, 4>> m;
        if (FILE* f = std::fopen(TEZ_SOURCE_DIR "/tools/train_facerec/identity_eyes.txt", "r")) {
            char path[512];
            std::array<float, 4> e;
            while (std::fscanf(f, "%511s %f %f %f %f", path, &e[0], &e[1], &e[2], &e[3]) == 5) m[path] = e;
            std::fclose(f);
        }
        return m;
    }();
    return eyes;
}

// A face of the identity sets with its reference eyes; `scale` < 1 first
// shrinks the image (the eyes move with their pixels' centres).
bool load_face(const std::string& relative, Face& f, double scale = 1.0)
{
    const auto e = reference_eyes().find(relative);
    if (e == reference_eyes().end()) return false;
    if (!tez_test::load_image(tez_test::data_dir() + "/identities/" + relative, tez_image_format_gray, &f.image))
        return false;
    const tez_image& g = f.image;
    if (g.stride != g.width) {  // pack the rows: recognition reads them packed or converts
        tez_image packed{};
        if (tez_image_create(&packed, g.width, g.height, g.width, tez_image_format_gray, 0) != tez_success) return false;
        if (tez_image_sample_gray(&packed, &g, 1) != tez_success) return false;
        tez_image_destroy(&f.image);
        f.image = packed;
    }
    const int w = f.image.width, h = f.image.height;
    if (scale < 1.0 && !shrink(f.image, scale)) return false;
    const double sx = double(f.image.width) / w, sy = double(f.image.height) / h;
    auto at = [](float v, double s, int n) { return std::clamp(int(std::lround((v + 0.5) * s - 0.5)), 0, n - 1); };
    f.left = {at(e->second[0], sx, f.image.width), at(e->second[1], sy, f.image.height)};
    f.right = {at(e->second[2], sx, f.image.width), at(e->second[3], sy, f.image.height)};
    return true;
}

// Held-out ORL persons: the first five registered with three faces each
// (at `gallery_scale` of their size), the next five strangers.
struct HeldOutOrl : ::testing::Test {
    std::vector<std::string> held_out;
    tez_face_recognition* fr = nullptr;
    tez_face_recognition_result* res = nullptr;
    static constexpr int kRegistered = 5;

    void SetUp() override
    {
        TEZ_NEED_DATA("identities/orl");
        ASSERT_FALSE(reference_eyes().empty()) << "no reference eyes in " << TEZ_SOURCE_DIR;
        const std::vector<std::string> persons = sorted_entries(tez_test::data_dir() + "/identities/orl");
        for (size_t i = 1; i < persons.size(); i += 2) held_out.push_back(persons[i]);
        ASSERT_GE(held_out.size(), 10u);
        ASSERT_EQ(tez_face_recognition_create(nullptr, &fr), tez_success);
        ASSERT_EQ(tez_face_recognition_create_result_buffer(fr, 1, &res), tez_success);
    }
    void TearDown() override
    {
        tez_face_recognition_destroy_result_buffer(res);
        tez_face_recognition_destroy(fr);
    }
    std::vector<std::string> files(int p)
    {
        return sorted_entries(tez_test::data_dir() + "/identities/orl/" + held_out[size_t(p)]);
    }
    std::string path(int p, const std::string& file) { return "orl/" + held_out[size_t(p)] + "/" + file; }
    // The person recognized, -1 for an unreadable face, -2 for a failed run.
    int recognize(const std::string& file, double scale = 1.0)
    {
        Face f;
        if (!load_face(file, f, scale)) return -1;
        if (tez_face_recognition_run_in_image(fr, &f.image, 1, &f.left, &f.right, res) != tez_success) return -2;
        return int(res->facedata.person_id);
    }
    void register_persons(int first, double gallery_scale = 1.0)
    {
        for (int p = 0; p < kRegistered; ++p)
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(recognize(path(first + p, files(first + p)[size_t(k)]), gallery_scale), -10000);
                res->facedata.person_id = p + 1;
                ASSERT_EQ(tez_face_recognition_register_facedata(fr, &res->facedata), tez_success);
            }
        EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 3 * kRegistered);
    }
    struct Counts {
        int probes = 0, correct = 0, wrong = 0, strangers = 0, accepted = 0;
    };
    // Probes: the registered persons' other faces, then all faces of the
    // five strangers, at `scale` of their size.
    Counts probe(double scale = 1.0)
    {
        Counts c;
        for (int p = 0; p < 2 * kRegistered; ++p) {
            const std::vector<std::string> fs = files(p);
            for (size_t k = p < kRegistered ? 3 : 0; k < fs.size(); ++k) {
                const int got = recognize(path(p, fs[k]), scale);
                EXPECT_GE(got, -10000) << fs[k];
                if (p < kRegistered) {
                    ++c.probes;
                    c.correct += got == p + 1;
                    c.wrong += got != p + 1 && got != -10000;
                } else {
                    ++c.strangers;
                    c.accepted += got != -10000;
                }
            }
        }
        return c;
    }
};

TEST_F(HeldOutOrl, PersonsAreRecognizedAndStrangersRejected)
{
    register_persons(0);
    const Counts c = probe();
    RecordProperty("recognized", c.correct);
    RecordProperty("probes", c.probes);
    RecordProperty("strangers_accepted", c.accepted);
    EXPECT_GE(c.correct * 10, c.probes * 9) << c.correct << " of " << c.probes;
    EXPECT_LE(c.wrong * 20, c.probes) << c.wrong << " of " << c.probes;
    EXPECT_LE(c.accepted * 10, c.strangers) << c.accepted << " of " << c.strangers;
}

TEST_F(HeldOutOrl, SmallerAndLargerFacesThanTheGalleryAreRecognized)
{
    // Probes shrunk to 0.6 of the gallery's size, and a gallery shrunk to
    // 1 / 1.7 of the probes' size: each within 10 points of equal size,
    // strangers still rejected.
    struct Case {
        double gallery, probes;
    };
    register_persons(0);
    const Counts equal = probe();
    for (const Case& k : {Case{1.0, 0.6}, Case{1 / 1.7, 1.0}}) {
        ASSERT_EQ(tez_face_recognition_reset(fr), tez_success);
        register_persons(0, k.gallery);
        const Counts c = probe(k.probes);
        EXPECT_GE(c.correct * 100, (equal.correct * 100 / equal.probes - 10) * c.probes)
            << c.correct << " of " << c.probes << " against " << equal.correct << " of " << equal.probes << " at "
            << k.gallery << ", " << k.probes;
        EXPECT_LE(c.accepted * 10, c.strangers) << c.accepted << " of " << c.strangers;
    }
}

TEST_F(HeldOutOrl, PreviewTrackOfAHeldOutPersonIsDecided)
{
    // Frames of one held-out person under one tracking id, against a gallery
    // of that person and four others: decided within the five frames, as
    // that person, and kept.
    register_persons(kRegistered);
    const std::vector<std::string> fs = files(kRegistered);
    int decided_at = -1;
    const int32_t track = 7;
    for (int frame = 0; frame < 7; ++frame) {
        Face f;
        ASSERT_TRUE(load_face(path(kRegistered, fs[size_t(3 + frame)]), f));
        ASSERT_EQ(tez_face_recognition_run_in_preview(fr, &f.image, 1, &f.left, &f.right, &track, res), tez_success);
        if (decided_at < 0 && res->facedata.person_id != -10000) decided_at = frame;
        if (decided_at >= 0) { EXPECT_EQ(res->facedata.person_id, 1) << frame; }
    }
    EXPECT_GE(decided_at, 0);
    EXPECT_LT(decided_at, 5);
}

}  // namespace
