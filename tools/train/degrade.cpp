/*
 * Damages gray images in steps that each change a float Plane in place. to_plane starts the chain
 * and to_gray ends it; in between, values may leave 0..255, and steps that cannot take such values
 * clamp their own input. degrade_random picks the steps and their parameters from the generator
 * first and then applies them in a fixed order: light, gamma, contrast, blur, low resolution,
 * noise, JPEG. Noise alone draws from the generator while it runs.
 */
#include "degrade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/face_geometry.h"

namespace train {

Plane to_plane(const GrayImage& im) {
    Plane p;
    p.width = im.width;
    p.height = im.height;
    p.v.assign(im.pixels.begin(), im.pixels.end());
    return p;
}

GrayImage to_gray(const Plane& p) {
    GrayImage im;
    im.width = p.width;
    im.height = p.height;
    im.pixels.resize(p.v.size());
    // Clamping has to come before the cast, as converting an out-of-range float to uint8_t is
    // undefined. 260 becomes 255 and -3.2 becomes 0.
    for (size_t i = 0; i < p.v.size(); ++i)
        im.pixels[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::round(p.v[i]))));
    return im;
}

// Blurs along rows into `tmp`, then along columns back into `p`: a Gaussian is separable, so two
// 1-D passes equal the 2-D filter at far less cost. Coordinates past the border repeat the edge
// pixel.
void gaussian_blur(Plane& p, double sigma) {
    if (sigma <= 0.05) return;
    // The kernel reaches three sigmas each way: sigma 1.4 gives r = 5 and 11 weights.
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> k(2 * r + 1);
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    // The weights must sum to 1, or flat areas would change brightness.
    for (float& v : k) v /= sum;
    std::vector<float> tmp(p.v.size());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[i + r] * p.at(std::min(p.width - 1, std::max(0, x + i)), y);
            tmp[static_cast<size_t>(y) * p.width + x] = s;
        }
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * tmp[static_cast<size_t>(std::min(p.height - 1, std::max(0, y + i))) * p.width + x];
            p.at(x, y) = s;
        }
}

void shrink_enlarge(Plane& p, double factor) {
    if (factor <= 1.01) return;
    // At least 2 each way, because the enlargement always reads a pixel and its right and lower
    // neighbours.
    const int sw = std::max(2, static_cast<int>(p.width / factor + 0.5));
    const int sh = std::max(2, static_cast<int>(p.height / factor + 0.5));
    Plane s;
    s.width = sw;
    s.height = sh;
    s.v.assign(static_cast<size_t>(sw) * sh, 0);
    // Recomputed from the rounded size, so it differs from `factor`: 32 pixels at 1.5 shrink to
    // 21, a true ratio of 1.524.
    const double fx = static_cast<double>(p.width) / sw, fy = static_cast<double>(p.height) / sh;
    // Area average over each small pixel's footprint (whole source pixels).
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            // With that ratio, small pixel 0 covers source column 0 and small pixel 1 covers
            // columns 1 and 2. The max keeps every footprint at least one pixel wide.
            const int x0 = static_cast<int>(x * fx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * fx));
            const int y0 = static_cast<int>(y * fy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * fy));
            double sum = 0;
            int n = 0;
            for (int v = y0; v < std::min(y1, p.height); ++v)
                for (int u = x0; u < std::min(x1, p.width); ++u) sum += p.at(u, v), ++n;
            s.at(x, y) = static_cast<float>(n ? sum / n : 0);
        }
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // The half-pixel shifts line up pixel centres; without them the picture would drift
            // sideways. Column 0 maps to about -0.17 and is clamped to 0.
            const double sx = std::min(sw - 1.0, std::max(0.0, (x + 0.5) / fx - 0.5));
            const double sy = std::min(sh - 1.0, std::max(0.0, (y + 0.5) / fy - 0.5));
            // Capped so that ix + 1 exists. At the far edge ix is sw - 2 and ax is 1, which picks
            // the last pixel exactly.
            const int ix = std::min(sw - 2, static_cast<int>(sx)), iy = std::min(sh - 2, static_cast<int>(sy));
            const double ax = sx - ix, ay = sy - iy;
            p.at(x, y) = static_cast<float>((1 - ay) * ((1 - ax) * s.at(ix, iy) + ax * s.at(ix + 1, iy)) +
                                            ay * ((1 - ax) * s.at(ix, iy + 1) + ax * s.at(ix + 1, iy + 1)));
        }
}

