// Small builders for the image tests.
#ifndef TEZ_TESTS_IMAGE_TEST_UTIL_H
#define TEZ_TESTS_IMAGE_TEST_UTIL_H

#include <cstring>
#include <random>
#include <vector>

#include "tez.h"

namespace image_test {

inline void fill_random(tez_image& image, unsigned seed)
{
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < image.size; ++i) image.data[i] = static_cast<uint8_t>(rng());
}

// A caller-built record over a vector of exactly `size` bytes, so that the
// sanitizers see any access beyond what the record claims.
struct RawImage {
    std::vector<uint8_t> bytes;
    tez_image image{};
    RawImage(int width, int height, int format, int stride, size_t size) : bytes(size ? size : 1, 0x5A)
    {
        image.data = bytes.data();
        image.size = static_cast<uint32_t>(size);
        image.width = width;
        image.height = height;
        image.format = format;
        image.stride = stride;
    }
};

// Y, U, V of a pixel, read by the plane layouts of each format.
struct Yuv {
    int y, u, v;
};
inline Yuv yuv_at(const tez_image& im, int x, int y)
{
    const uint8_t* d = im.data;
    const size_t s = size_t(im.stride), plane = size_t(im.height) * s;
    switch (im.format) {
    case tez_image_format_nv12: {
        const uint8_t* c = d + plane + (y / 2) * s + (x / 2) * 2;
        return {d[y * s + x], c[0], c[1]};
    }
    case tez_image_format_nv21: {
        const uint8_t* c = d + plane + (y / 2) * s + (x / 2) * 2;
        return {d[y * s + x], c[1], c[0]};
    }
    case tez_image_format_yv12: {
        size_t off = ((y / 2) * s) / 2 + x / 2;
        return {d[y * s + x], d[plane + off], d[plane + plane / 4 + off]};
    }
    default: {  // yuy2
        const uint8_t* p = d + y * s + (x / 2) * 4;
        return {x % 2 ? p[2] : p[0], p[1], p[3]};
    }
    }
}

}  // namespace image_test

#endif
