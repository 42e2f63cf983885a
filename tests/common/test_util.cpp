#include "test_util.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "imageio.h"

namespace tez_test {

namespace {

std::vector<std::string> g_errors;
std::vector<std::string> g_others;

std::string format_line(const char* fmt, va_list args)
{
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

OwnedImage::OwnedImage(int width, int height, int format, int stride)
{
    tez_image_create(&image, width, height, stride, format, 0);
}

OwnedImage::~OwnedImage() { tez_image_destroy(&image); }

bool load_image(const std::string& path, int format, tez_image* out)
{
    int channels = format == tez_image_format_gray ? 1 : 4;
    tezio::Image img;
    if (!tezio::read_image(path, img, channels)) return false;
    std::memset(out, 0, sizeof *out);
    if (tez_image_create(out, img.width, img.height, 0, format, 0) != tez_success) return false;
    for (int y = 0; y < img.height; ++y)
        std::memcpy(out->data + y * out->stride, img.pixels.data() + size_t(y) * img.width * channels,
                    size_t(img.width) * channels);
    return true;
}

}  // namespace tez_test
