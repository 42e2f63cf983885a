// tez-demo skin: smooth the skin of a portrait, as RGBA32 or through NV12;
// optionally write where and how much the pixels changed (x8, gray).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "demo.h"

namespace {

// Per pixel the largest channel change, amplified so faint smoothing shows
// (over the result's size, which NV12 may have made one smaller).
bool save_changes(const std::string& path, const tez_image& before, const tez_image& after)
{
    std::vector<uint8_t> map(size_t(after.width) * after.height);
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x) {
            const uint8_t* a = before.data + size_t(y) * before.stride + 4 * size_t(x);
            const uint8_t* b = after.data + size_t(y) * after.stride + 4 * size_t(x);
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a[c] - b[c]));
            map[size_t(y) * after.width + x] = uint8_t(std::min(255, most * 8));
        }
    const tez_image gray{map.data(), uint32_t(map.size()), after.width, after.height, tez_image_format_gray,
                         after.width, 0};
    return demo::save_png(path, gray);
}

// Smooths `rgba` as `format` (rgba32 or nv12) into `out` (RGBA32).
tez_err smooth(tez_skin_smoothing* engine, const tez_image& rgba, int format, tez_image* out)
{
    tez_image input{}, result{};
    tez_err err = tez_success;
    if (format == tez_image_format_nv12) {
        tez_image even = rgba;  // 4:2:0 wants an even size: leave out a last column or row
        even.width &= ~1;
        even.height &= ~1;
        err = tez_image_convert_to_nv12(&even, &input);
    } else {
        err = tez_image_clone(&rgba, &input);
    }
    if (err == tez_success) err = tez_image_create(&result, input.width, input.height, input.stride, input.format, 0);
    if (err == tez_success) err = tez_skin_smoothing_run(engine, &input, 0, nullptr, &result);
    if (err == tez_success) err = tez_image_convert_to_rgba(&result, out);
    tez_image_destroy(&input);
    tez_image_destroy(&result);
    return err;
}

int run_skin(const demo::Args& args)
{
    if (args.size() < 2 || args.size() > 5) {
        std::fprintf(stderr, "usage: tez-demo skin IMAGE OUT.png [STRENGTH [rgba32|nv12 [CHANGES.png]]]\n");
        return 2;
    }
    int strength = 5;
    if (args.size() > 2 && !demo::parse_int(args[2], "STRENGTH", 0, 10, &strength)) return 2;
    const int format = args.size() > 3 ? demo::parse_format(args[3]) : tez_image_format_rgba32;
    if (format != tez_image_format_rgba32 && format != tez_image_format_nv12) {
        std::fprintf(stderr, "format must be rgba32 or nv12\n");
        return 2;
    }
    tez_image rgba{}, out{};
    if (!demo::load_rgba(args[0], &rgba)) return 1;
    int status = 1;
    tez_skin_smoothing* engine = nullptr;
    const tez_skin_smoothing_parameters params{strength};
    tez_err err = tez_skin_smoothing_create(nullptr, &engine);
    if (err == tez_success) err = tez_skin_smoothing_set_parameters(engine, &params);
    if (err == tez_success) err = smooth(engine, rgba, format, &out);
    if (err != tez_success) {
        std::fprintf(stderr, "skin smoothing failed: %s\n", tez_err_to_string(err));
    } else if (!demo::save_png(args[1], out) || (args.size() > 4 && !save_changes(args[4], rgba, out))) {
        std::fprintf(stderr, "cannot write the output\n");
    } else {
        std::printf("%s: %dx%d, strength %d, as %s\n", args[1].c_str(), out.width, out.height, strength,
                    format == tez_image_format_nv12 ? "nv12" : "rgba32");
        status = 0;
    }
    tez_skin_smoothing_destroy(engine);
    tez_image_destroy(&rgba);
    tez_image_destroy(&out);
    return status;
}

}  // namespace

TEZ_DEMO_COMMAND("skin", "IMAGE OUT.png [STRENGTH [rgba32|nv12 [CHANGES.png]]]", run_skin);
