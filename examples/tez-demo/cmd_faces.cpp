// tez-demo faces: face detection in a still image, printed as JSON and drawn
// as boxes; faces-preview: a folder of frames through the preview tracker.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo.h"

namespace {

// Detects faces and prints them as JSON, either for one still image or for a folder of frames.
// Still images are loaded as RGBA so that boxes can be drawn in colour on the same buffer after
// detection; preview frames are loaded as gray. Both commands share the printing helpers and the
// Engine wrapper, and add tracking ids only for the preview.
void print_face(const tez_face_detection_result& f, bool with_id)
{
    std::printf("{\"rect\": [%d, %d, %d, %d], \"confidence\": %d, \"rip_angle\": %d, \"rop_angle\": %d",
                f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, f.confidence, f.rip_angle, f.rop_angle);
    if (with_id) std::printf(", \"tracking_id\": %d", f.tracking_id);
    std::printf("}");
}

void print_faces(const tez_face_detection_result* faces, int n, bool with_id)
{
    std::printf("[");
    for (int i = 0; i < n; ++i) {
        // The comma goes before every face but the first, so an empty result prints a valid [].
        if (i) std::printf(", ");
        print_face(faces[i], with_id);
    }
    std::printf("]");
}

// A 2-pixel box outline in green, clipped to the image.
void draw_box(tez_image* rgba, const tez_rect& r)
{
    auto plot = [rgba](int x, int y) {
        // The bounds test must come before the pointer is formed, since a box may reach outside
        // the image.
        if (x < 0 || y < 0 || x >= rgba->width || y >= rgba->height) return;
        uint8_t* p = rgba->data + size_t(y) * rgba->stride + 4 * size_t(x);
        p[0] = 0;
        p[1] = 255;
        p[2] = 0;
        p[3] = 255;
    };
    // The second pass draws one pixel further in, so the outline thickens inwards. With left 10
    // and right 20 it covers columns 10 and 11, then 19 and 18, as the right edge is exclusive.
    for (int t = 0; t < 2; ++t) {
        for (int x = r.left; x < r.right; ++x) {
            plot(x, r.top + t);
            plot(x, r.bottom - 1 - t);
        }
        for (int y = r.top; y < r.bottom; ++y) {
            plot(r.left + t, y);
            plot(r.right - 1 - t, y);
        }
    }
}

// Ties the detector handle to a scope, so the early returns of the preview loop release it too. A
// constructor has no return value for the error, so it prints the message and callers must test h
// before using it.
struct Engine {
    tez_face_detection* h = nullptr;
    Engine()
    {
        tez_err err = tez_face_detection_create(nullptr, &h);
        if (err != tez_success) std::fprintf(stderr, "create failed: %s\n", tez_err_to_string(err));
    }
    ~Engine() { tez_face_detection_destroy(h); }
};

int run_faces(const demo::Args& args)
{
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: tez-demo faces IMAGE [OUT.png]\n");
        return 2;
    }
    tez_image rgba{};
    if (!demo::load_rgba(args[0], &rgba)) return 1;
    Engine engine;
    int status = 1;
    if (engine.h) {
        tez_face_detection_result faces[32];
        // The return value is a count or, when negative, an error code. The second 32 is the
        // length of the faces array and must stay equal to it.
        int n = tez_face_detection_run_in_image(engine.h, &rgba, faces, 32);
        if (n < 0) {
            std::fprintf(stderr, "detection failed: %s\n", tez_err_to_string(n));
        } else {
            std::printf("{\"image\": %s, \"width\": %d, \"height\": %d, \"faces\": ", demo::json_string(args[0]).c_str(), rgba.width,
                        rgba.height);
            print_faces(faces, n, false);
            std::printf("}\n");
            status = 0;
            if (args.size() == 2) {
                // Boxes are drawn only after detection has read the pixels. The JSON is already
                // printed by now, so a failed save changes just the exit status.
                for (int i = 0; i < n; ++i) draw_box(&rgba, faces[i].rect);
                if (!demo::save_png(args[1], rgba)) {
                    std::fprintf(stderr, "cannot write %s\n", args[1].c_str());
                    status = 1;
                }
            }
        }
    }
    tez_image_destroy(&rgba);
    return status;
}

int run_faces_preview(const demo::Args& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tez-demo faces-preview DIR\n");
        return 2;
    }
    const std::vector<std::string> paths = demo::image_files(args[0]);
    if (paths.empty()) {
        std::fprintf(stderr, "no PNG, JPEG or PGM frames in %s\n", args[0].c_str());
        return 1;
    }
    // One engine serves the whole folder, so that tracks can carry over from frame to frame; an
    // engine per frame would start tracking anew each time.
    Engine engine;
    if (!engine.h) return 1;
    for (size_t i = 0; i < paths.size(); ++i) {
        tez_image gray{};
        if (!demo::load_gray(paths[i], &gray)) return 1;
        tez_face_detection_result faces[32];
        int n = tez_face_detection_run_in_preview(engine.h, &gray, faces, 32);
        // The frame is released before the result is checked, so the error return below needs no
        // cleanup and just one frame is held at a time.
        tez_image_destroy(&gray);
        if (n < 0) {
            std::fprintf(stderr, "frame %s: %s\n", paths[i].c_str(), tez_err_to_string(n));
            return 1;
        }
        // Each frame prints its own JSON object on one line, so the lines of earlier frames remain
        // if a later one fails. The index counts from 0 in the order image_files returned the
        // paths.
        std::printf("{\"frame\": %zu, \"file\": %s, \"tracks\": ", i,
                    demo::json_string(std::filesystem::path(paths[i]).filename().string()).c_str());
        print_faces(faces, n, true);
        std::printf("}\n");
    }
    return 0;
}

}  // namespace

TEZ_DEMO_COMMAND("faces", "IMAGE [OUT.png]", run_faces);
TEZ_DEMO_COMMAND("faces-preview", "DIR", run_faces_preview);
