// tez-demo blink / smile: scores of one face from its two eye centres
// (image pixels, the image's left eye first), printed as JSON.
#include <cstdio>
#include <string>

#include "demo.h"

namespace {

// Colour files as rgba32, which the engines sample to gray; gray files as
// gray, so that their levels stay as they are.
bool load_face_image(const std::string& path, tez_image* image)
{
    if (!demo::load_rgba(path, image)) return false;
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* p = image->data + size_t(y) * image->stride;
        for (int x = 0; x < image->width; ++x, p += 4)
            if (p[0] != p[1] || p[0] != p[2]) return true;
    }
    tez_image_destroy(image);
    return demo::load_gray(path, image);
}

// IMAGE LX LY RX RY into an image and two points.
bool parse_face(const char* command, const demo::Args& args, tez_image* image, tez_point* left, tez_point* right)
{
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: tez-demo %s IMAGE LX LY RX RY\n", command);
        return false;
    }
    static const char* names[4] = {"LX", "LY", "RX", "RY"};
    int v[4];
    for (int k = 0; k < 4; ++k)
        if (!demo::parse_int(args[k + 1], names[k], INT32_MIN, INT32_MAX, &v[k])) return false;
    *left = {v[0], v[1]};
    *right = {v[2], v[3]};
    return load_face_image(args[0], image);
}

int fail(const char* what, tez_err err)
{
    std::fprintf(stderr, "%s failed: %s\n", what, tez_err_to_string(err));
    return 1;
}

int run_blink(const demo::Args& args)
{
    tez_image image{};
    tez_point left, right;
    if (!parse_face("blink", args, &image, &left, &right)) return 2;
    tez_blink_detection* h = nullptr;
    tez_err err = tez_blink_detection_create(nullptr, &h);
    tez_blink_detection_result r{};
    if (err == tez_success) err = tez_blink_detection_run(h, &image, &left, &right, &r);
    tez_blink_detection_destroy(h);
    tez_image_destroy(&image);
    if (err != tez_success) return fail("blink detection", err);
    std::printf("{\"left_score\": %d, \"left_blink\": %d, \"right_score\": %d, \"right_blink\": %d}\n", r.left_score,
                r.left_blink, r.right_score, r.right_blink);
    return 0;
}

int run_smile(const demo::Args& args)
{
    tez_image image{};
    tez_point left, right;
    if (!parse_face("smile", args, &image, &left, &right)) return 2;
    tez_smile_detection* h = nullptr;
    tez_err err = tez_smile_detection_create(nullptr, &h);
    tez_smile_detection_result r{};
    if (err == tez_success) err = tez_smile_detection_run_in_image(h, &image, &left, &right, &r);
    tez_smile_detection_destroy(h);
    tez_image_destroy(&image);
    if (err != tez_success) return fail("smile detection", err);
    std::printf("{\"score\": %d, \"smile\": %d}\n", r.score, r.smile);
    return 0;
}

}  // namespace

TEZ_DEMO_COMMAND("blink", "IMAGE LX LY RX RY   blink scores (0 open .. 100 closed) of both eyes", run_blink);
TEZ_DEMO_COMMAND("smile", "IMAGE LX LY RX RY   smile score and decision of the face", run_smile);
