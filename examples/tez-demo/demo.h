// tez-demo: one subcommand per engine, each in a file of its own that
// registers itself with TEZ_DEMO_COMMAND.
#ifndef TEZ_DEMO_H
#define TEZ_DEMO_H

#include <string>
#include <vector>

#include "imageio.h"
#include "tez.h"

namespace demo {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Command {
    const char* name;
    const char* usage;
    CommandFn run;
};

bool register_command(const Command& command);

// Reads a PNG or JPEG into an rgba32 tez_image made by tez_image_create.
bool load_rgba(const std::string& path, tez_image* out);
bool load_gray(const std::string& path, tez_image* out);
// Writes the first plane of a gray or rgba32 image as PNG.
bool save_png(const std::string& path, const tez_image& image);
int parse_format(const std::string& name);  // -1 when unknown

}  // namespace demo

#define TEZ_DEMO_CONCAT2(a, b) a##b
#define TEZ_DEMO_CONCAT(a, b) TEZ_DEMO_CONCAT2(a, b)
#define TEZ_DEMO_COMMAND(name, usage, fn) \
    static const bool TEZ_DEMO_CONCAT(demo_registered_, __LINE__) = demo::register_command({name, usage, fn})

#endif
