// PNG and JPEG reading and PNG writing for tools, examples, tests and benchmarks.
#ifndef TEZ_SUPPORT_IMAGEIO_H
#define TEZ_SUPPORT_IMAGEIO_H

#include <cstdint>
#include <string>
#include <vector>

namespace tezio {

// Packed pixels: rows of width * channels bytes; 1 = gray, 3 = RGB, 4 = RGBA.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

// Reads a PNG, JPEG or binary PGM (P5) file, chosen by its first bytes, as
// `channels` channels (1 or 4; RGB to gray with 77/151/28 weights). On
// failure `why`, when given, says what is wrong: the file is missing or
// cannot be opened, is empty, is no such image, or is cut short or damaged.
// A JPEG that ends early is a failure, not an image with a gray rest.
bool read_image(const std::string& path, Image& out, int channels, std::string* why = nullptr);

// read_image as gray, into the size and pixels of a caller's own gray type.
bool read_gray(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels);

// Writes packed or strided pixels of 1, 3 or 4 channels as PNG.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height, int channels,
               int stride = 0);

}  // namespace tezio

#endif
