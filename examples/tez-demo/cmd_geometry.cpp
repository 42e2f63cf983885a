// tez-demo resize / rotate / warp: the resamplers, the eighth-turn rotation
// and the two-point warp on a gray image, each written as PNG.
#include <cstdio>
#include <cstdlib>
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

bool parse_int(const std::string& text, int* out)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < -1000000 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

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

int run_resize(const demo::Args& args)
{
    int w = 0, h = 0;
    const bool bilinear = args.size() == 5 && args[4] == "--bilinear";
    if ((args.size() != 4 && !bilinear) || !parse_int(args[2], &w) || !parse_int(args[3], &h) || !output_size_ok(w, h, 1)) {
        std::fprintf(stderr, "usage: tez-demo resize IN OUT W H [--bilinear]\n");
        return 2;
    }
    tez_image in{};
    if (!demo::load_gray(args[0], &in)) {
        std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
        return 1;
    }
    GrayOut out(w, h);
    auto resize = bilinear ? resize_grayimage_bi : resize_grayimage_nn;
    tez_err err = resize(out.pixels.data(), w, h, w, in.data, in.width, in.height, in.stride);
    return finish(err, bilinear ? "resize (bilinear)" : "resize (nearest)", &in, out, args[1]);
}

int run_rotate(const demo::Args& args)
{
    int angle = 0;
    if (args.size() != 3 || !parse_int(args[2], &angle)) {
        std::fprintf(stderr, "usage: tez-demo rotate IN OUT ANGLE   (0, +-45, +-90, +-180)\n");
        return 2;
    }
    tez_image in{};
    if (!demo::load_gray(args[0], &in)) {
        std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
        return 1;
    }
    // Quarter turns swap the sides; half turns and 45 degrees keep them.
    const bool quarter = angle == 90 || angle == -90;
    GrayOut out(quarter ? in.height : in.width, quarter ? in.width : in.height);
    tez_err err = rotate_grayimage_eighth(out.pixels.data(), out.image.width, out.image.height, in.data, in.width,
                                          in.height, in.stride, angle);
    return finish(err, "rotate", &in, out, args[1]);
}

int run_warp(const demo::Args& args)
{
    int v[6];
    bool ok = args.size() == 8;
    for (int k = 0; ok && k < 6; ++k) ok = parse_int(args[2 + k], &v[k]);
    if (!ok || !output_size_ok(v[4], v[5], 2)) {
        std::fprintf(stderr, "usage: tez-demo warp IN OUT X1 Y1 X2 Y2 W H\n");
        return 2;
    }
    tez_image in{};
    if (!demo::load_gray(args[0], &in)) {
        std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
        return 1;
    }
    // The two points (say the eyes) land at 30 % and 70 % of the width, 40 %
    // down, as a face normaliser places them.
    const int w = v[4], h = v[5];
    GrayOut out(w, h);
    tez_err err = tez_image_warp_by_2points(&in, v[0], v[1], v[2], v[3], &out.image, w * 3 / 10, h * 4 / 10,
                                            w * 7 / 10, h * 4 / 10);
    return finish(err, "warp", &in, out, args[1]);
}

}  // namespace

TEZ_DEMO_COMMAND("resize", "IN OUT W H [--bilinear]", run_resize);
TEZ_DEMO_COMMAND("rotate", "IN OUT ANGLE", run_rotate);
TEZ_DEMO_COMMAND("warp", "IN OUT X1 Y1 X2 Y2 W H", run_warp);
