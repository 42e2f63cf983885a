// Loaders of the public face and scene sets, and the split between training
// and held-out data that the trainer and the evaluation share.
#ifndef TEZ_TOOLS_TRAIN_DATASETS_H
#define TEZ_TOOLS_TRAIN_DATASETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/face_geometry.h"

namespace train {

struct GrayImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // packed rows
};

// One annotated face: the image it lies in, its box, and whether the sample
// is the face's left-right mirror (the window is flipped after cropping).
struct Face {
    int image = 0;
    face_geometry::FaceBox box;
    bool mirror = false;
};

struct FaceSet {
    std::vector<GrayImage> images;
    std::vector<std::string> names;
    std::vector<Face> faces;
};

enum class Split { training, held_out };

std::string data_root();

// BioID frames; held out: frame numbers 1000 and above. The .eye files give
// the person's left eye first, which is on the image's right.
FaceSet load_bioid(Split split);
// faces_5pt crops of the given head poses (attributes.txt: 1 left profile ..
// 5 right profile) from training.txt or, held out, testing.txt; the first
// point is the image's left eye. `eye_mouth_box` sizes the box from the
// eye-mouth line (turned heads) instead of the eye distance.
FaceSet load_faces5pt(Split split, const std::vector<int>& poses, bool eye_mouth_box);
// UMIST profile sweeps (nose towards the image's right): the first
// `profile_share` of each person's files; held out: persons 1q to 1t.
FaceSet load_umist(Split split, double profile_share);
// The identity sets (ORL, Yale B, the three faces94 groups, faces95): in
// each, persons in folder-name order, even places for training and odd ones
// held out. Files relative to identities/, sorted.
struct IdentityImage {
    std::string path;    // relative to identities/
    std::string person;  // set/person
};
std::vector<IdentityImage> identity_images(Split split);
// Their faces from the eye points in `identity_eyes.txt` beside the trainer
// (written by `tez-train --find-eyes`: the library's face and eye detectors,
// checked), Yale B apart: its crops are aligned, with fixed eye points, and
// so tight that the face box reaches past them (eye distance 100 of 168).
FaceSet load_identities(Split split, bool yale_b = false);
inline FaceSet load_yale_b(Split split) { return load_identities(split, true); }
std::string identity_eyes_path();

// Negative scenes in name order; held out: every fifth.
std::vector<GrayImage> load_negatives(Split split, std::vector<std::string>* names = nullptr);

// Adds `mirrored` copies (mirror flag set) of every face.
void add_mirrors(FaceSet& set);
// Appends b's images and faces to a.
void append(FaceSet& a, FaceSet&& b);

bool read_gray(const std::string& path, GrayImage& out);

}  // namespace train

#endif
