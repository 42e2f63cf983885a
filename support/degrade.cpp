// Shrinking and degradations of face images (see degrade.h).
#include "support/degrade.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace ffd_train {

namespace {

// Rounds to nearest before clipping, so 254.5 gives 255 and -3.2 gives 0.
uint8_t to_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Weights of the source pixels that output pixel i covers along one axis.
struct Span {
    // Source index that w[0] applies to; the later weights belong to the pixels that follow it.
    int first;
    std::vector<double> w;
};

// Output pixel i covers the source from i / factor to (i + 1) / factor, and each source pixel
// weighs as much as its overlap. Going from 5 pixels to 2, pixel 0 covers 0 to 2.5 and gets
// weights 0.4, 0.4, 0.2; pixel 1 starts at source pixel 2 with 0.2, 0.4, 0.4.
std::vector<Span> area_spans(int n_in, int n_out, double factor)
{
    std::vector<Span> out(n_out);
    for (int i = 0; i < n_out; ++i) {
        double a = i / factor, b = std::min((i + 1) / factor, double(n_in));
        Span s;
        s.first = int(std::floor(a));
        for (int k = s.first; k < b && k < n_in; ++k) {
            double lo = std::max(a, double(k)), hi = std::min(b, double(k + 1));
            if (hi > lo) s.w.push_back(hi - lo);
        }
        double sum = 0;
        for (double v : s.w) sum += v;
        // With a sum of 1, flat areas keep their level even where the last span is cut at the
        // border.
        for (double& v : s.w) v /= sum;
        out[i] = s;
    }
    return out;
}

// Coordinates name pixel centres, so the half pixel is added before scaling and removed after: 10
// at factor 0.5 becomes 4.75, not 5.
Point2 scale_point(Point2 p, double f) { return {(p.x + 0.5) * f - 0.5, (p.y + 0.5) * f - 0.5}; }

struct JpegError {
    // Has to stay the first member, because jpeg_fail casts the library's pointer to it back to
    // the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a replacement must not return, so this jumps back to
// the setjmp of the running phase.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

}  // namespace

std::string Degradation::describe() const
{
    std::string s;
    // Joins the names of the steps that are set, for example "blur+jpeg".
    auto add = [&s](bool on, const char* name) {
        if (on) s += (s.empty() ? "" : "+") + std::string(name);
    };
    add(side_light, "side light");
    add(gamma, "gamma");
    add(contrast, "contrast");
    add(scan, "scan");
    add(blur, "blur");
    add(noise, "noise");
    add(jpeg, "jpeg");
    return s.empty() ? "clean" : s;
}

void shrink(const Gray& in, double factor, Gray* out, FaceSample* s)
{
    const int W = std::max(1, int(std::lround(in.width * factor))), H = std::max(1, int(std::lround(in.height * factor)));
    // The factors are taken again from the rounded size, so the spans cover the source exactly and
    // the points follow the pixels. 101 pixels at 0.5 become 51, a true factor of about 0.505.
    const double fx = double(W) / in.width, fy = double(H) / in.height;
    std::vector<Span> xs = area_spans(in.width, W, fx), ys = area_spans(in.height, H, fy);
    // Rows are shrunk first and columns second. The intermediate stays in double, so rounding to
    // bytes happens only once.
    std::vector<double> rows(size_t(W) * in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0;
            const Span& sp = xs[x];
            for (size_t k = 0; k < sp.w.size(); ++k) v += sp.w[k] * in.pixels[size_t(y) * in.width + sp.first + k];
            rows[size_t(y) * W + x] = v;
        }
    Gray g;
    g.width = W;
    g.height = H;
    g.pixels.resize(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0;
            const Span& sp = ys[y];
            for (size_t k = 0; k < sp.w.size(); ++k) v += sp.w[k] * rows[size_t(sp.first + k) * W + x];
            g.pixels[size_t(y) * W + x] = to_byte(v);
        }
    *out = std::move(g);
    for (Point2* p : {&s->eye_left, &s->eye_right, &s->mouth_left, &s->mouth_right}) {
        Point2 q = scale_point(*p, fx);
        p->x = q.x;
        p->y = scale_point(*p, fy).y;
    }
}

// Widens the image by m pixels on every side by repeating its border pixels, and moves the face
// points by m so they stay on the same features.
void pad_edges(Gray* image, FaceSample* s, int m)
{
    Gray g;
    g.width = image->width + 2 * m;
    g.height = image->height + 2 * m;
    g.pixels.resize(size_t(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
        int sy = std::clamp(y - m, 0, image->height - 1);
        for (int x = 0; x < g.width; ++x) {
            int sx = std::clamp(x - m, 0, image->width - 1);
            g.pixels[size_t(y) * g.width + x] = image->pixels[size_t(sy) * image->width + sx];
        }
    }
    *image = std::move(g);
    for (Point2* p : {&s->eye_left, &s->eye_right, &s->mouth_left, &s->mouth_right}) {
        p->x += m;
        p->y += m;
    }
}

void apply_side_light(Gray* image, double cx, double width, double strength)
{
    // Light falls off across the face: one side keeps its level, the other
    // darkens towards (1 - |strength|), with a soft terminator at the centre.
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // t runs from -1 on the left to 1 on the right. With strength 0.6 the gain falls from
            // 1 at the far left through 0.7 at cx to 0.4 at the far right; -0.6 mirrors this.
            double t = std::tanh((x - cx) / (0.25 * width));
            double gain = strength > 0 ? 1 - strength * (0.5 + 0.5 * t) : 1 + strength * (0.5 - 0.5 * t);
            uint8_t& v = image->pixels[size_t(y) * image->width + x];
            v = to_byte(v * gain);
        }
}

void gaussian_blur(Gray* image, double sigma)
{
    // Leaves the image alone and keeps the division by sigma squared below from meeting zero.
    if (sigma <= 0) return;
    // Three sigmas hold nearly all of the curve: sigma 0.6 gives r = 2, a kernel of 5 weights.
    // Dividing by their sum keeps the brightness.
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= sum;
    const int W = image->width, H = image->height;
    std::vector<double> tmp(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int i = -r; i <= r; ++i) v += k[i + r] * image->pixels[size_t(y) * W + std::clamp(x + i, 0, W - 1)];
            tmp[size_t(y) * W + x] = v;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int i = -r; i <= r; ++i) v += k[i + r] * tmp[size_t(std::clamp(y + i, 0, H - 1)) * W + x];
            image->pixels[size_t(y) * W + x] = to_byte(v);
        }
}

