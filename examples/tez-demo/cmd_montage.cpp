// tez-demo montage: the face L T R B of MAIN replaced by the face L2 T2 R2 B2
// of SECOND (a second shot of the same scene); rectangles are inclusive.
#include <cstdint>
#include <cstdio>

#include "demo.h"

namespace {

bool parse_rect(const demo::Args& args, size_t first, tez_rect* rect)
{
    static const char* names[4] = {"L", "T", "R", "B"};
    int32_t v[4];
    for (size_t i = 0; i < 4; ++i)
        if (!demo::parse_int(args[first + i], names[i], INT32_MIN, INT32_MAX, &v[i])) return false;
    *rect = {v[0], v[1], v[2], v[3]};
    return true;
}

// The seam runs around the face inside it, so a face needs 2 pixels each way
// (right >= left + 1, bottom >= top + 1 with both corners inside the face).
bool face_has_room(const tez_rect& r, const char* which, const std::string& path)
{
    if (int64_t(r.right) - r.left >= 1 && int64_t(r.bottom) - r.top >= 1) return true;
    std::fprintf(stderr,
                 "the face rectangle %d %d %d %d of %s (%s) is empty or one pixel thin: R must be at least L + 1 "
                 "and B at least T + 1 (both corners belong to the face)\n",
                 r.left, r.top, r.right, r.bottom, which, path.c_str());
    return false;
}

int run_montage(const demo::Args& args)
{
    tez_rect main_face{}, sub_face{};
    if (args.size() != 11) {
        std::fprintf(stderr, "usage: tez-demo montage MAIN SECOND L T R B L2 T2 R2 B2 OUT.png\n");
        return 2;
    }
    if (!parse_rect(args, 2, &main_face) || !parse_rect(args, 6, &sub_face)) return 2;
    if (!face_has_room(main_face, "MAIN", args[0]) || !face_has_room(sub_face, "SECOND", args[1])) return 2;
    tez_image main_img{}, sub_img{}, result{};
    if (!demo::load_rgba(args[0], &main_img) || !demo::load_rgba(args[1], &sub_img)) {
        tez_image_destroy(&main_img);
        return 1;
    }
    int status = 1;
    tez_image_montage* montage = nullptr;
    tez_err err = tez_image_montage_create(nullptr, &montage);
    if (err == tez_success) err = tez_image_montage_set_main_image(montage, &main_img, &main_face, 1);
    if (err == tez_success) err = tez_image_montage_set_sub_image(montage, &sub_img, &sub_face, 1);
    // The result goes to a block of our own, the size of the main photo.
    if (err == tez_success)
        err = tez_image_create(&result, main_img.width, main_img.height, main_img.stride, tez_image_format_rgba32,
                               main_img.rotation);
    if (err == tez_success) err = tez_image_montage_run(montage, 0, 0, &result);
    if (err != tez_success) {
        std::fprintf(stderr, "montage failed: %s\n", tez_err_to_string(err));
    } else if (!demo::save_png(args[10], result)) {
        std::fprintf(stderr, "cannot write %s\n", args[10].c_str());
    } else {
        std::printf("%s: %dx%d, face (%d,%d)-(%d,%d) from (%d,%d)-(%d,%d)\n", args[10].c_str(), result.width,
                    result.height, main_face.left, main_face.top, main_face.right, main_face.bottom, sub_face.left,
                    sub_face.top, sub_face.right, sub_face.bottom);
        status = 0;
    }
    tez_image_montage_destroy(montage);
    tez_image_destroy(&main_img);
    tez_image_destroy(&sub_img);
    tez_image_destroy(&result);
    return status;
}

}  // namespace

TEZ_DEMO_COMMAND("montage", "MAIN SECOND L T R B L2 T2 R2 B2 OUT.png", run_montage);
