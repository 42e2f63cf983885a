// Helpers shared by the tests: data paths, captured log lines, images.
#ifndef TEZ_TEST_UTIL_H
#define TEZ_TEST_UTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "tez.h"

namespace tez_test {

// Root of the public datasets.
std::string data_dir();
bool have_data(const std::string& relative);

// Whether a test whose data is missing fails (the build option
// TEZ_REQUIRE_DATA, which test.sh and so CI turn on) or is skipped.
bool data_required();

// True when `relative` exists below the data folder. When it does not and the
// data is required, the calling test is marked as failed and goes on (for
// tests that have a fallback); tests that cannot go on use TEZ_NEED_DATA.
bool data_available(const std::string& relative);

// Ends the calling test when `relative` is missing below the data folder: a
// failure when the data is required, else a skip.
#define TEZ_NEED_DATA(relative)                                                     \
    do {                                                                            \
        const std::string tez_need_data_ = (relative);                              \
        if (!tez_test::have_data(tez_need_data_)) {                                 \
            if (tez_test::data_required())                                          \
                FAIL() << "no " << tez_need_data_ << " in " << tez_test::data_dir(); \
            GTEST_SKIP() << "no " << tez_need_data_ << " in " << tez_test::data_dir(); \
        }                                                                           \
    } while (0)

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

// Everything the process writes to standard output and standard error while
// alive (at the file-descriptor level, so printf, perror and std::cerr alike).
class StdioCapture {
public:
    StdioCapture();
    ~StdioCapture();
    StdioCapture(const StdioCapture&) = delete;
    StdioCapture& operator=(const StdioCapture&) = delete;
    // Stops capturing and returns what was written (later calls return it again).
    std::string text();

private:
    int saved_[2] = {-1, -1};
    std::FILE* file_ = nullptr;
    std::string text_;
    bool done_ = false;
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

// A copy of `src` whose rows are `pad` bytes longer than its pixels (both
// planes of the YUV formats), the padding filled with `fill`; pad 0 gives a
// packed copy. An engine that honours the stride gives the same results on
// it, whatever `fill` is.
struct PaddedImage : OwnedImage {
    PaddedImage(const tez_image& src, int pad, uint8_t fill);
};

// Reads a PNG or JPEG file into an rgba32 or gray tez_image (tez_image_create).
bool load_image(const std::string& path, int format, tez_image* out);

}  // namespace tez_test

#endif
