// Shared pieces of the face tracker tests: a synthetic cascade that fires on a
// drawn "dome" (a bright cone over the upper half of a disc on a dark ground,
// so it has an upright orientation), frames holding domes, and a tracker
// built on a core with that cascade.
#ifndef TEZ_TESTS_FACE_DETECTION_TRACKER_TEST_SUPPORT_H
#define TEZ_TESTS_FACE_DETECTION_TRACKER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "face_detection/face_detector_core.h"
#include "face_detection/face_tracker_internal.h"
#include "face_detection/image2mlbp_converter.h"
#include "tez.h"

namespace tracker_test {

constexpr uint8_t kGround = 40;

// Value of the dome of radius r at offset (dx, dy) from its centre.
inline uint8_t dome_value(double dx, double dy, double r)
{
    double d = std::sqrt(dx * dx + dy * dy);
    if (dy > 0 || d >= r) return kGround;
    return (uint8_t)(kGround + 180.0 * (1.0 - d / r));
}

// A gray frame with its own pixels.
struct Frame {
    int width, height;
    std::vector<uint8_t> pixels;
    Frame(int w, int h) : width(w), height(h), pixels((size_t)w * h, kGround) {}
    const uint8_t* data() const { return pixels.data(); }
    void clear() { std::fill(pixels.begin(), pixels.end(), kGround); }
    // Dome centred at (cx, cy) of radius r, turned by `degrees` (clockwise on screen).
    void draw_dome(double cx, double cy, double r, double degrees = 0.0)
    {
        const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        for (int y = std::max(0, (int)(cy - r - 1)); y < std::min(height, (int)(cy + r + 2)); ++y)
            for (int x = std::max(0, (int)(cx - r - 1)); x < std::min(width, (int)(cx + r + 2)); ++x) {
                double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                // Back into the dome's own upright frame.
                double ux = c * dx + s * dy, uy = -s * dx + c * dy;
                uint8_t v = dome_value(ux, uy, r);
                if (v != kGround) pixels[(size_t)y * width + x] = v;
            }
    }
    // A smooth bright spot (sigma in pixels), for template following.
    void draw_blob(double cx, double cy, double sigma)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double dx = x - cx, dy = y - cy;
                double v = pixels[(size_t)y * width + x] + 200.0 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                pixels[(size_t)y * width + x] = (uint8_t)std::min(255.0, v);
            }
    }
};

// The face size the cascade reports for a dome of radius r, roughly.
constexpr double kFacePerRadius = 2.3;

// Feature positions of the synthetic cascade in its 32 x 32 window, with the
// code each expects as it reads the canonical dome (radius 14.5, centre 16, 16).
struct SyntheticCascade {
    std::vector<uint8_t> fx, fy, luts;
    int32_t num_features[5] = {0, 0, 0, 0, 0};
    int32_t thresholds[5] = {0, 0, 0, 0, 0};
    std::vector<uint8_t> never_luts;
    uint8_t never_x[1] = {16}, never_y[1] = {16};
    face_cascade_model_t models[face_cascade_model_count];

    SyntheticCascade()
    {
        // The canonical window with a margin, so every feature has its neighbours.
        const int n = 32;
        std::vector<uint8_t> win((size_t)n * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) win[(size_t)y * n + x] = dome_value(x + 0.5 - 16, y + 0.5 - 16, 14.5);
        struct P {
            int x, y;
        };
        std::vector<std::vector<P>> stages(5);
        int k = 0;
        auto add = [&](double deg, double radius) {
            double a = deg * M_PI / 180.0;
            P p{(int)std::lround(16 + radius * std::cos(a)), (int)std::lround(16 - radius * std::sin(a))};
            stages[k++ % 5].push_back(p);
        };
        for (double deg : {30.0, 60.0, 90.0, 120.0, 150.0}) add(deg, 9);
        for (double deg : {45.0, 75.0, 105.0, 135.0}) add(deg, 12);
        for (double deg : {45.0, 90.0, 135.0}) add(deg, 6);
        for (double deg : {210.0, 240.0, 270.0, 300.0, 330.0}) add(deg, 10);
        for (double deg : {240.0, 270.0, 300.0}) add(deg, 5);
        for (P c : {P{3, 3}, P{28, 3}, P{3, 28}, P{28, 28}}) stages[k++ % 5].push_back(c);
        for (int s = 0; s < 5; ++s) {
            num_features[s] = (int32_t)stages[s].size();
            for (P p : stages[s]) {
                fx.push_back((uint8_t)p.x);
                fy.push_back((uint8_t)p.y);
                uint8_t expect = mlbp_code(&win[(size_t)p.y * n + p.x], n);
                for (int c = 0; c < 256; ++c) luts.push_back(__builtin_popcount(c ^ expect) <= 2 ? 0 : 1);
            }
        }
        // A model that rejects every window: one feature of cost 1, threshold 0.
        never_luts.assign(256, 1);
        for (int m = 0; m < face_cascade_model_count; ++m) {
            face_cascade_model_t& md = models[m];
            std::memset(&md, 0, sizeof(md));
            md.num_stages = 5;
            if (m == face_cascade_frontal_0) {
                for (int s = 0; s < 5; ++s) {
                    md.num_features[s] = num_features[s];
                    md.thresholds[s] = thresholds[s];
                }
                md.total_features = (int32_t)fx.size();
                md.feature_x = fx.data();
                md.feature_y = fy.data();
                md.luts = luts.data();
            } else {
                md.num_features[0] = 1;
                md.thresholds[0] = 0;
                for (int s = 1; s < 5; ++s) md.thresholds[s] = 1;
                md.total_features = 1;
                md.feature_x = never_x;
                md.feature_y = never_y;
                md.luts = never_luts.data();
            }
        }
    }
};

