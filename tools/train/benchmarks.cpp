/*
 * Builds labelled face images, runs the face detector over them and counts what it finds, misses
 * and reports wrongly. Frames come either straight from a face set, optionally mirrored and
 * rotated, or from build_photo_benchmark, which pastes faces into background scenes and damages
 * the result. Each geometric change is applied to pixels and face boxes together, so the labels
 * stay true. detect_all then gives one detection list per frame, in frame order, and score pairs
 * the two by index.
 */
#include "benchmarks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <random>

#include "degrade.h"
#include "face_detection/face_detector.h"
#include "face_detection/tez_face_detection_internal.h"
#include "parallel.h"
#include "windows.h"

namespace train {

using face_geometry::FaceBox;

// Keeps the image size and turns about its centre. Pixels are fetched backwards, from each output
// position to its source, so no holes appear, while the boxes move forwards. With y pointing down,
// positive degrees turn clockwise: at 90, a box 10 to the right of the centre ends up 10 below it.
// Boxes pushed outside the image are kept.
GrayImage rotate_image(const GrayImage& im, double deg, std::vector<FaceBox>* boxes) {
    const double a = deg * face_geometry::kPi / 180, c = std::cos(a), s = std::sin(a);
    const double cx = im.width / 2.0, cy = im.height / 2.0;
    GrayImage out = im;
    // Everything outside the source reads as mid gray, so uncovered corners blend into 128.
    auto px = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= im.width || y >= im.height) return 128;
        return im.pixels[static_cast<size_t>(y) * im.width + x];
    };
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = cx + c * dx + s * dy - 0.5, sy = cy - s * dx + c * dy - 0.5;
            // floor rather than a plain cast, as sx can be negative: -0.3 must give x0 = -1 and fx
            // = 0.7.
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

GrayImage mirror_image(const GrayImage& im, std::vector<FaceBox>* boxes) {
    GrayImage out = mirrored(im);
    if (boxes)
        for (FaceBox& b : *boxes) {
            // In an image 100 wide, a centre at 30 moves to 70, and the lean changes sides.
            b.cx = im.width - b.cx;
            b.angle = -b.angle;
        }
    return out;
}

// Makes one frame per image, in the set's order, and gathers all faces of an image into its frame.
// Names may be fewer than images; the rest stay empty.
std::vector<Frame> frames_of(const FaceSet& set, double rotate_deg, bool mirrored_frames) {
    std::vector<Frame> frames(set.images.size());
    for (size_t i = 0; i < set.images.size(); ++i) {
        frames[i].image = set.images[i];
        if (i < set.names.size()) frames[i].name = set.names[i];
    }
    for (const Face& f : set.faces) frames[f.image].faces.push_back(f.box);
    // Each task touches only its own frame, so no locking is needed. Mirroring comes before
    // rotation, so rotate_deg turns mirrored frames the same way as plain ones.
    parallel_for(static_cast<int>(frames.size()), [&](int i) {
        if (mirrored_frames) frames[i].image = mirror_image(frames[i].image, &frames[i].faces);
        if (rotate_deg != 0) frames[i].image = rotate_image(frames[i].image, rotate_deg, &frames[i].faces);
    });
    return frames;
}

// make_scene looks up images and names through a face's image index without a bounds check, so the
// joined set needs a name for each image.
FaceSet photo_faces(Split split) {
    FaceSet set = load_bioid(split);
    append(set, load_faces5pt(split, {2, 3, 4}, false));
    // Some heads turned to profile, as group photos have them: pasted as
    // they are (right profiles unmirrored).
    FaceSet profiles = load_faces5pt(split, {1, 5}, true);
    for (Face& f : profiles.faces) f.mirror = false;
    append(set, std::move(profiles));
    append(set, load_umist(split, 0.45));
    append(set, load_identities(split));
    return set;
}

