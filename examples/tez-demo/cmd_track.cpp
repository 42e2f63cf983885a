// tez-demo track: follows one rectangle through a folder of frames, prints
// the box per frame and, with OUTDIR, writes each frame with the box drawn.
// With a groundtruth_rect.txt ("x y w h" per frame) in DIR, or in the folder
// above when DIR holds the frames, it also prints the mean overlap with it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo.h"

namespace {

namespace fs = std::filesystem;

// Uses stat, which follows symbolic links, so a link to a folder counts as one; a path that does
// not exist gives false.
bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Turns each "x y w h" line into edges, so "10,20,30,40" becomes {10, 20, 40, 60}. Numbers may be
// parted by spaces, tabs or commas. Reading stops at the first entry that does not give four
// numbers, and a file that cannot be opened gives an empty list, which run_track takes as having
// no truth to compare with.
std::vector<tez_rect> read_truth(const std::string& path)
{
    std::vector<tez_rect> truth;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return truth;
    int x, y, w, h;
    while (std::fscanf(f, "%d%*[ \t,]%d%*[ \t,]%d%*[ \t,]%d", &x, &y, &w, &h) == 4) truth.push_back({x, y, x + w, y + h});
    std::fclose(f);
    return truth;
}

// Intersection area divided by union area, from 0 to 1. For {0, 0, 10, 10} and {5, 0, 15, 10} the
// shared part is 5 x 10 = 50, the union 100 + 100 - 50 = 150, and the result 0.333.
double overlap(const tez_rect& a, const tez_rect& b)
{
    const int l = std::max(a.left, b.left), r = std::min(a.right, b.right);
    const int t = std::max(a.top, b.top), bo = std::min(a.bottom, b.bottom);
    // Boxes that are apart or only touch end here, so the union below is above zero whenever the
    // division is reached.
    if (r <= l || bo <= t) return 0.0;
    // One factor is made double before multiplying, because the product of two large int sides
    // could overflow.
    const double inter = double(r - l) * (bo - t);
    return inter / (double(a.right - a.left) * (a.bottom - a.top) + double(b.right - b.left) * (b.bottom - b.top) - inter);
}

// A two-pixel outline, red when tracked and grey when lost.
void draw_box(tez_image& rgba, const tez_rect& r, bool tracked)
{
    const uint8_t colour[4] = {uint8_t(tracked ? 255 : 128), uint8_t(tracked ? 0 : 128), uint8_t(tracked ? 0 : 128),
                               255};
    // Clips pixel by pixel, so a box reaching past the frame still shows the part of its outline
    // that lies inside.
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= rgba.width || y >= rgba.height) return;
        uint8_t* p = rgba.data + size_t(y) * rgba.stride + size_t(x) * 4;
        for (int k = 0; k < 4; ++k) p[k] = colour[k];
    };
    // Right and bottom are exclusive edges, hence the extra 1: a box from left 10 to right 20
    // colours columns 10, 11, 18 and 19.
    for (int t = 0; t < 2; ++t) {
        for (int x = r.left; x < r.right; ++x) {
            put(x, r.top + t);
            put(x, r.bottom - 1 - t);
        }
        for (int y = r.top; y < r.bottom; ++y) {
            put(r.left + t, y);
            put(r.right - 1 - t, y);
        }
    }
}

