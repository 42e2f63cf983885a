// How far the library's face detector puts its boxes from the box of the
// face's true eyes, measured per eye-distance bin, and face boxes drawn with
// that spread. The trainer and the benchmark both draw their "detector
// spread" boxes from the measured figures, so that a retrained face detector
// only needs the measurement run again (tez-eval-ffd --spread FILE).
#ifndef TEZ_TOOLS_TRAIN_FFD_BOX_SPREAD_H
#define TEZ_TOOLS_TRAIN_FFD_BOX_SPREAD_H

#include <random>
#include <string>

#include "support/face_box.h"

namespace ffd_train {

// A box against the face's reference box (face_box_from_eyes): its centre's
// offset in reference sides along the reference box's turned axes (across:
// to the image's right of an upright face; down), the log of the side ratio,
// and the face's tilt in the box (the eye line's angle less the box's angle,
// degrees).
struct BoxOffset {
    double across = 0, down = 0, log_side = 0, tilt = 0;
};
BoxOffset box_offset(const FaceBox& box, const Point2& eye_left, const Point2& eye_right);

// The spread of one bin: the median and a robust sigma (the interquartile
// range / 1.349, which the detector's gross misses do not inflate) of each
// part of the offset, and the share of faces found.
struct SpreadPart {
    double median = 0, sigma = 0;
};
struct BinSpread {
    SpreadPart across, down, log_side, tilt;
    int found = 0, faces = 0;
};

// Bins: the three small-face bins, then faces at their own larger size
// (index 3).
constexpr int kSpreadBins = 4;
struct DetectorSpread {
    BinSpread bin[kSpreadBins];
    bool measured = false;
};

// The bin of a face with this eye distance.
int spread_bin(double eye_distance);

// The figures as round 1 measured them, for runs without a measurement:
// centre 2 to 4% of the side up, side 1 to 10% smaller.
DetectorSpread default_detector_spread();

bool write_detector_spread(const std::string& path, const DetectorSpread& s);
bool read_detector_spread(const std::string& path, DetectorSpread* s);

// The reference box of these eyes moved as the detector moves its boxes in
// the bin of this eye distance: each part of the offset drawn normal about
// its median with its sigma (cut at 2.5 sigma), and the face turned in its
// box by up to +-`max_tilt` degrees (even: what a detector that reports
// 30-degree steps misses), the angle then kept whole. A box smaller than
// `min_side` pixels is grown to it about its centre.
FaceBox face_box_with_spread(const Point2& eye_left, const Point2& eye_right, const BinSpread& s, double max_tilt,
                             std::mt19937& rng, double min_side = 0);

}  // namespace ffd_train

#endif