namespace {

// Takes coordinates in which the first pixel's centre is 0.5. Positions beyond the border are
// clamped and repeat the edge pixel: at width 100, x = 100 becomes 99, giving x0 = 98 and fx = 1,
// the last column.
double bilinear(const GrayImage& im, double x, double y) {
    x = std::min(im.width - 1.0, std::max(0.0, x - 0.5));
    y = std::min(im.height - 1.0, std::max(0.0, y - 0.5));
    const int x0 = std::min(im.width - 2, static_cast<int>(x)), y0 = std::min(im.height - 2, static_cast<int>(y));
    const double fx = x - x0, fy = y - y0;
    auto p = [&](int u, int v) { return double(im.pixels[static_cast<size_t>(v) * im.width + u]); };
    // Below two pixels in a direction x0 or y0 would be -1, so this must return before they are
    // used.
    if (im.width < 2 || im.height < 2) return p(0, 0);
    return (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) + fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
}

// The scene `bg` scaled by `s` (area-averaged when shrinking).
Plane scaled(const GrayImage& bg, double s) {
    Plane src = to_plane(bg);
    // Blurs away detail finer than an output pixel, which would alias. At s = 0.5 sigma is 0.9
    // source pixels.
    if (s < 0.8) gaussian_blur(src, 0.45 / s);
    Plane out;
    out.width = std::max(32, static_cast<int>(bg.width * s));
    out.height = std::max(32, static_cast<int>(bg.height * s));
    out.v.resize(static_cast<size_t>(out.width) * out.height);
    GrayImage g = to_gray(src);
    // If the minimum of 32 pixels enlarged the output, positions past the source repeat its edge.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.at(x, y) = static_cast<float>(bilinear(g, (x + 0.5) / s, (y + 0.5) / s));
    return out;
}

// Pastes face f of `src` into p, centred at (tx, ty) with box side `side`
// and in-plane angle `angle`, with its surroundings out to `reach` box sides
// from the centre, feathered at that edge and at the source image's border.
void paste(Plane& p, const GrayImage& src, const Face& f, double tx, double ty, double side, double angle,
           double reach) {
    // A face of side 200 pasted at side 50 gives k = 4, hence n = ceil(3.6) = 4 and 16 samples per
    // scene pixel.
    const double k = f.box.side / side;  // source pixels per scene pixel
    const double da = (f.box.angle - angle) * face_geometry::kPi / 180;
    const double ta = angle * face_geometry::kPi / 180;
    const double ct = std::cos(ta), st = std::sin(ta), cd = std::cos(da), sd = std::sin(da);
    // h is half the width of the pasted square. With side 100 and reach 0.8 it is 80, and the
    // patch reaches full strength 20 pixels inside its edge.
    const double h = reach * side, feather = 0.25 * h, border = 0.08 * f.box.side;
    const int n = std::min(8, std::max(1, static_cast<int>(std::ceil(k * 0.9))));  // samples per axis
    // Slightly more than the square root of 2, so the window holds the square's corners at any
    // angle.
    const double r = h * 1.42;
    const int x0 = std::max(0, static_cast<int>(tx - r)), x1 = std::min(p.width, static_cast<int>(tx + r) + 1);
    const int y0 = std::max(0, static_cast<int>(ty - r)), y1 = std::min(p.height, static_cast<int>(ty + r) + 1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - tx, dy = y + 0.5 - ty;
            // Face frame (upright face) coordinates in scene pixels.
            const double fu = ct * dx + st * dy, fv = -st * dx + ct * dy;
            // Distance to the nearest side of the turned square, positive inside it.
            const double edge = h - std::max(std::abs(fu), std::abs(fv));
            if (edge <= 0) continue;
            double a = std::min(1.0, edge / feather);
            double sum = 0;
            double inside = 1;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // Spreads the samples evenly over the pixel: for n = 4 the offsets are -0.375,
                    // -0.125, 0.125 and 0.375.
                    const double ox = dx + (i + 0.5) / n - 0.5, oy = dy + (j + 0.5) / n - 0.5;
                    // Scene offset -> source offset: turned by the difference of angles, scaled.
                    double sx = (cd * ox - sd * oy) * k, sy = (sd * ox + cd * oy) * k;
                    if (f.mirror) sx = -sx;
                    const double qx = f.box.cx + sx, qy = f.box.cy + sy;
                    // Negative once the sample leaves the source image. The minimum over all
                    // samples is kept, so a single outside sample makes the pixel fully
                    // transparent and hides bilinear's repeated edge.
                    const double bd = std::min(std::min(qx, src.width - qx), std::min(qy, src.height - qy));
                    inside = std::min(inside, std::max(0.0, std::min(1.0, bd / border)));
                    sum += bilinear(src, qx, qy);
                }
            a *= inside;
            // Smooths the ramp so that it starts and ends flat and leaves no visible seam: 0.25
            // becomes about 0.16, while 0 and 1 stay.
            a = a * a * (3 - 2 * a);
            float& v = p.at(x, y);
            v = static_cast<float>((1 - a) * v + a * sum / (n * n));
        }
}

