// Training of the decoy gallery and of the support-vector model of match
// geometry on galleries of training persons, as the benchmark builds them on
// held-out persons: 8 to 30 registered persons with one or three faces each,
// probes of every size of kScales, detector eye points.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_MATCH_TRAINER_H
#define TEZ_TOOLS_TRAIN_FACEREC_MATCH_TRAINER_H

#include <string>

#include "facerec_bench.h"
#include "model_storage.h"

namespace facerec {

// What the choice of decoys weighs and on how many probes.
struct DecoyOptions {
    double impostor_cost = 10.0;  // an impostor accepted for certain, against 1 for a right person
    int probes_per_set = 300;     // probes of small training galleries per set
    int faces_per_set = 100;      // candidate faces per set (besides 50 blends)
    // Weight of the outcome of a Yale B probe of a registered person lit from
    // outside the registered lights.
    double yale_cross_light_weight = 1.0;
    // Weight of the worst cell: each place then takes the candidate that
    // most improves the outcome less this weight times the highest share of
    // impostors accepted (percent) over the sets and K, so that one set's
    // look-alikes are not traded for gains elsewhere. 0: the sum alone.
    double worst_cell_weight = 0.0;
};

// Chooses the 20 decoys greedily (the first one alone, then each next one
// with those before it), each the training face that most improves the
// outcome of probes of galleries small enough to use it; writes them into
// the trainer's storage.
void train_decoys(const Identities& ids, const FaceFeatures& train, uint64_t seed, const DecoyOptions& options,
                  std::string& report);

// What the support-vector model weighs: Yale B's pairs of probes lit from
// outside the registered lights (their bound in the margin, times C), and
// Yale B's share of right persons in the choice of the operating point.
struct SvmOptions {
    double yale_cross_light_weight = 1.0;
    double yale_operating_weight = 1.0;
};

// Trains the support-vector model on the comparison's uncertain decisions in
// training galleries (with the decoys in place), then chooses its scale and
// offset so that at most `impostor_target` percent of the impostors of any
// training set are accepted, with as many right answers as that allows.
TrainedSvm train_svm(const Identities& ids, const FaceFeatures& train, uint64_t seed, double impostor_target,
                     const SvmOptions& options, std::string& report);

}  // namespace facerec

#endif
