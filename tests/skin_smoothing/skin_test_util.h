// Frames held in plain vectors (exact sizes, so the sanitizers see any read past them).
#ifndef TEZ_TESTS_SKIN_TEST_UTIL_H
#define TEZ_TESTS_SKIN_TEST_UTIL_H

#include <cstdint>
#include <vector>

#include "tez.h"

namespace skin_test {

struct Frame {
    std::vector<uint8_t> pixels;
    tez_image image{};
    Frame(int32_t width, int32_t height, int32_t format, int32_t stride = 0, uint8_t fill = 0)
    {
        // Only RGBA32 takes four bytes per pixel; for the other formats this is the row length of
        // the first plane.
        const int32_t row = format == tez_image_format_rgba32 ? 4 * width : width;
        if (stride == 0) stride = row;
        size_t size = size_t(stride) * size_t(height);
        // The 4:2:0 formats add half the luma size for chroma: stride 64 and height 48 give 3072 +
        // 1536 = 4608 bytes.
        if (format == tez_image_format_nv12 || format == tez_image_format_nv21 || format == tez_image_format_yv12)
            size = size * 3 / 2;
        pixels.assign(size, fill);
        image = {pixels.data(), uint32_t(size), width, height, format, stride, 0};
    }
    // A default copy would leave image.data pointing into the other frame's vector, so it is set
    // to this one's.
    Frame(const Frame& other) : pixels(other.pixels), image(other.image) { image.data = pixels.data(); }
    Frame& operator=(const Frame&) = delete;
    uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * size_t(image.stride); }
    uint8_t* chroma_row(int32_t c) { return row(image.height) + size_t(c) * size_t(image.stride); }
};

// Deterministic pseudo-random bytes.
inline void fill_noise(std::vector<uint8_t>* bytes, uint32_t seed, int32_t lo = 0, int32_t hi = 255)
{
    for (uint8_t& b : *bytes) {
        // The value comes from the top byte, since the low bits of such a generator repeat
        // quickly.
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(lo + int32_t((seed >> 24) % uint32_t(hi - lo + 1)));
    }
}

}  // namespace skin_test

#endif
