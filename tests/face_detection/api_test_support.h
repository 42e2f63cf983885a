// Shared pieces of the face detection interface tests: an owning handle,
// access to the handle's internal record, BioID frames with their face boxes,
// and the six pixel formats made from one frame.
#ifndef TEZ_TESTS_FACE_DETECTION_API_TEST_SUPPORT_H
#define TEZ_TESTS_FACE_DETECTION_API_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "face_detection/tez_face_detection_internal.h"
#include "test_util.h"
#include "tez.h"
#include "support/face_scenes.h"

namespace fd_test {

// A created engine, destroyed with the object.
struct Engine {
    tez_face_detection* h = nullptr;
    explicit Engine(const tez_config* config = nullptr)
    {
        EXPECT_EQ(tez_face_detection_create(config, &h), tez_success);
    }
    ~Engine() { tez_face_detection_destroy(h); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    tez_face_detection_internal_t* internal() const { return reinterpret_cast<tez_face_detection_internal_t*>(h); }
    face_detector_param_t fd_params() const { return internal()->fd->param; }
    tez_face_detection_parameters params() const
    {
        tez_face_detection_parameters p{};
        EXPECT_EQ(tez_face_detection_get_parameters(h, &p), tez_success);
        return p;
    }
};

// A gray frame of the given size, filled with a smooth pattern (no faces).
inline void fill_pattern(tez_image* img)
{
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            img->data[y * img->stride + x] = uint8_t((x * 7 + y * 3 + ((x / 16 + y / 16) & 1) * 40) & 0xFF);
}

inline std::string bioid_path(int number, const char* ext)
{
    return fd_scenes::bioid_path(tez_test::data_dir(), number, ext);
}

inline const std::vector<int>& held_out_bioid_frames()
{
    static const std::vector<int> frames = fd_scenes::held_out_bioid_frames(tez_test::data_dir());
    return frames;
}

// `gray` converted (through rgba32) to `format`; `luma` receives the gray
// plane the library samples from the result, which the engine must see.
inline bool make_format(const tez_image& gray, int format, tez_image* out, tez_image* luma)
{
    tez_image rgba{};
    if (tez_image_convert_to_rgba(&gray, &rgba) != tez_success) return false;
    bool ok = tez_image_convert(&rgba, out, format) == tez_success;
    if (ok && luma) ok = tez_image_sample_gray(luma, out, 1) == tez_success;
    tez_image_destroy(&rgba);
    return ok;
}

inline int run_image(tez_face_detection* h, const tez_image& img, std::vector<tez_face_detection_result>* out)
{
    out->assign(64, tez_face_detection_result{});
    int n = tez_face_detection_run_in_image(h, &img, out->data(), int(out->size()));
    out->resize(n > 0 ? n : 0);
    return n;
}

inline bool same_results(const std::vector<tez_face_detection_result>& a,
                         const std::vector<tez_face_detection_result>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(tez_face_detection_result)) == 0);
}

// True when the built-in cascades find a face in some held-out BioID frame;
// a placeholder set that rejects every window finds none.
inline bool models_find_faces()
{
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    tez_face_detection* h = nullptr;
    if (tez_face_detection_create(nullptr, &h) != tez_success) return false;
    for (int number : held_out_bioid_frames()) {
        tez_image gray{};
        if (!tez_test::load_image(bioid_path(number, "jpg"), tez_image_format_gray, &gray)) continue;
        std::vector<tez_face_detection_result> faces;
        int n = run_image(h, gray, &faces);
        tez_image_destroy(&gray);
        if (n > 0) {
            state = 1;
            break;
        }
    }
    tez_face_detection_destroy(h);
    return state == 1;
}

// The start of every test on real frames: the held-out BioID frames, and
// built-in cascades that find faces in them.
#define FD_REQUIRE_MODELS()                                                              \
    do {                                                                                 \
        TEZ_NEED_DATA("bioid");                                                          \
        ASSERT_TRUE(fd_test::models_find_faces()) << "the built-in face cascades find no face"; \
    } while (0)

}  // namespace fd_test

#endif
