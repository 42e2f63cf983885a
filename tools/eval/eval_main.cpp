// tez-eval: detection rate and false positives of the built-in cascades on
// data that no training saw, through the library's face detection engine at
// its default settings (still images): the earlier held-out rows, the
// hard-photo benchmark and the angle sweep. Prints Markdown tables; --plots
// writes the data of the two plots.
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "cascade_writer.h"
#include "datasets.h"
#include "support/face_geometry.h"
#include "support/imageio.h"
#include "parallel.h"
#include "tez.h"

namespace {

using namespace train;
using face_geometry::FaceBox;

// Fixed, so that every run builds the same scenes.
constexpr uint64_t kPhotoSeed = 20261227;
constexpr int kPhotoUpright = 320, kPhotoTurned = 120;

// Filled by main while it parses the options, before anything is measured. Code that needs another
// setting changes a copy, so one section cannot alter the settings of the next.
EngineSettings g_engine;  // the defaults unless a diagnosis narrows the ranges
// Set by --list-missed. It adds diagnostics on stderr and leaves the figures in the tables as they
// are.
bool g_list_missed = false;

struct Row {
    std::string name;
    Score score;
};

// Runs the detector once over all frames and scores the result as a whole. The default argument is
// evaluated at each call, so it sees the settings that main has parsed by then.
Row measure(const std::string& name, const std::vector<Frame>& frames, const EngineSettings& s = g_engine) {
    std::vector<std::string> missed;
    const auto dets = detect_all(frames, s);
    // Without the listing, score gets a null pointer and `missed` stays empty, so the loop below
    // prints nothing.
    Row row{name, score(frames, dets, 0, g_list_missed ? &missed : nullptr)};
    for (const std::string& m : missed) std::fprintf(stderr, "missed %s: %s\n", name.c_str(), m.c_str());
    if (g_list_missed)
        for (size_t i = 0; i < frames.size(); ++i) {
            // The total score does not tell which frame holds a false detection, so each frame is
            // scored again alone, with its own detections wrapped in vectors of one element.
            std::vector<Frame> one(1, frames[i]);
            std::vector<std::vector<Detection>> d(1, dets[i]);
            if (!score(one, d).false_pos) continue;
            // Every detection of a frame with a false one, and how it lies
            // to the true face: a second box on the face or one elsewhere.
            for (const Detection& x : dets[i]) {
                // The centre and the width stand for the detected box in the comparison: left 10
                // and right 50 give a centre at x = 30 and a side of 40.
                const double cx = (x.rect.left + x.rect.right) / 2.0, cy = (x.rect.top + x.rect.bottom) / 2.0;
                const double side = x.rect.right - x.rect.left;
                std::string rel = "no face";
                for (const FaceBox& f : frames[i].faces) {
                    char b[160];
                    // Distance and size are given in units of the true face's side, so that small
                    // and large faces compare. For a face of side 50, a box of side 60 whose
                    // centre lies 12 px across and 5 px down is off by 13 / 50 = 0.26 sides, with
                    // size 1.20.
                    std::snprintf(b, sizeof b, "face %.0f,%.0f side %.0f: off %.2f sides, size %.2f, %s", f.cx, f.cy,
                                  f.side, std::hypot(cx - f.cx, cy - f.cy) / f.side, side / f.side,
                                  face_geometry::detection_matches(f, x.rect.left, x.rect.top, x.rect.right,
                                                                   x.rect.bottom) ? "matches" : "no match");
                    // Each face overwrites the text, so it describes the last face of the frame;
                    // "no face" remains for a scene without one.
                    rel = b;
                }
                std::fprintf(stderr, "false %s: frame %zu det %d %d %d %d rip %d rop %d confidence %d | %s\n",
                             name.c_str(), i, x.rect.left, x.rect.top, x.rect.right, x.rect.bottom, x.rip, x.rop,
                             x.confidence, rel.c_str());
            }
        }
    return row;
}

// The rips of found faces: the models' own angles (multiples of 30) one by
// one, the angles that grouping or a turned copy averaged in between as one
// count.
std::string rip_histogram(const std::map<int, int>& h) {
    std::map<int, int> own;
    int between = 0;
    // The conditional yields a reference either to the angle's own counter or to `between`, and
    // the addition goes to that one. Negative multiples also leave remainder 0: {-30: 4, 0: 10,
    // 12: 3} becomes "-30:4 0:10 other:3". An in-between angle does not create an entry in `own`.
    for (const auto& kv : h) (kv.first % 30 == 0 ? own[kv.first] : between) += kv.second;
    std::string s;
    for (const auto& kv : own) s += (s.empty() ? "" : " ") + std::to_string(kv.first) + ":" + std::to_string(kv.second);
    if (between) s += (s.empty() ? "" : " ") + std::string("other:") + std::to_string(between);
    return s.empty() ? "-" : s;
}

// Lists the counts as "key:count" in ascending key order, as the map keeps them. An empty map
// gives "-", so that the table cell is not blank.
std::string histogram(const std::map<int, int>& h) {
    std::string s;
    for (const auto& kv : h) s += (s.empty() ? "" : " ") + std::to_string(kv.first) + ":" + std::to_string(kv.second);
    return s.empty() ? "-" : s;
}

std::string percent(int num, int den) {
    // A set or size band without faces has no rate, so it shows "-" and the division by zero is
    // avoided. 45 of 60 gives "75.0%".
    if (!den) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f%%", 100.0 * num / den);
    return b;
}

// Appends formatted text to `out`. One call must format to fewer than 2048 bytes, since vsnprintf
// cuts off what is longer, including the newline that ends a table row.
void print(std::string& out, const char* fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    out += line;
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    // Buffered text may reach the disk only at the close, so its result counts as part of the
    // write.
    return std::fclose(f) == 0;
}

// Draws boxes into a copy: detections white (profiles light gray), the true
// faces dark gray.
void draw_box(GrayImage& im, int l, int t, int r, int b, uint8_t v) {
    // Right and bottom are exclusive: a box from 10 to 50 paints columns 10 and 49. Each pixel is
    // checked against the image, so a box may reach past the border and only its inner part is
    // drawn.
    for (int x = l; x < r; ++x)
        for (int y : {t, b - 1})
            if (x >= 0 && x < im.width && y >= 0 && y < im.height) im.pixels[static_cast<size_t>(y) * im.width + x] = v;
    for (int y = t; y < b; ++y)
        for (int x : {l, r - 1})
            if (x >= 0 && x < im.width && y >= 0 && y < im.height) im.pixels[static_cast<size_t>(y) * im.width + x] = v;
}

void draw_frame(const std::string& path, const Frame& f, const std::vector<Detection>& dets) {
    // Works on a copy, because callers go on using the frame. True faces are drawn first, so a
    // detection stays visible where both outlines share pixels.
    GrayImage im = f.image;
    for (const FaceBox& b : f.faces) {
        const face_geometry::RefBox r = face_geometry::reference_box(b);
        draw_box(im, int(r.left), int(r.top), int(r.right), int(r.bottom), 40);
    }
    for (const Detection& d : dets) draw_box(im, d.rect.left, d.rect.top, d.rect.right, d.rect.bottom, d.rop ? 190 : 255);
    tezio::write_png(path, im.pixels.data(), im.width, im.height, 1);
}

// Every k-th image of a set with one face per image.
FaceSet every(const FaceSet& set, int k) {
    FaceSet out;
    for (const Face& f : set.faces) {
        // Selects by the image's index in the source set. With k = 3, images 0, 3 and 6 are kept.
        if (f.image % k) continue;
        Face g = f;
        // Faces refer to images by position, so the index must follow the new list: source image 6
        // becomes 2 when k = 3. It is taken before the push, when the size is still the position
        // of the new image. A second face on an image would store that image twice, hence the
        // one-face condition.
        g.image = static_cast<int>(out.images.size());
        out.images.push_back(set.images[f.image]);
        out.names.push_back(set.names[f.image]);
        out.faces.push_back(g);
    }
    return out;
}

// Every 2.5 degrees over the searched in-plane range: every second held-out
// BioID frame and every third faces_5pt testing frontal crop, turned about
// their centre into a canvas that holds the whole turned frame (so that no
// angle cuts off a face near the frame's corner).
std::string angle_sweep(int range, const std::string& dat_path) {
    const FaceSet bioid = every(load_bioid(Split::held_out), 2);
    const FaceSet third = every(load_faces5pt(Split::held_out, {3}, false), 3);
    std::string table, dat = "# angle bioid_rate faces5pt_rate both_rate bioid_fp_per_image\n";
    print(table, "| angle | BioID found (of %zu) | faces_5pt found (of %zu) | both | false pos. (BioID) |\n|---|---|---|---|---|\n",
          bioid.faces.size(), third.faces.size());
    // The start value 2 lies above any possible rate, so the first angle always replaces it.
    double upright = 0, lowest = 2;
    int lowest_at = 0;
    // The count is cut to whole steps: a range of 135 gives 54 on each side, 109 angles in all,
    // while 44 gives 17 and ends at 42.5 degrees. Counting in integers also makes the test for the
    // upright angle exact.
    const int steps = static_cast<int>(range / 2.5);
    for (int k = -steps; k <= steps; ++k) {
        const double a = 2.5 * k;
        const std::vector<Frame> bf = frames_of(bioid, a, false, true);
        const Score b = score(bf, detect_all(bf, g_engine));
        const std::vector<Frame> tf = frames_of(third, a, false, true);
        const Score t = score(tf, detect_all(tf, g_engine));
        // Pools the faces of both sets instead of averaging two rates, so the larger set weighs
        // more: 90 of 100 and 20 of 50 give 110 / 150 = 73.3%, not 65%.
        const double both = double(b.found + t.found) / (b.faces + t.faces);
        if (k == 0) upright = both;
        // The strict comparison keeps the first of several equal minima, which is the most
        // negative angle. The step is stored, and turned into degrees for the closing line.
        if (both < lowest) lowest = both, lowest_at = k;
        print(table, "| %.1f | %d (%.1f%%) | %d (%.1f%%) | %.1f%% | %d |\n", a, b.found, 100 * b.rate(), t.found,
              100 * t.rate(), 100 * both, b.false_pos);
        print(dat, "%.1f %.4f %.4f %.4f %.4f\n", a, b.rate(), t.rate(), both, b.fp_per_image());
    }
    print(table, "\nUpright rate %.1f%%; lowest %.1f%% at %.1f degrees (%.0f%% of upright).\n", 100 * upright,
          100 * lowest, 2.5 * lowest_at, 100 * lowest / upright);
    if (!dat_path.empty()) write_text(dat_path, dat);
    return table;
}

// The hard-photo benchmark at the defaults and with every size searched;
// ROC points from the lowest confidence kept.
std::string photo_benchmark(uint64_t seed, const std::string& roc_path, const std::string& draw_dir) {
    const PhotoBenchmark pb = build_photo_benchmark(Split::held_out, seed, kPhotoUpright, kPhotoTurned);
    std::string table, roc;  // per block: block, lowest confidence kept, rate, false detections per image
    print(table,
          "| scenes | setting | images | faces | found | rate | < 32 px | 32-64 px | >= 64 px | false pos. | FP / image |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|\n");
    int block = 0;
    // Indexed by part * 2 + zero: upright at the defaults, upright with every size, then turned in
    // the same order. The two breakdown tables below read their columns in this order.
    Score scores[4];
    for (int part = 0; part < 2; ++part) {
        const std::vector<Frame>& frames = part ? pb.turned : pb.upright;
        for (int zero = 0; zero < 2; ++zero) {
            EngineSettings s = g_engine;
            if (zero) s.min_face_ratio = 0;
            // Detection runs once for each combination; the table row, the ROC points and the
            // drawings all use these results.
            const auto dets = detect_all(frames, s);
            std::vector<std::string> missed;
            const Score sc = score(frames, dets, 0, g_list_missed ? &missed : nullptr);
            scores[part * 2 + zero] = sc;
            if (g_list_missed) {
                std::fprintf(stderr, "false detections by rop: %s, %d of %d near a face\n",
                             histogram(sc.rop_false).c_str(), sc.false_near_face, sc.false_pos);
                for (const std::string& m : missed) std::fprintf(stderr, "missed photo %d%d: %s\n", part, zero, m.c_str());
                for (size_t i = 0; i < frames.size(); ++i) {
                    // Scored again frame by frame, to show which scene each false detection
                    // belongs to. Scenes without one are listed too, with a count of 0.
                    std::vector<Frame> one(1, frames[i]);
                    std::vector<std::vector<Detection>> d(1, dets[i]);
                    const Score f = score(one, d);
                    std::fprintf(stderr, "false photo %d%d: %zu %d %s |%s\n", part, zero, i, f.false_pos,
                                 frames[i].name.c_str(), histogram(f.rop_false).c_str());
                }
            }
            print(table, "| %s | %s | %d | %d | %d | %.1f%% | %s | %s | %s | %d | %.3f |\n",
                  part ? "turned 20-120 degrees" : "upright (within 20 degrees)",
                  zero ? "min_face_ratio 0" : "defaults", sc.images, sc.faces, sc.found, 100 * sc.rate(),
                  percent(sc.size_found[0], sc.size_faces[0]).c_str(), percent(sc.size_found[1], sc.size_faces[1]).c_str(),
                  percent(sc.size_found[2], sc.size_faces[2]).c_str(), sc.false_pos, sc.fp_per_image());
            // The previous block already ends in a newline, so these two leave two blank lines
            // between blocks. The first block has nothing to be separated from.
            roc += (block ? "\n\n# " : "# ") + std::string(part ? "turned" : "upright") +
                   (zero ? " min_face_ratio 0" : " defaults") + "\n";
            // Each point only scores the stored detections again with a higher confidence limit,
            // which is cheap next to detecting. 50 to 100 in steps of 2 makes 26 points per block.
            for (int c = 50; c <= 100; c += 2) {
                const Score r = score(frames, dets, c);
                print(roc, "%d %d %.4f %.4f\n", block, c, r.rate(), r.fp_per_image());
            }
            ++block;
            // The file name holds only the frame index, so a single combination is drawn; a second
            // one would overwrite its images.
            if (!draw_dir.empty() && !part && zero)
                for (size_t i = 0; i < frames.size(); ++i) draw_frame(draw_dir + "/upright_" + std::to_string(i) + ".png", frames[i], dets[i]);
        }
    }
    if (!roc_path.empty()) write_text(roc_path, roc);
    // The same faces by box side and by what they are and what damages them
    // (a face counts under each of its words).
    const char* head = "| upright, defaults | upright, min_face_ratio 0 | turned, defaults | turned, min_face_ratio 0 |\n"
                       "|---|---|---|---|---|---|\n";
    print(table, "\nBy face box side (px):\n\n| side | faces (upright / turned) %s", head);
    for (size_t b = 0; b < std::size(kSizeBins); ++b) {
        // by_size is keyed by the lower edge of a bin, and the next edge is printed as its upper
        // end. The last bin has no next edge and stays open, as in "64-" if its edge were 64.
        const int lo = kSizeBins[b];
        const std::string hi = b + 1 < std::size(kSizeBins) ? std::to_string(kSizeBins[b + 1]) : std::string("");
        // In each entry, element 0 counts the faces and element 1 those found. A bin without an
        // entry shows "-" as its rate, while `count` below gives 0 for it.
        auto cell = [&](const Score& sc) {
            auto it = sc.by_size.find(lo);
            return it == sc.by_size.end() ? std::string("-") : percent(it->second[1], it->second[0]);
        };
        auto count = [&](const Score& sc) {
            auto it = sc.by_size.find(lo);
            return it == sc.by_size.end() ? 0 : it->second[0];
        };
        // Both settings score the same frames, so the face counts come from the default runs
        // alone: scores[0] for upright and scores[2] for turned.
        print(table, "| %d-%s | %d / %d | %s | %s | %s | %s |\n", lo, hi.c_str(), count(scores[0]), count(scores[2]),
              cell(scores[0]).c_str(), cell(scores[1]).c_str(), cell(scores[2]).c_str(), cell(scores[3]).c_str());
    }
    // Collects the words of all four scores, with the map serving as a sorted set. A word that
    // occurs only in the turned scenes still gets its row, with "-" in the upright columns.
    std::map<std::string, int> words;
    for (const Score& sc : scores)
        for (const auto& kv : sc.by_tag) words[kv.first] = 1;
    print(table, "\nBy kind and damage (a face counts under each of its words):\n\n| word | faces (upright / turned) %s", head);
    for (const auto& w : words) {
        auto cell = [&](const Score& sc) {
            auto it = sc.by_tag.find(w.first);
            return it == sc.by_tag.end() ? std::string("-") : percent(it->second[1], it->second[0]);
        };
        auto count = [&](const Score& sc) {
            auto it = sc.by_tag.find(w.first);
            return it == sc.by_tag.end() ? 0 : it->second[0];
        };
        print(table, "| %s | %d / %d | %s | %s | %s | %s |\n", w.first.c_str(), count(scores[0]), count(scores[2]),
              cell(scores[0]).c_str(), cell(scores[1]).c_str(), cell(scores[2]).c_str(), cell(scores[3]).c_str());
    }
    return table;
}

}  // namespace

