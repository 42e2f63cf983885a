// Loading the sets and cutting their patches with the engines' own code.
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "facial_features/blink_detection_core.h"
#include "facial_features/smile_detection_core.h"
#include "support/faces_5pt.h"
#include "support/files.h"
#include "support/imageio.h"

namespace bs {

namespace {

// The files frame an eye about 1.5 times as wide as the engine's patch (half
// the eye distance): found by scoring faces_5pt eyes, nearly all open, with
// wider and narrower patches. The engine's patch is the files' middle part.
constexpr double kEyeFileFraming = 1.5;

// Releases the old image first, so one Gray can be the target repeatedly with changing sizes, as
// the buffers in add_blink_patches are. Pixels are left for the caller to fill.
bool make_gray(Gray* out, int width, int height)
{
    tez_image_destroy(&out->image);
    return tez_image_create(&out->image, width, height, 0, tez_image_format_gray, 0) == tez_success;
}

// Coordinates outside the image take the nearest edge pixel: at width 4, x = -1 reads column 0 and
// x = 4 reads column 3. resize needs this for neighbours beyond the border, pad_edges for its
// whole margin.
uint8_t at_clamped(const tez_image& g, int x, int y)
{
    x = std::max(0, std::min(g.width - 1, x));
    y = std::max(0, std::min(g.height - 1, y));
    return g.data[y * g.stride + x];
}

// Bilinear resize with pixel centres kept in place.
void resize(const tez_image& src, int width, int height, Gray* out)
{
    // This frees what out held, so src must not be out's own image.
    make_gray(out, width, height);
    const double fx_step = double(src.width) / width, fy_step = double(src.height) / height;
    for (int Y = 0; Y < out->image.height; ++Y) {
        for (int X = 0; X < out->image.width; ++X) {
            // The half-pixel terms align the centres. Halving a width of 8 puts X = 0 at 0.5,
            // midway between pixels 0 and 1; doubling puts it at -0.25.
            double x = (X + 0.5) * fx_step - 0.5, y = (Y + 0.5) * fy_step - 0.5;
            // floor and not a cast: -0.25 must give x0 = -1 and fx = 0.75. Truncation would give 0
            // and -0.25, a negative weight.
            int x0 = int(std::floor(x)), y0 = int(std::floor(y));
            double fx = x - x0, fy = y - y0;
            // The four weights are in 0..1 and add up to 1, so v stays within 0..255 and fits the
            // byte.
            double v = (1 - fx) * (1 - fy) * at_clamped(src, x0, y0) + fx * (1 - fy) * at_clamped(src, x0 + 1, y0) +
                       (1 - fx) * fy * at_clamped(src, x0, y0 + 1) + fx * fy * at_clamped(src, x0 + 1, y0 + 1);
            out->image.data[Y * out->image.stride + X] = uint8_t(std::lround(v));
        }
    }
}

// Twice the size: pixel X of the result lies at (X - 0.5) / 2.
void upsample2(const tez_image& src, Gray* out) { resize(src, src.width * 2, src.height * 2, out); }

// `pad` pixels of repeated edges around the image.
void pad_edges(const tez_image& src, int pad, Gray* out)
{
    // Source pixel (0, 0) lands at (pad, pad), so points given for the padded image must be moved
    // by pad as well.
    make_gray(out, src.width + 2 * pad, src.height + 2 * pad);
    for (int y = 0; y < out->image.height; ++y)
        for (int x = 0; x < out->image.width; ++x)
            out->image.data[y * out->image.stride + x] = at_clamped(src, x - pad, y - pad);
}

// Column x moves to width - 1 - x; add_smile_patches applies the same rule to the eye points.
void mirror(const tez_image& src, Gray* out)
{
    make_gray(out, src.width, src.height);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            out->image.data[y * out->image.stride + x] = src.data[y * src.stride + src.width - 1 - x];
}

std::vector<std::string> list_dir(const std::string& dir)
{
    return tez_support::list_dir(dir, tez_support::Entries::files, {".jpg", ".png"});
}

// Written out instead of using std::hash, whose values may differ between libraries. The held-out
// split rests on these values, so changing a constant would move files between training and
// evaluation. The unsigned char keeps bytes above 127 the same on every platform.
uint64_t fnv1a(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Drops the row padding, because PatchSet::add reads width * height bytes in one run. That size is
// the set's own, so the patch must have the same dimensions.
void add_patch(const tez_image& patch, int label, PatchSet* out)
{
    std::vector<uint8_t> px(size_t(patch.width) * patch.height);
    for (int y = 0; y < patch.height; ++y) std::memcpy(&px[y * patch.width], patch.data + y * patch.stride, patch.width);
    out->add(px.data(), label);
}

}  // namespace

// Reads four channels and looks at the pixels to tell gray files from coloured ones. Gray values
// are copied unchanged; coloured files go through tez_image_sample_gray. Returns false if reading,
// allocating or converting fails.
bool load_gray(const std::string& path, Gray* out)
{
    tezio::Image img;
    if (!tezio::read_image(path, img, 4)) return false;
    bool colour = false;
    // Stops at the first pixel whose red differs from green or blue; alpha is ignored.
    for (size_t i = 0; i + 3 < img.pixels.size() && !colour; i += 4)
        colour = img.pixels[i] != img.pixels[i + 1] || img.pixels[i] != img.pixels[i + 2];
    // A failed read above leaves out untouched, but from here on its former image is gone even if
    // a later step fails.
    tez_image_destroy(&out->image);
    if (!colour) {
        if (!make_gray(out, img.width, img.height)) return false;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                out->image.data[y * out->image.stride + x] = img.pixels[(size_t(y) * img.width + x) * 4];
        return true;
    }
    tez_image rgba{};
    if (tez_image_create(&rgba, img.width, img.height, 0, tez_image_format_rgba32, 0) != tez_success) return false;
    for (int y = 0; y < img.height; ++y)
        std::memcpy(rgba.data + y * rgba.stride, &img.pixels[size_t(y) * img.width * 4], size_t(img.width) * 4);
    bool ok = tez_image_sample_gray(&out->image, &rgba, 1) == tez_success;
    // Released before the result is returned, so a failed conversion frees it too.
    tez_image_destroy(&rgba);
    return ok;
}

std::vector<EyeFile> list_eye_files(const std::string& data)
{
    std::vector<EyeFile> files;
    // The order carries the labels: k >= 2 means closed and an odd k means right, so k = 3 is a
    // closed right eye.
    const char* folders[4] = {"openLeftEyes", "openRightEyes", "closedLeftEyes", "closedRightEyes"};
    for (int k = 0; k < 4; ++k) {
        const std::string dir = data + "/eyes_open_closed/" + folders[k];
        for (const std::string& n : list_dir(dir)) {
            // Without the side, both eyes of one picture share a key and fall on the same side of
            // the split. The prefix added below keeps open and closed files of the same name
            // apart.
            std::string key = n.substr(0, n.size() - 6);  // drop "_L.jpg" / "_R.jpg"
            files.push_back({dir + "/" + n, k >= 2, k % 2 == 1, (k >= 2 ? "c:" : "o:") + key});
        }
    }
    return files;
}

// Holds out about one key in five. The answer depends on the key alone, so the training and
// evaluation loops agree without a stored list, and adding files does not move the others.
bool eye_held_out(const EyeFile& f) { return fnv1a(f.key) % 5 == 0; }

// Appends two patches per copy, one of them mirrored; an unreadable file adds nothing. Copy 0 is
// cut without jitter, the later ones with random scale, angle, offset and shift.
void add_blink_patches(const EyeFile& f, std::mt19937& rng, int jitters, PatchSet* out)
{
    Gray file, small, up, padded, patch;
    if (!load_gray(f.path, &file)) return;
    make_gray(&patch, blink_smile_layout::kBlinkPatchWidth, blink_smile_layout::kBlinkPatchHeight);
    std::uniform_real_distribution<double> scale(0.9, 1.1), angle(-6.0, 6.0), shrink(0.4, 1.0);
    std::uniform_int_distribution<int> offset(-4, 4), pass(0, kBlinkPasses - 1);
    const int label = f.closed ? 1 : -1;
    for (int j = 0; j < jitters; ++j) {
        // Every other copy comes from a smaller eye (down to an eye distance
        // of about 15 pixels), as far faces give.
        if (j % 2) {
            // At 0.5 a 24-pixel file shrinks to 12 and then grows to 48, the size upsample2 gives,
            // so the eye stays in place and only detail is lost. The width serves both axes here;
            // the second resize restores the file's proportions.
            int side = int(std::lround(file.image.width * shrink(rng)));
            resize(file.image, side, side, &small);
            resize(small.image, file.image.width * 2, file.image.height * 2, &up);
        } else {
            upsample2(file.image, &up);
        }
        // The margin gives shifted or turned patches repeated edge pixels to read beyond the
        // file's border.
        pad_edges(up.image, 8, &padded);
        // The engine's framing first: the file's middle, its eye segment
        // 23 / kEyeFileFraming pixels long, twice that after upsampling.
        double s = (j ? scale(rng) : 1.0) / kEyeFileFraming, a = j ? angle(rng) * M_PI / 180 : 0.0;
        // A point in the doubled and padded image: taking off the pad of 8 leaves (23, 24), which
        // is (11.25, 11.75) in the file, next to the middle, 11.5, of one 24 pixels wide.
        tez_point eye = {31 + (j ? offset(rng) : 0), 32 + (j ? offset(rng) : 0)};
        // Unjittered, 23 / 1.5 = 15.33 gives the segment (15, 0). With scale 1.1 and 6 degrees the
        // length is 16.87 and the segment (17, 2).
        blink_eye_segment_t seg = {false, std::lround(23 * s * std::cos(a)), std::lround(23 * s * std::sin(a))};
        // Later copies draw from the same shifts that blink_score sums over, so training covers
        // the placements used in scoring.
        const int* shift = kBlinkShifts[j ? pass(rng) : 0];
        // Both orientations carry the same label whichever side the file shows, so one table
        // serves left and right eyes.
        for (bool m : {false, true}) {
            blink_cut_eye_patch(&padded.image, eye, seg, shift[0], shift[1], m, &patch.image);
            add_patch(patch.image, label, out);
        }
    }
}

// Builds input for blink_score from a lone eye. The other eye is a made-up point, for a right eye
// at x = 19 - 32 = -13, outside the picture; blink_score uses it for the segment alone and cuts no
// patch there.
void blink_eval_input(const Gray& patch, bool right, Gray* image, tez_point* left_eye, tez_point* right_eye)
{
    pad_edges(patch.image, 8, image);
    // Eyes 32 pixels apart make the engine's segment 8 pixels each way: the
    // middle of the file (kEyeFileFraming).
    const tez_point here = {19, 20};
    *left_eye = right ? tez_point{here.x - 32, here.y} : here;
    *right_eye = right ? here : tez_point{here.x + 32, here.y};
}

// Sums the table's response over all shifts, then lets lbp_lut_raw and lbp_lut_score turn the sum
// into the raw value and the returned score. raw is written unconditionally and must not be null.
int blink_score(const std::vector<lbp_lut_record_t>& records, const tez_image* gray, const tez_point& left_eye,
                const tez_point& right_eye, bool right, int* raw)
{
    lbp_patch_t patch;
    lbp_patch_create(&patch, blink_smile_layout::kBlinkPatchWidth, blink_smile_layout::kBlinkPatchHeight,
                     kBlinkPatchStride);
    blink_eye_segment_t seg = blink_eye_segment(left_eye, right_eye);
    int32_t total = 0;
    for (const auto& shift : kBlinkShifts) {
        // The flag does two jobs: it picks the eye and mirrors a right one.
        blink_cut_eye_patch(gray, right ? right_eye : left_eye, seg, shift[0], shift[1], right, &patch.image);
        // Needed after each cut, since the classifier reads the integral image and not the pixels.
        // Its rows are one entry longer than the patch, hence the width + 1 below.
        lbp_patch_integral(&patch);
        total += lbp_lut_classify(records.data(), int32_t(records.size()), patch.integral,
                                  blink_smile_layout::kBlinkPatchWidth + 1);
    }
    lbp_patch_destroy(&patch);
    *raw = lbp_lut_raw(total, kBlinkPasses, blink_smile_layout::kBlinkNormaliser);
    return lbp_lut_score(*raw);
}

// Each line holds a path, five x values and then five y values; the first two points serve as left
// and right eye. Lines that are incomplete or have no attributes entry are left out.
std::vector<FaceSample> list_faces_5pt(const std::string& data, const std::string& list)
{
    const std::string root = data + "/faces_5pt/";
    const auto attributes = tez_support::read_faces_5pt_attributes(root);
    std::vector<FaceSample> out;
    std::ifstream in(root + list);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ss(line);
        std::string path;
        double x[5], y[5];
        if (!(ss >> path)) continue;
        for (double& v : x) ss >> v;
        for (double& v : y) ss >> v;
        auto it = attributes.find(path);
        // A number that fails to parse leaves the stream in a failed state, so one test after both
        // loops is enough.
        if (!ss || it == attributes.end()) continue;
        out.push_back({root + path, x[0], y[0], x[1], y[1], it->second.smile == 1});
    }
    return out;
}

std::vector<FaceSample> list_genki(const std::string& data, const std::string& split)
{
    const std::string root = data + "/smile/";
    std::vector<double> roll;
    std::ifstream labels(root + "labels.txt");
    for (std::string line; std::getline(labels, line);) {
        std::istringstream ss(line);
        double s, yaw, pitch, r;
        ss >> s >> yaw >> pitch >> r;
        // A line that fails to parse still gets an entry, with roll 0, because files find their
        // roll by line number.
        roll.push_back(ss ? r : 0.0);
    }
    std::vector<FaceSample> out;
    for (int label = 0; label <= 1; ++label) {
        const std::string dir = root + split + "/" + std::to_string(label);
        for (const std::string& n : list_dir(dir)) {
            // "file0005.jpg" gives 5, as atoi stops at the dot, and so the fifth line, roll[4].
            // Numbers outside the list fall back to roll 0 below.
            size_t index = size_t(std::atoi(n.c_str() + 4));  // "fileNNNN.jpg", 1-based
            double r = index >= 1 && index <= roll.size() ? roll[index - 1] : 0.0;
            // The crops' mean framing puts the eyes at (19, 24) and (43, 24)
            // of 64; the head's roll turns them about the crop's centre.
            const double c = 31.5, cs = std::cos(r), sn = std::sin(r);
            // The roll is in radians. At 0 the point (19, 24) stays put; at 0.1 it moves to about
            // (19.81, 22.79) and the other eye to (43.69, 25.19), so a positive roll lowers the
            // eye on the picture's right.
            auto turn = [&](double x, double y, double* ox, double* oy) {
                *ox = c + cs * (x - c) - sn * (y - c);
                *oy = c + sn * (x - c) + cs * (y - c);
            };
            FaceSample f{dir + "/" + n, 0, 0, 0, 0, label == 1};
            turn(19, 24, &f.lx, &f.ly);
            turn(43, 24, &f.rx, &f.ry);
            out.push_back(f);
        }
    }
    return out;
}

// Appends a plain and a mirrored patch per copy; the first copy uses the eye points as given.
// jitter_px counts pixels of the face file, so 1.5 becomes 3 in the doubled image.
void add_smile_patches(const FaceSample& f, std::mt19937& rng, int jitters, double jitter_px, PatchSet* out)
{
    Gray face, up, flipped, patch;
    if (!load_gray(f.path, &face)) return;
    // GENKI crops are 64 pixels wide, faces_5pt crops 80; both are framed
    // in their own pixels.
    upsample2(face.image, &up);
    mirror(up.image, &flipped);
    make_gray(&patch, blink_smile_layout::kSmilePatchWidth, blink_smile_layout::kSmilePatchHeight);
    std::uniform_real_distribution<double> off(-jitter_px, jitter_px);
    std::uniform_int_distribution<int> pass(0, kSmilePasses - 1);
    const int label = f.smile ? 1 : -1;
    const int W = up.image.width;
    for (int j = 0; j < jitters; ++j) {
        // Copied afresh for each turn, so that jitters do not add up from copy to copy.
        double e[4] = {f.lx, f.ly, f.rx, f.ry};
        if (j)
            for (double& v : e) v += off(rng);
        const int* shift = kSmileShifts[j ? pass(rng) : 0];
        // The inverse of upsample2's mapping: file position x lies at 2x + 0.5, so 19 gives 38.5,
        // rounded to 39.
        tez_point l = {int(std::lround(2 * e[0] + 0.5)), int(std::lround(2 * e[1] + 0.5))};
        tez_point r = {int(std::lround(2 * e[2] + 0.5)), int(std::lround(2 * e[3] + 0.5))};
        smile_cut_patch(&up.image, l, r, shift[0], shift[1], &patch.image);
        add_patch(patch.image, label, out);
        // Mirrored: the right eye becomes the left one.
        tez_point ml = {W - 1 - r.x, r.y}, mr = {W - 1 - l.x, l.y};
        // With W = 128, eyes at x = 39 and 87 become 40 and 88. Without the swap the left point
        // would lie to the right of the right one.
        smile_cut_patch(&flipped.image, ml, mr, shift[0], shift[1], &patch.image);
        add_patch(patch.image, label, out);
    }
}

// The counterpart of blink_score for a whole face: one patch per shift, placed by both eyes, with
// no side to choose or mirror.
int smile_score(const std::vector<lbp_lut_record_t>& records, const tez_image* gray, const tez_point& left_eye,
                const tez_point& right_eye, int* raw)
{
    lbp_patch_t patch;
    lbp_patch_create(&patch, blink_smile_layout::kSmilePatchWidth, blink_smile_layout::kSmilePatchHeight,
                     kSmilePatchStride);
    int32_t total = 0;
    for (const auto& shift : kSmileShifts) {
        smile_cut_patch(gray, left_eye, right_eye, shift[0], shift[1], &patch.image);
        // Recomputed for each shift, because the cut above overwrites the one patch buffer.
        lbp_patch_integral(&patch);
        total += lbp_lut_classify(records.data(), int32_t(records.size()), patch.integral,
                                  blink_smile_layout::kSmilePatchWidth + 1);
    }
    lbp_patch_destroy(&patch);
    *raw = lbp_lut_raw(total, kSmilePasses, blink_smile_layout::kSmileNormaliser);
    return lbp_lut_score(*raw);
}

}  // namespace bs
