/*
 * Gives tests their data paths, captured logs and output, and images that own their memory.
 * LogCapture routes the library's log callbacks into two global lists, while StdioCapture
 * redirects descriptors 1 and 2 into a temporary file until text() or its destructor restores
 * them. The image helpers allocate through tez_image_create and copy row by row, because source
 * and target strides may differ.
 */
#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "support/imageio.h"

namespace tez_test {

namespace {

// The callbacks carry no context pointer, so the lines live in globals shared by all LogCapture
// objects. A new capture empties them, so two must not overlap. Access is not locked.
std::vector<std::string> g_errors;
std::vector<std::string> g_others;

std::string format_line(const char* fmt, va_list args)
{
    // A line longer than 4095 characters is cut; vsnprintf still ends it with a zero.
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    return buf;
}

int32_t capture_error(const char* fmt, va_list args)
{
    g_errors.push_back(format_line(fmt, args));
    return 0;
}

int32_t capture_other(const char* fmt, va_list args)
{
    g_others.push_back(format_line(fmt, args));
    return 0;
}

}  // namespace

std::string data_dir() { return TEZ_DATA_DIR; }

bool have_data(const std::string& relative)
{
    struct stat st;
    return stat((data_dir() + "/" + relative).c_str(), &st) == 0;
}

bool data_required() { return TEZ_DATA_REQUIRED != 0; }

// ADD_FAILURE records the failure without leaving the test, so the caller still gets false and can
// take its fallback.
bool data_available(const std::string& relative)
{
    if (have_data(relative)) return true;
    if (data_required()) ADD_FAILURE() << "no " << relative << " in " << data_dir();
    return false;
}

LogCapture::LogCapture()
{
    g_errors.clear();
    g_others.clear();
    tez_log_set_external_error(capture_error);
    tez_log_set_external_warning(capture_other);
    tez_log_set_external_info(capture_other);
    tez_log_set_external_debug(capture_other);
}

LogCapture::~LogCapture()
{
    tez_log_set_external_error(nullptr);
    tez_log_set_external_warning(nullptr);
    tez_log_set_external_info(nullptr);
    tez_log_set_external_debug(nullptr);
}

const std::vector<std::string>& LogCapture::errors() const { return g_errors; }
const std::vector<std::string>& LogCapture::others() const { return g_others; }
void LogCapture::clear()
{
    g_errors.clear();
    g_others.clear();
}

bool LogCapture::has_error(const std::string& text) const
{
    for (const auto& line : g_errors)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

StdioCapture::StdioCapture()
{
    // Text still buffered from before the capture must go to the old destination, not into the
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    // Without a temporary file nothing is redirected, and text() returns an empty string.
    if (!file_) return;
    for (int fd = 1; fd <= 2; ++fd) {
        saved_[fd - 1] = dup(fd);
        // Both descriptors share the file's one offset, so output and errors land in the order
        // they are written.
        dup2(fileno(file_), fd);
    }
}

StdioCapture::~StdioCapture() { text(); }

std::string StdioCapture::text()
{
    // Makes a second call harmless: the descriptors are restored once, even when the destructor
    // follows an explicit text().
    if (done_ || !file_) return text_;
    done_ = true;
    // Flushed while still redirected; otherwise the buffered end of the output would appear on the
    // real streams and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 1; fd <= 2; ++fd) {
        dup2(saved_[fd - 1], fd);
        close(saved_[fd - 1]);
    }
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    return text_;
}

OwnedImage::OwnedImage(int width, int height, int format, int stride)
{
    tez_image_create(&image, width, height, stride, format, 0);
}

OwnedImage::~OwnedImage() { tez_image_destroy(&image); }

namespace {

// Bytes of pixels in a row, without padding: at width 640, 2560 for rgba32, 1280 for yuy2 and 640
// for the others.
size_t row_bytes(const tez_image& img)
{
    return size_t(img.width) * (img.format == tez_image_format_rgba32  ? 4
                                : img.format == tez_image_format_yuy2 ? 2
                                                                       : 1);
}

}  // namespace

PaddedImage::PaddedImage(const tez_image& src, int pad, uint8_t fill)
    : OwnedImage(src.width, src.height, src.format, int(row_bytes(src)) + pad)
{
    if (!image.data || src.stride < 1) return;
    std::memset(image.data, fill, image.size);
    // Counting rows by size instead of height takes in the chroma rows: a packed 640 x 480 NV12
    // block of 460800 bytes has 720 rows. The smaller count keeps the copy inside both blocks.
    const size_t rows = std::min(src.size / size_t(src.stride), image.size / size_t(image.stride));
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(image.data + r * image.stride, src.data + r * src.stride, row_bytes(src));
}

bool load_image(const std::string& path, int format, tez_image* out)
{
    int channels = format == tez_image_format_gray ? 1 : 4;
    tezio::Image img;
    if (!tezio::read_image(path, img, channels)) return false;
    // Clears `out` without freeing it, so a caller must not pass an image that still owns a block.
    std::memset(out, 0, sizeof *out);
    if (tez_image_create(out, img.width, img.height, 0, format, 0) != tez_success) return false;
    for (int y = 0; y < img.height; ++y)
        std::memcpy(out->data + y * out->stride, img.pixels.data() + size_t(y) * img.width * channels,
                    size_t(img.width) * channels);
    return true;
}

}  // namespace tez_test
