#include "refiner_trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model_storage.h"

namespace facerec {

namespace {

struct Sample {
    int image;
    float init[4];    // left x, left y, right x, right y: integer points, as callers give them
    float target[4];  // increments in the start's eye frame: left y, left x, right y, right x
};

// The face cut out with room for every sample point (an eye distance and a
// half around the eyes), then resized: the refiner reads nothing further out.
Gray crop_face(const Gray& g, const Eyes& e, Eyes& cropped)
{
    const float d = eye_distance(e), mx = (e[0] + e[2]) / 2, my = (e[1] + e[3]) / 2;
    const int x0 = std::max(0, int(mx - 1.5f * d)), x1 = std::min(g.w, int(mx + 1.5f * d) + 1);
    const int y0 = std::max(0, int(my - 1.3f * d)), y1 = std::min(g.h, int(my + 1.6f * d) + 1);
    Gray c;
    c.w = x1 - x0;
    c.h = y1 - y0;
    c.px.resize(size_t(c.w) * c.h);
    for (int y = 0; y < c.h; ++y)
        std::copy(g.px.begin() + size_t(y + y0) * g.w + x0, g.px.begin() + size_t(y + y0) * g.w + x1,
                  c.px.begin() + size_t(y) * c.w);
    cropped = {e[0] - x0, e[1] - y0, e[2] - x0, e[3] - y0};
    return c;
}

// Target of the ferns: the true eyes half a pixel further right and down,
// since the refiner truncates its result towards zero (half a pixel short on
// average), in the eye frame of the start.
void frame_target(const float* init, const Eyes& truth, float* target)
{
    const float sx = (init[2] - init[0]) / 70.0f, sy = (init[3] - init[1]) / 70.0f;
    const float n = sx * sx + sy * sy;
    for (int e = 0; e < 2; ++e) {
        const float vx = truth[2 * e] + 0.5f - init[2 * e], vy = truth[2 * e + 1] + 0.5f - init[2 * e + 1];
        target[2 * e + 1] = (sx * vx + sy * vy) / n;  // along the eye line
        target[2 * e] = (-sy * vx + sx * vy) / n;     // across it
    }
}

struct Fern {
    int anchor[FR_REFINER_NUM_POINTS];
    float u[FR_REFINER_NUM_POINTS], v[FR_REFINER_NUM_POINTS];
};

int fern_bin(const Fern& f, const Gray& g, const float* init)
{
    const float sx = (init[2] - init[0]) / 70.0f, sy = (init[3] - init[1]) / 70.0f;
    uint8_t P[FR_REFINER_NUM_POINTS];
    for (int j = 0; j < FR_REFINER_NUM_POINTS; ++j) {
        const int a = f.anchor[j];
        const float x = init[2 * a] + sx * f.u[j] - sy * f.v[j], y = init[2 * a + 1] + sy * f.u[j] + sx * f.v[j];
        const int col = int(std::min(std::max(x, 0.0f), float(g.w - 1)) + 0.5f);
        const int row = int(std::min(std::max(y, 0.0f), float(g.h - 1)) + 0.5f);
        P[j] = g.px[size_t(row) * g.w + col];
    }
    int bin = 0;
    for (int k = 0; k < 5; ++k)
        if (P[2 * k + 1] <= P[2 * k]) bin |= 1 << k;
    return bin;
}

}  // namespace

void train_eye_refiner(const std::vector<RefinerData>& data, uint64_t seed, std::string& report)
{
    // Training images: every face that is not held out, at every size.
    struct Job {
        const EyeFace* face;
        double scale;
        int starts;
    };
    std::vector<Job> jobs;
    for (const RefinerData& d : data)
        for (const EyeFace& f : *d.faces)
            if (!f.held_out)
                for (double s : d.scales) jobs.push_back({&f, s, d.starts * (d.glasses_twice && f.glasses ? 2 : 1)});
    std::vector<Gray> images(jobs.size());
    std::vector<Eyes> truth(jobs.size());
    parallel_for(int(jobs.size()), [&](int i) {
        Eyes e;
        const Gray c = crop_face(jobs[i].face->image, jobs[i].face->eyes, e);
        images[i] = jobs[i].scale == 1.0 ? c : rescale(c, jobs[i].scale);
        const float fx = float(images[i].w) / c.w, fy = float(images[i].h) / c.h;
        truth[i] = {e[0] * fx, e[1] * fy, e[2] * fx, e[3] * fy};
    });
    // Starts as eye detectors give them: two in three with a detector's
    // spread (common shift 0.03, each eye 0.04 eye distances and half a
    // pixel), one in three wider (common shift 0.08, each eye 0.06), each
    // eye's own shift clipped at 0.2; whole pixels.
    std::vector<Sample> samples;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Eyes& t = truth[i];
        const float d = eye_distance(t);
        for (int k = 0; k < jobs[i].starts; ++k) {
            const uint64_t key = mix_key(seed, uint64_t(i) * 64 + uint64_t(k));
            const bool wide = k % 3 == 2;
            const double common = (wide ? 0.08 : 0.03) * d, single = (wide ? 0.06 : 0.04) * d + 0.5;
            const double cx = common * key_normal(mix_key(key, 1)), cy = common * key_normal(mix_key(key, 2));
            Sample s;
            s.image = int(i);
            for (int c = 0; c < 4; ++c) {
                const double n = std::clamp(single * key_normal(mix_key(key, 10 + c)), -0.2 * d, 0.2 * d);
                const double v = t[c] + n + (c % 2 ? cy : cx);
                s.init[c] = float(std::clamp(std::lround(v), 0L, long(c % 2 ? images[i].h - 1 : images[i].w - 1)));
            }
            if (s.init[0] == s.init[2] && s.init[1] == s.init[3]) continue;
            frame_target(s.init, t, s.target);
            samples.push_back(s);
        }
    }
    const int n = int(samples.size());
    std::vector<float> residual(size_t(n) * 4);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) residual[size_t(i) * 4 + c] = samples[i].target[c];
    const int kCandidates = 32;
    const float kShrink = 0.12f, kLambda = 30.0f, kReach = 32.0f;
    std::vector<uint8_t> bins(size_t(n) * kCandidates);
    const int chunks = 64;
    for (int f = 0; f < FR_REFINER_NUM_FERNS; ++f) {
        std::vector<Fern> cand(kCandidates);
        for (int k = 0; k < kCandidates; ++k)
            for (int j = 0; j < FR_REFINER_NUM_POINTS; ++j) {
                const uint64_t key = mix_key(mix_key(seed, 0xFE41), uint64_t(f) * 4096 + uint64_t(k) * 16 + uint64_t(j));
                cand[k].anchor[j] = key_uniform(mix_key(key, 1)) < 0.5 ? 0 : 1;
                cand[k].u[j] = float((2 * key_uniform(mix_key(key, 2)) - 1) * kReach);
                cand[k].v[j] = float((2 * key_uniform(mix_key(key, 3)) - 1) * kReach);
            }
        parallel_for(chunks, [&](int c) {
            for (int i = c * n / chunks; i < (c + 1) * n / chunks; ++i)
                for (int k = 0; k < kCandidates; ++k)
                    bins[size_t(k) * n + i] = uint8_t(fern_bin(cand[k], images[samples[i].image], samples[i].init));
        });
        std::vector<double> gains(kCandidates);
        std::vector<std::vector<double>> sums(kCandidates, std::vector<double>(32 * 4));
        std::vector<std::vector<int>> counts(kCandidates, std::vector<int>(32));
        parallel_for(kCandidates, [&](int k) {
            std::vector<double>& sum = sums[k];
            std::vector<int>& count = counts[k];
            for (int i = 0; i < n; ++i) {
                const int b = bins[size_t(k) * n + i];
                ++count[b];
                for (int c = 0; c < 4; ++c) sum[b * 4 + c] += residual[size_t(i) * 4 + c];
            }
            double gain = 0.0;
            for (int b = 0; b < 32; ++b)
                for (int c = 0; c < 4; ++c) gain += sum[b * 4 + c] * sum[b * 4 + c] / (count[b] + kLambda);
            gains[k] = gain;
        });
        const int best = int(std::max_element(gains.begin(), gains.end()) - gains.begin());
        for (int j = 0; j < FR_REFINER_NUM_POINTS; ++j) {
            g_refiner.anchor[f][j] = float(cand[best].anchor[j]);
            g_refiner.offset_x[f][j] = cand[best].u[j];
            g_refiner.offset_y[f][j] = cand[best].v[j];
        }
        for (int b = 0; b < 32; ++b)
            for (int c = 0; c < 4; ++c)
                g_refiner.delta[f][b][c] = float(kShrink * sums[best][b * 4 + c] / (counts[best][b] + kLambda));
        for (int i = 0; i < n; ++i) {
            const int b = bins[size_t(best) * n + i];
            for (int c = 0; c < 4; ++c) residual[size_t(i) * 4 + c] -= g_refiner.delta[f][b][c];
        }
    }
    char line[256];
    std::snprintf(line, sizeof line, "eye refiner: %d ferns from %d starts on %zu training faces and sizes\n",
                  FR_REFINER_NUM_FERNS, n, jobs.size());
    std::fputs(line, stdout);
    report += line;
}

}  // namespace facerec