// Area taken by a face already in the scene. r is 0.8 box sides, which matches the reach given to
// paste.
struct Placed {
    double x, y, r;
};

// Lets patches overlap a little and stick out of the frame, but keeps the faces apart. Two faces
// of side 100 have r = 80 each and need centres at least 0.85 * 160 = 136 pixels apart.
bool fits(const std::vector<Placed>& placed, double x, double y, double r, int w, int h) {
    if (x - 0.55 * r < 0 || y - 0.55 * r < 0 || x + 0.55 * r > w || y + 0.55 * r > h) return false;
    for (const Placed& q : placed)
        if (std::hypot(q.x - x, q.y - y) < 0.85 * (q.r + r)) return false;
    return true;
}

// All randomness comes from one generator, so a seed fixes the scene. Adding, removing or
// reordering a draw changes everything that follows it.
Frame make_scene(const FaceSet& faces, const std::vector<int>& bioid_faces, const std::vector<GrayImage>& scenes,
                 bool turned, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    auto range = [&](double a, double b) { return a + (b - a) * u(rng); };
    auto tilt = [&]() {
        if (turned) return (u(rng) < 0.5 ? -1 : 1) * range(20, 120);
        // Most heads in real photos lean a few degrees, some up to 20.
        return std::max(-20.0, std::min(20.0, std::normal_distribution<double>(0, 8)(rng)));
    };
    Frame fr;
    Plane p;
    std::vector<Placed> placed;
    // One draw picks the kind: below 0.2 a whole frame with its own face, from 0.2 to 0.4 a group,
    // otherwise loose faces. With no bioid_faces, the lowest range falls back to a background with
    // loose faces.
    const double kind = u(rng);
    if (kind < 0.2 && !bioid_faces.empty()) {
        // A frame kept whole with its own face (and its own lighting).
        const Face& f = faces.faces[bioid_faces[rng() % bioid_faces.size()]];
        const GrayImage& im = faces.images[f.image];
        std::vector<FaceBox> boxes = {f.box};
        // The turn that brings the face to the drawn tilt: from 5 degrees to a tilt of -10 it is
        // -15. rotate_image updates the box to match.
        const double a = tilt() - f.box.angle;
        GrayImage g = rotate_image(im, a, &boxes);
        p = to_plane(g);
        fr.faces = boxes;
        fr.sources.push_back(faces.names[f.image]);
        // Reserves the frame's own face so that pasted ones keep clear of it.
        placed.push_back({boxes[0].cx, boxes[0].cy, boxes[0].side * 0.8});
        fr.name = faces.names[f.image];
    } else {
        const GrayImage& bg = scenes[rng() % scenes.size()];
        const double target = range(320, 640);
        p = scaled(bg, target / std::min(bg.width, bg.height));
        fr.name = "scene";
    }
    const int shorter = std::min(p.width, p.height);
    const bool group = kind >= 0.2 && kind < 0.4;
    // Groups ask for 4 to 8 faces and other scenes for 1 to 4, on top of a whole frame's own face.
    const int count = group ? 4 + static_cast<int>(rng() % 5) : 1 + static_cast<int>(rng() % 4);
    const double group_size = range(26, 50);
    for (int k = 0; k < count; ++k) {
        const Face& f = faces.faces[rng() % faces.faces.size()];
        // Group faces stay within 10% of a shared size. Others are drawn evenly on a log scale, so
        // sides of 16 to 32 are as common as 32 to 64.
        double side = group ? group_size * range(0.9, 1.1) : std::exp(range(std::log(16.0), std::log(200.0)));
        side = std::min(side, shorter / 2.2);
        const double r = side * 0.8;
        const double angle = tilt();
        bool ok = false;
        double x = 0, y = 0;
        // After 60 failed tries the face is skipped, so a crowded scene can hold fewer than count.
        for (int t = 0; t < 60 && !ok; ++t) {
            x = range(0, p.width);
            y = range(0, p.height);
            ok = fits(placed, x, y, r, p.width, p.height);
        }
        if (!ok) continue;
        paste(p, faces.images[f.image], f, x, y, side, angle, 0.8);
        placed.push_back({x, y, r});
        FaceBox b;
        b.cx = x;
        b.cy = y;
        b.side = side;
        b.angle = angle;
        fr.faces.push_back(b);
        // Pushed together with the box, because score finds a missed face's source by the same
        // index.
        fr.sources.push_back(faces.names[f.image]);
    }
    // Hard light on some faces, then the capture and print damage of the scene.
    for (const FaceBox& b : fr.faces) {
        const bool lit = u(rng) < 0.3;
        const int sign = u(rng) < 0.5 ? -1 : 1;
        // Drawn even for unlit faces, so each face uses the same number of draws here.
        const double depth = range(0.4, 0.85), edge = range(0.02, 0.15) * b.side, gain = range(0, 0.3);
        if (lit) side_light(p, b.cx, b.cy, b.side, b.angle, sign, depth, edge, gain, 0.75);
    }
    std::string what;
    // Runs last, over background and pasted faces alike, so that they share the same damage.
    degrade_random(p, rng, 1.0, false, &what);
    fr.name += what;
    fr.image = to_gray(p);
    return fr;
}

}  // namespace

