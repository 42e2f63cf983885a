// Shared pieces of the face recognition interface tests: an engine with a
// result buffer and textured gray frames with known eye points.
#ifndef TEZ_TESTS_FACE_RECOGNITION_FIXTURE_H
#define TEZ_TESTS_FACE_RECOGNITION_FIXTURE_H

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tez.h"
#include "test_util.h"

namespace fr_test {

// Random descriptors in the library's range, and their little-endian bytes.
inline std::vector<int16_t> random_descriptors(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(-4095, 4095);
    std::vector<int16_t> d(2106 * 16);
    for (auto& x : d) x = int16_t(v(rng));
    return d;
}

inline std::vector<uint8_t> pack(const std::vector<int16_t>& d)
{
    std::vector<uint8_t> f(d.size() * 2);
    for (size_t i = 0; i < d.size(); ++i) {
        f[2 * i] = uint8_t(uint16_t(d[i]) & 0xFF);
        f[2 * i + 1] = uint8_t(uint16_t(d[i]) >> 8);
    }
    return f;
}

// A frame of side-by-side face places, 200 x 200 each, with eyes at
// (70, 90) and (130, 90) inside every place.
struct Frame {
    int places;
    std::vector<uint8_t> px;
    tez_image image{};
    explicit Frame(int n) : places(n), px(size_t(200 * n) * 200)
    {
        image = {px.data(), uint32_t(px.size()), 200 * n, 200, tez_image_format_gray, 200 * n, 0};
    }
    // Fills place `at` with the texture of `seed`; `noise` adds a little of another.
    void fill(int at, uint32_t seed, int noise = 0)
    {
        std::mt19937 rng(seed), other(seed * 7919u + 13u);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) {
                int v = int(rng() % 200) + 28;
                if (noise) v += int(other() % (2 * noise + 1)) - noise;
                px[size_t(y) * 200 * places + at * 200 + x] = uint8_t(v);
            }
    }
    tez_point left(int at) const { return {200 * at + 70, 90}; }
    tez_point right(int at) const { return {200 * at + 130, 90}; }
};

struct Engine : ::testing::Test {
    tez_face_recognition* fr = nullptr;
    tez_face_recognition_result* res = nullptr;
    static constexpr int kResults = 40;
    void SetUp() override
    {
        ASSERT_EQ(tez_face_recognition_create(nullptr, &fr), tez_success);
        ASSERT_EQ(tez_face_recognition_create_result_buffer(fr, kResults, &res), tez_success);
    }
    void TearDown() override
    {
        tez_face_recognition_destroy_result_buffer(res);
        tez_face_recognition_destroy(fr);
    }
    tez_err run(Frame& f, const std::vector<int>& places)
    {
        std::vector<tez_point> l, r;
        for (int p : places) {
            l.push_back(f.left(p));
            r.push_back(f.right(p));
        }
        return tez_face_recognition_run_in_image(fr, &f.image, int32_t(places.size()), l.data(), r.data(), res);
    }
    tez_err run_preview(Frame& f, const std::vector<int>& places, const std::vector<int32_t>& ids)
    {
        std::vector<tez_point> l, r;
        for (int p : places) {
            l.push_back(f.left(p));
            r.push_back(f.right(p));
        }
        return tez_face_recognition_run_in_preview(fr, &f.image, int32_t(places.size()), l.data(), r.data(), ids.data(),
                                                   res);
    }
    // Registers result k under `person`.
    tez_err enroll(int k, int32_t person)
    {
        tez_face_recognition_facedata fd = res[k].facedata;
        fd.person_id = person;
        return tez_face_recognition_register_facedata(fr, &fd);
    }
};

}  // namespace fr_test

#endif