void add_noise(Plane& p, double sigma, double grain, std::mt19937_64& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    Plane noise;
    noise.width = p.width;
    noise.height = p.height;
    noise.v.resize(p.v.size());
    for (float& v : noise.v) v = n(rng);
    if (grain > 0.05) {
        // The threshold above equals gaussian_blur's own, so the gain below is applied only when a
        // blur took place. The floor of 0.3 is there because the formula fails for narrow kernels,
        // which hardly weaken the noise: at 0.3 the gain is about 1.06, and it would fall below 1
        // for smaller grain.
        gaussian_blur(noise, grain);
        // Blurring white noise of unit strength leaves about 1 / (2 sqrt(pi) sigma).
        const float k = static_cast<float>(2 * std::sqrt(face_geometry::kPi) * std::max(grain, 0.3));
        for (float& v : noise.v) v *= k;
    }
    for (size_t i = 0; i < p.v.size(); ++i) p.v[i] += static_cast<float>(sigma) * noise.v[i];
}

void apply_gamma(Plane& p, double gamma) {
    // The clamp keeps negative values out of pow, which would return NaN for a fractional
    // exponent. 0 and 255 stay put; gamma 2 takes 127.5 down to 63.75.
    for (float& v : p.v)
        v = static_cast<float>(255 * std::pow(std::min(1.0, std::max(0.0, v / 255.0)), gamma));
}

void apply_contrast(Plane& p, double c, double mid, double offset) {
    for (float& v : p.v) v = static_cast<float>(mid + c * (v - mid) + offset);
}

// Runs each block through a forward DCT, quantisation and the inverse DCT. Entropy coding is left
// out because it loses nothing.
void jpeg_like(Plane& p, int quality, int ox, int oy) {
    static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    quality = std::min(100, std::max(1, quality));
    // Quality 25 gives a scale of 200, 50 gives 100 and 75 gives 50. At 100 the scale is 0, and
    // the lower bound of 1 below keeps the divisors from vanishing.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    double q[64], c[8][8];
    // At scale 200 the first entry, 16, becomes (3200 + 50) / 100 = 32.
    for (int i = 0; i < 64; ++i) q[i] = std::min(255, std::max(1, (kLuma[i] * scale + 50) / 100));
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * face_geometry::kPi / 16);
    // The second modulo handles negative offsets: -3 becomes 5.
    ox = ((ox % 8) + 8) % 8;
    oy = ((oy % 8) + 8) % 8;
    // Starting at or before the border covers the whole plane. With ox = 3, blocks begin at
    // columns -3, 5 and 13.
    for (int by = -oy; by < p.height; by += 8)
        for (int bx = -ox; bx < p.width; bx += 8) {
            // Samples outside the plane repeat the nearest edge pixel, which belongs to this same
            // block, so no block reads another's output.
            double b[8][8], t[8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    b[y][x] = std::min(255.0f, std::max(0.0f, p.at(std::min(p.width - 1, std::max(0, bx + x)),
                                                                  std::min(p.height - 1, std::max(0, by + y))))) -
                              128.0;
            for (int y = 0; y < 8; ++y)
                for (int k = 0; k < 8; ++k) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += c[k][n] * b[y][n];
                    t[y][k] = s;
                }
            for (int k = 0; k < 8; ++k)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += c[k][n] * t[n][x];
                    // The loss happens here: with a divisor of 32, a coefficient of 40 becomes 32
                    // and one of 15 becomes 0.
                    b[k][x] = std::round(s / q[k * 8 + x]) * q[k * 8 + x];
                }
            // Undoes the horizontal transform first; the next loop undoes the vertical one and
            // writes only pixels inside the plane, unclamped.
            for (int k = 0; k < 8; ++k)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += c[n][x] * b[k][n];
                    t[k][x] = s;
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int n = 0; n < 8; ++n) s += c[n][y] * t[n][x];
                    const int px = bx + x, py = by + y;
                    if (px >= 0 && py >= 0 && px < p.width && py < p.height) p.at(px, py) = static_cast<float>(s + 128);
                }
        }
}

