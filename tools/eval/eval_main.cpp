// tez-eval: detection rate and false positives of the built-in cascades on
// data that no training saw, through the library's face detection engine at
// its default settings (still images). Writes a Markdown table.
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "datasets.h"
#include "face_geometry.h"
#include "imageio.h"
#include "parallel.h"
#include "tez.h"

namespace {

using namespace train;
using face_geometry::FaceBox;

struct Detection {
    tez_rect rect;
    int rip, rop, confidence;
};

// The engine's debug lines (budgets per image) would drown the table.
int32_t quiet(const char*, va_list) { return 0; }

// Default parameters unless a diagnosis narrows the ranges.
int g_rip_range = -1, g_rop_range = -1;

// Runs the engine on a gray image.
std::vector<Detection> detect(const GrayImage& im) {
    std::vector<Detection> out;
    tez_face_detection* fd = nullptr;
    if (tez_face_detection_create(nullptr, &fd) != tez_success) return out;
    if (g_rip_range >= 0 || g_rop_range >= 0) {
        tez_face_detection_parameters p;
        tez_face_detection_get_parameters(fd, &p);
        if (g_rip_range >= 0) p.rip_range = static_cast<uint16_t>(g_rip_range);
        if (g_rop_range >= 0) p.rop_range = static_cast<uint16_t>(g_rop_range);
        tez_face_detection_set_parameters(fd, &p);
    }
    tez_image img{};
    img.width = im.width;
    img.height = im.height;
    img.stride = im.width;
    img.format = tez_image_format_gray;
    img.size = static_cast<uint32_t>(im.pixels.size());
    img.data = const_cast<uint8_t*>(im.pixels.data());
    tez_face_detection_result res[64];
    const int n = tez_face_detection_run_in_image(fd, &img, res, 64);
    for (int i = 0; i < n; ++i)
        out.push_back({res[i].rect, res[i].rip_angle, res[i].rop_angle, res[i].confidence});
    tez_face_detection_destroy(fd);
    return out;
}

// The image turned clockwise by `deg` about its centre (bilinear; the
// corners it uncovers are flat mid-gray, which holds no pattern), and the
// face boxes carried along.
GrayImage rotate(const GrayImage& im, double deg, std::vector<FaceBox>* boxes) {
    const double a = deg * face_geometry::kPi / 180, c = std::cos(a), s = std::sin(a);
    const double cx = im.width / 2.0, cy = im.height / 2.0;
    GrayImage out = im;
    auto px = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= im.width || y >= im.height) return 128;
        return im.pixels[static_cast<size_t>(y) * im.width + x];
    };
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = cx + c * dx + s * dy - 0.5, sy = cy - s * dx + c * dy - 0.5;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            const double v = (1 - fy) * ((1 - fx) * px(x0, y0) + fx * px(x0 + 1, y0)) +
                             fy * ((1 - fx) * px(x0, y0 + 1) + fx * px(x0 + 1, y0 + 1));
            out.pixels[static_cast<size_t>(y) * im.width + x] = static_cast<uint8_t>(v + 0.5);
        }
    if (boxes)
        for (FaceBox& b : *boxes) {
            const double dx = b.cx - cx, dy = b.cy - cy;
            b.cx = cx + c * dx - s * dy;
            b.cy = cy + s * dx + c * dy;
            b.angle += deg;
        }
    return out;
}

GrayImage mirror(const GrayImage& im, std::vector<FaceBox>* boxes) {
    GrayImage out = im;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            out.pixels[static_cast<size_t>(y) * im.width + x] =
                im.pixels[static_cast<size_t>(y) * im.width + im.width - 1 - x];
    if (boxes)
        for (FaceBox& b : *boxes) {
            b.cx = im.width - b.cx;
            b.angle = -b.angle;
        }
    return out;
}

struct Row {
    std::string name;
    int images = 0, faces = 0, found = 0, false_pos = 0;
    std::map<int, int> rip_found, rop_found;  // of the matched detections
    int small_faces = 0, small_found = 0;     // faces under 64 px
};

// One test frame: the image and its faces.
struct Frame {
    GrayImage image;
    std::vector<FaceBox> faces;
    std::string name;
};

bool g_list_missed = false;

Row measure(const std::string& name, const std::vector<Frame>& frames) {
    Row row;
    row.name = name;
    std::vector<std::vector<Detection>> dets(frames.size());
    parallel_for(static_cast<int>(frames.size()), [&](int i) { dets[i] = detect(frames[i].image); });
    for (size_t i = 0; i < frames.size(); ++i) {
        row.images++;
        std::vector<char> used(dets[i].size());
        for (const FaceBox& f : frames[i].faces) {
            row.faces++;
            const bool small = f.side < 64;
            row.small_faces += small;
            const int found_before = row.found;
            for (size_t k = 0; k < dets[i].size(); ++k) {
                const tez_rect& r = dets[i][k].rect;
                if (used[k] || !face_geometry::detection_matches(f, r.left, r.top, r.right, r.bottom)) continue;
                used[k] = 1;
                row.found++;
                row.small_found += small;
                row.rip_found[dets[i][k].rip]++;
                row.rop_found[dets[i][k].rop]++;
                break;
            }
            if (g_list_missed && row.found == found_before)
                std::fprintf(stderr, "missed %s: %s box %.0f %.0f side %.0f angle %.0f\n", name.c_str(),
                             frames[i].name.c_str(), f.cx, f.cy, f.side, f.angle);
        }
        for (char u : used) row.false_pos += !u;
    }
    return row;
}

