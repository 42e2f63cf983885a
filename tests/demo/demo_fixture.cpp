// Fixtures for the tez-demo tests, made from the data at test time:
//   demo_fixture pgm IN OUT.pgm                 IN as a binary PGM
//   demo_fixture sweep IN DIR W H Y STEP COUNT  COUNT crops of W x H from row Y
//                                               of IN, the first at its left
//                                               edge, each STEP pixels right of
//                                               the one before: a panning preview
//   demo_fixture json < TEXT                    exit 0 when TEXT is one JSON
//                                               value per line
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/imageio.h"

namespace {

int make_pgm(const std::string& in, const std::string& out)
{
    tezio::Image gray;
    std::string why;
    if (!tezio::read_image(in, gray, 1, &why)) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), why.c_str());
        return 1;
    }
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "P5\n# made by demo_fixture\n%d %d\n255\n", gray.width, gray.height);
    const bool ok = std::fwrite(gray.pixels.data(), 1, gray.pixels.size(), f) == gray.pixels.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

int make_sweep(const std::string& in, const std::string& dir, int w, int h, int y, int step, int count)
{
    tezio::Image rgba;
    std::string why;
    if (!tezio::read_image(in, rgba, 4, &why)) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), why.c_str());
        return 1;
    }
    // The last crop ends at w + step * (count - 1): 30 crops of width 640 at step 8 need 640 + 232
    // = 872 columns. Step 0 is allowed and repeats the same crop.
    if (w < 1 || h < 1 || y < 0 || step < 0 || count < 1 || y + h > rgba.height ||
        w + step * (count - 1) > rgba.width) {
        std::fprintf(stderr, "the sweep does not fit %d x %d\n", rgba.width, rgba.height);
        return 1;
    }
    for (int k = 0; k < count; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", k);
        // Points at the crop's top left pixel inside the full image; with width 1000, y 10, step 8
        // and k 3 that is byte (10000 + 24) * 4 = 40096. Passing the full row length as stride
        // then writes the crop without copying it.
        const uint8_t* origin = rgba.pixels.data() + (size_t(y) * rgba.width + size_t(k) * step) * 4;
        if (!tezio::write_png(dir + name, origin, w, h, 4, rgba.width * 4)) return 1;
    }
    return 0;
}

// A small JSON syntax check: objects, arrays, strings, numbers, literals.
struct Json {
    // A reference, so the checked line must outlive this object. `i` is the read position shared
    // by all methods; each one that succeeds leaves it just past what it matched.
    const std::string& s;
    size_t i = 0;
    void blank()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Moves on only after a full match, so value() can try one literal after another from the same
    // position.
    bool lit(const char* w)
    {
        const std::string t(w);
        if (s.compare(i, t.size(), t) != 0) return false;
        i += t.size();
        return true;
    }
    bool string()
    {
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            // Which escape it is does not matter here.
            if (s[i] == '\\') ++i;
            else if (s[i] == '"') return ++i, true;
            else if (static_cast<unsigned char>(s[i]) < 0x20) return false;
        }
        return false;
    }
    bool number()
    {
        const size_t start = i;
        if (s[i] == '-') ++i;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                                s[i] == '+' || s[i] == '-'))
            ++i;
        // Requires a digit at the end: 1.5e3 passes, while a lone minus sign and "1." fail. An
        // empty run fails as well, which is how value() refuses unknown characters.
        return i > start && s[i - 1] >= '0' && s[i - 1] <= '9';
    }
    // Reads one value and calls itself for nested ones. Blanks are skipped on both sides, so after
    // success `i` is at the next token or at the end of the line.
    bool value()
    {
        blank();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{' || s[i] == '[') {
            const char close = s[i] == '{' ? '}' : ']';
            const bool object = close == '}';
            ++i;
            blank();
            // Empty containers are settled here, because the loop below demands a value first.
            // That same demand refuses a trailing comma: in [1,] the value after the comma starts
            // at the bracket and fails.
            if (i < s.size() && s[i] == close) {
                ++i;
                ok = true;
            } else {
                ok = false;
                for (;;) {
                    blank();
                    // An object member needs a string key and a colon before its value; for
                    // {"a":1} this consumes "a": and leaves `i` at the 1. Arrays skip the test.
                    if (object && !(string() && (blank(), i < s.size() && s[i++] == ':'))) break;
                    if (!value()) break;
                    blank();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    ok = i < s.size() && s[i++] == close;
                    break;
                }
            }
        } else if (s[i] == '"') {
            ok = string();
        } else {
            ok = lit("true") || lit("false") || lit("null") || number();
        }
        blank();
        return ok;
    }
};

int check_json()
{
    std::string line;
    int lines = 0;
    while (std::getline(std::cin, line)) {
        Json j{line};
        // The position must have reached the end, so a line with two values such as "1 2" fails.
        // An empty line fails too, as value() finds nothing to read.
        if (!j.value() || j.i != line.size()) {
            std::fprintf(stderr, "not one JSON value: %s\n", line.c_str());
            return 1;
        }
        ++lines;
    }
    // Empty input is a failure, so a program that printed nothing does not pass as valid JSON.
    return lines > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pgm" && argc == 4) return make_pgm(argv[2], argv[3]);
    // Nine arguments are the program, the mode and seven operands. atoi turns text that is no
    // number into 0, which make_sweep refuses for W, H and COUNT but accepts for Y and STEP.
    if (mode == "sweep" && argc == 9)
        return make_sweep(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                          std::atoi(argv[7]), std::atoi(argv[8]));
    if (mode == "json" && argc == 2) return check_json();
    std::fprintf(stderr, "usage: demo_fixture pgm IN OUT | sweep IN DIR W H Y STEP COUNT | json\n");
    // Wrong usage exits with 2, apart from the 1 of a failed job.
    return 2;
}
