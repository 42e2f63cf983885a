// Real-image scenes for the face detection tests and benchmarks: BioID frames
// with their face boxes, and preview sequences in which BioID faces move,
// scale and turn over a real background scene. No test framework here, so
// that the benchmarks share it.
#ifndef TEZ_SUPPORT_FACE_SCENES_H
#define TEZ_SUPPORT_FACE_SCENES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tez.h"
#include "support/bioid.h"
#include "support/imageio.h"
#include "support/face_geometry.h"

namespace fd_scenes {

inline std::string bioid_path(const std::string& data_dir, int number, const char* ext)
{
    return tez_support::bioid_path(data_dir + "/bioid", number, ext);
}

inline bool bioid_face(const std::string& data_dir, int number, face_geometry::FaceBox* box)
{
    tez_support::BioidEyes eyes;
    if (!tez_support::read_bioid_eyes(bioid_path(data_dir, number, "eye"), &eyes)) return false;
    *box = face_geometry::box_from_eyes(eyes.image_left_x, eyes.image_left_y, eyes.image_right_x, eyes.image_right_y);
    return true;
}

// The frames no training saw: the trainer holds out numbers 1000 and above
// (408 of them exist); every tenth of those, 40 frames.
inline std::vector<int> held_out_bioid_frames(const std::string& data_dir)
{
    std::vector<int> present;
    for (int number = 1000; number < 1600; ++number)
        if (std::ifstream(bioid_path(data_dir, number, "jpg")) && std::ifstream(bioid_path(data_dir, number, "eye")))
            present.push_back(number);
    std::vector<int> frames;
    for (size_t i = 0; i < present.size() && frames.size() < 40; i += 10) frames.push_back(present[i]);
    return frames;
}

// A packed gray plane.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline bool load_plane(const std::string& path, Plane* out)
{
    return tezio::read_gray(path, &out->width, &out->height, &out->pixels);
}

// The plane resampled to width x height with the library's bilinear resampler.
inline Plane resized(const Plane& src, int width, int height)
{
    Plane out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height);
    resize_grayimage_bi(out.pixels.data(), width, height, width, src.pixels.data(), src.width, src.height,
                        src.width);
    return out;
}

// A face of a BioID frame that can be laid into a scene.
struct FaceSprite {
    Plane frame;
    face_geometry::FaceBox box;
};

inline bool load_sprite(const std::string& data_dir, int number, FaceSprite* out)
{
    return load_plane(bioid_path(data_dir, number, "jpg"), &out->frame) && bioid_face(data_dir, number, &out->box);
}

// Where a sprite lies in one frame: the face box centre, its scale against
// the BioID frame and its in-plane turn (degrees, clockwise on the image).
struct Placement {
    double cx, cy, scale, angle;
};

// Lays the square of 1.5 face boxes about the sprite's face into `dst`
// (bilinear), turned and scaled; returns the face box it now has.
inline face_geometry::FaceBox paste_face(uint8_t* dst, int width, int height, int stride, const FaceSprite& s,
                                         const Placement& p)
{
    const double half = 0.75 * s.box.side;  // source pixels
    const double a = p.angle * face_geometry::kPi / 180, c = std::cos(a), sn = std::sin(a);
    const double reach = half * p.scale * 1.42;
    for (int y = std::max(0, int(p.cy - reach)); y < std::min(height, int(p.cy + reach) + 1); ++y)
        for (int x = std::max(0, int(p.cx - reach)); x < std::min(width, int(p.cx + reach) + 1); ++x) {
            // Destination offset turned back into the sprite's frame.
            const double dx = (x + 0.5 - p.cx) / p.scale, dy = (y + 0.5 - p.cy) / p.scale;
            const double u = c * dx + sn * dy, v = -sn * dx + c * dy;
            if (std::fabs(u) > half || std::fabs(v) > half) continue;
            const double sx = s.box.cx + u - 0.5, sy = s.box.cy + v - 0.5;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= s.frame.width || y0 + 1 >= s.frame.height) continue;
            const double fx = sx - x0, fy = sy - y0;
            const double v00 = s.frame.at(x0, y0), v10 = s.frame.at(x0 + 1, y0);
            const double v01 = s.frame.at(x0, y0 + 1), v11 = s.frame.at(x0 + 1, y0 + 1);
            const double value = (v00 * (1 - fx) + v10 * fx) * (1 - fy) + (v01 * (1 - fx) + v11 * fx) * fy;
            dst[size_t(y) * stride + x] = uint8_t(value + 0.5);
        }
    face_geometry::FaceBox box;
    box.cx = p.cx;
    box.cy = p.cy;
    box.side = s.box.side * p.scale;
    box.angle = s.box.angle + p.angle;
    return box;
}

// The placement of a face that moves from `from` to `to` over `frames`
// frames, at frame i.
inline Placement interpolate(const Placement& from, const Placement& to, int i, int frames)
{
    const double t = frames > 1 ? double(i) / (frames - 1) : 0.0;
    return {from.cx + (to.cx - from.cx) * t, from.cy + (to.cy - from.cy) * t,
            from.scale + (to.scale - from.scale) * t, from.angle + (to.angle - from.angle) * t};
}

// The background of a sequence: a scene without faces (a held-out one of
// the negatives the trainer does not use) at the frame size.
inline bool load_background(const std::string& data_dir, int width, int height, Plane* out)
{
    Plane scene;
    if (!load_plane(data_dir + "/negatives/UMD_001.jpg", &scene)) return false;
    *out = resized(scene, width, height);
    return true;
}

}  // namespace fd_scenes

#endif
