/*
 * Decodes PNG, JPEG and binary PGM files into packed 8-bit pixels, and writes PNG. read_image
 * picks a decoder from the first bytes; the decoder fills a local Image in its own channel count
 * (3 for JPEG, 4 for PNG, 1 for PGM), which is then moved or converted into the caller's Image.
 * The caller's Image stays untouched until decoding has succeeded. Decoders report through a bool
 * and a reason text, so libjpeg's errors, which by default end the process, become a jump back
 * into read_jpeg.
 */
#include "support/imageio.h"

#include <png.h>
#include <jpeglib.h>
#include <jerror.h>

#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace tezio {

namespace {

struct JpegError {
    // Must stay the first member: libjpeg hands the callbacks info->err, a pointer to mgr, and
    // they cast it to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    bool ended_early = false;
};

// libjpeg requires that error_exit does not return, so this jumps to the setjmp in read_jpeg,
// whose frame is still live at that point.
void jpeg_fail(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Warnings are kept quiet; the one that says the data ran out is remembered.
void jpeg_message(j_common_ptr info, int level)
{
    JpegError* err = reinterpret_cast<JpegError*>(info->err);
    // Warnings have a negative level, trace messages 0 or more. At the end of the file libjpeg's
    // stdio source just warns and supplies a made-up end marker, so without this flag the missing
    // rows would pass as decoded.
    if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->ended_early = true;
}

bool read_jpeg(FILE* file, Image& rgb, std::string* why)
{
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_message;
    // Must be armed before jpeg_create_decompress, as jpeg_fail may jump here from that call on.
    // The direct call gives 0 and goes on below; the jump gives 1.
    if (setjmp(err.jump)) {
        char text[JMSG_LENGTH_MAX];
        err.mgr.format_message(reinterpret_cast<j_common_ptr>(&info), text);
        if (why) *why = std::string("damaged JPEG (") + text + ")";
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Gray JPEGs are expanded to three equal channels too, so 3 bytes a pixel fit both kinds.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    rgb.width = info.output_width;
    rgb.height = info.output_height;
    rgb.channels = 3;
    rgb.pixels.assign(size_t(rgb.width) * rgb.height * 3, 0);
    // Each call moves output_scanline on by the row it delivers, and that number gives the next
    // row's address: at width 100, scanline 2 starts at byte 600. The flag can be set before the
    // first row, since a progressive file is read whole in jpeg_start_decompress.
    while (info.output_scanline < info.output_height && !err.ended_early) {
        JSAMPROW row = rgb.pixels.data() + size_t(info.output_scanline) * rgb.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (err.ended_early) {
        if (why) *why = "truncated JPEG (the data ends before the last row)";
        // jpeg_finish_decompress is left out on this path because it raises an error while rows
        // are unread.
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool read_png(const std::string& path, Image& rgba, std::string* why)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (why) *why = std::string("damaged PNG (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    // libpng converts palette, gray and 16-bit files to this one layout, with alpha 255 where the
    // file has no transparency.
    image.format = PNG_FORMAT_RGBA;
    rgba.width = image.width;
    rgba.height = image.height;
    rgba.channels = 4;
    rgba.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) {
        if (why) *why = std::string("truncated or damaged PNG (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    return true;
}

// The next header number of a PGM, past blanks and # comments.
bool pgm_number(FILE* file, long* value)
{
    int c = std::fgetc(file);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file);
        if (c != '#') break;
        while (c != '\n' && c != EOF) c = std::fgetc(file);
    }
    if (c < '0' || c > '9') return false;
    // The cap keeps v below 10000000. A longer number leaves a digit in c and fails the blank test
    // at the end; a seven-digit one passes here and is refused by read_pgm's limit of 65535.
    long v = 0;
    while (c >= '0' && c <= '9' && v < 1000000) v = v * 10 + (c - '0'), c = std::fgetc(file);
    *value = v;
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';  // one blank ends the header's last number
}

// Binary PGM: "P5", width, height, largest value (up to 65535, two bytes
// big-endian above 255), then the rows.
bool read_pgm(FILE* file, Image& gray, std::string* why)
{
    long w = 0, h = 0, maxval = 0;
    // Skips the "P5" that read_image has already matched.
    std::fseek(file, 2, SEEK_SET);
    if (!pgm_number(file, &w) || !pgm_number(file, &h) || !pgm_number(file, &maxval) || w < 1 || h < 1 ||
        w > 65535 || h > 65535 || maxval < 1 || maxval > 65535) {
        if (why) *why = "damaged PGM header";
        return false;
    }
    const size_t n = size_t(w) * size_t(h), bytes = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw(n * bytes);
    if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) {
        if (why) *why = "truncated PGM (the data ends before the last row)";
        return false;
    }
    gray.width = int(w);
    gray.height = int(h);
    gray.channels = 1;
    gray.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const long v = bytes == 2 ? (long(raw[2 * i]) << 8) | raw[2 * i + 1] : raw[i];
        // Caps v at maxval, then rounds to the nearest of 0 to 255: with maxval 1023, 512 gives
        // (130560 + 511) / 1023 = 128.
        gray.pixels[i] = uint8_t(((v > maxval ? maxval : v) * 255 + maxval / 2) / maxval);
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
        uint8_t r = p[0], g = in.channels >= 3 ? p[1] : p[0], b = in.channels >= 3 ? p[2] : p[0];
        uint8_t a = in.channels == 4 ? p[3] : 255;
        if (channels == 1) {
            // The weights add up to 256, so the shift by 8 keeps the range: white gives 255 * 256
            // >> 8 = 255, and equal channels keep their value.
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

bool read_image(const std::string& path, Image& out, int channels, std::string* why)
{
    std::string reason;
    // Lets the code below and the decoders write a reason without testing for null.
    if (!why) why = &reason;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    // Opening a folder for reading can succeed and fail only at the first read, so it is caught
    // here with a clear reason.
    if (S_ISDIR(st.st_mode)) {
        *why = "a folder, not an image file";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *why = std::strerror(errno);
        return false;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    size_t got = std::fread(magic, 1, 4, file);
    std::rewind(file);
    Image decoded;
    bool ok = false;
    if (got == 0) {
        *why = "empty file";
    } else if (got >= 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
        ok = read_jpeg(file, decoded, why);
    } else if (got >= 3 && magic[0] == 'P' && magic[1] == '5' &&
               (magic[2] == ' ' || magic[2] == '\t' || magic[2] == '\r' || magic[2] == '\n' || magic[2] == '#')) {
        ok = read_pgm(file, decoded, why);
    } else if (got == 4 && magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G') {
        // read_png opens the path itself. The null pointer keeps the shared fclose below from
        // closing this file twice.
        std::fclose(file);
        file = nullptr;
        ok = read_png(path, decoded, why);
    } else {
        *why = "not a PNG, JPEG or binary PGM (P5) image";
    }
    if (file) std::fclose(file);
    if (!ok) return false;
    if (decoded.channels == channels) {
        out = std::move(decoded);
    } else {
        convert_channels(decoded, out, channels);
    }
    return true;
}

// `stride` is the distance between row starts in bytes, and 0 means packed rows. A larger stride
// lets a caller write a crop straight out of a wider image.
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

bool read_gray(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels)
{
    Image img;
    if (!read_image(path, img, 1)) return false;
    *width = img.width;
    *height = img.height;
    *pixels = std::move(img.pixels);
    return true;
}

}  // namespace tezio
