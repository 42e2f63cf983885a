// tez-demo panorama: stitches a sequence of frames (a folder, or a list file
// of one frame per line) on the CPU or the GPU path, writes the panorama as
// PNG and prints which frames were taken, as JSON.
//
// Two ways to take frames:
//   detect   the frames are a preview stream: the first is the first shot,
//            every later one goes to tez_panorama_detect_frame_to_stitch, and
//            the frames it asks for are stitched with the offset it reports
//            (frames of a video, or shots close enough that the camera's
//            movement between them can be followed);
//   overlap  every frame is a shot, placed by the overlap ratio in the given
//            direction (shots taken one after another, such as a set of
//            stills).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string frames, out;
    bool gpu = false, detect = false;
    int direction = -1;  // -1 not given, 0 automatic
    int ratio = 0;       // 0: the engine's default
};

const char* const kDirections[] = {"auto", "right", "left", "down", "up"};

int usage()
{
    std::fprintf(stderr,
                 "usage: tez-demo panorama FRAMES OUT.png [--gpu] [--place detect|overlap] [--direction "
                 "auto|right|left|down|up] [--ratio PERCENT]\n"
                 "  FRAMES: a folder of JPEG/PNG/PGM frames in name order, or a list file with one frame per line\n"
                 "  (its first word, relative to the list's folder; # starts a comment)\n");
    return 2;
}

bool parse_options(const demo::Args& args, Options* o)
{
    if (args.size() < 2) return false;
    o->frames = args[0];
    o->out = args[1];
    std::string place = "overlap";
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--gpu") {
            o->gpu = true;
        } else if (a == "--place" && has_value) {
            place = args[++i];
            if (place != "detect" && place != "overlap") {
                std::fprintf(stderr, "--place must be detect or overlap, not '%s'\n", place.c_str());
                return false;
            }
        } else if (a == "--direction" && has_value) {
            const std::string& d = args[++i];
            o->direction = -1;
            for (int k = 0; k < 5; ++k)
                if (d == kDirections[k]) o->direction = k;
            if (o->direction < 0) {
                std::fprintf(stderr, "--direction must be auto, right, left, down or up, not '%s'\n", d.c_str());
                return false;
            }
        } else if (a == "--ratio" && has_value) {
            if (!demo::parse_int(args[++i], "--ratio", 1, 100, &o->ratio)) return false;
        } else {
            std::fprintf(stderr, "unknown option '%s'\n", a.c_str());
            return false;
        }
    }
    o->detect = place == "detect";
    if (o->direction < 0) o->direction = o->detect ? 0 : -1;
    if (o->direction < 1 && !o->detect) {
        std::fprintf(stderr, "--place overlap needs a --direction (right, left, down or up)\n");
        return false;
    }
    return true;
}

// The frames of a folder, or the first word of every line of a list file.
bool frame_paths(const std::string& source, std::vector<std::string>* paths)
{
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        *paths = demo::image_files(source);
        if (paths->empty()) std::fprintf(stderr, "no PNG, JPEG or PGM frames in %s\n", source.c_str());
        return !paths->empty();
    }
    std::ifstream list(source);
    if (!list) {
        std::fprintf(stderr, "cannot read %s: %s\n", source.c_str(),
                     fs::exists(source, ec) ? "cannot open it" : "no such file or folder");
        return false;
    }
    const fs::path base = fs::path(source).parent_path();
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string name;
        if (words >> name) paths->push_back(fs::path(name).is_absolute() ? name : (base / name).string());
    }
    if (paths->empty()) std::fprintf(stderr, "no frames listed in %s\n", source.c_str());
    return !paths->empty();
}

// A frame as NV12, its last column or row dropped to make the size even.
bool load_nv12(const std::string& path, tez_image* nv12)
{
    tez_image rgba{};
    if (!demo::load_rgba(path, &rgba)) return false;
    tez_image even = rgba;
    even.width &= ~1;
    even.height &= ~1;
    const tez_err err = even.width > 0 && even.height > 0 ? tez_image_convert_to_nv12(&even, nv12)
                                                          : tez_err_invalid_argument;
    if (err != tez_success)
        std::fprintf(stderr, "cannot convert %s (%d x %d) to NV12: %s\n", path.c_str(), rgba.width, rgba.height,
                     tez_err_to_string(err));
    tez_image_destroy(&rgba);
    return err == tez_success;
}

