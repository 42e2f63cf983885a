// tez-demo eyes: eye and mouth detection on one face box of an image, printed
// as JSON. The box and angle are those face detection reports (see faces).
#include <cstdio>
#include <string>

#include "demo.h"

namespace {

// Finds the eyes and mouth inside a face box given on the command line and prints their positions
// and confidences as one JSON object. The two engines are separate and get the same gray image,
// box and angle. The steps form a chain in which each runs only if those before it succeeded, so a
// failure in either engine means no JSON at all.
int run_eyes(const demo::Args& args)
{
    tez_rect face{};
    int32_t rip = 0;
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr, "usage: tez-demo eyes IMAGE L T R B [ANGLE]\n");
        return 2;
    }
    // The first argument that fails to parse ends the command with status 2. ANGLE is read only
    // when given; otherwise rip stays 0.
    if (!demo::parse_int(args[1], "L", INT32_MIN, INT32_MAX, &face.left) ||
        !demo::parse_int(args[2], "T", INT32_MIN, INT32_MAX, &face.top) ||
        !demo::parse_int(args[3], "R", INT32_MIN, INT32_MAX, &face.right) ||
        !demo::parse_int(args[4], "B", INT32_MIN, INT32_MAX, &face.bottom) ||
        (args.size() == 6 && !demo::parse_int(args[5], "ANGLE", -360, 360, &rip)))
        return 2;
    tez_image gray{};
    if (!demo::load_gray(args[0], &gray)) return 1;
    tez_eye_detection* eyes = nullptr;
    tez_mouth_detection* mouth = nullptr;
    tez_eye_detection_result er{};
    tez_mouth_detection_result mr{};
    tez_err err = tez_eye_detection_create(nullptr, &eyes);
    if (err == tez_success) err = tez_mouth_detection_create(nullptr, &mouth);
    if (err == tez_success) err = tez_eye_detection_run(eyes, &gray, &face, rip, &er);
    if (err == tez_success) err = tez_mouth_detection_run(mouth, &gray, &face, rip, &mr);
    // Cleanup comes before err is examined, so success and failure share it. The handles start as
    // null because the chain may stop before either is created. The printing below needs only the
    // values in er and mr.
    tez_mouth_detection_destroy(mouth);
    tez_eye_detection_destroy(eyes);
    tez_image_destroy(&gray);
    if (err != tez_success) {
        std::fprintf(stderr, "eye and mouth detection failed: %s\n", tez_err_to_string(err));
        return 1;
    }
    std::printf("{\"left_eye\": [%d, %d], \"right_eye\": [%d, %d], \"eye_confidence\": %d, "
                "\"mouth\": [%d, %d], \"mouth_confidence\": %d}\n",
                er.left_eye.x, er.left_eye.y, er.right_eye.x, er.right_eye.y, er.confidence, mr.mouth.x, mr.mouth.y,
                mr.confidence);
    return 0;
}

}  // namespace

TEZ_DEMO_COMMAND("eyes", "IMAGE L T R B [ANGLE]", run_eyes);
