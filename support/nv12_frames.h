// NV12 frames for the object tracking tests and benchmarks: synthetic scenes
// and converted JPEG sequences, each in an exact-size block so that a read
// past the frame trips the sanitizer.
#ifndef TEZ_SUPPORT_NV12_FRAMES_H
#define TEZ_SUPPORT_NV12_FRAMES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/imageio.h"
#include "tez.h"

namespace tez_test {

struct Yuv {
    uint8_t y, u, v;
};

// An NV12 frame whose block is exactly as large as its geometry needs.
class Nv12Frame {
public:
    Nv12Frame(int width, int height, Yuv fill, int stride = 0)
        : width_(width), height_(height), stride_(stride ? stride : width),
          pixels_(size_t(stride_) * height + size_t(stride_) * ((height + 1) / 2))
    {
        fill_rect(0, 0, width, height, fill);
    }

    // Paints the pixels [x, x + w) x [y, y + h), clipped to the frame; chroma is
    // set for every 2 x 2 block that the rectangle touches.
    void fill_rect(int x, int y, int w, int h, Yuv c)
    {
        for (int r = y < 0 ? 0 : y; r < y + h && r < height_; ++r)
            for (int col = x < 0 ? 0 : x; col < x + w && col < width_; ++col) {
                pixels_[size_t(r) * stride_ + col] = c.y;
                // The last column of an odd width has half a pair in an unpadded block.
                const size_t uv = size_t(chroma(r, col) - pixels_.data());
                pixels_[uv] = c.u;
                if (uv + 1 < pixels_.size()) pixels_[uv + 1] = c.v;
            }
    }

    uint8_t* chroma(int row, int col)
    {
        return &pixels_[size_t(stride_) * height_ + size_t(row / 2) * stride_ + (col & ~1)];
    }

    tez_image image()
    {
        tez_image img{};
        img.data = pixels_.data();
        img.size = uint32_t(pixels_.size());
        img.width = width_;
        img.height = height_;
        img.format = tez_image_format_nv12;
        img.stride = stride_;
        return img;
    }

    const uint8_t* data() const { return pixels_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }

private:
    int width_, height_, stride_;
    std::vector<uint8_t> pixels_;
};

// The synthetic scene's colours: a green-blue background and a target of
// four differently coloured quadrants, which stands out from its surroundings
// so that the tracker learns models on it.
constexpr Yuv kBackground{40, 200, 60};

inline void paint_target(Nv12Frame& f, int x, int y, int w, int h)
{
    const int hw = w / 2, hh = h / 2;
    f.fill_rect(x, y, hw, hh, {200, 60, 60});
    f.fill_rect(x + hw, y, w - hw, hh, {100, 200, 200});
    f.fill_rect(x, y + hh, hw, h - hh, {150, 100, 180});
    f.fill_rect(x + hw, y + hh, w - hw, h - hh, {60, 160, 100});
}

inline Nv12Frame target_scene(int width, int height, int x, int y, int w, int h, int stride = 0)
{
    Nv12Frame f(width, height, kBackground, stride);
    paint_target(f, x, y, w, h);
    return f;
}

// Reads a JPEG or PNG and converts it to NV12 with the library's converter,
// into an exact-size block.
inline bool load_nv12(const std::string& path, std::vector<Nv12Frame>& frames)
{
    tezio::Image rgba;
    if (!tezio::read_image(path, rgba, 4)) return false;
    tez_image src{};
    src.data = rgba.pixels.data();
    src.size = uint32_t(rgba.pixels.size());
    src.width = rgba.width;
    src.height = rgba.height;
    src.format = tez_image_format_rgba32;
    src.stride = 4 * rgba.width;
    tez_image nv12{};
    if (tez_image_convert_to_nv12(&src, &nv12) != tez_success) return false;
    frames.emplace_back(nv12.width, nv12.height, Yuv{0, 128, 128});
    Nv12Frame& f = frames.back();
    tez_image dst = f.image();
    for (int r = 0; r < nv12.height + nv12.height / 2; ++r)
        std::memcpy(dst.data + size_t(r) * dst.stride, nv12.data + size_t(r) * nv12.stride, size_t(nv12.width));
    tez_image_destroy(&nv12);
    return true;
}

// A tracking sequence laid out as img/0001.jpg ... with groundtruth_rect.txt
// holding "x y w h" per frame.
struct Sequence {
    std::vector<Nv12Frame> frames;
    std::vector<tez_rect> truth;  // right and bottom exclusive
};

inline bool load_sequence(const std::string& dir, Sequence& seq)
{
    FILE* gt = std::fopen((dir + "/groundtruth_rect.txt").c_str(), "r");
    if (!gt) return false;
    int x, y, w, h;
    while (std::fscanf(gt, "%d%*[ \t,]%d%*[ \t,]%d%*[ \t,]%d", &x, &y, &w, &h) == 4)
        seq.truth.push_back({x, y, x + w, y + h});
    std::fclose(gt);
    for (size_t i = 0; i < seq.truth.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/img/%04zu.jpg", i + 1);
        if (!load_nv12(dir + name, seq.frames)) return false;
    }
    return !seq.frames.empty();
}

inline double iou(const tez_rect& a, const tez_rect& b)
{
    const int l = a.left > b.left ? a.left : b.left, r = a.right < b.right ? a.right : b.right;
    const int t = a.top > b.top ? a.top : b.top, bo = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (r <= l || bo <= t) return 0.0;
    const double inter = double(r - l) * (bo - t);
    const double uni = double(a.right - a.left) * (a.bottom - a.top) + double(b.right - b.left) * (b.bottom - b.top) -
                       inter;
    return inter / uni;
}

}  // namespace tez_test

#endif
