// Command-line demonstration of the library's engines on image files.
#include <cstdio>
#include <cstring>

#include "demo.h"

namespace demo {

namespace {

std::vector<Command>& commands()
{
    static std::vector<Command> list;
    return list;
}

bool load_as(const std::string& path, tez_image* out, int channels, int format)
{
    tezio::Image img;
    if (!tezio::read_image(path, img, channels)) return false;
    std::memset(out, 0, sizeof *out);
    if (tez_image_create(out, img.width, img.height, 0, format, 0) != tez_success) return false;
    for (int y = 0; y < img.height; ++y)
        std::memcpy(out->data + size_t(y) * out->stride,
                    img.pixels.data() + size_t(y) * img.width * channels, size_t(img.width) * channels);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: tez-demo COMMAND [ARGS]\n");
    for (const Command& c : commands()) std::fprintf(stderr, "  tez-demo %s %s\n", c.name, c.usage);
    return 2;
}

}  // namespace

bool register_command(const Command& command)
{
    commands().push_back(command);
    return true;
}

bool load_rgba(const std::string& path, tez_image* out) { return load_as(path, out, 4, tez_image_format_rgba32); }
bool load_gray(const std::string& path, tez_image* out) { return load_as(path, out, 1, tez_image_format_gray); }

bool save_png(const std::string& path, const tez_image& image)
{
    int channels = image.format == tez_image_format_rgba32 ? 4 : 1;
    return tezio::write_png(path, image.data, image.width, image.height, channels, image.stride);
}

int parse_format(const std::string& name)
{
    static const char* names[] = {"nv12", "yv12", "gray", "rgba32", "yuy2", "nv21"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return i;
    if (name == "rgba") return tez_image_format_rgba32;
    return -1;
}

}  // namespace demo

int main(int argc, char** argv)
{
    if (argc < 2) return demo::usage();
    demo::Args args(argv + 2, argv + argc);
    for (const demo::Command& c : demo::commands())
        if (std::strcmp(c.name, argv[1]) == 0) return c.run(args);
    return demo::usage();
}