struct Taken {
    std::string file;
    tez_point offset;
    bool placed_by_overlap;
};

int fail(const char* what, tez_err err)
{
    std::fprintf(stderr, "%s failed: %s\n", what, tez_err_to_string(err));
    return 1;
}

int run_panorama(const demo::Args& args)
{
    Options o;
    if (!parse_options(args, &o)) return usage();
    std::vector<std::string> paths;
    if (!frame_paths(o.frames, &paths)) return 1;

    tez_config config{};
    tez_panorama_get_default_config(&config);
    config.gpu_requested = o.gpu ? 1 : 0;
    tez_panorama* pano = nullptr;
    if (tez_err err = tez_panorama_create(&config, &pano)) return fail("creating the panorama", err);
    struct Closer {
        tez_panorama* p;
        ~Closer() { tez_panorama_destroy(p); }
    } closer{pano};
    tez_panorama_parameters params{};
    tez_panorama_get_parameters(pano, &params);
    if (o.ratio) params.overlapping_ratio = o.ratio;
    params.direction = o.direction;
    if (tez_err err = tez_panorama_set_parameters(pano, &params)) {
        std::fprintf(stderr, "the overlap ratio must be from %d to %d percent\n", pano->min_overlapping_ratio,
                     pano->max_overlapping_ratio);
        return fail("setting the parameters", err);
    }

    std::vector<Taken> taken;
    int32_t direction = o.direction;
    for (size_t i = 0; i < paths.size(); ++i) {
        tez_image frame{};
        if (!load_nv12(paths[i], &frame)) return 1;
        const std::string name = fs::path(paths[i]).filename().string();
        tez_err err = tez_success;
        if (i == 0 || !o.detect) {
            err = tez_panorama_stitch_one_image(pano, &frame, nullptr);
            if (err == tez_success) taken.push_back({name, {0, 0}, i > 0});
        } else {
            tez_point offset{0, 0};
            const int32_t n = tez_panorama_detect_frame_to_stitch(pano, &frame, &offset, &direction);
            if (n < 0) err = tez_err(n);
            if (n > 0 && (err = tez_panorama_stitch_one_image(pano, &frame, &offset)) == tez_success)
                taken.push_back({name, offset, false});
        }
        tez_image_destroy(&frame);
        // The engine takes as many frames as its overlap ratio allows (10 at 70 %).
        if (err == tez_err_out_of_bound && !taken.empty()) {
            std::fprintf(stderr, "the capture is full after %zu frames; %s and later are left out\n", taken.size(),
                         name.c_str());
            break;
        }
        if (err != tez_success) {
            std::fprintf(stderr, "frame %s: ", paths[i].c_str());
            return fail(o.detect && i > 0 ? "detection or stitching" : "stitching", err);
        }
    }

    tez_image out{}, rgba{};
    if (tez_err err = tez_panorama_run(pano, &out)) return fail("composing the panorama", err);
    if (tez_err err = tez_image_convert_to_rgba(&out, &rgba)) return fail("converting the panorama", err);
    const bool saved = demo::save_png(o.out, rgba);
    tez_image_destroy(&rgba);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::printf("{\"output\": %s, \"width\": %d, \"height\": %d, \"path\": \"%s\", \"place\": \"%s\", "
                "\"direction\": \"%s\", \"frames_read\": %zu, \"taken\": [",
                demo::json_string(o.out).c_str(), out.width, out.height, o.gpu ? "gpu" : "cpu", o.detect ? "detect" : "overlap",
                kDirections[direction >= 0 && direction <= 4 ? direction : 0], paths.size());
    for (size_t k = 0; k < taken.size(); ++k)
        std::printf("%s{\"file\": %s, \"offset\": %s}", k ? ", " : "", demo::json_string(taken[k].file).c_str(),
                    k == 0                     ? "[0, 0]"
                    : taken[k].placed_by_overlap ? "\"by overlap\""
                                                 : ("[" + std::to_string(taken[k].offset.x) + ", " +
                                                    std::to_string(taken[k].offset.y) + "]")
                                                       .c_str());
    std::printf("]}\n");
    return 0;
}

}  // namespace

TEZ_DEMO_COMMAND("panorama",
                 "FRAMES OUT.png [--gpu] [--place detect|overlap] [--direction auto|right|left|down|up] "
                 "[--ratio PERCENT]",
                 run_panorama);
