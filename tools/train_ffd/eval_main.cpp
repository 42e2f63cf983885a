// tez-eval-ffd: measures eye and mouth detection with the built-in tables on
// held-out faces (faces_5pt testing.txt and the held-out BioID frames). Face
// boxes are derived from the true eyes the way face detection reports them;
// --jitter adds the spread of a real detector (centre, scale, angle);
// --detector takes the boxes from the library's face detector instead (the
// detection that matches the true face; faces it misses are counted apart).
//
// Eye error: the larger of the two eye errors over the true eye distance.
// Mouth-corner error: the larger of the two corner errors over the same
// distance; mouth-centre error: the centre's error over it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "face_samples.h"
#include "facial_features/ffd_engine.h"

using namespace ffd_train;

namespace {

struct Shares {
    int n = 0, le10 = 0, le25 = 0;
    void add(double e)
    {
        ++n;
        le10 += e <= 0.10;
        le25 += e <= 0.25;
    }
    void print(const char* what) const
    {
        if (n) std::printf("  %-14s n=%4d  <=0.10: %5.1f%%  <=0.25: %5.1f%%\n", what, n, 100.0 * le10 / n,
                           100.0 * le25 / n);
    }
};

// The face detector's result for the face with these eyes: the detection
// whose centre lies in the face's reference box, at 0.5 to 2 times its side.
bool detected_box(tez_face_detection* fd, const tez_image& img, const FaceSample& s, FaceBox* out)
{
    tez_face_detection_result found[32];
    int32_t n = tez_face_detection_run_in_image(fd, &img, found, 32);
    FaceBox ref = face_box_from_eyes(s.eye_left, s.eye_right);
    const double side = ref.rect.right - ref.rect.left;
    for (int32_t i = 0; i < n; ++i) {
        const tez_rect& r = found[i].rect;
        double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0, sz = r.right - r.left;
        if (cx >= ref.rect.left && cx <= ref.rect.right && cy >= ref.rect.top && cy <= ref.rect.bottom &&
            sz >= 0.5 * side && sz <= 2 * side) {
            *out = {r, found[i].rip_angle};
            return true;
        }
    }
    return false;
}

enum class Boxes { from_eyes, jittered, detector };

void measure(const char* name, const std::vector<FaceSample>& faces, Boxes boxes, uint32_t seed)
{
    const bool jitter = boxes == Boxes::jittered;
    tez_face_detection* fd = nullptr;
    if (boxes == Boxes::detector && tez_face_detection_create(nullptr, &fd) != tez_success) {
        std::fprintf(stderr, "face detection create failed\n");
        std::exit(1);
    }
    int missed = 0;
    tez_eye_detection* eyes = nullptr;
    tez_mouth_detection* mouth = nullptr;
    if (tez_eye_detection_create(nullptr, &eyes) != tez_success ||
        tez_mouth_detection_create(nullptr, &mouth) != tez_success) {
        std::fprintf(stderr, "create failed\n");
        std::exit(1);
    }
    ffd_t* corners_ffd = nullptr;
    tez_config config;
    tez_mouth_detection_get_default_config(&config);
    create_face_feature_detector(&config, &corners_ffd);
    Shares eye_s, corner_s, centre_s;
    double bias[4] = {};  // mean signed eye offsets over the eye distance: left x, y, right x, y
    int dropped = 0;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const FaceSample& s : faces) {
        Gray g;
        if (!load_gray(s.path, &g)) continue;
        tez_image img = {g.pixels.data(), uint32_t(g.pixels.size()), g.width, g.height, tez_image_format_gray,
                         g.width, 0};
        FaceBox box = jitter ? face_box_from_eyes(s.eye_left, s.eye_right, 0.05 * u(rng), 0.05 * u(rng),
                                                  std::exp(0.1 * u(rng)), 10 * u(rng))
                             : face_box_from_eyes(s.eye_left, s.eye_right);
        if (fd && !detected_box(fd, img, s, &box)) {
            ++missed;
            continue;
        }
        const double d = std::hypot(s.eye_right.x - s.eye_left.x, s.eye_right.y - s.eye_left.y);
        tez_eye_detection_result er;
        if (tez_eye_detection_run(eyes, &img, &box.rect, box.rip, &er) != tez_success) continue;
        dropped += er.confidence < 0;
        bias[0] += (er.left_eye.x - s.eye_left.x) / d;
        bias[1] += (er.left_eye.y - s.eye_left.y) / d;
        bias[2] += (er.right_eye.x - s.eye_right.x) / d;
        bias[3] += (er.right_eye.y - s.eye_right.y) / d;
        eye_s.add(relative_error({double(er.left_eye.x), double(er.left_eye.y)},
                                 {double(er.right_eye.x), double(er.right_eye.y)}, s.eye_left, s.eye_right, d));
        if (!s.has_mouth) continue;
        tez_mouth_detection_result mr;
        if (tez_mouth_detection_run(mouth, &img, &box.rect, box.rip, &mr) != tez_success) continue;
        Point2 tc = {(s.mouth_left.x + s.mouth_right.x) / 2, (s.mouth_left.y + s.mouth_right.y) / 2};
        centre_s.add(std::hypot(mr.mouth.x - tc.x, mr.mouth.y - tc.y) / d);
        bool no_face = false;
        if (locate_face_features(corners_ffd, &img, &box.rect, box.rip, FFD_MOUTH_MASK, "measure", &no_face) ==
            tez_success) {
            corner_s.add(relative_error({double(corners_ffd->x[2]), double(corners_ffd->y[2])},
                                        {double(corners_ffd->x[3]), double(corners_ffd->y[3])}, s.mouth_left,
                                        s.mouth_right, d));
        }
    }
    std::printf("%s%s:\n", name, jitter ? " (jittered boxes)" : fd ? " (face detector boxes)" : "");
    if (fd) std::printf("  %-14s %d of %zu faces\n", "not detected", missed, faces.size());
    tez_face_detection_destroy(fd);
    eye_s.print("eyes");
    if (eye_s.n) {
        std::printf("  %-14s %.1f%% of eye results\n", "confidence -1", 100.0 * dropped / eye_s.n);
        std::printf("  %-14s left (%+.3f, %+.3f) right (%+.3f, %+.3f) eye distances\n", "mean offset",
                    bias[0] / eye_s.n, bias[1] / eye_s.n, bias[2] / eye_s.n, bias[3] / eye_s.n);
    }
    corner_s.print("mouth corners");
    centre_s.print("mouth centre");
    ffd_destroy(corners_ffd);
    tez_eye_detection_destroy(eyes);
    tez_mouth_detection_destroy(mouth);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string data = TEZ_DATA_DIR;
    Boxes boxes = Boxes::from_eyes;
    std::string list = "testing.txt";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--jitter")) boxes = Boxes::jittered;
        else if (!std::strcmp(argv[i], "--detector")) boxes = Boxes::detector;
        else if (!std::strcmp(argv[i], "--data") && i + 1 < argc) data = argv[++i];
        else if (!std::strcmp(argv[i], "--list") && i + 1 < argc) list = argv[++i];
    }
    tez_log_disable();  // the accuracy drops go to the debug level
    measure(("faces_5pt " + list).c_str(), load_faces_5pt(data, list), boxes, 7);
    measure("BioID frames from 1200 (held out)", load_bioid(data, true), boxes, 7);
    return 0;
}