void jpeg_round_trip(Gray* image, int quality)
{
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    {
        jpeg_compress_struct c;
        JpegError err;
        c.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = jpeg_fail;
        // A second return from setjmp means the library failed. Compression only reads the image,
        // so its pixels are still the originals.
        if (setjmp(err.jump)) {
            jpeg_destroy_compress(&c);
            std::free(buf);
            return;
        }
        jpeg_create_compress(&c);
        jpeg_mem_dest(&c, &buf, &size);
        c.image_width = JDIMENSION(image->width);
        c.image_height = JDIMENSION(image->height);
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
        jpeg_start_compress(&c, TRUE);
        for (int y = 0; y < image->height; ++y) {
            JSAMPROW row = image->pixels.data() + size_t(y) * image->width;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
    }
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::free(buf);
        return;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buf, size);
    jpeg_read_header(&d, TRUE);
    // Set after the header is read, since reading it fills in the default output colour space.
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    for (int y = 0; y < image->height && d.output_scanline < d.output_height; ++y) {
        JSAMPROW row = image->pixels.data() + size_t(y) * image->width;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // jpeg_mem_dest allocated this buffer and leaves it to the caller. The decompressor reads from
    // it, so it is released last.
    std::free(buf);
}

// Applies a random mix of degradations in place, in the order light, tone, blur, noise, JPEG, and
// returns which ones were drawn.
Degradation degrade(Gray* g, double cx, double cy, double eye_distance, std::mt19937& rng)
{
    (void)cy;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto chance = [&](double p) { return u(rng) < p; };
    auto in = [&](double lo, double hi) { return lo + (hi - lo) * u(rng); };
    Degradation d;
    // Draws are taken in a fixed order whether or not a step applies.
    const bool light = chance(0.25), gam = chance(0.4), con = chance(0.4), scan = chance(0.15), blur = chance(0.5),
               noise = chance(0.5), jpeg = chance(0.5);
    const double light_s = in(0.35, 0.8) * (chance(0.5) ? 1 : -1), gamma = std::exp(in(-0.5, 0.5)),
                 contrast = in(0.4, 0.9), scan_lo = in(15, 60), scan_hi = in(180, 235), blur_s = in(0.3, 1.1),
                 noise_s = in(2, 9), quality = in(20, 85);
    if (light) {
        d.side_light = true;
        // The sign of light_s picks the darkened side, and the fall-off is scaled to the face by
        // the eye distance.
        apply_side_light(g, cx, 2.5 * eye_distance, light_s);
    }
    if (gam || con || scan) {
        // The mean is taken after the side light but before gamma, and the contrast step pulls
        // values towards it.
        double mean = 0;
        for (uint8_t v : g->pixels) mean += v;
        mean /= double(g->pixels.size());
        for (uint8_t& v : g->pixels) {
            double x = v;
            if (gam) x = 255 * std::pow(x / 255, gamma);
            if (con) x = mean + contrast * (x - mean);
            // Squeezes the full range into scan_lo to scan_hi: with 30 and 200, black becomes 30,
            // 51 becomes 64 and white becomes 200.
            if (scan) x = scan_lo + (scan_hi - scan_lo) * x / 255;
            v = to_byte(x);
        }
        d.gamma = gam;
        d.contrast = con;
        d.scan = scan;
    }
    // A scan always brings a slight blur, and below some noise, with fixed strengths when those
    // steps were not drawn themselves. The flags record only the steps' own draws.
    if (blur || scan) {
        d.blur = blur;
        gaussian_blur(g, blur ? blur_s : 0.6);
    }
    if (noise || scan) {
        d.noise = noise;
        std::normal_distribution<double> n(0.0, noise ? noise_s : 3.0);
        for (uint8_t& v : g->pixels) v = to_byte(v + n(rng));
    }
    if (jpeg) {
        d.jpeg = true;
        jpeg_round_trip(g, int(quality));
    }
    return d;
}

}  // namespace ffd_train
