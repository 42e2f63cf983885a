// What limits the points on small faces (see diagnose.h).
#include "diagnose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/parallel.h"
#include "facial_features/ffd_engine.h"
#include "frame_map.h"

namespace ffd_train {

namespace {

// Runs the eye and mouth detectors on small faces with known landmarks and prints, per size bin,
// where and why the points miss. diagnose_small_faces shares the faces out to threads; for each
// one diagnose_face runs the engine, lets analyse_slot examine the state that run left in the
// handle, and then repeats the run with moved boxes. That order matters, since the runs share one
// handle. The results travel in FaceRecord entries, which report_bin averages after all threads
// are done.
constexpr int kRings = 5;  // landmark distance from the truth: <= 1, 2, 3, 5 buffer pixels, beyond
// The huge last edge ends the loop in ring_of for any real distance.
const double kRingEdge[kRings] = {1, 2, 3, 5, 1e9};
const char* const kRingNames[kRings] = {"<=1", "1-2", "2-3", "3-5", ">5"};
// Bounds the per-stage arrays; the pass flags in analyse_slot look at no stage beyond this count.
constexpr int kMaxStages = 4;
constexpr int kScales = 4;
constexpr int kEstimators = 7;
const char* const kEstimatorNames[kEstimators] = {"engine",       "group mean", "dense group", "dense mean",
                                                  "group median", "peak",       "prior"};

int ring_of(double d)
{
    // Edges belong to the inner ring: a distance of 2 gives ring 1, and 2.1 gives ring 2.
    int r = 0;
    while (d > kRingEdge[r]) ++r;
    return r;
}

// The detector's stage score (ffd.cpp), from a window origin's codes.
int32_t stage_score(const ffd_stage_t& st, const uint8_t* codes)
{
    // plane_offset counts from the window origin in the first plane, so a single pointer reaches
    // the codes of all planes.
    int64_t sum = 0;
    for (int32_t i = 0; i < st.num_features; ++i)
        sum += int64_t(st.weights[i]) * st.features[i].lut[codes[st.features[i].plane_offset]];
    return st.weight_sum > 0 ? int32_t(sum * 1024 / st.weight_sum) : 0;
}

int32_t level_threshold(int32_t t, int level)
{
    // Each level lowers the threshold to about 0.8 of the one before and rounds down at each step:
    // 500 becomes 399, then 319.
    for (int r = 0; r < level; ++r) t = int32_t((int64_t(t) * 819) >> 10);
    return t;
}

struct Vec {
    double x = 0, y = 0;
};

// One landmark of one face.
struct SlotRecord {
    // Stays false when the slot was not analysed, for instance after a failed mouth run;
    // report_bin then leaves the slot out.
    bool valid = false;
    // Passes are cumulative: a window counts for a stage if it also passed the stages before it.
    int ring_n[kRings] = {}, ring_pass[kRings][kMaxStages] = {};
    int level = 0, count = 0, survivors = 0, candidates = 0;  // survivors: windows passing every stage at level 0, dense
    // Indexed in the order of kEstimatorNames.
    Vec est[kEstimators];                     // estimator minus truth, buffer pixels
    Vec group_sd;                             // spread of the kept group's members
    double core_share = 0;                    // share of the kept group within 3 pixels of the truth
    bool in_range = false, in_range3 = false; // truth inside the search range (with 3 pixels to spare)
    Vec clamped;                              // the truth clamped into the search range, minus the truth
    double scale_near[kScales] = {}, scale_far[kScales] = {};  // vote share per scale, near (<= 2) and far (> 5)
    int near_n = 0, far_n = 0;
};

// The measurements of one face. When the eye run fails, just the bin is filled in and report_bin
// skips the record.
struct FaceRecord {
    int bin = 0;
    bool valid = false;
    double ed_buffer = 0;  // true eye distance in buffer pixels
    // Eyes at 0 and 1, mouth corners at 2 and 3, the same numbering as the engine's models and
    // kSlotNames.
    SlotRecord slot[4];
    Vec final_err[2];      // the eye run's points minus the truth, eye distances (image)
    double separation = 0, prior_separation = 0;  // found / true eye distance
    // Moved boxes: sums of (group-mean move x true move) and (true move)^2 in
    // the work buffer, across, down and for the eyes' separation.
    double follow_num[3] = {}, follow_den[3] = {};
    double mouth_err = -1;
};

// Scale weights of every stage's features (a feature's scale names its code
// plane; scale 3 reads the codes of block size 5 again).
void analyse_slot(const ffd_t* ffd, int k, Point2 truth_image, SlotRecord* out)
{
    // Model, code planes and warp are those of the handle's latest run, so this has to be called
    // before the handle runs again.
    const ffd_model_t* m = ffd->models[k];
    const ffd_workspace_t* ws = ffd->workspace;
    const FrameMap map(ffd->warp_points);
    const Point2 t = map.to_buffer(truth_image);
    SlotRecord& r = *out;
    r.valid = true;
    r.level = m->level;
    r.count = m->count;
    // The scan limits are window origins; adding the anchor turns them into the range of landmark
    // positions that can be found.
    const int lx0 = m->scan_x_start + m->anchor_x, lx1 = m->scan_x_end + m->anchor_x;
    const int ly0 = m->scan_y_start + m->anchor_y, ly1 = m->scan_y_end + m->anchor_y;
    r.in_range = t.x >= lx0 && t.x <= lx1 && t.y >= ly0 && t.y <= ly1;
    r.in_range3 = t.x >= lx0 + 3 && t.x <= lx1 - 3 && t.y >= ly0 + 3 && t.y <= ly1 - 3;
    // Zero while the truth is in range. A truth at x = 70 with the range ending at 64 gives -6,
    // the least error in x that a point within the range can have.
    r.clamped = {std::clamp(t.x, double(lx0), double(lx1)) - t.x, std::clamp(t.y, double(ly0), double(ly1)) - t.y};
    // Dense scores of every window at level 0, and the windows that pass the
    // last level the engine ran, dense.
    const int level = std::min(m->level, 2);
    double sx = 0, sy = 0;
    int dense = 0;
    // Dense means each origin in the scan range is scored, whatever windows the engine itself
    // looked at.
    std::vector<ffd_candidate_t> dense_cands;
    for (int y = m->scan_y_start; y <= m->scan_y_end; ++y)
        for (int x = m->scan_x_start; x <= m->scan_x_end; ++x) {
            const uint8_t* codes = ws->planes + size_t(y) * ws->W2 + x;
            const double d = std::hypot(x + m->anchor_x - t.x, y + m->anchor_y - t.y);
            const int ring = ring_of(d);
            ++r.ring_n[ring];
            // Two separate verdicts: pass0 uses the full thresholds, pass_level those lowered to
            // the level the engine stopped at, capped at 2 because 3 is reported as never
            // stopping.
            bool pass0 = true, pass_level = true;
            for (int s = 0; s < m->num_stages && s < kMaxStages; ++s) {
                const int32_t score = stage_score(m->stages[s], codes);
                pass0 = pass0 && score > m->stages[s].threshold;
                pass_level = pass_level && score > level_threshold(m->stages[s].threshold, level);
                if (pass0) ++r.ring_pass[ring][s];
            }
            r.survivors += pass0;
            if (pass_level) {
                // Stored as landmark positions with the anchor added, so means and groups made
                // from them compare directly with the truth.
                dense_cands.push_back({0, x + m->anchor_x, y + m->anchor_y});
                sx += x + m->anchor_x;
                sy += y + m->anchor_y;
                ++dense;
            }
            // Windows between 2 and 5 pixels are left out, to set clear hits against clear misses.
            if (d <= 2 || d > 5) {
                double* acc = d <= 2 ? r.scale_near : r.scale_far;
                (d <= 2 ? r.near_n : r.far_n)++;
                // Weight present and weight voting, per scale, for this one window. Scale 1
                // features of weight 2000 and 1000 with just the first voting give a share of
                // 0.67.
                double w_all[kScales] = {}, w_on[kScales] = {};
                for (int s = 0; s < m->num_stages; ++s) {
                    const ffd_stage_t& st = m->stages[s];
                    for (int32_t i = 0; i < st.num_features; ++i) {
                        const ffd_feature_t& f = st.features[i];
                        bool constant = true;
                        // A table with one value throughout, such as the trainer's bias feature,
                        // votes alike on all windows and would only blur the comparison of scales.
                        for (int c = 1; c < 256 && constant; ++c) constant = f.lut[c] == f.lut[0];
                        if (constant || f.scale >= kScales) continue;
                        w_all[f.scale] += st.weights[i];
                        w_on[f.scale] += st.weights[i] * f.lut[codes[f.plane_offset]];
                    }
                }
                // A scale without usable features adds 0. The sums become averages in report_bin,
                // which divides them by the near and far window counts.
                for (int p = 0; p < kScales; ++p) acc[p] += w_all[p] > 0 ? w_on[p] / w_all[p] : 0;
            }
        }
    // The kept group as the engine formed it, from a scan of our own.
    std::vector<ffd_candidate_t> cands(size_t(ws->W2) * ws->H2);
    // One entry per buffer pixel, room for a candidate at each position. The dense grouping
    // further down uses the same two arrays again.
    std::vector<int32_t> labels(cands.size()), sizes(cands.size());
    // The scan writes its results into these copies and into local label arrays, so the engine's
    // own best_x and best_y survive for buffer_state, which reads them later. The code planes are
    // still shared through the copied pointer.
    ffd_model_t copy = *m;
    ffd_workspace_t ws_copy = *ws;
    ws_copy.labels = labels.data();
    ws_copy.label_sizes = sizes.data();
    ffd_model_scan(&copy, cands.data(), &ws_copy, level);
    const int n = copy.count;
    const bool none = copy.num_candidates == 0;
    r.candidates = copy.num_candidates;
    double mx = 0, my = 0, best = -1;
    Vec peak;
    std::vector<double> xs, ys;
    int core = 0;
    // The first count entries of cands are taken as the members of the kept group. Without
    // candidates the loop is skipped and the count ignored.
    for (int i = 0; i < n && !none; ++i) {
        mx += cands[i].x;
        my += cands[i].y;
        xs.push_back(cands[i].x);
        ys.push_back(cands[i].y);
        core += std::hypot(cands[i].x - t.x, cands[i].y - t.y) <= 3;
        // Starting at -1 lets a score of 0 become the peak; among equal scores the first one
        // stays.
        if (cands[i].score > best) {
            best = cands[i].score;
            peak = {double(cands[i].x), double(cands[i].y)};
        }
    }
    // The engine's answer is in image coordinates and has to go back through the warp before it
    // can be compared with t.
    const Point2 engine_point = map.to_buffer({double(ffd->x[k]), double(ffd->y[k])});
    r.est[0] = {engine_point.x - t.x, engine_point.y - t.y};
    r.est[1] = {copy.best_x - t.x, copy.best_y - t.y};
    // If no window passes densely, this and the dense group below fall back to the plain group
    // mean, so each estimator has a value for each face.
    r.est[3] = dense ? Vec{sx / dense - t.x, sy / dense - t.y} : r.est[1];
    r.est[2] = r.est[1];
    if (!dense_cands.empty()) {
        // Grouping runs on another copy of the model, again to leave the engine's result as it
        // was.
        ffd_model_t g = *m;
        ffd_group_candidates(&g, dense_cands.data(), int32_t(dense_cands.size()), labels.data(), sizes.data());
        r.est[2] = {g.best_x - t.x, g.best_y - t.y};
    }
    if (!none && n > 0) {
        mx /= n;
        my /= n;
        double vx = 0, vy = 0;
        for (int i = 0; i < n; ++i) {
            vx += (cands[i].x - mx) * (cands[i].x - mx);
            vy += (cands[i].y - my) * (cands[i].y - my);
        }
        // Divides by n, not n - 1, so a group of one window has a spread of 0 rather than a
        // division by zero.
        r.group_sd = {std::sqrt(vx / n), std::sqrt(vy / n)};
        // Across and down are handled separately, so the median point need not be a window that
        // passed. An even count takes the upper middle: 3, 5, 8, 9 gives 8.
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        r.est[4] = {xs[xs.size() / 2] - t.x, ys[ys.size() / 2] - t.y};
        r.est[5] = {peak.x - t.x, peak.y - t.y};
        r.core_share = double(core) / n;
    } else {
        // Without a group, median and peak repeat the group mean. Spread and core share stay 0 and
        // still enter the averages of the bin.
        r.est[4] = r.est[5] = r.est[1];
    }
    // Subtracting left and top brings the prior point into the same frame as t.
    r.est[6] = {m->prior_x - ffd->left - t.x, m->prior_y - ffd->top - t.y};
}

tez_image image_of(const SmallFace& f)
{
    // The image borrows the face's pixels without copying, so f must outlive its use. The cast is
    // there because the struct takes a non-const pointer.
    return {const_cast<uint8_t*>(f.image.pixels.data()), uint32_t(f.image.pixels.size()), f.image.width,
            f.image.height, tez_image_format_gray, f.image.width, 0};
}

// On failure returns false and leaves both points untouched. On success the handle also holds the
// run's inner state, which diagnose_face goes on to read.
bool run_eyes(tez_eye_detection* h, const SmallFace& f, const FaceBox& box, Point2* l, Point2* r)
{
    tez_image img = image_of(f);
    tez_eye_detection_result er;
    if (tez_eye_detection_run(h, &img, &box.rect, box.rip, &er) != tez_success) return false;
    *l = {double(er.left_eye.x), double(er.left_eye.y)};
    *r = {double(er.right_eye.x), double(er.right_eye.y)};
    return true;
}

// The box moved by (across, down) of its side, or scaled by `scale` about
// its centre, along the image's axes.
FaceBox moved(const FaceBox& b, double across, double down, double scale)
{
    // A box from 100 to 200 across, moved by 0.06, spans 106 to 206; scaled by 1.12 it spans 94 to
    // 206. The width serves as the side in both directions, so the result is square apart from
    // rounding. The rotation is carried over unchanged.
    const double cx = (b.rect.left + b.rect.right) / 2.0, cy = (b.rect.top + b.rect.bottom) / 2.0;
    const double side = b.rect.right - b.rect.left, half = side * scale / 2;
    FaceBox o = b;
    o.rect.left = int32_t(std::lround(cx + across * side - half));
    o.rect.right = int32_t(std::lround(cx + across * side + half));
    o.rect.top = int32_t(std::lround(cy + down * side - half));
    o.rect.bottom = int32_t(std::lround(cy + down * side + half));
    return o;
}


// Fills the record step by step and returns at the first failed run, keeping what was gathered so
// far. A mouth failure therefore does not discard the eye results.
void diagnose_face(tez_eye_detection* eyes, tez_mouth_detection* mouth, const SmallFace& f, const FaceBox& box,
                   bool with_mouth, FaceRecord* out)
{
    const FaceSample& s = f.sample;
    FaceRecord& rec = *out;
    rec.bin = f.bin;
    Point2 l, r;
    if (!run_eyes(eyes, f, box, &l, &r)) return;
    rec.valid = true;
    const ffd_t* ffd = reinterpret_cast<tez_eye_detection_internal_t*>(eyes)->ffd;
    const FrameMap map(ffd->warp_points);
    const Point2 bl = map.to_buffer(s.eye_left), br = map.to_buffer(s.eye_right);
    // The eye distance as it appears after the warp; report_bin uses it to turn buffer pixels into
    // eye distances.
    rec.ed_buffer = std::hypot(br.x - bl.x, br.y - bl.y);
    // Both slots are analysed here, ahead of the moved boxes, because those runs reuse the handle.
    analyse_slot(ffd, 0, s.eye_left, &rec.slot[0]);
    analyse_slot(ffd, 1, s.eye_right, &rec.slot[1]);
    const double d = f.eye_distance;
    // These errors are in image pixels divided by the image eye distance, which must not be zero.
    rec.final_err[0] = {(l.x - s.eye_left.x) / d, (l.y - s.eye_left.y) / d};
    rec.final_err[1] = {(r.x - s.eye_right.x) / d, (r.y - s.eye_right.y) / d};
    rec.separation = std::hypot(r.x - l.x, r.y - l.y) / d;
    const tez_point pl = ffd_prior_point(ffd, 0), pr = ffd_prior_point(ffd, 1);
    rec.prior_separation = std::hypot(pr.x - pl.x, pr.y - pl.y) / d;
    // The same face under a box moved by 6% of its side right, 6% down, and
    // 12% larger: how far the group means move in the work buffer against
    // how far the true eyes move there (1 - that: the share of the box's
    // move that the points follow).
    Point2 best[2], truth[2];
    // Must be called straight after a run. Each box brings its own warp, so the map is rebuilt and
    // the true eyes are projected anew.
    auto buffer_state = [&](Point2* bst, Point2* tr) {
        const FrameMap fm(ffd->warp_points);
        tr[0] = fm.to_buffer(s.eye_left);
        tr[1] = fm.to_buffer(s.eye_right);
        for (int k = 0; k < 2; ++k) bst[k] = {double(ffd->models[k]->best_x), double(ffd->models[k]->best_y)};
    };
    buffer_state(best, truth);
    const FaceBox variants[3] = {moved(box, 0.06, 0, 1), moved(box, 0, 0.06, 1), moved(box, 0, 0, 1.12)};
    for (int v = 0; v < 3; ++v) {
        Point2 l2, r2, best2[2], truth2[2];
        // A failed variant adds to neither sum, so it drops out of the ratio instead of counting
        // as no movement.
        if (!run_eyes(eyes, f, variants[v], &l2, &r2)) continue;
        buffer_state(best2, truth2);
        if (v < 2) {
            for (int k = 0; k < 2; ++k) {
                // Just the axis along which the box moved is compared. If the true eye shifts by
                // -3 and the group mean by -2, the sums gain 6 and 9.
                const double db = v == 0 ? best2[k].x - best[k].x : best2[k].y - best[k].y;
                const double dt = v == 0 ? truth2[k].x - truth[k].x : truth2[k].y - truth[k].y;
                rec.follow_num[v] += db * dt;
                rec.follow_den[v] += dt * dt;
            }
        } else {
            // Scaling is judged by the change in the distance between the eyes, which a common
            // shift of both points does not affect.
            const double db = std::hypot(best2[1].x - best2[0].x, best2[1].y - best2[0].y) -
                              std::hypot(best[1].x - best[0].x, best[1].y - best[0].y);
            const double dt = std::hypot(truth2[1].x - truth2[0].x, truth2[1].y - truth2[0].y) -
                              std::hypot(truth[1].x - truth[0].x, truth[1].y - truth[0].y);
            rec.follow_num[2] += db * dt;
            rec.follow_den[2] += dt * dt;
        }
    }
    if (!with_mouth) return;
    tez_image img = image_of(f);
    tez_mouth_detection_result mr;
    if (tez_mouth_detection_run(mouth, &img, &box.rect, box.rip, &mr) != tez_success) return;
    // The mouth detector has an engine of its own; its corner models sit at indices 2 and 3, and
    // the warp read is that of the mouth run.
    const ffd_t* mf = reinterpret_cast<tez_mouth_detection_internal_t*>(mouth)->ffd;
    analyse_slot(mf, 2, s.mouth_left, &rec.slot[2]);
    analyse_slot(mf, 3, s.mouth_right, &rec.slot[3]);
    const Point2 tc = {(s.mouth_left.x + s.mouth_right.x) / 2, (s.mouth_left.y + s.mouth_right.y) / 2};
    rec.mouth_err = std::hypot(mr.mouth.x - tc.x, mr.mouth.y - tc.y) / d;
}

// Takes a copy because nth_element reorders its input. Returns the upper middle for an even count
// and 0 for an empty list.
double median_of(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

const char* const kSlotNames[4] = {"left eye", "right eye", "left mouth corner", "right mouth corner"};

void report_bin(const std::vector<FaceRecord>& recs, int b, bool with_mouth)
{
    std::vector<const FaceRecord*> in;
    for (const FaceRecord& r : recs)
        if (r.valid && r.bin == b) in.push_back(&r);
    // An empty bin prints nothing, which also keeps the averages below from dividing by zero.
    if (in.empty()) return;
    double ed = 0;
    for (const FaceRecord* r : in) ed += r->ed_buffer;
    ed /= double(in.size());
    std::printf("  bin %s: %zu faces, true eye distance %.1f buffer pixels (0.10 of it: %.1f)\n",
                kSmallFaceBins[b].name, in.size(), ed, 0.1 * ed);
    for (int k = 0; k < (with_mouth ? 4 : 2); ++k) {
        long ring_n[kRings] = {}, ring_pass[kRings][kMaxStages] = {};
        int levels[4] = {}, n = 0, in_range = 0, in_range3 = 0;
        double survivors = 0, count = 0, sdx = 0, sdy = 0, core = 0;
        double hit[kEstimators] = {}, bias_x[kEstimators] = {}, bias_y[kEstimators] = {}, sq_x[kEstimators] = {},
               sq_y[kEstimators] = {};
        double near[kScales] = {}, far[kScales] = {};
        long near_n = 0, far_n = 0;
        int stages = 0;
        for (const FaceRecord* r : in) {
            const SlotRecord& s = r->slot[k];
            if (!s.valid) continue;
            ++n;
            for (int q = 0; q < kRings; ++q) {
                // Window counts are pooled over the faces before any percentage is formed, so a
                // ring's rate is per window, not per face.
                ring_n[q] += s.ring_n[q];
                for (int st = 0; st < kMaxStages; ++st) ring_pass[q][st] += s.ring_pass[q][st];
            }
            // Index 3 collects the searches that no level ended, printed as never.
            ++levels[std::min(s.level, 3)];
            survivors += s.survivors;
            count += s.count;
            sdx += s.group_sd.x;
            sdy += s.group_sd.y;
            core += s.core_share;
            in_range += s.in_range;
            in_range3 += s.in_range3;
            for (int e = 0; e < kEstimators; ++e) {
                const Vec& v = s.est[e];
                // The limit follows each face: with 30 buffer pixels between the eyes, a hit lies
                // within 3 pixels.
                hit[e] += std::hypot(v.x, v.y) <= 0.1 * r->ed_buffer;
                // Dividing by the face's own eye distance before adding gives small and large
                // faces equal influence on bias and rms.
                bias_x[e] += v.x / r->ed_buffer;
                bias_y[e] += v.y / r->ed_buffer;
                sq_x[e] += v.x * v.x / (r->ed_buffer * r->ed_buffer);
                sq_y[e] += v.y * v.y / (r->ed_buffer * r->ed_buffer);
            }
            for (int p = 0; p < kScales; ++p) {
                near[p] += s.scale_near[p];
                far[p] += s.scale_far[p];
            }
            near_n += s.near_n;
            far_n += s.far_n;
        }
        if (!n) continue;
        // Finds the last stage that some window within 2 pixels of the truth passes; columns for
        // later stages are not printed.
        for (int st = 0; st < kMaxStages; ++st)
            if (ring_pass[0][st] || ring_pass[1][st]) stages = st + 1;
        std::printf("    %s: %.1f windows pass at level 0 (dense), kept group %.1f windows, sd %.1f x %.1f "
                    "pixels, %.0f%% of it within 3 pixels; stopped at level 0/1/2/never %.0f/%.0f/%.0f/%.0f%%; "
                    "truth in the search range %.1f%% (3 pixels inside %.1f%%)\n",
                    kSlotNames[k], survivors / n, count / n, sdx / n, sdy / n, 100 * core / n, 100.0 * levels[0] / n,
                    100.0 * levels[1] / n, 100.0 * levels[2] / n, 100.0 * levels[3] / n, 100.0 * in_range / n,
                    100.0 * in_range3 / n);
        std::printf("      windows passing stages 1..%d at level 0, by distance from the truth:", stages);
        for (int q = 0; q < kRings; ++q) {
            std::printf(" %s:", kRingNames[q]);
            for (int st = 0; st < stages; ++st)
                std::printf("%s%.0f", st ? "/" : "", ring_n[q] ? 100.0 * ring_pass[q][st] / ring_n[q] : 0.0);
            std::printf("%%");
        }
        std::printf("\n      point minus truth in eye distances (mean across, down; rms across, down; share within "
                    "0.10):\n");
        for (int e = 0; e < kEstimators; ++e)
            std::printf("        %-13s %+.3f %+.3f  rms %.3f %.3f  %5.1f%%\n", kEstimatorNames[e], bias_x[e] / n,
                        bias_y[e] / n, std::sqrt(sq_x[e] / n), std::sqrt(sq_y[e] / n), 100 * hit[e] / n);
        std::printf("      vote share by scale near (<= 2 px) / far (> 5 px) from the truth:");
        for (int p = 0; p < kScales; ++p)
            std::printf(" scale %d %.2f/%.2f", p, near_n ? near[p] / near_n : 0.0, far_n ? far[p] / far_n : 0.0);
        std::printf("\n");
    }
    // The eye pair as the run returns it.
    std::vector<double> sep, prior_sep;
    double fnum[3] = {}, fden[3] = {};
    double lx = 0, ly = 0, rx = 0, ry = 0;
    int lhit = 0, rhit = 0, both = 0;
    for (const FaceRecord* r : in) {
        sep.push_back(r->separation);
        prior_sep.push_back(r->prior_separation);
        for (int v = 0; v < 3; ++v) {
            // Numerators and denominators are summed over all faces before dividing, so faces
            // whose eyes moved further weigh more and tiny movements cannot blow up the ratio.
            fnum[v] += r->follow_num[v];
            fden[v] += r->follow_den[v];
        }
        lx += r->final_err[0].x;
        ly += r->final_err[0].y;
        rx += r->final_err[1].x;
        ry += r->final_err[1].y;
        const bool lh = std::hypot(r->final_err[0].x, r->final_err[0].y) <= 0.1,
                   rh = std::hypot(r->final_err[1].x, r->final_err[1].y) <= 0.1;
        lhit += lh;
        rhit += rh;
        both += lh && rh;
    }
    const double n = double(in.size());
    // Counts the faces whose worse eye, placed at the nearest position in range, would still be
    // within the limit. This bounds what better scoring could reach without widening the search
    // range.
    int ceil10 = 0, ceil25 = 0;
    for (const FaceRecord* r : in) {
        double worst = 0;
        for (int k = 0; k < 2; ++k)
            worst = std::max(worst, std::hypot(r->slot[k].clamped.x, r->slot[k].clamped.y) / r->ed_buffer);
        ceil10 += worst <= 0.10;
        ceil25 += worst <= 0.25;
    }
    std::printf("    search-range ceiling (both true eyes clamped into their ranges): within 0.10 %.1f%%, 0.25 %.1f%%\n",
                100 * ceil10 / n, 100 * ceil25 / n);
    std::printf("    eye run: left eye within 0.10 %.1f%%, right %.1f%%, both %.1f%%; mean offset left (%+.3f, "
                "%+.3f) right (%+.3f, %+.3f); separation x%.3f of the truth (median; prior pair x%.3f)\n",
                100 * lhit / n, 100 * rhit / n, 100 * both / n, lx / n, ly / n, rx / n, ry / n, median_of(sep),
                median_of(prior_sep));
    // One minus the least-squares slope through zero of found movement against true movement. Sums
    // of 6 and 9 give a pull of 0.33; without any true movement it reports 0.
    auto pull = [&](int v) { return fden[v] > 0 ? 1 - fnum[v] / fden[v] : 0.0; };
    std::printf("    pull of a box moved 6%% right, 6%% down, 12%% larger (share of the face's move in the work buffer "
                "that the group means do not follow; 0: they follow the image, 1: they stay with the box): across "
                "%.2f, down %.2f, separation %.2f\n",
                pull(0), pull(1), pull(2));
}

}  // namespace

void diagnose_small_faces(const std::vector<SmallFace>& set, const BoxFor& box_for, bool with_mouth, int threads)
{
    // One record per face, in the order of the set, so threads write to separate entries without a
    // lock and the report does not depend on their timing.
    std::vector<FaceRecord> recs(set.size());
    const int nt = std::max(1, threads);
    // Each task creates its own detectors, because a handle keeps the state of its last run. Task
    // t takes every nt-th face: with 4 tasks, task 1 handles faces 1, 5, 9 and so on. box_for is
    // called from several tasks at once and must allow that.
    tez_tools::parallel_for(nt, nt, [&](int t) {
            tez_eye_detection* eyes = nullptr;
            tez_mouth_detection* mouth = nullptr;
            tez_eye_detection_create(nullptr, &eyes);
            tez_mouth_detection_create(nullptr, &mouth);
            for (size_t i = t; i < set.size(); i += nt)
                diagnose_face(eyes, mouth, set[i], box_for(set[i], i), with_mouth, &recs[i]);
            tez_eye_detection_destroy(eyes);
            tez_mouth_detection_destroy(mouth);
        });
    // Reporting starts after the parallel part has finished, on one thread, so the printed lines
    // do not mix.
    for (int b = 0; b < 3; ++b) report_bin(recs, b, with_mouth);
}

}  // namespace ffd_train