PhotoBenchmark build_photo_benchmark(Split split, uint64_t seed, int upright_scenes, int turned_scenes) {
    const FaceSet faces = photo_faces(split);
    const std::vector<GrayImage> scenes = load_negatives(split);
    std::vector<int> bioid_faces;
    for (size_t i = 0; i < faces.faces.size(); ++i)
        if (faces.names[faces.faces[i].image].compare(0, 6, "BioID_") == 0) bioid_faces.push_back(static_cast<int>(i));
    PhotoBenchmark b;
    b.upright.resize(upright_scenes);
    b.turned.resize(turned_scenes);
    // One index range covers both lists, upright scenes first. The face set and backgrounds are
    // shared and only read.
    parallel_for(upright_scenes + turned_scenes, [&](int i) {
        const bool t = i >= upright_scenes;
        // The seed depends on the index, not on the thread, so results repeat under any
        // scheduling. Changing upright_scenes shifts the seeds of the turned scenes.
        Frame f = make_scene(faces, bioid_faces, scenes, t, seed * 1000003 + i);
        (t ? b.turned[i - upright_scenes] : b.upright[i]) = std::move(f);
    });
    return b;
}

namespace {

int32_t quiet(const char*, va_list) { return 0; }

}  // namespace

// Points into im without copying, so im must outlive the view and keep its pixel buffer. The
// const_cast is needed only because the record's data pointer is not const.
tez_image gray_view(const GrayImage& im) {
    tez_image img{};
    img.width = im.width;
    img.height = im.height;
    img.stride = im.width;
    img.format = tez_image_format_gray;
    img.size = static_cast<uint32_t>(im.pixels.size());
    img.data = const_cast<uint8_t*>(im.pixels.data());
    return img;
}

