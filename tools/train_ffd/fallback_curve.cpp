// When the eye points should fall back to the prior (see fallback_curve.h).
#include "fallback_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "common/parallel.h"
#include "facial_features/ffd_engine.h"

namespace ffd_train {

namespace {

// One eye slot of one run, before any fallback.
struct SlotRun {
    // The group is the point the detector found and the prior is where it would fall back to. Both
    // are kept, so that any rule can choose between them later.
    tez_point group, prior;
    int count = 0, level = 0, confidence = 0;
};

// A run stays invalid when the face has no box of this kind or the detector fails; the statistics
// below skip such runs.
struct Run {
    bool valid = false;
    int bin = 0;
    SlotRun slot[2];
};

double dist(const tez_point& a, const tez_point& b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }

// A fallback rule: which slots take their prior place, or how far their
// point moves towards it.
enum class Family { count_at_most, count_outside, count_or_far, blend, pair_band, pair_one };
// The meaning of t depends on the family: a window count, a multiple of the prior eye distance, a
// widening factor, a 0/1 switch or a blending weight.
struct Rule {
    Family family;
    double t;
};

// The slot's point under the rule; the pair's prior distance scales the
// distances.
tez_point slot_point(const SlotRun& s, const Rule& rule, double prior_distance)
{
    // This fixed limit applies to every family except count_at_most, which compares the count with
    // its own threshold alone.
    const bool unsure = s.count <= 10;
    switch (rule.family) {
    case Family::count_at_most: return s.count <= rule.t ? s.prior : s.group;
    case Family::count_outside: return unsure || s.count > rule.t ? s.prior : s.group;
    // With priors 40 pixels apart and T = 0.25, a group mean more than 10 pixels from its prior is
    // dropped.
    case Family::count_or_far:
        return unsure || dist(s.group, s.prior) > rule.t * prior_distance ? s.prior : s.group;
    // For the two pair families T plays no part in choosing a single point; it takes effect in
    // pair_under, once both points are known.
    case Family::pair_band:
    case Family::pair_one: return unsure ? s.prior : s.group;
    case Family::blend: {
        if (unsure) return s.prior;
        // The weight grows with the number of windows: 30 windows with T = 10 give 0.75, three
        // quarters of the way from prior to group. T = 0 gives 1, the group itself. The count is
        // above 10 here, so the divisor cannot be zero.
        const double w = double(s.count) / (s.count + rule.t);
        return {int32_t(std::lround(s.prior.x + w * (s.group.x - s.prior.x))),
                int32_t(std::lround(s.prior.y + w * (s.group.y - s.prior.y)))};
    }
    }
    return s.group;
}

// The eye run's result under the rule: the slots' points, then the pair
// checks of the engine (an implausible pair or one far from the prior
// pair's shape takes the prior pair).
void pair_under(const Run& r, const FaceBox& box, const Rule& rule, tez_point* left, tez_point* right)
{
    // Built on the first call and shared by all later ones. Every field other than these two stays
    // zero.
    static const tez_eye_detection pub = [] {
        tez_eye_detection p = {};
        p.face_width_ratio = FFD_FACE_WIDTH_RATIO;
        p.rip_tolerance = FFD_RIP_TOLERANCE;
        return p;
    }();
    // Measured between the raw priors, not the chosen points, so the scale is the same whichever
    // points the rule picks.
    const double dp = dist(r.slot[0].prior, r.slot[1].prior);
    eye_pair_t pair = {slot_point(r.slot[0], rule, dp), slot_point(r.slot[1], rule, dp), r.slot[0].confidence,
                       r.slot[1].confidence};
    tez_eye_detection_result res;
    judge_eye_pair(pub, box.rect, box.rip, 0, false, pair, &res);
    bool fits = eye_pair_fits_prior(pair, r.slot[0].prior, r.slot[1].prior, box.rip, 0);
    // This replaces only the comparison with the prior pair; the verdict of judge_eye_pair still
    // applies, even at the largest T.
    if (rule.family == Family::pair_band) {
        // The engine's bounds (distance 0.75 to 1.3 of the prior pair's,
        // eye line within 20 degrees) widened by the factor T.
        const double ratio = dist(pair.left, pair.right) / std::max(dp, 1.0);
        // Angle of the line from the left to the right point in degrees, less the angle of the
        // box, so an eye line that follows the box gives about 0.
        const double turn = std::atan2(double(pair.right.y) - pair.left.y, double(pair.right.x) - pair.left.x) *
                                180 / 3.14159265358979323846 -
                            box.rip;
        // Wraps the difference into -180 to 180 before taking its size, so that 350 degrees counts
        // as a turn of 10.
        const double t = std::fabs(std::remainder(turn, 360.0));
        // T = 2, for example, accepts distances from 0.5 to 1.6 of the prior pair's and turns up
        // to 40 degrees.
        fits = ratio >= 1 - 0.25 * rule.t && ratio <= 1 + 0.3 * rule.t && t <= 20 * rule.t;
    }
    // With T = 0 this step is skipped and a failing pair goes straight to the prior pair below,
    // which is the baseline for T = 1.
    if ((res.confidence == -1 || !fits) && rule.family == Family::pair_one && rule.t > 0) {
        // Only the eye further from its prior place takes it; the pair is
        // judged again.
        eye_pair_t one = pair;
        // On equal distances the right eye is the one replaced.
        if (dist(pair.left, r.slot[0].prior) > dist(pair.right, r.slot[1].prior)) one.left = r.slot[0].prior;
        else one.right = r.slot[1].prior;
        judge_eye_pair(pub, box.rect, box.rip, 0, false, one, &res);
        if (res.confidence != -1 && eye_pair_fits_prior(one, r.slot[0].prior, r.slot[1].prior, box.rip, 0)) {
            *left = one.left;
            *right = one.right;
            return;
        }
    }
    // Both eyes are replaced together, so one bad point also costs the other eye its group mean.
    if (res.confidence == -1 || !fits) {
        *left = r.slot[0].prior;
        *right = r.slot[1].prior;
        return;
    }
    *left = res.left_eye;
    *right = res.right_eye;
}

// A family of rules over its thresholds.
struct RuleFamily {
    // The name is printed as the heading of the curve, and the thresholds become its rows in the
    // order given.
    Family family;
    const char* name;
    std::vector<double> t;
};

}  // namespace

// Runs the detector once per face and box kind, stores both candidate points of each eye, and then
// replays every rule on the stored runs. Adding a family or a threshold therefore needs no further
// detector runs.
void fallback_curves(const std::vector<SmallFace>& set, const std::vector<BoxKindSet>& kinds, int threads)
{
    // The value 1e9 stands for no limit: count_at_most then takes the prior for every eye, while
    // the upper limits of the other families no longer bite. As a cross-check, count_at_most at
    // 10, pair_one at 0 and blend at 0 choose the same points and should print equal figures.
    const RuleFamily families[] = {
        {Family::count_at_most, "prior when the kept group has at most T windows (T = 10: the engines' rule)",
         {0, 5, 10, 15, 20, 30, 40, 60, 80, 120, 1e9}},
        {Family::count_outside, "prior when the kept group has at most 10 windows or more than T",
         {20, 40, 60, 80, 100, 120, 160, 200, 1e9}},
        {Family::count_or_far,
         "prior when at most 10 windows, or the group mean lies more than T prior eye distances from the prior",
         {0.05, 0.10, 0.15, 0.20, 0.25, 0.30, 0.40, 0.60, 1e9}},
        {Family::pair_band,
         "prior pair when the pair's distance is outside 1 - 0.25 T to 1 + 0.3 T of the prior pair's or its line "
         "turns more than 20 T degrees (T = 1: the engines' rule)",
         {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 1e9}},
        {Family::pair_one,
         "a pair that fails those checks: T = 0 both eyes take the prior (the engines' rule), T = 1 only the eye "
         "further from its prior, both when the pair still fails",
         {0, 1}},
        {Family::blend, "at most 10 windows: prior; else the point moved from the prior by n / (n + T) of the way",
         {0, 5, 10, 20, 40, 80, 160}},
    };
    for (const BoxKindSet& kind : kinds) {
        // Sized up front and indexed like the face set, so the workers write to separate elements
        // and need no lock, and a run can be matched to its face and box by index.
        std::vector<Run> runs(set.size());
        // A thread count of zero or less becomes one; it is also the stride of the loop below and
        // must not be zero.
        const int nt = std::max(1, threads);
        // Each task creates, uses and destroys its own detector, because a run leaves its results
        // inside that object.
        tez_tools::parallel_for(nt, nt, [&](int t) {
            tez_config config;
            tez_eye_detection_get_default_config(&config);
            ffd_t* ffd = nullptr;
            create_face_feature_detector(&config, &ffd);
            // Faces are dealt out in strides: with four tasks, task 1 takes faces 1, 5, 9 and so
            // on, so no face is handled twice.
            for (size_t i = size_t(t); i < set.size(); i += size_t(nt)) {
                if (!kind.have[i]) continue;
                const SmallFace& f = set[i];
                const FaceBox& box = kind.box[i];
                ffd->active_mask = FFD_EYE_MASK;
                int32_t corners[4];
                rotate_face_corners(box.rect, box.rip, corners);
                // A failed face keeps valid = false and drops out of the denominators too, so the
                // percentages below cover only faces on which the detector ran.
                if (ffd_run(ffd, f.image.pixels.data(), f.image.width, f.image.height, corners) != tez_success)
                    continue;
                Run& r = runs[i];
                r.valid = true;
                r.bin = f.bin;
                // Slot 0 is compared with eye_left and slot 1 with eye_right below, so this order
                // must match the truth arrays.
                for (int k = 0; k < 2; ++k) {
                    const ffd_model_t* m = ffd->models[k];
                    // Copied out at once, since the next face reuses the same detector and the
                    // task destroys it at the end.
                    r.slot[k] = {{ffd->x[k], ffd->y[k]}, ffd_prior_point(ffd, k), m->count, m->level,
                                 ffd->confidence[k]};
                }
            }
            ffd_destroy(ffd);
        });
        std::printf("%s boxes:\n", kind.name.c_str());
        // Predictors, per eye slot over all bins: the share of slots in each
        // bucket of a statistic, how often the group mean lies further from
        // the eye than the prior, and each one's share within 0.10 of the
        // eye distance; each statistic over all slots and over the slots
        // whose kept group holds more than 80 windows.
        const double kPi = 3.14159265358979323846;
        // Two eyes per valid run. This total also divides the shares in the pass over large
        // groups, so those rows add up to the share of large groups, not to 100%.
        int slots = 0;
        for (const Run& r : runs) slots += r.valid ? 2 : 0;
        // The bucket function returns an index into names and is not range-checked, so a list of
        // labels must have one entry more than the list of edges.
        auto tally = [&](const char* what, const std::vector<const char*>& names, bool big_groups_too,
                         const std::function<int(const Run&, const FaceBox&, int)>& bucket) {
            struct Bucket {
                int n = 0, worse = 0, group_hit = 0, prior_hit = 0;
            };
            for (int big = 0; big < (big_groups_too ? 2 : 1); ++big) {
                std::vector<Bucket> b(names.size());
                for (size_t i = 0; i < set.size(); ++i) {
                    const Run& r = runs[i];
                    if (!r.valid) continue;
                    const SmallFace& f = set[i];
                    const Point2 truth[2] = {f.sample.eye_left, f.sample.eye_right};
                    for (int k = 0; k < 2; ++k) {
                        const SlotRun& s = r.slot[k];
                        if (big && s.count <= 80) continue;
                        // Errors are divided by the true eye distance, so faces of different sizes
                        // can be pooled: 4 pixels off with eyes 40 pixels apart is 0.10 and still
                        // counts as a hit.
                        const double eg = std::hypot(s.group.x - truth[k].x, s.group.y - truth[k].y) / f.eye_distance;
                        const double ep = std::hypot(s.prior.x - truth[k].x, s.prior.y - truth[k].y) / f.eye_distance;
                        // The function gets the whole run as well as the slot. A statistic of the
                        // pair ignores the slot and puts both eyes of a face into the same bucket.
                        Bucket& u = b[size_t(bucket(r, kind.box[i], k))];
                        ++u.n;
                        // The comparison adds 0 or 1; a tie does not count against the group mean.
                        u.worse += eg > ep;
                        u.group_hit += eg <= 0.10;
                        u.prior_hit += ep <= 0.10;
                    }
                }
                std::printf("  %s%s:\n", big ? "groups of more than 80 windows, " : "", what);
                for (size_t j = 0; j < b.size(); ++j)
                    std::printf("    %-10s %5.1f%% of eyes  group mean further than the prior %5.1f%%  within 0.10: "
                                "group %5.1f%%, prior %5.1f%%\n",
                                names[j], 100.0 * b[j].n / std::max(1, slots), 100.0 * b[j].worse / std::max(1, b[j].n),
                                100.0 * b[j].group_hit / std::max(1, b[j].n),
                                100.0 * b[j].prior_hit / std::max(1, b[j].n));
            }
        };
        // Counts the edges that v has reached; they must be in ascending order. A value equal to
        // an edge belongs to the upper bucket: with edges 11, 21, 41, 81 a count of 20 gives 1 and
        // 21 gives 2.
        auto edge_bucket = [](double v, std::initializer_list<double> edges) {
            int i = 0;
            for (double e : edges) {
                if (v < e) break;
                ++i;
            }
            return i;
        };
        // No second pass here, as groups of more than 80 windows would all land in the last
        // bucket.
        tally("by windows in the kept group", {"<=10", "11-20", "21-40", "41-80", ">80"}, false,
              [&](const Run& r, const FaceBox&, int k) { return edge_bucket(r.slot[k].count, {11, 21, 41, 81}); });
        tally("by the group mean's distance from the prior (prior eye distances)",
              {"<0.05", "0.05-0.10", "0.10-0.15", "0.15-0.20", "0.20-0.30", ">=0.30"}, true,
              [&](const Run& r, const FaceBox&, int k) {
                  // The floor of one pixel avoids a division by zero when both priors fall on the
                  // same point.
                  const double dp = std::max(1.0, dist(r.slot[0].prior, r.slot[1].prior));
                  return edge_bucket(dist(r.slot[k].group, r.slot[k].prior) / dp, {0.05, 0.10, 0.15, 0.20, 0.30});
              });
        tally("by the found eye line's turn from the box's angle", {"<5 deg", "5-10", "10-15", ">=15"}, true,
              [&](const Run& r, const FaceBox& box, int) {
                  const double a = std::atan2(double(r.slot[1].group.y) - r.slot[0].group.y,
                                              double(r.slot[1].group.x) - r.slot[0].group.x) * 180 / kPi;
                  return edge_bucket(std::fabs(std::remainder(a - box.rip, 360.0)), {5, 10, 15});
              });
        tally("by the found pair's distance over the prior pair's", {"<0.85", "0.85-0.95", "0.95-1.05", "1.05-1.15", ">=1.15"}, true,
              [&](const Run& r, const FaceBox&, int) {
                  // Uses the raw group means, before any fallback: 44 pixels between them against
                  // 40 between the priors gives 1.1, the 1.05-1.15 bucket.
                  const double q = dist(r.slot[0].group, r.slot[1].group) /
                                   std::max(1.0, dist(r.slot[0].prior, r.slot[1].prior));
                  return edge_bucket(q, {0.85, 0.95, 1.05, 1.15});
              });
        // Where the errors lie, per bin, under the engines' rule and for the
        // prior pair: the mean signed offset of each eye (eye distances), the
        // pair's separation over the true one, each eye's share within 0.10,
        // and the box side over the true eye distance (median).
        for (int b = 0; b < 3; ++b) {
            for (int which = 0; which < 2; ++which) {
                double off[4] = {}, sep = 0;
                int n = 0, hit[2] = {};
                std::vector<double> sides;
                for (size_t i = 0; i < set.size(); ++i) {
                    const Run& r = runs[i];
                    if (!r.valid || r.bin != b) continue;
                    const SmallFace& f = set[i];
                    // Starts from the prior pair, which the second pass reports unchanged; the
                    // first pass overwrites it with the result of the rule.
                    tez_point l = r.slot[0].prior, rt = r.slot[1].prior;
                    if (which == 0) pair_under(r, kind.box[i], {Family::count_at_most, 10}, &l, &rt);
                    const Point2 truth[2] = {f.sample.eye_left, f.sample.eye_right};
                    const tez_point got[2] = {l, rt};
                    for (int k = 0; k < 2; ++k) {
                        // Signed, so opposite errors cancel and what remains is a systematic
                        // shift: positive x means too far right in the image. The array holds left
                        // x, left y, right x, right y.
                        off[2 * k] += (got[k].x - truth[k].x) / f.eye_distance;
                        off[2 * k + 1] += (got[k].y - truth[k].y) / f.eye_distance;
                        hit[k] += std::hypot(got[k].x - truth[k].x, got[k].y - truth[k].y) <= 0.10 * f.eye_distance;
                    }
                    sep += dist(l, rt) / f.eye_distance;
                    sides.push_back((kind.box[i].rect.right - kind.box[i].rect.left) / f.eye_distance);
                    ++n;
                }
                // An empty bin prints no row, which also protects the divisions by n and the
                // median below.
                if (!n) continue;
                // Only the middle element needs to be in place, so a full sort is unnecessary. For
                // an even number this is the upper of the two middle values: the third smallest of
                // four.
                std::nth_element(sides.begin(), sides.begin() + sides.size() / 2, sides.end());
                std::printf("  %s %-6s offset left (%+.3f, %+.3f) right (%+.3f, %+.3f)  separation x%.3f  within "
                            "0.10: left %5.1f%% right %5.1f%%  box side %.2f eye distances\n",
                            kSmallFaceBins[b].name, which == 0 ? "engine" : "prior", off[0] / n, off[1] / n,
                            off[2] / n, off[3] / n, sep / n, 100.0 * hit[0] / n, 100.0 * hit[1] / n,
                            sides[sides.size() / 2]);
            }
        }
        // The engines' figures by head pose (frontal; turned; turned 45 to
        // 60 degrees, "profile").
        {
            const char* const pose_names[3] = {"frontal", "turned", "profile"};
            int n[3][3] = {}, h10[3][3] = {}, h25[3][3] = {};
            for (size_t i = 0; i < set.size(); ++i) {
                const Run& r = runs[i];
                const int pose = set[i].sample.head_pose;
                // Faces with pose 0 are left out, so the counts here can add up to less than the
                // number of valid runs.
                if (!r.valid || pose == 0) continue;
                // Pose 3 is the frontal column, its neighbours 2 and 4 are the turned one, and
                // every other nonzero value goes to profile.
                const int p = pose == 3 ? 0 : pose == 2 || pose == 4 ? 1 : 2;
                tez_point l, rt;
                pair_under(r, kind.box[i], {Family::count_at_most, 10}, &l, &rt);
                const double e = relative_error({double(l.x), double(l.y)}, {double(rt.x), double(rt.y)},
                                                set[i].sample.eye_left, set[i].sample.eye_right, set[i].eye_distance);
                ++n[r.bin][p];
                h10[r.bin][p] += e <= 0.10;
                // The limits are cumulative: a face within 0.10 is counted here as well.
                h25[r.bin][p] += e <= 0.25;
            }
            std::printf("  by head pose (faces, within 0.10 / 0.25):\n");
            for (int b = 0; b < 3; ++b) {
                std::printf("    %s", kSmallFaceBins[b].name);
                for (int p = 0; p < 3; ++p)
                    std::printf("  %s %4d %5.1f / %5.1f", pose_names[p], n[b][p], 100.0 * h10[b][p] / std::max(1, n[b][p]),
                                100.0 * h25[b][p] / std::max(1, n[b][p]));
                std::printf("\n");
            }
        }
        // The curves: eye pairs within 0.10 / 0.25 per bin.
        for (const RuleFamily& fam : families) {
            std::printf("  %s:\n", fam.name);
            for (double t : fam.t) {
                // %g would print the sentinel as 1e+09, so it gets its own label, padded to keep
                // the columns aligned.
                if (t >= 1e9) std::printf("    T = inf   ");
                else std::printf("    T = %-6g", t);
                for (int b = 0; b < 3; ++b) {
                    int n = 0, h10 = 0, h25 = 0;
                    for (size_t i = 0; i < set.size(); ++i) {
                        const Run& r = runs[i];
                        // Neither validity nor the bin depends on the rule, so every row of every
                        // curve covers the same faces and the figures can be compared directly.
                        if (!r.valid || r.bin != b) continue;
                        tez_point l, rt;
                        pair_under(r, kind.box[i], {fam.family, t}, &l, &rt);
                        const double e =
                            relative_error({double(l.x), double(l.y)}, {double(rt.x), double(rt.y)},
                                           set[i].sample.eye_left, set[i].sample.eye_right, set[i].eye_distance);
                        ++n;
                        h10 += e <= 0.10;
                        h25 += e <= 0.25;
                    }
                    // A bin without faces prints 0.0 rather than dividing by zero, so a zero here
                    // can also mean that there was no data.
                    std::printf("  %s %5.1f / %5.1f", kSmallFaceBins[b].name, 100.0 * h10 / std::max(1, n),
                                100.0 * h25 / std::max(1, n));
                }
                std::printf("\n");
            }
        }
    }
}

}  // namespace ffd_train
