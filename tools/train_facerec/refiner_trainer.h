// Training of the eye refiner: boosted pixel-comparison ferns that move a
// detector's eye points towards the annotated eyes, over faces of many sizes.
#ifndef TEZ_TOOLS_TRAIN_FACEREC_REFINER_TRAINER_H
#define TEZ_TOOLS_TRAIN_FACEREC_REFINER_TRAINER_H

#include <string>
#include <vector>

#include "facerec_data.h"

namespace facerec {

struct RefinerData {
    const std::vector<EyeFace>* faces;
    std::vector<double> scales;  // each training face at each of these sizes
    int starts;                  // perturbed starts per face and size
    bool glasses_twice;          // faces with glasses get twice the starts
};

// Trains the ferns into the trainer's model storage from the faces that are
// not held out; prints a line and appends it to `report`.
void train_eye_refiner(const std::vector<RefinerData>& data, uint64_t seed, std::string& report);

}  // namespace facerec

#endif
