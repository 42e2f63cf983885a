// tez-demo detect-core: the detector core's faces in one upright image, drawn
// as squares (white frontal, gray profile) and listed.
#include <cstdio>

#include "demo.h"

namespace {

// Runs the detector core on the gray plane of an image, prints a line per face and saves the plane
// with the faces outlined. The squares go into the same pixels that were scanned, which is
// possible because the scan has finished by then. Drawing tests each pixel against the image
// bounds, so a rectangle reaching past the border shows only its inner part.
void draw_square(tez_image& img, const tez_rect& r, uint8_t value)
{
    auto put = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < img.width && y < img.height) img.data[y * img.stride + x] = value;
    };
    for (int x = r.left; x < r.right; ++x) {
        // The right and bottom edges are exclusive: left 10 and right 20 mark columns 10 to 19.
        put(x, r.top);
        put(x, r.bottom - 1);
    }
    for (int y = r.top; y < r.bottom; ++y) {
        put(r.left, y);
        put(r.right - 1, y);
    }
}

int run_detect_core(const demo::Args& args)
{
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tez-demo detect-core IMAGE OUT.png [MIN_FACE]\n");
        return 2;
    }
    int min_face = 32;
    // Without MIN_FACE the default of 32 stands, which is also the smallest value accepted.
    if (args.size() > 3 || (args.size() > 2 && !demo::parse_int(args[2], "MIN_FACE", 32, 1 << 20, &min_face))) return 2;
    tez_image img{};
    if (!demo::load_gray(args[0], &img)) return 1;
    tez_config config;
    tez_face_detection_get_default_config(&config);
    face_detector_core_t* core = face_detector_core_create(&config, 0, 0, 32);
    if (!core) {
        tez_image_destroy(&img);
        return 1;
    }
    face_detector_core_result_t out{};
    // The result is a face count or a negative error code. With an error the loop below does not
    // run.
    const int n = face_detector_core_scan_all_scales(core, img.data, img.width, img.height, img.stride, 0, min_face,
                                                     &out);
    for (int i = 0; i < n; ++i) {
        const detected_face_t& f = out.faces[i];
        std::printf("face %d: [%d %d %d %d] confidence %d rip %d rop %d\n", i, f.rect.left, f.rect.top, f.rect.right,
                    f.rect.bottom, f.confidence, f.rip, f.rop);
        draw_square(img, f.rect, f.rop ? 128 : 255);
    }
    face_detector_core_destroy(core);
    // The image is saved even after a failed scan, but the exit status is 0 only when both the
    // scan and the save succeeded.
    const bool saved = demo::save_png(args[1], img);
    tez_image_destroy(&img);
    if (n < 0) std::fprintf(stderr, "scan failed: %s\n", tez_err_to_string(static_cast<tez_err>(n)));
    return n >= 0 && saved ? 0 : 1;
}

}  // namespace

TEZ_DEMO_COMMAND("detect-core", "IMAGE OUT.png [MIN_FACE]: faces found by the detector core (upright only)",
                 run_detect_core);
