// Benchmarks that look like real use, shared by the evaluation (held-out
// side of every set) and the trainer (the same benchmark built from the
// training side, to choose operating points on): scenes with several faces
// of 16 to 200 px pasted with their surroundings into face-free scenes or
// kept in their own frames, damaged as scans and cheap cameras damage them;
// and the engine run over them at its defaults.
#ifndef TEZ_TOOLS_TRAIN_BENCHMARKS_H
#define TEZ_TOOLS_TRAIN_BENCHMARKS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datasets.h"
#include "support/face_geometry.h"
#include "model_layout.h"
#include "models/face_detection_models.h"
#include "tez.h"

namespace train {

// One test image and its faces.
struct Frame {
    GrayImage image;
    std::vector<face_geometry::FaceBox> faces;
    std::string name;
    std::vector<std::string> sources;  // of the pasted faces, for diagnosis
};

// The image turned clockwise by `deg` about its centre (bilinear; uncovered
// corners mid-gray, which holds no pattern), boxes carried along.
GrayImage rotate_image(const GrayImage& im, double deg, std::vector<face_geometry::FaceBox>* boxes);
GrayImage mirror_image(const GrayImage& im, std::vector<face_geometry::FaceBox>* boxes);

// The frames of a face set (one per image), optionally mirrored, then turned.
std::vector<Frame> frames_of(const FaceSet& set, double rotate_deg, bool mirrored);

// The source faces of the benchmarks from one side of the split: BioID
// frames, faces_5pt crops of every head pose, UMIST profiles and the
// identity sets' portraits with their eye points (Yale B's crops end at the brows and
// cheeks, too tight to paste with surroundings).
FaceSet photo_faces(Split split);

struct PhotoBenchmark {
    std::vector<Frame> upright;  // faces within 20 degrees of upright
    std::vector<Frame> turned;   // faces turned 20 to 120 degrees either way
};
PhotoBenchmark build_photo_benchmark(Split split, uint64_t seed, int upright_scenes, int turned_scenes);

// A gray tez_image record over the image's pixels.
tez_image gray_view(const GrayImage& im);

struct Detection {
    tez_rect rect;
    int rip, rop, confidence;
};

// How the engine runs: its defaults unless changed; `models` null runs the
// library's built-in tables through tez_face_detection_run_in_image, other
// tables go through the same detector layer with the same parameters.
struct EngineSettings {
    float min_face_ratio = -1;  // < 0: the default
    int rip_range = -1, rop_range = -1;
    const face_cascade_model_t* models = nullptr;
};
std::vector<Detection> detect(const GrayImage& im, const EngineSettings& s);
// The five trained models in the engine's own form, over `models`' storage.
void engine_models(const TrainedModel models[5], face_cascade_model_t out[5]);
// All frames, in parallel.
std::vector<std::vector<Detection>> detect_all(const std::vector<Frame>& frames, const EngineSettings& s);

// Matching: a detection matches a face when its centre lies in the face box
// and its side is 0.5 to 2 times the box's; each detection matches one face
// at most; detections of confidence under `min_confidence` are dropped.
struct Score {
    int images = 0, faces = 0, found = 0, false_pos = 0;
    int size_faces[3] = {}, size_found[3] = {};  // under 32, 32 to 64, 64 px and over
    std::map<int, int> rip_found, rop_found;
    std::map<int, int> rop_false;  // out-of-plane angle of the false detections
    int false_near_face = 0;       // false detections within 1.5 box sides of a face
    double rate() const { return faces ? double(found) / faces : 0; }
    double fp_per_image() const { return images ? double(false_pos) / images : 0; }
};
Score score(const std::vector<Frame>& frames, const std::vector<std::vector<Detection>>& dets,
            int min_confidence = 0, std::vector<std::string>* missed = nullptr);

}  // namespace train

#endif