// Makes its own detector on each call, which lets detect_all run it from several threads. Negative
// settings keep the engine's defaults. A detector that cannot be created gives an empty list, the
// same as finding no faces.
std::vector<Detection> detect(const GrayImage& im, const EngineSettings& s) {
    // A static initializer runs once even with several threads calling, and here it runs before
    // any detector is created.
    static const bool silenced = (tez_log_set_external_debug(quiet), true);
    (void)silenced;
    std::vector<Detection> out;
    tez_face_detection* fd = nullptr;
    if (tez_face_detection_create(nullptr, &fd) != tez_success) return out;
    tez_face_detection_parameters p;
    tez_face_detection_get_parameters(fd, &p);
    if (s.rip_range >= 0) p.rip_range = static_cast<uint16_t>(s.rip_range);
    if (s.rop_range >= 0) p.rop_range = static_cast<uint16_t>(s.rop_range);
    if (s.min_face_ratio >= 0) p.min_face_ratio = s.min_face_ratio;
    tez_face_detection_set_parameters(fd, &p);
    tez_image img = gray_view(im);
    if (!s.models) {
        tez_face_detection_result res[64];
        const int n = tez_face_detection_run_in_image(fd, &img, res, 64);
        for (int i = 0; i < n; ++i)
            out.push_back({res[i].rect, res[i].rip_angle, res[i].rop_angle, res[i].confidence});
        tez_face_detection_destroy(fd);
        return out;
    }
    // With other tables this handle served only to supply the parameters in p.
    tez_face_detection_destroy(fd);
    // Other tables: the same detector layer with the parameters the engine
    // derives for this image, its still-image core rebuilt on those tables.
    tez_config config;
    tez_face_detection_get_default_config(&config);
    face_detector_t* det = face_detector_create(&config);
    if (!det) return out;
    face_detector_param_t fp;
    face_detector_get_parameters(det, &fp);
    const uint16_t rip = s.rip_range >= 0 ? static_cast<uint16_t>(s.rip_range) : p.rip_range;
    const uint32_t masks[] = {1, 3, 7, 15, 31, 63, 127, 255};
    const uint16_t limits[] = {15, 45, 67, 75, 105, 135, 157, 180};
    // The first limit that covers the range picks the mask: 60 passes 15 and 45, stops at 67 and
    // gives mask 7. Above 180 the default flag stays.
    for (int k = 0; k < 8; ++k)
        if (rip <= limits[k]) {
            fp.rip_flag = fp.supported_rip_flag & masks[k];
            break;
        }
    const uint16_t rop = p.rop_range;
    fp.rop_flag = fp.supported_rop_flag & (rop <= 45 ? 1u : rop < 68 ? 3u : 7u);
    const float ratio = s.min_face_ratio >= 0 ? s.min_face_ratio : p.min_face_ratio;
    // The ratio applies to the shorter side, so 0.1 of a 640 x 480 image asks for 48 pixels,
    // unless the detector's own minimum is larger.
    fp.min_face_size = std::max(fp.min_supported_face_size,
                                static_cast<int32_t>(float(std::min(im.width, im.height)) * ratio));
    if (face_detector_set_parameters(det, &fp) == tez_success) {
        // Destroyed before the pointer is overwritten below, or the old core would leak.
        face_detector_core_destroy(det->fd_core);
        // Bit 0 is always set, and bits 1 and 2 follow rop_flag: flags 1, 3 and 7 give options 1,
        // 3 and 7.
        const uint32_t option = ((fp.rop_flag & 2) + 1) | (fp.rop_flag & 4);
        det->fd_core = face_detector_core_create_with_models(&config, 0, option, fp.max_num_faces, s.models);
        face_detector_result_t r;
        if (det->fd_core && face_detector_find_in_image(det, im.pixels.data(), im.width, im.height, im.width, 0, &r) > 0)
            for (int i = 0; i < r.num_faces; ++i)
                out.push_back({r.rects[i], r.rips[i], r.rops[i], confidence_from_cost(r.confidences[i])});
    }
    face_detector_destroy(det);
    return out;
}

