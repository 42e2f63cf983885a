// tez-demo: one subcommand per engine, each in a file of its own that
// registers itself with TEZ_DEMO_COMMAND. Results go to standard output (JSON
// where a program may read them); messages and the library's log lines go to
// standard error.
#ifndef TEZ_DEMO_H
#define TEZ_DEMO_H

#include <string>
#include <vector>

#include "support/imageio.h"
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

// Reads a PNG, JPEG or binary PGM into an rgba32 or gray tez_image made by
// tez_image_create. On failure prints "cannot read PATH: REASON" to standard
// error and returns false.
bool load_rgba(const std::string& path, tez_image* out);
bool load_gray(const std::string& path, tez_image* out);
// Writes the first plane of a gray or rgba32 image as PNG.
bool save_png(const std::string& path, const tez_image& image);
int parse_format(const std::string& name);  // -1 when unknown

// The whole of `text` as a decimal integer from lo to hi; otherwise prints
// "WHAT must be an integer from LO to HI, not 'TEXT'" and returns false.
bool parse_int(const std::string& text, const char* what, long lo, long hi, int* out);

// `text` as a JSON string, quotes included (file names may hold any byte).
std::string json_string(const std::string& text);

// The JPEG, PNG and PGM files of a folder, sorted by name; empty when there
// are none or the folder cannot be read.
std::vector<std::string> image_files(const std::string& dir);

}  // namespace demo

#define TEZ_DEMO_CONCAT2(a, b) a##b
#define TEZ_DEMO_CONCAT(a, b) TEZ_DEMO_CONCAT2(a, b)
#define TEZ_DEMO_COMMAND(name, usage, fn) \
    static const bool TEZ_DEMO_CONCAT(demo_registered_, __LINE__) = demo::register_command({name, usage, fn})

#endif
