// tez-demo convert: an image through another pixel format and back to RGBA.
#include <cstdio>
#include <cstring>

#include "demo.h"

namespace {

// The 4:2:0 formats need an even size, yuy2 an even width: drop a last
// column or row where the format asks for it. False (with the reason said)
// when nothing would be left.
bool crop_for(int format, const std::string& name, tez_image* rgba)
{
    // Width is the stricter test: every format except gray and rgba32 gets an even width, while an
    // even height is asked only for the three listed here.
    const bool even_w = format != tez_image_format_gray && format != tez_image_format_rgba32;
    const bool even_h = format == tez_image_format_nv12 || format == tez_image_format_nv21 ||
                        format == tez_image_format_yv12;
    // Clearing the lowest bit rounds down to even: 641 becomes 640 and 1 becomes 0, which the next
    // test rejects.
    const int w = even_w ? rgba->width & ~1 : rgba->width, h = even_h ? rgba->height & ~1 : rgba->height;
    if (w == 0 || h == 0) {
        std::fprintf(stderr, "%s needs %s, and the image is %d x %d pixels\n", name.c_str(),
                     even_h ? "at least 2 x 2 pixels (one chroma sample covers 2 x 2)"
                            : "at least 2 pixels in width (one chroma pair covers 2 pixels)",
                     rgba->width, rgba->height);
        return false;
    }
    // An image that already fits keeps its buffer, with no copy made.
    if (w == rgba->width && h == rgba->height) return true;
    tez_image cropped{};
    if (tez_image_create(&cropped, w, h, 0, tez_image_format_rgba32, 0) != tez_success) {
        std::fprintf(stderr, "no memory for %d x %d pixels\n", w, h);
        return false;
    }
    // Rows are copied one at a time because the two strides may differ. Taking w * 4 bytes from
    // each row leaves a dropped last column behind.
    for (int y = 0; y < h; ++y)
        std::memcpy(cropped.data + size_t(y) * cropped.stride, rgba->data + size_t(y) * rgba->stride, size_t(w) * 4);
    // The old pixels are released only after the copy, then the caller's record takes over the new
    // buffer. On the failures above, the record still holds the original, so the caller destroys
    // it in either case.
    tez_image_destroy(rgba);
    *rgba = cropped;
    return true;
}

int run_convert(const demo::Args& args)
{
    if (args.size() != 4 || args[2] != "--via") {
        std::fprintf(stderr, "usage: tez-demo convert IN OUT --via FORMAT\n");
        return 2;
    }
    const int format = demo::parse_format(args[3]);
    if (format < 0) {
        std::fprintf(stderr, "unknown format %s (nv12, nv21, yv12, gray, rgba32, yuy2)\n", args[3].c_str());
        return 2;
    }
    // The records start zeroed because the destroy calls at the end cover all three, even when a
    // conversion stopped before back was filled.
    tez_image rgba{}, via{}, back{};
    if (!demo::load_rgba(args[0], &rgba)) return 1;
    // The status stays at 1 until the PNG has been written.
    int status = 1;
    if (!crop_for(format, args[3], &rgba)) {
        tez_image_destroy(&rgba);
        return 1;
    }
    tez_err err = tez_image_convert(&rgba, &via, format);
    // The way back runs only if the first conversion succeeded, so err keeps the first failure.
    if (err == tez_success) err = tez_image_convert_to_rgba(&via, &back);
    if (err != tez_success) {
        std::fprintf(stderr, "conversion failed: %s\n", tez_err_to_string(err));
    } else if (!demo::save_png(args[1], back)) {
        std::fprintf(stderr, "cannot write %s\n", args[1].c_str());
    } else {
        std::printf("%s: %dx%d via %s\n", args[1].c_str(), back.width, back.height, args[3].c_str());
        status = 0;
    }
    tez_image_destroy(&rgba);
    tez_image_destroy(&via);
    tez_image_destroy(&back);
    return status;
}

}  // namespace

TEZ_DEMO_COMMAND("convert", "IN OUT --via FORMAT   (nv12, nv21, yv12, gray, rgba32, yuy2)", run_convert);
