// Training windows: the MLBP codes at the 28 x 28 feature points (2..29) of
// a 32 x 32 window, cut from an annotated face or from a scanned map.
#ifndef TEZ_TOOLS_TRAIN_WINDOWS_H
#define TEZ_TOOLS_TRAIN_WINDOWS_H

#include <cstdint>
#include <random>
#include <vector>

#include "datasets.h"

namespace train {

constexpr int kSide = 28;                // feature points per row
constexpr int kPoints = kSide * kSide;   // 784
inline int point_index(int x, int y) { return (y - 2) * kSide + (x - 2); }

// Random changes of a face's placement in its window.
struct Jitter {
    double shift = 0;       // uniform in [-shift, shift] window pixels, both axes
    double scale = 1;       // log-uniform in [1 / scale, scale]
    double angle = 0;       // uniform in [-angle, angle] degrees
    double outer = 0;       // and this much more on the side away from upright
};

// Cuts the window of `face` whose content is the face turned by `rip`
// degrees, with a random jitter; writes kPoints codes. Sampled by nearest
// neighbour, as the detector's pyramid levels are.
void cut_face_window(const GrayImage& image, const Face& face, double rip, const Jitter& jitter, std::mt19937_64& rng,
                     uint8_t* codes);

// The gray 32x32 patch of the same cut (row-major).
void cut_face_patch(const GrayImage& image, const Face& face, double rip, const Jitter& jitter, std::mt19937_64& rng,
                    uint8_t* patch);

// Codes of a 32x32 patch's feature points.
void codes_of_patch(const uint8_t* patch, uint8_t* codes);

// Codes of the window over the axis-aligned square [x, x + side) x
// [y, y + side) of an image (negatives).
void cut_square_window(const GrayImage& image, double x, double y, double side, uint8_t* codes);

// Codes of the window at (x, y) of an MLBP map with row stride `width`.
void window_from_map(const uint8_t* map, int width, int x, int y, uint8_t* codes);

// MLBP map of a gray plane (borders 0), the trainer's own rule.
void mlbp_map(const uint8_t* src, int width, int height, int stride, uint8_t* map);

// Nearest-neighbour resize as the detector's pyramid does it (Q10 steps).
void resize_nn(const uint8_t* src, int sw, int sh, int sstride, uint8_t* dst, int dw, int dh);

// Mirror (left-right) and quarter turns of a whole image.
GrayImage mirrored(const GrayImage& im);
GrayImage turned(const GrayImage& im, int quarter);  // +1: content turned clockwise

}  // namespace train

#endif