// The five models in the engine's own form, over `models`' storage.
void engine_models(const TrainedModel models[5], face_cascade_model_t out[5]) {
    for (int m = 0; m < 5; ++m) {
        const ModelSpec& spec = kModelSpecs[m];
        face_cascade_model_t& e = out[m];
        e.rip = static_cast<int16_t>(spec.rip);
        e.rop = static_cast<int16_t>(spec.rop);
        e.num_stages = kStages;
        for (int s = 0; s < kStages; ++s) {
            e.num_features[s] = spec.num_features[s];
            e.thresholds[s] = spec.thresholds[s];
        }
        e.total_features = total_features(spec);
        // These pointers stay valid only while models lives and its vectors are not resized.
        e.feature_x = models[m].feature_x.data();
        e.feature_y = models[m].feature_y.data();
        e.luts = models[m].luts.data();
    }
}

std::vector<std::vector<Detection>> detect_all(const std::vector<Frame>& frames, const EngineSettings& s) {
    // Sized up front so that each task writes its own slot.
    std::vector<std::vector<Detection>> dets(frames.size());
    parallel_for(static_cast<int>(frames.size()), [&](int i) { dets[i] = detect(frames[i].image, s); });
    return dets;
}

// Each detection can serve one face only, and each face takes the first free detection that
// matches. A second detection on the same face therefore counts as a false positive.
Score score(const std::vector<Frame>& frames, const std::vector<std::vector<Detection>>& dets, int min_confidence,
            std::vector<std::string>* missed) {
    Score sc;
    for (size_t i = 0; i < frames.size(); ++i) {
        sc.images++;
        std::vector<char> used(dets[i].size());
        // 0 is free, 1 is matched to a face and 2 is below min_confidence. Those marked 2 count
        // neither as hits nor as false positives.
        for (size_t k = 0; k < dets[i].size(); ++k) used[k] = dets[i][k].confidence < min_confidence ? 2 : 0;
        for (const FaceBox& f : frames[i].faces) {
            sc.faces++;
            const int bucket = f.side < 32 ? 0 : f.side < 64 ? 1 : 2;
            sc.size_faces[bucket]++;
            bool hit = false;
            for (size_t k = 0; k < dets[i].size() && !hit; ++k) {
                const tez_rect& r = dets[i][k].rect;
                if (used[k] || !face_geometry::detection_matches(f, r.left, r.top, r.right, r.bottom)) continue;
                used[k] = 1;
                hit = true;
                sc.found++;
                sc.size_found[bucket]++;
                sc.rip_found[dets[i][k].rip]++;
                sc.rop_found[dets[i][k].rop]++;
            }
            if (!hit && missed) {
                char line[256];
                // f refers to an element of this vector, so the address difference is its index.
                const size_t at = &f - frames[i].faces.data();
                std::snprintf(line, sizeof line, "%zu %s box %.0f %.0f side %.0f angle %.0f", i,
                              at < frames[i].sources.size() ? frames[i].sources[at].c_str() : frames[i].name.c_str(),
                              f.cx, f.cy, f.side, f.angle);
                missed->push_back(line);
            }
        }
        for (size_t k = 0; k < used.size(); ++k)
            if (!used[k]) {
                sc.false_pos++;
                sc.rop_false[dets[i][k].rop]++;
                const tez_rect& r = dets[i][k].rect;
                const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
                // Counts a false positive once at most, however many faces are near. For a face of
                // side 40, near means centres less than 60 pixels apart.
                for (const FaceBox& f : frames[i].faces)
                    if (std::hypot(cx - f.cx, cy - f.cy) < 1.5 * f.side) {
                        sc.false_near_face++;
                        break;
                    }
            }
    }
    return sc;
}

}  // namespace train
