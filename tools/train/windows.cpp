#include "windows.h"

#include <algorithm>
#include <cmath>

#include "mlbp.h"

namespace train {
namespace {

uint8_t pixel_clamped(const GrayImage& im, int x, int y) {
    x = std::min(std::max(x, 0), im.width - 1);
    y = std::min(std::max(y, 0), im.height - 1);
    return im.pixels[static_cast<size_t>(y) * im.width + x];
}

// Samples the 32x32 patch over box b by nearest neighbour as the
// detector's pyramid does: each window pixel takes the source pixel at its
// starting corner (the pyramid's levels are nearest-neighbour resizes, and
// their aliasing is part of what the classifier must learn).
void sample_patch(const GrayImage& im, const face_geometry::FaceBox& b, uint8_t* patch) {
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) {
            double x, y;
            face_geometry::window_to_source(b, u + 0.01, v + 0.01, &x, &y);
            patch[v * 32 + u] = pixel_clamped(im, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
        }
}

}  // namespace

void codes_of_patch(const uint8_t* patch, uint8_t* codes) {
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 30; ++x) codes[point_index(x, y)] = mlbp_at(patch + y * 32 + x, 32);
}

void cut_face_patch(const GrayImage& image, const Face& face, double rip, const Jitter& jitter, std::mt19937_64& rng,
                    uint8_t* patch) {
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    face_geometry::FaceBox b = face.box;
    const double scale = std::exp(uni(rng) * std::log(jitter.scale));
    const double du = uni(rng) * jitter.shift, dv = uni(rng) * jitter.shift;
    // The flip after cutting turns the tilt over, so a mirrored sample is cut
    // with the opposite tilt. The content lies turned by rip - da (mirrored:
    // rip + da), so the outer side is da of the opposite (mirrored: the same)
    // sign as rip.
    const double away = rip == 0 ? 0 : (rip > 0) == face.mirror ? 1 : -1;
    const double da = uni(rng) * (jitter.angle + jitter.outer / 2) + away * jitter.outer / 2;
    b.angle = b.angle - (face.mirror ? -rip : rip) + da;
    b.side *= scale;
    double x, y;
    face_geometry::window_to_source(b, 16 + du, 16 + dv, &x, &y);
    b.cx = x;
    b.cy = y;
    sample_patch(image, b, patch);
    if (face.mirror)
        for (int v = 0; v < 32; ++v) std::reverse(patch + v * 32, patch + v * 32 + 32);
}

void cut_face_window(const GrayImage& image, const Face& face, double rip, const Jitter& jitter, std::mt19937_64& rng,
                     uint8_t* codes) {
    uint8_t patch[32 * 32];
    cut_face_patch(image, face, rip, jitter, rng, patch);
    codes_of_patch(patch, codes);
}

void cut_square_window(const GrayImage& image, double x, double y, double side, uint8_t* codes) {
    face_geometry::FaceBox b;
    b.cx = x + side / 2;
    b.cy = y + side / 2;
    b.side = side;
    b.angle = 0;
    uint8_t patch[32 * 32];
    sample_patch(image, b, patch);
    codes_of_patch(patch, codes);
}

void window_from_map(const uint8_t* map, int width, int x, int y, uint8_t* codes) {
    for (int v = 0; v < kSide; ++v) {
        const uint8_t* row = map + static_cast<size_t>(y + 2 + v) * width + x + 2;
        std::copy(row, row + kSide, codes + v * kSide);
    }
}

void mlbp_map(const uint8_t* src, int width, int height, int stride, uint8_t* map) {
    std::fill(map, map + static_cast<size_t>(width) * height, 0);
    for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x)
            map[static_cast<size_t>(y) * width + x] = mlbp_at(src + static_cast<size_t>(y) * stride + x, stride);
}

void resize_nn(const uint8_t* src, int sw, int sh, int sstride, uint8_t* dst, int dw, int dh) {
    const int sx = (sw << 10) / dw, sy = (sh << 10) / dh;
    for (int j = 0; j < dh; ++j) {
        const uint8_t* row = src + static_cast<size_t>((j * sy) >> 10) * sstride;
        for (int i = 0; i < dw; ++i) dst[static_cast<size_t>(j) * dw + i] = row[(i * sx) >> 10];
    }
}

GrayImage mirrored(const GrayImage& im) {
    GrayImage out = im;
    for (int y = 0; y < im.height; ++y)
        std::reverse(out.pixels.begin() + static_cast<size_t>(y) * im.width,
                     out.pixels.begin() + static_cast<size_t>(y + 1) * im.width);
    return out;
}

GrayImage turned(const GrayImage& im, int quarter) {
    quarter = ((quarter % 4) + 4) % 4;
    if (quarter == 0) return im;
    GrayImage out;
    const bool swap = quarter % 2 == 1;
    out.width = swap ? im.height : im.width;
    out.height = swap ? im.width : im.height;
    out.pixels.resize(im.pixels.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx, sy;
            if (quarter == 1) {  // clockwise: output (x, y) from source (y, H - 1 - x)
                sx = y;
                sy = im.height - 1 - x;
            } else if (quarter == 2) {
                sx = im.width - 1 - x;
                sy = im.height - 1 - y;
            } else {
                sx = im.width - 1 - y;
                sy = x;
            }
            out.pixels[static_cast<size_t>(y) * out.width + x] = im.pixels[static_cast<size_t>(sy) * im.width + sx];
        }
    return out;
}

}  // namespace train
