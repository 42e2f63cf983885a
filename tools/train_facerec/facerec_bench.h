// The held-out recognition benchmark: galleries of 8 to 30 held-out persons
// with one or three registered faces each, probes of the same persons and
// impostors of the others, at face sizes 0.59 to 1.7 times the gallery's,
// with eye points as a caller's detector gives them. Whatever model tables
// the program links are measured; the support-vector model is given.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_FACEREC_BENCH_H
#define TEZ_TOOLS_TRAIN_FACEREC_FACEREC_BENCH_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "facerec_data.h"
#include "models/face_recognition_models.h"

namespace facerec {

// Normalizes and describes one face as the recognizer does; false when the
// normalizer refuses it (for example refined eyes outside the image).
// `refine` false: the points go to the warp as they are, as if the refiner
// had returned them.
bool describe_face(const Gray& g, const tez_point& left, const tez_point& right, std::vector<uint8_t>& feature,
                   bool refine = true);

// Face sizes of the benchmark relative to the native image: 1/1.7 .. 1.7.
extern const std::vector<double> kScales;
constexpr int kNativeScale = 3;  // index of 1.0 in kScales

// The features of every face of the held-out (or the training) persons at
// every scale of kScales, with detector eye points drawn from `seed`; empty
// where the normalizer refused. `exact_eyes`: the reference eyes rounded,
// without a detector's error.
struct FaceFeatures {
    std::vector<int> faces;                                 // face indices
    std::vector<std::vector<std::vector<uint8_t>>> feature;  // [slot][scale]
    std::vector<int> slot_of_face;                          // face index -> slot, -1 none
    const std::vector<uint8_t>& at(int face, int scale) const { return feature[size_t(slot_of_face[face])][size_t(scale)]; }
};
FaceFeatures describe_persons(const Identities& ids, bool held_out, uint64_t seed, bool exact_eyes = false);
using HeldOutFeatures = FaceFeatures;

struct BenchOptions {
    uint64_t seed = 20261226;
    int draws = 6;                     // galleries per set and K
    bool smaller_gallery = true;       // also larger probes by a shrunk gallery
    bool diagnose = false;             // print where probes end in the decision
    std::string curve_file;            // data of the similarity sweep, when set
    const svm_model_t* svm = nullptr;  // null: the built-in model
};

// The eye refiner as the normalizer runs it (once, from a detector's eye
// points) on held-out annotated faces at several sizes: the share within 0.05
// and 0.10 eye distances (larger eye error over the true eye distance), before
// and after, and the mean offset of the refined eyes along and across the eye
// line. Prints a table and returns it.
std::string report_refiner(const std::vector<EyeFace>& bioid, const std::vector<EyeFace>& faces5, uint64_t seed);

// Yale B's crops are aligned per person, so a person's eyes sit at the same
// place under every light: taken as the median of what the eye refiner in
// use returns from the set's reference eyes over the person's faces under
// ordinary light. Per person index, the held-out or the training persons.
std::vector<std::pair<int, Eyes>> yale_person_eyes(const Identities& ids, bool held_out);

// The Yale B training persons' faces under all their lights with those eyes,
// for training the eye refiner.
std::vector<EyeFace> yale_eye_faces(const Identities& ids);

// Yale B's held-out persons under its lights, at the sets' own size: the eye
// refiner's error and drift by light group, and recognition by probe light
// with the eye points from a detector and refined, from the reference and
// refined, and from the reference or the person's own eye places given to
// the warp without the refiner; then galleries registered under each light
// group against probes of each. Prints the tables and returns them.
// `svm` null: the built-in support-vector model.
std::string report_yale_light(const Identities& ids, uint64_t seed, int draws, const svm_model_t* svm = nullptr);

// Runs the benchmark and prints its tables; returns the text printed.
std::string run_benchmark(const Identities& ids, const HeldOutFeatures& feats, const BenchOptions& opt);

}  // namespace facerec

#endif
