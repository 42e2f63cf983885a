// Recognition of real faces of persons that no model saw in training: the
// ORL persons at odd places of the sorted folder list are held out by the
// trainer. Skipped without the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

#include "face_recognition/face_normalizer.h"
#include "test_util.h"

namespace {

std::vector<std::string> sorted_entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Face {
    tez_image image{};
    tez_point left{}, right{};
    ~Face() { tez_image_destroy(&image); }
};

// The eye places an eye detector would give: the set's typical places,
// refined three times.
bool load_face(const std::string& path, Face& f)
{
    if (!tez_test::load_image(path, tez_image_format_gray, &f.image)) return false;
    const tez_image& g = f.image;
    if (g.stride != g.width) {  // pack the rows: recognition reads them packed or converts
        tez_image packed{};
        if (tez_image_create(&packed, g.width, g.height, g.width, tez_image_format_gray, 0) != tez_success) return false;
        if (tez_image_sample_gray(&packed, &g, 1) != tez_success) return false;
        tez_image_destroy(&f.image);
        f.image = packed;
    }
    tez_point l{f.image.width * 33 / 92, f.image.height * 48 / 112}, r{f.image.width * 62 / 92, l.y};
    for (int i = 0; i < 3; ++i) {
        tez_point rl, rr;
        if (ubo_eye_refiner(f.image.data, f.image.width, f.image.height, &l, &r, &rl, &rr) != tez_success) return false;
        l = {std::clamp(rl.x, 0, f.image.width - 1), std::clamp(rl.y, 0, f.image.height - 1)};
        r = {std::clamp(rr.x, 0, f.image.width - 1), std::clamp(rr.y, 0, f.image.height - 1)};
    }
    f.left = l;
    f.right = r;
    return true;
}

TEST(RealFaces, HeldOutPersonsAreRecognizedAndStrangersRejected)
{
    TEZ_NEED_DATA("identities/orl");
    const std::string root = tez_test::data_dir() + "/identities/orl";
    std::vector<std::string> held_out;
    const std::vector<std::string> persons = sorted_entries(root);
    for (size_t i = 1; i < persons.size(); i += 2) held_out.push_back(persons[i]);
    ASSERT_GE(held_out.size(), 10u);

    tez_face_recognition* fr = nullptr;
    ASSERT_EQ(tez_face_recognition_create(nullptr, &fr), tez_success);
    tez_face_recognition_result* res = nullptr;
    ASSERT_EQ(tez_face_recognition_create_result_buffer(fr, 1, &res), tez_success);
    auto recognize = [&](const std::string& path) {
        Face f;
        if (!load_face(path, f)) return -1;
        if (tez_face_recognition_run_in_image(fr, &f.image, 1, &f.left, &f.right, res) != tez_success) return -2;
        return int(res->facedata.person_id);
    };
    // Five persons registered with three faces each.
    const int kRegistered = 5;
    for (int p = 0; p < kRegistered; ++p) {
        const std::vector<std::string> files = sorted_entries(root + "/" + held_out[p]);
        for (int k = 0; k < 3; ++k) {
            ASSERT_NE(recognize(root + "/" + held_out[p] + "/" + files[k]), -2);
            res->facedata.person_id = p + 1;
            ASSERT_EQ(tez_face_recognition_register_facedata(fr, &res->facedata), tez_success);
        }
    }
    EXPECT_EQ(tez_face_recognition_get_num_faces_in_database(fr), 15);
    int probes = 0, correct = 0, wrong = 0, strangers = 0, accepted = 0;
    for (int p = 0; p < 2 * kRegistered; ++p) {
        const std::vector<std::string> files = sorted_entries(root + "/" + held_out[p]);
        for (size_t k = p < kRegistered ? 3 : 0; k < files.size(); ++k) {
            const int got = recognize(root + "/" + held_out[p] + "/" + files[k]);
            ASSERT_NE(got, -2);
            if (p < kRegistered) {
                ++probes;
                correct += got == p + 1;
                wrong += got != p + 1 && got != -10000;
            } else {
                ++strangers;
                accepted += got != -10000;
            }
        }
    }
    RecordProperty("recognized", correct);
    RecordProperty("probes", probes);
    RecordProperty("strangers_accepted", accepted);
    EXPECT_GE(correct * 10, probes * 7) << correct << " of " << probes;
    EXPECT_LE(wrong * 10, probes) << wrong << " of " << probes;
    EXPECT_LE(accepted * 10, strangers) << accepted << " of " << strangers;
    tez_face_recognition_destroy_result_buffer(res);
    tez_face_recognition_destroy(fr);
}

TEST(RealFaces, PreviewTrackOfAHeldOutPersonIsDecided)
{
    // Frames of one held-out person under one tracking id, against a gallery
    // of that person and four others: decided within the five frames, as
    // that person, and kept.
    TEZ_NEED_DATA("identities/orl");
    const std::string root = tez_test::data_dir() + "/identities/orl";
    const std::vector<std::string> persons = sorted_entries(root);
    std::vector<std::string> held_out;
    for (size_t i = 1; i < persons.size(); i += 2) held_out.push_back(persons[i]);
    tez_face_recognition* fr = nullptr;
    ASSERT_EQ(tez_face_recognition_create(nullptr, &fr), tez_success);
    tez_face_recognition_result* res = nullptr;
    ASSERT_EQ(tez_face_recognition_create_result_buffer(fr, 1, &res), tez_success);
    for (int p = 0; p < 5; ++p) {
        const std::vector<std::string> files = sorted_entries(root + "/" + held_out[p + 5]);
        for (int k = 0; k < 3; ++k) {
            Face f;
            ASSERT_TRUE(load_face(root + "/" + held_out[p + 5] + "/" + files[k], f));
            ASSERT_EQ(tez_face_recognition_run_in_image(fr, &f.image, 1, &f.left, &f.right, res), tez_success);
            res->facedata.person_id = p + 1;
            ASSERT_EQ(tez_face_recognition_register_facedata(fr, &res->facedata), tez_success);
        }
    }
    const std::vector<std::string> files = sorted_entries(root + "/" + held_out[5]);
    int decided_at = -1;
    const int32_t track = 7;
    for (int frame = 0; frame < 7; ++frame) {
        Face f;
        ASSERT_TRUE(load_face(root + "/" + held_out[5] + "/" + files[3 + frame], f));
        ASSERT_EQ(tez_face_recognition_run_in_preview(fr, &f.image, 1, &f.left, &f.right, &track, res), tez_success);
        if (decided_at < 0 && res->facedata.person_id != -10000) decided_at = frame;
        if (decided_at >= 0) { EXPECT_EQ(res->facedata.person_id, 1) << frame; }
    }
    EXPECT_GE(decided_at, 0);
    EXPECT_LT(decided_at, 5);
    tez_face_recognition_destroy_result_buffer(res);
    tez_face_recognition_destroy(fr);
}

}  // namespace
