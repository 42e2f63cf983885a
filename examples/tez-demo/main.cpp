// Command-line demonstration of the library's engines on image files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "demo.h"

namespace demo {

namespace {

// The list is a local static, built on first use, because other source files register during
// static initialization, in an order the language leaves open; a global vector might not be
// constructed yet.
std::vector<Command>& commands()
{
    static std::vector<Command> list;
    return list;
}

// channels must match format: 4 for rgba32, 1 for gray, as the row copy relies on it. On success
// the caller owns the image and must destroy it; out is zeroed first, so a file that cannot be
// read leaves an empty one.
bool load_as(const std::string& path, tez_image* out, int channels, int format)
{
    tezio::Image img;
    std::string why;
    std::memset(out, 0, sizeof *out);
    if (!tezio::read_image(path, img, channels, &why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    if (tez_image_create(out, img.width, img.height, 0, format, 0) != tez_success) {
        std::fprintf(stderr, "cannot read %s: no memory for %dx%d pixels\n", path.c_str(), img.width, img.height);
        return false;
    }
    // Copied row by row since the image's stride may exceed the packed source row, which for 3
    // RGBA pixels is 12 bytes.
    for (int y = 0; y < img.height; ++y)
        std::memcpy(out->data + size_t(y) * out->stride,
                    img.pixels.data() + size_t(y) * img.width * channels, size_t(img.width) * channels);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: tez-demo [-v] COMMAND [ARGS]   (-v: the library's debug and info lines too)\n");
    for (const Command& c : commands()) std::fprintf(stderr, "  tez-demo %s %s\n", c.name, c.usage);
    return 2;
}

// The library's log lines, on standard error so that standard output carries
// only the results. Debug and info lines are shown with -v.
bool g_verbose = false;

// Returns the length of the formatted text alone, without the prefix or the added line end.
int32_t log_line(const char* prefix, const char* fmt, va_list args)
{
    std::fputs(prefix, stderr);
    const int n = std::vfprintf(stderr, fmt, args);
    // Some of the library's lines end with their own line end.
    const size_t len = std::strlen(fmt);
    if (len == 0 || fmt[len - 1] != '\n') std::fputc('\n', stderr);
    return n;
}

int32_t log_error(const char* fmt, va_list args) { return log_line("E] ", fmt, args); }
int32_t log_warning(const char* fmt, va_list args) { return log_line("W] ", fmt, args); }
int32_t log_info(const char* fmt, va_list args) { return g_verbose ? log_line("I] ", fmt, args) : 0; }
int32_t log_debug(const char* fmt, va_list args) { return g_verbose ? log_line("D] ", fmt, args) : 0; }

}  // namespace

// The result is constant; it exists so that TEZ_DEMO_COMMAND can initialize a static variable with
// this call. Only the pointers to name and usage are stored, so the strings must outlive the
// table, as literals do.
bool register_command(const Command& command)
{
    commands().push_back(command);
    return true;
}

bool load_rgba(const std::string& path, tez_image* out) { return load_as(path, out, 4, tez_image_format_rgba32); }
bool load_gray(const std::string& path, tez_image* out) { return load_as(path, out, 1, tez_image_format_gray); }

bool save_png(const std::string& path, const tez_image& image)
{
    // Anything but rgba32 is written as one channel, which for a planar format means its first
    // plane.
    int channels = image.format == tez_image_format_rgba32 ? 4 : 1;
    return tezio::write_png(path, image.data, image.width, image.height, channels, image.stride);
}

// The position in names is returned as the format number, so the order must follow the
// tez_image_format values that callers compare it with.
int parse_format(const std::string& name)
{
    static const char* names[] = {"nv12", "yv12", "gray", "rgba32", "yuy2", "nv21"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return i;
    if (name == "rgba") return tez_image_format_rgba32;
    return -1;
}

bool parse_int(const std::string& text, const char* what, long lo, long hi, int* out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older value would look
    // like a range error.
    errno = 0;
    const long v = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    // The empty check must come first, as end is still null then. Leading blanks are tested
    // separately because strtol skips them, and "12x" fails because end stops at the x. On failure
    // out keeps its value.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || errno == ERANGE ||
        v < lo || v > hi) {
        std::fprintf(stderr, "%s must be an integer from %ld to %ld, not '%s'\n", what, lo, hi, text.c_str());
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::vector<std::string> image_files(const std::string& dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (entry.is_regular_file(ec) && (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".pgm"))
            files.push_back(entry.path().string());
    }
    // Directory order is unspecified, so sorting makes runs repeatable. It compares characters,
    // not numbers: "10.png" comes before "2.png", so frame numbers need leading zeros.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace demo

int main(int argc, char** argv)
{
    // Index of the command word: 1 normally, 2 after -v. In "tez-demo -v track DIR" the command is
    // argv[2] and its arguments start at argv[3].
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "--verbose") == 0)) {
        demo::g_verbose = true;
        first = 2;
    }
    tez_log_set_external_error(demo::log_error);
    tez_log_set_external_warning(demo::log_warning);
    tez_log_set_external_info(demo::log_info);
    tez_log_set_external_debug(demo::log_debug);
    // Must come before args is built, since without a command word its start would lie beyond argv
    // + argc.
    if (argc <= first) return demo::usage();
    demo::Args args(argv + first + 1, argv + argc);
    for (const demo::Command& c : demo::commands())
        if (std::strcmp(c.name, argv[first]) == 0) return c.run(args);
    std::fprintf(stderr, "unknown command '%s'\n", argv[first]);
    return demo::usage();
}
