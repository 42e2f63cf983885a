/*
 * Decodes JPEG and PNG files into packed 8-bit images and writes pixel buffers out as PNG.
 * read_image picks the decoder from the first bytes of the file, not from its name, and then
 * converts the result if the caller wants another channel count. JPEG decodes to three channels
 * and PNG to four. Failure is reported as false, and a failed read leaves the caller's image
 * untouched, because decoding goes into a local one first.
 */
#include "imageio.h"

#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace tezio {

namespace {

// mgr must stay the first member: libjpeg knows only its address, and jpeg_fail casts that back to
// the whole struct to find jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this jumps back to the setjmp in read_jpeg.
void jpeg_fail(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

bool read_jpeg(FILE* file, Image& rgb)
{
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Has to come after the header is read, which sets the default, and before decompression
    // starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    rgb.width = info.output_width;
    rgb.height = info.output_height;
    rgb.channels = 3;
    rgb.pixels.assign(size_t(rgb.width) * rgb.height * 3, 0);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, which moves the row pointer and ends the
        // loop.
        JSAMPROW row = rgb.pixels.data() + size_t(info.output_scanline) * rgb.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool read_png(const std::string& path, Image& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Makes libpng convert whatever the file holds to 8-bit RGBA. PNG_IMAGE_SIZE depends on it, so
    // it is set first.
    image.format = PNG_FORMAT_RGBA;
    rgba.width = image.width;
    rgba.height = image.height;
    rgba.channels = 4;
    rgba.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

void convert_channels(const Image& in, Image& out, int channels)
{
    out.width = in.width;
    out.height = in.height;
    out.channels = channels;
    size_t n = size_t(in.width) * in.height;
    out.pixels.assign(n * channels, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &in.pixels[i * in.channels];
        // A gray source repeats its one value in r, g and b.
        uint8_t r = p[0], g = in.channels >= 3 ? p[1] : p[0], b = in.channels >= 3 ? p[2] : p[0];
        uint8_t a = in.channels == 4 ? p[3] : 255;
        if (channels == 1) {
            // The weights add up to 256, so white stays 255 * 256 >> 8 = 255.
            out.pixels[i] = uint8_t((77 * r + 151 * g + 28 * b) >> 8);
        } else {
            uint8_t* q = &out.pixels[i * channels];
            q[0] = r;
            q[1] = g;
            q[2] = b;
            if (channels == 4) q[3] = a;
        }
    }
}

}  // namespace

bool read_image(const std::string& path, Image& out, int channels)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char magic[4] = {0, 0, 0, 0};
    size_t got = std::fread(magic, 1, 4, file);
    // read_jpeg decodes from this same handle and needs the magic bytes again.
    std::rewind(file);
    Image decoded;
    bool ok = false;
    if (got >= 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
        ok = read_jpeg(file, decoded);
        std::fclose(file);
    } else {
        // read_png opens the path itself, so this handle is done.
        std::fclose(file);
        ok = got == 4 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G' && read_png(path, decoded);
    }
    if (!ok) return false;
    if (decoded.channels == channels) {
        out = std::move(decoded);
    } else {
        convert_channels(decoded, out, channels);
    }
    return true;
}

bool write_png(const std::string& path, const uint8_t* pixels, int width, int height, int channels,
               int stride)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels, stride, nullptr) != 0;
}

}  // namespace tezio