std::string histogram(const std::map<int, int>& h) {
    std::string s;
    for (const auto& kv : h) s += (s.empty() ? "" : " ") + std::to_string(kv.first) + ":" + std::to_string(kv.second);
    return s.empty() ? "-" : s;
}

std::vector<Frame> frames_of(const FaceSet& set, double rotate_deg, bool mirrored) {
    std::vector<Frame> frames(set.images.size());
    for (size_t i = 0; i < set.images.size(); ++i) {
        frames[i].image = set.images[i];
        if (i < set.names.size()) frames[i].name = set.names[i];
    }
    for (const Face& f : set.faces) frames[f.image].faces.push_back(f.box);
    parallel_for(static_cast<int>(frames.size()), [&](int i) {
        if (mirrored) frames[i].image = mirror(frames[i].image, &frames[i].faces);
        if (rotate_deg != 0) frames[i].image = rotate(frames[i].image, rotate_deg, &frames[i].faces);
    });
    return frames;
}

}  // namespace

// Draws the detections of one image as rectangles (white, profile gray).
int draw(const std::string& in, const std::string& out) {
    GrayImage im;
    if (!read_gray(in, im)) return 1;
    const std::vector<Detection> dets = detect(im);
    for (const Detection& d : dets) {
        std::printf("rect %d %d %d %d rip %d rop %d confidence %d\n", d.rect.left, d.rect.top, d.rect.right,
                    d.rect.bottom, d.rip, d.rop, d.confidence);
        const uint8_t v = d.rop ? 128 : 255;
        for (int x = d.rect.left; x < d.rect.right; ++x)
            for (int y : {d.rect.top, d.rect.bottom - 1})
                if (x >= 0 && x < im.width && y >= 0 && y < im.height) im.pixels[y * im.width + x] = v;
        for (int y = d.rect.top; y < d.rect.bottom; ++y)
            for (int x : {d.rect.left, d.rect.right - 1})
                if (x >= 0 && x < im.width && y >= 0 && y < im.height) im.pixels[y * im.width + x] = v;
    }
    return tezio::write_png(out, im.pixels.data(), im.width, im.height, 1) ? 0 : 1;
}

int main(int argc, char** argv) {
    tez_log_set_external_debug(quiet);
    if (argc == 4 && std::string(argv[1]) == "--draw") return draw(argv[2], argv[3]);
    std::string out_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out_path = argv[++i];
        else if (a == "--list-missed") g_list_missed = true;
        else if (a == "--rip-range" && i + 1 < argc) g_rip_range = std::atoi(argv[++i]);
        else if (a == "--rop-range" && i + 1 < argc) g_rop_range = std::atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) thread_count() = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: tez-eval [--out FILE.md] [--threads N] [--rip-range DEG] [--rop-range DEG] [--list-missed] | --draw IMAGE OUT.png\n");
            return 2;
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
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
        // Loaded as left profiles (right ones mirrored), so mirror them back
        // for the right-profile half.
        const FaceSet prof = load_faces5pt(Split::held_out, {1, 5}, true);
        rows.push_back(measure("faces_5pt testing, profile", frames_of(prof, 0, false)));
    }
    {
        const FaceSet umist = load_umist(Split::held_out, 0.45);
        rows.push_back(measure("UMIST 1q-1t profiles, nose right", frames_of(umist, 0, false)));
        rows.push_back(measure("UMIST 1q-1t profiles, nose left", frames_of(umist, 0, true)));
        rows.push_back(measure("UMIST profiles nose right, turned -30", frames_of(umist, -30, false)));
        rows.push_back(measure("UMIST profiles nose right, turned +30", frames_of(umist, 30, false)));
        rows.push_back(measure("UMIST profiles nose left, turned -30", frames_of(umist, -30, true)));
        rows.push_back(measure("UMIST profiles nose left, turned +30", frames_of(umist, 30, true)));
    }
    {
        FaceSet neg;
        neg.images = load_negatives(Split::held_out);
        rows.push_back(measure("negative scenes (every 5th)", frames_of(neg, 0, false)));
    }
    std::string table =
        "| set | images | faces | found | rate | rate < 64 px | false pos. | FP / image | rip of found | rop of found |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        char line[512];
        std::snprintf(line, sizeof line, "| %s | %d | %d | %d | %.1f%% | %s | %d | %.3f | %s | %s |\n", r.name.c_str(),
                      r.images, r.faces, r.found, r.faces ? 100.0 * r.found / r.faces : 0.0,
                      r.small_faces ? (std::to_string(100 * r.small_found / r.small_faces) + "%").c_str() : "-",
                      r.false_pos, r.images ? double(r.false_pos) / r.images : 0.0, histogram(r.rip_found).c_str(),
                      histogram(r.rop_found).c_str());
        table += line;
    }
    std::printf("%s", table.c_str());
    std::printf("(%.0f s)\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!out_path.empty()) {
        if (std::FILE* f = std::fopen(out_path.c_str(), "w")) {
            std::fputs(table.c_str(), f);
            std::fclose(f);
        }
    }
    return 0;
}
