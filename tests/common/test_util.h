// Helpers shared by the tests: data paths, captured log lines, images.
#ifndef TEZ_TEST_UTIL_H
#define TEZ_TEST_UTIL_H

#include <string>
#include <vector>

#include "tez.h"

namespace tez_test {

// Root of the public datasets; tests that need them skip when it is absent.
std::string data_dir();
bool have_data(const std::string& relative);

// Collects every line of the error (and optionally other) levels while alive,
// and puts the previous callbacks back when destroyed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& errors() const;
    const std::vector<std::string>& others() const;
    void clear();
    // True when some error line contains `text`.
    bool has_error(const std::string& text) const;
};

// A gray or rgba32 tez_image holding its own block; destroyed with the object.
struct OwnedImage {
    tez_image image{};
    OwnedImage() = default;
    OwnedImage(int width, int height, int format, int stride = 0);
    ~OwnedImage();
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    tez_image* get() { return &image; }
};

// Reads a PNG or JPEG file into an rgba32 or gray tez_image (tez_image_create).
bool load_image(const std::string& path, int format, tez_image* out);

}  // namespace tez_test

#endif