void side_light(Plane& p, double cx, double cy, double side, double angle, int sign, double depth, double edge,
                double gain, double reach) {
    const double a = angle * face_geometry::kPi / 180, ca = std::cos(a), sa = std::sin(a);
    const double r = reach * side;
    const int x0 = std::max(0, static_cast<int>(cx - r)), x1 = std::min(p.width, static_cast<int>(cx + r) + 1);
    const int y0 = std::max(0, static_cast<int>(cy - r)), y1 = std::min(p.height, static_cast<int>(cy + r) + 1);
    // Keeps the division by `edge` below away from zero.
    edge = std::max(0.5, edge);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            // Distance from the centre line; positive values lie on the shadow side, and `sign`
            // swaps the sides.
            const double u = (ca * dx + sa * dy) * sign;  // across the face, towards the shadow
            const double d = std::sqrt(dx * dx + dy * dy);
            // Fades out towards `reach` so the light change has no hard rim.
            const double fade = std::min(1.0, std::max(0.0, (r - d) / (0.3 * r)));
            // The quarter makes `edge` the visible width of the transition: t is about 0.12 at u =
            // -edge / 2 and 0.88 at edge / 2.
            const double t = 1 / (1 + std::exp(-u / (0.25 * edge)));  // 0 lit .. 1 shadow
            // `depth` is the share of light taken away: 0.85 leaves 0.15 in full shadow. On the
            // centre line, gain 0.2 and depth 0.6 give 0.5 * 1.2 + 0.5 * 0.4 = 0.8.
            const double f = (1 - t) * (1 + gain) + t * (1 - depth);
            p.at(x, y) = static_cast<float>(p.at(x, y) * (1 + fade * (f - 1)));
        }
}

void degrade_random(Plane& p, std::mt19937_64& rng, double strength, bool window, std::string* what) {
    std::uniform_real_distribution<double> u(0, 1);
    // u is below 1 and may be 0, so the strict comparison makes a probability of 0 never fire.
    auto chance = [&](double pr) { return u(rng) < pr * strength; };
    auto range = [&](double a, double b) { return a + (b - a) * u(rng); };
    // Every draw happens whatever the outcome, so one step's choice never
    // shifts the others' random numbers.
    const bool light = chance(window ? 0.25 : 0.0);
    const double light_depth = range(0.35, 0.85), light_edge = range(1, 8), light_gain = range(0, 0.3);
    const int light_sign = u(rng) < 0.5 ? -1 : 1;
    const bool gamma = chance(0.35);
    // Drawn on a log scale, from about 0.5 to 2, so brightening and darkening are equally likely.
    const double gamma_v = std::exp(range(-0.7, 0.7));
    const bool contrast = chance(0.35);
    const double contrast_v = range(0.25, 0.8), contrast_off = range(-30, 30);
    const bool blur = chance(0.35);
    const double blur_v = window ? range(0.4, 1.4) : range(0.5, 2.0);
    const bool lowres = chance(0.25);
    const double lowres_v = window ? range(1.3, 2.2) : range(1.5, 3.5);
    const bool noise = chance(0.4);
    const double noise_v = range(2, 12), grain_v = u(rng) < 0.5 ? 0 : range(0.5, 1.2);
    const bool jpeg = chance(0.3);
    const int jpeg_q = static_cast<int>(range(15, 70));
    const int jx = static_cast<int>(rng() % 8), jy = static_cast<int>(rng() % 8);
    // With a reach of 4 widths the fade starts only 2.8 widths out, beyond the corners of a square
    // window, so the light applies in full throughout.
    if (light) side_light(p, p.width / 2.0, p.height / 2.0, p.width, 0, light_sign, light_depth, light_edge, light_gain, 4);
    if (gamma) apply_gamma(p, gamma_v);
    // Scaling the offset by the contrast equals shifting the picture before the contrast step: 30
    // at contrast 0.25 adds 7.5.
    if (contrast) apply_contrast(p, contrast_v, 128, contrast_off * contrast_v);
    if (blur) gaussian_blur(p, blur_v);
    if (lowres) shrink_enlarge(p, lowres_v);
    // Takes one value per pixel from `rng`. As the parameters are already drawn, this affects only
    // the state left for the next call.
    if (noise) add_noise(p, noise_v, grain_v, rng);
    if (jpeg) jpeg_like(p, jpeg_q, jx, jy);
    if (what) {
        char b[200];
        std::snprintf(b, sizeof b, "%s%s%s%s%s%s%s", light ? " light" : "", gamma ? " gamma" : "",
                      contrast ? " contrast" : "", blur ? " blur" : "", lowres ? " lowres" : "",
                      noise ? (grain_v > 0 ? " grain" : " noise") : "", jpeg ? " jpeg" : "");
        *what = b;
    }
}

}  // namespace train
