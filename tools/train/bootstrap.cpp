/*
 * Collects windows that are not faces, as rows of MLBP codes for boosting. One path draws random
 * squares; the other scans mirrored and turned scenes at many scales with the cascade so far and
 * keeps what it accepts. Both ask kept_out before taking a window, with the face given in the
 * coordinates of the image being cut. Work runs in parallel, but random generators are seeded by
 * sample or job and results go to slots of their own, so the outcome does not depend on thread
 * timing.
 */
#include "bootstrap.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "face_detection/image2mlbp_converter.h"
#include "face_detection/lut_cascade_classifier.h"
#include "mlbp.h"
#include "tez.h"
#include "parallel.h"

namespace train {
namespace {

// Variant v of a scene: bit 0 mirrors, v >> 1 gives the quarter turn
// (0 none, 1 clockwise, 2 counter-clockwise); a scene's face is carried
// along.
constexpr int kVariants = 6;

}  // namespace

bool near_face(double fcx, double fcy, double fs, double x, double y, double side) {
    // h is half of the box grown by a quarter. For a face of side 80 the window's centre may be up
    // to 50 px off on either axis, and its side must be 32 to 200.
    const double cx = x + side / 2, cy = y + side / 2, h = 0.625 * fs;
    return std::abs(cx - fcx) <= h && std::abs(cy - fcy) <= h && side >= 0.4 * fs && side <= 2.5 * fs;
}

bool kept_out(const Scene& sc, double fcx, double fcy, double x, double y, double side) {
    if (!sc.has_face) return false;
    if (!sc.clear_of_face) return near_face(fcx, fcy, sc.face_side, x, y, side);
    // Half of a box 1.5 times the face's side. A face of side 80 centred at x = 100 blocks 40 to
    // 160; a window starting at exactly 160 only touches it and stays usable.
    const double h = 0.75 * sc.face_side;
    return x < fcx + h && x + side > fcx - h && y < fcy + h && y + side > fcy - h;
}

SampleSet random_negatives(const std::vector<Scene>& scenes, size_t count, uint64_t seed) {
    SampleSet out;
    out.codes.resize(count * kPoints);
    parallel_for(static_cast<int>((count + 255) / 256), [&](int block) {
        for (size_t i = block * size_t{256}; i < std::min(count, (block + 1) * size_t{256}); ++i) {
            std::mt19937_64 rng(seed * 1000003 + i);
            // Draws again until a window is not kept out, so the scenes must not be empty and must
            // offer some background. Their short sides should be at least 32 for the square to
            // fit.
            for (;;) {
                const Scene& sc = scenes[rng() % scenes.size()];
                const GrayImage& im = *sc.image;
                const int short_side = std::min(im.width, im.height);
                std::uniform_real_distribution<double> u(0, 1);
                // Sizes are uniform in the logarithm, so small windows are as common per octave as
                // large ones: with a short side of 512, u = 0.5 gives 128.
                const double side = 32 * std::pow(short_side / 32.0, u(rng));
                const double x = u(rng) * (im.width - side), y = u(rng) * (im.height - side);
                if (kept_out(sc, sc.face_cx, sc.face_cy, x, y, side)) continue;
                uint8_t* codes = out.codes.data() + i * kPoints;
                cut_square_window(im, x, y, side, codes);
                if (rng() & 1) {  // mirror the window
                    uint8_t tmp[kPoints];
                    // Mirroring reverses the columns and also swaps left and right within each
                    // code. It goes through tmp because writing in place would overwrite codes
                    // still to be read.
                    for (int v = 0; v < kSide; ++v)
                        for (int w = 0; w < kSide; ++w) tmp[v * kSide + w] = mlbp_mirror(codes[v * kSide + kSide - 1 - w]);
                    std::copy(tmp, tmp + kPoints, codes);
                }
                break;
            }
        }
    });
    return out;
}

SampleSet bootstrap_negatives(const std::vector<Scene>& scenes, const IntCascade& cascade, size_t count,
                              int phases, uint64_t seed, BootstrapStats* stats) {
    // The library's classifier runs the cascade: untrained stages pass every
    // window (one feature of cost 0), so its candidates are the windows that
    // reach the stage being trained, through the same coarse-to-fine scan.
    int32_t num_features[kStages], thresholds[kStages];
    std::vector<uint8_t> fx, fy, luts;
    for (int s = 0; s < kStages; ++s) {
        if (s < static_cast<int>(cascade.stages.size())) {
            const IntStage& st = cascade.stages[s];
            num_features[s] = static_cast<int32_t>(st.x.size());
            thresholds[s] = st.threshold;
            fx.insert(fx.end(), st.x.begin(), st.x.end());
            fy.insert(fy.end(), st.y.begin(), st.y.end());
            luts.insert(luts.end(), st.luts.begin(), st.luts.end());
        } else {
            num_features[s] = 1;
            // The only cost is 0, and a sum of 0 does not exceed a threshold of 0.
            thresholds[s] = 0;
            fx.push_back(2);
            fy.push_back(2);
            luts.insert(luts.end(), 256, 0);
        }
    }
    tez_config config;
    tez_face_detection_get_default_config(&config);

    // A job is a scene and a variant together: job 17 is scene 2 in variant 5, mirrored and then
    // turned counter-clockwise.
    const int jobs = static_cast<int>(scenes.size()) * kVariants;
    std::vector<int> order(jobs);
    for (int j = 0; j < jobs; ++j) order[j] = j;
    {
        std::mt19937_64 rng(seed);
        std::shuffle(order.begin(), order.end(), rng);
    }
    // Per job a capped reservoir keeps the early stages diverse and bounded;
    // scenes are visited in a fixed random order until enough are found.
    const size_t cap = std::max<size_t>(16, count / 128);
    std::vector<std::vector<uint8_t>> found(jobs);
    std::vector<double> scanned(jobs), accepted(jobs);
    size_t total = 0;
    const int chunk = 64;
    // The total is checked between chunks of fixed size, so the same jobs are visited on any
    // number of threads. Aiming for twice the count leaves the final draw a choice.
    for (int c0 = 0; c0 < jobs && total < 2 * count; c0 += chunk) {
        const int c1 = std::min(jobs, c0 + chunk);
        parallel_for(c1 - c0, [&](int k) {
            const int job = order[c0 + k];
            const Scene& sc = scenes[job / kVariants];
            const int v = job % kVariants;
            GrayImage im = *sc.image;
            double fcx = sc.face_cx, fcy = sc.face_cy;
            if (v & 1) {
                im = mirrored(im);
                fcx = im.width - fcx;
            }
            if (v >> 1) {
                // Size and centre are saved before either is overwritten. In an image 200 wide and
                // 100 high, a face at (30, 20) moves to (80, 30) clockwise and to (20, 170)
                // counter-clockwise.
                const double w = im.width, h = im.height, x = fcx, y = fcy;
                if ((v >> 1) == 1) {  // clockwise: source (x, y) lands at (h - y, x)
                    fcx = h - y;
                    fcy = x;
                } else {  // counter-clockwise: at (y, w - x)
                    fcx = y;
                    fcy = w - x;
                }
                im = turned(im, (v >> 1) == 1 ? 1 : -1);
            }
            // Each job has its own classifier and converter, since both hold the results of their
            // last run.
            lut_cascade_classifier_ox_t* cl = create_lut_cascade_classifier_ox(
                &config, 0, 0, num_features, thresholds, fx.data(), fy.data(), luts.data());
            image2feature_converter_t* conv = image2mlbp_converter_create(&config);
            if (!cl || !conv) {
                delete cl;
                image2mlbp_converter_destroy(conv);
                return;
            }
            std::mt19937_64 rng(seed * 7919 + job);
            size_t seen = 0;
            std::vector<uint8_t>& keep = found[job];
            std::vector<uint8_t> level;
            const int lng = std::max(im.width, im.height), shrt = std::min(im.width, im.height);
            // The aspect ratio in 15-bit fixed point: 640 by 480 gives 24576, and a level with L =
            // 500 then has a short side of 375.
            const int aspect = (shrt * 32768) / lng;
            for (int ph = 0; ph < phases; ++ph) {
                // With two phases the second pyramid of a 640 px image starts at 570, between the
                // first one's levels at 640 and 508.
                int L = static_cast<int>(lng / std::pow(1.259921, static_cast<double>(ph) / phases) + 0.5);
                for (;;) {
                    const int s = (aspect * L) >> 15;
                    const int lw = im.width >= im.height ? L : s, lh = im.width >= im.height ? s : L;
                    if (lw < 32 || lh < 32) break;
                    level.resize(static_cast<size_t>(lw) * lh);
                    resize_grayimage_nn(level.data(), lw, lh, lw, im.pixels.data(), im.width, im.height, im.width);
                    lut_cascade_result_t res{};
                    // The converter must run first, as the classifier reads its map. A failure
                    // ends this phase's pyramid; the next phase still runs.
                    if (image2mlbp_converter_run(conv, level.data(), lw, lh, lw) != tez_success ||
                        cl->run(image2mlbp_converter_get_result(conv)->data, lw, lh) != tez_success ||
                        cl->get_result(&res) != tez_success)
                        break;
                    const uint8_t* map = image2mlbp_converter_get_result(conv)->data;
                    scanned[job] += static_cast<double>(lw - 31) * (lh - 31);
                    // Maps level pixels back to the scene: at half size r is 2, so a candidate at
                    // (10, 5) covers the 64 px square at (20, 10).
                    const double r = static_cast<double>(im.width) / lw;
                    for (int i = 0; i < res.num_candidates; ++i) {
                        const int x = res.candidate_x[i], y = res.candidate_y[i];
                        if (kept_out(sc, fcx, fcy, x * r, y * r, 32 * r)) continue;
                        accepted[job] += 1;
                        ++seen;
                        if (keep.size() < cap * kPoints) {
                            keep.resize(keep.size() + kPoints);
                            window_from_map(map, lw, x, y, keep.data() + keep.size() - kPoints);
                        } else {
                            // Reservoir sampling: seen already counts this window, so with cap 16
                            // the 64th accepted window enters with a chance of one in four and
                            // replaces a random earlier one.
                            const size_t j = rng() % seen;
                            if (j < cap) window_from_map(map, lw, x, y, keep.data() + j * kPoints);
                        }
                    }
                    L = static_cast<int>(L / 1.259921 + 0.5);
                }
            }
            delete cl;
            image2mlbp_converter_destroy(conv);
        });
        for (int k = c0; k < c1; ++k) total += found[order[k]].size() / kPoints;
    }
    SampleSet all;
    // Joined in job order rather than visiting order. The stats are added to, not reset, so they
    // can accumulate over calls.
    for (int j = 0; j < jobs; ++j) {
        all.codes.insert(all.codes.end(), found[j].begin(), found[j].end());
        if (stats) {
            stats->windows_scanned += scanned[j];
            stats->windows_accepted += accepted[j];
        }
    }
    if (all.size() <= count) return all;
    std::vector<size_t> idx(all.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::mt19937_64 rng(seed);
    std::shuffle(idx.begin(), idx.end(), rng);
    idx.resize(count);
    // The shuffle decides which windows stay; sorting puts them back in job order.
    std::sort(idx.begin(), idx.end());
    SampleSet out;
    for (size_t i : idx) out.add(all.at(i));
    return out;
}

}  // namespace train
