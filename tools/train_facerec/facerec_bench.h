// The held-out recognition benchmark: galleries of 8 to 30 held-out persons
// with one or three registered faces each, probes of the same persons and
// impostors of the others, at face sizes 0.59 to 1.7 times the gallery's,
// with eye points as a caller's detector gives them. Whatever model tables
// the program links are measured; the support-vector model is given.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_FACEREC_BENCH_H
#define TEZ_TOOLS_TRAIN_FACEREC_FACEREC_BENCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "facerec_data.h"
#include "models/face_recognition_models.h"

namespace facerec {

// Normalizes and describes one face as the recognizer does; false when the
// normalizer refuses it (for example refined eyes outside the image).
bool describe_face(const Gray& g, const tez_point& left, const tez_point& right, std::vector<uint8_t>& feature);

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

// Runs the benchmark and prints its tables; returns the text printed.
std::string run_benchmark(const Identities& ids, const HeldOutFeatures& feats, const BenchOptions& opt);

}  // namespace facerec

#endif
