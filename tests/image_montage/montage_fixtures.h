// Synthetic RGBA photos for the image montage tests: pixel blocks sized
// exactly to their rows, so that any read past them is caught.
#ifndef TEZ_TESTS_IMAGE_MONTAGE_FIXTURES_H
#define TEZ_TESTS_IMAGE_MONTAGE_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "image_montage/image_montage_types.h"
#include "tez.h"

namespace montage_test {

struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // stride 4 x width
    Rgba() = default;
    Rgba(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {}
    uint8_t* at(int x, int y) { return pixels.data() + (size_t(y) * width + x) * 4; }
    const uint8_t* at(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
    tez_image image()
    {
        tez_image im{};
        im.data = pixels.data();
        im.size = static_cast<uint32_t>(pixels.size());
        im.width = width;
        im.height = height;
        im.format = tez_image_format_rgba32;
        im.stride = 4 * width;
        return im;
    }
    image_handle_t handle()
    {
        image_handle_t h{};
        h.data = pixels.data();
        h.size = static_cast<uint32_t>(pixels.size());
        h.width = width;
        h.height = height;
        h.stride = 4 * width;
        return h;
    }
};

// A deterministic texture: smooth waves plus hashed noise, alpha varying too.
inline Rgba textured(int w, int h, uint32_t seed)
{
    Rgba im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (seed * 83492791u);
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            uint8_t* p = im.at(x, y);
            p[0] = uint8_t(40 + (x * 3 + y) % 120 + (v & 31));
            p[1] = uint8_t(60 + (x + y * 2) % 100 + ((v >> 5) & 31));
            p[2] = uint8_t(30 + (x * y) % 90 + ((v >> 10) & 31));
            p[3] = uint8_t(200 + ((v >> 16) & 31));
        }
    return im;
}

// `src` with `d` added to channels 0-2 (clamped), alpha kept.
inline Rgba shifted_colour(const Rgba& src, int d)
{
    Rgba out = src;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        int v = out.pixels[i] + d;
        out.pixels[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return out;
}

}  // namespace montage_test

#endif
