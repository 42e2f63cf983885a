// Capture and print damage that real photographs carry and the public face
// sets mostly lack: blur, low resolution, film grain, JPEG blocks, gamma,
// low contrast and hard side light. Shared by the trainer (training windows
// and scenes) and the benchmarks (whole scenes), all deterministic for a
// random generator's state.
#ifndef TEZ_TOOLS_TRAIN_DEGRADE_H
#define TEZ_TOOLS_TRAIN_DEGRADE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "datasets.h"

namespace train {

// A float plane for the photometric steps (0..255, unclamped between steps).
struct Plane {
    int width = 0, height = 0;
    std::vector<float> v;
    float& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

Plane to_plane(const GrayImage& im);
GrayImage to_gray(const Plane& p);  // rounded and clamped

void gaussian_blur(Plane& p, double sigma);
// Shrinks by `factor` (area average) and enlarges back (bilinear).
void shrink_enlarge(Plane& p, double factor);
// Gaussian noise of `sigma` levels; `grain` > 0 blurs it first (film grain
// and scanner noise are not white), keeping its strength.
void add_noise(Plane& p, double sigma, double grain, std::mt19937_64& rng);
void apply_gamma(Plane& p, double gamma);
// Contrast `c` about `mid`, plus an offset.
void apply_contrast(Plane& p, double c, double mid, double offset);
// Baseline JPEG's loss: 8x8 DCT blocks quantised with the standard luminance
// table at `quality` (1..100), from the block grid at (ox, oy).
void jpeg_like(Plane& p, int quality, int ox = 0, int oy = 0);
// Hard side light over a face: the half of the face beyond its centre line
// (turned by `angle` degrees, on the side `sign`) darkens to `depth` (0..1)
// across a soft shadow edge of `edge` pixels; the lit half gains `gain`.
// (cx, cy) centre and `side` the face box; pixels beyond `reach` sides from
// the centre keep their light.
void side_light(Plane& p, double cx, double cy, double side, double angle, int sign, double depth, double edge,
                double gain, double reach);

// A random mix of the damages above for a whole scene (or a training
// window, `window` true: sizes scaled to 32 pixels), as drawn from `rng`.
// `strength` 0..1 scales how often each step occurs.
// `what`, when given, receives the steps taken (for diagnosis).
void degrade_random(Plane& p, std::mt19937_64& rng, double strength, bool window, std::string* what = nullptr);

}  // namespace train

#endif
