// tez-demo resize / rotate / warp: the resamplers, the eighth-turn rotation
// and the two-point warp on a gray image, each written as PNG.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "demo.h"

namespace {

// A packed gray plane and a record over it for save_png.
struct GrayOut {
    std::vector<uint8_t> pixels;
    tez_image image{};
    GrayOut(int w, int h) : pixels(size_t(w) * h, 0)
    {
        image = {pixels.data(), static_cast<uint32_t>(pixels.size()), w, h, tez_image_format_gray, w, 0};
    }
};

// Output sizes from `least` up, at most 2^26 pixels: the plane is one block
// whose size the image record holds in 32 bits.
bool output_size_ok(int w, int h, int least)
{
    return w >= least && h >= least && int64_t(w) * h <= (int64_t(1) << 26);
}

int finish(tez_err err, const char* what, tez_image* in, const GrayOut& out, const std::string& path)
{
    tez_image_destroy(in);
    if (err != tez_success) {
        std::fprintf(stderr, "%s failed: %s\n", what, tez_err_to_string(err));
        return 1;
    }
    if (!demo::save_png(path, out.image)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %dx%d -> %s\n", what, out.image.width, out.image.height, path.c_str());
    return 0;
}

// W and H of an output: each at least `least`, 2^26 pixels at most.
bool parse_output_size(const std::string& w_text, const std::string& h_text, int least, int* w, int* h)
{
    if (!demo::parse_int(w_text, "W", least, 1 << 26, w) || !demo::parse_int(h_text, "H", least, 1 << 26, h))
        return false;
    if (output_size_ok(*w, *h, least)) return true;
    std::fprintf(stderr, "W x H must be at most 2^26 pixels, not %d x %d\n", *w, *h);
    return false;
}

int run_resize(const demo::Args& args)
{
    int w = 0, h = 0;
    const bool bilinear = args.size() == 5 && args[4] == "--bilinear";
    if (args.size() != 4 && !bilinear) {
        std::fprintf(stderr, "usage: tez-demo resize IN OUT W H [--bilinear]\n");
        return 2;
    }
    if (!parse_output_size(args[2], args[3], 1, &w, &h)) return 2;
    tez_image in{};
    if (!demo::load_gray(args[0], &in)) return 1;
    GrayOut out(w, h);
    auto resize = bilinear ? resize_grayimage_bi : resize_grayimage_nn;
    tez_err err = resize(out.pixels.data(), w, h, w, in.data, in.width, in.height, in.stride);
    return finish(err, bilinear ? "resize (bilinear)" : "resize (nearest)", &in, out, args[1]);
}

int run_rotate(const demo::Args& args)
{
    static const int kAngles[] = {0, 45, -45, 90, -90, 180, -180};
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tez-demo rotate IN OUT ANGLE   (0, 45, -45, 90, -90, 180 or -180)\n");
        return 2;
    }
    int angle = 0;
    bool allowed = demo::parse_int(args[2], "ANGLE", -180, 180, &angle);
    allowed = allowed && std::find(std::begin(kAngles), std::end(kAngles), angle) != std::end(kAngles);
    if (!allowed) {
        std::fprintf(stderr, "ANGLE must be one of 0, 45, -45, 90, -90, 180, -180 (degrees), not '%s'\n",
                     args[2].c_str());
        return 2;
    }
    tez_image in{};
    if (!demo::load_gray(args[0], &in)) return 1;
    // Quarter turns swap the sides; half turns and 45 degrees keep them.
    const bool quarter = angle == 90 || angle == -90;
    GrayOut out(quarter ? in.height : in.width, quarter ? in.width : in.height);
    tez_err err = rotate_grayimage_eighth(out.pixels.data(), out.image.width, out.image.height, in.data, in.width,
                                          in.height, in.stride, angle);
    return finish(err, "rotate", &in, out, args[1]);
}

int run_warp(const demo::Args& args)
{
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: tez-demo warp IN OUT X1 Y1 X2 Y2 W H\n");
        return 2;
    }
    static const char* names[4] = {"X1", "Y1", "X2", "Y2"};
    int v[4], w = 0, h = 0;
    for (int k = 0; k < 4; ++k)
        if (!demo::parse_int(args[2 + k], names[k], -1000000, 1000000, &v[k])) return 2;
    if (!parse_output_size(args[6], args[7], 2, &w, &h)) return 2;
    tez_image in{};
    if (!demo::load_gray(args[0], &in)) return 1;
    // The two points (say the eyes) land at 30 % and 70 % of the width, 40 %
    // down, as a face normaliser places them.
    GrayOut out(w, h);
    tez_err err = tez_image_warp_by_2points(&in, v[0], v[1], v[2], v[3], &out.image, w * 3 / 10, h * 4 / 10,
                                            w * 7 / 10, h * 4 / 10);
    return finish(err, "warp", &in, out, args[1]);
}

}  // namespace

TEZ_DEMO_COMMAND("resize", "IN OUT W H [--bilinear]", run_resize);
TEZ_DEMO_COMMAND("rotate", "IN OUT ANGLE   (0, 45, -45, 90, -90, 180 or -180)", run_rotate);
TEZ_DEMO_COMMAND("warp", "IN OUT X1 Y1 X2 Y2 W H", run_warp);