// Draws the detections of one image as rectangles (white, profile gray).
int draw(const std::string& in, const std::string& out) {
    GrayImage im;
    if (!read_gray(in, im)) return 1;
    const std::vector<Detection> dets = detect(im, g_engine);
    for (const Detection& d : dets)
        std::printf("rect %d %d %d %d rip %d rop %d confidence %d\n", d.rect.left, d.rect.top, d.rect.right,
                    d.rect.bottom, d.rip, d.rop, d.confidence);
    // The frame carries no true faces, so draw_frame paints only the detections.
    Frame f;
    f.image = im;
    draw_frame(out, f, dets);
    return 0;
}

// Parses the options and runs one of three modes: drawing a single image, the validation
// benchmark, or the report with its rows, photos and sweep. The report sections are independent,
// so each can be switched off. Exit code 2 means a usage error and 1 an input that could not be
// read.
int main(int argc, char** argv) {
    // Tested before the options are parsed, so drawing always uses the engine's initial settings
    // and needs exactly these three arguments.
    if (argc == 4 && std::string(argv[1]) == "--draw") return draw(argv[2], argv[3]);
    std::string out_path, plot_dir, draw_dir;
    bool sweep = true, photos = true, rows_wanted = true, validation = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value matches only if one follows. A trailing "--out" therefore
        // falls through all branches and ends in the usage text.
        if (a == "--out" && i + 1 < argc) out_path = argv[++i];
        else if (a == "--plots" && i + 1 < argc) plot_dir = argv[++i];
        else if (a == "--draw-photos" && i + 1 < argc) draw_dir = argv[++i];
        else if (a == "--list-missed") g_list_missed = true;
        else if (a == "--no-sweep") sweep = false;
        else if (a == "--no-photos") photos = false;
        else if (a == "--no-rows") rows_wanted = false;
        else if (a == "--validation") validation = true;
        else if (a == "--models" && i + 1 < argc) {
            // Tables not embedded (a file tez-train --out wrote), through the same detector layer.
            static TrainedModel tables[5];
            // Static, because g_engine.models keeps pointing at this array long after the block
            // has ended.
            static face_cascade_model_t em[5];
            if (!read_cascade_file(argv[++i], tables)) return 1;
            engine_models(tables, em);
            g_engine.models = em;
        }
        else if (a == "--rip-range" && i + 1 < argc) g_engine.rip_range = std::atoi(argv[++i]);
        else if (a == "--rop-range" && i + 1 < argc) g_engine.rop_range = std::atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) thread_count() = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: tez-eval [--out FILE.md] [--plots DIR] [--threads N] [--rip-range DEG] [--rop-range DEG]\n"
                         "                [--no-rows] [--no-sweep] [--no-photos] [--draw-photos DIR] [--list-missed]\n"
                         "                [--validation] [--models FILE]\n"
                         "       tez-eval --draw IMAGE OUT.png\n");
            return 2;
        }
    }
    if (validation) {
        // The trainer's validation benchmark (training side), for its
        // budgets: at the defaults and with every size searched.
        const PhotoBenchmark v = build_photo_benchmark(Split::training, 20261228, 240, 80);
        // Results go to stdout, and the mode returns before any report is built, so --out and
        // --plots have no effect with it.
        for (int zero = 0; zero < 2; ++zero) {
            EngineSettings s = g_engine;
            if (zero) s.min_face_ratio = 0;
            // The upright detections are kept because the listing and the drawings below need them
            // frame by frame; those of the turned scenes are only scored.
            const auto du = detect_all(v.upright, s);
            const Score u = score(v.upright, du);
            const Score t = score(v.turned, detect_all(v.turned, s));
            if (g_list_missed)
                for (size_t i = 0; i < v.upright.size(); ++i) {
                    std::vector<Frame> one(1, v.upright[i]);
                    std::vector<std::vector<Detection>> d(1, du[i]);
                    const Score f = score(one, d);
                    std::fprintf(stderr, "false validation %d: %zu %d %s |%s\n", zero, i, f.false_pos,
                                 v.upright[i].name.c_str(), histogram(f.rop_false).c_str());
                    // Only scenes with a false detection are drawn. The setting is part of the
                    // file name, so the second pass does not overwrite the images of the first.
                    if (f.false_pos && !draw_dir.empty())
                        draw_frame(draw_dir + "/validation_" + std::to_string(zero) + "_" + std::to_string(i) + ".png",
                                   v.upright[i], du[i]);
                }
            // False detections per scene are pooled over both parts: 24 in 240 upright and 16 in
            // 80 turned scenes give 40 / 320 = 0.125, not the mean of 0.1 and 0.2.
            std::printf("validation at %s: upright %.1f%%, turned %.1f%%, FP / scene %.3f (upright %.3f, turned %.3f; "
                        "%d of %d near a face)\n",
                        zero ? "min_face_ratio 0" : "defaults", 100 * u.rate(), 100 * t.rate(),
                        double(u.false_pos + t.false_pos) / (u.images + t.images), u.fp_per_image(), t.fp_per_image(),
                        u.false_near_face + t.false_near_face, u.false_pos + t.false_pos);
        }
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string report;
    if (rows_wanted) {
        // Rows keep only names and scores. Each block below frees its image sets at its end, so
        // the sets of different sources are not all in memory together.
        std::vector<Row> rows;
        {
            const FaceSet bioid = load_bioid(Split::held_out);
            rows.push_back(measure("BioID from 1000, upright", frames_of(bioid, 0, false)));
            rows.push_back(measure("BioID from 1000, turned -30", frames_of(bioid, -30, false)));
            rows.push_back(measure("BioID from 1000, turned +30", frames_of(bioid, 30, false)));
        }
        {
            const FaceSet frontal = load_faces5pt(Split::held_out, {3}, false);
            rows.push_back(measure("faces_5pt testing, frontal", frames_of(frontal, 0, false)));
            const FaceSet half = load_faces5pt(Split::held_out, {2, 4}, false);
            rows.push_back(measure("faces_5pt testing, half turned", frames_of(half, 0, false)));
            const FaceSet prof = load_faces5pt(Split::held_out, {1, 5}, true);
            rows.push_back(measure("faces_5pt testing, profile", frames_of(prof, 0, false)));
        }
        {
            const FaceSet umist = load_umist(Split::held_out, 0.45);
            // The third argument of frames_of is what tells the nose-left rows from the nose-right
            // ones; both use the same set and the same angles.
            rows.push_back(measure("UMIST 1q-1t profiles, nose right", frames_of(umist, 0, false)));
            rows.push_back(measure("UMIST 1q-1t profiles, nose left", frames_of(umist, 0, true)));
            rows.push_back(measure("UMIST profiles nose right, turned -30", frames_of(umist, -30, false)));
            rows.push_back(measure("UMIST profiles nose right, turned +30", frames_of(umist, 30, false)));
            rows.push_back(measure("UMIST profiles nose left, turned -30", frames_of(umist, -30, true)));
            rows.push_back(measure("UMIST profiles nose left, turned +30", frames_of(umist, 30, true)));
        }
        {
            FaceSet neg;
            // Only images are loaded and the face list stays empty, so the row shows "-" as its
            // rate and what matters in it is the false detections.
            neg.images = load_negatives(Split::held_out);
            rows.push_back(measure("negative scenes (every 5th)", frames_of(neg, 0, false)));
        }
        print(report, "Held-out sets at the engine's defaults (tez-eval):\n\n"
                      "| set | images | faces | found | rate | false pos. | FP / image | rip of found | rop of found | rop of false |\n"
                      "|---|---|---|---|---|---|---|---|---|---|\n");
        for (const Row& r : rows)
            print(report, "| %s | %d | %d | %d | %s | %d | %.3f | %s | %s | %s |\n", r.name.c_str(), r.score.images,
                  r.score.faces, r.score.found, percent(r.score.found, r.score.faces).c_str(), r.score.false_pos,
                  r.score.fp_per_image(), rip_histogram(r.score.rip_found).c_str(), histogram(r.score.rop_found).c_str(),
                  histogram(r.score.rop_false).c_str());
        std::printf("%s\n", report.c_str());
        // Each finished section is shown at once, since the next may run for long; `report`
        // gathers the same text for --out.
        std::fflush(stdout);
    }
    if (photos) {
        // Without --plots the path is empty, which photo_benchmark takes as the sign to write no
        // ROC file.
        const std::string t = photo_benchmark(kPhotoSeed, plot_dir.empty() ? "" : plot_dir + "/roc.dat", draw_dir);
        const std::string head = "Hard photos, held out (tez-eval; seed " + std::to_string(kPhotoSeed) + "):\n\n";
        std::printf("%s%s\n", head.c_str(), t.c_str());
        std::fflush(stdout);
        report += "\n" + head + t;
    }
    if (sweep) {
        uint16_t range = 135;
        // A negative rip_range leaves the sweep at 135 degrees. With --rip-range 60 it covers 24
        // steps on each side, 49 angles in all.
        if (g_engine.rip_range >= 0) range = static_cast<uint16_t>(g_engine.rip_range);
        const std::string t = angle_sweep(range, plot_dir.empty() ? "" : plot_dir + "/angle_sweep.dat");
        const std::string head = "Angle sweep over the searched range (tez-eval):\n\n";
        std::printf("%s%s\n", head.c_str(), t.c_str());
        report += "\n" + head + t;
    }
    std::printf("(%.0f s)\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // The file holds the sections that ran, in the order printed; the elapsed time goes to stdout
    // only.
    if (!out_path.empty()) write_text(out_path, report);
    return 0;
}