// The first frame only starts the tracker with the given rectangle; each later frame is run
// through it in name order. Returns 2 for bad arguments and 1 when frames, tracker or a tracking
// step fail.
int run_track(const demo::Args& args)
{
    if (args.size() < 5 || args.size() > 6) {
        std::fprintf(stderr, "usage: tez-demo track DIR X Y W H [OUTDIR]\n");
        return 2;
    }
    std::string dir = args[0];
    std::string truth_path = dir + "/groundtruth_rect.txt";
    // truth_path was built before dir changes, so it still points at the folder above "img".
    if (is_dir(dir + "/img")) {
        dir += "/img";
    } else if (!fs::exists(truth_path)) {
        // DIR may be the sequence's frame folder, with the truth one level up.
        fs::path frames(dir);
        // A trailing slash leaves the path without a file name: "seq/img/" first becomes
        // "seq/img", so that the parent taken next is "seq" and not "seq/img" again.
        if (!frames.has_filename()) frames = frames.parent_path();
        truth_path = (frames.parent_path() / "groundtruth_rect.txt").string();
    }
    int x = 0, y = 0, w = 0, h = 0;
    // Position and size are each held to half the int range so that x + w and y + h below cannot
    // overflow.
    if (!demo::parse_int(args[1], "X", INT32_MIN / 2, INT32_MAX / 2, &x) ||
        !demo::parse_int(args[2], "Y", INT32_MIN / 2, INT32_MAX / 2, &y) ||
        !demo::parse_int(args[3], "W", 1, INT32_MAX / 2, &w) || !demo::parse_int(args[4], "H", 1, INT32_MAX / 2, &h))
        return 2;
    const std::string outdir = args.size() > 5 ? args[5] : "";
    if (!outdir.empty()) fs::create_directories(outdir);

    const std::vector<std::string> files = demo::image_files(dir);
    if (files.empty()) {
        std::fprintf(stderr, "no PNG, JPEG or PGM frames in %s\n", dir.c_str());
        return 1;
    }
    // Truth is matched to frames by index alone: entry 0 belongs to the first file in name order,
    // so a missing frame shifts all later pairs.
    const std::vector<tez_rect> truth = read_truth(truth_path);

    tez_object_tracking* ot = nullptr;
    if (tez_err err = tez_object_tracking_create(nullptr, &ot)) {
        std::fprintf(stderr, "cannot create object tracking: %s\n", tez_err_to_string(err));
        return 1;
    }
    const tez_rect start{x, y, x + w, y + h};
    double overlap_sum = 0.0;
    int overlap_frames = 0, above = 0, status = 0;
    // Failures set status instead of returning, so the images of the failing frame and the tracker
    // are still released.
    for (size_t i = 0; i < files.size() && status == 0; ++i) {
        // Both start zeroed because the destroy calls at the end of the loop also run when loading
        // or converting failed.
        tez_image rgba{}, nv12{};
        if (!demo::load_rgba(files[i], &rgba)) {
            status = 1;
        } else if (tez_image_convert_to_nv12(&rgba, &nv12) != tez_success) {
            std::fprintf(stderr, "cannot convert %s (%d x %d) to NV12, which needs an even width and height\n",
                         files[i].c_str(), rgba.width, rgba.height);
            status = 1;
        } else if (i == 0) {
            // The tracker clips a box reaching past the frame; this is the box it follows.
            const tez_rect box{std::max(start.left, 0), std::max(start.top, 0), std::min(start.right, nv12.width),
                               std::min(start.bottom, nv12.height)};
            if (tez_object_tracking_add_object(ot, &nv12, &start) != tez_success) {
                std::fprintf(stderr, "the rectangle %d %d %d %d (x y w h) lies outside the first frame (%d x %d)\n",
                             x, y, w, h, nv12.width, nv12.height);
                status = 1;
            } else {
                std::printf("%s %d %d %d %d start", fs::path(files[i]).filename().c_str(), box.left, box.top,
                            box.right - box.left, box.bottom - box.top);
                if (box.left != start.left || box.top != start.top || box.right != start.right ||
                    box.bottom != start.bottom)
                    std::printf(" (clipped from %d %d %d %d)", x, y, w, h);
                std::printf("\n");
                if (!outdir.empty()) draw_box(rgba, box, true);
            }
        } else {
            tez_object_tracking_result r{};
            const int32_t n = tez_object_tracking_run(ot, &nv12, &r, 1);
            // One object was added, so exactly one result is expected; any other count ends the
            // run.
            if (n != 1) {
                std::fprintf(stderr, "%s: run failed (%d)\n", files[i].c_str(), n);
                status = 1;
            } else {
                std::printf("%s %d %d %d %d %s\n", fs::path(files[i]).filename().c_str(), r.rect.left, r.rect.top,
                            r.rect.right - r.rect.left, r.rect.bottom - r.rect.top, r.tracked ? "tracked" : "lost");
                // The truth list may be shorter than the sequence. Frame 0 is left out because its
                // box was given, not tracked, while frames reported as lost do count, with the box
                // the tracker returned.
                if (i < truth.size()) {
                    const double o = overlap(r.rect, truth[i]);
                    overlap_sum += o;
                    above += o > 0.5;
                    ++overlap_frames;
                }
                if (!outdir.empty()) draw_box(rgba, r.rect, r.tracked != 0);
            }
        }
        // Drawing changed only the RGBA copy, after the tracker had seen the NV12 one. A PNG that
        // cannot be written is reported but does not stop the tracking.
        if (status == 0 && !outdir.empty()) {
            const std::string out = outdir + "/" + fs::path(files[i]).stem().string() + ".png";
            if (!demo::save_png(out, rgba)) std::fprintf(stderr, "cannot write %s\n", out.c_str());
        }
        tez_image_destroy(&rgba);
        tez_image_destroy(&nv12);
    }
    tez_object_tracking_destroy(ot);
    // Without truth, or with a single frame, nothing was summed, and the check avoids dividing by
    // zero.
    if (overlap_frames > 0)
        std::printf("overlap with %s over %d frames: mean %.3f, above 0.5 on %.1f%%\n", truth_path.c_str(),
                    overlap_frames, overlap_sum / overlap_frames, 100.0 * above / overlap_frames);
    return status;
}

}  // namespace

// Runs during static initialization, which puts the command in the table that main searches.
TEZ_DEMO_COMMAND("track", "DIR X Y W H [OUTDIR]", run_track);