inline const SyntheticCascade& synthetic_cascade()
{
    static SyntheticCascade cascade;
    return cascade;
}

inline tez_config default_config()
{
    tez_config c;
    std::memset(&c, 0, sizeof(c));
    c.version.major = 1;
    c.version.minor = 0;
    c.version.patch = 1;
    return c;
}

// A core with the synthetic cascade (frontal classifiers only).
inline face_detector_core_t* make_synthetic_core(uint32_t max_faces = 32)
{
    tez_config c = default_config();
    return face_detector_core_create_with_models(&c, 0, 1, max_faces, synthetic_cascade().models);
}

// A tracker owning a synthetic core; destroyed with the object.
struct Tracker {
    face_tracker_t* ft = nullptr;
    explicit Tracker(uint32_t max_num_faces = 32)
    {
        tez_config c = default_config();
        face_detector_core_t* core = make_synthetic_core(max_num_faces);
        EXPECT_NE(core, nullptr);
        ft = face_tracker_create(&c, max_num_faces, core);
        EXPECT_NE(ft, nullptr);
        if (!ft) face_detector_core_destroy(core);
    }
    ~Tracker() { face_tracker_destroy(ft); }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    face_tracker_internal_data_t* d() const { return ft->ft_internal; }
    // One frame with an upright search (rip range 15) and a budget that pays
    // for a whole search per frame unless given.
    int32_t run(const Frame& f, int32_t rotation = 0, int32_t rip_range = 15, int32_t budget = 1 << 24)
    {
        return face_tracker_run(ft, f.data(), f.width, f.height, f.width, rotation, rip_range, 32, budget);
    }
};

// Puts a tracked track into `slot` (growing num_tracks to cover it), with a
// template taken from `frame` when asked.
inline void put_tracked_track(face_tracker_t* ft, int slot, const tez_rect& rect, int id, const Frame* frame)
{
    face_tracker_internal_data_t* d = ft->ft_internal;
    face_track_t* t = &d->tracks[slot];
    destroy_face_template(t->template_);
    std::memset(t, 0, sizeof(*t));
    t->state = face_track_state_tracked;
    t->id = id;
    t->rect = rect;
    if (frame) {
        t->template_ = (face_template_t*)tez_calloc(1, sizeof(face_template_t));
        EXPECT_EQ(create_face_template(t->template_, frame->data(), frame->width, frame->height, frame->width, &rect),
                  tez_success);
    }
    init_face_kalman_filters(t->filters, &rect);
    if (d->num_tracks <= slot) d->num_tracks = slot + 1;
    if (d->id_counter < (uint32_t)id) d->id_counter = (uint32_t)id;
}

// Every template is held by one slot at most.
inline bool templates_uniquely_owned(const face_tracker_t* ft)
{
    const face_tracker_internal_data_t* d = ft->ft_internal;
    for (int i = 0; i < FACE_TRACKER_MAX_TRACKS; ++i)
        for (int j = i + 1; j < FACE_TRACKER_MAX_TRACKS; ++j)
            if (d->tracks[i].template_ && d->tracks[i].template_ == d->tracks[j].template_) return false;
    return true;
}

inline int centre_x(const tez_rect& r) { return (r.left + r.right) / 2; }
inline int centre_y(const tez_rect& r) { return (r.top + r.bottom) / 2; }

}  // namespace tracker_test

#endif
